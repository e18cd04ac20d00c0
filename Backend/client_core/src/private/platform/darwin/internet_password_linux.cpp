#include "platform/darwin/internet_password.h"

namespace darwin {

// The keychain stand-in does not hold internet passwords yet: every lookup
// answers as a Mac does for a missing item.
bool findInternetPassword(const InternetPasswordQuery&, QByteArray& password, QString& errorMessage) {
    password.clear();
    errorMessage = "The specified item could not be found in the keychain.";
    return false;
}

}  // namespace darwin
