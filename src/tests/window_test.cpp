// The client's window with the real hub, drawn under a virtual X display:
// tray and splash, menu and support pages, message boxes and the quit paths.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "test_limits.h"
#include "user_folders.h"
#include "display_test_support.h"
#include "app_logic.h"
#include "application/single_app_instance.h"
#include "common/global/application_paths.h"
#include "gui/main_window/main_window.h"
#include "gui/ui_message/ui_message.h"
#include "helper/helper_mac.h"
#include "kestrava_application.h"
#include "platform/darwin/user_store.h"
#include "platform/darwin/window_compositing.h"
#include "resources.h"
#include "settings.h"
#include "start_probe.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        apptest::userBase();
        static int argc = 1;
        static char name[] = "client_window_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<KestravaApplication>(argc, argv);
        vpn::registerResources();
        QDir().mkpath(screens());
        // Under xvfb-test --composited: xcompmgr draws the windows once it
        // owns its selection.
        if (composited()) {
            QElapsedTimer t;
            t.start();
            while (!darwin::windowsComposited() && t.elapsed() < test_limits::scaled(30000)) QThread::msleep(20);
            ASSERT_TRUE(darwin::windowsComposited()) << "no compositing manager on the display";
        }
    }
    static bool composited() { return qEnvironmentVariableIntValue("KESTRAVA_TEST_COMPOSITED") == 1; }
    // Where the screens the tests see go: a folder of their own when composited.
    static QString screens() {
        return QStringLiteral(KESTRAVA_SCREENSHOT_DIR) + (composited() ? QStringLiteral("/composited") : QString());
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<KestravaApplication> app_;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

KestravaApplication& app() {
    return *static_cast<KestravaApplication*>(QCoreApplication::instance());
}

bool waitFor(const std::function<bool()>& condition, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > test_limits::scaled(ms)) return false;
        QTest::qWait(10);
    }
    return true;
}

using displaytest::keepGlDriverLoaded;

// Writes the picture and checks that it is not one flat colour.
void screenshot(QQuickWindow* window, const QString& name) {
    ASSERT_TRUE(window);
    QTest::qWait(50);
    const QImage image = window->grabWindow();
    keepGlDriverLoaded();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    bool varied = false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height() && !varied; y += 3)
        for (int x = 0; x < image.width() && !varied; x += 3) varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name.toStdString() << " is blank";
    EXPECT_TRUE(displaytest::asOnScreen(image).save(QStringLiteral("%1/%2.png").arg(AppEnvironment::screens(), name)))
        << name.toStdString();
}

// A Russian picture must show other texts than its English one.
void expectTranslated(const QString& name) {
    const QImage eng(QStringLiteral("%1/%2-eng.png").arg(AppEnvironment::screens(), name));
    const QImage rus(QStringLiteral("%1/%2-rus.png").arg(AppEnvironment::screens(), name));
    ASSERT_FALSE(eng.isNull() || rus.isNull()) << name.toStdString();
    EXPECT_NE(eng, rus) << name.toStdString();
}

QVariant prop(QObject* object, const char* name) {
    return object ? object->property(name) : QVariant();
}

void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre);
}

