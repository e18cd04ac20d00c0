#pragma once

#include <QString>

namespace vpn {

// The environment variable naming a PEM file of extra CA certificates that
// the client trusts besides the system's (off when unset).
inline constexpr char kExtraCaVariable[] = "KESTRAVA_EXTRA_CA";

// Adds the certificates of the file that KESTRAVA_EXTRA_CA names to the
// default TLS configuration's CA list. Verification stays on; the count of
// certificates added is returned (0 when unset, unreadable or empty).
int trustExtraCa();

}  // namespace vpn
