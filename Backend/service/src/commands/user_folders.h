#pragma once

#include <sys/types.h>

#include <QString>

#include <string>

// The package folder each user's client names for itself. A WireGuard start
// takes its tools from its sender's, so one user's setting never changes
// where another user's tools come from; the user's clean-up forgets it.
namespace user_folders {

void setApplicationDir(uid_t uid, const QString& applicationDir);
// The package's resources folder beside uid's application folder; empty
// when uid named none.
std::string resourcesOf(uid_t uid);
void forget(uid_t uid);

}  // namespace user_folders