// The real hub and the window it loads.
class ClientWindow : public ::testing::Test {
protected:
    // The window as it loads, before the event loop has run: only the splash
    // is built.
    void begin(const QString& language = QStringLiteral("eng")) {
        unload();
        engine_ = std::make_unique<QQmlApplicationEngine>();
        logic_ = std::make_unique<vpn::AppLogic>(engine_.get(), nullptr);
        logic_->languageMaster().changeLanguageByName(language);
        engine_->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        ASSERT_FALSE(engine_->rootObjects().isEmpty());
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
        ASSERT_TRUE(window_);
    }
    // The window shown, with its screens built after its first frame. With
    // holdSplash the splash stays until the test hides it, however long the
    // build takes on a busy machine.
    void load(const QString& language = QStringLiteral("eng"), bool holdSplash = false) {
        begin(language);
        if (holdSplash) {
            QObject* timer = splash() ? splash()->findChild<QObject*>(QStringLiteral("splashTimer")) : nullptr;
            ASSERT_TRUE(timer);
            timer->setProperty("interval", 24 * 3600 * 1000);
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        keepGlDriverLoaded();
        ASSERT_TRUE(waitFor([this] { return prop(window_, "pagesReady").toBool(); }, 60000));
    }

    QObject* root() const { return window_; }
    QObject* tray() const { return prop(window_, "tray").value<QObject*>(); }
    QObject* quitItem() const { return prop(window_, "trayQuit").value<QObject*>(); }
    QObject* blinkTimer() const { return prop(window_, "trayBlinkTimer").value<QObject*>(); }
    QObject* splash() const { return prop(window_, "splashScreen").value<QObject*>(); }
    QObject* menu() const { return prop(window_, "menuWindow").value<QObject*>(); }
    QQuickItem* item(const char* name) const { return window_->contentItem()->findChild<QQuickItem*>(name); }
    bool menuShown() const { return prop(menu(), "visible").toBool(); }
    void skipSplash() {
        logic_->onHideSplashScreen();
        ASSERT_TRUE(waitFor([this] { return menuShown(); }));
    }
    QStringList visiblePages() const {
        QStringList out;
        for (const char* name : {"ConfigWindow", "AboutProgramWindow", "SupportWindow", "SettingsWindow"})
            if (item(name) && item(name)->isVisible()) out << name;
        return out;
    }

    QList<QObject*> fontLoaders() const {
        QList<QObject*> loaders;
        for (QObject* o : window_->findChildren<QObject*>())
            if (QByteArray(o->metaObject()->className()).startsWith("QQuickFontLoader")) loaders << o;
        return loaders;
    }

    void TearDown() override { unload(); }
    void unload() {
        // A build under way ends first: its callbacks need the window. Then the
        // screens go before the objects they bind to.
        if (window_) {
            EXPECT_TRUE(waitFor([this] { return prop(window_, "pagesReady").toBool(); }, 60000));
        }
        engine_.reset();
        logic_.reset();
        window_ = nullptr;
    }

    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<vpn::AppLogic> logic_;
    QQuickWindow* window_ = nullptr;
};

TEST_F(ClientWindow, FixedSizeWithFontsAndContext) {
    load(QStringLiteral("eng"), true);
    EXPECT_EQ(window_->size(), QSize(617, 500));
    EXPECT_EQ(window_->minimumSize(), QSize(617, 500));
    EXPECT_EQ(window_->maximumSize(), QSize(617, 500));
    EXPECT_EQ(window_->title(), QStringLiteral("Kestrava"));
    EXPECT_EQ(logic_->mainWindowBackEnd().mainWindowPtr(), window_);
    // The four styles the pages use at start, the family's others once the menu shows.
    EXPECT_EQ(fontLoaders().size(), 4);
    skipSplash();
    ASSERT_TRUE(waitFor([&] { return fontLoaders().size() == 35; })) << fontLoaders().size();
    for (QObject* loader : fontLoaders())
        EXPECT_TRUE(waitFor([loader] { return prop(loader, "status").toInt() == 1; }))  // FontLoader.Ready
            << prop(loader, "source").toString().toStdString();
}

TEST_F(ClientWindow, TrayFollowsTheStates) {
    load();
    // The hub's signal reaches the window's tray function.
    emit logic_->setTrayState(QStringLiteral("IN_CONNECTED"));
    EXPECT_TRUE(prop(tray(), "_iconIsConnected").toBool());

    struct Case {
        const char* before;
        const char* state;
        bool quitVisible;
        bool connectedImage;
        const char* tooltip;
        bool blinks;
    };
    const std::vector<Case> cases = {
        {"IN_CONNECTED", "IN_DISCONNECTED", true, false, "Kestrava - Disconnected", false},
        {"IN_DISCONNECTED", "IN_CONNECTING", true, false, "Kestrava - Connecting", true},
        {"IN_CONNECTING", "IN_CONNECTED", true, true, "Kestrava - Connected", false},
        {"IN_CONNECTING", "IN_DISCONNECTED", true, false, "Kestrava - Disconnected", false},
        {"IN_CONNECTED", "IN_DISCONNECTING", true, true, "Kestrava - Disconnecting", false},
        {"IN_CONNECTED", "OUT_PRELOAD", false, false, "Kestrava - Connected", false},
        {"OUT_PRELOAD", "IN_DISCONNECTED", false, false, "Kestrava - Disconnected", false},
        {"OUT_PRELOAD", "SOMETHING_ELSE", true, false, "Kestrava - Disconnected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.state);
        QMetaObject::invokeMethod(window_, "setTrayState", Q_ARG(QVariant, QString(c.before)));
        QMetaObject::invokeMethod(window_, "setTrayState", Q_ARG(QVariant, QString(c.state)));
        EXPECT_EQ(prop(quitItem(), "visible").toBool(), c.quitVisible);
        EXPECT_EQ(prop(tray(), "tooltip").toString(), QString(c.tooltip));
        const bool startImage = prop(tray(), "_iconIsConnected").toBool();
        if (!c.blinks) {
            EXPECT_EQ(startImage, c.connectedImage);
        }
        // Blinking flips the image every 500 ms; otherwise the timer stops by its next tick.
        const bool flipped = waitFor([&] { return prop(tray(), "_iconIsConnected").toBool() != startImage; }, 1300);
        EXPECT_EQ(flipped, c.blinks);
        EXPECT_TRUE(waitFor([&] { return prop(blinkTimer(), "running").toBool() == c.blinks; }, 1300));
    }
    // The image follows the flag.
    QMetaObject::invokeMethod(window_, "setTrayState", Q_ARG(QVariant, QStringLiteral("IN_CONNECTED")));
    QQmlProperty source(tray(), "icon.source");
    EXPECT_EQ(source.read().toUrl(), QUrl("qrc:/img/tray/mac/tray_connected.png"));
    QMetaObject::invokeMethod(window_, "setTrayState", Q_ARG(QVariant, QStringLiteral("IN_DISCONNECTED")));
    EXPECT_EQ(source.read().toUrl(), QUrl("qrc:/img/tray/mac/tray_disconnected.png"));
}

TEST_F(ClientWindow, SplashGivesWayToTheMenu) {
    for (const char* language : {"eng", "rus"}) {
        SCOPED_TRACE(language);
        // Timed from the window's showing: the menu is still being built.
        begin(language);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        keepGlDriverLoaded();
        ASSERT_TRUE(waitFor([this] { return prop(splash(), "visible").toBool(); }));
        EXPECT_FALSE(menuShown());
        screenshot(window_, QStringLiteral("splash-%1").arg(language));
        QElapsedTimer shown;
        shown.start();
        ASSERT_TRUE(waitFor([this] { return menuShown(); }, 20000));
        EXPECT_GE(shown.elapsed(), 2500);
        EXPECT_FALSE(prop(splash(), "visible").toBool());
    }
}

// A link that counts as up but carries no command.
class DeadLink : public Helper_mac {
public:
    using Helper_mac::Helper_mac;
    bool checkHelper() override { return true; }
    bool isHelperConnectedEmitted() override { return true; }
};

// A check of the installed helper that lasts until the test ends it, as the
// digests of two large binaries may on a busy machine.
class HeldCheckLink : public Helper_mac {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> checks{0};
        std::atomic<int> onGuiThread{0};
        void release() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            cv.notify_all();
        }
    };
    HeldCheckLink(QObject* parent, std::shared_ptr<Gate> gate) : Helper_mac(parent), gate_(std::move(gate)) {}
    bool checkHelper() override {
        ++gate_->checks;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++gate_->onGuiThread;
        std::unique_lock<std::mutex> lock(gate_->mutex);
        gate_->cv.wait(lock, [this] { return gate_->open; });
        return true;
    }

private:
    std::shared_ptr<Gate> gate_;
};

// The start as initApplication makes it: the splash is in the first frame,
// the menu is built after it, and the splash lasts its 3 s from there, while
// the helper's check has not even ended:
// the GUI thread never waits for it, and never stalls long.
TEST_F(ClientWindow, StartShowsTheSplashAtOnceAndNeverWaitsForTheHelperCheck) {
    auto gate = std::make_shared<HeldCheckLink::Gate>();
    vpn::ServiceManager::setHelperFactory_test(
        [gate](QObject* parent) { return std::shared_ptr<IHelper>(std::make_shared<HeldCheckLink>(parent, gate)); });
    engine_ = std::make_unique<QQmlApplicationEngine>();
    logic_ = std::make_unique<vpn::AppLogic>(engine_.get(), nullptr);
    vpn::ServiceManager::setHelperFactory_test({});
    QElapsedTimer clock;
    clock.start();
    qint64 firstFrame = -1;
    bool splashInFirstFrame = false;
    std::unique_ptr<vpn::GuiWatchdog> watchdog;
    bool menuBuiltBeforeFirstFrame = true;
    QObject::connect(logic_.get(), &vpn::AppLogic::firstFrameDrawn, [&] {
        firstFrame = clock.elapsed();
        splashInFirstFrame = prop(splash(), "visible").toBool();
        menuBuiltBeforeFirstFrame = menu() != nullptr;
        watchdog = std::make_unique<vpn::GuiWatchdog>(logic_.get());
    });
    engine_->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    ASSERT_FALSE(engine_->rootObjects().isEmpty());
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    logic_->startProgram();
    EXPECT_EQ(gate->checks.load(), 0);  // nothing is checked before the first frame

    ASSERT_TRUE(waitFor([&] { return firstFrame >= 0; }, 60000));
    keepGlDriverLoaded();
    EXPECT_TRUE(splashInFirstFrame);
    EXPECT_FALSE(menuBuiltBeforeFirstFrame);
    ASSERT_TRUE(waitFor([this] { return menuShown(); }, 60000));
    const qint64 splashTime = clock.elapsed() - firstFrame;
    const qint64 stall = watchdog->finish();
    EXPECT_GE(splashTime, 2900);
    EXPECT_TRUE(waitFor([&] { return gate->checks.load() == 1; }));  // one check, once the screens are built
    EXPECT_EQ(gate->checks.load(), 1);                                // still running
    EXPECT_EQ(gate->onGuiThread.load(), 0);
    EXPECT_LT(stall, test_limits::scaled(1500)) << "the GUI thread stalled";  // generous: the machine may be busy
    std::printf("first frame at %lld ms, splash %lld ms, longest GUI stall %lld ms\n",
                static_cast<long long>(firstFrame), static_cast<long long>(splashTime), static_cast<long long>(stall));
    // Ended without the event loop running again: the check's answer is
    // dropped with its receiver, so no request of the start goes out.
    gate->release();
    unload();
}

