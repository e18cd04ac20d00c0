#pragma once

namespace vpn {

// Builds the QML engine and the hub, loads the main screen, starts the
// program logic and runs the event loop; returns the exit code.
int initApplication();

}  // namespace vpn
