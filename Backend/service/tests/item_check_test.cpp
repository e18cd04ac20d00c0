// What may reach a pf file, a pf table or a route argument.
#include <gtest/gtest.h>

#include "split_tunneling/item_check.h"

using namespace itemcheck;

TEST(ItemCheck, OneWholeItemOrNothing) {
    struct Case {
        std::string text;
        bool address, network, table, host, interfaceName;
    } cases[] = {
        {"1.2.3.4", true, true, true, true, false},
        {"10.0.0.0/8", false, true, true, false, false},
        {"0.0.0.0/0", false, true, true, false, false},
        {"10.0.0.0/33", false, false, false, false, false},
        {"2001:db8::1", false, false, true, false, false},
        {"2001:db8::/32", false, false, true, false, false},
        {"vpn.example.com", false, false, false, true, false},
        {"vpn.example.com.", false, false, false, true, false},
        {"utun3", false, false, false, true, true},
        {"", false, false, false, false, false},
        {"1.2.3", false, false, false, true, false},
        {"01.2.3.4", false, false, false, true, false},
        {"1.2.3.4 ", false, false, false, false, false},
        {" 1.2.3.4", false, false, false, false, false},
        {"1.2.3.4\n", false, false, false, false, false},
        {"1.2.3.4\nblock all", false, false, false, false, false},
        {"1.2.3.4 } pass all {", false, false, false, false, false},
        {"1.2.3.4/", false, false, false, false, false},
        {"1.2.3.4/-1", false, false, false, false, false},
        {"-F", false, false, false, false, false},
        {"-host.example", false, false, false, false, false},
        {"a..example", false, false, false, false, false},
        {"bad_label-.example", false, false, false, false, false},
        {std::string(64, 'a') + ".example", false, false, false, false, false},
        {"en0;rm", false, false, false, false, false},
        {"verylonginterface0", false, false, false, true, false},
        {std::string("1.2.3.4\0x", 9), false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isIpv4Address(c.text), c.address) << c.text;
        EXPECT_EQ(isIpv4Network(c.text), c.network) << c.text;
        EXPECT_EQ(isTableAddress(c.text), c.table) << c.text;
        EXPECT_EQ(isHostName(c.text), c.host) << c.text;
        EXPECT_EQ(isInterfaceName(c.text), c.interfaceName) << c.text;
    }
}

TEST(ItemCheck, PfNames) {
    EXPECT_TRUE(isPfName("zorvikvpn_split_tunnel_ips", false));
    EXPECT_TRUE(isPfName("com.apple/250.ApplicationFirewall", true));
    EXPECT_FALSE(isPfName("a/b", false));
    EXPECT_FALSE(isPfName(std::string(32, 't'), false));
    for (const char* bad : {"", "-a", "/root", "a/../b", "a/", "a b", "a\nb", "<t>", "a\"b"}) {
        EXPECT_FALSE(isPfName(bad, true)) << bad;
    }
}

TEST(ItemCheck, KeepValidKeepsOrder) {
    EXPECT_EQ(keepValid({"5.6.7.8", "x y", "1.2.3.4", "5.6.7.8"}, isIpv4Address, "address"),
              (std::vector<std::string>{"5.6.7.8", "1.2.3.4", "5.6.7.8"}));
}
