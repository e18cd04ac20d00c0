#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reads an OpenVPN profile the way openvpn 2.6 reads its configuration file,
// so that what the daemon checks is what openvpn would act on. Plain C++:
// the fuzzer builds it without Qt.
namespace ovpn_reader {

// openvpn reads a line into 256 bytes and refuses a line that fills them,
// line end included: longer lines never reach it whole.
inline constexpr size_t kMaxLineBytes = 254;
// openvpn keeps the first 16 words of a line and drops the rest unseen.
inline constexpr size_t kMaxWords = 16;

struct Directive {
    std::vector<std::string> words;  // the option's name first, without a leading "--"
    bool isInline = false;           // a "<name>" block: body holds its lines
    std::string body;                // each line with its line end
    std::vector<Directive> block;    // a <connection> block's own directives
    int line = 0;                    // where it starts in the profile (1-based); 0 for arguments
};

struct Read {
    std::vector<Directive> directives;
    std::string error;  // empty when the text was read whole
};

// The directives of a profile, or why a line cannot be read as openvpn would
// read it (quotes left open, a backslash openvpn rejects, a line too long, a
// NUL byte, a block without its end tag, too many words).
Read readProfile(std::string_view text);

// The directives of command-line words: each "--name" with the words up to
// the next "--name".
Read readArguments(const std::vector<std::string>& words);

// openvpn's split of one line into words; false (and why) when openvpn would
// drop or refuse the line.
bool splitLine(std::string_view line, std::vector<std::string>& words, std::string& error);

// The word as a profile writes it so that openvpn reads it back unchanged:
// bare when plain, else double-quoted with its quotes and backslashes escaped.
std::string quoted(std::string_view word);

// A directive's words as one profile line (no line end).
std::string lineOf(const std::vector<std::string>& words);

// Whether level[index] names a file that openvpn never reads: an option that
// also comes as a "<name>" block (ca, cert, key, tls-auth, auth-user-pass...)
// whose block stands further down the same level, which openvpn then takes.
bool replacedByLaterBlock(const std::vector<Directive>& level, size_t index);

// Whether openvpn would open a TAP device for these directives (a profile's,
// then the command line's): the last "dev-type" decides where one stands,
// else whether the last "dev" begins with "tap", both compared as openvpn
// compares them (case counts). "setenv opt" counts as the line it carries;
// each <connection> block counts with its own lines over the others (openvpn
// refuses them there, but they say what the profile was made for).
bool asksForTap(const std::vector<Directive>& profile, const std::vector<Directive>& arguments = {});

// Whether openvpn would ask for a static challenge's response (a one-time
// code) with the user name and password: a "static-challenge TEXT ECHO" line
// (exactly those two words, as openvpn 2.6 takes it) together with
// "auth-user-pass", a line or a block, outside <connection> blocks (openvpn
// refuses both inside one); "setenv opt" counts as the line it carries.
bool asksForChallenge(const std::vector<Directive>& profile, const std::vector<Directive>& arguments = {});

// The seconds openvpn 2.6 gives each of a profile's connection entries before
// it goes on to the next, in the profile's order: the <connection> blocks when
// there are any (each with the options read before it and its own), else one
// per "remote" line (with the profile's last options), else one. A UDP entry
// ends at its server-poll-timeout or at the TLS hand-window, whichever comes
// first; a TCP entry may take its connect-timeout and then the hand-window.
std::vector<int> entrySeconds(const std::vector<Directive>& profile);

// One of a profile's connection entries, as openvpn 2.6 would go to it.
struct Entry {
    std::string host;  // as the profile writes it; empty when none is given
    std::string port;  // the remote line's, else the last port/rport, else 1194
    bool tcp = false;
    int seconds = 0;  // as entrySeconds() gives it
};

// The profile's connection entries in order, as for entrySeconds(); a
// repeated entry counts again.
std::vector<Entry> entries(const std::vector<Directive>& profile);

// Whether the profile sets its own connect-retry-max (directly or through
// "setenv opt").
bool setsConnectRetryMax(const std::vector<Directive>& profile);

}  // namespace ovpn_reader
