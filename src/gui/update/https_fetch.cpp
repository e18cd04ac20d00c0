#include "gui/update/https_fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "common/utils/unique_fd.h"
#include "platform/darwin/system_ca_store.h"
#include "platform/darwin/transfer_library.h"

namespace update {

namespace {

std::string lowerTrimmed(std::string s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.back())) s.pop_back();
    size_t start = 0;
    while (start < s.size() && space(s[start])) ++start;
    s.erase(0, start);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// libcurl's calls, from the library loaded on the first fetch: linked in, it
// and the libraries it needs (GnuTLS, Kerberos, LDAP, SSH and more) were
// loaded before the window's first frame of every start.
struct Curl {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

template <typename F>
bool bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    return slot != nullptr;
}

// Loaded and initialised once, never unloaded; nothing when it cannot be.
const Curl* curl() {
    static const Curl* loaded = []() -> const Curl* {
        void* library = ::dlopen(darwin::curlLibrary(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static Curl api;
        const bool all = bind(library, "curl_global_init", api.globalInit) &&
                         bind(library, "curl_easy_init", api.init) && bind(library, "curl_easy_cleanup", api.cleanup) &&
                         bind(library, "curl_easy_setopt", api.setopt) &&
                         bind(library, "curl_easy_getinfo", api.getinfo) &&
                         bind(library, "curl_easy_perform", api.perform) &&
                         bind(library, "curl_easy_strerror", api.strerror) &&
                         bind(library, "curl_slist_append", api.slistAppend) &&
                         bind(library, "curl_slist_free_all", api.slistFreeAll);
        if (!all || api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &api;
    }();
    return loaded;
}

// For an unknown total the bar cannot move; a report per this many bytes
// still shows that data arrives.
constexpr int64_t kUnsizedReportBytes = int64_t(1) << 20;

// Fewer, larger reads: each one is a call here and a write to the disk.
constexpr long kReceiveBufferBytes = 512L * 1024;

// What an answer other than 200 is refused as: redirects are not followed.
FetchRefusal refusalOf(long code) {
    return code >= 300 && code < 400 ? FetchRefusal::Redirected : FetchRefusal::Failed;
}

struct Transfer {
    Transfer(const FetchRequest& r, int f, FetchCounters& c, const FetchProgress& p, const Curl& a, CURL* handle)
        : request(r), fd(f), counters(c), progress(p), api(a), curl(handle) {}

    const FetchRequest& request;
    int fd;
    FetchCounters& counters;
    const FetchProgress& progress;
    const Curl& api;
    CURL* curl;
    std::string refusal;
    FetchRefusal cause = FetchRefusal::Failed;
    std::string encoding;
    bool headDone = false;
    int64_t reported = -1;

    size_t refuse(std::string why, FetchRefusal kind = FetchRefusal::Failed) {
        if (refusal.empty()) {
            refusal = std::move(why);
            cause = kind;
        }
        return 0;  // ends the transfer
    }

    void report(bool always) {
        const int64_t total = counters.total.load(), received = counters.received.load();
        const bool due = total > 0 ? received * 100 / total != reported * 100 / total
                                   : received / kUnsizedReportBytes != reported / kUnsizedReportBytes;
        if (!always && !due && reported >= 0) return;
        reported = received;
        progress(received, total);
    }

    // A line of the answer's head; the empty one ends a head (a 1xx one may precede the last).
    size_t header(const char* data, size_t size) {
        if (headDone) return size;  // trailers of a chunked body
        const std::string line(data, size);
        if (line.compare(0, 5, "HTTP/") == 0) {
            encoding.clear();
            return size;
        }
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string value = lowerTrimmed(line.substr(colon + 1));
            // Any coding but identity, in any of the lines, refuses the body.
            if (lowerTrimmed(line.substr(0, colon)) == "content-encoding" && value != "identity" && encoding.empty())
                encoding = value;
            return size;
        }
        if (!lowerTrimmed(line).empty()) return size;
        long code = 0;
        api.getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return size;
        // Only a 200 counts: an error page or a redirect is not fetched further.
        if (code != 200) return refuse("HTTP " + std::to_string(code), refusalOf(code));
        // Bytes as sent: a compressed body would be inflated past any count.
        if (!encoding.empty()) return refuse("content encoding \"" + encoding + "\"", FetchRefusal::Compressed);
        curl_off_t length = -1;
        api.getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > request.maxBytes)
            return refuse("announced " + std::to_string(length) + " bytes", FetchRefusal::TooLarge);
        counters.total = length >= 0 ? int64_t(length) : -1;
        headDone = true;
        report(true);
        return size;
    }

    size_t body(const char* data, size_t size) {
        if (counters.stop) return 0;
        const int64_t received = counters.received + int64_t(size);
        if (received > request.maxBytes)
            return refuse("the image passes " + std::to_string(request.maxBytes) + " bytes", FetchRefusal::TooLarge);
        if (!writeAll(fd, data, size)) return refuse("cannot write the image");
        counters.received = received;
        report(false);
        return size;
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header(data, size * count);
}

size_t onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body(data, size * count);
}

// Called at least once a second, data or not: a stop ends even a stalled transfer.
int onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->counters.stop ? 1 : 0;
}

}  // namespace

