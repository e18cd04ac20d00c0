#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTranslator>
#include <QXmlStreamReader>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "language_master.h"
#include "settings.h"

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "Kestrava";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

QString tr(const char* context, const char* key) {
    return QCoreApplication::translate(context, key);
}

struct StartupCase {
    const char* what;
    std::optional<QByteArray> file;
    QString saved;
    QString chosen;
    bool fileKept;
};

// Preferences, data and the working folder in a folder of the build tree.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        app().setProperty("AppBuildDate", "2025-12-12");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = QStringLiteral(APP_LOGIC_TEST_DIR "/%1.%2").arg(info->test_suite_name(), info->name());
        QDir(dir_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir_));
        ASSERT_TRUE(QDir::setCurrent(dir_));
        qputenv("HOME", dir_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir_ + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir_ + "/data").toUtf8());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_ + "/config");
    }
    // Sets the system's language; false when Qt read another one earlier.
    static bool systemLanguage(const char* language) {
        qputenv("LANGUAGE", language);
        qputenv("LC_ALL", QByteArray(language) + ".UTF-8");
        return QLocale::system().uiLanguages().value(0) == QLocale(language).bcp47Name() ||
               QLocale::system().uiLanguages().value(0) == QString(language).replace('_', '-');
    }
    void checkStartup(const StartupCase& c);
    static void writeLanguageFile(const QByteArray& text) {
        QFile f(vpn::LanguageMaster::kLanguageFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QString dir_;
};

void LanguageTest::checkStartup(const StartupCase& c) {
    SCOPED_TRACE(c.what);
    QFile::remove(vpn::LanguageMaster::kLanguageFile);
    if (c.file) writeLanguageFile(*c.file);
    vpn::Settings settings;
    settings.setSelectedLanguage(c.saved);
    vpn::LanguageMaster master(settings);
    QSignalSpy changed(&master, &vpn::LanguageMaster::languageChanged);
    master.initStartupLanguage();

    EXPECT_EQ(settings.getSelectedLanguage(), c.chosen);
    EXPECT_EQ(vpn::Settings().getSelectedLanguage(), c.chosen);  // stored
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(QFile::exists(vpn::LanguageMaster::kLanguageFile), c.fileKept);
    const bool rus = c.chosen == "rus";
    EXPECT_EQ(tr("main", "action.connect"), rus ? QStringLiteral("Подключиться") : QStringLiteral("Connect"));
    EXPECT_EQ(app().property("AppLocaleDateString").toString(),
              rus ? QStringLiteral("пятница, 12 декабря 2025 г.") : QStringLiteral("Friday, December 12, 2025"));
    EXPECT_EQ(master.getCurrentLangSiteName(), rus ? "ru" : "en");
}

// Qt reads the system's languages once per process (and CTest runs each test
// in a process of its own): each system language has its own test.
TEST_F(LanguageTest, StartupOnGermanSystem) {
    ASSERT_TRUE(systemLanguage("de_DE"));
    const StartupCase cases[] = {
        {"file", QByteArray("rus"), "eng", "rus", false},
        {"file with a line break", QByteArray("rus\n"), "", "rus", false},
        {"file naming no language", QByteArray("deu"), "rus", "rus", true},
        {"file in other case", QByteArray("RUS"), "", "eng", true},
        {"saved choice", std::nullopt, "rus", "rus", false},
        {"saved unknown", std::nullopt, "deu", "eng", false},
        {"nothing saved", std::nullopt, "", "eng", false},
    };
    for (const StartupCase& c : cases) checkStartup(c);
}

TEST_F(LanguageTest, StartupOnRussianSystem) {
    ASSERT_TRUE(systemLanguage("ru_RU"));
    const StartupCase cases[] = {
        {"nothing saved", std::nullopt, "", "rus", false},
        {"saved unknown", std::nullopt, "deu", "rus", false},
        {"saved choice", std::nullopt, "eng", "eng", false},
    };
    for (const StartupCase& c : cases) checkStartup(c);
}

// The file chooses once; the choice then comes from the preferences.
TEST_F(LanguageTest, LanguageFileIsOneShot) {
    writeLanguageFile("rus\r\n");
    {
        vpn::Settings settings;
        vpn::LanguageMaster master(settings);
        master.initStartupLanguage();
    }
    EXPECT_FALSE(QFile::exists(vpn::LanguageMaster::kLanguageFile));
    vpn::Settings settings;
    vpn::LanguageMaster master(settings);
    master.initStartupLanguage();
    EXPECT_EQ(settings.getSelectedLanguage(), "rus");
    EXPECT_EQ(tr("UIMessage", "title.warning"), QStringLiteral("Предупреждение"));
}

TEST_F(LanguageTest, TableAndLookups) {
    vpn::Settings settings;
    vpn::LanguageMaster master(settings);
    const QVector<vpn::LanguageInfo>& table = master.getLanguageInfos();
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table[0].name, "eng");
    EXPECT_EQ(table[0].locale, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(table[0].translationPath, ":/translations/eng");
    EXPECT_EQ(table[1].name, "rus");
    EXPECT_EQ(table[1].displayName, QStringLiteral("Русский"));
    EXPECT_EQ(table[1].locale, QLocale(QLocale::Russian, QLocale::Russia));
    EXPECT_EQ(master.getLanguageIndexByName("rus"), 1);
    EXPECT_EQ(master.getLanguageIndexByName("Rus"), -1);
    EXPECT_EQ(master.getLanguageIndex(QLocale::Russian), 1);
    EXPECT_EQ(master.getLanguageIndex(QLocale::German), -1);

    settings.setSelectedLanguage("deu");
    EXPECT_EQ(master.getCurrentLangSiteName(), "en");
    EXPECT_EQ(master.getCurrentLangLocale().language(), QLocale::English);

    QSignalSpy changed(&master, &vpn::LanguageMaster::languageChanged);
    for (int bad : {2, -1}) {
        SCOPED_TRACE(bad);
        const vpn::LanguageInfo none = master.getLanguageInfoByIndex(bad);
        EXPECT_TRUE(none.name.isEmpty() && none.displayName.isEmpty() && none.translationPath.isEmpty() &&
                    none.siteName.isEmpty());
        EXPECT_EQ(none.locale, QLocale());
        EXPECT_TRUE(master.getLanguageNameByIndex(bad).isEmpty());
        EXPECT_FALSE(master.changeLanguageByIndex(bad));
    }
    EXPECT_FALSE(master.changeLanguageByName("deu"));
    master.changeLanguage(QLocale::German);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(settings.getSelectedLanguage(), "deu");

    EXPECT_TRUE(master.changeLanguageByIndex(1));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings.getSelectedLanguage(), "rus");
    EXPECT_EQ(tr("QObject", "label.msg.confitm"), QStringLiteral("Подтверждение"));
    EXPECT_EQ(master.getCurrentLangSiteName(), "ru");
    EXPECT_TRUE(master.changeLanguageByName("eng"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(tr("QObject", "label.msg.confitm"), "Confirmation");
}

TEST_F(LanguageTest, UnparsableBuildDate) {
    app().setProperty("AppBuildDate", "12.12.2025");
    vpn::Settings settings;
    vpn::LanguageMaster master(settings);
    ASSERT_TRUE(master.changeLanguageByName("eng"));
    EXPECT_TRUE(app().property("AppLocaleDateString").toString().isEmpty());
}

TEST_F(LanguageTest, DayWords) {
    struct Case {
        const char* language;
        unsigned number;
        QString word;
    };
    const Case cases[] = {
        {"rus", 1, "день"}, {"rus", 2, "дня"},   {"rus", 5, "дней"},  {"rus", 10, "дней"}, {"rus", 11, "день"},
        {"rus", 12, "дня"}, {"rus", 21, "день"}, {"rus", 24, "дня"},  {"eng", 1, "day"},   {"eng", 11, "day"},
        {"eng", 21, "day"}, {"eng", 2, "Days"},  {"eng", 12, "Days"}, {"eng", 0, "Days"},
    };
    vpn::Settings settings;
    vpn::LanguageMaster master(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.number));
        ASSERT_TRUE(master.changeLanguageByName(c.language));
        EXPECT_EQ(master.getDayWordText(c.number), c.word);
    }
}

