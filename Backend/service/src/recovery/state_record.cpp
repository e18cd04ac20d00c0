#include "state_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "common/platform/darwin/private_temp.h"
#include "common/platform/mac_platform.h"
#include "common/utils/unique_fd.h"
#include "root_record.h"

namespace recovery {

namespace {

using utils_test::MacPlatform;

constexpr const char* kHeader = "kestrava-helper-state 1";
// Far above what one connection leaves; a bound on what a record makes us do.
constexpr size_t kMaxTools = 64;
constexpr size_t kMaxDns = 16;
constexpr size_t kMaxRoutes = 256;
constexpr size_t kMaxDevices = 16;

std::string encoded(const QString& text) {
    return QUrl::toPercentEncoding(text).toStdString();
}

std::string encodedList(const QStringList& list) {
    if (list.isEmpty()) return "-";
    std::string out;
    for (const QString& item : list) out += (out.empty() ? "" : ",") + encoded(item);
    return out;
}

bool matches(const std::string& text, const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(QString::fromStdString(text))
        .hasMatch();
}

// Percent-encoded text: only unreserved characters and escapes.
std::optional<QString> decoded(const std::string& word) {
    if (word.empty() || !matches(word, "([A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})+")) return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(QByteArray::fromStdString(word));
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) return std::nullopt;  // not UTF-8
    return text;
}

std::optional<QStringList> decodedList(const std::string& word, bool address) {
    if (word == "-") return QStringList{};
    QStringList out;
    std::istringstream items(word);
    for (std::string item; std::getline(items, item, ',');) {
        const std::optional<QString> text = decoded(item);
        if (!text || (address ? !MacPlatform::isSafeAddressArgument(*text) : !MacPlatform::isSafeNameArgument(*text)))
            return std::nullopt;
        out << *text;
    }
    if (out.isEmpty() || out.size() > kMaxListItems || word.back() == ',') return std::nullopt;
    return out;
}

bool number(const std::string& word, uint64_t low, uint64_t high, uint64_t& value) {
    if (word.empty() || word.size() > 20 || !matches(word, "[0-9]+")) return false;
    errno = 0;
    value = std::strtoull(word.c_str(), nullptr, 10);
    return errno == 0 && value >= low && value <= high;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t blank = line.find(' ', start);
        out.push_back(line.substr(start, blank - start));
        if (blank == std::string::npos) return out;
        start = blank + 1;
    }
}

}  // namespace

std::string toText(const StateRecord& record) {
    std::string text = std::string(kHeader) + "\nboot " + record.boot + "\n";
    for (const Tool& tool : record.tools)
        text += "tool " + tool.key + " " + std::to_string(tool.identity.pid) + " " +
                std::to_string(tool.identity.startTime) + "\n";
    for (const Dns& dns : record.dns) {
        text += "dns " + dns.owner + " " + std::to_string(dns.services.size()) + "\n";
        for (const ServiceDns& s : dns.services)
            text += "service " + encoded(s.service) + " " + encodedList(s.servers) + " " + encodedList(s.search) + "\n";
    }
    for (const Route& route : record.routes)
        text += std::string("route ") + (route.host ? "host " : "net ") + encoded(route.destination) + " " +
                encoded(route.gateway) + "\n";
    for (const Device& device : record.devices) text += "device " + device.owner + " " + device.name + "\n";
    return text + "end\n";
}

