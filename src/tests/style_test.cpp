// The window's resources, style and shared components, drawn for real
// (run under a virtual X display).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <dlfcn.h>
#include <link.h>

#include <functional>
#include <memory>

#include "test_limits.h"
#include "display_test_support.h"
#include "resources.h"

namespace {

const QStringList kImages = {"tray/mac/tray_connected.png",
                             "tray/mac/tray_disconnected.png",
                             "tray/win/tray_connected.ico",
                             "tray/win/tray_disconnected.ico",
                             "Telegram-ui3.svg",
                             "Telegram-white.svg",
                             "add_button_default.svg",
                             "add_button_disable.svg",
                             "add_button_hovered.svg",
                             "add_button_pressed.svg",
                             "alert-circle.svg",
                             "arrow.svg",
                             "at-sign-ui3.svg",
                             "at-sign-white.svg",
                             "blue-x.svg",
                             "blue_about.svg",
                             "blue_config.svg",
                             "blue_language.svg",
                             "blue_rate_us.svg",
                             "blue_settings.svg",
                             "blue_support.svg",
                             "button_back_dafault.svg",
                             "button_back_hovered.svg",
                             "button_back_not_active.svg",
                             "button_back_pressed.svg",
                             "cube.svg",
                             "dots.svg",
                             "drag-and-drop.svg",
                             "eye-off.svg",
                             "eye-on.svg",
                             "grey_about.svg",
                             "grey_back.svg",
                             "grey_config.svg",
                             "grey_language.svg",
                             "grey_rate_us.svg",
                             "grey_settings.svg",
                             "grey_support.svg",
                             "key.svg",
                             "large_logo.svg",
                             "message-error.svg",
                             "message-info.svg",
                             "message-question.svg",
                             "message-warning.svg",
                             "middle_logo.svg",
                             "plus-white.svg",
                             "plus.svg",
                             "red_xbutton.svg",
                             "search.svg",
                             "small_logo.svg",
                             "update_info.svg",
                             "xbutton.svg"};

const QStringList kStyles = {"Thin",    "ThinItalic", "ExtraLight", "ExtraLightItalic", "Light",    "LightItalic",
                             "Regular", "Italic",     "Medium",     "MediumItalic",     "SemiBold", "SemiBoldItalic",
                             "Bold",    "BoldItalic", "ExtraBold",  "ExtraBoldItalic",  "Black",    "BlackItalic"};

const QStringList kComponents = {"ColumnSpacer",    "RowSpacer",          "CustomButton", "MButton",
                                 "RefButton",       "ImageButton",        "ExitButton",   "CustomTabButton",
                                 "CustomTextField", "CustomKeyTextField", "StatusLabel",  "StandartProgressBar",
                                 "ImageComboBox",   "MenuItems"};

// The font files the main window loads: all but one.
QStringList fontFiles() {
    QStringList files;
    for (const QString& family : {QStringLiteral("Montserrat"), QStringLiteral("MontserratAlternates")})
        for (const QString& style : kStyles)
            if (family + "-" + style != "MontserratAlternates-Bold")
                files << QStringLiteral("qrc:/fonts/montserrat/%1-%2.otf").arg(family, style);
    return files;
}

bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > test_limits::scaled(ms)) return false;
        QTest::qWait(10);
    }
    return true;
}

using displaytest::keepGlDriverLoaded;

// A QML document placed in the screens' folder, so that it sees the shared
// components and the style through the folder's implicit import.
class Scene {
public:
    explicit Scene(const QByteArray& qml) {
        QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& e : list) warnings_ << e.toString();
        });
        QQmlComponent component(&engine_);
        component.setData(qml, QUrl("qrc:/qml/TestScene.qml"));
        root_.reset(component.create());
        for (const QQmlError& e : component.errors()) warnings_ << e.toString();
        if (auto* window = qobject_cast<QQuickWindow*>(root_.get())) {
            window->show();
            exposed_ = QTest::qWaitForWindowExposed(window);
            keepGlDriverLoaded();
        }
    }

    QObject* root() const { return root_.get(); }
    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(root_.get()); }
    QObject* find(const QString& name) const { return root_ ? root_->findChild<QObject*>(name) : nullptr; }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    const QStringList& warnings() const { return warnings_; }
    bool exposed() const { return exposed_; }

    QPoint centreOf(QQuickItem* item) const {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

private:
    QQmlEngine engine_;
    QStringList warnings_;
    bool exposed_ = false;
    std::unique_ptr<QObject> root_;
};

