// The profile, About and settings pages, drawn for real under a virtual X
// display inside the client's real window against the real hub, driven by
// object name. Screenshots, as X without a compositor shows the window, go
// to <build>/screenshots/<page>-<eng|rus>.png.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QRegularExpression>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "test_limits.h"
#include "typed_login.h"
#include "user_folders.h"
#include "display_test_support.h"
#include "app_logic.h"
#include "common/global/application_paths.h"
#include "gui/ui_message/ui_message.h"
#include "kestrava_application.h"
#include "language_master.h"
#include "launcher/launcher.h"
#include "platform/darwin/keychain.h"
#include "platform/darwin/user_store.h"
#include "resources.h"
#include "settings.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString& base() {
    return apptest::userBase();
}

QString autostartEntry() {
    return base() + "/config/autostart/Kestrava.desktop";
}

using displaytest::keepGlDriverLoaded;

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        base();
        static int argc = 1;
        static char name[] = "client_pages_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<KestravaApplication>(argc, argv);
        vpn::registerResources();
        for (const char* style : {"Regular", "Medium", "SemiBold", "Bold"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/montserrat/Montserrat-%1.otf").arg(style));
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<KestravaApplication> app_;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > test_limits::scaled(ms)) return false;
        QTest::qWait(10);
    }
    return true;
}

const char kProfile[] =
    "client\ndev tun\nproto udp\nremote vpn.example.net 1194\ncipher AES-256-GCM\n%1<ca>\n"
    "-----BEGIN CERTIFICATE-----\nMIIBfzCCASWg\n-----END CERTIFICATE-----\n</ca>\n<cert>\nMIIBazCCARGg\n</cert>\n"
    "<key>\nMIGHAgEAMBMG\n</key>\n";

QUrl profileFile(const QString& name, bool credentials = true) {
    const QString path = base() + "/picked/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(QString::fromLatin1(kProfile).arg(credentials ? "auth-user-pass\n" : "").toLatin1());
    return QUrl::fromLocalFile(path);
}

// Records every message box and answers it.
// A box's text as the hub shows it: translated in the "QObject" context.
QString boxText(const char* key) {
    return QCoreApplication::translate("QObject", key);
}

class Boxes {
public:
    explicit Boxes(UIMessage::UserResponse answer = UIMessage::OK) : answer_(answer) {
        UIMessage::setBoxHook_test([this](int, const QString&, const QString& text) {
            texts << text;
            return answer_;
        });
    }
    ~Boxes() { UIMessage::setBoxHook_test({}); }
    QStringList texts;

private:
    UIMessage::UserResponse answer_;
};

// Each box as it shows on the screen, its text kept, answered by a click on
// its OK as a person does. With a picture name, the screen with the box over
// the window is saved as <name>.png.
class ClickedBoxes {
public:
    explicit ClickedBoxes(QQuickWindow* under, QString picture = {}) : under_(under), picture_(std::move(picture)) {
        connection_ = QObject::connect(&MessagesListener::instance(), &MessagesListener::messageBoxInintiated,
                                       [this](QSharedPointer<QQmlApplicationEngine>, QQuickWindow* box,
                                              QList<MessageButton>) { answer(box); });
    }
    ~ClickedBoxes() { QObject::disconnect(connection_); }
    QStringList texts;

private:
    void answer(QQuickWindow* box) {
        QQuickItem* text = box ? box->findChild<QQuickItem*>("messageText") : nullptr;
        texts << (text ? text->property("text").toString() : QString());
        if (box && !picture_.isEmpty()) save(box);
        QQuickItem* ok = box ? box->findChild<QQuickItem*>("OK") : nullptr;
        if (!ok) {
            ADD_FAILURE() << "a box without OK";
            if (box) QMetaObject::invokeMethod(box, "signalClicked", Q_ARG(QString, QStringLiteral("CANCEL")));
            return;
        }
        const QPoint centre = ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint();
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, centre);
    }

    // What the display shows once the box is drawn on it, cut to the two windows.
    void save(QQuickWindow* box) {
        const QString display = qEnvironmentVariable("DISPLAY");
        const QImage drawn = box->grabWindow();
        QImage screen;
        const bool onScreen = waitFor([&] {
            screen = displaytest::screenOnDisplay(display);
            return !screen.isNull() && displaytest::inkShown(drawn, screen, box->position()) > 0.9;
        });
        EXPECT_TRUE(onScreen) << picture_.toStdString();
        const QRect both = (box->geometry() | under_->geometry()) & screen.rect();
        QDir().mkpath(KESTRAVA_SCREENSHOT_DIR);
        const QString path = QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/%1.png").arg(picture_);
        EXPECT_TRUE(screen.copy(both).save(path)) << path.toStdString();
    }

    QQuickWindow* under_;
    QString picture_;
    QMetaObject::Connection connection_;
};

