#include "platform/darwin/internet_password.h"

#include "platform/darwin/keychain.h"

namespace darwin {

namespace {

// The keychain's four-character protocol codes.
std::string protocolCode(InternetProtocol protocol) {
    switch (protocol) {
        case InternetProtocol::HttpProxy:
            return "htpx";
        case InternetProtocol::HttpsProxy:
            return "htsx";
        case InternetProtocol::Socks:
            return "sox ";
    }
    return {};
}

QString statusMessage(keychain::OSStatus status) {
    if (status == keychain::errSecItemNotFound) return "The specified item could not be found in the keychain.";
    return QString("The keychain answered %1.").arg(status);
}

}  // namespace

bool findInternetPassword(const InternetPasswordQuery& query, QByteArray& password, QString& errorMessage) {
    password.clear();
    keychain::Query match;
    match.itemClass = keychain::ItemClass::InternetPassword;
    match.server = query.server.toStdString();
    match.account = query.account.toStdString();
    match.port = query.port;
    match.protocol = protocolCode(query.protocol);
    keychain::Item item;
    const keychain::OSStatus status = keychain::copyFirstItem(match, item);
    if (status != keychain::errSecSuccess) {
        errorMessage = statusMessage(status);
        return false;
    }
    password = item.data;
    return true;
}

}  // namespace darwin
