#pragma once

#include <QString>

// Free local TCP ports, e.g. for a tool's management interface.
class AvailablePort {
public:
    // A port the system just gave out as free, or fallback when it cannot be
    // asked. The port is released again before the answer: another process
    // may take it before the caller binds it.
    static unsigned getAvailablePort(unsigned fallback);
    // Whether an IPv4 TCP socket cannot be bound to the port on all
    // addresses. The text is not used.
    static bool isPortBusy(const QString& unused, unsigned port);
};
