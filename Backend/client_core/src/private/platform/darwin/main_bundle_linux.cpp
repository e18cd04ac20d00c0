#include "main_bundle.h"

#include <QFileInfo>

namespace darwin {

QString bundlePathOfExecutable(const QString& executable) {
    const QFileInfo program(executable);
    const QString folder = program.absolutePath();
    const QString suffix = "/Contents/MacOS";
    if (folder.endsWith(suffix) && folder.size() > suffix.size()) return folder.left(folder.size() - suffix.size());
    return folder;
}

QString mainBundlePath() {
    return bundlePathOfExecutable(QFileInfo("/proc/self/exe").symLinkTarget());
}

}  // namespace darwin
