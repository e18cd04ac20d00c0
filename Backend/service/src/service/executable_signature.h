#pragma once

#include <memory>
#include <string>

class ExecutableSignature;

class ExecutableSignaturePrivateBase {
public:
    virtual ~ExecutableSignaturePrivateBase() = default;
    virtual bool verify(const std::wstring& path) = 0;
    virtual bool verify(const std::string& path) = 0;
    virtual std::string lastError() const = 0;
    virtual void requireIdentifier(const std::string& identifier) = 0;
};

// Checks that an executable is validly signed by the expected signer (the
// signing certificate's SHA-1 fingerprint compiled into the daemon).
class ExecutableSignature {
public:
    ExecutableSignature();
    // Against another signer than the build's; for tools and tests.
    explicit ExecutableSignature(const std::string& expectedSigner);
    ~ExecutableSignature();
    ExecutableSignature(const ExecutableSignature&) = delete;
    ExecutableSignature& operator=(const ExecutableSignature&) = delete;

    bool verify(const std::string& path);
    bool verify(const std::wstring& path);
    // From now on a signature must name this program (its signing
    // identifier): a copy runs only in the role it was signed for.
    void requireIdentifier(const std::string& identifier);
    // Texts of every failed step so far, one after the other.
    std::string lastError() const;

    // 40 upper-case hex digits.
    static const char* expectedSigner();

private:
    std::unique_ptr<ExecutableSignaturePrivateBase> d_;
};
