#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The keychain (Security framework): the default keychain of a preference
// domain, access objects with trusted applications, password items and
// their queries. Results are the platform's status numbers.
namespace darwin::keychain {

using OSStatus = int32_t;
constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecIO = -36;
constexpr OSStatus errSecParam = -50;
constexpr OSStatus errSecNoSuchKeychain = -25294;
constexpr OSStatus errSecDuplicateItem = -25299;
constexpr OSStatus errSecItemNotFound = -25300;
constexpr OSStatus errSecNoDefaultKeychain = -25307;
constexpr OSStatus errSecInteractionNotAllowed = -25308;

enum class Domain { User, System };
enum class ItemClass { GenericPassword, InternetPassword };  // 'genp', 'inet'

struct Keychain {
    Domain domain = Domain::User;
};

// An application allowed to read an item without asking; an empty path is
// the calling application itself.
struct TrustedApplication {
    std::string path;
};

struct Access {
    std::string descriptor;
    std::vector<TrustedApplication> trusted;
};

// One item. Generic passwords are found by service; internet passwords by
// server, port, protocol and account.
struct Item {
    ItemClass itemClass = ItemClass::GenericPassword;
    std::string label;
    std::string generic;  // 'gena'
    std::string service;
    std::string description;
    std::string account;
    std::string server;
    uint16_t port = 0;
    std::string protocol;  // four-character code, e.g. "htpx"
    QByteArray data;
    Access access;
};

// Selects items of one class; unset fields match anything.
struct Query {
    ItemClass itemClass = ItemClass::GenericPassword;
    std::optional<std::string> service;
    std::optional<std::string> server;
    std::optional<uint16_t> port;
    std::optional<std::string> protocol;
    std::optional<std::string> account;
};

// An opaque reference that stays valid while its item exists; empty is none.
using PersistentRef = QByteArray;

OSStatus copyDomainDefault(Domain domain, Keychain& keychain);
OSStatus unlock(const Keychain& keychain);
OSStatus createTrustedApplication(const char* path, TrustedApplication& app);
OSStatus createAccess(const std::string& descriptor, const std::vector<TrustedApplication>& trusted, Access& access);
// Never replaces: an item with the same identity gives errSecDuplicateItem.
OSStatus createItem(const Keychain& keychain, const Item& item, const Access& access);
// The first match's persistent reference.
OSStatus copyFirstMatching(const Query& query, PersistentRef& ref);
OSStatus copyFirstItem(const Query& query, Item& item);
// Removes every match; errSecItemNotFound when there is none.
OSStatus deleteMatching(const Query& query);
// Sets the first match's data and account.
OSStatus updateFirst(const Query& query, const QByteArray& data, const std::string& account);
OSStatus resolve(const PersistentRef& ref, Item& item);

#ifdef KESTRAVA_TEST_HOOKS
namespace test {
enum class Step { CopyDefault, Unlock, TrustedApplication, CreateAccess, CreateItem, Search, Delete, Update };
// The next call of that step fails with this status (0 undoes it).
void failNext(Step step, OSStatus status);
// Trusted-application objects for this path cannot be made.
void refuseTrustedApplication(const std::string& path);
void reset();
}  // namespace test
#endif

}  // namespace darwin::keychain
