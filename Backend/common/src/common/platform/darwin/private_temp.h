#pragma once

#include <QString>

#include <string>

namespace darwin {

bool isRoot();

// The helper daemon's own folder for tool configurations and the copies of
// the tools it runs; only root may enter it.
inline constexpr const char* kHelperPrivateFolder = "/var/run/K7ZQ2WXB5D.Kestrava.helper.d";

// Creates a fresh folder under base that only the calling user can enter
// (mode 0700, exclusive creation); empty when that fails.
QString createPrivateTempFolder(const QString& base);

// True when folder and every folder above it (links resolved) belong to root
// and no ordinary user may write to them: no write bit for others, no access
// list, and a group write bit only for a group whose members (listed, or by
// their own group) are all system accounts, ids below 500. So a Mac's
// /var/run, root:daemon 0775, passes and /tmp does not.
bool rootOnlyFolderChain(const QString& folder);

// Takes path as this process's private folder: made with mode 0700 when
// missing, refused when it is a link, no folder, not root's or when a folder
// above it fails rootOnlyFolderChain; whatever it holds is removed.
// From then on the temporary location of root is this folder.
bool claimPrivateFolder(const QString& path);

// The claimed folder; empty when none was claimed.
QString claimedPrivateFolder();

// Removes the entry name of the open folder dirFd, with all it holds when it
// is a folder, never following a link. True when nothing of it is left.
bool removeEntry(int dirFd, const std::string& name);

// Removes the claimed folder with all it holds.
void releasePrivateFolder();

}  // namespace darwin
