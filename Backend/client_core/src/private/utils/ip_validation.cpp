#include "utils/ip_validation.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdint>

namespace {

// \A and \z: Qt's "$" alone also matches before a final "\n".
bool wholeMatch(const char* pattern, const QString& text) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
    return re.match(text).hasMatch();
}

constexpr int kMaxDomainLength = 253;

}  // namespace

bool IpValidation::isIp(const QString& text) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        R"(^(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])(?:\.(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])){3}$)")));
    return re.match(text).hasMatch();
}

bool IpValidation::isIpCidr(const QString& text) {
    return wholeMatch(R"(^([0-9]{1,3}\.){3}[0-9]{1,3}(\/([0-9]|[1-2][0-9]|3[0-2]))?$)", text);
}

bool IpValidation::isDomain(const QString& text) {
    if (text.size() > kMaxDomainLength) return false;
    return wholeMatch(R"(^([a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.){1,}([a-zA-Z][a-zA-Z0-9-]*[a-zA-Z])$)", text);
}

bool IpValidation::isDomainWithWildcard(const QString& text) {
    if (text.size() > kMaxDomainLength) return false;
    return wholeMatch(R"(^([a-zA-Z0-9*]([a-zA-Z0-9-*]{0,61}[a-zA-Z0-9*])?\.){1,}([a-zA-Z][a-zA-Z0-9-]*[a-zA-Z])$)",
                      text);
}

bool IpValidation::isIpOrDomain(const QString& text) {
    return isIp(text) || isDomain(text);
}

bool IpValidation::isIpCidrOrDomain(const QString& text) {
    return isIpCidr(text) || isDomain(text);
}

bool IpValidation::isValidHttpsUrl(const QString& text) {
    return wholeMatch(R"(^((https):\/)\/?([^:\/\s]+)((\/\w+)*\/)([\w\-\.]+[^#?\s]+)(.*)?(#[\w\-]+)?$)", text);
}

bool IpValidation::isCtrldCorrectAddress(const QString& text) {
    return isIp(text) || isDomain(text) || isValidHttpsUrl(text);
}

bool IpValidation::isValidIpForCidr(const QString& text) {
    const QStringList parts = text.split('/', Qt::SkipEmptyParts);
    if (parts.size() < 2) return true;
    const uint32_t prefix = parts[1].toUInt();
    if (prefix == 32) return true;
    const QStringList octets = parts[0].split('.');
    uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t value = i < octets.size() ? octets[i].toUInt() : 0;
        address |= value << (24 - 8 * i);
    }
    const uint32_t mask = prefix == 0 ? 0 : prefix > 32 ? 0xffffffffu : 0xffffffffu << (32 - prefix);
    return (address & mask) == address;
}

bool IpValidation::isLocalIp(const QString& text) {
    if (text.startsWith("127.") || text.startsWith("10.") || text.startsWith("192.168.") || text.startsWith("169.254."))
        return true;
    if (text.startsWith("172")) {
        const QStringList parts = text.split('.');
        if (parts.size() != 4) return false;
        const int second = parts[1].toInt();
        return second >= 16 && second <= 31;
    }
    return false;
}

bool IpValidation::isReservedIp(const QString& text) {
    return text.startsWith("10.255.255.");
}

QString IpValidation::getRemoteIdFromDomain(const QString& text) {
    const int dash = text.indexOf('-');
    if (dash < 0) return text;
    const int dot = text.indexOf('.', dash);
    if (dot < 0) return text;
    return text.left(dash) + text.mid(dot);
}
