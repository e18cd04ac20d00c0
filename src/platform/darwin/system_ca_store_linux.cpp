#include "platform/darwin/system_ca_store.h"

namespace darwin {

// A Mac's libcurl (Secure Transport) evaluates against the keychain when no
// CA is named; here OpenSSL's folder, the one Qt's requests look up on
// demand, with the hash links update-ca-certificates keeps.
const char* systemCaFolder() {
    return "/etc/ssl/certs";
}

}  // namespace darwin
