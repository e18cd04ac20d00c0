#pragma once

namespace vpn {

// The window's resource bundles: "/qml" (screens and the style), "/img"
// (artwork) and "/fonts/montserrat". The program registers them before it
// creates the QML engine and unregisters them when it ends. Both calls may
// be repeated.
void registerResources();
void unregisterResources();

}  // namespace vpn
