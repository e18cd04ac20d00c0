// Every way out of the client program while its start-up update check waits
// on a service that accepts the connection and never answers: the real
// program as a user in the sandbox, on a virtual X display of its own, the
// tests' HTTPS peer in place of the content host. The window leaves the
// screen at once and the process ends, long before the request would give up.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>

#include "display_test_support.h"
#include "e2e/hub_rig.h"
#include "https_peer.h"
#include "test_limits.h"

namespace {

const QString kUser = "kvleave";
constexpr int kUid = 4252;
const QString kDir = "/tmp/client-quit";
const QString kManifest = "/update/kestrava/v1/versions.json";
// The test's limit on a way out, and the request's own limit in the program,
// far past it: a way out that waited for the network would not end in time.
int endLimitMs() {
    return test_limits::scaled(30000);
}
QString requestLimitMs() {
    return QString::number(20 * endLimitMs());
}

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "client_quit_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool sh(const QString& line) {
    return QProcess::execute("/bin/sh", {"-c", line}) == 0;
}

QString channel() {
    return hub_rig::home(kUser) + "/.cache/Kestrava-temp/K7ZQ2WXB5D.Kestrava.events/Kestrava";
}

class Client;

struct WayOut {
    const char* name;
    std::function<void(Client&)> take;
    int exitCode;
};

void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

class Client {
public:
    ~Client() { stop(); }

    // The program as the user under a virtual X display that lets any local
    // client in (the test's xdotool); its display's name goes to a file first.
    bool start(const QString& caPem) {
        QProcessEnvironment env = hub_rig::userEnvironment(kUser, caPem);
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The missing helper's question is answered NO, the quit question YES.
        env.insert("KESTRAVA_TEST_BOX_ANSWERS", "Confirmation:YES");
        env.insert("KESTRAVA_TEST_COMMANDS", "1");
        env.insert("KESTRAVA_TEST_REQUEST_TIMEOUT_MS", requestLimitMs());
        displaytest::startOnOwnDisplay(process_, env, kUser, kDir + "/display", KESTRAVA_PROGRAM);
        return process_.waitForStarted();
    }

