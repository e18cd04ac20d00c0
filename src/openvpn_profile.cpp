#include "openvpn_profile.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/utils/unique_fd.h"
#include "ovpn_reader.h"

namespace vpn::openvpn_profile {

namespace {

using ovpn_reader::Directive;

bool isTcp(const std::string& proto) {
    return proto.compare(0, 3, "tcp") == 0;
}

// The last "proto" of one level, empty when it has none.
std::string lastProto(const std::vector<Directive>& level) {
    std::string proto;
    for (const Directive& d : level)
        if (!d.isInline && d.words.size() >= 2 && d.words[0] == "proto") proto = d.words[1];
    return proto;
}

// The protocol of a level's first remote: its own third word, else the
// level's proto, else the fallback; empty when the level has no remote.
std::string firstRemoteProto(const std::vector<Directive>& level, const std::string& fallback) {
    for (const Directive& d : level) {
        if (d.isInline || d.words.empty() || d.words[0] != "remote") continue;
        if (d.words.size() >= 4) return d.words[3];
        const std::string proto = lastProto(level);
        return proto.empty() ? fallback : proto;
    }
    return {};
}

using Fd = UniqueFd;

// The file at a relative path below folder, walked one name at a time
// without following a link, so nothing outside the folder is read. tooLarge
// is set when the file is refused for its size only.
std::optional<QByteArray> readBelow(const QString& folder, const QString& relative, bool* tooLarge) {
    const QStringList parts = relative.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral(".."))) return std::nullopt;
    Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == QLatin1String(".")) continue;
        const int next = ::openat(dir.get(), QFile::encodeName(parts[i]).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return std::nullopt;
        dir.reset(next);
    }
    // O_NONBLOCK: a FIFO in its place must not hang the import.
    Fd file(::openat(dir.get(), QFile::encodeName(parts.last()).constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    *tooLarge = st.st_size > kMaxFileBytes;
    if (*tooLarge) return std::nullopt;
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<int>(n));
        *tooLarge = bytes.size() > kMaxFileBytes;
        if (*tooLarge) return std::nullopt;
    }
    return bytes;
}

// Text that stands in a "<tag>" block as it is: lines openvpn reads whole
// and none that would end the block early.
bool fitsBlock(const QByteArray& body, const QByteArray& tag) {
    if (body.contains('\0')) return false;
    const QByteArray endTag = "</" + tag + ">";
    for (const QByteArray& line : body.split('\n')) {
        if (line.size() > static_cast<int>(ovpn_reader::kMaxLineBytes)) return false;
        if (line.trimmed().startsWith(endTag)) return false;
    }
    return true;
}

QByteArray block(const QByteArray& tag, QByteArray body) {
    body.replace("\r\n", "\n");
    if (!body.isEmpty() && !body.endsWith('\n')) body += '\n';
    return "<" + tag + ">\n" + body + "</" + tag + ">";
}

// The word of a directive that names a file, 0 for none; a relative path
// only counts.
size_t relativeFileWord(const Directive& d) {
    if (d.isInline || d.words.size() < 2) return 0;
    static const QStringList named = {"ca",
                                      "cert",
                                      "key",
                                      "extra-certs",
                                      "pkcs12",
                                      "dh",
                                      "tls-auth",
                                      "tls-crypt",
                                      "tls-crypt-v2",
                                      "secret",
                                      "crl-verify",
                                      "auth-user-pass",
                                      "http-proxy-user-pass",
                                      "askpass"};
    const QString name = QString::fromStdString(d.words[0]);
    size_t index = 0;
    if (named.contains(name)) index = 1;
    if ((name == QLatin1String("http-proxy") || name == QLatin1String("socks-proxy")) && d.words.size() >= 4) index = 3;
    if (!index) return 0;
    const std::string& word = d.words[index];
    static const QStringList keywords = {"", "stdin", "none", "auto", "auto-nct", "[inline]"};
    if (keywords.contains(QString::fromStdString(word)) || word.front() == '/') return 0;
    if (name == QLatin1String("crl-verify") && d.words.size() > 2) return 0;  // a folder: the daemon refuses it
    return index;
}

}  // namespace

