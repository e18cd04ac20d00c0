#include "platform/darwin/login_items.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>

namespace darwin::ls {

namespace {

constexpr const char* kGroup = "[Desktop Entry]";
constexpr qint64 kMaxEntrySize = 64 * 1024;

struct Entry {
    QString exec;
    bool hidden = false;
};

// The "[Desktop Entry]" group's keys that matter here; nullopt when unreadable.
std::optional<Entry> readEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEntrySize) return std::nullopt;
    Entry entry;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            inGroup = line == kGroup;
            continue;
        }
        if (!inGroup || line.startsWith('#')) continue;
        const int equals = line.indexOf('=');
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == "Exec") entry.exec = value;
        if (key == "Hidden") entry.hidden = value == "true";
    }
    return entry;
}

// A string value's escapes (\s \n \t \r \\) come off before the Exec rules apply.
QString unescapeValue(const QString& value) {
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == 's'   ? QChar(' ')
               : next == 'n' ? QChar('\n')
               : next == 't' ? QChar('\t')
               : next == 'r' ? QChar('\r')
                             : next;
    }
    return out;
}

QString escapeValue(const QString& value) {
    QString out;
    for (const QChar c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// The program an Exec line starts: its first argument, quoted or bare.
QString execProgram(const QString& execValue) {
    const QString exec = unescapeValue(execValue);
    int i = 0;
    while (i < exec.size() && exec[i] == ' ') ++i;
    QString program;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
        if (i == exec.size()) return {};  // no closing quote
    } else {
        while (i < exec.size() && exec[i] != ' ') program += exec[i++];
    }
    return program.replace("%%", "%");
}

QString quotedExec(const QString& program) {
    QString quoted;
    for (const QChar c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted.replace("%", "%%");
    return escapeValue("\"" + quoted + "\"");
}

// ".../Name.app/Contents/MacOS/program" -> ".../Name.app"
QString packageOfProgram(const QString& program) {
    const QString clean = QDir::cleanPath(program);
    if (!clean.startsWith('/')) return {};
    const QStringList parts = clean.split('/');
    const int n = parts.size();
    if (n < 5 || parts[n - 2] != "MacOS" || parts[n - 3] != "Contents" || !parts[n - 4].endsWith(".app") ||
        parts[n - 4] == ".app" || parts[n - 1].isEmpty())
        return {};
    return parts.mid(0, n - 3).join('/');
}

QString entryBaseName(const QString& packagePath) {
    QString name = QFileInfo(packagePath).completeBaseName();
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '-' && c != '_') c = '_';
    return name.isEmpty() ? QString("login-item") : name;
}

}  // namespace

QUrl folderUrl(const QString& path) {
    if (path.isEmpty()) return {};
    QString clean = QDir::cleanPath(path);
    if (!clean.endsWith('/')) clean += '/';
    return QUrl::fromLocalFile(clean);
}

std::optional<QUrl> LoginItem::resolve(Status* error) const {
    const auto entry = readEntry(entryPath_);
    Status status = kNoErr;
    QString package;
    if (!entry) {
        status = kFileNotFound;
    } else {
        package = packageOfProgram(execProgram(entry->exec));
        if (package.isEmpty())
            status = kApplicationNotFound;
        else if (!QFileInfo(package).isDir())
            status = kFileNotFound;
    }
    if (error) *error = status;
    if (status != kNoErr) return std::nullopt;
    return folderUrl(package);
}

std::unique_ptr<SessionLoginItems> SessionLoginItems::create() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return nullptr;
    return std::unique_ptr<SessionLoginItems>(new SessionLoginItems(QDir::cleanPath(config + "/autostart")));
}

std::optional<std::vector<LoginItem>> SessionLoginItems::snapshot() const {
    std::vector<LoginItem> items;
    DIR* dir = opendir(QFile::encodeName(folder_).constData());
    if (!dir) {
        if (errno == ENOENT) return items;  // nothing was ever listed
        return std::nullopt;
    }
    QStringList names;
    while (const dirent* e = readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name.endsWith(".desktop") && QFileInfo(folder_ + "/" + name).isFile()) names << name;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString path = folder_ + "/" + name;
        const auto entry = readEntry(path);
        // A hidden entry counts as deleted.
        if (entry && entry->hidden) continue;
        items.emplace_back(path);
    }
    return items;
}

bool SessionLoginItems::insertLast(const QUrl& package) {
    const QString packagePath = QDir::cleanPath(package.toLocalFile());
    if (!package.isLocalFile() || packagePath.isEmpty() || !QDir().mkpath(folder_)) return false;
    // The running package starts its own program; another, the one named after it.
    const QString running = QFileInfo("/proc/self/exe").canonicalFilePath();
    const QString program = packageOfProgram(running) == packagePath
                                ? running
                                : packagePath + "/Contents/MacOS/" + QFileInfo(packagePath).completeBaseName();
    const QByteArray text = QString("%1\nType=Application\nName=%2\nExec=%3\nX-GNOME-Autostart-enabled=true\n")
                                .arg(kGroup, escapeValue(QFileInfo(packagePath).completeBaseName()),
                                     quotedExec(program))
                                .toUtf8();
    const QString base = folder_ + "/" + entryBaseName(packagePath);
    for (int n = 1; n <= 100; ++n) {
        const QString path = n == 1 ? base + ".desktop" : QString("%1-%2.desktop").arg(base).arg(n);
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool written = write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
        if (close(fd) != 0 || !written) {
            unlink(encoded.constData());
            return false;
        }
        return true;
    }
    return false;
}

bool SessionLoginItems::remove(const LoginItem& item) {
    return unlink(QFile::encodeName(item.entryPath()).constData()) == 0;
}

}  // namespace darwin::ls
