#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Information property lists of bundles and of executables
// (CFBundleCopyInfoDictionaryForURL). An executable carries its list in the
// section "__info_plist", launchd jobs theirs in "__launchd_plist".
namespace darwin {

// The information list of a package folder (Contents/Info.plist) or of an
// executable file (its "__info_plist" section); nothing when there is none or
// it is not a dictionary.
std::optional<QVariantMap> copyInfoDictionaryForUrl(const QString& path);

// The bytes of a named section of an executable, read from its section
// headers (trailing NUL bytes removed); nothing when there is no such section
// or the file is not a well-formed executable.
std::optional<QByteArray> executableSection(const QString& path, const QByteArray& name);
std::optional<QByteArray> executableSectionOfImage(const QByteArray& image, const QByteArray& name);

}  // namespace darwin