// The real hub with its QML engine and the client's real window, past its
// splash, with the test's scene in place of the menu's page (or over the
// whole window).
class Page : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(global::ApplicationSettingPaths::configsDir()).removeRecursively();
        QFile::remove(autostartEntry());
        darwin::keychain::test::reset();
        engine_ = std::make_unique<QQmlApplicationEngine>();
        hub_ = std::make_unique<vpn::AppLogic>(engine_.get(), nullptr);
        ASSERT_FALSE(hub_->isUpdateModel());
        QObject::connect(&hub_->languageMaster(), &vpn::LanguageMaster::languageChanged, engine_.get(),
                         [this] { engine_->retranslate(); });
        language("eng");
        QObject::connect(engine_.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& e : list) warnings_ << e.toString();
        });
    }
    void TearDown() override {
        // The screens go before the objects they bind to.
        delete scene_;
        engine_.reset();
        window_ = nullptr;
        hub_.reset();
        darwin::keychain::test::reset();
        EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    }

    void language(const char* name) { ASSERT_TRUE(hub_->languageMaster().changeLanguageByName(name)); }

    // The menu's tabs, as its tab bar counts them.
    enum Tab { kProfiles = 1, kAbout = 3, kSettings = 5 };

    // body fills the menu's page area, or the whole window when whole is set.
    void show(const QString& body, Tab tab, bool whole = false) {
        engine_->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        ASSERT_FALSE(engine_->rootObjects().isEmpty()) << warnings_.join("\n").toStdString();
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
        ASSERT_TRUE(window_);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        keepGlDriverLoaded();
        ASSERT_TRUE(waitFor([this] { return window_->property("pagesReady").toBool(); }, 60000));
        hub_->onHideSplashScreen();
        auto* menu = window_->property("menuWindow").value<QQuickItem*>();
        ASSERT_TRUE(menu && menu->isVisible());
        menu->findChild<QObject*>("menuTabBar")->setProperty("currentIndex", static_cast<int>(tab));
        // The window's own pages give way to the test's.
        QQuickItem* area = nullptr;
        for (const char* name : {"ConfigWindow", "AboutProgramWindow", "SupportWindow", "SettingsWindow"}) {
            auto* loader = menu->findChild<QQuickItem*>(name);
            ASSERT_TRUE(loader) << name;
            loader->setProperty("active", false);
            area = loader->parentItem();
        }
        QQmlComponent component(engine_.get());
        component.setData(
            QStringLiteral("import QtQuick 2.15\nItem { anchors.fill: parent\n%1\n}\n").arg(body).toUtf8(),
            QUrl("qrc:/qml/TestScene.qml"));
        QObject* created = component.beginCreate(engine_->rootContext());
        for (const QQmlError& e : component.errors()) warnings_ << e.toString();
        scene_ = qobject_cast<QQuickItem*>(created);
        ASSERT_TRUE(scene_) << warnings_.join("\n").toStdString();
        scene_->setParentItem(whole ? window_->contentItem() : area);
        scene_->setZ(100);
        component.completeCreate();
    }

    // List delegates are children of the view's items only, not its objects.
    QObject* find(const QString& name) const {
        if (!scene_) return nullptr;
        if (QObject* found = scene_->findChild<QObject*>(name)) return found;
        return findItem(scene_, name);
    }
    static QObject* findItem(QQuickItem* under, const QString& name) {
        for (QQuickItem* child : under->childItems()) {
            if (child->objectName() == name) return child;
            if (QObject* found = child->findChild<QObject*>(name)) return found;
            if (QObject* found = findItem(child, name)) return found;
        }
        return nullptr;
    }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    bool shown(const QString& name) const {
        QQuickItem* i = item(name);
        return i && i->isVisible();
    }

    // A page or popup just shown is laid out before the next frame is synchronised. A swap
    // could still come from a frame laid out before the change, so this waits for a sync.
    void laidOut() {
        QSignalSpy frames(window_, &QQuickWindow::beforeSynchronizing);
        window_->update();
        ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }));
    }
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        laidOut();
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre);
    }
    void click(const QString& name) { click(item(name)); }

    QVariant call(QObject* target, const char* function, const QVariantList& args = {}) {
        QVariant result;
        QGenericArgument a[3];
        QList<QVariant> held = args;
        for (int i = 0; i < held.size() && i < 3; ++i) a[i] = Q_ARG(QVariant, held[i]);
        EXPECT_TRUE(QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2]))
            << function;
        return result;
    }

    // The window as a person sees it; nothing of it may be see-through.
    QImage screenshot(const QString& page, const char* lang) {
        QTest::qWait(50);
        const QImage grabbed = window_->grabWindow();
        EXPECT_FALSE(grabbed.isNull());
        EXPECT_EQ(displaytest::seeThroughPixels(grabbed), 0) << page.toStdString() << " " << lang;
        const QImage image = displaytest::asOnScreen(grabbed);
        QDir().mkpath(KESTRAVA_SCREENSHOT_DIR);
        const QString path = QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/%1-%2.png").arg(page, lang);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return image;
    }

    // The same view photographed in English and in Russian: both drawn, and
    // different from each other.
    void photograph(const QString& page) {
        language("eng");
        const QImage eng = screenshot(page, "eng");
        language("rus");
        const QImage rus = screenshot(page, "rus");
        language("eng");
        EXPECT_NE(eng, rus) << page.toStdString();
        const QColor first = eng.pixelColor(0, 0);
        bool varied = false;
        for (int y = 0; y < eng.height() && !varied; y += 7)
            for (int x = 0; x < eng.width() && !varied; x += 7) varied = eng.pixelColor(x, y) != first;
        EXPECT_TRUE(varied) << page.toStdString() << " is blank";
    }

    vpn::ISettings& settings() { return hub_->vpnManager().settings(); }

    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<vpn::AppLogic> hub_;
    QQuickWindow* window_ = nullptr;  // the engine's
    QQuickItem* scene_ = nullptr;
    QStringList warnings_;
};

// Profile page

class ProfilePage : public Page {
protected:
    void showPage() { show("ConfigWindow { objectName: \"page\"; anchors.fill: parent }", kProfiles); }
    QObject* page() const { return find("page"); }
    int state() const { return page()->property("windowState").toInt(); }
    QString text(const QString& name) const { return find(name)->property("text").toString(); }
    int rows() const { return hub_->filesModel().rowCount(); }
    QString stored(const QString& name) const {
        return global::ApplicationSettingPaths::configsDir() + "/" + name + ".OpenVpnUdp";
    }

    // A click into the field and Ctrl+A, as a person starts to replace its text.
    void selectField(const QString& field) {
        QQuickItem* target = item(field);
        ASSERT_TRUE(target) << field.toStdString();
        click(target);
        ASSERT_TRUE(target->hasActiveFocus()) << field.toStdString();
        QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    }
    // Replaces the field's text key by key.
    void typeOver(const QString& field, const QString& text) {
        selectField(field);
        QTest::keyClick(window_, Qt::Key_Delete);
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, window_, Qt::Key_unknown, QString(c), {});
    }
    // Replaces the field's text with text put on the clipboard and pasted with Ctrl+V.
    void pasteOver(const QString& field, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        ASSERT_EQ(QGuiApplication::clipboard()->text(), text);
        selectField(field);
        QTest::keyClick(window_, Qt::Key_V, Qt::ControlModifier);
    }
    // The same through the field's menu: a right click into it, then Paste.
    void pasteFromMenu(const QString& field, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        ASSERT_EQ(QGuiApplication::clipboard()->text(), text);
        selectField(field);
        QObject* menu = item(field)->property("_contextMenu").value<QObject*>();
        ASSERT_TRUE(menu);
        QQuickItem* target = item(field);
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window_, Qt::RightButton, Qt::NoModifier, at);
        ASSERT_TRUE(waitFor([&] { return menu->property("opened").toBool(); }));
        QQuickItem* paste = target->findChild<QQuickItem*>("textFieldPaste");
        ASSERT_TRUE(paste && paste->isEnabled());
        click(paste);
    }
    void showPassword(const QString& field) {
        QQuickItem* toggle = item(field)->findChild<QQuickItem*>("keyFieldToggle");
        ASSERT_TRUE(toggle);
        if (item(field)->property("_isToggledOn").toBool()) click(toggle);
    }
};

