// Recording, resetting and writing back the DNS settings of every network
// service, against the fake networksetup inside the sandbox.
#include "common/platform/mac_platform.h"
#include "fake_mac_fixture.h"

namespace {

using Platform = utils_test::MacPlatform;
using Words = std::vector<std::string>;

class SavedDns : public FakeMacTest {
protected:
    void SetUp() override {
        FakeMacTest::SetUp();
        auto list = fakemac::services();
        for (auto& s : list) {
            if (s.name == "Ethernet")
                s = {s.name, s.device, s.hardwarePort, true, {"9.9.9.9", "149.112.112.112"}, {"corp.example"}, s.id};
            if (s.name == "Wi-Fi") s.search = {"home.example", "lab.example"};
        }
        fakemac::saveServices(list);
    }

    static std::vector<Argv> setCalls() {
        std::vector<Argv> out;
        for (const auto& args : calls("networksetup")) {
            if (args.at(0).rfind("-set", 0) == 0) out.push_back(args);
        }
        return out;
    }
};

TEST_F(SavedDns, SetDnsClearsSearchDomainsAndDelDnsWritesAllBack) {
    ASSERT_TRUE(Platform::setDNS());
    for (const auto& s : fakemac::services()) EXPECT_TRUE(s.search.empty()) << s.name;
    EXPECT_EQ(service("Ethernet").dns, (Words{"9.9.9.9", "149.112.112.112"}));
    // Only what changes runs: the servers stay, a service without search domains is left alone.
    EXPECT_EQ(setCalls(),
              (std::vector<Argv>{{"-setsearchdomains", "Ethernet", "Empty"}, {"-setsearchdomains", "Wi-Fi", "Empty"}}));

    // The disabled service is recorded under its name, without "*".
    fakemac::clearJournal();
    ASSERT_TRUE(Platform::delDNS());
    EXPECT_EQ(setCalls(), (std::vector<Argv>{
                              {"-setdnsservers", "Ethernet", "9.9.9.9", "149.112.112.112"},
                              {"-setsearchdomains", "Ethernet", "corp.example"},
                              {"-setdnsservers", "Thunderbolt Bridge", "Empty"},
                              {"-setsearchdomains", "Thunderbolt Bridge", "Empty"},
                              {"-setdnsservers", "Wi-Fi", "Empty"},
                              {"-setsearchdomains", "Wi-Fi", "home.example", "lab.example"},
                          }));
    EXPECT_EQ(service("Wi-Fi").search, (Words{"home.example", "lab.example"}));
    EXPECT_EQ(service("Ethernet").search, Words{"corp.example"});
}

TEST_F(SavedDns, SecondSetDnsKeepsTheFirstRecordedSearchDomains) {
    ASSERT_TRUE(Platform::setDNS());
    ASSERT_TRUE(Platform::setDNS());
    ASSERT_TRUE(Platform::delDNS());
    EXPECT_EQ(service("Ethernet").search, Words{"corp.example"});
    EXPECT_EQ(service("Wi-Fi").search, (Words{"home.example", "lab.example"}));

    // After the write-back a new recording takes what is there now.
    auto list = fakemac::services();
    list[0].search = {"new.example"};
    fakemac::saveServices(list);
    ASSERT_TRUE(Platform::setDNS());
    ASSERT_TRUE(Platform::delDNS());
    EXPECT_EQ(service("Ethernet").search, Words{"new.example"});
}

TEST_F(SavedDns, ListingFailureChangesNothing) {
    fail("networksetup", {"-listallnetworkservices"}, "", 1);
    EXPECT_FALSE(Platform::collectNewServiceDNS());
    EXPECT_FALSE(Platform::setDNS());
    EXPECT_TRUE(setCalls().empty());
    EXPECT_TRUE(Platform::delDNS());  // nothing recorded, nothing to write back
    EXPECT_TRUE(setCalls().empty());
}

TEST_F(SavedDns, ServicesWithoutARecordAreLeftAlone) {
    // Wi-Fi's servers answer with an error; Ethernet's search domains cannot be read.
    fail("networksetup", {"-getdnsservers", "Wi-Fi"}, "Error: could not read\n", 0);
    fail("networksetup", {"-getsearchdomains", "Ethernet"}, "", 4);
    ASSERT_TRUE(Platform::setDNS());
    EXPECT_EQ(service("Wi-Fi").search, (Words{"home.example", "lab.example"}));
    EXPECT_EQ(service("Ethernet").search, Words{"corp.example"});
    ASSERT_TRUE(Platform::delDNS());
    for (const auto& args : setCalls()) {
        EXPECT_NE(args.at(1), "Wi-Fi");
        EXPECT_FALSE(args.at(0) == "-setsearchdomains" && args.at(1) == "Ethernet");
    }
}

TEST_F(SavedDns, ServiceNamedTwiceIsQueriedOnce) {
    fail("networksetup", {"-listallnetworkservices"},
         "An asterisk (*) denotes that a network service is disabled.\nEthernet\n*Ethernet\nWi-Fi\n", 0);
    ASSERT_TRUE(Platform::collectNewServiceDNS());
    int queries = 0;
    for (const auto& args : calls("networksetup")) queries += args == Argv{"-getdnsservers", "Ethernet"};
    EXPECT_EQ(queries, 1);
}

// The listing of tests/samples/macos/networksetup-listallnetworkservices-1.txt:
// its first line is a note, and networksetup is asked only about services.
TEST_F(SavedDns, TheListingsNoteLineIsNoService) {
    fail(
        "networksetup", {"-listallnetworkservices"},
        "An asterisk (*) denotes that a network service is disabled.\nUSB 10/100/1000 LAN\nWi-Fi\nThunderbolt Bridge\n",
        0);
    ASSERT_TRUE(Platform::collectNewServiceDNS());
    std::vector<std::string> asked;
    for (const auto& args : calls("networksetup"))
        if (args.at(0) == "-getdnsservers") asked.push_back(args.at(1));
    EXPECT_EQ(asked, (std::vector<std::string>{"USB 10/100/1000 LAN", "Wi-Fi", "Thunderbolt Bridge"}));
}

TEST_F(SavedDns, NewRecordingForgetsServicesThatWentAway) {
    ASSERT_TRUE(Platform::collectNewServiceDNS());
    auto list = fakemac::services();
    list.erase(list.begin() + 1);  // Wi-Fi
    fakemac::saveServices(list);
    ASSERT_TRUE(Platform::collectNewServiceDNS());
    fakemac::clearJournal();
    ASSERT_TRUE(Platform::delDNS());
    for (const auto& args : setCalls()) EXPECT_NE(args.at(1), "Wi-Fi");
}

TEST_F(SavedDns, SetDnsStopsAtTheFirstFailingService) {
    auto list = fakemac::services();
    for (auto& s : list)
        if (s.name == "Thunderbolt Bridge") s.search = {"bridge.example"};
    fakemac::saveServices(list);
    fail("networksetup", {"-setsearchdomains", "Thunderbolt Bridge", "Empty"}, "", 4);
    EXPECT_FALSE(Platform::setDNS());
    EXPECT_TRUE(service("Ethernet").search.empty());
    EXPECT_EQ(service("Wi-Fi").search, (Words{"home.example", "lab.example"}));
}

TEST_F(SavedDns, DelDnsStopsAtTheFirstFailingService) {
    ASSERT_TRUE(Platform::setDNS());
    fail("networksetup", {"-setdnsservers", "Thunderbolt Bridge", "..."}, "", 4);
    fakemac::clearJournal();
    EXPECT_FALSE(Platform::delDNS());
    EXPECT_EQ(service("Ethernet").search, Words{"corp.example"});
    EXPECT_TRUE(service("Wi-Fi").search.empty());
    for (const auto& args : setCalls()) EXPECT_NE(args.at(1), "Wi-Fi");

    // The failed write-back is still held: a later one restores everything.
    fakemac::clearFaults();
    ASSERT_TRUE(Platform::setDNS());
    ASSERT_TRUE(Platform::delDNS());
    EXPECT_EQ(service("Wi-Fi").search, (Words{"home.example", "lab.example"}));
}

}  // namespace
