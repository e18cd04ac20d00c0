#include "language_master.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QVariant>

#include <algorithm>

#include "logger/logger.h"

// The catalogues live in the library's own resource file, which a static
// library must register by name.
static void initTranslationResources() {
    Q_INIT_RESOURCE(kestrava_translations);
}

namespace vpn {

LanguageMaster::LanguageMaster(ISettings& settings)
    : settings_(settings), translator_(new QTranslator(QCoreApplication::instance())) {
    static const bool registered = (initTranslationResources(), true);
    Q_UNUSED(registered)
    languages_ = {
        {"eng", "English", QLocale(QLocale::English, QLocale::UnitedStates), ":/translations/eng", "en"},
        {"rus", QStringLiteral("Русский"), QLocale(QLocale::Russian, QLocale::Russia), ":/translations/rus", "ru"},
    };
    std::sort(languages_.begin(), languages_.end(),
              [](const LanguageInfo& a, const LanguageInfo& b) { return a.displayName < b.displayName; });
}

LanguageMaster::~LanguageMaster() {
    // A later master installs a translator of its own.
    if (translator_) {
        QCoreApplication::removeTranslator(translator_);
        delete translator_;
    }
}

void LanguageMaster::initStartupLanguage() {
    QFile file(QString::fromLatin1(kLanguageFile));
    if (file.exists() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // An editor's trailing line break must not hide the name; a file that
        // names no language is left alone for whoever wrote it.
        const QString name = QString::fromUtf8(file.readAll()).trimmed();
        file.close();
        if (isKnown(name)) {
            LOG->info("Language from {}: {}", kLanguageFile, name.toStdString());
            changeLanguageByName(name);
            file.remove();
            return;
        }
        LOG->warn("{} names no language", kLanguageFile);
    }

    const QString saved = settings_.getSelectedLanguage();
    if (isKnown(saved)) {
        changeLanguageByName(saved);
    } else {
        const QStringList uiLanguages = QLocale::system().uiLanguages();
        if (!uiLanguages.isEmpty()) changeLanguage(QLocale(uiLanguages.first()).language());
    }
    if (!isKnown(settings_.getSelectedLanguage())) changeLanguage(QLocale::English);
}

bool LanguageMaster::changeLanguageByName(const QString& name) {
    const int index = getLanguageIndexByName(name);
    if (index < 0) return false;
    changeLanguage(languages_.at(index));
    return true;
}

bool LanguageMaster::changeLanguageByIndex(int index) {
    const LanguageInfo info = getLanguageInfoByIndex(index);
    if (info.name.isEmpty()) return false;
    changeLanguage(info.locale.language());
    return true;
}

void LanguageMaster::changeLanguage(QLocale::Language language) {
    const int index = getLanguageIndex(language);
    if (index >= 0) changeLanguage(languages_.at(index));
}

void LanguageMaster::changeLanguage(const LanguageInfo& info) {
    settings_.setSelectedLanguage(info.name);
    reinstallTranslator(info);
    changeLocale(info.locale);
    emit languageChanged();
}

const QVector<LanguageInfo>& LanguageMaster::getLanguageInfos() const {
    return languages_;
}

int LanguageMaster::getLanguageIndexByName(const QString& name) const {
    for (int i = 0; i < languages_.size(); ++i)
        if (languages_.at(i).name == name) return i;
    return -1;
}

int LanguageMaster::getLanguageIndex(QLocale::Language language) const {
    for (int i = 0; i < languages_.size(); ++i)
        if (languages_.at(i).locale.language() == language) return i;
    return -1;
}

LanguageInfo LanguageMaster::getLanguageInfoByIndex(int index) const {
    if (index < 0 || index >= languages_.size()) return {};
    return languages_.at(index);
}

QString LanguageMaster::getLanguageNameByIndex(int index) const {
    return getLanguageInfoByIndex(index).name;
}

QString LanguageMaster::getCurrentLangSiteName() const {
    const int index = getLanguageIndexByName(settings_.getSelectedLanguage());
    return index >= 0 ? languages_.at(index).siteName : QStringLiteral("en");
}

QLocale LanguageMaster::getCurrentLangLocale() const {
    const int index = getLanguageIndexByName(settings_.getSelectedLanguage());
    return index >= 0 ? languages_.at(index).locale : QLocale(QLocale::English);
}

QString LanguageMaster::getDayWordText(unsigned number) {
    const int lastDigit = static_cast<int>(number % 10);
    if (getCurrentLangLocale() == QLocale(QLocale::Russian)) {
        if (lastDigit == 1) return QStringLiteral("день");
        if (lastDigit >= 2 && lastDigit <= 4) return QStringLiteral("дня");
        return QStringLiteral("дней");
    }
    return lastDigit == 1 ? QCoreApplication::translate("QObject", "label.day")
                          : QCoreApplication::translate("QObject", "label.days");
}

void LanguageMaster::changeLocale(const QLocale& locale) {
    QCoreApplication* app = QCoreApplication::instance();
    const QDate built = QDate::fromString(app->property("AppBuildDate").toString(), Qt::ISODate);
    app->setProperty("AppLocaleDateString", built.isValid() ? locale.toString(built, QLocale::LongFormat) : QString());
}

void LanguageMaster::reinstallTranslator(const LanguageInfo& info) {
    if (!translator_) return;
    QCoreApplication::removeTranslator(translator_);
    if (!translator_->load(info.translationPath)) LOG->warn("No catalogue at {}", info.translationPath.toStdString());
    QCoreApplication::installTranslator(translator_);
}

}  // namespace vpn
