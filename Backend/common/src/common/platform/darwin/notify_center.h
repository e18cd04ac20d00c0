#pragma once

#include <cstdint>
#include <string>

#include "mach_port.h"

// Darwin notifications: named, system-wide events delivered to a Mach port.
namespace darwin::notify {

constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusInvalidName = 1;
constexpr std::uint32_t kStatusInvalidToken = 2;
constexpr std::uint32_t kStatusInvalidPort = 3;
constexpr std::uint32_t kStatusServerNotFound = 9;

// Flag of registerMachPort: deliver to the port already in *port.
constexpr int kReuse = 0x1;

// Registers for a notification name. Without kReuse a new port is made and
// stored in *port; each notification then arrives on it as a message whose
// id is the token.
std::uint32_t registerMachPort(const std::string& name, MachPortName* port, int flags, int* token);
// Ends a registration.
std::uint32_t cancel(int token);

// Posts a notification to every registration of the name; answers how many
// registrations it reached.
int post(const std::string& name);

// Stand-in control: a stopped notification server refuses every call with
// kStatusServerNotFound, as late in a restart or shutdown.
void setServerRunning(bool running);
bool isServerRunning();

}  // namespace darwin::notify
