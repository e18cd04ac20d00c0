#pragma once

#include <sys/types.h>

// Whether a user is one of the machine's administrators: root, or a member
// of the administrators' group ("admin", as a Mac asks for an
// administrator's password to install the helper). Asked of the system's
// user and group records for the uid the kernel reported, never of
// anything a request says.
namespace darwin {

bool isAdministrator(uid_t uid);

}  // namespace darwin
