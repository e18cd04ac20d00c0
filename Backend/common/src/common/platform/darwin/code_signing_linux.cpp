#include "code_signing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "common/utils/unique_fd.h"

#ifndef KESTRAVA_EXPECTED_SIGNER
#error "KESTRAVA_EXPECTED_SIGNER must be set by the build"
#endif
#ifndef KESTRAVA_TEAM_ID
#error "KESTRAVA_TEAM_ID must be set by the build"
#endif

namespace darwin {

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

using Fd = UniqueFd;

// A seal or signature larger than this is not ours.
constexpr size_t kMaxSealBytes = 64u << 20;
constexpr int kMaxDepth = 64;
const char kSealFolder[] = "Contents/_CodeSignature";
const char kSeal[] = "Contents/_CodeSignature/CodeResources";
const char kSealSignature[] = "Contents/_CodeSignature/CodeResources.sig";
const char kSealHeader[] = "kestrava-seal 1";
const char kCodeDirectoryHeader[] = "kestrava-code 1";
constexpr size_t kMaxCodeDirectoryBytes = 4096;

CodeCheck fail(int status, std::string detail = {}) {
    return CodeCheck{status, std::move(detail)};
}

std::string hex(const unsigned char* bytes, unsigned int length, const char* format) {
    std::string out;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, format, bytes[i]);
        out += byte;
    }
    return out;
}

std::string sha1Fingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1) return {};
    return hex(digest, length, "%02X");
}

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return hex(digest, length, "%02x");
}

// Files are read and hashed in pieces of this size: a bundle may hold files
// of hundreds of MB, and the whole must never sit in memory.
constexpr int kPieceBytes = 1 << 16;

// A SHA-256 BIO over source: what is read through it is hashed on the way.
BioPtr sha256Over(BIO* source) {
    BioPtr md(BIO_new(BIO_f_md()));
    if (!md || BIO_set_md(md.get(), EVP_sha256()) != 1) return nullptr;
    BIO_push(md.get(), source);
    return md;
}

// The hex digest of what went through a SHA-256 BIO.
std::string digestOf(BIO* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    const int length = BIO_gets(md, reinterpret_cast<char*>(digest), sizeof digest);
    if (length <= 0) return {};
    return hex(digest, static_cast<unsigned int>(length), "%02x");
}

// Reads all of a BIO, in pieces; false on a read error.
bool drain(BIO* bio) {
    std::vector<char> piece(kPieceBytes);
    for (;;) {
        const int n = BIO_read(bio, piece.data(), kPieceBytes);
        if (n == 0) return true;
        if (n < 0) return BIO_eof(bio) == 1;
    }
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

// Walks from the signer towards the root; each step must be a real issuer
// whose key verifies the certificate below it.
bool chainReaches(X509* signer, STACK_OF(X509) * certs, const std::string& anchor) {
    X509* cert = signer;
    for (int depth = 0; cert && depth < 16; ++depth) {
        if (sha1Fingerprint(cert) == anchor) return true;
        if (X509_check_issued(cert, cert) == X509_V_OK) break;  // self-signed root
        cert = findIssuer(cert, certs);
    }
    return false;
}

// The subject's one OU, as a team identifier; several or none do not count.
bool hasTeam(X509* cert, const std::string& team) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index) >= 0) return false;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, value);
    if (length < 0) return false;
    const bool same = std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length)) == team;
    OPENSSL_free(text);
    return same;
}

Fd openBeneath(int dirFd, const std::string& path, int flags, unsigned long long resolve) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = resolve | RESOLVE_NO_MAGICLINKS;
    return Fd(static_cast<int>(::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how)));
}

// The whole of a regular file already open.
bool readAll(const Fd& fd, std::string& out, size_t limit) {
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit)
        return false;
    out.clear();
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (out.size() + static_cast<size_t>(n) > limit) return false;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// A file of the bundle, refusing links anywhere on the way.
Fd openInBundle(int rootFd, const std::string& path) {
    return openBeneath(rootFd, path, O_RDONLY | O_NOFOLLOW, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
}

bool readInBundle(int rootFd, const std::string& path, std::string& out, size_t limit) {
    return readAll(openInBundle(rootFd, path), out, limit);
}

// A regular file already open, as a BIO that reads it from the start.
BioPtr fileBio(const Fd& fd) {
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return BioPtr(BIO_new_fd(fd.get(), BIO_NOCLOSE));
}

// The SHA-256 of a regular file already open; empty when it cannot be read.
std::string sha256Of(const Fd& fd) {
    BioPtr file = fileBio(fd);
    BIO* source = file.get();
    BioPtr md = source ? sha256Over(source) : nullptr;
    if (!md) return {};
    file.release();  // freed with the chain
    return drain(md.get()) ? digestOf(md.get()) : std::string();
}

// A file by its path, as a program is found by its path.
bool readPath(const std::string& path, std::string& out, size_t limit = SIZE_MAX) {
    return readAll(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), out, limit);
}

