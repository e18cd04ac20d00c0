#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovpn_reader.h"

// What of a client profile the root-run openvpn may be given: an allow-list
// of the directives a client needs, checked on what ovpn_reader read. Files a
// profile or request names are never handed to openvpn by path: the daemon
// reads them with the requesting user's rights and writes their contents
// into the configuration as inline blocks (or, where openvpn takes no block,
// into private copies). Plain C++, as the reader.
namespace ovpn_policy {

// A file a directive names, to be read as the requesting user.
struct NamedFile {
    std::string path;
    std::string directive;       // the option that named it, for messages
    bool isCredentials = false;  // the request's credentials file, which must exist as any other
    bool copied = false;         // openvpn takes it by path only: it gets a private copy's path
};

struct Checked {
    std::string refusal;  // empty when everything may be run
    std::vector<ovpn_reader::Directive> profile;  // what openvpn is given, without what was left out
    std::vector<ovpn_reader::Directive> arguments;
    std::vector<std::string> leftOut;  // a line for the log for each directive left out, and why
    std::vector<NamedFile> files;  // in the order compose() takes their contents
    std::vector<std::string> secrets;  // words of kept lines never to be shown (an auth-token's token)
};

// Checks the profile's directives and the request's extra arguments. A line
// openvpn accepts here but that would have it give up root (which it needs to
// undo its routes and DNS at the end), write its own log, pid or status file,
// go to the background, or that it ignores here is left out; one openvpn
// refuses here is refused with its reason, unless openvpn would skip it. Every
// line is looked at: the refusal names the first line that would have the
// root-run openvpn run a program, load code, touch a path or listen on the
// profile's say-so, else the first line refused.
// scriptWord: the word the profile's up and down lines must be to run the
// shipped DNS script (empty: no up or down line may stand). credentials: the
// request's credentials file, empty when none; it is read like a profile's
// "auth-user-pass FILE".
Checked check(const std::vector<ovpn_reader::Directive>& profile, const std::vector<ovpn_reader::Directive>& arguments,
              const std::string& scriptWord, const std::string& credentials);

// The configuration openvpn is given: the checked directives written one per
// line as openvpn reads them back, each named file's contents in an inline
// block, the script security the shipped script needs, the credentials and
// then the arguments (command-line options come after the file's, so their
// order is kept). contents: one per Checked::files, nothing for a missing
// file that may be missing; for a copied file, the path of its private copy.
// Empty, with error set, when a file's contents cannot stand in an inline
// block or a line grows longer than openvpn reads.
std::string compose(const Checked& checked, const std::string& scriptWord,
                    const std::vector<std::optional<std::string>>& contents, std::string& error);

}  // namespace ovpn_policy
