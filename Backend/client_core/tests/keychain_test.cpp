// The keychain utilities over the keychain stand-in's file store.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include "log_capture_fixture.h"
#include "platform/darwin/user_store.h"
#include "utils/keychain_utils.h"

namespace kc = darwin::keychain;

namespace {

class KeychainTest : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        folder_ = QString(KESTRAVA_TEST_STORE_DIR) + "/" +
                  QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(folder_).removeRecursively();
        darwin::user_store::test::setFolder(folder_);
        kc::test::reset();
    }
    void TearDown() override {
        kc::test::reset();
        darwin::user_store::test::setFolder({});
        QDir(folder_).removeRecursively();
        LogCaptureTest::TearDown();
    }

    static bool create(const char* generic, const char* password) {
        return KeyChainUtils::createKeychainItem(generic, password, macLocalizedDescriptionIkev2,
                                                 macLocalizedDescriptionIkev2, macDescriptionPasswordIkev2);
    }
    static kc::Item itemOf(const char* service) {
        kc::Item item;
        kc::Query q;
        q.service = service;
        EXPECT_EQ(kc::copyFirstItem(q, item), kc::errSecSuccess);
        return item;
    }
    bool logged(const std::string& text) const {
        for (const auto& l : lines())
            if (l.text == text) return true;
        return false;
    }
    static std::string joined(const std::vector<kc::TrustedApplication>& apps) {
        std::string out;
        for (const auto& a : apps) out += (out.empty() ? "" : ",") + (a.path == kVpnAgent ? a.path : "self");
        return out;
    }
    static constexpr const char* kVpnAgent = KeyChainUtils::kVpnAgentPath;

    QString folder_;
};

TEST_F(KeychainTest, CreatesTheIkev2ItemReadableByTheAgentInAnOwnerOnlyStore) {
    ASSERT_TRUE(create("alice", "s3cret"));
    const kc::Item item = itemOf(macLocalizedDescriptionIkev2);
    EXPECT_EQ(item.itemClass, kc::ItemClass::GenericPassword);
    EXPECT_EQ(item.label, "Kestrava IKEv2");
    EXPECT_EQ(item.generic, "alice");
    EXPECT_EQ(item.service, "Kestrava IKEv2");
    EXPECT_EQ(item.description, "Kestrava IKEv2 password");
    EXPECT_EQ(item.data, QByteArray("s3cret"));
    EXPECT_EQ(item.access.descriptor, "Kestrava IKEv2 SecAccess");
    EXPECT_EQ(joined(item.access.trusted), "self,/usr/libexec/neagent");

    const kc::PersistentRef ref = KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2);
    ASSERT_FALSE(ref.isEmpty());
    EXPECT_FALSE(ref.contains("s3cret"));
    kc::Item resolved;
    ASSERT_EQ(kc::resolve(ref, resolved), kc::errSecSuccess);
    EXPECT_EQ(resolved.data, QByteArray("s3cret"));

    struct stat st {};
    const QStringList files = QDir(folder_).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    ASSERT_EQ(::stat(QFile::encodeName(QDir(folder_).filePath(files[0])).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& l : lines()) EXPECT_EQ(l.text.find("s3cret"), std::string::npos) << l.text;
}

// Remove, create and search as the IKEv2 connection uses them.
TEST_F(KeychainTest, ItemLifecycleTable) {
    // Removing with none present logs the not-found status and changes nothing.
    KeyChainUtils::removeKeychainItem(macLocalizedDescriptionIkev2);
    EXPECT_TRUE(logged("SecItemDelete status return: -25300"));
    EXPECT_TRUE(KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2).isEmpty());

    // Create never replaces: the first item stays.
    ASSERT_TRUE(create("alice", "one"));
    EXPECT_FALSE(create("bob", "two"));
    EXPECT_TRUE(logged("SecKeychainItemCreateFromContent status return: -25299"));
    EXPECT_EQ(itemOf(macLocalizedDescriptionIkev2).data, QByteArray("one"));

    // Search is by service only; another service's item is not found.
    ASSERT_TRUE(KeyChainUtils::createKeychainItem("x", "y", "other", "Other service", "d"));
    const kc::PersistentRef first = KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2);
    EXPECT_NE(first, KeyChainUtils::searchKeychainCopyMatching("Other service"));
    EXPECT_TRUE(KeyChainUtils::searchKeychainCopyMatching("No such service").isEmpty());

    // Remove then create: one item again, under a new reference.
    lines().clear();
    KeyChainUtils::removeKeychainItem(macLocalizedDescriptionIkev2);
    EXPECT_TRUE(lines().empty());
    ASSERT_TRUE(create("alice", "three"));
    const kc::PersistentRef second = KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2);
    EXPECT_NE(first, second);
    kc::Item gone;
    EXPECT_EQ(kc::resolve(first, gone), kc::errSecItemNotFound);
    EXPECT_EQ(itemOf("Other service").data, QByteArray("y"));

    // Zero-length generic attribute and password still make an item.
    KeyChainUtils::removeKeychainItem(macLocalizedDescriptionIkev2);
    ASSERT_TRUE(create("", ""));
    const kc::Item empty = itemOf(macLocalizedDescriptionIkev2);
    EXPECT_EQ(empty.generic, "");
    EXPECT_TRUE(empty.data.isEmpty());
}

