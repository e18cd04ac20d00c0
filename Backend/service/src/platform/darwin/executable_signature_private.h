#pragma once

#include <sstream>
#include <string>

#include "service/executable_signature.h"

// The daemon's face of the common static code check (common/platform/darwin/
// code_signing.h). Failures report the statuses the system's check would: the
// file is unreadable (no text), unsigned or altered
// ("SecStaticCodeCheckValidity failed: <status>"); a signature made for
// another program than the one required says for which.
class ExecutableSignaturePrivate : public ExecutableSignaturePrivateBase {
public:
    static constexpr int kErrUnsigned = -67062;
    static constexpr int kErrSignatureFailed = -67061;

    ExecutableSignaturePrivate(ExecutableSignature* owner, std::string expectedSigner);

    bool verify(const std::wstring& path) override;
    bool verify(const std::string& path) override;
    std::string lastError() const override { return error_.str(); }
    void requireIdentifier(const std::string& identifier) override { identifier_ = identifier; }

private:
    ExecutableSignature* owner_;
    std::string expectedSigner_;
    std::string identifier_;
    std::ostringstream error_;
};
