#include "utils/ip_validation.h"

#include <QRegularExpression>

namespace IpValidation {

bool isIp(const QString& text) {
    static const QRegularExpression pattern(
        R"(\A((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\z)");
    return pattern.match(text).hasMatch();
}

}  // namespace IpValidation
