#include "executable_signature_private.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <codecvt>
#include <cstdio>
#include <locale>
#include <memory>
#include <utility>

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;

void freeCertStack(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}
void freeSignerStack(STACK_OF(X509) * certs) {
    sk_X509_free(certs);
}
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertStack>>;
using SignerStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeSignerStack>>;

std::string sha1Fingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1) return {};
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", digest[i]);
        hex += byte;
    }
    return hex;
}

// The certificate among certs that issued and signed cert, if any.
X509* findIssuer(X509* cert, STACK_OF(X509) * certs) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* candidate = sk_X509_value(certs, i);
        if (candidate == cert) continue;
        if (X509_check_issued(candidate, cert) != X509_V_OK) continue;
        EVP_PKEY* key = X509_get0_pubkey(candidate);
        if (key && X509_verify(cert, key) == 1) return candidate;
    }
    return nullptr;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ExecutableSignaturePrivate::ExecutableSignaturePrivate(ExecutableSignature* owner, std::string expectedSigner)
    : owner_(owner), expectedSigner_(std::move(expectedSigner)) {}

bool ExecutableSignaturePrivate::verify(const std::wstring& path) {
    std::wstring_convert<std::codecvt_utf8<wchar_t>> utf8;
    return verify(utf8.to_bytes(path));
}

bool ExecutableSignaturePrivate::verify(const std::string& path) {
    if (!isRegularFile(path)) return false;

    BioPtr signature(BIO_new_file((path + ".sig").c_str(), "rb"));
    CmsPtr cms(signature ? d2i_CMS_bio(signature.get(), nullptr) : nullptr);
    if (!cms) {
        error_ << "SecStaticCodeCheckValidity failed: " << kErrUnsigned;
        return false;
    }

    // Exactly one signer, and the signature must hold over the file's bytes.
    BioPtr content(BIO_new_file(path.c_str(), "rb"));
    if (!content || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1 ||
        CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        error_ << "SecStaticCodeCheckValidity failed: " << kErrSignatureFailed;
        return false;
    }

    SignerStackPtr signers(CMS_get0_signers(cms.get()));
    CertStackPtr certs(CMS_get1_certs(cms.get()));
    if (!signers || sk_X509_num(signers.get()) == 0 || !certs) {
        error_ << "certificate chain count is zero";
        return false;
    }

    // Walk from the leaf towards the root; each step must be a real issuer
    // whose key verifies the certificate below it.
    X509* cert = sk_X509_value(signers.get(), 0);
    for (int depth = 0; cert && depth < 16; ++depth) {
        if (sha1Fingerprint(cert) == expectedSigner_) return true;
        if (X509_check_issued(cert, cert) == X509_V_OK) break;  // self-signed root
        cert = findIssuer(cert, certs.get());
    }
    (void)owner_;
    return false;
}
