#pragma once

#include <QString>

#include <sys/types.h>

namespace darwin {

// The temporary folder of the calling user, as macOS gives every user one of
// their own: only that user can enter it (mode 0700, owned, not a link), and
// every process of the user gets the same one. Linux's /tmp is shared by all
// users, so it is $XDG_RUNTIME_DIR when that is such a folder, else
// <temporary folder>/<name>-<uid>, made or checked here. When neither can be
// had safely, a fresh private folder of this process's own.
QString userTempFolder();

// The same choice with every input given; userTempFolder() passes the
// process's environment, the program's name and the effective user id.
QString userTempFolder(const QString& runtimeDir, const QString& tempBase, const QString& name, uid_t uid);

// Whether path is a folder that only uid can enter and nobody else can swap:
// a real folder (not a link), owned by uid, mode 0700, in a parent that
// nobody else can write to (or a sticky one). With tighten, a folder of uid's
// with a wider mode is narrowed to 0700 first.
bool isPrivateFolder(const QString& path, uid_t uid, bool tighten);

}  // namespace darwin
