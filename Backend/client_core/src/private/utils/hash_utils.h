#pragma once

#include <QByteArray>
#include <QString>

// SHA-256 digests of files and bytes.
class HashUtils {
public:
    // The 32-byte digest; empty when the file cannot be opened or read.
    static QByteArray hashFile(const QString& path);
    static QByteArray hashData(const QByteArray& data);
    // Same length and same bytes; two empty digests are equal.
    static bool compareHashes(const QByteArray& a, const QByteArray& b);
    static QString toHexString(const QByteArray& data);
};
