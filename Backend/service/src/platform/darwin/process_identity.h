#pragma once

#include <string>

#include "common/platform/darwin/process_table.h"

// What a record of the daemon's processes needs besides the process table: an
// identity holds within one boot only (the kernel's boot id here, the boot
// session's uuid on a Mac), and the tunnel devices the tools held.
namespace darwin {

// Changes with every boot: an identity from another boot names nothing.
std::string bootSession();

// A tunnel device by name, and its removal where its tool's end did not take
// it (a device left persistent). Names other than utunN are never touched.
bool tunnelDeviceExists(const std::string& name);
bool removeTunnelDevice(const std::string& name);

}  // namespace darwin