TEST_F(ClientWindow, SplashHideShowsTheMenuAtOnce) {
    load(QStringLiteral("eng"), true);
    ASSERT_TRUE(waitFor([this] { return prop(splash(), "visible").toBool(); }));
    logic_->onHideSplashScreen();
    EXPECT_TRUE(menuShown());
    EXPECT_FALSE(prop(splash(), "visible").toBool());
}

// Hidden before the menu is built, the splash stays until the menu shows:
// the window is never blank.
TEST_F(ClientWindow, SplashHiddenEarlyStaysUntilTheMenuIsBuilt) {
    begin();
    logic_->onHideSplashScreen();
    EXPECT_EQ(menu(), nullptr);
    bool blank = false;
    ASSERT_TRUE(waitFor(
        [&] {
            blank = blank || (!menuShown() && !prop(splash(), "visible").toBool());
            return menuShown();
        },
        60000));
    keepGlDriverLoaded();
    EXPECT_FALSE(blank);
    EXPECT_FALSE(prop(splash(), "visible").toBool());
}

// Offered before the update window is built, the update still shows once it is.
TEST_F(ClientWindow, OfferedUpdateHidesTheWindow) {
    begin();
    QMetaObject::invokeMethod(window_, "setTrayState", Q_ARG(QVariant, QStringLiteral("IN_CONNECTED")));
    emit logic_->newVersionDialog().showUpdate(true, false);
    EXPECT_EQ(prop(window_, "updateWindow").value<QObject*>(), nullptr);
    EXPECT_TRUE(waitFor([this] { return !window_->isVisible() && prop(window_, "pagesReady").toBool(); }, 60000));
    keepGlDriverLoaded();
    QObject* update = prop(window_, "updateWindow").value<QObject*>();
    ASSERT_TRUE(update);
    EXPECT_TRUE(waitFor([update] { return prop(update, "visible").toBool(); }));
    EXPECT_EQ(prop(update, "_isForce").toBool(), true);
    EXPECT_EQ(prop(update, "_isRunning").toBool(), false);
    EXPECT_EQ(prop(tray(), "trayState").toString(), QStringLiteral("OUT_PRELOAD"));
    EXPECT_FALSE(prop(quitItem(), "visible").toBool());
    // "Show Application" does nothing while the update window shows.
    QObject* show = prop(window_, "trayShowApplication").value<QObject*>();
    QMetaObject::invokeMethod(show, "triggered");
    QTest::qWait(100);
    EXPECT_FALSE(window_->isVisible());
    QMetaObject::invokeMethod(update, "close");
    ASSERT_TRUE(waitFor([update] { return !prop(update, "visible").toBool(); }));
    QMetaObject::invokeMethod(show, "triggered");
    EXPECT_TRUE(waitFor([this] { return window_->isVisible(); }));
}

TEST_F(ClientWindow, MenuShowsOnePageAtATime) {
    for (const char* language : {"eng", "rus"}) {
        SCOPED_TRACE(language);
        load(language);
        skipSplash();
        auto* bar = item("menuTabBar");
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->height(), 216);
        QStringList tabs;
        for (const char* name :
             {"config_button", "rate_us_button", "about_button", "support_button", "settings_button"})
            if (item(name) && item(name)->isVisible() && item(name)->height() == 54) tabs << name;
        EXPECT_EQ(tabs, QStringList({"config_button", "about_button", "support_button", "settings_button"}));
        EXPECT_EQ(visiblePages(), QStringList{"ConfigWindow"});
        screenshot(window_, QStringLiteral("menu-%1").arg(language));
        vpn::Settings::getInstance().setUseTimeZoneCorrection(true);  // both support buttons

        const std::vector<std::pair<const char*, const char*>> clicks = {{"about_button", "AboutProgramWindow"},
                                                                         {"support_button", "SupportWindow"},
                                                                         {"settings_button", "SettingsWindow"},
                                                                         {"config_button", "ConfigWindow"},
                                                                         {"support_button", "SupportWindow"}};
        for (const auto& [button, page] : clicks) {
            click(item(button));
            EXPECT_EQ(visiblePages(), QStringList{page}) << button;
        }
        screenshot(window_, QStringLiteral("support-%1").arg(language));
    }
    expectTranslated("menu");
    expectTranslated("support");
}

TEST_F(ClientWindow, LanguageSwitchRetranslatesTheLoadedWindow) {
    load();
    skipSplash();
    QMetaObject::invokeMethod(window_, "setTrayState", Q_ARG(QVariant, QStringLiteral("IN_CONNECTED")));
    EXPECT_EQ(prop(item("config_button"), "text").toString(), QStringLiteral("Menu"));
    EXPECT_EQ(prop(quitItem(), "text").toString(), QStringLiteral("Quit"));
    logic_->languageMaster().changeLanguageByName("rus");
    EXPECT_EQ(prop(item("config_button"), "text").toString(), QStringLiteral("Меню"));
    EXPECT_EQ(prop(quitItem(), "text").toString(), QStringLiteral("Закрыть"));
    QMetaObject::invokeMethod(window_, "setTrayState", Q_ARG(QVariant, QStringLiteral("IN_DISCONNECTED")));
    EXPECT_EQ(prop(tray(), "tooltip").toString(), QStringLiteral("Kestrava - Отключено"));
}

class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

TEST_F(ClientWindow, SupportButtonsFollowTheTimeZoneAndOpenTheAddresses) {
    UrlCatcher catcher;
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    load();
    skipSplash();
    for (bool correction : {true, false}) {
        SCOPED_TRACE(correction);
        vpn::Settings::getInstance().setUseTimeZoneCorrection(correction);
        click(item("about_button"));
        click(item("support_button"));
        auto* telegram = item("telegram_button");
        auto* email = item("email_button");
        auto* row = item("supportButtons");
        ASSERT_TRUE(telegram && email && row);
        QTest::qWait(50);
        EXPECT_EQ(telegram->isVisible(), correction);
        if (correction) {
            EXPECT_NEAR(email->width(), (row->width() - 10) / 2, 1);
        } else {
            EXPECT_EQ(email->width(), row->width());
        }
    }
    click(item("email_button"));
    vpn::Settings::getInstance().setUseTimeZoneCorrection(true);
    click(item("about_button"));
    click(item("support_button"));
    QTest::qWait(50);
    click(item("telegram_button"));
    // The mail link in the text.
    auto* text = item("supportText");
    ASSERT_TRUE(text);
    const QString link = QQmlProperty::read(text, "text").toString();
    EXPECT_TRUE(link.contains("href=\"mailto:support@kestrava.com\"")) << link.toStdString();
    QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, QStringLiteral("mailto:support@kestrava.com")));
    EXPECT_EQ(catcher.urls, QList<QUrl>({QUrl("mailto:support@kestrava.com"), QUrl("https://t.me/kestrava_support"),
                                         QUrl("mailto:support@kestrava.com")}));
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
}

