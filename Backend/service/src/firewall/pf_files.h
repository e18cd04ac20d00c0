#pragma once

#include <string>
#include <vector>

// Rule files and pfctl runs shared by the pf services.
namespace pf {

inline constexpr const char* kRulesFile = "/etc/zorvikvpn/pf.conf";
// A request's rules while pfctl reads them without loading; they become
// kRulesFile only once it took them.
inline constexpr const char* kCheckedFile = "/etc/zorvikvpn/pf_next.conf";
inline constexpr const char* kExceptionsFile = "/etc/zorvikvpn/pf_st.conf";
inline constexpr const char* kBootFile = "/etc/zorvikvpn/boot_pf.conf";
// pf as the daemon found it, while it is not given back: kept on disk so a
// daemon that follows one that died can still give it back.
inline constexpr const char* kFoundFile = "/etc/zorvikvpn/pf_found";
inline constexpr const char* kSystemFile = "/etc/pf.conf";

// Creates or truncates path (a new file is writable by root only) and
// writes text; false when it cannot be opened or written whole, or is not
// a regular file (a FIFO there holds nothing up).
bool writeRuleFile(const std::string& path, const std::string& text);

// Runs pfctl with args; true when it exited with 0 or its only complaint is
// `tolerated` (e.g. "pf already enabled"). A failure is logged with what
// pfctl said. output, when given, receives its standard output (and then
// nothing else of it is kept). failure, when given, receives what a failed
// run said, on one line as pfctlTakes gives it.
bool runPfctl(const std::vector<std::string>& args, std::string* output = nullptr, const char* tolerated = nullptr,
              std::string* failure = nullptr);

// Has pfctl read the rule file as loadArgs would load it, without loading
// anything (-n): true when it takes it, else why not in reason (its own
// words, on one line, bounded, no control bytes).
bool pfctlTakes(const std::vector<std::string>& loadArgs, std::string& reason);

}  // namespace pf