TEST_F(KeychainTest, TrustedApplicationsThatCannotBeMadeAreLeftOut) {
    struct Case {
        std::vector<std::string> refused;  // "" is this application
        std::string trustedApps, trustedAppsHelper;
    };
    const std::vector<Case> cases = {
        {{}, "self,/usr/libexec/neagent", "/usr/libexec/neagent"},
        {{kVpnAgent}, "self", ""},
        {{""}, "/usr/libexec/neagent", "/usr/libexec/neagent"},
        {{"", kVpnAgent}, "", ""},
    };
    for (const auto& c : cases) {
        kc::test::reset();
        for (const auto& r : c.refused) kc::test::refuseTrustedApplication(r);
        auto apps = KeyChainUtils::trustedApps();
        EXPECT_EQ(joined(apps), c.trustedApps);
        KeyChainUtils::releaseArrayApps(apps);
        EXPECT_TRUE(apps.empty());
        EXPECT_EQ(joined(KeyChainUtils::trustedAppsHelper()), c.trustedAppsHelper);

        KeyChainUtils::removeKeychainItem(macLocalizedDescriptionIkev2);
        ASSERT_TRUE(create("alice", "pw"));
        EXPECT_EQ(joined(itemOf(macLocalizedDescriptionIkev2).access.trusted), c.trustedApps);
    }
}

TEST_F(KeychainTest, EachFailingStepGivesFalseAndItsStatusAndWritesNothing) {
    struct Case {
        kc::test::Step step;
        std::string log;  // empty: the step's result is not looked at
        bool created;
    };
    const std::vector<Case> cases = {
        {kc::test::Step::CopyDefault, "SecKeychainCopyDomainDefault return: -25307", false},
        {kc::test::Step::Unlock, "", true},
        {kc::test::Step::CreateAccess, "SecAccessCreate status return: -25307", false},
        {kc::test::Step::CreateItem, "SecKeychainItemCreateFromContent status return: -25307", false},
    };
    for (const auto& c : cases) {
        lines().clear();
        kc::test::failNext(c.step, kc::errSecNoDefaultKeychain);
        EXPECT_EQ(create("alice", "pw"), c.created) << c.log;
        if (!c.log.empty()) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
        EXPECT_EQ(KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2).isEmpty(), !c.created);
        KeyChainUtils::removeKeychainItem(macLocalizedDescriptionIkev2);
    }
    // A failing search is an empty reference; a failing removal only logs.
    ASSERT_TRUE(create("alice", "pw"));
    kc::test::failNext(kc::test::Step::Search, kc::errSecInteractionNotAllowed);
    EXPECT_TRUE(KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2).isEmpty());
    kc::test::failNext(kc::test::Step::Delete, kc::errSecInteractionNotAllowed);
    KeyChainUtils::removeKeychainItem(macLocalizedDescriptionIkev2);
    EXPECT_TRUE(logged("SecItemDelete status return: -25308"));
    EXPECT_FALSE(KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2).isEmpty());
}

TEST_F(KeychainTest, SetUsernameAndPasswordUpdatesOrCreates) {
    ASSERT_TRUE(KeyChainUtils::setUsernameAndPassword("L", "S", "D", "acct", "first"));
    kc::Item item = itemOf("S");
    EXPECT_EQ(item.generic, "acct");
    EXPECT_EQ(joined(item.access.trusted), "/usr/libexec/neagent");
    ASSERT_TRUE(KeyChainUtils::setUsernameAndPassword("L", "S", "D", "acct2", "second"));
    item = itemOf("S");
    EXPECT_EQ(item.data, QByteArray("second"));
    EXPECT_EQ(item.account, "acct2");

    for (auto step : {kc::test::Step::CopyDefault, kc::test::Step::Unlock, kc::test::Step::CreateAccess,
                      kc::test::Step::CreateItem}) {
        kc::test::failNext(step, kc::errSecIO);
        EXPECT_FALSE(KeyChainUtils::setUsernameAndPassword("L", "T", "D", "a", "p"));
        kc::test::reset();
    }
    kc::test::failNext(kc::test::Step::Update, kc::errSecIO);
    EXPECT_FALSE(KeyChainUtils::setUsernameAndPassword("L", "S", "D", "a", "p"));
    EXPECT_TRUE(lines().empty());  // neither operation logs
}

// Room for the proxy password lookup: internet items by host, port, protocol and account.
TEST_F(KeychainTest, InternetPasswordItemsAreFoundByServerPortProtocolAndAccount) {
    kc::Keychain keychain;
    ASSERT_EQ(kc::copyDomainDefault(kc::Domain::User, keychain), kc::errSecSuccess);
    kc::Item proxy;
    proxy.itemClass = kc::ItemClass::InternetPassword;
    proxy.server = "proxy.example";
    proxy.port = 3128;
    proxy.protocol = "htpx";
    proxy.account = "bob";
    proxy.data = "pw";
    ASSERT_EQ(kc::createItem(keychain, proxy, {}), kc::errSecSuccess);
    EXPECT_EQ(kc::createItem(keychain, proxy, {}), kc::errSecDuplicateItem);

    kc::Query q;
    q.itemClass = kc::ItemClass::InternetPassword;
    q.server = "proxy.example";
    q.port = 3128;
    q.protocol = "htpx";
    q.account = "bob";
    kc::Item found;
    ASSERT_EQ(kc::copyFirstItem(q, found), kc::errSecSuccess);
    EXPECT_EQ(found.data, QByteArray("pw"));
    q.port = 8080;
    EXPECT_EQ(kc::copyFirstItem(q, found), kc::errSecItemNotFound);
    kc::Query generic;
    generic.server = "proxy.example";
    EXPECT_EQ(kc::copyFirstItem(generic, found), kc::errSecItemNotFound);
}

}  // namespace
