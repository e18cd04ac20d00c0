#include "utils/keychain_utils.h"

#include <cstring>

#include "logger/logger.h"

namespace kc = darwin::keychain;

namespace {

std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

kc::Query genericOf(const char* service) {
    kc::Query q;
    q.itemClass = kc::ItemClass::GenericPassword;
    q.service = text(service);
    return q;
}

void addTrusted(KeyChainUtils::TrustedApps& apps, const char* path) {
    kc::TrustedApplication app;
    if (kc::createTrustedApplication(path, app) == kc::errSecSuccess) apps.push_back(app);
}

kc::Item genericItem(const char* label, const char* generic, const char* service, const char* description,
                     const char* password) {
    kc::Item item;
    item.itemClass = kc::ItemClass::GenericPassword;
    item.label = text(label);
    item.generic = text(generic);
    item.service = text(service);
    item.description = text(description);
    item.data = QByteArray(password ? password : "", password ? static_cast<int>(std::strlen(password)) : 0);
    return item;
}

}  // namespace

kc::PersistentRef KeyChainUtils::searchKeychainCopyMatching(const char* service) {
    kc::PersistentRef ref;
    kc::copyFirstMatching(genericOf(service), ref);  // nothing found leaves it empty
    return ref;
}

bool KeyChainUtils::createKeychainItem(const char* generic, const char* password, const char* label,
                                       const char* service, const char* description) {
    kc::Keychain keychain;
    kc::OSStatus status = kc::copyDomainDefault(kc::Domain::User, keychain);
    if (status != kc::errSecSuccess) {
        LOG->error("SecKeychainCopyDomainDefault return: {}", status);
        return false;
    }
    kc::unlock(keychain);
    TrustedApps apps = trustedApps();
    kc::Access access;
    status = kc::createAccess(macSecAccessIkev2, apps, access);
    if (status != kc::errSecSuccess) {
        LOG->error("SecAccessCreate status return: {}", status);
        releaseArrayApps(apps);
        return false;
    }
    status = kc::createItem(keychain, genericItem(label, generic, service, description, password), access);
    if (status != kc::errSecSuccess) LOG->error("SecKeychainItemCreateFromContent status return: {}", status);
    releaseArrayApps(apps);
    return status == kc::errSecSuccess;
}

void KeyChainUtils::removeKeychainItem(const char* service) {
    const kc::OSStatus status = kc::deleteMatching(genericOf(service));
    if (status != kc::errSecSuccess) LOG->error("SecItemDelete status return: {}", status);
}

KeyChainUtils::TrustedApps KeyChainUtils::trustedApps() {
    TrustedApps apps;
    addTrusted(apps, nullptr);
    addTrusted(apps, kVpnAgentPath);
    return apps;
}

KeyChainUtils::TrustedApps KeyChainUtils::trustedAppsHelper() {
    TrustedApps apps;
    addTrusted(apps, kVpnAgentPath);
    return apps;
}

void KeyChainUtils::releaseArrayApps(TrustedApps& apps) {
    apps.clear();
}

bool KeyChainUtils::setUsernameAndPassword(const char* label, const char* service, const char* description,
                                           const char* account, const char* password) {
    const QByteArray data(password ? password : "", password ? static_cast<int>(std::strlen(password)) : 0);
    kc::PersistentRef existing;
    if (kc::copyFirstMatching(genericOf(service), existing) == kc::errSecSuccess)
        return kc::updateFirst(genericOf(service), data, text(account)) == kc::errSecSuccess;

    kc::Keychain keychain;
    if (kc::copyDomainDefault(kc::Domain::System, keychain) != kc::errSecSuccess) return false;
    if (kc::unlock(keychain) != kc::errSecSuccess) return false;
    TrustedApps apps = trustedAppsHelper();
    kc::Access access;
    const kc::OSStatus accessStatus = kc::createAccess(macSecAccessIkev2, apps, access);
    releaseArrayApps(apps);
    if (accessStatus != kc::errSecSuccess) return false;
    return kc::createItem(keychain, genericItem(label, account, service, description, password), access) ==
           kc::errSecSuccess;
}
