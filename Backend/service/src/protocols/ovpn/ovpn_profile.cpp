#include "ovpn_profile.h"

#include <QRegularExpression>
#include <QSet>

#include "logger/logger.h"

namespace ovpn_profile {

namespace {

// Options that run a program, load code, include another file, write files
// at paths of their choosing, or take openvpn out of the daemon's hands.
const QSet<QString> kRefused = {
    "route-up", "route-pre-down", "ipchange", "tls-verify", "learn-address", "client-connect",
    "client-disconnect", "auth-user-pass-verify", "tls-crypt-v2-verify", "plugin", "iproute", "dns-updown",
    "engine", "providers", "pkcs11-providers", "config", "daemon", "inetd", "log", "log-append", "status",
    "writepid", "replay-persist", "ifconfig-pool-persist", "tls-export-cert", "cd", "chroot"};

// Environment names a script or the loader would act on.
bool dangerousVariable(const QString& name) {
    static const QRegularExpression plain("^[A-Za-z][A-Za-z0-9_]*$");
    static const QSet<QString> names = {"PATH", "IFS", "ENV", "SHELLOPTS", "PS4", "CDPATH", "GLOBIGNORE",
                                        "GCONV_PATH", "LOCPATH", "NLSPATH", "HOSTALIASES", "TMPDIR", "HOME"};
    const QString upper = name.toUpper();
    return !plain.match(name).hasMatch() || names.contains(upper) || upper.startsWith("LD_") ||
           upper.startsWith("DYLD_") || upper.startsWith("BASH");
}

std::optional<std::string> refusedOption(QString name, const QStringList& params, const QString& scriptPath) {
    if (name.startsWith("--")) name = name.mid(2);
    name = name.toLower();
    if (kRefused.contains(name)) return "directive \"" + name.toStdString() + "\" is not allowed";
    if (name == "up" || name == "down") {
        const bool shipped = !scriptPath.isEmpty() && params.size() == 1 && words(params[0]) == QStringList{scriptPath};
        if (!shipped) return "directive \"" + name.toStdString() + "\" may only name the shipped script";
    }
    if ((name == "setenv" || name == "setenv-safe") && !params.isEmpty()) {
        QString variable = params[0];
        if (variable == "FORWARD_COMPATIBLE" || variable == "opt") return std::nullopt;
        if (name == "setenv" && dangerousVariable(variable))
            return "directive \"setenv\" may not set " + variable.toStdString();
    }
    return std::nullopt;
}

QString replaced(QString text, const char* from, const char* to, const char* note) {
    if (!text.contains(from)) return text;
    LOG->debug("{}", note);
    return text.replace(from, to);
}

}  // namespace

Rewritten rewrite(const std::string& resourcesDir, const std::string& configText) {
    Rewritten out;
    QString text = QString::fromUtf8(configText.data(), static_cast<int>(configText.size()));
    if (text.contains("up %1") && text.contains("down %2")) {
        const QString script =
            QString("\"'") + QString::fromStdString(resourcesDir) + "/" + kScriptName + "'\" ";
        text.replace("%1", script);
        text.replace("%2", script);
        out.scriptUsed = true;
    }
    // Latin-1 on the way out: ends at a NUL, wider characters become "?".
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    text = QString::fromUtf8(text.toLatin1());
    text = replaced(text, "verb 0", "verb 1", "replace verb 1");
    out.text = replaced(text, "compress lzo", "comp-lzo", "replace comp-lzo");
    return out;
}

QStringList words(const QString& line) {
    QStringList out;
    QString word;
    enum { Between, Plain, Double, Single } state = Between;
    bool escaped = false;
    for (const QChar c : line) {
        const bool blank = c.isSpace();
        if (!escaped && c == '\\' && state != Single) {
            escaped = true;
            if (state == Between) state = Plain;
            continue;
        }
        if (state == Between) {
            if (blank && !escaped) continue;
            if (!escaped && (c == '#' || c == ';')) break;
            if (!escaped && c == '"') state = Double;
            else if (!escaped && c == '\'') state = Single;
            else word += c, state = Plain;
        } else if (state == Plain) {
            if (blank && !escaped) {
                out << word, word.clear(), state = Between;
            } else {
                word += c;
            }
        } else if (state == Double) {
            if (!escaped && c == '"') out << word, word.clear(), state = Between;
            else word += c;
        } else {
            if (c == '\'') out << word, word.clear(), state = Between;
            else word += c;
        }
        escaped = false;
    }
    if (state != Between) out << word;
    return out;
}

std::optional<std::string> refusal(const QString& profile, const QString& scriptPath) {
    QString inlineEnd;  // set while inside an inline data block
    for (const QString& line : profile.split('\n')) {
        if (line.toUtf8().size() > kMaxLineBytes) return std::string("a line is longer than openvpn reads");
        if (!inlineEnd.isEmpty()) {
            if (line.trimmed().startsWith(inlineEnd)) inlineEnd.clear();
            continue;
        }
        QStringList parts = words(line);
        if (parts.isEmpty()) continue;
        const QString first = parts.takeFirst();
        if (first.size() > 2 && first.startsWith('<') && first.endsWith('>') && !first.startsWith("</")) {
            const QString tag = first.mid(1, first.size() - 2);
            if (tag != "connection") inlineEnd = "</" + tag + ">";
            continue;
        }
        if (auto why = refusedOption(first, parts, scriptPath)) return why;
    }
    return std::nullopt;
}

std::optional<std::string> refusal(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const QString word = QString::fromStdString(arguments[i]);
        if (!word.startsWith("--")) continue;
        QStringList params;
        for (size_t j = i + 1; j < arguments.size() && arguments[j].rfind("--", 0) != 0; ++j)
            params << QString::fromStdString(arguments[j]);
        if (auto why = refusedOption(word, params, QString())) return why;
    }
    return std::nullopt;
}

}  // namespace ovpn_profile
