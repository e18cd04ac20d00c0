// The update check without a network: the version and forced rules, the test
// file "upd.txt", what one click asks of the service, and the forced-update
// timer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "api_test_support.h"
#include "common/global/application_paths.h"
#include "gui/ui_message/ui_message.h"
#include "gui/update/force_update_checker.h"
#include "gui/update/new_version_dialog.h"
#include "memory_settings.h"
#include "service_manager/service_manager.h"
#include "test_limits.h"
#include "update_fake_api.h"
#include "vpn_manager.h"

namespace {

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        apitest::app();
        ASSERT_TRUE(folder_.isValid());
        // The executable's folder, where "upd.txt" would lie.
        global::ApplicationPaths::setPath(folder_.path());
        UIMessage::setBoxHook_test([this](int kind, const QString& title, const QString& text) {
            boxes_ << QStringLiteral("%1|%2|%3").arg(kind).arg(title, text);
            return UIMessage::OK;
        });
    }
    void TearDown() override { UIMessage::setBoxHook_test({}); }

    NewVersionDialog& dialog() {
        if (!dialog_) dialog_ = std::make_unique<NewVersionDialog>(manager_);
        return *dialog_;
    }
    // A click's check, run to its answer.
    void check() {
        dialog().onCheckUpdate();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog().isChecking(); }, test_limits::scaled(10000)));
    }
    void writeTestFile(const QByteArray& text) {
        QFile f(folder_.path() + "/upd.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    QTemporaryDir folder_{QDir::currentPath() + "/update-XXXXXX"};
    MemorySettings settings_;
    FakeUpdateApi api_;
    vpn::ServiceManager service_;
    vpn::VpnManager manager_{service_, api_, settings_};
    std::unique_ptr<NewVersionDialog> dialog_;
    QStringList boxes_;
};

TEST_F(Update, VersionAndForcedRulesAgainstTheBuiltInVersion) {
    struct Case {
        const char* version;
        bool newer;
        bool forced;
    };
    const Case cases[] = {
        {"1.0.32.6", false, false}, {"1.0.32.7", true, false}, {"1.0.33", true, true},
        {"1.0.33.0", true, false},  {"1.1.0.0", true, true},   {"2.0.0.0", true, true},
        {"2", true, false},         {"1.0.32", false, true},   {"1.0.32.6.0", false, true},
        {"1.0.32.6.1", true, true}, {"01.0.32.7", true, true}, {"1.0.32.6a", false, false},
        {"1.0.32.x", false, false}, {"", false, false},        {"1.0.31.9", false, false},
        {"1.0.32.5", false, false}, {"1..33.0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const auto answer = FakeUpdateApi::offer(QString::fromLatin1(c.version));
        EXPECT_EQ(hasNewVersionForDevice(answer), c.newer);
        EXPECT_EQ(dialog().isUpdateForce(answer), c.forced);
    }
}

TEST_F(Update, OneClickAsksTwiceWhenNewerAndOnceOtherwise) {
    struct Case {
        const char* name;
        LastVersionGettingResult answer;
        int requests;
        int shown;  // -1: the "latest version" box
        bool forced;
    };
    const Case cases[] = {
        {"optional", FakeUpdateApi::offer("1.0.33.0"), 2, 1, false},
        {"forced", FakeUpdateApi::offer("1.1.0.0"), 2, 1, true},
        {"same", FakeUpdateApi::offer("1.0.32.6"), 1, -1, false},
        {"failed request", FakeUpdateApi::offer("9.0.0.0", {}, 1), 1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api_.answer = c.answer;
        api_.manifestRequests = 0;
        boxes_.clear();
        QSignalSpy shown(&dialog(), &NewVersionDialog::showUpdate);
        dialog().setIsRunningApp(true);
        ASSERT_NO_FATAL_FAILURE(check());
        EXPECT_EQ(api_.manifestRequests, c.requests);
        if (c.shown < 0) {
            EXPECT_EQ(shown.size(), 0);
            ASSERT_EQ(boxes_.size(), 1);
            EXPECT_EQ(boxes_.first(), "0|title.you_have_actual_version|message.you_have_actual_version");
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown.first().at(0).toBool(), c.forced);
            EXPECT_TRUE(shown.first().at(1).toBool());
            EXPECT_TRUE(boxes_.isEmpty());
            EXPECT_EQ(dialog().getUpdateInfo().version, c.answer.version);
        }
    }
}

// The click returns before the service answers; clicks while the check runs
// start nothing, and its one answer is one box.
TEST_F(Update, AClickWhileACheckRunsStartsNothing) {
    api_.answer = FakeUpdateApi::offer("1.0.32.6");
    QSignalSpy checking(&dialog(), &NewVersionDialog::checkingChanged);
    dialog().onCheckUpdate();
    EXPECT_TRUE(dialog().isChecking());
    EXPECT_TRUE(boxes_.isEmpty());
    dialog().onCheckUpdate();
    dialog().onCheckUpdate();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog().isChecking(); }, test_limits::scaled(10000)));
    EXPECT_EQ(api_.manifestRequests, 1);
    EXPECT_EQ(boxes_, QStringList{"0|title.you_have_actual_version|message.you_have_actual_version"});
    EXPECT_EQ(checking.size(), 2);
    // The next click is a check of its own.
    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(api_.manifestRequests, 2);
    EXPECT_EQ(boxes_.size(), 2);
}

