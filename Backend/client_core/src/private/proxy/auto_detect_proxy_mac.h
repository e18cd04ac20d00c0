#pragma once

#include <QVariantMap>

#include "proxy/proxy_settings.h"

// The system proxy and, for one with a user name, its keychain password.
class AutoDetectProxy_mac {
public:
    // found is false only when the keychain lookup failed.
    static ProxySettings detect(bool& found);
    // The choice over an already converted configuration, apart for tests.
    static ProxySettings detectFrom(const QVariantMap& config, bool& found);
};
