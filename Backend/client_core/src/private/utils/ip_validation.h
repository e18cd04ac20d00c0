#pragma once

#include <QString>

// Validators of addresses, names and https addresses. Each pattern must cover
// the whole text: no trimming, and a final line feed does not pass.
class IpValidation {
public:
    static bool isIp(const QString& text);
    static bool isIpCidr(const QString& text);
    static bool isDomain(const QString& text);
    static bool isDomainWithWildcard(const QString& text);
    static bool isIpOrDomain(const QString& text);
    static bool isIpCidrOrDomain(const QString& text);
    static bool isValidHttpsUrl(const QString& text);
    static bool isCtrldCorrectAddress(const QString& text);
    static bool isValidIpForCidr(const QString& text);
    static bool isLocalIp(const QString& text);
    static bool isReservedIp(const QString& text);
    static QString getRemoteIdFromDomain(const QString& text);
};
