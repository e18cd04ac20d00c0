// IPv6 control over the fake networksetup's services.
#include "ipv6/ipv6_manager.h"
#include "sandbox_fixture.h"
#include "state/services.h"

namespace {

using Lines = std::vector<std::string>;

class Ipv6 : public SandboxTest {
protected:
    // Gives the services these IPv6 modes (and a name with blanks to the bridge).
    static void arrange() {
        auto list = fakemac::services();
        list[0].ipv6 = "Manual";
        list[0].ipv6Address = "2001:db8::10";
        list[0].ipv6Prefix = "64";
        list[0].ipv6Router = "2001:db8::1";
        list[1].ipv6 = "Off";
        list[2].ipv6 = "Automatic";
        fakemac::saveServices(list);
    }
    static std::string mode(const std::string& service) { return fakemac::findService(service)->ipv6; }
};

}  // namespace

TEST_F(Ipv6, OffThenBackAsItWas) {
    arrange();
    Ipv6Manager manager;
    EXPECT_EQ(manager.getInterfaces(), (Lines{"Ethernet", "Wi-Fi", "Thunderbolt Bridge"}));
    const auto state = manager.getState("Ethernet");
    EXPECT_EQ(state.mode, "Manual");
    EXPECT_EQ(state.address, "2001:db8::10");
    EXPECT_EQ(state.prefixLength, "64");
    EXPECT_EQ(state.router, "2001:db8::1");

    fakemac::clearJournal();
    ASSERT_TRUE(manager.setEnabled(false));
    EXPECT_EQ(journal(), (Lines{
                             "networksetup -listallnetworkservices",
                             "networksetup -getinfo Ethernet",
                             "networksetup -getinfo Wi-Fi",
                             "networksetup -getinfo Thunderbolt Bridge",
                             "networksetup -setv6off Ethernet",
                             "networksetup -setv6off Thunderbolt Bridge",
                         }));
    EXPECT_TRUE(logged("Save state for Ethernet: Manual, 2001:db8::10, 2001:db8::1, 64"));
    for (const char* s : {"Ethernet", "Wi-Fi", "Thunderbolt Bridge"}) EXPECT_EQ(mode(s), "Off") << s;

    ASSERT_TRUE(manager.setEnabled(true));
    EXPECT_EQ(fakemac::findService("Ethernet")->ipv6Address, "2001:db8::10");
    EXPECT_EQ(mode("Ethernet"), "Manual");
    EXPECT_EQ(mode("Wi-Fi"), "Off");
    EXPECT_EQ(mode("Thunderbolt Bridge"), "Automatic");

    // A second restore finds everything as saved and changes nothing.
    fakemac::clearJournal();
    ASSERT_TRUE(manager.setEnabled(true));
    EXPECT_EQ(journal().size(), 4u);
}

TEST_F(Ipv6, RestoreWithoutSaveAndAFailingList) {
    Ipv6Manager manager;
    ASSERT_TRUE(manager.setEnabled(true));
    EXPECT_EQ(journal().size(), 4u) << "nothing saved: nothing to put back";

    fakemac::addFault({"networksetup", {"-listallnetworkservices"}, 4, "", "", -1});
    fakemac::clearJournal();
    EXPECT_FALSE(manager.setEnabled(false));
    EXPECT_FALSE(manager.setEnabled(true));
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_EQ(countLogged("Could not get interfaces"), 2);
    EXPECT_TRUE(logged("Listing network services failed. Status: 1024"));

    fakemac::addFault(
        {"networksetup", {"-getinfo", "Ethernet"}, 0, "IPv6: Automatic\nIPv6 Thing: 1\nRouter: 192.168.1.1\n", "", -1});
    const auto state = manager.getState("Ethernet");
    EXPECT_EQ(state.mode, "Automatic");
    EXPECT_TRUE(logged("ipv6Manager::getState parse error, unknown name: IPv6 Thing"));
    EXPECT_EQ(countLogged("ipv6Manager::getState parse error, unknown name: Router"), 0);
}

TEST(Ipv6Trim, RemovesWhiteSpaceAtTheEnds) {
    std::string text = " \t IPv6 Router \r\n";
    EXPECT_EQ(test::ltrim(text), "IPv6 Router \r\n");
    EXPECT_EQ(test::rtrim(text), "IPv6 Router");
    std::string blank = " \n";
    EXPECT_EQ(test::trim(blank), "");
}
