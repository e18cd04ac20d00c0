#include "executable_signature.h"

#include "platform/darwin/executable_signature_private.h"

#ifndef KESTRAVA_EXPECTED_SIGNER
#error "KESTRAVA_EXPECTED_SIGNER must be set by the build"
#endif

ExecutableSignature::ExecutableSignature()
    : d_(std::make_unique<ExecutableSignaturePrivate>(this, KESTRAVA_EXPECTED_SIGNER)) {}

ExecutableSignature::ExecutableSignature(const std::string& expectedSigner)
    : d_(std::make_unique<ExecutableSignaturePrivate>(this, expectedSigner)) {}

ExecutableSignature::~ExecutableSignature() = default;

bool ExecutableSignature::verify(const std::string& path) {
    return d_->verify(path);
}

bool ExecutableSignature::verify(const std::wstring& path) {
    return d_->verify(path);
}

std::string ExecutableSignature::lastError() const {
    return d_->lastError();
}

const char* ExecutableSignature::expectedSigner() {
    return KESTRAVA_EXPECTED_SIGNER;
}