    // The program's own process, once it runs.
    pid_t pid() {
        if (pid_ > 0) return pid_;
        const QString program = QFileInfo(KESTRAVA_PROGRAM).canonicalFilePath();
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // A process's folder belongs to its user.
            const QFileInfo folder("/proc/" + entry);
            if (folder.ownerId() == kUid && QFileInfo(folder.filePath() + "/exe").symLinkTarget() == program)
                pid_ = entry.toInt();
        }
        return pid_;
    }

    // Its process is gone or a zombie.
    bool ended() {
        QFile stat(QString("/proc/%1/stat").arg(pid_));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        return close < 0 || text.mid(close + 2, 1) == "Z";
    }

    // A window of the program is mapped on the display.
    bool windowShown() {
        return displaytest::runOnDisplay("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid_)},
                                         display());
    }

    QString display() {
        if (display_.isEmpty()) {
            QFile f(kDir + "/display");
            if (f.open(QIODevice::ReadOnly)) display_ = QString::fromUtf8(f.readAll()).trimmed();
        }
        return display_;
    }

    void command(const QByteArray& line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten(test_limits::scaled(1000));
    }

    // Posts event words without waiting for the answer: a way out may end
    // the program before it answers.
    void post(const QStringList& words) {
        auto poster = std::make_unique<QProcess>();
        poster->start(POST_SYSTEM_EVENT, QStringList{"--socket", channel()} + words);
        poster->waitForStarted();
        posters_.push_back(std::move(poster));
    }

    // The exit code the program's chain of runners passes on.
    int exitCode() {
        if (!process_.waitForFinished(test_limits::scaled(60000))) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    QString output() { return QString::fromUtf8(process_.readAll()); }

    // The program, its display and all they started: one process group.
    void stop() {
        for (auto& poster : posters_) {
            poster->kill();
            poster->waitForFinished();
        }
        posters_.clear();
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(-static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished();
    }

private:
    QProcess process_;
    pid_t pid_ = 0;
    QString display_;
    std::vector<std::unique_ptr<QProcess>> posters_;
};

class ClientQuit : public ::testing::TestWithParam<WayOut> {
protected:
    void SetUp() override {
        ASSERT_EQ(qgetenv("KESTRAVA_SANDBOX"), "1") << "runs the client program: only in the sandbox";
        app();
        ASSERT_TRUE(sh(QString("rm -rf '%1' && mkdir -p -m 755 '%1'").arg(kDir)));
        ASSERT_TRUE(hub_rig::addUser(kUser, kUid));
        // The content host takes the update check's request and never answers it.
        ASSERT_TRUE(testpeer::ensureCerts(kDir + "/certs", {KESTRAVA_CDN_HOST}));
        ASSERT_TRUE(testpeer::pointHostsAt({KESTRAVA_CDN_HOST}, "127.0.0.1"));
        peer_ = std::make_unique<testpeer::HttpsPeer>(kDir + "/peer", kDir + "/certs");
        peer_->route(kManifest, QJsonObject{{"silence", true}});
        testpeer::HttpsPeer::Options options;
        options.httpsPort = 443;
        ASSERT_TRUE(peer_->start(options));
    }

    bool asked() {
        for (const testpeer::Request& r : peer_->requests())
            if (r.path == kManifest) return true;
        return false;
    }

    std::unique_ptr<testpeer::HttpsPeer> peer_;
};

TEST_P(ClientQuit, TakesTheWindowDownAtOnceAndEndsWithoutWaitingForTheNetwork) {
    const WayOut& way = GetParam();
    Client client;
    ASSERT_TRUE(client.start(peer_->caPem()));
    QElapsedTimer t;
    t.start();
    // The window is up and the update check waits on the silent peer.
    while (!(client.pid() > 0 && asked() && client.windowShown())) {
        ASSERT_LT(t.elapsed(), test_limits::scaled(120000)) << "asked " << asked() << ", pid " << client.pid() << "\n"
                                                            << client.output().toStdString();
        QThread::msleep(50);
    }

    way.take(client);
    QElapsedTimer since;
    since.start();
    qint64 windowGone = -1, ended = -1;
    while (ended < 0 && since.elapsed() < 2 * endLimitMs()) {
        if (windowGone < 0 && !client.windowShown()) windowGone = since.elapsed();
        if (client.ended()) ended = since.elapsed();
        if (windowGone >= 0) QThread::msleep(5);
    }
    if (windowGone < 0 && ended >= 0) windowGone = ended;
    std::printf("%s: window gone after %lld ms, process ended after %lld ms\n", way.name,
                static_cast<long long>(windowGone), static_cast<long long>(ended));
    ASSERT_GE(ended, 0) << "the program still runs\n" << client.output().toStdString();
    // Generous for a busy machine (the poster's own start counts too), and
    // still far inside the request's own limit. The figures themselves are
    // for the benchmarks page.
    EXPECT_LT(windowGone, test_limits::scaled(20000));
    EXPECT_LT(ended, endLimitMs());
    EXPECT_EQ(client.exitCode(), way.exitCode) << client.output().toStdString();
}

const WayOut kWaysOut[] = {
    {"shutdown", [](Client& c) { c.post({"shutdown-confirmed"}); }, 0},
    {"logout", [](Client& c) { c.post({"logout-confirmed"}); }, 0},
    {"dock_quit", [](Client& c) { c.post({"quit"}); }, 1},
    {"menu_quit", [](Client& c) { c.command("trigger trayQuit"); }, 1},
    {"sigterm", [](Client& c) { ::kill(c.pid(), SIGTERM); }, 1},
};

INSTANTIATE_TEST_SUITE_P(Ways, ClientQuit, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
