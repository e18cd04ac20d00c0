#include "service_dns.h"

#include "common/platform/mac_platform.h"

namespace service_dns {

QStringList current(const QString& service) {
    if (!utils_test::MacPlatform::isSafeNameArgument(service)) return {};
    const auto result = utils_test::MacPlatform::runCMD_posix(QStringList{"networksetup", "-getdnsservers", service});
    const QString answer = result.outConsoleOutput.trimmed();
    if (result.exitCode != 0 || answer.contains("Error")) return {};
    // A service without servers is answered with a sentence.
    if (answer.isEmpty() || answer.contains(' ')) return {"Empty"};
    return answer.split('\n', Qt::SkipEmptyParts);
}

}  // namespace service_dns