// ---- Message boxes ----

QQuickItem* boxItem(QQuickWindow* window, const QString& name) {
    return window ? window->findChild<QQuickItem*>(name) : nullptr;
}

// Clicks a box's button; a missing one fails and closes the box, so that the
// test does not wait forever.
void press(QQuickWindow* window, const QString& name) {
    if (QQuickItem* item = boxItem(window, name)) {
        click(item);
        return;
    }
    ADD_FAILURE() << "no " << name.toStdString();
    if (window) QMetaObject::invokeMethod(window, "signalClicked", Q_ARG(QString, QStringLiteral("CANCEL")));
}

// Answers each box by clicking the button of the given key (or runs a handler).
class Answerer {
public:
    explicit Answerer(std::function<void(QQuickWindow*, const QList<MessageButton>&)> onBox)
        : onBox_(std::move(onBox)) {
        connection_ = QObject::connect(&MessagesListener::instance(), &MessagesListener::messageBoxInintiated,
                                       [this](QSharedPointer<QQmlApplicationEngine>, QQuickWindow* window,
                                              QList<MessageButton> buttons) {
                                           ++count;
                                           onBox_(window, buttons);
                                       });
    }
    ~Answerer() { QObject::disconnect(connection_); }
    int count = 0;

private:
    std::function<void(QQuickWindow*, const QList<MessageButton>&)> onBox_;
    QMetaObject::Connection connection_;
};

class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        qRegisterMetaType<QList<MessageButton>>("QList<MessageButton>");
        {
            // Loads the GL driver once, to keep it (see keepGlDriverLoaded).
            QQuickWindow window;
            window.resize(10, 10);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            keepGlDriverLoaded();
        }
        // The main window's font loaders would have added these.
        for (const char* style : {"Regular", "Medium", "SemiBold", "Bold"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/montserrat/Montserrat-%1.otf").arg(style));
    }
};

TEST_F(MessageBoxes, EachKindAnswersByItsButtons) {
    using F = UIMessage::UserResponse (*)(const QString&, const QString&);
    struct Case {
        const char* name;
        F function;
        QStringList keys;
        const char* icon;
        const char* click;
        UIMessage::UserResponse answer;
    };
    const std::vector<Case> cases = {
        {"information", &UIMessage::information, {"OK"}, "message-info.svg", "OK", UIMessage::OK},
        {"warningInfo", &UIMessage::warningInfo, {"OK"}, "message-warning.svg", "OK", UIMessage::OK},
        {"warning", &UIMessage::warning, {"CANCEL", "OK"}, "message-warning.svg", "CANCEL", UIMessage::CANCEL},
        {"question", &UIMessage::question, {"YES", "NO"}, "message-question.svg", "YES", UIMessage::YES},
        {"question-no", &UIMessage::question, {"YES", "NO"}, "message-question.svg", "NO", UIMessage::NO},
        {"question-close",
         &UIMessage::question,
         {"YES", "NO"},
         "message-question.svg",
         "exit_button",
         UIMessage::CANCEL},
        {"critical", &UIMessage::critical, {"OK"}, "message-error.svg", "OK", UIMessage::OK},
    };
    vpn::Settings::getInstance();
    for (const char* language : {"eng", "rus"}) {
        vpn::LanguageMaster languages(vpn::Settings::getInstance());
        languages.changeLanguageByName(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + language);
            QStringList keys;
            QString icon;
            Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>& buttons) {
                for (const MessageButton& b : buttons) keys << b.key;
                icon = QQmlProperty::read(boxItem(window, "messageIcon"), "source").toUrl().toString();
                EXPECT_EQ(window->width(), 400);
                if (!QString(c.name).contains('-'))
                    screenshot(window, QStringLiteral("box-%1-%2").arg(c.name, language));
                press(window, c.click);
            });
            EXPECT_EQ(c.function(QStringLiteral("Kestrava"), QObject::tr("warning.confirm_exit").arg("Kestrava")),
                      c.answer);
            EXPECT_EQ(answerer.count, 1);
            EXPECT_EQ(keys, c.keys);
            EXPECT_EQ(icon, QStringLiteral("qrc:/img/") + c.icon);
        }
    }
    for (const Case& c : cases)
        if (!QString(c.name).contains('-')) expectTranslated(QStringLiteral("box-%1").arg(c.name));
}

// The longest refusals of an import or an update, each naming its cause, in
// both languages.
TEST_F(MessageBoxes, RefusalsNameTheirCause) {
    const std::vector<std::pair<const char*, QString>> boxes = {{"warning.profile.file", "keys/client.key"},
                                                                {"warning.link.ipv6", "[2001:db8::53]"},
                                                                {"warning.profile.is_link", "vmess://"},
                                                                {"warning.update.redirected", {}},
                                                                {"warning.link.ss_form", {}},
                                                                {"warning.credentials.invalid", {}},
                                                                {"label.msg.connection_dropped", {}}};
    vpn::Settings::getInstance();
    for (const char* language : {"eng", "rus"}) {
        vpn::LanguageMaster languages(vpn::Settings::getInstance());
        languages.changeLanguageByName(language);
        for (const auto& [key, detail] : boxes) {
            const QString name =
                QStringLiteral("box-%1-%2").arg(QString(key).section('.', 1).replace('.', '-'), language);
            Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>&) {
                screenshot(window, name);
                press(window, "OK");
            });
            const QString text = QObject::tr(key);
            UIMessage::warningInfo(QStringLiteral("Kestrava"), detail.isNull() ? text : text.arg(detail));
            EXPECT_EQ(answerer.count, 1) << name.toStdString();
        }
    }
    for (const char* part : {"profile-file", "link-ipv6", "profile-is_link", "update-redirected", "link-ss_form",
                             "credentials-invalid", "msg-connection_dropped"})
        expectTranslated(QStringLiteral("box-%1").arg(part));
}

// A connect that a lone server ended, as the hub words it: the server, why
// and what to do next, each whole in the box in both languages.
TEST_F(MessageBoxes, ALoneServersFailureNamesItAndTheNextStep) {
    const QString reason =
        "OPTIONS ERROR: server pushed compression settings that are not allowed and will result in a non-working "
        "connection. See also allow-compression in the manual.";
    const std::vector<std::pair<const char*, QString>> boxes = {{"lone_tls_failed", "203.0.113.5:1194 (UDP)"},
                                                                {"lone_unreachable", "[2001:db8:5::5]:1194 (UDP)"},
                                                                {"pushed_refused", "203.0.113.5:1199 (UDP)"}};
    vpn::Settings::getInstance();
    for (const char* language : {"eng", "rus"}) {
        vpn::LanguageMaster languages(vpn::Settings::getInstance());
        languages.changeLanguageByName(language);
        for (const auto& [key, server] : boxes) {
            const QString name = QStringLiteral("box-msg-%1-%2").arg(key, language);
            QString text = QObject::tr("label.msg.fail_conn_proto").arg("OpenVPN UDP", "X16") + '\n' +
                           QObject::tr((QByteArray("label.msg.") + key).constData()).arg(server);
            if (QString(key) == "pushed_refused") text += '\n' + QObject::tr("label.msg.openvpn_said").arg(reason);
            EXPECT_TRUE(text.contains(server) && !text.contains("label.msg")) << text.toStdString();
            Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>&) {
                screenshot(window, name);
                press(window, "OK");
            });
            UIMessage::warningInfo(QStringLiteral("Kestrava"), text);
            EXPECT_EQ(answerer.count, 1) << name.toStdString();
        }
    }
    for (const auto& [key, server] : boxes) expectTranslated(QStringLiteral("box-msg-%1").arg(key));
}