QByteArray inWindow(const QByteArray& body) {
    return "import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
           "Window { width: 400; height: 300; color: \"white\"\n" +
           body + "\n}\n";
}

QColor colorOf(QObject* object, const char* property) {
    return QQmlProperty::read(object, property).value<QColor>();
}

class StyleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vpn::registerResources();
        for (const QString& url : fontFiles()) QFontDatabase::addApplicationFont(":" + QUrl(url).path());
    }
};

TEST_F(StyleTest, BundlesRegisterAndUnregister) {
    vpn::unregisterResources();
    EXPECT_FALSE(QFile::exists(":/qml/StyleSheet.qml"));
    EXPECT_FALSE(QFile::exists(":/img/dots.svg"));
    EXPECT_FALSE(QFile::exists(":/fonts/montserrat/Montserrat-Regular.otf"));
    vpn::registerResources();
    vpn::registerResources();

    QFile qmldir(":/qml/qmldir");
    ASSERT_TRUE(qmldir.open(QIODevice::ReadOnly));
    EXPECT_EQ(qmldir.readAll().trimmed(), "singleton StyleSheet 1.0 StyleSheet.qml");
    for (const QString& name : kComponents + QStringList{"StyleSheet"})
        EXPECT_TRUE(QFile::exists(":/qml/" + name + ".qml")) << name.toStdString();
    for (const QString& image : kImages) EXPECT_TRUE(QFile::exists(":/img/" + image)) << image.toStdString();
    EXPECT_TRUE(QFile::exists(":/pics/desktop-icon.svg"));
    for (const QString& family : {QStringLiteral("Montserrat"), QStringLiteral("MontserratAlternates")})
        for (const QString& style : kStyles)
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/fonts/montserrat/%1-%2.otf").arg(family, style)))
                << family.toStdString() << "-" << style.toStdString();
    EXPECT_TRUE(QFile::exists(":/fonts/montserrat/SIL Open Font License.txt"));
}

TEST_F(StyleTest, EveryQrcLiteralResolves) {
    const QRegularExpression literal(R"(qrc:(/[^"'\s)]+))");
    QStringList seen;
    QDirIterator it(":/qml", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = literal.globalMatch(text); m.hasNext();) {
            const QString path = m.next().captured(1);
            seen << path;
            EXPECT_TRUE(QFile::exists(":" + path)) << file.fileName().toStdString() << ": " << path.toStdString();
        }
    }
    EXPECT_TRUE(seen.contains("/img/xbutton.svg"));
    EXPECT_TRUE(seen.contains("/img/eye-off.svg"));
}

TEST_F(StyleTest, FontLoadersAreReady) {
    QByteArray qml = "import QtQuick 2.15\nItem {\n";
    const QStringList files = fontFiles();
    for (int i = 0; i < files.size(); ++i)
        qml += QStringLiteral("  FontLoader { objectName: \"f%1\"; source: \"%2\" }\n").arg(i).arg(files[i]).toUtf8();
    qml += "}\n";
    Scene scene(qml);
    ASSERT_TRUE(scene.root()) << scene.warnings().join("\n").toStdString();
    for (int i = 0; i < files.size(); ++i) {
        QObject* loader = scene.find(QStringLiteral("f%1").arg(i));
        ASSERT_TRUE(loader);
        EXPECT_TRUE(waitFor([&] { return loader->property("status").toInt() == 1; })) << files[i].toStdString();
        const bool alternates = files[i].contains("Alternates");
        EXPECT_EQ(loader->property("name").toString(), alternates ? "Montserrat Alternates" : "Montserrat")
            << files[i].toStdString();
    }
    EXPECT_TRUE(scene.warnings().isEmpty()) << scene.warnings().join("\n").toStdString();
}