// One entry of a seal.
struct SealEntry {
    char type = 0;  // 'd', 'f' or 'l'
    bool executable = false;
    std::string digest;  // files
    std::string target;  // links
};

bool plainName(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return !text.empty();
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// "kestrava-seal 1", then one line per entry:
//   dir <path> | file <x|-> <sha256> <path> | link <path> <target>  (tab-separated)
bool parseSeal(const std::string& text, std::map<std::string, SealEntry>& entries) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kSealHeader) return false;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = splitTabs(line);
        SealEntry entry;
        std::string path;
        if (f.size() == 2 && f[0] == "dir") {
            entry.type = 'd';
            path = f[1];
        } else if (f.size() == 4 && f[0] == "file" && (f[1] == "x" || f[1] == "-") && f[2].size() == 64) {
            entry.type = 'f';
            entry.executable = f[1] == "x";
            entry.digest = f[2];
            path = f[3];
        } else if (f.size() == 3 && f[0] == "link" && plainName(f[2])) {
            entry.type = 'l';
            path = f[1];
            entry.target = f[2];
        } else {
            return false;
        }
        if (!plainName(path) || !entries.emplace(path, entry).second) return false;
    }
    return in.eof();
}

bool isSealItself(const std::string& path) {
    return path == kSealFolder || path == kSeal || path == kSealSignature;
}

// The link's target taken as a path inside the bundle, or false when it
// leads out (absolute, or above the bundle's top).
bool lexicallyInside(const std::string& linkPath, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> parts;
    std::istringstream folders(linkPath);
    for (std::string part; std::getline(folders, part, '/');) parts.push_back(part);
    parts.pop_back();  // the link's own name
    std::istringstream steps(target);
    for (std::string step; std::getline(steps, step, '/');) {
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(step);
        }
    }
    return true;
}

// Also as the kernel resolves it: a link to a link to the bundle's top and
// then ".." passes the text check but leaves.
bool linkStaysInside(int rootFd, const std::string& linkPath, const std::string& target) {
    if (!lexicallyInside(linkPath, target)) return false;
    const Fd fd = openBeneath(rootFd, linkPath, O_PATH, RESOLVE_BENEATH);
    return fd || errno == ENOENT || errno == ENOTDIR;
}

struct Walker {
    int rootFd;
    const std::map<std::string, SealEntry>& sealed;
    std::set<std::string> seen;
    std::vector<std::string> executables;
    CodeCheck result;

    bool stop(int status, std::string detail) {
        result = fail(status, std::move(detail));
        return false;
    }

    bool walk(int dirFd, const std::string& prefix, int depth) {
        if (depth > kMaxDepth) return stop(kErrCSBadResource, "too deep: " + prefix);
        const int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = dupFd >= 0 ? ::fdopendir(dupFd) : nullptr;
        if (!dir) {
            if (dupFd >= 0) ::close(dupFd);
            return stop(kErrCSBadResource, "unreadable: " + prefix);
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        if (errno != 0) return stop(kErrCSBadResource, "unreadable: " + prefix);
        for (const std::string& name : names)
            if (!visit(dirFd, name, prefix.empty() ? name : prefix + "/" + name, depth)) return false;
        return true;
    }

    bool walkInto(int dirFd, const std::string& name, const std::string& path, int depth) {
        const Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return stop(kErrCSBadResource, "unreadable: " + path);
        return walk(sub.get(), path, depth + 1);
    }

    bool visit(int dirFd, const std::string& name, const std::string& path, int depth) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return stop(kErrCSBadResource, "file missing: " + path);
        if (isSealItself(path)) {
            if (path == kSealFolder && S_ISDIR(st.st_mode)) return walkInto(dirFd, name, path, depth);
            return path != kSealFolder && S_ISREG(st.st_mode) ? true
                                                              : stop(kErrCSBadResource, "file modified: " + path);
        }
        const auto found = plainName(name) ? sealed.find(path) : sealed.end();
        if (found == sealed.end()) return stop(kErrCSBadResource, "file added: " + path);
        seen.insert(path);
        const SealEntry& entry = found->second;
        if (S_ISDIR(st.st_mode)) {
            if (entry.type != 'd') return stop(kErrCSBadResource, "file modified: " + path);
            return walkInto(dirFd, name, path, depth);
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlinkat(dirFd, name.c_str(), &target[0], target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size()) return stop(kErrCSBadResource, "unreadable: " + path);
            target.resize(static_cast<size_t>(n));
            if (entry.type != 'l' || entry.target != target) return stop(kErrCSBadResource, "file modified: " + path);
            if (!linkStaysInside(rootFd, path, target))
                return stop(kErrCSBadResource, "link leaves the bundle: " + path);
            return true;
        }
        if (!S_ISREG(st.st_mode)) return stop(kErrCSBadResource, "not a file, folder or link: " + path);
        const bool executable = (st.st_mode & 0111) != 0;
        if (entry.type != 'f' || entry.executable != executable)
            return stop(kErrCSBadResource, "file modified: " + path);
        if (sha256Of(openInBundle(rootFd, path)) != entry.digest)
            return stop(kErrCSBadResource, "file modified: " + path);
        if (executable) executables.push_back(path);
        return true;
    }
};

}  // namespace