// context -> key -> text, as a catalogue's source holds them.
using Catalogue = std::map<QString, std::map<QString, QString>>;

Catalogue readSource(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    Catalogue result;
    QXmlStreamReader xml(&f);
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
            result[context][source] = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return result;
}

TEST_F(LanguageTest, Catalogues) {
    const Catalogue eng = readSource(APP_LOGIC_TRANSLATIONS "/eng.ts");
    const Catalogue rus = readSource(APP_LOGIC_TRANSLATIONS "/rus.ts");
    std::set<std::pair<QString, QString>> engKeys, rusKeys;
    for (const auto& [context, keys] : eng)
        for (const auto& entry : keys) engKeys.insert({context, entry.first});
    for (const auto& [context, keys] : rus)
        for (const auto& entry : keys) rusKeys.insert({context, entry.first});
    EXPECT_EQ(engKeys, rusKeys);
    ASSERT_TRUE(engKeys.count({"ConfigWindow", "label.config.select_file"}));

    QTranslator engQm, rusQm;
    ASSERT_TRUE(engQm.load(":/translations/eng"));
    ASSERT_TRUE(rusQm.load(":/translations/rus"));
    EXPECT_EQ(engQm.language(), "en");
    EXPECT_EQ(rusQm.language(), "ru");
    for (const auto& [context, key] : engKeys) {
        SCOPED_TRACE((context + " " + key).toStdString());
        const QByteArray c = context.toUtf8(), k = key.toUtf8();
        const QString e = engQm.translate(c, k), r = rusQm.translate(c, k);
        EXPECT_EQ(e, eng.at(context).at(key));
        EXPECT_EQ(r, rus.at(context).at(key));
        EXPECT_FALSE(e.isEmpty() || r.isEmpty());
        for (const char* mark : {"%1", "%2"}) EXPECT_EQ(e.contains(mark), r.contains(mark)) << mark;
    }

    struct Text {
        const char* context;
        const char* key;
        QString english;
        QString russian;
    };
    const Text screens[] = {
        {"main", "action.show_application", "Show Application", "Показать приложение"},
        {"QObject", "warning.vpn_is_connected_confirm_exit",
         "Do you really want to quit %1? A VPN connection will be terminated",
         "Вы действительно хотите завершить работу %1? VPN-соединение будет разорвано"},
        {"QObject", "label.msg.del_file", "Failed to delete the file '%1'", ""},
        {"QObject", "label.day", "day", "день"},
        {"QObject", "label.days", "Days", "Дни"},
        {"UIMessage", "title.information", "Information", "Информация"},
        {"MenuPopup", "label.menu.about", "About", "О нас"},
        {"SupportWindow", "label.supp.qust2", "We will help you set up the connection and solve the problem.",
         "Мы поможем вам настроить соединение и решить проблему."},
        {"ConfigWindow", "label.config.select_file", "Select file", "Выберите файл"},
        {"ConfigWindow", "label.config.drug_n_drop",
         "Drag and drop to upload file. You can import only one profile at the time.",
         "Перетащите файл для загрузки. Одновременно можно импортировать только один профиль."},
        {"ProfileWidget", "label.profile.disconnecting", "Disconneting", "Отключение"},
        {"UpdateWindow", "label.recommendations_to_update",
         "Update %1 now to ensure maximum security, better performance and get the latest features",
         "Для повышения производительности %1 рекомендуем обновить программу"},
        {"UpdateWindow", "label.update.improved",
         "For improved performance of Kestrava we recommend you to update program",
         "Для улучшения работы Kestrava мы рекомендуем вам обновить приложение"},
        {"NewVersionDialog", "title.you_have_actual_version", "Check for update", "Проверка обновления"},
        {"AboutWindow", "label.check.update", "Check update", "Проверить обновление"},
        {"AboutWindow", "label.about_text_2", "website", "сайте"},
    };
    for (const Text& t : screens) {
        SCOPED_TRACE(std::string(t.context) + " " + t.key);
        EXPECT_EQ(engQm.translate(t.context, t.key), t.english);
        if (!t.russian.isEmpty()) {
            EXPECT_EQ(rusQm.translate(t.context, t.key), t.russian);
        }
    }
    // A backslash and an "n", shown as written, in both languages.
    for (QTranslator* qm : {&engQm, &rusQm}) {
        const QString text = qm->translate("QObject", "message.warning.reconnect");
        EXPECT_TRUE(text.contains("\\n")) << text.toStdString();
        EXPECT_FALSE(text.contains('\n'));
    }
}

}  // namespace