// A connect that the server openvpn was on ended, as the hub words it: a
// route this computer could not add, the server's refusal with and without
// its own words, data the profile cannot read; the server, why and whom to
// ask, each whole in the box in both languages.
TEST_F(MessageBoxes, WhatTheServerSentOrSaidNamesItAndTheNextStep) {
    const QString server = "203.0.113.5:1194 (UDP)";
    const auto box = [&](const char* key, const QString& second = {}) {
        QString text = QObject::tr((QByteArray("label.msg.") + key).constData()).arg(server);
        return second.isEmpty() ? text : text.arg(second);
    };
    const std::vector<std::pair<const char*, std::function<QString()>>> boxes = {
        {"route_not_added", [&] { return box("route_not_added", "10.99.0.0/24 via 10.77.0.1"); }},
        {"refused_by_server_why",
         [&] {
             return box("refused_by_server_why") + '\n' +
                    QObject::tr("label.msg.server_said")
                        .arg("Data channel cipher negotiation failed (no shared cipher)");
         }},
        {"refused_by_server", [&] { return box("refused_by_server"); }},
        {"compression_differs",
         [&] {
             return box("compression_differs") + '\n' +
                    QObject::tr("label.msg.openvpn_said").arg("Bad LZO decompression header byte: 96");
         }},
    };
    vpn::Settings::getInstance();
    for (const char* language : {"eng", "rus"}) {
        vpn::LanguageMaster languages(vpn::Settings::getInstance());
        languages.changeLanguageByName(language);
        for (const auto& [key, reason] : boxes) {
            const QString name = QStringLiteral("box-msg-%1-%2").arg(key, language);
            const QString text = QObject::tr("label.msg.fail_conn_proto").arg("OpenVPN UDP", "X16") + '\n' + reason();
            EXPECT_TRUE(text.contains(server) && !text.contains("label.msg") && !text.contains("%"))
                << text.toStdString();
            Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>&) {
                screenshot(window, name);
                press(window, "OK");
            });
            UIMessage::warningInfo(QStringLiteral("Kestrava"), text);
            EXPECT_EQ(answerer.count, 1) << name.toStdString();
        }
    }
    for (const auto& [key, reason] : boxes) expectTranslated(QStringLiteral("box-msg-%1").arg(key));
}

// What ended a connect or a connection that the server had no part in, or
// had its own: the profile's own route, a server message openvpn could not
// read, the server closing the connection, the VPN stopping on this
// computer; each whole in the box in both languages.
TEST_F(MessageBoxes, WhoseEndItWasIsSaid) {
    const QString server = "203.0.113.5:1194 (TCP)";
    const char* const keys[] = {"profile_route_not_added", "lone_unreadable", "server_closed", "stopped_here"};
    vpn::Settings::getInstance();
    for (const char* language : {"eng", "rus"}) {
        vpn::LanguageMaster languages(vpn::Settings::getInstance());
        languages.changeLanguageByName(language);
        for (const char* key : keys) {
            const QString name = QStringLiteral("box-msg-%1-%2").arg(key, language);
            const QString reason = QObject::tr((QByteArray("label.msg.") + key).constData());
            const QString text = QObject::tr("label.msg.fail_conn_proto").arg("OpenVPN TCP", "X16") + '\n' +
                                 (reason.contains("%2")   ? reason.arg("route 10.98.0.0 255.255.255.0 10.77.0.1",
                                                                       "10.98.0.0/24 via 10.77.0.1")
                                  : reason.contains("%1") ? reason.arg(server)
                                                          : reason);
            EXPECT_TRUE(!text.contains("label.msg") && !text.contains("%")) << text.toStdString();
            Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>&) {
                screenshot(window, name);
                press(window, "OK");
            });
            UIMessage::warningInfo(QStringLiteral("Kestrava"), text);
            EXPECT_EQ(answerer.count, 1) << name.toStdString();
        }
    }
    for (const char* key : keys) expectTranslated(QStringLiteral("box-msg-%1").arg(key));
}

TEST_F(MessageBoxes, LongCaptionWidensTheBox) {
    QSize box;
    double buttonWidth = 0;
    Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>&) {
        box = window->size();
        if (QQuickItem* go = boxItem(window, "GO")) buttonWidth = go->width();
        press(window, "exit_button");
    });
    const QString caption(25, QLatin1Char('x'));
    EXPECT_EQ(UIMessage::customMessage("qrc:/img/message-info.svg", "Custom", "Text", {{caption, "GO", 0, {}}}),
              UIMessage::CANCEL);
    EXPECT_EQ(box.width(), 600);
    EXPECT_EQ(buttonWidth, 568);
}

TEST_F(MessageBoxes, UnknownKeyKeepsWaiting) {
    Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>&) {
        press(window, "GO");  // not an answer
        QTimer::singleShot(50, window, [window] { press(window, "OK"); });
    });
    EXPECT_EQ(UIMessage::customMessage("qrc:/img/message-info.svg", "Custom", "Text",
                                       {{"Go", "GO", 0, {}}, UIMessage::getButton(UIMessage::Ok)}),
              UIMessage::OK);
}

TEST_F(MessageBoxes, QuickAnswerAnnouncesNothing) {
    Answerer answerer([](QQuickWindow*, const QList<MessageButton>&) { FAIL() << "announced"; });
    QTimer::singleShot(0, [] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->title() == "Message" && w->isVisible())
                QMetaObject::invokeMethod(w, "signalClicked", Q_ARG(QString, QStringLiteral("NO")));
    });
    EXPECT_EQ(UIMessage::question("Kestrava", "Quick?"), UIMessage::NO);
    QTest::qWait(200);
    EXPECT_EQ(answerer.count, 0);
}

// A box asked for while another is open waits until that one is answered and
// gone; the outer caller's answer comes after the inner one's, as before.
TEST_F(MessageBoxes, ALaterBoxWaitsForTheOpenOne) {
    QStringList order;
    QPointer<QQuickWindow> outer;
    bool outerHiddenAtInner = false;
    Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>& buttons) {
        if (buttons.size() == 2) {  // the outer question asks for an inner box
            outer = window;
            QTimer::singleShot(0, window, [&order] {
                order << QStringLiteral("inner %1").arg(UIMessage::information("Inner", "Inner box"));
            });
            // Answered only once the inner box waits, from within its wait.
            auto* poll = new QTimer(window);
            QObject::connect(poll, &QTimer::timeout, window, [poll, window] {
                if (UIMessage::waitingBoxes_test() != 1) return;
                poll->stop();
                press(window, "YES");
            });
            poll->start(10);
        } else {
            outerHiddenAtInner = outer && !outer->isVisible();
            press(window, "OK");
        }
    });
    order << QStringLiteral("outer %1").arg(UIMessage::question("Outer", "Outer box"));
    EXPECT_EQ(order, QStringList({"inner 0", "outer 2"}));
    EXPECT_EQ(answerer.count, 2);
    EXPECT_TRUE(outerHiddenAtInner);
    EXPECT_EQ(UIMessage::waitingBoxes_test(), 0);
}

