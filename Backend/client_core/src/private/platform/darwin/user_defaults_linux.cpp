#include "platform/darwin/user_defaults.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

#include "platform/darwin/user_store.h"

// A suite is an owner-only JSON file of the user's; each change is written at once.
namespace darwin {

namespace {
std::mutex suiteMutex;
}

UserDefaults::UserDefaults(QString suiteName) : suite_(std::move(suiteName)) {}

QString UserDefaults::file() const {
    return "defaults." + suite_ + ".json";
}

void UserDefaults::setDate(const QString& key, const QDateTime& value) {
    std::lock_guard<std::mutex> lock(suiteMutex);
    QJsonObject all = QJsonDocument::fromJson(user_store::read(file())).object();
    all[key] = value.toUTC().toString(Qt::ISODateWithMs);
    user_store::write(file(), QJsonDocument(all).toJson(QJsonDocument::Compact));
}

QDateTime UserDefaults::date(const QString& key) const {
    std::lock_guard<std::mutex> lock(suiteMutex);
    const QJsonObject all = QJsonDocument::fromJson(user_store::read(file())).object();
    return QDateTime::fromString(all[key].toString(), Qt::ISODateWithMs);
}

bool UserDefaults::synchronize() {
    return true;
}

}  // namespace darwin
