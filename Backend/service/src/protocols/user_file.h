#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Files a request names, read with the rights of the user who sent it, never
// the daemon's: a file that user cannot read is refused, as is anything that
// is not a regular file or is reached through a symbolic link.
namespace user_file {

inline constexpr size_t kMaxBytes = 1 << 20;

struct Result {
    enum Status { Read, Missing, Refused };
    Status status = Refused;
    std::string bytes;  // the file's contents when read
    std::string error;  // why not, when refused
};

// Reads each path, in its order, on a thread of its own that takes the
// user's rights and ends with the reads.
std::vector<Result> readAs(uid_t uid, gid_t gid, const std::vector<std::string>& paths, size_t maxBytes = kMaxBytes);

}  // namespace user_file
