#pragma once

#include <QByteArray>
#include <QString>

// Files that hand a tool secrets (keys, passwords): only their owner, root,
// may read them.
namespace private_file {

// Writes `bytes` to `path` as a new file of mode 0600: whatever was there is
// removed first, the file is created exclusively and a symbolic link is never
// followed. False when it could not be written whole; nothing is left then.
bool write(const QString& path, const QByteArray& bytes);

}  // namespace private_file