TEST_F(ProfilePage, ImportOfAFileFromEmptyToTheList) {
    showPage();
    ASSERT_TRUE(page());
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(shown("_load_files"));
    EXPECT_FALSE(shown("_profiles") || shown("_import_profile") || shown("_edit_profile"));
    EXPECT_FALSE(item("_load_back_button")->isEnabled());
    photograph("profile-load");
    // The tabs fill their track: no band of it shows above or below them.
    QQuickItem* bar = item("_load_tabs");
    ASSERT_TRUE(bar);
    for (const char* tab : {"_url_button", "_upload_button"}) {
        ASSERT_TRUE(item(tab)) << tab;
        EXPECT_EQ(item(tab)->mapToItem(bar, QPointF(0, 0)).y(), 0.0) << tab;
        EXPECT_EQ(item(tab)->height(), bar->height()) << tab;
    }

    // The file's name proposes the profile's.
    const std::vector<std::pair<QString, QString>> names = {{"my.profile.ovpn", "myprofile"},
                                                            {"a b+c.ovpn", "abc"},
                                                            {"Office_2-b.ovpn", "Office_2-b"}};
    for (const auto& [file, proposed] : names) {
        call(page(), "_cancelImport");
        call(page(), "_onFileChosen", {profileFile(file)});
        EXPECT_EQ(state(), 2) << file.toStdString();
        EXPECT_EQ(text("accept_key"), proposed) << file.toStdString();
    }
    // A profile that asks for credentials shows their fields; Next waits for both.
    EXPECT_TRUE(shown("_username_line"));
    EXPECT_TRUE(shown("_password_line"));
    EXPECT_FALSE(item("yes_button")->isEnabled());
    find("_username_line")->setProperty("text", "alice");
    find("_password_line")->setProperty("text", "s3cret");
    EXPECT_TRUE(item("yes_button")->isEnabled());
    // The password's mask is a character of the page's own font.
    const QString mask = find("_password_line")->property("passwordCharacter").toString();
    ASSERT_EQ(mask.size(), 1);
    EXPECT_TRUE(QFontMetrics(QFont("Montserrat", 16)).inFont(mask.at(0))) << mask.at(0).unicode();
    photograph("profile-import");

    Boxes boxes;
    click("yes_button");
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(",").toStdString();
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(QFile::exists(stored("Office_2-b")));
    EXPECT_EQ(text("accept_key"), "");
    EXPECT_EQ(text("_username_line"), "");

    // A failed import (the name exists) keeps the page and its fields.
    call(page(), "_onFileChosen", {profileFile("Office_2-b.ovpn", false)});
    EXPECT_FALSE(shown("_username_line"));
    click("yes_button");
    EXPECT_EQ(boxes.texts, QStringList{boxText("warning.connection.same.name.alr.exist")});
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(text("accept_key"), "Office_2-b");
    EXPECT_EQ(rows(), 1);
    // Cancel returns where the import started.
    click("_import_cancel_button");
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(text("accept_key"), "");

    // Drops: a first URL that is not a profile file is refused.
    click("_add_button");
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(item("_load_back_button")->isEnabled());
    call(page(), "_dropOnLoad", {QVariant(QVariantList{QUrl::fromLocalFile(base() + "/notes.txt")})});
    EXPECT_EQ(state(), 0);
    call(page(), "_dropOnLoad", {QVariant(QVariantList{profileFile("Dropped.ovpn", false)})});
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(text("accept_key"), "Dropped");
}

// Credentials are typed key by key, as a person does: the fields take
// punctuation, blanks, quotes and any letters, the hub keeps them as typed and
// the credentials file carries them unchanged. The name keeps its rule.
TEST_F(ProfilePage, CredentialFieldsTakeALoginAsTyped) {
    const auto type = [this](const QString& field, const QString& text) {
        QQuickItem* target = item(field);
        ASSERT_TRUE(target) << field.toStdString();
        click(target);
        ASSERT_TRUE(target->hasActiveFocus()) << field.toStdString();
        QTest::keyClick(window_, Qt::Key_End);
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, window_, Qt::Key_unknown, QString(c), {});
    };
    showPage();
    call(page(), "_onFileChosen", {profileFile("login.ovpn")});
    ASSERT_EQ(state(), 2);
    find("accept_key")->setProperty("text", "");
    type("accept_key", "Office.Login@1");
    EXPECT_EQ(text("accept_key"), "OfficeLogin1");
    type("_username_line", typed_login::kUser);
    type("_password_line", typed_login::kPassword);
    EXPECT_EQ(text("_username_line"), typed_login::kUser);
    EXPECT_EQ(text("_password_line"), typed_login::kPassword);
    click(item("_password_line")->findChild<QQuickItem*>("keyFieldToggle"));  // shown, for the pictures
    EXPECT_TRUE(item("yes_button")->isEnabled());
    photograph("profile-import-login");

    Boxes boxes;
    click("yes_button");
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(",").toStdString();
    ASSERT_EQ(state(), 1);
    vpn::ConfigChecker& checker = hub_->configChecker();
    EXPECT_EQ(checker.loadCredentials(stored("OfficeLogin1")), qMakePair(typed_login::kUser, typed_login::kPassword));
    ASSERT_TRUE(checker.writeCredentialsFile(stored("OfficeLogin1")));
    QFile written(global::ApplicationSettingPaths::configsDir() + "/.OfficeLogin1.OpenVpnUdp.pass");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), (typed_login::kUser + "\n" + typed_login::kPassword + "\n").toUtf8());
    checker.deleteCredentialsFile(stored("OfficeLogin1"));

    // The edit page shows them back and takes a change typed the same way.
    QObject* card = nullptr;
    ASSERT_TRUE(waitFor([&] { return (card = find("profile_card_0")) != nullptr; }));
    QMetaObject::invokeMethod(card, "edit");
    ASSERT_EQ(state(), 3);
    EXPECT_EQ(text("_username_rename_line"), typed_login::kUser);
    EXPECT_EQ(text("_password_rename_line"), typed_login::kPassword);
    find("_config_rename_line")->setProperty("text", "Renamed");
    type("_password_rename_line", " ;)");
    click("_edit_save_btn");
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(",").toStdString();
    const QPair<QString, QString> changed = checker.loadCredentials(stored("Renamed"));
    EXPECT_EQ(changed.first, typed_login::kUser);
    EXPECT_EQ(changed.second, typed_login::kPassword + " ;)");
}

