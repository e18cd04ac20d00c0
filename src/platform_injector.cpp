#include "platform_injector.h"

#include "client_mac_platform.h"

namespace vpn {

PlatformInjector::PlatformInjector() : platform_(std::make_unique<MacPlatform>()) {}

PlatformInjector::~PlatformInjector() = default;

IPlatform* PlatformInjector::platform() {
    return platform_.get();
}

}  // namespace vpn
