// The host-name resolver: real c-ares over real UDP against a DNS server of
// the test's own inside the sandbox.
#include "dns_server.h"
#include "ip_hostnames/dns_resolver.h"
#include "sandbox_fixture.h"

namespace {

class Resolver : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        server_ = std::make_unique<TestDnsServer>();
        resolver_ = std::make_unique<DnsResolver>();
        resolver_->setResolveDomainsCallbackHandler([this](DnsResolver::Results results) {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({std::move(results), std::this_thread::get_id()});
        });
    }
    void TearDown() override {
        resolver_->stop();
        resolver_.reset();
        server_.reset();
        SandboxTest::TearDown();
    }

    struct Call {
        DnsResolver::Results results;
        std::thread::id thread;
    };
    size_t callCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    Call call(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.at(i);
    }
    bool waitForCalls(size_t n) {
        return eventually([&] { return callCount() >= n; });
    }

    std::unique_ptr<TestDnsServer> server_;
    std::unique_ptr<DnsResolver> resolver_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace

TEST_F(Resolver, OneCallbackForTheWholeListIncludingNamesThatResolveToNothing) {
    server_->answer("two.test", {"198.51.100.1", "198.51.100.2"});
    server_->set("empty.test", {TestDnsServer::Kind::NoData, {}, 0});
    server_->answer("zero.test", {"0.0.0.0"});
    resolver_->resolveDomains({"two.test", "missing.test", "empty.test", "zero.test"});
    ASSERT_TRUE(waitForCalls(1));

    const DnsResolver::Results results = call(0).results;
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results.at("two.test").addresses, (std::vector<std::string>{"198.51.100.1", "198.51.100.2"}));
    EXPECT_FALSE(results.at("two.test").failed);
    EXPECT_EQ(results.at("zero.test").addresses, std::vector<std::string>{"0.0.0.0"});
    for (const char* nothing : {"missing.test", "empty.test"}) {
        EXPECT_TRUE(results.at(nothing).failed) << nothing;
        EXPECT_TRUE(results.at(nothing).addresses.empty()) << nothing;
    }
    EXPECT_EQ(server_->queries("two.test"), 1);
    EXPECT_NE(call(0).thread, std::this_thread::get_id());
    EXPECT_TRUE(logged("USER_ARG hostname: missing.test"));
}

TEST_F(Resolver, AnAnswerThatNeedsNoServerComesBeforeTheCallReturns) {
    resolver_->resolveDomains({"192.0.2.44"});
    ASSERT_EQ(callCount(), 1u);
    EXPECT_EQ(call(0).thread, std::this_thread::get_id());
    EXPECT_EQ(call(0).results.at("192.0.2.44").addresses, std::vector<std::string>{"192.0.2.44"});
}

// An empty batch and a replaced batch never call back; only the batches that
// ran to their end do.
TEST_F(Resolver, ANewBatchDropsTheOldOne) {
    server_->answer("slow.test", {"198.51.100.9"}, 1500);
    server_->answer("fast.test", {"198.51.100.10"});
    resolver_->resolveDomains({});
    resolver_->resolveDomains({"slow.test"});
    ASSERT_TRUE(eventually([&] { return server_->queries("slow.test") == 1; }));
    resolver_->resolveDomains({"fast.test"});
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(call(0).results.count("fast.test"), 1u);
    EXPECT_EQ(call(0).results.count("slow.test"), 0u);

    ASSERT_TRUE(eventually([&] { return server_->delayedReplies() == 0; }));
    resolver_->resolveDomains({"fast.test"});
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(callCount(), 2u);
    EXPECT_EQ(call(1).results.size(), 1u);
}

TEST_F(Resolver, ANameListedTwiceIsPendingOnce) {
    server_->answer("twice.test", {"198.51.100.3"});
    resolver_->resolveDomains({"twice.test", "twice.test"});
    // The second answer finds the batch already done and reports it again, whole.
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(call(1).results.size(), 1u);
    EXPECT_EQ(call(1).results.at("twice.test").addresses, std::vector<std::string>{"198.51.100.3"});
}

TEST_F(Resolver, StopWithALookupInFlight) {
    server_->set("silent.test", {TestDnsServer::Kind::Silent, {}, 0});
    resolver_->resolveDomains({"silent.test"});
    ASSERT_TRUE(eventually([&] { return server_->queries("silent.test") >= 1; }));
    resolver_->stop();
    EXPECT_EQ(callCount(), 0u);
}