// Reads the style singleton as the screens see it.
class StyleSheetTest : public StyleTest {
protected:
    void SetUp() override {
        scene_ = std::make_unique<Scene>("import QtQuick 2.15\nQtObject { property var style: StyleSheet }\n");
        ASSERT_TRUE(scene_->root()) << scene_->warnings().join("\n").toStdString();
        style_ = scene_->root()->property("style").value<QObject*>();
        ASSERT_TRUE(style_);
    }
    std::unique_ptr<Scene> scene_;
    QObject* style_ = nullptr;
};

TEST_F(StyleSheetTest, Colours) {
    const std::vector<std::pair<const char*, QColor>> colours = {
        {"tabButtonHover", "#9398a2"}, {"transparent", Qt::transparent}, {"lightGreen", "#EEF8EB"},
        {"green", "#118D2C"},          {"lightOrange", "#FDF3E0"},       {"orange", "#F7971E"},
        {"mainColorUI1", "#0A0A0B"},   {"mainColorUI2", "#041C45"},      {"mainColorUI3", "#072E72"},
        {"mainColorUI4", "#0A409F"},   {"mainColorUI5", "#0C52CA"},      {"mainColorUI5grey", "#787878"},
        {"mainColorUI6", "#7AA0E4"},   {"mainColorUI7", "#B1C7F1"},      {"mainColorUI8", "#F1F6FF"},
        {"mainColorUI9", "#FFFFFF"},   {"mainColorUI10", "#D6DBE3"},     {"redHovered", "#FF3C5E"},
        {"redDefault", "#C82A2A"},     {"redPressed", "#E90B32"}};
    for (const auto& [name, colour] : colours) EXPECT_EQ(colorOf(style_, name), colour) << name;
}

TEST_F(StyleSheetTest, FontsAndDrawingWithoutFallback) {
    const std::vector<std::pair<QString, int>> weights = {
        {"", QFont::Normal},   {"Medium", QFont::Medium},       {"Semibold", QFont::DemiBold},
        {"Bold", QFont::Bold}, {"ExtraBold", QFont::ExtraBold}, {"Black", QFont::Black}};
    int fonts = 0;
    for (int size : {12, 14, 16, 20, 21, 24, 30, 38}) {
        for (const auto& [word, weight] : weights) {
            const QString name = QStringLiteral("font%1p%2").arg(size).arg(word);
            SCOPED_TRACE(name.toStdString());
            const QVariant value = style_->property(name.toUtf8());
            ASSERT_TRUE(value.isValid());
            const QFont font = value.value<QFont>();
            EXPECT_EQ(font.family(), "Montserrat");
            EXPECT_EQ(font.pixelSize(), size);
            EXPECT_EQ(font.weight(), weight);
            ++fonts;

            const QFontInfo info(font);
            EXPECT_EQ(info.family(), "Montserrat");
            EXPECT_EQ(info.weight(), weight);
            // Every glyph of both words comes from Montserrat itself: a
            // missing script would show as a run of another family.
            for (const QString& text : {QStringLiteral("Connect"), QStringLiteral("Подключиться")}) {
                QTextLayout layout(text, font);
                layout.beginLayout();
                layout.createLine();
                layout.endLayout();
                const QList<QGlyphRun> runs = layout.glyphRuns();
                ASSERT_FALSE(runs.isEmpty());
                int glyphs = 0;
                for (const QGlyphRun& run : runs) {
                    EXPECT_EQ(run.rawFont().familyName(), "Montserrat") << text.toStdString();
                    EXPECT_EQ(run.rawFont().weight(), weight) << text.toStdString();
                    for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << text.toStdString();
                    glyphs += run.glyphIndexes().size();
                }
                EXPECT_EQ(glyphs, text.size());
            }
        }
    }
    EXPECT_EQ(fonts, 48);
}

TEST_F(StyleTest, EachSharedComponentInstantiates) {
    for (const QString& name : kComponents) {
        SCOPED_TRACE(name.toStdString());
        Scene scene(inWindow(QStringLiteral("%1 { objectName: \"under_test\" }").arg(name).toUtf8()));
        ASSERT_TRUE(scene.root());
        EXPECT_TRUE(scene.find("under_test"));
        EXPECT_TRUE(scene.warnings().isEmpty()) << scene.warnings().join("\n").toStdString();
    }
}

