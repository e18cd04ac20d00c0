#pragma once

#include <cstddef>
#include <string>

// Files the daemon itself wrote and reads back, above all as it starts
// (before anyone can connect): its record, pf's note, the boot ruleset.
// Whatever stands at such a path is read so that it can never hold the
// daemon, and is taken only when it is what the daemon writes.
namespace root_record {

struct Read {
    enum Status { Missing, Refused, Taken };
    Status status = Missing;
    std::string text;   // the file's text when taken
    std::string error;  // why not, when refused
};

// The text of path when it is a regular file of root's that only root may
// write, with one name and at most maxBytes. Looked at before it is opened
// (a FIFO, device or folder is never opened), then opened without following
// a link, without waiting and without taking a terminal, and looked at again.
Read read(const std::string& path, size_t maxBytes);

// A refused record is logged (what: the record's name, for the log) and
// removed, so it neither holds nor misleads the next start. False when
// something is still there.
bool setAside(const std::string& path, const std::string& what, const std::string& why);

}  // namespace root_record