CodeRequirement buildRequirement() {
    return CodeRequirement{KESTRAVA_EXPECTED_SIGNER, KESTRAVA_TEAM_ID};
}

namespace {

// "kestrava-code 1", "identifier <name>", "sha256 <64 hex digits>", one a line.
bool parseCodeDirectory(const std::string& text, std::string& identifier, std::string& digest) {
    std::istringstream in(text);
    std::string header, idLine, digestLine, rest;
    if (!std::getline(in, header) || header != kCodeDirectoryHeader || !std::getline(in, idLine) ||
        !std::getline(in, digestLine) || std::getline(in, rest))
        return false;
    const std::string idKey = "identifier ", digestKey = "sha256 ";
    if (idLine.compare(0, idKey.size(), idKey) != 0 || digestLine.compare(0, digestKey.size(), digestKey) != 0)
        return false;
    identifier = idLine.substr(idKey.size());
    digest = digestLine.substr(digestKey.size());
    return plainName(identifier) && digest.size() == 64;
}

CodeCheck checkSigner(CMS_ContentInfo* cms, const CodeRequirement& requirement) {
    SignerStackPtr signers(CMS_get0_signers(cms));
    CertStackPtr certs(CMS_get1_certs(cms));
    if (!signers || sk_X509_num(signers.get()) == 0 || !certs)
        return fail(kErrCSReqFailed, "certificate chain count is zero");
    X509* signer = sk_X509_value(signers.get(), 0);
    if (!chainReaches(signer, certs.get(), requirement.anchor)) return fail(kErrCSReqFailed);
    if (!requirement.team.empty() && !hasTeam(signer, requirement.team))
        return fail(kErrCSReqFailed, "signer is not of team " + requirement.team);
    return {};
}

}  // namespace

namespace {

// The signature over what content gives (the BIO is taken over), read once
// and in pieces; digest gets the SHA-256 of all its bytes, whatever the
// outcome, or stays empty when they could not be read.
CodeCheck verifyOver(BIO* content, const std::string& signature, const CodeRequirement& requirement,
                     std::string* digest = nullptr) {
    BioPtr hashed = sha256Over(content);
    if (!hashed) {
        BIO_free_all(content);
        return fail(kErrCSSignatureFailed);
    }
    std::string hash;
    // What was not read yet is read now; the digest is final after this.
    const auto finish = [&] {
        if (drain(hashed.get())) hash = digestOf(hashed.get());
        if (digest) *digest = hash;
    };
    if (signature.size() > static_cast<size_t>(INT32_MAX)) {
        finish();
        return fail(kErrCSSignatureFailed);
    }
    BioPtr signatureBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
    CmsPtr cms(signatureBio ? d2i_CMS_bio(signatureBio.get(), nullptr) : nullptr);
    const bool oneSigner = cms && sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) == 1;
    if (!oneSigner) {
        finish();
        return fail(cms ? kErrCSSignatureFailed : kErrCSUnsigned);
    }

