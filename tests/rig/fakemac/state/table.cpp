#include "table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace fakemac {

std::string escapeField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescapeField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::string formatRow(const Row& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += '\t';
        line += escapeField(row[i]);
    }
    return line;
}

Row parseRow(const std::string& line) {
    Row row;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        row.push_back(unescapeField(line.substr(start, tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return row;
}

const std::string& stateDir() {
    static const std::string dir = "/var/db/fakemac";
    return dir;
}

std::string statePath(const std::string& name) {
    return stateDir() + "/" + name;
}

bool insideSandbox() {
    constexpr long kOverlayMagic = 0x794c7630;
    struct statfs fs {};
    struct stat st {};
    return statfs("/", &fs) == 0 && static_cast<long>(fs.f_type) == kOverlayMagic &&
           stat(statePath(".sandbox").c_str(), &st) == 0;
}

namespace {
void requireSandbox() {
    if (!insideSandbox()) throw std::runtime_error("the fake Mac's state exists only inside the sandbox");
}
}  // namespace

std::vector<Row> readTable(const std::string& name) {
    std::vector<Row> rows;
    std::ifstream in(statePath(name));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) rows.push_back(parseRow(line));
    }
    return rows;
}

void writeTable(const std::string& name, const std::vector<Row>& rows) {
    requireSandbox();
    const std::string path = statePath(name);
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const Row& row : rows) out << formatRow(row) << '\n';
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    chmod(temp.c_str(), 0666);  // tools run by other users journal too
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot replace " + path);
}

void appendRow(const std::string& name, const Row& row) {
    requireSandbox();
    std::ofstream out(statePath(name), std::ios::app);
    out << formatRow(row) << '\n';
}

StateLock::StateLock() {
    requireSandbox();
    fd_ = ::open(statePath(".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the fake state");
}

StateLock::~StateLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace fakemac