// A change the hub refuses at Save (a login it cannot carry, a name another
// profile has) leaves the edit page as it was typed once the box is answered;
// the profile keeps its name and its stored login.
TEST_F(ProfilePage, RefusedEditKeepsThePageAsTyped) {
    ASSERT_FALSE(hub_->copyConfigFile(profileFile("Berlin.ovpn"), "Berlin", "alice", "pw"));
    ASSERT_FALSE(hub_->copyConfigFile(profileFile("Amsterdam.ovpn"), "Amsterdam", "carol", "pw"));
    showPage();
    ASSERT_TRUE(waitFor([&] { return find("profile_card_1") != nullptr; }));
    QObject* card = nullptr;
    for (const char* name : {"profile_card_0", "profile_card_1"})
        if (find(name)->property("_path").toString() == stored("Berlin")) card = find(name);
    ASSERT_TRUE(card);
    const QString bytes254(127, QChar(0x416));  // "Ж", two bytes in UTF-8
    struct Case {
        const char* name;
        QString profile;
        QString user;
        QString password;
        const char* box;
    };
    const std::vector<Case> cases = {
        {"a user name of 255 bytes", "Munich", bytes254 + "a", "pw2", "warning.credentials.invalid"},
        {"a password of 255 bytes", "Munich", "bob", "a" + bytes254, "warning.credentials.invalid"},
        {"another profile's name", "Amsterdam", "bob", "pw2", "warning.file.same.name.alr.exist"},
    };
    vpn::ConfigChecker& checker = hub_->configChecker();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMetaObject::invokeMethod(card, "edit");
        ASSERT_EQ(state(), 3);
        typeOver("_config_rename_line", c.profile);
        typeOver("_username_rename_line", c.user);
        typeOver("_password_rename_line", c.password);
        ASSERT_EQ(text("_password_rename_line"), c.password);
        ClickedBoxes boxes(window_);
        click("_edit_save_btn");
        EXPECT_EQ(boxes.texts, QStringList{boxText(c.box)});
        EXPECT_EQ(text("_config_rename_line"), c.profile);
        EXPECT_EQ(text("_username_rename_line"), c.user);
        EXPECT_EQ(text("_password_rename_line"), c.password);
        // Clicks meant for a closed page would land on the cards.
        ASSERT_EQ(state(), 3);
        EXPECT_TRUE(shown("_edit_profile"));
        EXPECT_EQ(card->property("_path").toString(), stored("Berlin"));
        EXPECT_FALSE(QFile::exists(stored("Munich")));
        EXPECT_EQ(checker.loadCredentials(stored("Berlin")), qMakePair(QString("alice"), QString("pw")));
        if (&c != &cases.front()) click("_edit_cancel_btn");
    }
    // The first refusal, answered and typed on.
    QMetaObject::invokeMethod(card, "edit");
    typeOver("_config_rename_line", "Munich");
    typeOver("_username_rename_line", bytes254 + "a");
    typeOver("_password_rename_line", "pw2");
    {
        ClickedBoxes boxes(window_);
        click("_edit_save_btn");
        EXPECT_EQ(boxes.texts.size(), 1);
    }
    showPassword("_password_rename_line");
    photograph("profile-edit-refused");

    // Corrected on the same page, the change is saved and the page closes.
    typeOver("_username_rename_line", "bob");
    ClickedBoxes none(window_);
    click("_edit_save_btn");
    EXPECT_TRUE(none.texts.isEmpty()) << none.texts.join(",").toStdString();
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(checker.loadCredentials(stored("Munich")), qMakePair(QString("bob"), QString("pw2")));
}

// A paste into a user name or password field that the credentials could not
// carry (a line break, LF or CRLF, inside or at the end; over 254 bytes) gets
// the box of Save's refusal with its reason, through Ctrl+V and through the
// field's menu, on both pages and in each language; the field keeps what it
// had. A paste that can be carried goes in whole.
TEST_F(ProfilePage, RefusedPasteIsToldWithTheReason) {
    ASSERT_FALSE(hub_->copyConfigFile(profileFile("Berlin.ovpn"), "Berlin", "alice", "pw"));
    showPage();
    QObject* card = nullptr;
    ASSERT_TRUE(waitFor([&] { return (card = find("profile_card_0")) != nullptr; }));
    struct Form {
        const char* page;
        int state;
        const char* user;
        const char* password;
    };
    const std::vector<Form> forms = {{"import", 2, "_username_line", "_password_line"},
                                     {"edit", 3, "_username_rename_line", "_password_rename_line"}};
    struct Paste {
        const char* name;
        bool intoPassword;
        QString text;
        bool menu;  // through the field's menu instead of Ctrl+V
    };
    const std::vector<Paste> pastes = {
        {"password, a line break inside", true, "pass\nword", false},
        {"password, a line break at the end", true, "password\n", false},
        {"password, CRLF at the end", true, "password\r\n", false},
        {"password, 255 bytes", true, QString(255, 'p'), false},
        {"user name, CRLF inside", false, "jane\r\ndoe", false},
        {"password, a line break inside, from the menu", true, "pass\nword", true},
        {"user name, a line break at the end, from the menu", false, "jane\n", true},
    };
    language("eng");
    const QString english = boxText("warning.credentials.invalid");
    for (const char* lang : {"eng", "rus"}) {
        language(lang);
        const QString reason = boxText("warning.credentials.invalid");
        EXPECT_EQ(reason == english, QString(lang) == "eng");
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(lang) + " " + form.page);
            if (form.state == 2)
                call(page(), "_onFileChosen", {profileFile("Office.ovpn")});
            else
                QMetaObject::invokeMethod(card, "edit");
            ASSERT_EQ(state(), form.state);
            typeOver(form.user, "jane");
            typeOver(form.password, "secret");
            showPassword(form.password);
            for (const Paste& paste : pastes) {
                SCOPED_TRACE(paste.name);
                const QString field = paste.intoPassword ? form.password : form.user;
                // The break inside the password is pictured, the password shown.
                const QString picture = &paste == &pastes.front()
                                            ? QStringLiteral("profile-%1-paste-refused-%2").arg(form.page, lang)
                                            : QString();
                ClickedBoxes boxes(window_, picture);
                if (paste.menu)
                    pasteFromMenu(field, paste.text);
                else
                    pasteOver(field, paste.text);
                EXPECT_EQ(boxes.texts, QStringList{reason});
                EXPECT_EQ(state(), form.state);
                EXPECT_EQ(text(form.user), "jane");
                EXPECT_EQ(text(form.password), "secret");
            }
            // What can be carried goes in as pasted, with no box.
            ClickedBoxes none(window_);
            pasteOver(form.user, typed_login::kUser);
            pasteFromMenu(form.password, typed_login::kPassword);
            EXPECT_TRUE(none.texts.isEmpty()) << none.texts.join(",").toStdString();
            EXPECT_EQ(text(form.user), typed_login::kUser);
            EXPECT_EQ(text(form.password), typed_login::kPassword);
            click(form.state == 2 ? "_import_cancel_button" : "_edit_cancel_btn");
            ASSERT_EQ(state(), 1);
        }
    }
    language("eng");
}

