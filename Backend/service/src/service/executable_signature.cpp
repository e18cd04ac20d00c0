#include "executable_signature.h"

#include "common/platform/darwin/code_signing.h"
#include "platform/darwin/executable_signature_private.h"

namespace {
// The build's expected signer, kept by the common check.
const std::string& buildSigner() {
    static const std::string signer = darwin::buildRequirement().anchor;
    return signer;
}
}  // namespace

ExecutableSignature::ExecutableSignature() : d_(std::make_unique<ExecutableSignaturePrivate>(this, buildSigner())) {}

ExecutableSignature::ExecutableSignature(const std::string& expectedSigner)
    : d_(std::make_unique<ExecutableSignaturePrivate>(this, expectedSigner)) {}

ExecutableSignature::~ExecutableSignature() = default;

bool ExecutableSignature::verify(const std::string& path) {
    return d_->verify(path);
}

bool ExecutableSignature::verify(const std::wstring& path) {
    return d_->verify(path);
}

void ExecutableSignature::requireIdentifier(const std::string& identifier) {
    d_->requireIdentifier(identifier);
}

std::string ExecutableSignature::lastError() const {
    return d_->lastError();
}

const char* ExecutableSignature::expectedSigner() {
    return buildSigner().c_str();
}
