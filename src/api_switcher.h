#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>

#include "i_settings.h"

namespace vpn {

// Chooses the API host once, at random, and remembers the choice across runs
// as the MD5 digest of the host (preference "test_key_not_used").
class ApiSwitcher {
public:
    // The built-in hosts (build settings).
    explicit ApiSwitcher(ISettings& settings);
    // hosts: plain names, in force before the switch date; backupHosts:
    // Base64 texts of names, in force from it on; altHost: Base64 text.
    ApiSwitcher(ISettings& settings, QStringList hosts, QStringList backupHosts, QString altHost);

    // "https://" and the chosen host; alt: the alternative host instead.
    QString getApi(bool alt);
    bool pickSavedApi();
    void pickRandomApi();
    void saveApi();

    // Base64 text to ASCII, up to the first NUL byte.
    static QString base64_decode(const QString& text);
    // Epoch seconds of the date's local midnight times the stamp factor.
    static QString encodeDate(const QDate& date);

private:
    ISettings& settings_;
    QStringList hosts_;
    QStringList backupHosts_;
    QString currentHost_;
    QString apiKey_;
    QDate switchDate_;
    QString altHost_;
};

// Maps the location the client first ran in to a regional website.
class WebSiteSwitcher {
public:
    struct Info {
        QString location;
        QString website;
        QString adUrlFieldName;
    };

    explicit WebSiteSwitcher(ISettings& settings);

    bool isInList() const;
    QVector<Info>::const_iterator findInInfos() const;
    QString getUrl() const;
    QString getAdUrlApiFieldName() const;

private:
    ISettings& settings_;
    QVector<Info> infos_;
};

}  // namespace vpn
