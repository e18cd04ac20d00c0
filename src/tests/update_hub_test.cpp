// The hub's side of an update: the dialog published to QML, and what each
// end of an update does (warn, close the window, quit or stay).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "user_folders.h"
#include "app_logic.h"
#include "gui/ui_message/ui_message.h"
#include "kestrava_application.h"
#include "platform/darwin/user_store.h"

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        apptest::userBase();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_update_hub_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<KestravaApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<KestravaApplication> app_;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Emits inside the event loop; the loop's result is 0 when the hub quit,
// 7 when it was still running a moment later.
int loopResult(const std::function<void()>& emitIt) {
    QTimer::singleShot(0, emitIt);
    QTimer::singleShot(200, [] { QCoreApplication::exit(7); });
    return QCoreApplication::exec();
}

TEST(UpdateHub, TheDialogIsPublishedAndEachEndActs) {
    QQmlApplicationEngine engine;
    vpn::AppLogic logic(&engine, nullptr);
    QQmlExpression published(engine.rootContext(), nullptr,
                             "typeof cppNewVersionDialog.onCheckUpdate + typeof cppNewVersionDialog.onInstallNow");
    EXPECT_EQ(published.evaluate().toString(), "functionfunction");

    NewVersionDialog& dialog = logic.newVersionDialog();
    QSignalSpy closed(&dialog, &NewVersionDialog::onCloneWindow);
    // A box shows with the update window already closed: while that window
    // stayed, the box was never drawn.
    QStringList boxes;
    UIMessage::setBoxHook_test([&](int kind, const QString& title, const QString& text) {
        boxes << QStringLiteral("%1|%2|%3").arg(kind).arg(title, text);
        EXPECT_EQ(closed.size(), 1) << "a box under the update window";
        return UIMessage::OK;
    });
    struct Case {
        const char* name;
        std::function<void()> emitIt;
        int result;
        QString box;
        int closes;
    };
    // The boxes are in the language the hub chose.
    const Case cases[] = {
        {"optional refused",
         [&] { emit dialog.updateError(NewVersionDialog::Optional, true, NewVersionDialog::DownloadFailed); }, 7,
         "1|Kestrava|" + QObject::tr("warning.update.download_failed"), 1},
        {"required refused",
         [&] { emit dialog.updateError(NewVersionDialog::Required, true, NewVersionDialog::ImageRefused); }, 0,
         "1|Kestrava|" + QObject::tr("warning.update.image_refused") + " " + QObject::tr("warning.update.will_close"),
         1},
        {"download ended", [&] { emit dialog.updateFininished(NewVersionDialog::DownloadEnded, true); }, 0, "", 0},
        {"forced declined", [&] { emit dialog.updateFininished(NewVersionDialog::ForcedUpdateDeclined, false); }, 0, "",
         0},
        {"optional declined", [&] { emit dialog.updateFininished(NewVersionDialog::OptionalUpdateDeclined, false); }, 7,
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        closed.clear();
        EXPECT_EQ(loopResult(c.emitIt), c.result);
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box});
        EXPECT_EQ(closed.size(), c.closes);
    }
    UIMessage::setBoxHook_test({});
}

}  // namespace
