#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utils/openvpn_reason.h"

namespace {

const char kConfig[] = "/var/db/kestrava/config.ovpn";

TEST(OpenVpnReason, OnlyTheReasonLineShowable) {
    struct Case {
        const char* name;
        std::string output;
        std::string reason;
    };
    const std::string key(64, 'Q');
    std::string words;
    for (int i = 0; i < 80; ++i) words += "word ";
    // A reason of n bytes ("a.a." does not look like key material).
    const auto upTo = [](size_t n) {
        std::string reason = "Options error: ";
        while (reason.size() < n) reason += reason.size() % 2 ? 'a' : '.';
        return reason;
    };
    const auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::vector<Case> cases = {
        {"options error, its path named the profile",
         "2026-12-16 13:00:00 Options error: Unrecognized option or missing or extra parameter(s) in "
         "/var/db/kestrava/config.ovpn:12: bogus-option (2.6.3)\r\nUse --help for more information.\r\n",
         "Options error: Unrecognized option or missing or extra parameter(s) in the profile: bogus-option (2.6.3)"},
        {"the message before the fatal exit",
         "2026-12-16 13:00:00 OpenVPN 2.6.3 x86_64\r\n2026-12-16 13:00:00 Cannot load inline private key file\r\n"
         "2026-12-16 13:00:00 Exiting due to fatal error\r\n",
         "Cannot load inline private key file"},
        {"no stated reason", "2026-12-16 13:00:00 SIGTERM[hard,] received, process exiting\r\n", ""},
        {"a line with the password", "Options error: bad value s3cret-pw\r\n", ""},
        {"a line with key material", "x\r\nunexpected " + key + "\r\nExiting due to fatal error\r\n", ""},
        {"control characters and length", "Options error: a\tb\x1b[0m " + words + "\r\n",
         ("Options error: a b [0m " + words).substr(0, 197) + "..."},
        {"200 bytes kept whole", upTo(198) + "\xd0\x96\n", upTo(198) + "\xd0\x96"},
        {"201 bytes cut to 200 with the dots", upTo(201) + "\n", upTo(197) + "..."},
        {"a two-byte letter across the cut", upTo(196) + times("\xd0\x96", 10) + "\n", upTo(196) + "..."},
        {"a three-byte sign across the cut", upTo(196) + times("\xe2\x82\xac", 10) + "\n", upTo(196) + "..."},
        {"a four-byte sign across the cut", upTo(195) + times("\xf0\x9f\x98\x80", 5) + "\n", upTo(195) + "..."},
        {"a four-byte sign ending at the cut", upTo(193) + times("\xf0\x9f\x98\x80", 5) + "\n",
         upTo(193) + "\xf0\x9f\x98\x80..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reason = openvpn_reason::fromOutput(c.output, {"s3cret-pw"}, kConfig);
        EXPECT_EQ(reason, c.reason);
        EXPECT_LE(reason.size(), openvpn_reason::kMaxReason);
    }
    EXPECT_EQ(openvpn_reason::fromLine("Cannot load inline certificate file"), "Cannot load inline certificate file");
    EXPECT_EQ(openvpn_reason::fromLine("holds " + key), "");
}

// A secret is masked wherever it stands; a short one only as a word of its
// own, so that a password of a few letters leaves the words that hold them.
TEST(OpenVpnReason, SecretsAreMaskedAShortOneOnlyAsAWord) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;
        std::string masked;
    };
    const std::vector<Case> cases = {
        {"a password the server quotes",
         "wrong password secret123 for demo",
         {"secret123"},
         "wrong password *** for demo"},
        {"a long one inside a word, each time", "xsecret123y: secret123", {"secret123"}, "x***y: ***"},
        {"a short one as a word, quoted or at either end", "ab said 'ab' to ab", {"ab"}, "*** said '***' to ***"},
        {"a short one inside words is left", "about table cab", {"ab"}, "about table cab"},
        {"a one-letter one", "a refusal for a user", {"a"}, "*** refusal for *** user"},
        {"next to a letter of another script",
         "Ð"
         "ab"
         "Ð ab",
         {"ab"},
         "Ð"
         "ab"
         "Ð ***"},
        {"a short one with no letter at its edge", "pw=#1#!", {"#1#"}, "pw=***!"},
        {"one that holds another, masked whole", "k: secret123", {"secret", "secret123"}, "k: ***"},
        {"an empty one changes nothing", "nothing here", {""}, "nothing here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openvpn_reason::masked(c.text, c.secrets), c.masked);
    }
    // A line that holds a secret is not shown; a short secret takes only the lines it stands in as a word.
    EXPECT_EQ(openvpn_reason::fromOutput("Options error: bad value about\nExiting due to fatal error\n", {"ab"}),
              "Options error: bad value about");
    EXPECT_EQ(openvpn_reason::fromOutput("Options error: bad value ab\n", {"ab"}), "");
}

}  // namespace
