#include "executable_signature_private.h"

#include <codecvt>
#include <locale>
#include <utility>

#include "common/platform/darwin/code_signing.h"

static_assert(ExecutableSignaturePrivate::kErrUnsigned == darwin::kErrCSUnsigned);
static_assert(ExecutableSignaturePrivate::kErrSignatureFailed == darwin::kErrCSSignatureFailed);

ExecutableSignaturePrivate::ExecutableSignaturePrivate(ExecutableSignature* owner, std::string expectedSigner)
    : owner_(owner), expectedSigner_(std::move(expectedSigner)) {}

bool ExecutableSignaturePrivate::verify(const std::wstring& path) {
    std::wstring_convert<std::codecvt_utf8<wchar_t>> utf8;
    return verify(utf8.to_bytes(path));
}

bool ExecutableSignaturePrivate::verify(const std::string& path) {
    // The daemon trusts the signer itself or any real issuer above it; the
    // signer's team is not asked for.
    const darwin::CodeCheck check =
        darwin::checkFileSignature(path, darwin::CodeRequirement{expectedSigner_, {}, identifier_});
    switch (check.status) {
        case darwin::kCodeSignOk:
            return true;
        case darwin::kErrCSUnsigned:
        case darwin::kErrCSSignatureFailed:
            error_ << "SecStaticCodeCheckValidity failed: " << check.status;
            break;
        default:
            error_ << check.detail;
            break;
    }
    (void)owner_;
    return false;
}
