#include "network_monitor/network_monitor.h"

namespace vpn {

NetworkMonitor::NetworkMonitor(QObject* parent) : QObject(parent), pollTimer_(this) {}

}  // namespace vpn
