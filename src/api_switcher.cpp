#include "api_switcher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

#include "app_build_settings.h"

namespace vpn {

namespace {

QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString toBase64(const char* text) {
    return QString::fromLatin1(QByteArray(text).toBase64());
}

// Before this UTC date the host list is in force, from it on the backup list.
QDate switchDate() {
    return QDateTime::fromSecsSinceEpoch(1703289600, Qt::UTC).date();
}

}  // namespace

ApiSwitcher::ApiSwitcher(ISettings& settings)
    : ApiSwitcher(settings, {}, {toBase64(build::kApiHost)}, toBase64(build::kAltApiHost)) {}

ApiSwitcher::ApiSwitcher(ISettings& settings, QStringList hosts, QStringList backupHosts, QString altHost)
    : settings_(settings),
      hosts_(std::move(hosts)),
      backupHosts_(std::move(backupHosts)),
      apiKey_(settings.getApiKey()),
      switchDate_(switchDate()),
      altHost_(std::move(altHost)) {
    qDebug() << "ApiSwitcher:" << this << apiKey_;
}

QString ApiSwitcher::getApi(bool alt) {
    if (alt) {
        QString host = base64_decode(altHost_);
        host.remove(QStringLiteral("https://"));
        host.remove(QStringLiteral("http://"));
        return QStringLiteral("https://%1").arg(host);
    }
    if (!pickSavedApi()) {
        pickRandomApi();
    }
    return QStringLiteral("https://%1").arg(currentHost_);
}

bool ApiSwitcher::pickSavedApi() {
    qDebug() << "try pickSavedApi, apiKey:" << apiKey_ << this;
    if (apiKey_.isEmpty()) {
        return false;
    }
    if (QDate::currentDate() >= switchDate_ || backupHosts_.isEmpty()) {
        for (const auto& entry : backupHosts_) {
            const QString host = base64_decode(entry);
            if (md5Hex(host) == apiKey_) {
                currentHost_ = host;
                qDebug() << "Saved backup URL:" << host << "PICKED";
                return true;
            }
        }
        return false;
    }
    for (const auto& host : hosts_) {
        if (md5Hex(host) == apiKey_) {
            currentHost_ = host;
            qDebug() << "Saved URL:" << host << "PICKED";
            return true;
        }
    }
    return false;
}

void ApiSwitcher::pickRandomApi() {
    qDebug() << "pickRandomApi";
    if (hosts_.isEmpty() && backupHosts_.isEmpty()) {
        return;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int r = std::rand();
    if (QDate::currentDate() < switchDate_) {
        if (hosts_.isEmpty()) {
            return;
        }
        const int index = r % hosts_.size();
        qDebug() << "Random url idx:" << index << "url:" << hosts_.at(index);
        currentHost_ = hosts_.at(index);
    } else {
        if (backupHosts_.isEmpty()) {
            return;
        }
        const int index = r % backupHosts_.size();
        qDebug() << "Random backup url idx:" << index << "url:" << backupHosts_.at(index);
        currentHost_ = base64_decode(backupHosts_.at(index));
    }
    saveApi();
}

void ApiSwitcher::saveApi() {
    apiKey_ = md5Hex(currentHost_);
    settings_.setApiKey(apiKey_);
}

QString ApiSwitcher::base64_decode(const QString& text) {
    const QByteArray bytes = QByteArray::fromBase64(text.toUtf8());
    return QString::fromLatin1(bytes.constData(), static_cast<int>(qstrnlen(bytes.constData(), bytes.size())));
}

QString ApiSwitcher::encodeDate(const QDate& date) {
    return QString::number(date.startOfDay().toSecsSinceEpoch() * build::kLoaderFactor);
}

WebSiteSwitcher::WebSiteSwitcher(ISettings& settings) : settings_(settings) {
    infos_.append({QStringLiteral("sa"), QString::fromLatin1(build::kWebsiteArHost), QStringLiteral("url_ar")});
    infos_.append({QStringLiteral("ru"), QString::fromLatin1(build::kWebsiteRuHost), QStringLiteral("url_ru")});
}

QVector<WebSiteSwitcher::Info>::const_iterator WebSiteSwitcher::findInInfos() const {
    const QString location = settings_.getFirstRunLocation().toLower();
    for (auto it = infos_.cbegin(); it != infos_.cend(); ++it) {
        if (it->location.toLower() == location) {
            return it;
        }
    }
    return infos_.cend();
}

bool WebSiteSwitcher::isInList() const {
    return findInInfos() != infos_.cend();
}

QString WebSiteSwitcher::getUrl() const {
    const auto it = findInInfos();
    return it == infos_.cend() ? QString::fromLatin1(build::kWebsiteHost) : it->website;
}

QString WebSiteSwitcher::getAdUrlApiFieldName() const {
    const auto it = findInInfos();
    return it == infos_.cend() ? QStringLiteral("url") : it->adUrlFieldName;
}

}  // namespace vpn