TEST_F(ProfilePage, AccessKeyIsStrippedAndCheckedBeforeTheHub) {
    showPage();
    QObject* key = find("ss_conf_key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->property("echoMode").toInt(), 0);  // always in clear
    EXPECT_FALSE(item("next_button")->isEnabled());

    const QString ss = "ss://" + QString::fromLatin1(QByteArray("aes-256-gcm:pa:ss").toBase64()) +
                       "@ss.example.net:8388#My Server 1";
    // Blanks and line breaks go as the key is typed or pasted.
    key->setProperty("text", " " + ss.left(10) + "\n" + ss.mid(10, 20) + "\t " + ss.mid(30));
    EXPECT_EQ(text("ss_conf_key"), QString(ss).remove(' '));

    // A forbidden character marks the field and calls nothing.
    key->setProperty("text", "ss://abc<def>");
    click("next_button");
    EXPECT_TRUE(key->property("_isError").toBool());
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(text("accept_key"), "");
    key->setProperty("text", "ss://abcdef");
    EXPECT_FALSE(key->property("_isError").toBool());

    key->setProperty("text", ss);
    Boxes boxes;
    click("next_button");
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(text("accept_key"), "MyServer1");
    EXPECT_FALSE(shown("_username_line"));
    click("yes_button");
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(",").toStdString();
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(text("ss_conf_key"), "");

    // Text dropped on the list is taken as a key, whatever the hub answers.
    call(page(), "_dropOnList", {QVariant(QVariantList()), QString(ss).replace("My Server 1", "Second")});
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(text("accept_key"), "Second");
    call(page(), "_cancelImport");
    EXPECT_EQ(state(), 1);
    call(page(), "_dropOnList", {QVariant(QVariantList()), "not a key"});
    EXPECT_EQ(state(), 2);
}

TEST_F(ProfilePage, CardsEditAndRemovingTheLastGoesToLoad) {
    for (const char* name : {"Amsterdam", "Berlin", "Copenhagen", "Dublin"})
        ASSERT_FALSE(hub_->copyConfigFile(profileFile(QString(name) + ".ovpn"), name, "alice", "pw"));
    showPage();
    EXPECT_EQ(state(), 1);
    ASSERT_TRUE(waitFor([&] { return find("profile_card_3"); }));

    // Four statuses at once, as the hub would write them.
    vpn::VPNFilesModel& model = hub_->filesModel();
    const int statuses[] = {vpn::Active, vpn::Activating, vpn::IsNotActive, vpn::NotActive};
    for (int row = 0; row < 4; ++row)
        model.setData(model.index(row, 0), statuses[row], vpn::VpnServerNodeItem::ConnectionStatus);
    photograph("profile-list");
    for (int row = 0; row < 4; ++row)
        model.setData(model.index(row, 0), vpn::NotActive, vpn::VpnServerNodeItem::ConnectionStatus);

    // Scrolled to the end, the "+" button leaves the last card's button free:
    // a click there connects and does not open the import page.
    QQuickItem* list = item("_profile_list");
    ASSERT_TRUE(list);
    // As far as a flick goes: the list's bottom margin included.
    const qreal end = list->property("originY").toReal() + list->property("contentHeight").toReal() +
                      list->property("bottomMargin").toReal() - list->height();
    list->setProperty("contentY", end);
    photograph("profile-list-end");
    QQuickItem* last = find("profile_card_3") ? item("profile_card_3")->findChild<QQuickItem*>("profile_button")
                                              : nullptr;
    ASSERT_TRUE(last);
    const QRectF plus = item("_add_button")->mapRectToScene(QRectF(0, 0, 50, 50));
    const QRectF connect = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
    EXPECT_FALSE(plus.intersects(connect)) << connect.bottom() << " " << plus.top();
    EXPECT_LE(connect.bottom(), list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).bottom());
    {
        Boxes declined(UIMessage::NO);  // no helper here: the installation is declined
        click(last);
        EXPECT_EQ(state(), 1);
    }

    // Edit from a card: the name up to its first dot, the stored credentials.
    QObject* card = find("profile_card_0");
    ASSERT_TRUE(card);
    const QString path = card->property("_path").toString();
    QMetaObject::invokeMethod(card, "edit");
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(text("_config_rename_line"), QFileInfo(path).fileName().section('.', 0, 0));
    EXPECT_EQ(text("_username_rename_line"), "alice");
    EXPECT_EQ(text("_password_rename_line"), "pw");
    find("_config_rename_line")->setProperty("text", "Utrecht");
    photograph("profile-edit");
    Boxes boxes(UIMessage::YES);
    click("_edit_save_btn");
    EXPECT_EQ(state(), 1);
    EXPECT_TRUE(QFile::exists(stored("Utrecht")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(card->property("_path").toString(), stored("Utrecht"));  // the card follows its file
    EXPECT_EQ(text("_config_rename_line"), "");

    // Removing every card, confirmed; after the last the page asks for a profile.
    for (int left = rows(); left > 0; --left) {
        QObject* first = find("profile_card_0");
        ASSERT_TRUE(first);
        QMetaObject::invokeMethod(first, "remove");
        ASSERT_EQ(rows(), left - 1) << boxes.texts.join(",").toStdString();
    }
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(shown("_load_files"));
    EXPECT_FALSE(item("_load_back_button")->isEnabled());
}

TEST_F(ProfilePage, CardTable) {
    show("ProfileWidget { objectName: \"card\"; x: 16; y: 16; width: 389; height: 150; _name: \"Berlin\" }", kProfiles);
    QObject* card = find("card");
    ASSERT_TRUE(card);
    struct Case {
        const char* status;
        QString pill;
        QColor pillText;  // invalid: whatever it was before
        QString button;
        const char* signal;  // nullptr: a click does nothing
        bool menu;
    };
    const std::vector<Case> cases = {
        {"NotActive", "Not Active", "#FFFFFF", "Connect", SIGNAL(connect()), true},
        {"Activating", "Activating", "#F7971E", "Cancel", SIGNAL(cancel()), false},
        {"Active", "Active", "#118D2C", "Disconnect", SIGNAL(disconnect()), false},
        {"IsNotActive", "Deactivation", QColor(), "Disconneting", nullptr, false},
    };
    QObject* pill = find("profile_status");
    QQuickItem* button = item("profile_button");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const QColor before = QQmlProperty::read(pill, "_textColor").value<QColor>();
        card->setProperty("_status", c.status);
        EXPECT_EQ(pill->property("_text").toString(), c.pill);
        EXPECT_EQ(QQmlProperty::read(pill, "_textColor").value<QColor>(), c.pillText.isValid() ? c.pillText : before);
        EXPECT_EQ(button->property("text").toString(), c.button);
        EXPECT_EQ(shown("profile_menu"), c.menu);
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char* s :
             {SIGNAL(connect()), SIGNAL(cancel()), SIGNAL(disconnect()), SIGNAL(edit()), SIGNAL(remove())})
            spies.push_back(std::make_unique<QSignalSpy>(card, s));
        click(button);
        int emitted = 0;
        for (auto& spy : spies) emitted += spy->count();
        if (c.signal) {
            QSignalSpy* expected = nullptr;
            for (auto& spy : spies)
                if (spy->signal() == QByteArray(c.signal + 1)) expected = spy.get();
            ASSERT_TRUE(expected);
            EXPECT_EQ(expected->count(), 1);
        }
        EXPECT_EQ(emitted, c.signal ? 1 : 0);
    }

    // A protocol type is shown; Auto has none.
    card->setProperty("_type", "OpenVPN UDP");
    EXPECT_TRUE(shown("profile_type"));
    card->setProperty("_type", "");
    EXPECT_FALSE(shown("profile_type"));

    // Disabled by the hub: input ignored, the button faded.
    card->setProperty("_status", "NotActive");
    card->setProperty("enabled", false);
    QSignalSpy connects(card, SIGNAL(connect()));
    click(button);
    EXPECT_EQ(connects.count(), 0);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.4);
}