    if (CMS_is_detached(cms.get()) == 1) {
        // The signature must hold over the bytes.
        const bool verified = CMS_verify(cms.get(), nullptr, nullptr, hashed.get(), nullptr,
                                         CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        finish();
        if (!verified || hash.empty()) return fail(kErrCSSignatureFailed);
        const CodeCheck signer = checkSigner(cms.get(), requirement);
        if (!signer.ok() || requirement.identifier.empty()) return signer;
        return fail(kErrCSReqFailed, "the signature names no program; \"" + requirement.identifier + "\" is required");
    }

    // A code directory: signed as a whole, then held against the bytes.
    finish();
    BioPtr directoryBio(BIO_new(BIO_s_mem()));
    if (!directoryBio || CMS_verify(cms.get(), nullptr, nullptr, nullptr, directoryBio.get(),
                                    CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return fail(kErrCSSignatureFailed);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(directoryBio.get(), &bytes);
    std::string identifier, expected;
    if (length < 0 || static_cast<size_t>(length) > kMaxCodeDirectoryBytes ||
        !parseCodeDirectory(std::string(bytes, static_cast<size_t>(length)), identifier, expected))
        return fail(kErrCSSignatureFailed, "the code directory is unreadable");
    if (hash.empty() || hash != expected) return fail(kErrCSSignatureFailed);
    const CodeCheck signer = checkSigner(cms.get(), requirement);
    if (!signer.ok()) return signer;
    if (!requirement.identifier.empty() && identifier != requirement.identifier)
        return fail(kErrCSReqFailed, "signed as \"" + identifier + "\", not as \"" + requirement.identifier + "\"");
    return {};
}

// A regular file's signature, its bytes read once; digest as verifyOver's.
CodeCheck verifyFile(const Fd& fd, const std::string& signature, const CodeRequirement& requirement,
                     std::string* digest = nullptr) {
    BioPtr file = fileBio(fd);
    if (!file) return fail(kErrCSSignatureFailed);
    return verifyOver(file.release(), signature, requirement, digest);
}

}  // namespace

CodeCheck verifyDetachedSignature(const std::string& content, const std::string& signature,
                                  const CodeRequirement& requirement) {
    if (content.size() > static_cast<size_t>(INT32_MAX)) return fail(kErrCSSignatureFailed);
    BIO* bytes = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    if (!bytes) return fail(kErrCSSignatureFailed);
    return verifyOver(bytes, signature, requirement);
}

CodeCheck checkFileSignature(const std::string& path, const CodeRequirement& requirement) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kErrCSStaticCodeNotFound);
    std::string signature;
    if (!readPath(path + ".sig", signature, kMaxSealBytes)) return fail(kErrCSUnsigned);
    return verifyFile(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), signature, requirement);
}

CodeCheck checkBundleSignature(const std::string& bundlePath, const CodeRequirement& requirement) {
    const Fd root(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return fail(kErrCSStaticCodeNotFound, "no bundle: " + bundlePath);

    std::string seal;
    std::string sealSignature;
    if (!readInBundle(root.get(), kSeal, seal, kMaxSealBytes) ||
        !readInBundle(root.get(), kSealSignature, sealSignature, kMaxSealBytes))
        return fail(kErrCSUnsigned, "no seal");
    CodeCheck sealCheck = verifyDetachedSignature(seal, sealSignature, requirement);
    if (!sealCheck.ok()) {
        if (sealCheck.detail.empty()) sealCheck.detail = "seal not signed to the requirement";
        return sealCheck;
    }
    std::map<std::string, SealEntry> sealed;
    if (!parseSeal(seal, sealed)) return fail(kErrCSBadResource, "seal unreadable");

    Walker walker{root.get(), sealed, {}, {}, {}};
    if (!walker.walk(root.get(), "", 0)) return walker.result;
    for (const auto& entry : sealed)
        if (!walker.seen.count(entry.first)) return fail(kErrCSBadResource, "file missing: " + entry.first);

    // Nested code: each executable's own signature over the sealed bytes.
    const CodeRequirement nested{requirement.anchor, {}};
    for (const std::string& path : walker.executables) {
        const auto sig = sealed.find(path + ".sig");
        std::string signature;
        if (sig == sealed.end() || sig->second.type != 'f' ||
            !readInBundle(root.get(), path + ".sig", signature, kMaxSealBytes))
            return fail(kErrCSUnsigned, "nested code is not signed: " + path);
        if (sha256(signature) != sig->second.digest) return fail(kErrCSBadResource, "file modified: " + path);
        // One read serves both: the bytes the signature holds over are the sealed ones.
        std::string digest;
        const CodeCheck check = verifyFile(openInBundle(root.get(), path), signature, nested, &digest);
        if (digest != sealed.at(path).digest) return fail(kErrCSBadResource, "file modified: " + path);
        if (!check.ok()) return fail(check.status, "nested code failed: " + path);
    }
    return {};
}

}  // namespace darwin
