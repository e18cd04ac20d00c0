#include "proxy/proxy_server_controller.h"

#include <QHostInfo>

#include "logger/logger.h"
#include "proxy/auto_detect_proxy_mac.h"

ProxyServerController& ProxyServerController::instance() {
    static ProxyServerController controller;
    return controller;
}

bool ProxyServerController::updateProxySettings(const ProxySettings& requested) {
    ProxySettings effective;
    switch (requested.option()) {
        case vpn::ProxyOption::Autodetect: {
            bool found = false;
            const ProxySettings detected = AutoDetectProxy_mac::detect(found);
            if (found) effective = detected;
            break;
        }
        case vpn::ProxyOption::Http:
        case vpn::ProxyOption::Socks: {
            const QHostInfo info = QHostInfo::fromName(requested.address());
            if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) {
                effective = requested;
                effective.setAddress(info.addresses().first().toString());
            }
            break;
        }
        default:
            effective = requested;
            break;
    }
    const bool changed = !bInitialized_ || effective != current_;
    current_ = effective;
    bInitialized_ = true;
    return changed;
}

const ProxySettings& ProxyServerController::getCurrentProxySettings() const {
    if (!bInitialized_) LOG->fatal_("bInitialized_ == false");
    return current_;
}