TEST_F(MessageBoxes, UnloadableBoxAnswersOk) {
    Answerer answerer([](QQuickWindow*, const QList<MessageButton>&) { FAIL() << "announced"; });
    vpn::unregisterResources();
    const UIMessage::UserResponse answer = UIMessage::question("Kestrava", "No window");
    vpn::registerResources();
    EXPECT_EQ(answer, UIMessage::OK);
}

// ---- Quit paths ----

TEST_F(ClientWindow, ConfirmedQuitExitsOneAndFreesTheLock) {
    load();
    ASSERT_FALSE(app().tryRunningApp());  // this process holds the lock
    {
        SingleAppInstance second;
        EXPECT_TRUE(second.tryRunningApp());
    }
    std::vector<int> exits;
    MainWindow::setExitHook_test([&exits](int code) { exits.push_back(code); });
    QStringList texts;
    UIMessage::UserResponse answer = UIMessage::NO;
    UIMessage::setBoxHook_test([&](int kind, const QString& title, const QString& text) {
        EXPECT_EQ(kind, UIMessage::Question);
        EXPECT_EQ(title, QStringLiteral("Confirmation"));
        texts << text;
        return answer;
    });
    QMetaObject::invokeMethod(quitItem(), "triggered");  // the tray's Quit, answered NO
    EXPECT_TRUE(exits.empty());
    answer = UIMessage::YES;
    emit app().exitProgramRequest();
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_EQ(texts, QStringList({"Do you really want to quit Kestrava?", "Do you really want to quit Kestrava?"}));
    {
        SingleAppInstance next;
        EXPECT_FALSE(next.tryRunningApp());
        next.release();
    }
    UIMessage::setBoxHook_test({});
    MainWindow::setExitHook_test({});
}

TEST_F(ClientWindow, DockQuitAfterEarlyShutdownAsksNothing) {
    load();
    MainWindow& w = logic_->mainWindowBackEnd();
    int boxes = 0;
    UIMessage::setBoxHook_test([&](int, const QString&, const QString&) {
        ++boxes;
        return UIMessage::NO;
    });
    QSignalSpy closing(&w, &MainWindow::aboutToClose);
    struct Case {
        std::function<void()> before;
        int boxes;
        int closes;
    };
    const std::vector<Case> cases = {
        {[] {}, 1, 0},
        {[] { emit app().earlyShutdownRequestInitiated(); }, 0, 1},
        {[] { emit app().shutdownRequestCancelledByUser(); }, 1, 0},
        {[] { emit app().earlyRestartRequestInitiated(); }, 0, 1},
        {[] {
             emit app().shutdownRequestCancelledByUser();
             emit app().earlyLogoutRequestInitiated();
         },
         0, 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        boxes = 0;
        closing.clear();
        cases[i].before();
        emit app().handleDockEventQuitApplication();
        EXPECT_EQ(boxes, cases[i].boxes);
        EXPECT_EQ(closing.count(), cases[i].closes);
    }
    UIMessage::setBoxHook_test({});
}

// ---- One box at a time, as the screen shows it ----

// Runs xdotool on the test's display; its output in out.
bool xdotool(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    const bool ok = p.waitForFinished(test_limits::scaled(30000)) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput();
    return ok;
}

// The screen as X shows it (no compositor): what a person sees.
QImage screenNow() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// A window's picture of what it draws now, that frame also put on the screen.
// grabWindow() syncs the window's scene itself: a change it takes in (the
// hover the pointer's arrival brings to a button) then counts as drawn, and
// the render loop skips the frame that would show it, so the screen keeps
// the frame before for good. update() has that frame drawn all the same;
// this returns once it is swapped (or the wait ended).
QImage pictureShown(QQuickWindow* window) {
    const QImage picture = window->grabWindow();
    keepGlDriverLoaded();
    QObject context;
    bool swapped = false;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &context, [&swapped] { swapped = true; }, Qt::QueuedConnection);
    window->update();
    waitFor([&swapped] { return swapped; }, 5000);
    return picture;
}

// A picture taken to compare with the screen leaves its frame on the screen:
// each change of the window, taken in by the picture at once, is drawn.
TEST(ScreenPictures, AWindowsPictureLeavesItsFrameOnTheScreen) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
        "Window { x: 100; y: 100; width: 200; height: 100; color: 'white'; visible: true\n"
        "  flags: Qt.FramelessWindowHint\n"
        "  Rectangle { objectName: 'ink'; x: 20; y: 20; width: 160; height: 60; color: 'red' } }",
        QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    keepGlDriverLoaded();
    QObject* ink = window->findChild<QObject*>(QStringLiteral("ink"));
    ASSERT_TRUE(ink);
    for (const char* colour : {"blue", "green", "red"}) {
        SCOPED_TRACE(colour);
        ink->setProperty("color", QColor(colour));
        const QImage drawn = displaytest::asOnScreen(pictureShown(window.get()));
        EXPECT_EQ(drawn.pixelColor(100, 50), QColor(colour));
        EXPECT_TRUE(waitFor([&] { return displaytest::inkShown(drawn, screenNow(), window->position()) >= 0.9; }))
            << "the screen keeps the frame before";
    }
}

// Points at a box's button as a person would and waits until the screen shows
// that box where it is; then saves the screen and clicks. False when the
// pointer is over another window or the box never shows.
bool clickShownBox(QQuickWindow* box, const char* button, const QString& picture) {
    QQuickItem* target = boxItem(box, button);
    if (!target) return false;
    const QPoint at = target->mapToGlobal(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QByteArray location;
    if (!xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) ||
        !xdotool({"getmouselocation", "--shell"}, &location))
        return false;
    const bool overTheBox = location.contains("\nWINDOW=" + QByteArray::number(quint64(box->winId())) + "\n");
    EXPECT_TRUE(overTheBox) << picture.toStdString() << ": the pointer is over another window";
    // The box's own picture is taken again each time: the pointer's arrival
    // (hover) may redraw its button after the first one.
    QImage screen;
    const bool shown = waitFor([&] {
        const QImage drawn = displaytest::asOnScreen(pictureShown(box));
        screen = screenNow();
        return displaytest::inkShown(drawn, screen, box->position()) >= 0.9;
    });
    EXPECT_TRUE(shown) << picture.toStdString() << ": the screen does not show the box";
    EXPECT_TRUE(screen.save(QStringLiteral("%1/%2.png").arg(AppEnvironment::screens(), picture)));
    return overTheBox && shown && xdotool({"click", "1"});
}

