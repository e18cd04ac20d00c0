// The update window and the About page, drawn for real (under a virtual X
// display) over a stand-in of the update dialog that records what QML asks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include <dlfcn.h>
#include <link.h>

#include <functional>
#include <memory>

#include "display_test_support.h"
#include "resources.h"

// The catalogues live in the application logic's resources.
static void initCatalogues() {
    Q_INIT_RESOURCE(kestrava_translations);
}

namespace {

// Records the calls of the screens, and whether the update window was
// visible at the time of each.
class DialogStandIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString productSiteUrl READ productSiteUrl CONSTANT)
    Q_PROPERTY(bool checking MEMBER checking NOTIFY checkingChanged)
public:
    QStringList calls;
    QQuickWindow* window = nullptr;
    bool checking = false;

    void setChecking(bool on) {
        checking = on;
        emit checkingChanged();
    }

    QString productSiteUrl() const { return QStringLiteral("https://kestrava.example/"); }
    Q_INVOKABLE void onInstallNow() { record("install"); }
    Q_INVOKABLE void onCancelInstall() { record("cancel"); }
    Q_INVOKABLE void onCheckUpdate() { record("check"); }

signals:
    void checkingChanged();

private:
    void record(const char* what) {
        calls << QString::fromLatin1(what) + (window && window->isVisible() ? " (window shown)" : "");
    }
};

using displaytest::keepGlDriverLoaded;

bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        vpn::registerResources();
        initCatalogues();
        for (const char* style : {"Regular", "Medium", "SemiBold", "Bold"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/montserrat/Montserrat-%1.otf").arg(style));
        QQmlContext* context = engine_.rootContext();
        context->setContextProperty("cppNewVersionDialog", &dialog_);
        context->setContextProperty("APPLICATION_NAME", "Kestrava");
        context->setContextProperty("APPLICATION_VERSION", "1.0.32.6");
        context->setContextProperty("BUILD_YEAR", "2025");
        context->setContextProperty("IS_STORE", false);
        context->setContextProperty("IS_OS_WINDOWS", false);
        QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& e : list) warnings_ << e.toString();
        });
    }

    std::unique_ptr<QObject> load(const char* url) {
        QQmlComponent component(&engine_, QUrl(QString::fromLatin1(url)));
        std::unique_ptr<QObject> root(component.create());
        for (const QQmlError& e : component.errors()) warnings_ << e.toString();
        return root;
    }

    static QString text(QObject* root, const char* name) {
        QObject* o = root->findChild<QObject*>(QString::fromLatin1(name));
        return o ? o->property("text").toString() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

    static void click(QQuickWindow* window, QObject* root, const char* name) {
        auto* item = root->findChild<QQuickItem*>(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible()) << name;
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    }

    static void screenshot(QQuickWindow* window, const QString& name) {
        QTest::qWait(200);  // let the images decode
        const QImage shot = window->grabWindow();
        ASSERT_FALSE(shot.isNull());
        QDir().mkpath(KESTRAVA_SCREENSHOT_DIR);
        EXPECT_TRUE(shot.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/%1.png").arg(name)));
    }

    void showUpdate(QObject* window, bool force) {
        window->setProperty("_isForce", force);
        window->setProperty("_isRunning", true);
        QMetaObject::invokeMethod(window, "onResetWindow");
        auto* w = qobject_cast<QQuickWindow*>(window);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        keepGlDriverLoaded();
    }

    // The language's catalogue ("eng" or "rus"), as the language master installs it.
    void useLanguage(const char* language) {
        QCoreApplication::removeTranslator(&translator_);
        ASSERT_TRUE(translator_.load(QStringLiteral(":/translations/%1").arg(QLatin1String(language))));
        QCoreApplication::installTranslator(&translator_);
        engine_.retranslate();
    }

    QTranslator translator_;
    QQmlEngine engine_;
    DialogStandIn dialog_;
    QStringList warnings_;
};

TEST_F(Screens, UpdateWindowQuestionInstallingAndCancel) {
    ASSERT_NO_FATAL_FAILURE(useLanguage("eng"));
    std::unique_ptr<QObject> root = load("qrc:/qml/UpdateWindow.qml");
    ASSERT_TRUE(root) << warnings_.join("\n").toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    dialog_.window = window;
    EXPECT_EQ(window->width(), 500);

    struct Form {
        bool force;
        const char* icon;
        const char* title;
        const char* shot;
    };
    for (const Form& f :
         {Form{true, "qrc:/img/update_info.svg", "New important update is available", "update-question-forced-eng"},
          Form{false, "qrc:/img/cube.svg", "New version is available", "update-question-eng"}}) {
        SCOPED_TRACE(f.title);
        ASSERT_NO_FATAL_FAILURE(showUpdate(root.get(), f.force));
        auto* icon = root->findChild<QObject*>("update_icon");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->property("source").toUrl(), QUrl(QString::fromLatin1(f.icon)));
        EXPECT_EQ(text(root.get(), "update_title"), f.title);
        EXPECT_TRUE(root->findChild<QQuickItem*>("update_install_button")->isVisible());
        screenshot(window, f.shot);
    }

    // Install asks the dialog; its first progress switches to the installing panel.
    click(window, root.get(), "update_install_button");
    EXPECT_EQ(dialog_.calls, QStringList{"install (window shown)"});
    struct Progress {
        double value;
        const char* shown;
    };
    for (const Progress& p : {Progress{0, "0 %"}, Progress{-0.5, "0 %"}, Progress{0.37, "37 %"}, Progress{1.7, "100 %"},
                              Progress{0.37, "37 %"}}) {
        QMetaObject::invokeMethod(root.get(), "setProgress", Q_ARG(QVariant, p.value));
        EXPECT_EQ(text(root.get(), "update_percent"), p.shown) << p.value;
    }
    EXPECT_EQ(root->property("_state").toInt(), 1);
    EXPECT_TRUE(root->findChild<QQuickItem*>("update_progress")->isVisible());
    screenshot(window, "update-installing-eng");

    // Cancel while installing: the window is gone before the dialog hears of it.
    dialog_.calls.clear();
    click(window, root.get(), "update_cancel_button");
    ASSERT_TRUE(waitFor([&] { return !dialog_.calls.isEmpty(); }));
    EXPECT_EQ(dialog_.calls, QStringList{"cancel"});
    EXPECT_FALSE(window->isVisible());

    // A new offer starts from the question again; its close button declines.
    ASSERT_NO_FATAL_FAILURE(showUpdate(root.get(), false));
    EXPECT_EQ(root->property("_state").toInt(), 0);
    EXPECT_EQ(text(root.get(), "update_percent"), "0 %");
    dialog_.calls.clear();
    click(window, root.get(), "update_close_button");
    EXPECT_EQ(dialog_.calls, QStringList{"cancel"});
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
}

