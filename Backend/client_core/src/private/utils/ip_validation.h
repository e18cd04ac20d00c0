#pragma once

#include <QString>

namespace IpValidation {

// A dotted IPv4 address of four octets 0 to 255, as the whole text.
bool isIp(const QString& text);

}  // namespace IpValidation
