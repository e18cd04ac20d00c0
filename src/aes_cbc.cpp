#include "aes_cbc.h"

#include <openssl/evp.h>

#include <memory>

namespace vpn::aes {

namespace {

QByteArray run(const QByteArray& in, const QByteArray& key, const QByteArray& iv, bool encrypt) {
    if (key.size() != 32 || iv.size() != 16) {
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                  reinterpret_cast<const unsigned char*>(key.constData()),
                                  reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) != 1) {
        return {};
    }
    QByteArray out(in.size() + 16, Qt::Uninitialized);
    int n = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(in.constData()), in.size()) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), dst + n, &tail) != 1) {
        return {};
    }
    out.truncate(n + tail);
    return out;
}

}  // namespace

QByteArray encrypt256Cbc(const QByteArray& plain, const QByteArray& key, const QByteArray& iv) {
    return run(plain, key, iv, true);
}

QByteArray decrypt256Cbc(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv) {
    return run(cipher, key, iv, false);
}

}  // namespace vpn::aes
