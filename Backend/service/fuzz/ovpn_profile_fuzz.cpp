// libFuzzer target: the daemon's reading and check of OpenVPN profiles and
// command-line options. Whatever passes must be written as a configuration
// that reads back, passes again and is written the same once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovpn_policy.h"
#include "ovpn_reader.h"

namespace {

const std::string kScript = "'/R/update_conf_dns'";

[[noreturn]] void fault(const char* what, std::string_view input) {
    std::fprintf(stderr, "ovpn_profile_fuzz: %s (%zu-byte input)\n", what, input.size());
    std::abort();
}

void roundTrip(const ovpn_policy::Checked& checked, std::string_view input) {
    std::vector<std::optional<std::string>> contents;
    for (const ovpn_policy::NamedFile& file : checked.files) {
        if (file.isCredentials)
            contents.emplace_back(std::nullopt);
        else if (file.copied)
            contents.emplace_back("/private/" + file.directive);
        else
            contents.emplace_back(std::string("-----BEGIN X-----\nAAAA\n-----END X-----\n"));
    }
    std::string error;
    const std::string config = ovpn_policy::compose(checked, kScript, contents, error);
    if (!error.empty()) return;  // a line too long once quoted
    const ovpn_reader::Read again = ovpn_reader::readProfile(config);
    if (!again.error.empty()) fault("the written configuration does not read back", input);
    const ovpn_policy::Checked second = ovpn_policy::check(again.directives, {}, kScript, "");
    if (!second.refusal.empty()) fault("the written configuration is refused", input);
    // Only the private copies are still named, and by the same paths.
    std::vector<std::optional<std::string>> copies;
    for (const ovpn_policy::NamedFile& file : second.files) {
        if (!file.copied || file.path != "/private/" + file.directive)
            fault("the written configuration names files", input);
        copies.emplace_back(file.path);
    }
    if (ovpn_policy::compose(second, kScript, copies, error) != config) fault("writing again changes it", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const ovpn_reader::Read profile = ovpn_reader::readProfile(input);
    if (profile.error.empty()) {
        const ovpn_policy::Checked checked = ovpn_policy::check(profile.directives, {}, kScript, "/home/u/creds");
        if (checked.refusal.empty()) roundTrip(checked, input);
    }

    // The same bytes as command-line words, split at blanks as the runner splits them.
    std::vector<std::string> words;
    std::string word;
    for (char c : input) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word), word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    const ovpn_reader::Read arguments = ovpn_reader::readArguments(words);
    if (arguments.error.empty()) {
        const ovpn_policy::Checked checked = ovpn_policy::check({}, arguments.directives, kScript, "");
        if (checked.refusal.empty()) roundTrip(checked, input);
    }
    return 0;
}