TEST_F(StyleTest, ComponentDefaults) {
    Scene scene(inWindow(R"(
        Column {
            MButton { id: box }
            ExitButton { objectName: "exit" }
            CustomKeyTextField { objectName: "key" }
            StandartProgressBar { objectName: "progress"; width: 200 }
            StatusLabel { objectName: "status"; height: 24 }
            ImageComboBox { objectName: "combo" }
            CustomTabButton { objectName: "tab" }
            CustomButton { objectName: "button"; text: "Connect" }
        }
        property alias box: box)"));
    ASSERT_TRUE(scene.root()) << scene.warnings().join("\n").toStdString();
    QObject* box = scene.root()->property("box").value<QObject*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->objectName(), "BUTTON");
    EXPECT_EQ(box->property("width").toReal(), 150);
    EXPECT_EQ(box->property("height").toReal(), 40);
    EXPECT_EQ(scene.item("exit")->width(), 24);
    EXPECT_EQ(scene.item("exit")->height(), 24);
    EXPECT_EQ(scene.item("exit")->property("activeFocusOnTab").toBool(), false);
    EXPECT_EQ(scene.find("key")->property("rightPadding").toReal(), 50);
    EXPECT_EQ(scene.find("key")->property("leftPadding").toReal(), 16);
    EXPECT_EQ(scene.find("key")->property("echoMode").toInt(), 2);  // Password
    EXPECT_EQ(scene.find("progress")->property("value").toReal(), 1);
    EXPECT_EQ(scene.find("status")->property("_text").toString(), "label");
    EXPECT_EQ(colorOf(scene.find("status"), "color"), QColor("#EEF8EB"));
    EXPECT_EQ(scene.find("combo")->property("maxPopupRows").toInt(), 2);
    EXPECT_EQ(scene.find("tab")->property("_radius").toReal(), 20);
    EXPECT_EQ(scene.find("button")->property("_fontPixelSize").toInt(), 14);
    EXPECT_EQ(colorOf(scene.find("button"), "_backgroundColor"), QColor("#072E72"));
    EXPECT_TRUE(scene.warnings().isEmpty()) << scene.warnings().join("\n").toStdString();
}