TEST_F(Screens, AboutPageShowsTheVersionAndChecks) {
    ASSERT_NO_FATAL_FAILURE(useLanguage("eng"));
    std::unique_ptr<QObject> page = load("qrc:/qml/AboutWindow.qml");
    ASSERT_TRUE(page) << warnings_.join("\n").toStdString();
    QQuickWindow window;
    window.resize(400, 560);
    window.setColor(Qt::white);
    auto* item = qobject_cast<QQuickItem*>(page.get());
    ASSERT_NE(item, nullptr);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(400, 560));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    keepGlDriverLoaded();

    EXPECT_EQ(text(page.get(), "version_text"), "Version: 1.0.32.6");
    EXPECT_TRUE(text(page.get(), "about_text").contains("href=\"https://kestrava.example/\""));
    for (const char* name : {"logo", "logo_shader", "update_button"})
        EXPECT_NE(page->findChild<QQuickItem*>(name), nullptr) << name;
    EXPECT_NEAR(page->findChild<QQuickItem*>("update_button")->width(), 400.0 * 2 / 3, 1);
    screenshot(&window, "about-eng");
    click(&window, page.get(), "update_button");
    EXPECT_EQ(dialog_.calls, QStringList{"check"});

    // While the check runs the button says so and takes no click.
    auto* button = page->findChild<QQuickItem*>("update_button");
    dialog_.setChecking(true);
    EXPECT_EQ(button->property("text").toString(), QString::fromUtf8("Checking for update…"));
    EXPECT_FALSE(button->isEnabled());
    click(&window, page.get(), "update_button");
    EXPECT_EQ(dialog_.calls, QStringList{"check"});
    screenshot(&window, "about-checking-eng");
    dialog_.setChecking(false);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Check update"));
    click(&window, page.get(), "update_button");
    EXPECT_EQ(dialog_.calls, QStringList({"check", "check"}));
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
}

TEST_F(Screens, InRussian) {
    ASSERT_NO_FATAL_FAILURE(useLanguage("rus"));
    std::unique_ptr<QObject> root = load("qrc:/qml/UpdateWindow.qml");
    ASSERT_TRUE(root) << warnings_.join("\n").toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(showUpdate(root.get(), true));
    EXPECT_EQ(text(root.get(), "update_title"), QString::fromUtf8("Доступно новое важное обновление"));
    screenshot(window, "update-question-forced-rus");
    ASSERT_NO_FATAL_FAILURE(showUpdate(root.get(), false));
    screenshot(window, "update-question-rus");
    QMetaObject::invokeMethod(root.get(), "setProgress", Q_ARG(QVariant, 0.37));
    screenshot(window, "update-installing-rus");
    window->close();

    std::unique_ptr<QObject> page = load("qrc:/qml/AboutWindow.qml");
    ASSERT_TRUE(page);
    QQuickWindow about;
    about.resize(400, 560);
    about.setColor(Qt::white);
    auto* item = qobject_cast<QQuickItem*>(page.get());
    item->setParentItem(about.contentItem());
    item->setSize(QSizeF(400, 560));
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(text(page.get(), "version_text"), QString::fromUtf8("Версия: 1.0.32.6"));
    screenshot(&about, "about-rus");
    dialog_.setChecking(true);
    EXPECT_EQ(page->findChild<QQuickItem*>("update_button")->property("text").toString(),
              QString::fromUtf8("Идёт проверка обновления…"));
    screenshot(&about, "about-checking-rus");
    dialog_.setChecking(false);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "update_window_test.moc"