TEST_F(Update, TheTestFileDecidesTheForm) {
    struct Case {
        const char* file;
        const char* version;
        int status;
        int shown;  // -1: no window; 0 optional; 1 forced
    };
    const Case cases[] = {
        {"2", "1.0.33.0", 0, 1},  // newer but optional: the file forces it
        {"1", "1.1.0.0", 0, 0},   // forced by the rule: the file makes it optional
        {"1", "1.0.33.0", 1, 0},  // a failed answer still counts while the file is open
        {"2\n", "1.0.32.6", 0, -1}, {"", "1.0.33.0", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.version);
        writeTestFile(c.file);
        dialog_.reset();
        api_.answer = FakeUpdateApi::offer(QString::fromLatin1(c.version), {}, c.status);
        QSignalSpy shown(&dialog(), &NewVersionDialog::showUpdate);
        ASSERT_NO_FATAL_FAILURE(check());
        if (c.shown < 0) {
            EXPECT_EQ(shown.size(), 0);
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown.first().at(0).toBool(), c.shown == 1);
        }
    }
    writeTestFile("1");
    dialog_.reset();
    EXPECT_TRUE(dialog().hasNewVersionForDeviceMoc());
    EXPECT_FALSE(dialog().hasForceUpdatesMoc());
}

TEST_F(Update, CancelDeclinesByTheLastForm) {
    QSignalSpy finished(&dialog(), &NewVersionDialog::updateFininished);
    api_.answer = FakeUpdateApi::offer("1.1.0.0");
    ASSERT_NO_FATAL_FAILURE(check());
    dialog().onCancelInstall();
    api_.answer = FakeUpdateApi::offer("1.0.33.0");
    ASSERT_NO_FATAL_FAILURE(check());
    dialog().onCancelInstall();
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished.at(0).at(0).value<NewVersionDialog::Actions>(), NewVersionDialog::ForcedUpdateDeclined);
    EXPECT_EQ(finished.at(1).at(0).value<NewVersionDialog::Actions>(), NewVersionDialog::OptionalUpdateDeclined);
}

TEST_F(Update, ForceUpdateCheckerRunsOneCheckAtATime) {
    ForceUpdateChecker checker(dialog());
    QSignalSpy found(&checker, &ForceUpdateChecker::hasForceUpdates);
    api_.answer = FakeUpdateApi::offer("1.1.0.0");

    // A timeout before start (or after stop) runs no check.
    checker.timerTimeout();
    checker.start();
    checker.stop();
    checker.timerTimeout();
    EXPECT_EQ(api_.manifestRequests, 0);

    // A second timeout delivered while the first check waits for the service.
    checker.start();
    api_.during = [&] { checker.timerTimeout(); };
    checker.timerTimeout();
    EXPECT_EQ(api_.manifestRequests, 1);
    EXPECT_EQ(found.size(), 1);

    api_.during = nullptr;
    api_.answer = FakeUpdateApi::offer("1.0.33.0");
    checker.timerTimeout();
    EXPECT_EQ(api_.manifestRequests, 2);
    EXPECT_EQ(found.size(), 1);
}

}  // namespace