// About page

TEST_F(Page, AboutIsOpaqueInTheWindowAndItsLogoKeepsItsShape) {
    show("AboutWindow { objectName: \"page\"; anchors.fill: parent }", kAbout);
    QQuickItem* logo = item("logo");
    ASSERT_TRUE(logo);
    ASSERT_TRUE(waitFor([&] { return logo->property("status").toInt() == 1; }));  // Image.Ready
    EXPECT_GT(logo->property("paintedWidth").toReal(), 0);
    EXPECT_EQ(logo->property("paintedWidth").toReal(), logo->property("paintedHeight").toReal());
    photograph("about");
}

// Settings page

class SettingsPage : public Page {
protected:
    // As the menu does: created hidden, then shown.
    void showPage() {
        show("SettingsWindow { objectName: \"page\"; anchors.fill: parent; visible: false }", kSettings);
        reveal();
    }
    void reveal() {
        page()->setProperty("visible", true);
        QMetaObject::invokeMethod(page(), "visibleWindows");
    }
    QObject* page() const { return find("page"); }
    SettingsDialog& dialog() { return hub_->settingsDialog(); }
    bool boxChecked() const { return find("_launchAppCheckbox")->property("checked").toBool(); }
};

TEST_F(SettingsPage, LoginItemTable) {
    using S = Launcher::AppServiceStatus;
    struct Case {
        bool ask;
        S status;  // what the login items answer (for the record)
        bool result;
    };
    // From no entry: clear, set, set again, clear.
    const std::vector<Case> cases = {
        {false, S::NotRegistered, false},
        {true, S::EnableSuccess, true},
        {true, S::AlreadyRegistered, true},
        {false, S::DisableSuccess, false},
    };
    showPage();
    QSignalSpy shownStates(&dialog(), &SettingsDialog::autostartStatusChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        settings().setLaunchApp(!c.result);
        EXPECT_EQ(dialog().launchAppCheckbox(c.ask), c.result);
        EXPECT_EQ(settings().isLaunchApp(), c.result);
        EXPECT_EQ(QFile::exists(autostartEntry()), c.result);
        ASSERT_FALSE(shownStates.isEmpty());
        EXPECT_EQ(shownStates.takeLast().at(0).toBool(), c.result);
        EXPECT_EQ(boxChecked(), c.result);  // the page follows
    }
}

TEST_F(SettingsPage, LoginItemRemovedFromOutsideClearsTheBox) {
    showPage();
    click("settingsCheckBoxBox");
    ASSERT_TRUE(waitFor([&] { return QFile::exists(autostartEntry()); }, 3000));
    EXPECT_TRUE(boxChecked());
    EXPECT_TRUE(settings().isLaunchApp());
    photograph("settings");

    ASSERT_TRUE(QFile::remove(autostartEntry()));
    EXPECT_TRUE(waitFor([&] { return !boxChecked(); }));  // the launcher polls each second
    EXPECT_FALSE(settings().isLaunchApp());
}

TEST_F(SettingsPage, CreatingThePageWritesNothing) {
    // Values the page's handlers would act on if they ran at creation.
    settings().setLaunchApp(true);  // no login item exists
    settings().setSelectedLanguage("rus");
    settings().setAutoConnection(true);
    QSignalSpy languageChanges(&hub_->languageMaster(), &vpn::LanguageMaster::languageChanged);
    show("SettingsWindow { objectName: \"page\"; anchors.fill: parent; visible: false }", kSettings);
    QTest::qWait(50);
    EXPECT_TRUE(boxChecked());
    EXPECT_TRUE(find("radio_reconnect")->property("checked").toBool());
    EXPECT_FALSE(find("radio_autostart")->property("checked").toBool());
    EXPECT_EQ(find("languages_combo")->property("currentIndex").toInt(), 1);
    EXPECT_FALSE(QFile::exists(autostartEntry()));
    EXPECT_TRUE(settings().isLaunchApp());
    EXPECT_TRUE(settings().isAutoConnection());
    EXPECT_EQ(languageChanges.count(), 0);
}

