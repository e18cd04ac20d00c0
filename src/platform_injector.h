#pragma once

#include <memory>

#include "i_platform.h"

namespace vpn {

// Owns one operating-system services object; each injector has its own.
class PlatformInjector {
public:
    PlatformInjector();
    ~PlatformInjector();
    PlatformInjector(const PlatformInjector&) = delete;
    PlatformInjector& operator=(const PlatformInjector&) = delete;

    IPlatform* platform();

private:
    std::unique_ptr<IPlatform> platform_;
};

}  // namespace vpn
