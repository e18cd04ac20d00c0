#pragma once

#include <QString>

#include <sys/types.h>

namespace darwin {

// The temporary folder of the calling user, as macOS gives every user one of
// their own: only that user can enter it (mode 0700, owned, not a link), and
// every process of the user gets the same one. It must lie where nobody else
// can make it first: $XDG_RUNTIME_DIR when that is such a folder (the system
// makes it at log-in), else <home>/.cache/<name>-temp in the user's own home
// (from the user database). Empty when the user has neither.
QString sharedUserTempFolder();

// sharedUserTempFolder(), or when the user has none, a fresh private folder
// of this process's own (shared with no other process).
QString userTempFolder();

// The same choice with every input given; the functions above pass the
// process's environment, the user's home, the program's name and the
// effective user id.
QString sharedUserTempFolder(const QString& runtimeDir, const QString& home, const QString& name, uid_t uid);

// Whether path is a folder that only uid can enter and nobody else can swap:
// a real folder (not a link), owned by uid, mode 0700, in a parent that
// nobody else can write to (or a sticky one). With tighten, a folder of uid's
// with a wider mode is narrowed to 0700 first.
bool isPrivateFolder(const QString& path, uid_t uid, bool tighten);

}  // namespace darwin