TEST_F(SettingsPage, ReconnectRowHeightAndLanguageSwitch) {
    showPage();
    QQuickItem* row = item("connection_on_start_section");
    ASSERT_TRUE(row);
    for (const char* lang : {"eng", "rus"}) {
        SCOPED_TRACE(lang);
        language(lang);
        const QString text = find("radio_reconnect")->property("text").toString();
        EXPECT_NE(text, "label.settings.reconnect");
        EXPECT_EQ(row->height(), text.size() > 35 ? 64 : 40);
    }
    language("eng");
    EXPECT_EQ(find("label_menu_settings")->property("text").toString(), "Settings");

    // Choosing Russian in the box switches the language and retranslates the page.
    QObject* combo = find("languages_combo");
    EXPECT_EQ(combo->property("currentIndex").toInt(), 0);
    combo->setProperty("currentIndex", 1);
    EXPECT_EQ(settings().getSelectedLanguage(), "rus");
    EXPECT_EQ(dialog().currentLanguageIndex(), 1);
    EXPECT_EQ(find("label_menu_settings")->property("text").toString(), "Настройки");
}

TEST_F(SettingsPage, LanguageIndexAndMissingControls) {
    // A saved name the table does not hold gives -1; a refused index changes nothing.
    settings().setSelectedLanguage("klingon");
    dialog().fillLanguages();
    EXPECT_EQ(dialog().currentLanguageIndex(), -1);
    EXPECT_EQ(dialog().getLanguageSelected(), -1);
    QSignalSpy changed(&dialog(), &SettingsDialog::currentLanguageIndexChanged);
    dialog().languageSelected(7);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(settings().getSelectedLanguage(), "klingon");
    dialog().languageSelected(1);
    EXPECT_EQ(dialog().currentLanguageIndex(), 1);
    EXPECT_EQ(settings().getSelectedLanguage(), "rus");
    QAbstractListModel* names = dialog().languagesModel();
    ASSERT_EQ(names->rowCount(), 2);
    EXPECT_EQ(names->index(0).data().toString(), "English");
    EXPECT_EQ(names->index(1).data().toString(), "Русский");

    // fillUpSettings sets nothing unless all three controls are there with a "checked".
    settings().setLaunchApp(true);
    QObject a, b, c, plain;
    for (QObject* o : {&a, &b, &c}) o->setProperty("checked", false);
    dialog().fillUpSettings(&a, nullptr, &c);
    dialog().fillUpSettings(&a, &plain, &c);
    EXPECT_FALSE(a.property("checked").toBool());
    settings().setAutoConnection(false);
    dialog().fillUpSettings(&a, &b, &c);
    EXPECT_TRUE(a.property("checked").toBool());
    EXPECT_TRUE(b.property("checked").toBool());
    EXPECT_FALSE(c.property("checked").toBool());
}

TEST_F(SettingsPage, RadioPairAndReconnectPreference) {
    settings().setAutoConnection(false);
    dialog().launchAppCheckbox(true);
    showPage();
    QQuickItem* start = item("radio_autostart");
    QQuickItem* reconnect = item("radio_reconnect");
    EXPECT_TRUE(start->property("checked").toBool());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(reconnect->isEnabled());
    click(reconnect);
    EXPECT_TRUE(reconnect->property("checked").toBool());
    EXPECT_FALSE(start->property("checked").toBool());
    EXPECT_TRUE(settings().isAutoConnection());
    EXPECT_FALSE(reconnect->isEnabled());
    click(reconnect);  // the checked row cannot be cleared
    EXPECT_TRUE(settings().isAutoConnection());
    click(start);
    EXPECT_FALSE(settings().isAutoConnection());
    dialog().launchAppCheckbox(false);
}

TEST_F(SettingsPage, AddWebTableKeepsTheStoreEqualToTheRows) {
    settings().setSplitTunnelUrls({});
    Boxes boxes;
    struct Case {
        QString typed;
        QString added;  // empty: refused
        QString box;
    };
    const std::vector<Case> cases = {
        {"https://www.example.com/path?q=1", "example.com", ""},
        {"www.example.org", "example.org", ""},
        {"example.com", "", "label.the_domain_was_added_earlier"},
        {"localhost", "", "label.incorrect_domain_format"},
        {"10.0.0.1", "", "label.incorrect_domain_format"},
        {"example.c", "", "label.incorrect_domain_format"},
        {"пример.рф", "", "label.incorrect_domain_format"},
        {"   ", "", ""},
        {"sub.domain-1.example.net", "sub.domain-1.example.net", ""},
    };
    QStringList rows;
    auto modelRows = [&] {
        QStringList out;
        QAbstractListModel* m = dialog().webModel();
        for (int i = 0; i < m->rowCount(); ++i) out << m->index(i).data().toString();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        boxes.texts.clear();
        dialog().addWeb(QUrl(c.typed));
        if (!c.added.isEmpty()) rows << c.added;
        EXPECT_EQ(modelRows(), rows);
        EXPECT_EQ(settings().getSplitTunnelUrls(), rows);
        EXPECT_EQ(boxes.texts, c.box.isEmpty() ? QStringList() : QStringList{boxText(c.box.toLatin1())});
    }
    dialog().removeWebFromList(0);
    rows.removeFirst();
    EXPECT_EQ(modelRows(), rows);
    EXPECT_EQ(settings().getSplitTunnelUrls(), rows);
    dialog().removeWebFromList(7);  // outside the list
    EXPECT_EQ(settings().getSplitTunnelUrls(), rows);
}

TEST_F(SettingsPage, ApplicationsAndTheirIconsStayPrivate) {
    settings().setSplitTunnelApps({});
    const QString tool = base() + "/apps/Runner.app";
    QDir().mkpath(base() + "/apps");
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    const QString plain = base() + "/apps/readme.txt";
    QFile p(plain);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.close();

    dialog().addApp(QUrl::fromLocalFile(plain));  // not executable
    dialog().addApp(QUrl::fromLocalFile(base() + "/apps/missing"));
    dialog().addApp(QUrl::fromLocalFile(QCoreApplication::applicationFilePath()));  // the client itself
    EXPECT_EQ(dialog().appsModel()->rowCount(), 0);
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    dialog().addApp(QUrl::fromLocalFile(tool));
    ASSERT_EQ(dialog().appsModel()->rowCount(), 1);
    EXPECT_EQ(settings().getSplitTunnelApps(), QStringList{tool});

    const QString icon = dialog().appsModel()->index(0).data(Qt::UserRole).toString();
    if (icon.startsWith("file:///")) {
        const QFileInfo saved(icon.mid(7));
        EXPECT_TRUE(saved.exists());
        EXPECT_EQ(saved.absolutePath(), SettingsDialog::iconFolder());
        // The folder above is the user's own, closed to everybody else.
        const QFileInfo parent(QFileInfo(SettingsDialog::iconFolder()).absolutePath());
        EXPECT_EQ(parent.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup |
                                          QFile::WriteGroup | QFile::ExeGroup),
                  QFile::Permissions());
    } else {
        EXPECT_EQ(icon, "qrc:/pics/desktop-icon.svg");
    }

    // The picker's choice replaces the rows by full path and is stored.
    auto& picker = static_cast<SplitBrowseAppModel&>(*dialog().browseAppModel());
    picker.addApp("Runner.app", base() + "/apps", "", true);
    dialog().onAddApplications();
    EXPECT_EQ(dialog().appsModel()->rowCount(), 1);
    EXPECT_EQ(settings().getSplitTunnelApps(), QStringList{tool});
    dialog().removeAppFromList(0);
    EXPECT_EQ(settings().getSplitTunnelApps(), QStringList());
}

