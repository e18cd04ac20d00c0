#include "platform/darwin/keychain.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/darwin/user_store.h"

// The keychain is one JSON file of the user's, mode 0600. Every call reads
// it and every change writes it whole: slow, but nothing is cached that
// another process could have changed.
namespace darwin::keychain {

namespace {

const QString kStoreName = QStringLiteral("login.keychain.json");

std::recursive_mutex storeMutex;
#ifdef KESTRAVA_TEST_HOOKS
std::map<int, OSStatus> failures;
std::set<std::string> refusedApps;
#endif

OSStatus injected(int step) {
#ifdef KESTRAVA_TEST_HOOKS
    auto it = failures.find(step);
    if (it == failures.end()) return errSecSuccess;
    const OSStatus status = it->second;
    failures.erase(it);
    return status;
#else
    (void)step;
    return errSecSuccess;
#endif
}

enum StepNo { CopyDefault, Unlock, TrustedApp, CreateAccess, CreateItem, Search, Delete, Update };

QString str(const std::string& s) {
    return QString::fromStdString(s);
}
std::string str(const QJsonValue& v) {
    return v.toString().toStdString();
}

QJsonObject toJson(const Item& item, const QByteArray& ref) {
    QJsonArray trusted;
    for (const auto& app : item.access.trusted) trusted.append(str(app.path));
    return QJsonObject{
        {"class", item.itemClass == ItemClass::GenericPassword ? "genp" : "inet"},
        {"labl", str(item.label)},
        {"gena", str(item.generic)},
        {"svce", str(item.service)},
        {"desc", str(item.description)},
        {"acct", str(item.account)},
        {"srvr", str(item.server)},
        {"port", item.port},
        {"ptcl", str(item.protocol)},
        {"data", QString::fromLatin1(item.data.toBase64())},
        {"access", str(item.access.descriptor)},
        {"trusted", trusted},
        {"ref", QString::fromLatin1(ref.toHex())},
    };
}

Item fromJson(const QJsonObject& o) {
    Item item;
    item.itemClass = o["class"].toString() == "inet" ? ItemClass::InternetPassword : ItemClass::GenericPassword;
    item.label = str(o["labl"]);
    item.generic = str(o["gena"]);
    item.service = str(o["svce"]);
    item.description = str(o["desc"]);
    item.account = str(o["acct"]);
    item.server = str(o["srvr"]);
    item.port = static_cast<uint16_t>(o["port"].toInt());
    item.protocol = str(o["ptcl"]);
    item.data = QByteArray::fromBase64(o["data"].toString().toLatin1());
    item.access.descriptor = str(o["access"]);
    for (const auto& app : o["trusted"].toArray()) item.access.trusted.push_back({app.toString().toStdString()});
    return item;
}

QJsonArray load() {
    return QJsonDocument::fromJson(user_store::read(kStoreName)).object()["items"].toArray();
}

bool save(const QJsonArray& items) {
    return user_store::write(kStoreName, QJsonDocument(QJsonObject{{"items", items}}).toJson(QJsonDocument::Compact));
}

bool matches(const Query& q, const Item& item) {
    if (item.itemClass != q.itemClass) return false;
    if (q.service && *q.service != item.service) return false;
    if (q.server && *q.server != item.server) return false;
    if (q.port && *q.port != item.port) return false;
    if (q.protocol && *q.protocol != item.protocol) return false;
    if (q.account && *q.account != item.account) return false;
    return true;
}

bool sameIdentity(const Item& a, const Item& b) {
    if (a.itemClass != b.itemClass || a.account != b.account) return false;
    if (a.itemClass == ItemClass::GenericPassword) return a.service == b.service;
    return a.server == b.server && a.port == b.port && a.protocol == b.protocol;
}

std::string selfPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

QByteArray newRef() {
    static std::random_device device;
    QByteArray ref("kcrf");
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = device();
        ref.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return ref;
}

}  // namespace

OSStatus copyDomainDefault(Domain domain, Keychain& keychain) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(CopyDefault)) return s;
    keychain.domain = domain;
    return errSecSuccess;
}

OSStatus unlock(const Keychain&) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    return injected(Unlock);
}

OSStatus createTrustedApplication(const char* path, TrustedApplication& app) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(TrustedApp)) return s;
    // No path means the calling application.
    const std::string resolved = path ? std::string(path) : selfPath();
#ifdef KESTRAVA_TEST_HOOKS
    if (refusedApps.count(path ? resolved : std::string())) return errSecParam;
#endif
    if (resolved.empty()) return errSecParam;
    app.path = resolved;
    return errSecSuccess;
}

OSStatus createAccess(const std::string& descriptor, const std::vector<TrustedApplication>& trusted, Access& access) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(CreateAccess)) return s;
    access.descriptor = descriptor;
    access.trusted = trusted;
    return errSecSuccess;
}

OSStatus createItem(const Keychain&, const Item& item, const Access& access) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(CreateItem)) return s;
    QJsonArray items = load();
    for (const auto& v : items)
        if (sameIdentity(fromJson(v.toObject()), item)) return errSecDuplicateItem;
    Item stored = item;
    stored.access = access;
    items.append(toJson(stored, newRef()));
    return save(items) ? errSecSuccess : errSecIO;
}

OSStatus copyFirstMatching(const Query& query, PersistentRef& ref) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(Search)) return s;
    for (const auto& v : load())
        if (matches(query, fromJson(v.toObject()))) {
            ref = QByteArray::fromHex(v.toObject()["ref"].toString().toLatin1());
            return errSecSuccess;
        }
    return errSecItemNotFound;
}

OSStatus copyFirstItem(const Query& query, Item& item) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(Search)) return s;
    for (const auto& v : load()) {
        Item candidate = fromJson(v.toObject());
        if (matches(query, candidate)) {
            item = std::move(candidate);
            return errSecSuccess;
        }
    }
    return errSecItemNotFound;
}

OSStatus deleteMatching(const Query& query) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(Delete)) return s;
    QJsonArray kept;
    const QJsonArray items = load();
    for (const auto& v : items)
        if (!matches(query, fromJson(v.toObject()))) kept.append(v);
    if (kept.size() == items.size()) return errSecItemNotFound;
    return save(kept) ? errSecSuccess : errSecIO;
}

OSStatus updateFirst(const Query& query, const QByteArray& data, const std::string& account) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (OSStatus s = injected(Update)) return s;
    QJsonArray items = load();
    for (int i = 0; i < items.size(); ++i) {
        QJsonObject o = items[i].toObject();
        if (!matches(query, fromJson(o))) continue;
        o["data"] = QString::fromLatin1(data.toBase64());
        o["acct"] = str(account);
        items[i] = o;
        return save(items) ? errSecSuccess : errSecIO;
    }
    return errSecItemNotFound;
}

OSStatus resolve(const PersistentRef& ref, Item& item) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (ref.isEmpty()) return errSecParam;
    const QString hex = QString::fromLatin1(ref.toHex());
    for (const auto& v : load())
        if (v.toObject()["ref"].toString() == hex) {
            item = fromJson(v.toObject());
            return errSecSuccess;
        }
    return errSecItemNotFound;
}

#ifdef KESTRAVA_TEST_HOOKS
void test::failNext(Step step, OSStatus status) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    if (status == errSecSuccess)
        failures.erase(static_cast<int>(step));
    else
        failures[static_cast<int>(step)] = status;
}

void test::refuseTrustedApplication(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    refusedApps.insert(path);
}

void test::reset() {
    std::lock_guard<std::recursive_mutex> lock(storeMutex);
    failures.clear();
    refusedApps.clear();
}
#endif

}  // namespace darwin::keychain
