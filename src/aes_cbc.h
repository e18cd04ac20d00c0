#pragma once

#include <QByteArray>

namespace vpn::aes {

// AES-256-CBC with PKCS#7 padding (OpenSSL EVP). key: 32 bytes, iv: 16 bytes.
// Both give an empty array when the key or IV has the wrong size, or the
// cipher text does not decrypt to validly padded text.
QByteArray encrypt256Cbc(const QByteArray& plain, const QByteArray& key, const QByteArray& iv);
QByteArray decrypt256Cbc(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv);

}  // namespace vpn::aes
