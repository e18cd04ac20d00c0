#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// An internet-password lookup in the user's default keychain search list.
namespace darwin {

enum class InternetProtocol { HttpProxy, HttpsProxy, Socks };

struct InternetPasswordQuery {
    QByteArray server;   // UTF-8
    QByteArray account;  // UTF-8
    uint16_t port = 0;
    InternetProtocol protocol = InternetProtocol::HttpProxy;
};

// True with the password's bytes when an item matches; false with the
// system's message otherwise.
bool findInternetPassword(const InternetPasswordQuery& query, QByteArray& password, QString& errorMessage);

}  // namespace darwin
