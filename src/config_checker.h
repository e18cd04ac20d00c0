#pragma once

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <mutex>
#include <utility>

#include "common/global/shared_types.h"
#include "gui/view/vpn_files_model.h"
#include "i_server_api.h"

namespace vpn {

class VpnManager;

// The outcome of importing or loading one profile.
struct ResultConfig {
    enum Status {
        LinkNotParsed = 0,
        Accepted = 1,
        SaveFailed = 2,
        Invalid = 3,
        NameRefused = 4,
        FileRefused = 5,  // detail: a file the profile names that cannot be read
        LinkRefused = 6,  // refusal and detail: what the link asks for that cannot connect here
        UnknownFormat = 7,
        FileTooLarge = 8,         // detail: a file the profile names, over the bound
        EncodingRefused = 9,      // detail: the profile's encoding ("UTF-16")
        LinesMissing = 10,        // detail: the OpenVPN words the profile lacks ("ca")
        LinkNotFile = 11,         // detail: the scheme of the link given as a file ("vmess://")
        KeyUnsupported = 12,      // a Shadowsocks key whose password has no ":"
        CredentialsRefused = 13,  // a user name or password openvpn would not get as typed
        KeyForm = 14,             // an ss:// key not in the form that is read
    };
    QPointer<VpnServerNodeItem> node;
    int status = Invalid;
    ShadowSocksConnectionResult::Refusal refusal = ShadowSocksConnectionResult::NotRefused;
    QString detail;
};

// The user's profiles on disk: import, protocol detection, load, credentials
// and removal. Operations answering bool "true = failure" say so.
class ConfigChecker : public QObject {
public:
    explicit ConfigChecker(VpnManager& manager, QObject* parent = nullptr);

    bool init();             // true = failure
    bool createConfigDir();  // true = failure
    const QString& folderPath() const;

    ResultConfig checkFile(const QString& filePath, const QString& fileName, const QString& userName,
                           const QString& password);
    ResultConfig checkLink(const QString& link, const QString& fileName);
    ResultConfig loadFiles(const QString& filePath, const QString& fileName);
    bool checkConfig(ResultConfig& result, const QString& text, const QString& profileName);  // true = not recognised

    bool isOpenVPNXorConfig(const QString& text, protocol::VpnProtocolType& type) const;
    bool isOpenVPNConfig(const QString& text, protocol::VpnProtocolType& type) const;
    bool isXRayShadowsocksConfig(const QString& text, protocol::VpnProtocolType& type) const;
    bool isXRayVlessConfig(const QString& text, protocol::VpnProtocolType& type) const;
    bool containsKeywords(const QString& text, const QStringList& words) const;

    // "vmess://" when text (a file's content or a picked address) is a
    // link of another scheme than http, https and file; empty otherwise.
    static QString linkScheme(const QString& text);

    bool readFile(const QString& path, QString& out);  // true = failure
    bool copyFile(const QString& source, QString& newPath, const QString& fileName,
                  protocol::VpnProtocolType type);  // true = failure
    bool saveFile(QString& newPath, const QString& fileName, const QString& text,
                  protocol::VpnProtocolType type);            // true = failure
    bool saveFile(const QString& path, const QString& text);  // true = failure

    QString saveCredentionFile(const QString& fileName, const QString& userName, const QString& password,
                               protocol::VpnProtocolType type);
    QPair<QString, QString> loadCredentials(const QString& profilePath);
    bool writeCredentialsFile(const QString& profilePath);  // true = written
    void deleteCredentialsFile(const QString& profilePath);
    // Removes the credentials file written last, if it is still there. Safe
    // from any thread: the fatal-signal report calls it off the GUI thread.
    void removeWrittenCredentials();
    bool createHiddenFile(const QString& path, const QString& userName, const QString& password);  // true = success
    bool removeHiddenFile(const QString& profilePath);
    bool removeConfig(const QString& profilePath);

    // why, when given, gets the refusal of a link that was read but cannot connect.
    std::pair<bool, QString> getSSconnectionInfoTag(const QString& link, ResultConfig* why = nullptr);
    QString generateXRayShadowsocksConfig(const ShadowSocksConnectionResult& info);
    QString generateVlessConfig(const ShadowSocksConnectionResult& info);

private:
    // Credentials left in files by an earlier release go to the keychain;
    // a file goes only once the keychain holds its profile's credentials.
    void moveOldCredentials(const QString& passPath);
    void sweepCredentialsFiles();

    QString folderPath_;
    VpnManager& manager_;
    std::mutex writtenMutex_;
    QByteArray written_;  // the credentials file on disk now, if any
};

}  // namespace vpn
