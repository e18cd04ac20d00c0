#pragma once

#include <QString>

// Stand-in for renamex_np(from, to, RENAME_SWAP): two entries of one file
// system trade places in one step, so a reader sees either the old or the
// new one, never neither.
namespace darwin {

// 0, or the errno of the failure (ENOENT when either side is missing).
int renameSwap(const QString& from, const QString& to);

// A rename that never replaces: 0, or the errno (EEXIST when to exists).
int renameExclusive(const QString& from, const QString& to);

}  // namespace darwin
