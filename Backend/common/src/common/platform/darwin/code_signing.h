#pragma once

#include <string>

// Stand-in for the system's static code checks (SecStaticCode with a
// requirement). On Linux a signed file carries a CMS signature "<file>.sig":
// a signed code directory (scripts/sign-code.sh) that names the program it
// was made for, its signing identifier, and holds the SHA-256 of its bytes,
// or, without an identifier, a detached signature over its bytes. A bundle
// carries a seal:
// Contents/_CodeSignature/CodeResources lists every entry of the bundle and
// CodeResources.sig is its detached CMS signature (scripts/seal-bundle.sh).
// Both programs check signatures here, with one verifier.
namespace darwin {

// The statuses the system's checks answer.
enum CodeSignStatus : int {
    kCodeSignOk = 0,
    kErrCSStaticCodeNotFound = -67068,
    kErrCSUnsigned = -67062,
    kErrCSSignatureFailed = -67061,
    kErrCSBadResource = -67054,
    kErrCSReqFailed = -67050,
};

// What a valid signature must also satisfy.
struct CodeRequirement {
    // SHA-1 fingerprint (40 upper-case hex digits) of a certificate that the
    // signer's chain of real issuers must reach, the signer's own included.
    std::string anchor;
    // The signing certificate's subject OU; empty: not required.
    std::string team;
    // The signing identifier the signature must name; empty: not required.
    std::string identifier = {};
};

// The build's: its expected signer, and its team identifier.
CodeRequirement buildRequirement();

struct CodeCheck {
    int status = kCodeSignOk;
    // What failed, for logs and tests ("file modified: Contents/...").
    std::string detail;
    bool ok() const { return status == kCodeSignOk; }
};

// A DER CMS signature of content, by exactly one signer: a signed code
// directory, or a detached signature over content (which names no
// identifier, so it fails a requirement that asks for one).
CodeCheck verifyDetachedSignature(const std::string& content, const std::string& signature,
                                  const CodeRequirement& requirement);

// A regular file (never a link) and its "<path>.sig".
CodeCheck checkFileSignature(const std::string& path, const CodeRequirement& requirement);

// The whole bundle at bundlePath: the seal is validly signed to the
// requirement, every entry is listed and matches (nothing listed is missing,
// nothing unlisted exists), no link leads out of the bundle, and every
// executable's signature verifies against the requirement's anchor.
CodeCheck checkBundleSignature(const std::string& bundlePath, const CodeRequirement& requirement);

}  // namespace darwin
