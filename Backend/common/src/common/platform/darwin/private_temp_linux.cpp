#include "private_temp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logger/logger.h"

namespace darwin {

bool isRoot() {
    return geteuid() == 0;
}

QString createPrivateTempFolder(const QString& base) {
    QByteArray pattern = (base.isEmpty() ? QString("/tmp") : base).toUtf8() + "/K7ZQ2WXB5D.Kestrava.helper.XXXXXX";
    // mkdtemp creates the folder exclusively with mode 0700.
    if (!mkdtemp(pattern.data())) {
        LOG->error("Cannot create private temporary folder under {}: {}", base.toStdString(), std::strerror(errno));
        return {};
    }
    return QString::fromUtf8(pattern);
}

}  // namespace darwin