// A box that arrives while another is open (a Dock Quit, a connect failure)
// waits: the screen shows the open box, a click answers that one, and then
// the waiting box is shown, drawn and answered by a click as well.
TEST_F(ClientWindow, ALaterBoxWaitsWhileTheScreenShowsTheOpenOne) {
    // The link counts as up, but every command fails: a connect attempt fails.
    vpn::ServiceManager::setHelperFactory_test(
        [](QObject* parent) { return std::shared_ptr<IHelper>(std::make_shared<DeadLink>(parent)); });
    std::vector<int> exits;
    MainWindow::setExitHook_test([&exits](int code) { exits.push_back(code); });
    struct Case {
        const char* name;
        std::function<void(vpn::AppLogic&, const QString& profile)> raise;
        const char* answer;
        std::vector<int> exits;
    };
    const std::vector<Case> cases = {
        {"dock-quit", [](vpn::AppLogic&, const QString&) { emit app().handleDockEventQuitApplication(); }, "YES", {1}},
        {"connect-failure",
         [](vpn::AppLogic& logic, const QString& profile) { logic.connectToVpn(profile); },
         "OK",
         {}},
    };
    for (const char* language : {"eng", "rus"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + language);
            const QString profile = global::ApplicationSettingPaths::configsDir() + "/Office.OpenVpnUdp";
            QFile::remove(profile);
            QDir().mkpath(global::ApplicationSettingPaths::configsDir());
            load(language);
            skipSplash();
            QDir().mkpath(apptest::userBase() + "/picked");
            const QString picked = apptest::userBase() + "/picked/Office.ovpn";
            QFile file(picked);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(
                "client\ndev tun\nproto udp\nremote vpn.example.net 1194\ncipher AES-256-GCM\n"
                "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBfzCCASWg\n-----END CERTIFICATE-----\n</ca>\n"
                "<cert>\nMIIBazCCARGg\n</cert>\n<key>\nMIGHAgEAMBMG\n</key>\n");
            file.close();
            UIMessage::setBoxHook_test([](int, const QString&, const QString& text) {
                ADD_FAILURE() << "import: " << text.toStdString();
                return UIMessage::OK;
            });
            logic_->copyConfigFile(QUrl::fromLocalFile(picked), "Office");
            UIMessage::setBoxHook_test({});
            ASSERT_TRUE(logic_->filesModel().findChild_toFileName(profile));
            exits.clear();

            QPointer<QQuickWindow> first;
            QStringList texts;
            bool firstGoneAndNoExit = false;
            Answerer answerer([&](QQuickWindow* window, const QList<MessageButton>&) {
                texts << QQmlProperty::read(boxItem(window, "messageText"), "text").toString();
                const QString picture =
                    QStringLiteral("box-queued-%1-%2-%3").arg(c.name, first ? "next" : "first", language);
                // A failed check still answers the box (past any modal box
                // over it), so that the test ends.
                const auto answer = [](QQuickWindow* box, const char* button, const QString& picture) {
                    if (!clickShownBox(box, button, picture))
                        QMetaObject::invokeMethod(box, "signalClicked", Q_ARG(QString, QString(button)));
                };
                if (first) {
                    firstGoneAndNoExit = !first->isVisible() && exits.empty();
                    answer(window, c.answer, picture);
                    return;
                }
                first = window;
                QTimer::singleShot(0, window, [&] { c.raise(*logic_, profile); });
                // Once the second box waits, from within its wait: the screen
                // still shows this box, and a click on its OK answers it.
                auto* poll = new QTimer(window);
                QObject::connect(poll, &QTimer::timeout, window, [&answerer, answer, poll, window, picture] {
                    if (UIMessage::waitingBoxes_test() != 1 && answerer.count < 2) return;
                    poll->stop();
                    EXPECT_EQ(answerer.count, 1) << "a second box shown while the first is open";
                    answer(window, "OK", picture);
                });
                poll->start(10);
            });
            const UIMessage::UserResponse latest = UIMessage::information(
                QCoreApplication::translate("NewVersionDialog", "title.you_have_actual_version"),
                QCoreApplication::translate("NewVersionDialog", "message.you_have_actual_version"));
            EXPECT_EQ(latest, UIMessage::OK);
            EXPECT_EQ(answerer.count, 2);
            EXPECT_TRUE(firstGoneAndNoExit);
            EXPECT_EQ(exits, c.exits);
            ASSERT_EQ(texts.size(), 2);
            EXPECT_EQ(texts[0], QCoreApplication::translate("NewVersionDialog", "message.you_have_actual_version"));
            EXPECT_NE(texts[1], texts[0]);
            EXPECT_EQ(UIMessage::waitingBoxes_test(), 0);
        }
    }
    for (const Case& c : cases)
        for (const char* step : {"first", "next"})
            expectTranslated(QStringLiteral("box-queued-%1-%2").arg(c.name, step));
    MainWindow::setExitHook_test({});
    vpn::ServiceManager::setHelperFactory_test({});
    unload();
    QFile::remove(global::ApplicationSettingPaths::configsDir() + "/Office.OpenVpnUdp");
}

// A window the program shows while a box is open (an update offered during
// the "latest version" box) goes beneath the box, although both ask to stay
// on top and no window manager keeps them so: the pointer over the box's OK
// is over the box, the screen shows the box, and that click answers it.
TEST_F(ClientWindow, AWindowShownWhileABoxIsOpenGoesBeneathIt) {
    for (const char* language : {"eng", "rus"}) {
        SCOPED_TRACE(language);
        load(language);
        skipSplash();
        QPointer<QQuickWindow> update;
        Answerer answerer([&](QQuickWindow* box, const QList<MessageButton>&) {
            emit logic_->newVersionDialog().showUpdate(false, false);
            update = qobject_cast<QQuickWindow*>(prop(window_, "updateWindow").value<QObject*>());
            EXPECT_TRUE(update && QTest::qWaitForWindowExposed(update)) << "no update window";
            keepGlDriverLoaded();
            if (!clickShownBox(box, "OK", QStringLiteral("box-over-update-%1").arg(language)))
                QMetaObject::invokeMethod(box, "signalClicked", Q_ARG(QString, QStringLiteral("OK")));
        });
        EXPECT_EQ(
            UIMessage::information(QCoreApplication::translate("NewVersionDialog", "title.you_have_actual_version"),
                                   QCoreApplication::translate("NewVersionDialog", "message.you_have_actual_version")),
            UIMessage::OK);
        EXPECT_EQ(answerer.count, 1);
        ASSERT_TRUE(update);
        EXPECT_TRUE(update->isVisible()) << "the update window went with the box";
        update->close();
    }
    expectTranslated(QStringLiteral("box-over-update"));
}

