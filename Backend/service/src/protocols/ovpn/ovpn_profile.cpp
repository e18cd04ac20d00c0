#include "ovpn_profile.h"

#include "logger/logger.h"

namespace ovpn_profile {

namespace {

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
        const QString script = QString("\"'") + QString::fromStdString(resourcesDir) + "/" + kScriptName + "'\" ";
        text.replace("%1", script);
        text.replace("%2", script);
        out.scriptUsed = true;
        out.scriptWord = "'" + resourcesDir + "/" + kScriptName + "'";
    }
    // Latin-1 on the way out: ends at a NUL, wider characters become "?".
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    text = QString::fromUtf8(text.toLatin1());
    text = replaced(text, "verb 0", "verb 1", "replace verb 1");
    out.text = replaced(text, "compress lzo", "comp-lzo", "replace comp-lzo");
    return out;
}

}  // namespace ovpn_profile
