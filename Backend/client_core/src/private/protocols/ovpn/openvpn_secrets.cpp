#include "protocols/ovpn/openvpn_secrets.h"

#include <QFile>
#include <QFileInfo>

#include "common/utils/openvpn_reason.h"
#include "ovpn_reader.h"
#include "protocols/ovpn/openvpn_connection.h"

namespace openvpn_secrets {

namespace {

// More than any file of credentials holds.
constexpr qint64 kMaxFile = 64 * 1024;

void add(const QString& value, std::vector<std::string>& out) {
    const std::string kept = value.trimmed().toStdString();
    if (!kept.empty()) out.push_back(kept);
}

// The lines of text from the one at first on (0-based), each kept as a secret.
void addLines(const QString& text, int first, std::vector<std::string>& out) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = first; i < lines.size(); ++i) add(lines[i], out);
}

// A regular file only: a FIFO or a device would hold the connection's thread.
QString fileText(const std::string& path) {
    const QString name = QString::fromStdString(path);
    if (name.isEmpty() || !QFileInfo(name).isFile()) return {};
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(kMaxFile)) : QString();
}

// Which lines of a block or a file hold secrets: a user name's line comes
// first in those of credentials, and is no secret.
int firstSecretLine(const std::string& directive) {
    if (directive == "auth-user-pass" || directive == "http-proxy-user-pass") return 1;
    if (directive == "askpass") return 0;
    return -1;
}

void fromDirectives(const std::vector<ovpn_reader::Directive>& directives, std::vector<std::string>& out) {
    for (const ovpn_reader::Directive& d : directives) {
        if (d.words.empty()) continue;
        const std::string& name = d.words[0];
        if (!d.block.empty()) fromDirectives(d.block, out);
        const int first = firstSecretLine(name);
        if (d.isInline) {
            if (first >= 0) addLines(QString::fromStdString(d.body), first, out);
        } else if (name == "auth-token" && d.words.size() > 1) {
            add(QString::fromStdString(d.words[1]), out);
        } else if (first >= 0 && d.words.size() > 1) {
            addLines(fileText(d.words[1]), first, out);
        } else if ((name == "http-proxy" || name == "socks-proxy") && d.words.size() > 3) {
            addLines(fileText(d.words[3]), 1, out);
        }
    }
}

}  // namespace

std::vector<std::string> sent(const QString& profile, const QString& credentialsPath) {
    std::vector<std::string> out;
    const ovpn_reader::Read read = ovpn_reader::readProfile(profile.toStdString());
    fromDirectives(read.directives, out);
    if (!credentialsPath.isEmpty()) addLines(fileText(credentialsPath.toStdString()), 1, out);
    return out;
}

}  // namespace openvpn_secrets

namespace Connection {

void OpenVPNConnection::gatherSecrets() {
    secrets_ = openvpn_secrets::sent(config_, authFilePath_);
    for (const std::string& secret : {authPassword_.trimmed().toStdString(), managementPassword_})
        if (!secret.empty()) secrets_.push_back(secret);
}

std::string OpenVPNConnection::shown(const QString& words) const {
    return openvpn_reason::fromLine(openvpn_reason::masked(words.toStdString(), secrets_));
}

std::string OpenVPNConnection::logged(const QString& line) const {
    return openvpn_reason::masked(line.toStdString(), secrets_);
}

}  // namespace Connection