// The quit question asked while the update window shows its offer is on the
// screen over it: the pointer over its NO is over the box, the screen shows
// the box, and that click answers it.
TEST_F(ClientWindow, ABoxOverTheUpdateWindowIsOnTheScreen) {
    std::vector<int> exits;
    MainWindow::setExitHook_test([&exits](int code) { exits.push_back(code); });
    for (const char* language : {"eng", "rus"}) {
        SCOPED_TRACE(language);
        load(language);
        skipSplash();
        emit logic_->newVersionDialog().showUpdate(false, false);
        QPointer<QQuickWindow> update = qobject_cast<QQuickWindow*>(prop(window_, "updateWindow").value<QObject*>());
        ASSERT_TRUE(update && QTest::qWaitForWindowExposed(update)) << "no update window";
        keepGlDriverLoaded();
        Answerer answerer([&](QQuickWindow* box, const QList<MessageButton>&) {
            if (!clickShownBox(box, "NO", QStringLiteral("box-quit-over-update-%1").arg(language)))
                QMetaObject::invokeMethod(box, "signalClicked", Q_ARG(QString, QStringLiteral("NO")));
        });
        emit app().handleDockEventQuitApplication();
        EXPECT_EQ(answerer.count, 1);
        EXPECT_TRUE(update->isVisible()) << "the update window went with the box";
        update->close();
    }
    EXPECT_TRUE(exits.empty());
    MainWindow::setExitHook_test({});
}

// The tray's Show application while the quit question waits brings the window
// forward beneath the box: the screen still shows the whole box.
TEST_F(ClientWindow, ShowApplicationLeavesTheBoxOnTop) {
    std::vector<int> exits;
    MainWindow::setExitHook_test([&exits](int code) { exits.push_back(code); });
    for (const char* language : {"eng", "rus"}) {
        SCOPED_TRACE(language);
        load(language);
        skipSplash();
        QObject* show = prop(window_, "trayShowApplication").value<QObject*>();
        ASSERT_TRUE(show);
        Answerer answerer([&](QQuickWindow* box, const QList<MessageButton>&) {
            QMetaObject::invokeMethod(show, "triggered");
            if (!clickShownBox(box, "NO", QStringLiteral("box-after-show-application-%1").arg(language)))
                QMetaObject::invokeMethod(box, "signalClicked", Q_ARG(QString, QStringLiteral("NO")));
        });
        emit app().handleDockEventQuitApplication();
        EXPECT_EQ(answerer.count, 1);
        EXPECT_TRUE(window_->isVisible());
    }
    EXPECT_TRUE(exits.empty());
    MainWindow::setExitHook_test({});
    expectTranslated(QStringLiteral("box-after-show-application"));
}

// Leaves out of a stall meter's figure the time the graphics driver takes
// to make a new window's context: the render loop makes it on the GUI thread
// as the window is first exposed. That is 10-20 ms in an optimised build;
// the sanitizers' allocator makes llvmpipe's 110-160 ms.
class DriverTime : public QObject {
public:
    explicit DriverTime(vpn::GuiWatchdog& watchdog) : watchdog_(watchdog) { qApp->installEventFilter(this); }
    ~DriverTime() override { qApp->removeEventFilter(this); }
    qint64 total = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose) return false;
        auto* window = qobject_cast<QQuickWindow*>(watched);
        if (!window || window->property("_driverTimed").isValid()) return false;
        window->setProperty("_driverTimed", true);
        clock_.start();
        connect(
            window, &QQuickWindow::openglContextCreated, this,
            [this] {
                total += clock_.elapsed();
                watchdog_.leaveOut(clock_.elapsed());
            },
            Qt::DirectConnection);
        return false;
    }

private:
    vpn::GuiWatchdog& watchdog_;
    QElapsedTimer clock_;
};

// A box comes without stalling the window, the first of the process too:
// each timed by the stall meter from the call to the box on the screen with
// its words.
TEST_F(ClientWindow, ABoxShowsWithoutStallingTheWindow) {
    std::vector<int> exits;
    MainWindow::setExitHook_test([&exits](int code) { exits.push_back(code); });
    load();
    skipSplash();
    // Once the window is built, has its fonts (each font's load lays out the
    // texts anew) and the boxes' QML is compiled, as seconds after a start.
    ASSERT_TRUE(waitFor([this] {
        const QList<QObject*> loaders = fontLoaders();
        return prop(window_, "pagesReady").toBool() && UIMessage::prepared_test() && loaders.size() == 35 &&
               std::all_of(loaders.begin(), loaders.end(),
                           [](QObject* loader) { return prop(loader, "status").toInt() == 1; });  // Ready
    }));
    const QString failure = QObject::tr("label.msg.fail_conn_proto").arg("OpenVPN UDP", "X16") + '\n' +
                            QObject::tr("label.msg.lone_unreachable").arg("203.0.113.5:1194 (UDP)");
    const auto failureBox = [&] { UIMessage::warningInfo(QStringLiteral("Kestrava"), failure); };
    const auto quitQuestion = [] { emit app().handleDockEventQuitApplication(); };
    struct Case {
        const char* name;
        std::function<void()> show;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"first failure box", failureBox, "OK"},
        {"a later failure box", failureBox, "OK"},
        {"the quit question", quitQuestion, "NO"},
        {"the quit question again", quitQuestion, "NO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vpn::GuiWatchdog watchdog(logic_.get());
        DriverTime driver(watchdog);
        qint64 stall = -1;
        QString words;
        Answerer answerer([&](QQuickWindow* box, const QList<MessageButton>&) {
            stall = watchdog.finish();
            words = QQmlProperty::read(boxItem(box, "messageText"), "text").toString();
            press(box, c.answer);
        });
        c.show();
        EXPECT_EQ(answerer.count, 1);
        EXPECT_FALSE(words.isEmpty()) << "the box was announced without its words";
        EXPECT_GE(stall, 0);
        EXPECT_LT(stall, test_limits::scaled(100)) << "the GUI thread stalled as the box came";
        std::fprintf(stderr, "%s: longest GUI stall %lld ms, the driver's context %lld ms besides\n", c.name,
                     static_cast<long long>(stall), static_cast<long long>(driver.total));
    }
    EXPECT_TRUE(exits.empty());
    MainWindow::setExitHook_test({});
}

TEST_F(ClientWindow, SleepAndWake) {
    load();
    MainWindow& w = logic_->mainWindowBackEnd();
    QSignalSpy disconnects(&w, &MainWindow::onDisconnect);
    QSignalSpy reconnects(&w, &MainWindow::reconnected);
    emit app().systemWillEnterSleep();  // not connected: nothing
    EXPECT_EQ(disconnects.count(), 0);
    emit app().systemFullyAwakeNotification();
    EXPECT_EQ(reconnects.count(), 1);
}

TEST_F(ClientWindow, DockClickHidesOnlyAnActiveWindow) {
    load();
    MainWindow& w = logic_->mainWindowBackEnd();
    emit app().applicationInactive();
    emit app().handleDockClickEvent(true);
    EXPECT_TRUE(window_->isVisible());
    window_->requestActivate();
    ASSERT_TRUE(waitFor([this] { return window_->isActive(); }));
    QTest::qWait(50);
    emit app().applicationInactive();
    emit app().handleDockClickEvent(true);  // the application is not active
    EXPECT_TRUE(window_->isVisible());
    emit app().applicationActive();
    EXPECT_TRUE(w.isApplicationActive());
    emit app().handleDockClickEvent(true);
    EXPECT_TRUE(waitFor([this] { return !window_->isVisible(); }));
    emit app().handleDockClickEvent(true);
    EXPECT_TRUE(waitFor([this] { return window_->isVisible(); }));
}

}  // namespace

#include "window_test.moc"
