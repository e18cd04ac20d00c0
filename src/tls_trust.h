#pragma once

#include <QSslConfiguration>
#include <QString>

namespace vpn {

// The environment variable naming a PEM file of extra CA certificates that
// the client trusts besides the system's (off when unset).
inline constexpr char kExtraCaVariable[] = "KESTRAVA_EXTRA_CA";

// Adds the certificates of the file that KESTRAVA_EXTRA_CA names to the
// default CA list, leaving the system's store as Qt keeps it (where Qt reads
// it on demand, it is not loaded here). Verification stays on; the count of
// certificates added is returned (0 when unset, unreadable, empty or already
// trusted).
int trustExtraCa();

// The default TLS configuration, for every request to the service. The
// first call that finds KESTRAVA_EXTRA_CA set trusts its file first: TLS's
// own start costs tens of milliseconds, so it waits for the first request
// (a worker thread's at start) instead of delaying the window.
QSslConfiguration serviceTlsConfiguration();

}  // namespace vpn
