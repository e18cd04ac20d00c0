#include "network_monitor/network_monitor.h"

#include "logger/logger.h"
#include "network_monitor/network_monitor_mac.h"

namespace vpn {

NetworkMonitor::NetworkMonitor(QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), probe_(new NetworkMonitor_mac(this)) {
    connect(timer_, &QTimer::timeout, this, &NetworkMonitor::checkNetwork);
}

NetworkMonitor::~NetworkMonitor() {
    LOG->debug("NetworkMonitor destroyed");
}

void NetworkMonitor::startMonitor(int seconds) {
    if (timer_->isActive()) timer_->stop();
    timer_->start(seconds * 1000);
    probe_->start();
}

void NetworkMonitor::stopMonitor() {
    timer_->stop();
    probe_->stop();
}

bool NetworkMonitor::isRunMonitor() const {
    const bool active = timer_->isActive();
    LOG->debug("Timer isActive: {}", active);
    return active;
}

NetworkState NetworkMonitor::networkState() {
    NetworkState out = NetworkState::NoNetwork;
    state(out);
    return out;
}

NetworkInterfaceInfo NetworkMonitor::getDefaultRoute() {
    return probe_->getDefaultRoute();
}

std::vector<NetworkInterfaceInfo> NetworkMonitor::getAllInterfaces() {
    return probe_->getAllInterfaces();
}

bool NetworkMonitor::state(NetworkState& out) {
    return applyProbe(probe_->getDefaultRoute(), out);
}

bool NetworkMonitor::applyProbe(const NetworkInterfaceInfo& probe, NetworkState& out) {
    bool changed = false;
    if (probe.interfaceName.isEmpty()) {
        changed = info_.isConnected != probe.isConnected || info_.hasInternet != probe.hasInternet;
        info_.isConnected = probe.isConnected;
        info_.hasInternet = probe.hasInternet;
    } else if (probe.interfaceName != info_.interfaceName || probe.isConnected != info_.isConnected ||
               probe.hasInternet != info_.hasInternet) {
        info_ = probe;
        changed = true;
    }
    out = !info_.isConnected  ? NetworkState::NoNetwork
          : info_.hasInternet ? NetworkState::NetworkWithInternet
                              : NetworkState::NetworkNoInternet;
    if (changed) {
        LOG->debug(out == NetworkState::NoNetwork             ? "No network connection"
                   : out == NetworkState::NetworkWithInternet ? "Network connection with internet access"
                                                              : "Network connection without internet access");
        LOG->debug("Network state changed:");
        LOG->debug("Interface Name: {}", info_.interfaceName.toStdString());
        LOG->debug("Human Readable Name: {}", info_.humanReadableName.toStdString());
        LOG->debug("Connected: {}", info_.isConnected);
        LOG->debug("Has Internet: {}", info_.hasInternet);
        LOG->debug("IP Address: {}", info_.ipAddress.toStdString());
        LOG->debug("Gateway IP: {}", info_.gatewayIp.toStdString());
    }
    return changed;
}

void NetworkMonitor::checkNetwork() {
    NetworkState out = NetworkState::NoNetwork;
    if (state(out)) emit networkStateChanged(out);
}

}  // namespace vpn
