#pragma once

#include <map>
#include <string>
#include <vector>

// The local directory node that dscl edits: records by path ("/Users/name"),
// each a map of attribute name to values. Users and groups that get ids are
// also written to the sandbox's /etc/passwd and /etc/group, so id(1) and the
// C library see them as they would on a Mac.
namespace fakemac {

using Attributes = std::map<std::string, std::vector<std::string>>;
using Directory = std::map<std::string, Attributes>;

Directory directory();
void saveDirectory(const Directory& dir);

}  // namespace fakemac
