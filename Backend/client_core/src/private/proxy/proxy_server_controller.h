#pragma once

#include "proxy/proxy_settings.h"

// Turns requested proxy settings into effective ones and keeps them.
class ProxyServerController {
public:
    static ProxyServerController& instance();

    // True when the effective settings changed, or on the first update.
    bool updateProxySettings(const ProxySettings& requested);
    const ProxySettings& getCurrentProxySettings() const;

private:
    ProxyServerController() = default;

    ProxySettings current_;
    bool bInitialized_ = false;
};
