#include "utils/hash_utils.h"

#include <QCryptographicHash>
#include <QFile>

namespace {
constexpr qint64 kReadSize = 8192;  // the digest's memory stays flat whatever the file's size
}

QByteArray HashUtils::hashFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block;
    while (!file.atEnd()) {
        block = file.read(kReadSize);
        if (block.isEmpty()) return {};  // a read error, not the end
        hash.addData(block);
    }
    return hash.result();
}

QByteArray HashUtils::hashData(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

bool HashUtils::compareHashes(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && a == b;
}

QString HashUtils::toHexString(const QByteArray& data) {
    return QString::fromLatin1(data.toHex());
}