std::optional<StateRecord> fromText(const std::string& text, std::string& error) {
    StateRecord record;
    if (text.size() > kMaxRecordBytes || text.find('\0') != std::string::npos || text.empty() || text.back() != '\n') {
        error = "not a whole record";
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() < 3 || lines.front() != kHeader || lines.back() != "end") {
        error = "not a whole record of this version";
        return std::nullopt;
    }
    size_t servicesExpected = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> w = words(lines[i]);
        auto bad = [&](const char* why) {
            error = "line " + std::to_string(i + 1) + ": " + why;
            return std::nullopt;
        };
        if (servicesExpected > 0 && w[0] != "service") return bad("a service is missing");
        if (i == 1) {
            if (w.size() != 2 || w[0] != "boot" || !matches(w[1], "[0-9A-Fa-f-]{1,64}")) return bad("no boot session");
            record.boot = w[1];
        } else if (w[0] == "tool") {
            uint64_t pid = 0, start = 0;
            if (w.size() != 4 || !matches(w[1], "[a-z]{1,8}:[0-9]{1,10}") || !number(w[2], 2, 1u << 22, pid) ||
                !number(w[3], 1, UINT64_MAX, start))
                return bad("a tool out of form");
            if (record.tools.size() == kMaxTools) return bad("too many tools");
            record.tools.push_back({w[1], {static_cast<pid_t>(pid), start}});
        } else if (w[0] == "dns") {
            uint64_t count = 0;
            if (w.size() != 3 || !matches(w[1], "[a-z0-9-]{1,32}") || !number(w[2], 1, kMaxServices, count))
                return bad("DNS settings out of form");
            if (record.dns.size() == kMaxDns) return bad("too many DNS settings");
            record.dns.push_back({w[1], {}});
            servicesExpected = count;
        } else if (w[0] == "service") {
            if (servicesExpected == 0 || w.size() != 4) return bad("a service out of place");
            const std::optional<QString> name = decoded(w[1]);
            const std::optional<QStringList> servers = decodedList(w[2], true);
            const std::optional<QStringList> search = decodedList(w[3], true);
            if (!name || !MacPlatform::isSafeNameArgument(*name) || !servers || !search)
                return bad("a service out of form");
            record.dns.back().services.push_back({*name, *servers, *search});
            --servicesExpected;
        } else if (w[0] == "route") {
            const std::optional<QString> destination = w.size() == 4 ? decoded(w[2]) : std::nullopt;
            const std::optional<QString> gateway = w.size() == 4 ? decoded(w[3]) : std::nullopt;
            if (!destination || !gateway || (w[1] != "host" && w[1] != "net") ||
                !MacPlatform::isSafeAddressArgument(*destination) || !MacPlatform::isSafeAddressArgument(*gateway))
                return bad("a route out of form");
            if (record.routes.size() == kMaxRoutes) return bad("too many routes");
            record.routes.push_back({w[1] == "host", *destination, *gateway});
        } else if (w[0] == "device") {
            if (w.size() != 3 || !matches(w[1], "[a-z0-9-]{1,32}") || !matches(w[2], "utun[0-9]{1,5}"))
                return bad("a device out of form");
            if (record.devices.size() == kMaxDevices) return bad("too many devices");
            record.devices.push_back({w[1], w[2]});
        } else {
            return bad("an unknown entry");
        }
    }
    if (servicesExpected > 0) {
        error = "a service is missing";
        return std::nullopt;
    }
    return record;
}

bool prepareFolder(const std::string& folder, std::string& error) {
    // A Mac has the folder above; a fresh system of ours may not.
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (!parent.empty()) ::mkdir(parent.c_str(), 0755);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != 0 || ::fchmod(dir.get(), 0700) != 0 ||
        !darwin::rootOnlyFolderChain(QString::fromStdString(folder))) {
        error = "refused " + folder + ": a link, not root's, or below a folder others may change";
        return false;
    }
    return true;
}

std::optional<StateRecord> readRecord(const std::string& folder, const std::string& name, std::string& error) {
    const std::string path = folder + "/" + name;
    const root_record::Read read = root_record::read(path, kMaxRecordBytes);
    if (read.status != root_record::Read::Taken) {
        if (read.status == root_record::Read::Refused) error = "refused " + path + ": " + read.error;
        return std::nullopt;
    }
    std::string why;
    std::optional<StateRecord> record = fromText(read.text, why);
    if (!record) error = "refused " + path + ": " + why;
    return record;
}

bool writeRecord(const std::string& folder, const std::string& name, const StateRecord& record, std::string& error) {
    const std::string path = folder + "/" + name;
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        error = "cannot open " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (record.empty()) {
        if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            error = "cannot remove " + path + ": " + std::strerror(errno);
            return false;
        }
        ::fsync(dir.get());
        return true;
    }
    std::string staged = folder + "/." + name + ".XXXXXX";
    UniqueFd file(::mkostemp(staged.data(), O_CLOEXEC));
    if (file.get() < 0) {
        error = "cannot create " + staged + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = toText(record);
    bool ok = ::fchmod(file.get(), 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(file.get()) == 0;
    ok = ::close(file.release()) == 0 && ok;
    if (!ok || ::rename(staged.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(staged.c_str());
        return false;
    }
    ::fsync(dir.get());
    return true;
}

}  // namespace recovery
