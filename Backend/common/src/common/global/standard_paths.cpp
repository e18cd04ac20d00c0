#include "standard_paths.h"

#include <QStringList>

#include "logger/logger.h"

namespace global {

QString StandardPaths::showAllLocation() {
    // Name column padded to 23 characters.
    const std::pair<const char*, QString> rows[] = {
        {"applicationsLocation:", applicationsLocation()},
        {"homeLocation:", homeLocation()},
        {"desktopLocation:", desktopLocation()},
        {"documentsLocation:", documentsLocation()},
        {"musicLocation:", musicLocation()},
        {"moviesLocation:", moviesLocation()},
        {"picturesLocation:", picturesLocation()},
        {"downloadLocation:", downloadLocation()},
        {"fontsLocation:", fontsLocation()},
        {"tempLocation:", tempLocation()},
        {"cacheLocation:", cacheLocation()},
        {"configLocation:", configLocation()},
        {"appDataLocation:", appDataLocation()},
        {"runtimeLocation:", runtimeLocation()},
        {"genericDataLocation:", genericDataLocation()},
        {"genericCacheLocation:", genericCacheLocation()},
    };
    const QString rule(82, '-');
    QStringList lines{QString(), rule};
    for (const auto& [name, value] : rows) lines << QString(name).leftJustified(23) + value;
    lines << rule;
    const QString report = lines.join('\n');
    LOG->debug("{}", report.toStdString());
    return report;
}

}  // namespace global
