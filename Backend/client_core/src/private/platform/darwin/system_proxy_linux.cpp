#include "platform/darwin/system_proxy.h"

#include <QStringList>

#include "utils/tool_runner.h"

namespace darwin {

namespace {

// scutil prints "<dictionary> {", "<array> {", "key : value" and "}" lines.
// Values stay text unless they read as an integer, as in the system's own
// dictionary the enable and port keys are numbers.
PlistValue scalar(const QString& text) {
    PlistValue value;
    bool isNumber = false;
    const qint64 number = text.toLongLong(&isNumber);
    if (isNumber) {
        value.kind = PlistValue::Kind::Number;
        value.number = number;
    } else {
        value.kind = PlistValue::Kind::String;
        value.text = text;
    }
    return value;
}

bool readContainer(const QStringList& lines, int& at, PlistValue& container) {
    while (at < lines.size()) {
        const QString line = lines[at++].trimmed();
        if (line.isEmpty()) continue;
        if (line == "}") return true;
        const int colon = line.indexOf(" : ");
        if (colon < 0) continue;
        const QString key = line.left(colon).trimmed();
        const QString rest = line.mid(colon + 3);
        PlistValue value;
        if (rest == "<dictionary> {" || rest == "<array> {") {
            value.kind = rest.startsWith("<dictionary>") ? PlistValue::Kind::Dictionary : PlistValue::Kind::Array;
            if (!readContainer(lines, at, value)) return false;
        } else {
            value = scalar(rest);
        }
        if (container.kind == PlistValue::Kind::Array)
            container.items.append(value);
        else
            container.entries.append({key, value});
    }
    return false;
}

}  // namespace

std::unique_ptr<PlistValue> parseScutilDictionary(const QString& output) {
    const QStringList lines = output.split('\n');
    int at = 0;
    while (at < lines.size() && lines[at].trimmed() != "<dictionary> {") ++at;
    if (at == lines.size()) return nullptr;
    ++at;
    auto root = std::make_unique<PlistValue>();
    root->kind = PlistValue::Kind::Dictionary;
    if (!readContainer(lines, at, *root)) return nullptr;
    return root;
}

std::unique_ptr<PlistValue> copySystemProxySettings() {
    return parseScutilDictionary(tool_runner::execCmd("/usr/sbin/scutil", {"--proxy"}));
}

}  // namespace darwin
