#pragma once

#include "common/global/shared_types.h"

class IHelper;
class QObject;

namespace Connection {

class VPNConnection;

// The one place that turns a protocol into a connection object; null for a
// protocol this build does not run.
VPNConnection* makeConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent);

}  // namespace Connection
