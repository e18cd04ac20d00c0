#include "platform/darwin/file_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <QFile>

#include <cerrno>

namespace darwin {

namespace {

int renameWith(const QString& from, const QString& to, unsigned int flags) {
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), flags) == 0 ? 0 : errno;
}

}  // namespace

int renameSwap(const QString& from, const QString& to) {
    return renameWith(from, to, RENAME_EXCHANGE);
}

int renameExclusive(const QString& from, const QString& to) {
    return renameWith(from, to, RENAME_NOREPLACE);
}

}  // namespace darwin
