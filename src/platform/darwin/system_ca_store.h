#pragma once

// The system's CA store as the transfer library reads it itself, so the
// update download need not list it through Qt.
namespace darwin {

// A folder of CA certificates under their subject hashes, which the library
// looks certificates up in while it verifies; null where the library reads
// the system's store by default (a Mac's keychain).
const char* systemCaFolder();

}  // namespace darwin