TEST_F(SettingsPage, SplitPanelAndPickerWhenTheBuildHasThem) {
    engine_->rootContext()->setContextProperty("IS_SPLIT_TUNNEL", true);
    settings().setSplitTunnelUrls({});
    settings().setStMode(vpn::SplitTunnelingMode::Inclusive);
    for (const char* site : {"example.com", "news.example.org", "mail.example.net"}) dialog().addWeb(QUrl(site));
    auto& picker = static_cast<SplitBrowseAppModel&>(*dialog().browseAppModel());
    for (const char* name : {"Browser", "Mail", "Terminal"})
        picker.addApp(name, "/Applications", "qrc:/pics/desktop-icon.svg", QByteArray(name) == "Mail");
    show(
        "SettingsWindow { objectName: \"page\"; x: 196; width: 421; height: 500; visible: false }\n"
        "SplitBrowseApp { objectName: \"picker\"; width: 617; height: 500; visible: false }",
        kSettings, true);
    reveal();
    EXPECT_TRUE(shown("split_section"));
    EXPECT_EQ(find("split_count")->property("text").toString(), "Websites: 3");

    // The switch stays off without a helper link, with the error box.
    Boxes boxes;
    find("_stToggle")->setProperty("checked", true);
    EXPECT_FALSE(find("_stToggle")->property("checked").toBool());
    EXPECT_EQ(boxes.texts, QStringList{boxText("label.split_tunneling_error")});

    // The panel, opened as the section would while the switch is on.
    item("_mainSettings")->setVisible(false);
    item("_splitTuneling")->setVisible(true);
    EXPECT_TRUE(find("radio_include")->property("checked").toBool());
    EXPECT_FALSE(find("radio_exclude")->property("checked").toBool());
    click("radio_exclude");
    EXPECT_EQ(settings().getStMode(), vpn::SplitTunnelingMode::Exclusive);
    EXPECT_FALSE(find("radio_include")->property("checked").toBool());
    find("filter_web_search")->setProperty("text", "www.example.edu");
    click("add_web_button");
    EXPECT_EQ(find("filter_web_search")->property("text").toString(), "");
    EXPECT_EQ(settings().getSplitTunnelUrls().last(), "example.edu");
    photograph("settings-split");
    click("_backButton");
    EXPECT_TRUE(shown("_mainSettings"));

    QObject* popup = find("picker");
    ASSERT_TRUE(popup);
    popup->setProperty("visible", true);
    QTest::qWait(100);
    QQuickItem* list = item("browse_apps_list");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 3);
    EXPECT_GT(list->height(), 3 * 41);
    photograph("settings-picker");
    // Each button holds its text whole in either language.
    for (const char* lang : {"eng", "rus"}) {
        language(lang);
        for (const char* name : {"browse_apps_button", "add_selected_button"}) {
            QQuickItem* button = item(name);
            ASSERT_TRUE(button) << name;
            auto* label = button->findChild<QQuickItem*>("customButtonText");
            ASSERT_TRUE(label) << name;
            EXPECT_LE(label->implicitWidth() + 16, button->width()) << lang << " " << name;
        }
    }
    language("eng");
    // A file chosen in the picker's dialog is added, and the picker closes.
    const QString tool = base() + "/apps/Editor";
    QDir().mkpath(base() + "/apps");
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    settings().setSplitTunnelApps({});
    call(popup, "_onFileAccepted", {QUrl::fromLocalFile(tool)});
    EXPECT_FALSE(popup->property("visible").toBool());
    EXPECT_EQ(settings().getSplitTunnelApps(), QStringList{tool});
    EXPECT_TRUE(picker.getCheckedApps().isEmpty());

    picker.setChecked(0, true);
    popup->setProperty("visible", true);
    QQuickItem* add = item("add_selected_button");
    ASSERT_TRUE(add);
    click(add);
    EXPECT_FALSE(popup->property("visible").toBool());
    EXPECT_TRUE(picker.getCheckedApps().isEmpty());  // every way out clears the marks
}

// Every text of the pages and of their back-end's boxes is in both catalogues.
TEST(PageTexts, EveryKeyIsInBothCatalogues) {
    QTranslator eng, rus;
    ASSERT_TRUE(eng.load(":/translations/eng"));
    ASSERT_TRUE(rus.load(":/translations/rus"));
    const QRegularExpression key(R"re(qsTr\("([^"]+)"\))re");
    std::vector<std::pair<QString, QString>> keys;  // context, key
    for (const char* page : {"ConfigWindow", "ProfileWidget", "SettingsWindow", "SplitBrowseApp"}) {
        QFile file(QStringLiteral(":/qml/%1.qml").arg(page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page;
        const QString text = QString::fromUtf8(file.readAll());
        int found = 0;
        for (auto m = key.globalMatch(text); m.hasNext(); ++found) keys.emplace_back(page, m.next().captured(1));
        EXPECT_GT(found, 0) << page;
    }
    for (const char* box : {"label.disconnect_before_change_setting", "label.split_tunneling_error",
                            "label.incorrect_domain_format", "label.the_domain_was_added_earlier"})
        keys.emplace_back("QObject", box);
    for (const auto& [context, k] : keys) {
        for (QTranslator* t : {&eng, &rus})
            EXPECT_FALSE(t->translate(context.toUtf8(), k.toUtf8()).isEmpty())
                << context.toStdString() << " " << k.toStdString();
    }
}

}  // namespace