bool firstTransportIsTcp(const QString& text) {
    const ovpn_reader::Read read = ovpn_reader::readProfile(text.toStdString());
    if (!read.error.empty()) return false;
    const std::string global = lastProto(read.directives);
    for (const Directive& d : read.directives) {
        if (d.isInline && !d.words.empty() && d.words[0] == "connection") {
            const std::string proto = firstRemoteProto(d.block, global);
            if (!proto.empty()) return isTcp(proto);
        } else if (!d.isInline && !d.words.empty() && d.words[0] == "remote") {
            return isTcp(firstRemoteProto(read.directives, global));
        }
    }
    return isTcp(global);
}

SelfContained makeSelfContained(const QString& text, const QString& folder, bool haveCredentials) {
    SelfContained out;
    const ovpn_reader::Read read = ovpn_reader::readProfile(text.toStdString());
    if (!read.error.empty()) return out;  // openvpn cannot read it either: the daemon says why
    QList<QByteArray> lines = text.toUtf8().split('\n');
    bool changed = false;
    for (size_t at = 0; at < read.directives.size(); ++at) {
        const Directive& d = read.directives[at];
        const size_t index = relativeFileWord(d);
        if (!index || d.line < 1 || d.line > lines.size()) continue;
        const QByteArray name = QByteArray::fromStdString(d.words[0]);
        const QString path = QString::fromStdString(d.words[index]);
        QByteArray& line = lines[d.line - 1];
        changed = true;
        if (ovpn_reader::replacedByLaterBlock(read.directives, at)) {
            // openvpn takes the block further down and never opens this file;
            // a key direction given here still holds for that block.
            const bool direction = (name == "tls-auth" || name == "secret") && d.words.size() == 3;
            line = direction ? "key-direction " + QByteArray::fromStdString(d.words[2]) : QByteArray();
            continue;
        }
        if (name == "auth-user-pass" && haveCredentials) {
            line = "auth-user-pass";
            continue;
        }
        bool tooLarge = false;
        const std::optional<QByteArray> contents = readBelow(folder, path, &tooLarge);
        auto refuse = [&out, &path, &tooLarge] {
            out.outcome = tooLarge ? SelfContained::FileTooLarge : SelfContained::FileRefused;
            out.file = path;
            return out;
        };
        if (!contents) return refuse();
        if (name == "auth-user-pass") {
            const QList<QByteArray> fields = QByteArray(*contents).replace("\r\n", "\n").split('\n');
            if (fields.size() < 2 || fields[0].isEmpty() || fields[1].isEmpty()) return refuse();
            out.userName = QString::fromUtf8(fields[0]);
            out.password = QString::fromUtf8(fields[1]);
            line = "auth-user-pass";
        } else if (name == "askpass" || name == "http-proxy" || name == "socks-proxy") {
            // openvpn takes these by path only: the checked file by its full path.
            std::vector<std::string> words = d.words;
            words[index] = (folder + '/' + path).toStdString();
            line = QByteArray::fromStdString(ovpn_reader::lineOf(words));
        } else {
            const QByteArray body = name == "pkcs12" ? contents->toBase64() : *contents;
            QByteArray wrapped;
            for (int i = 0; i < body.size(); i += 64) wrapped += body.mid(i, 64) + '\n';
            if (!fitsBlock(name == "pkcs12" ? wrapped : body, name)) return refuse();
            line = block(name, name == "pkcs12" ? wrapped : body);
            if ((name == "tls-auth" || name == "secret") && d.words.size() >= 3)
                line += "\nkey-direction " + QByteArray::fromStdString(d.words[2]);
        }
    }
    if (!changed) return out;
    out.outcome = SelfContained::Inlined;
    out.text = QString::fromUtf8(lines.join('\n'));
    return out;
}

}  // namespace vpn::openvpn_profile
