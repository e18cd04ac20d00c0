// The queued command worker with a test step: what each run reports.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "common/utils/enum_name.h"
#include "link_support.h"
#include "protocols/worker/vpn_worker.h"

namespace {

const int kPhaseA = 0, kPhaseB = 0, kPhaseC = 0;

std::string phaseName(const void* p) {
    if (p == nullptr) return "null";
    if (p == &kPhaseA) return "A";
    if (p == &kPhaseB) return "B";
    if (p == &kPhaseC) return "C";
    return "?";
}

class Step : public VpnCommand {
public:
    Step(const void* phase, bool isFinal, bool ok, VpnWorker* cancelOn = nullptr)
        : VpnCommand(phase, isFinal), ok_(ok), cancelOn_(cancelOn) {}
    bool execute() override {
        logMessage("step " + QString::fromStdString(phaseName(getPhase())));
        if (cancelOn_) cancelOn_->requestCancellation();
        return ok_;
    }

private:
    bool ok_;
    VpnWorker* cancelOn_;
};


std::vector<std::string> record(VpnWorker& worker, const std::function<void()>& go) {
    std::vector<std::string> events;
    auto a = QObject::connect(&worker, &VpnWorker::statusChanged, [&](vpn::ConnectionState s, const void* phase) {
        events.push_back(std::string(enum_name::name(s)) + " " + phaseName(phase));
    });
    auto b = QObject::connect(&worker, &VpnWorker::finished, [&] { events.push_back("finished"); });
    auto c = QObject::connect(&worker, &VpnWorker::logMessage,
                              [&](const QString& m) { events.push_back("log " + m.toStdString()); });
    go();
    QCoreApplication::processEvents();
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    return events;
}

TEST(VpnWorker, RunsTable) {
    link_test::app();
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(VpnWorker&)> go;
        V expected;
    };
    const Case cases[] = {
        {"empty queue", [](VpnWorker& w) { w.requestConnection(); }, V{"Connecting null", "finished"}},
        {"all steps, last final",
         [](VpnWorker& w) {
             w.enqueueCommand(std::make_shared<Step>(&kPhaseA, false, true));
             w.enqueueCommand(std::make_shared<Step>(&kPhaseB, true, true));
             w.requestConnection();
         },
         V{"Connecting null", "log step A", "log step B", "Connected B", "finished"}},
        {"last step not final",
         [](VpnWorker& w) {
             w.enqueueCommand(std::make_shared<Step>(&kPhaseA, false, true));
             w.requestProcessQueue();
         },
         V{"log step A", "finished"}},
        {"cancelled before the first step",
         [](VpnWorker& w) {
             w.enqueueCommand(std::make_shared<Step>(&kPhaseA, true, true));
             w.requestCancellation();
             w.requestProcessQueue();
         },
         V{"Cancelling null", "Cancelled null", "Cancelled null", "Disconnected null", "finished"}},
        {"a failing step",
         [](VpnWorker& w) {
             w.enqueueCommand(std::make_shared<Step>(&kPhaseA, false, false));
             w.enqueueCommand(std::make_shared<Step>(&kPhaseB, true, true));
             w.requestProcessQueue();
         },
         V{"log step A", "Error A", "finished"}},
        {"a failing step with cancellation",
         [](VpnWorker& w) {
             w.enqueueCommand(std::make_shared<Step>(&kPhaseA, false, false, &w));
             w.enqueueCommand(std::make_shared<Step>(&kPhaseB, true, true));
             w.requestProcessQueue();
         },
         // The run's remaining steps go with it: the disconnect run finds the queue empty.
         V{"log step A", "Cancelling null", "Cancelled A", "Cancelled A", "Disconnected null", "finished"}},
        {"empty disconnect run", [](VpnWorker& w) { w.requestDisconnect(); }, V{"Disconnected null"}},
        {"disconnect run with a failing step",
         [](VpnWorker& w) {
             w.enqueueCommand(std::make_shared<Step>(&kPhaseA, false, true));
             w.enqueueCommand(std::make_shared<Step>(&kPhaseB, false, false));
             w.enqueueCommand(std::make_shared<Step>(&kPhaseC, false, true));
             w.requestDisconnect();
         },
         V{"log step A", "Disconnecting A", "log step B", "Error B", "Disconnected B"}},
        {"a null command is ignored",
         [](VpnWorker& w) {
             w.enqueueCommand(nullptr);
             w.requestProcessQueue();
         },
         V{"finished"}},
    };
    for (const Case& c : cases) {
        VpnWorker worker;
        EXPECT_EQ(record(worker, [&] { c.go(worker); }), c.expected) << c.what;
        EXPECT_FALSE(worker.isCancellationRequested()) << c.what;
    }
}

TEST(VpnWorker, ShouldFailAtTheEnds) {
    Step step(nullptr, false, true);
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(step.shouldFail(0));
        EXPECT_TRUE(step.shouldFail(100));
    }
}

}  // namespace