TEST_F(StyleTest, CustomButtonColours) {
    Scene scene(
        inWindow(R"(CustomButton { objectName: "button"; x: 50; y: 50; width: 200; height: 40; text: "Connect" })"));
    QQuickItem* button = scene.item("button");
    ASSERT_TRUE(button) << scene.warnings().join("\n").toStdString();
    const QPoint centre = scene.centreOf(button);

    QTest::mouseMove(scene.window(), centre);
    ASSERT_TRUE(waitFor([&] { return button->property("hovered").toBool(); }));
    EXPECT_TRUE(waitFor([&] { return colorOf(button, "_backgroundColor") == QColor("#7AA0E4"); }));

    QTest::mousePress(scene.window(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(colorOf(button, "_backgroundColor"), QColor("#0A409F"));  // at once
    QTest::mouseRelease(scene.window(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(colorOf(button, "_backgroundColor"), QColor("#7AA0E4"));

    // Disabled while hovered: the disabled colour at once, and faded.
    button->setEnabled(false);
    EXPECT_EQ(colorOf(button, "_backgroundColor"), QColor("#0C52CA"));
    EXPECT_DOUBLE_EQ(button->opacity(), 0.4);

    // A new colour of the state the button is in applies at once.
    button->setProperty("_colorButtonDisabled", QColor("#123456"));
    EXPECT_EQ(colorOf(button, "_backgroundColor"), QColor("#123456"));
    button->setEnabled(true);
    QTest::mouseMove(scene.window(), QPoint(5, 5));
    ASSERT_TRUE(waitFor([&] { return !button->property("hovered").toBool(); }));
    EXPECT_TRUE(waitFor([&] { return colorOf(button, "_backgroundColor") == QColor("#072E72"); }));
    button->setProperty("_colorBut", QColor("#654321"));
    EXPECT_EQ(colorOf(button, "_backgroundColor"), QColor("#654321"));
}

TEST_F(StyleTest, TextFieldErrorAndContextMenu) {
    Scene scene(inWindow(R"(CustomTextField { objectName: "field"; x: 20; y: 20; width: 300; text: "hello" })"));
    QQuickItem* field = scene.item("field");
    ASSERT_TRUE(field) << scene.warnings().join("\n").toStdString();
    EXPECT_EQ(colorOf(field, "_borderColor"), QColor("#D6DBE3"));

    field->setProperty("_isError", true);
    EXPECT_EQ(colorOf(field, "_borderColor"), QColor("#C82A2A"));
    field->forceActiveFocus();
    QTest::keyClick(scene.window(), Qt::Key_A);
    EXPECT_EQ(field->property("text").toString(), "helloa");
    EXPECT_FALSE(field->property("_isError").toBool());
    EXPECT_EQ(colorOf(field, "_borderColor"), QColor("#D6DBE3"));

    QObject* menu = field->property("_contextMenu").value<QObject*>();
    ASSERT_TRUE(menu);
    QObject* copy = scene.find("textFieldCopy");
    QObject* paste = scene.find("textFieldPaste");
    ASSERT_TRUE(copy && paste);

    struct Case {
        const char* what;
        bool hold;  // press and hold the left button instead of a right click
        bool select;
        QString clipboard;
        bool copyEnabled, pasteEnabled;
    };
    const std::vector<Case> cases = {
        {"no selection, empty clipboard", false, false, "", false, false},
        {"selection, text in the clipboard", false, true, "x", true, true},
        {"press and hold", true, false, "x", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.clipboard.isEmpty())
            QGuiApplication::clipboard()->clear();
        else
            QGuiApplication::clipboard()->setText(c.clipboard);
        QMetaObject::invokeMethod(field, "deselect");
        field->setProperty("cursorPosition", 2);
        if (c.select) QMetaObject::invokeMethod(field, "select", Q_ARG(int, 1), Q_ARG(int, 4));
        const QPoint at = scene.centreOf(field);
        if (c.hold)
            QTest::mousePress(scene.window(), Qt::LeftButton, Qt::NoModifier, at);
        else
            QTest::mouseClick(scene.window(), Qt::RightButton, Qt::NoModifier, at);
        ASSERT_TRUE(waitFor([&] { return menu->property("visible").toBool(); }));
        if (c.hold) QTest::mouseRelease(scene.window(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(copy->property("enabled").toBool(), c.copyEnabled);
        EXPECT_TRUE(waitFor([&] { return paste->property("enabled").toBool() == c.pasteEnabled; }));
        EXPECT_EQ(menu->property("width").toReal(), 120);
        if (!c.hold) {
            // Opening the menu moved neither the selection nor the cursor.
            EXPECT_EQ(field->property("selectionStart").toInt(), c.select ? 1 : 2);
            EXPECT_EQ(field->property("selectionEnd").toInt(), c.select ? 4 : 2);
        }
        QMetaObject::invokeMethod(menu, "close");
        ASSERT_TRUE(waitFor([&] { return !menu->property("visible").toBool(); }));
    }
}

TEST_F(StyleTest, MessageButtonAnswers) {
    struct Case {
        const char* caption;
        const char* key;
        const char* action;
        const char* clicked;
        bool uiAction;
    };
    const std::vector<Case> cases = {
        {"OK", "", "", "OK", false},
        {"Yes", "YES", "", "YES", false},
        {"Open", "url", "open", "url", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Scene scene(
            inWindow(QStringLiteral(
                         "MButton { objectName: \"box\"; x: 10; y: 10; caption: \"%1\"; key: \"%2\"; action: \"%3\" }")
                         .arg(c.caption, c.key, c.action)
                         .toUtf8()));
        QQuickItem* button = scene.item("box");
        ASSERT_TRUE(button) << scene.warnings().join("\n").toStdString();
        QSignalSpy clicked(button, SIGNAL(signalClicked(QString)));
        QSignalSpy action(button, SIGNAL(signalUIAction(QString, QVariant)));
        QSignalSpy pressed(button, SIGNAL(signalPressed()));
        QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, scene.centreOf(button));
        ASSERT_EQ(clicked.size(), 1);
        EXPECT_EQ(clicked[0][0].toString(), c.clicked);
        EXPECT_EQ(pressed.size(), 1);
        ASSERT_EQ(action.size(), c.uiAction ? 1 : 0);
        if (c.uiAction) {
            EXPECT_EQ(action[0][0].toString(), c.action);
            EXPECT_EQ(action[0][1].toString(), c.key);
        }
        EXPECT_TRUE(button->hasActiveFocus());
    }
}

TEST_F(StyleTest, ImageButtonAndKeyFieldStates) {
    Scene scene(inWindow(R"(
        Item {
            x: 10; y: 10; width: 40; height: 40
            ImageButton {
                objectName: "image"
                _sourceDefault: "qrc:/img/plus.svg"; _sourceHover: "qrc:/img/plus-white.svg"
                _sourcemDisabled: "qrc:/img/cube.svg"
            }
        }
        CustomKeyTextField { objectName: "key"; x: 10; y: 100; width: 300; text: "secret" })"));
    QQuickItem* button = scene.item("image");
    ASSERT_TRUE(button) << scene.warnings().join("\n").toStdString();
    QObject* image = scene.find("imageButtonImage");
    EXPECT_EQ(button->width(), 40);  // as large as its parent
    EXPECT_EQ(image->property("source").toUrl().toString(), "qrc:/img/plus.svg");
    QTest::mouseMove(scene.window(), scene.centreOf(button));
    EXPECT_TRUE(waitFor([&] { return image->property("source").toUrl().toString() == "qrc:/img/plus-white.svg"; }));
    QSignalSpy clicked(button, SIGNAL(clicked()));
    QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, scene.centreOf(button));
    EXPECT_EQ(clicked.size(), 1);
    button->setEnabled(false);
    EXPECT_EQ(image->property("source").toUrl().toString(), "qrc:/img/cube.svg");
    EXPECT_FALSE(button->property("_isHovered").toBool());

    QQuickItem* key = scene.item("key");
    QQuickItem* toggle = scene.item("keyFieldToggle");
    ASSERT_TRUE(key && toggle);
    EXPECT_EQ(toggle->property("source").toUrl().toString(), "qrc:/img/eye-off.svg");
    QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, scene.centreOf(toggle));
    EXPECT_EQ(key->property("echoMode").toInt(), 0);  // Normal
    EXPECT_EQ(toggle->property("source").toUrl().toString(), "qrc:/img/eye-on.svg");
    key->setProperty("_isClicked", false);
    QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, scene.centreOf(toggle));
    EXPECT_EQ(key->property("echoMode").toInt(), 0);
}

TEST_F(StyleTest, ImageComboBoxPopup) {
    Scene scene(inWindow(R"(ImageComboBox { objectName: "combo"; x: 200; y: 20; model: ["Edit", "Delete"] })"));
    QQuickItem* combo = scene.item("combo");
    ASSERT_TRUE(combo) << scene.warnings().join("\n").toStdString();
    QSignalSpy chosen(combo, SIGNAL(comboClicked(int)));
    QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, scene.centreOf(combo));
    QObject* popup = combo->property("popup").value<QObject*>();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(waitFor([&] { return popup->property("opened").toBool(); }));
    EXPECT_EQ(popup->property("x").toReal(), -100);
    EXPECT_EQ(popup->property("y").toReal(), 35);
    EXPECT_EQ(popup->property("width").toReal(), 120);
    EXPECT_EQ(popup->property("height").toReal(), 60);
    // The second row, 30 px high, under the control.
    const QPoint row = combo->mapToScene(QPointF(-100 + 60, 35 + 45)).toPoint();
    QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, row);
    ASSERT_TRUE(waitFor([&] { return chosen.size() == 1; }));
    EXPECT_EQ(chosen[0][0].toInt(), 1);
}

// One picture of the shared components, for a reviewer to look at.
TEST_F(StyleTest, GalleryScreenshot) {
    Scene scene(R"(
        import QtQuick 2.15
        import QtQuick.Window 2.15
        import QtQuick.Layouts 1.15
        Window {
            width: 617; height: 500; color: StyleSheet.mainColorUI9
            ColumnLayout {
                anchors.fill: parent; anchors.margins: 16; spacing: 10
                RowLayout {
                    spacing: 10
                    CustomButton { text: "Connect"; _radius: 20
                                   Layout.preferredWidth: 150; Layout.preferredHeight: 40 }
                    CustomButton { text: "Add profile"; _radius: 20; _iconVisible: true; _upperCase: true
                                   _iconSource: "qrc:/img/plus-white.svg"; _contentItemMode: "left"
                                   Layout.preferredWidth: 190; Layout.preferredHeight: 40 }
                    CustomButton { text: "Disabled"; _radius: 20; enabled: false
                                   Layout.preferredWidth: 120; Layout.preferredHeight: 40 }
                    ExitButton {}
                }
                RowLayout {
                    spacing: 10
                    MButton { caption: "OK" }
                    MButton { caption: "Cancel"; styleItem: StyleSheet.mainColorUI8; styleTextItem: StyleSheet.mainColorUI3 }
                    RefButton { text: "Подключиться"; _fontPixelSize: 14 }
                }
                RowLayout {
                    spacing: 10
                    CustomTabButton { _buttonText: "Profiles"; checked: true
                                      Layout.preferredWidth: 140; Layout.preferredHeight: 40 }
                    CustomTabButton { _buttonText: "Настройки"
                                      Layout.preferredWidth: 140; Layout.preferredHeight: 40 }
                    Item { width: 90; height: 24; StatusLabel { _text: "Active" } }
                    Item { width: 110; height: 24; StatusLabel { _text: "Connecting"; _textColor: StyleSheet.orange
                                                                 _backgroundColor: StyleSheet.lightOrange } }
                }
                RowLayout {
                    spacing: 10
                    CustomTextField { placeholderText: "Profile name"; Layout.preferredWidth: 270 }
                    CustomKeyTextField { text: "secret"; Layout.preferredWidth: 270 }
                }
                RowLayout {
                    spacing: 10
                    CustomTextField { text: "bad name!"; Layout.preferredWidth: 270
                                      Component.onCompleted: _isError = true }
                    StandartProgressBar { value: 0.6; Layout.preferredWidth: 200 }
                    ImageComboBox { model: ["Edit", "Delete"] }
                }
                Flow {
                    Layout.fillWidth: true; spacing: 6
                    Repeater {
                        model: ["small_logo", "middle_logo", "blue_config", "blue_settings", "blue_support",
                                "blue_about", "blue_language", "blue_rate_us", "grey_config", "grey_settings",
                                "grey_support", "grey_about", "grey_language", "grey_rate_us", "grey_back",
                                "Telegram-ui3", "at-sign-ui3", "alert-circle", "arrow", "blue-x", "red_xbutton",
                                "cube", "dots", "eye-off", "eye-on", "key", "plus", "search", "update_info",
                                "message-error", "message-info", "message-question", "message-warning",
                                "add_button_default", "add_button_hovered", "add_button_pressed",
                                "add_button_disable", "button_back_dafault", "button_back_hovered",
                                "button_back_pressed", "button_back_not_active", "drag-and-drop", "large_logo"]
                        Image { source: "qrc:/img/" + modelData + ".svg"; sourceSize: Qt.size(32, 32) }
                    }
                    Image { source: "qrc:/img/tray/mac/tray_connected.png"; width: 22; height: 22 }
                    Image { source: "qrc:/img/tray/mac/tray_disconnected.png"; width: 22; height: 22 }
                    Image { source: "qrc:/pics/desktop-icon.svg"; sourceSize: Qt.size(32, 32) }
                    Rectangle { width: 80; height: 32; color: StyleSheet.mainColorUI3
                        Image { anchors.centerIn: parent; source: "qrc:/img/Telegram-white.svg" }
                        Image { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                                source: "qrc:/img/at-sign-white.svg" } }
                }
                ColumnSpacer {}
            }
        })");
    ASSERT_TRUE(scene.window()) << scene.warnings().join("\n").toStdString();
    EXPECT_TRUE(scene.warnings().isEmpty()) << scene.warnings().join("\n").toStdString();
    QTest::qWait(300);  // let every image decode
    const QImage shot = scene.window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20);
    QDir().mkpath(KESTRAVA_SCREENSHOT_DIR);
    const QString path = QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/shared-components.png");
    EXPECT_TRUE(shot.save(path));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
