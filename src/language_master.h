#pragma once

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTranslator>
#include <QVector>

#include "i_settings.h"

namespace vpn {

// One language the client speaks.
struct LanguageInfo {
    QString name;  // what the preferences store
    QString displayName;
    QLocale locale;
    QString translationPath;  // resource path of the catalogue
    QString siteName;         // two-letter code for web addresses
};

// The client's languages: the start-up choice, switching at run time and the
// settings page's lookups. GUI thread only; needs the application object.
class LanguageMaster : public QObject {
    Q_OBJECT
public:
    // The one-shot language file in the working folder.
    static constexpr char kLanguageFile[] = "language.txt";

    explicit LanguageMaster(ISettings& settings);
    ~LanguageMaster() override;

    void initStartupLanguage();
    bool changeLanguageByName(const QString& name);
    bool changeLanguageByIndex(int index);
    void changeLanguage(QLocale::Language language);
    void changeLanguage(const LanguageInfo& info);

    const QVector<LanguageInfo>& getLanguageInfos() const;
    int getLanguageIndexByName(const QString& name) const;
    int getLanguageIndex(QLocale::Language language) const;
    LanguageInfo getLanguageInfoByIndex(int index) const;
    QString getLanguageNameByIndex(int index) const;
    QString getCurrentLangSiteName() const;
    QLocale getCurrentLangLocale() const;
    QString getDayWordText(unsigned number);

    void changeLocale(const QLocale& locale);
    void reinstallTranslator(const LanguageInfo& info);

signals:
    void languageChanged();

private:
    bool isKnown(const QString& name) const { return getLanguageIndexByName(name) >= 0; }

    ISettings& settings_;
    QPointer<QTranslator> translator_;
    QVector<LanguageInfo> languages_;
};

}  // namespace vpn