FetchEnd fetchToFile(const FetchRequest& request, int fd, FetchCounters& counters, const FetchProgress& progress,
                     std::string* detail, FetchRefusal* cause) {
    const auto refused = [&](std::string why, FetchRefusal kind = FetchRefusal::Failed) {
        *detail = std::move(why);
        if (cause) *cause = kind;
        return FetchEnd::Refused;
    };
    const Curl* api = update::curl();
    if (!api) return refused(std::string("the transfer library ") + darwin::curlLibrary() + " cannot be loaded");
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(api->init(), api->cleanup);
    if (!curl) return refused("no transfer handle");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(api->slistAppend(nullptr, "Accept-Encoding: identity"),
                                                               api->slistFreeAll);
    if (!headers) return refused("no transfer handle");

    Transfer t(request, fd, counters, progress, *api, curl.get());
    char error[CURL_ERROR_SIZE] = {};
    curl_blob extraCas{const_cast<char*>(request.extraCaPem.data()), request.extraCaPem.size(), CURL_BLOB_COPY};
    CURL* c = curl.get();
    bool set = api->setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    const auto opt = [&](CURLoption option, auto value) { set = set && api->setopt(c, option, value) == CURLE_OK; };
    opt(CURLOPT_PROTOCOLS_STR, "https");
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    // The client's own trust, nothing from the environment: no proxy, no
    // bundle file. The system's store is looked up in its folder as a chain
    // needs it (nothing parsed ahead); the added CAs come on top of it (with
    // OpenSSL a CA blob replaces only the CA file, never the folder).
    opt(CURLOPT_PROXY, "");
    opt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    opt(CURLOPT_CAPATH, darwin::systemCaFolder());
    if (!request.extraCaPem.empty()) opt(CURLOPT_CAINFO_BLOB, &extraCas);
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    opt(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    opt(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    opt(CURLOPT_HTTPHEADER, headers.get());
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    opt(CURLOPT_ERRORBUFFER, error);
    opt(CURLOPT_HEADERFUNCTION, onHeader);
    opt(CURLOPT_HEADERDATA, &t);
    opt(CURLOPT_WRITEFUNCTION, onBody);
    opt(CURLOPT_WRITEDATA, &t);
    opt(CURLOPT_XFERINFOFUNCTION, onTick);
    opt(CURLOPT_XFERINFODATA, &t);
    opt(CURLOPT_NOPROGRESS, 0L);
    if (!set) return refused("the transfer cannot be set up");

    const CURLcode rc = api->perform(c);
    if (!t.refusal.empty()) return refused(t.refusal, t.cause);
    if (counters.stop) return FetchEnd::Cancelled;
    // A certificate that is expired, for another name or from an unknown CA.
    const FetchRefusal network = rc == CURLE_PEER_FAILED_VERIFICATION ? FetchRefusal::Untrusted : FetchRefusal::Failed;
    if (rc != CURLE_OK)
        return refused("network error " + std::to_string(rc) + ": " + (error[0] ? error : api->strerror(rc)), network);
    long code = 0;
    api->getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return refused("HTTP " + std::to_string(code), refusalOf(code));
    const int64_t total = counters.total, received = counters.received;
    if (total >= 0 && received != total)
        return refused(std::to_string(received) + " bytes of " + std::to_string(total));
    return FetchEnd::Complete;
}

}  // namespace update
