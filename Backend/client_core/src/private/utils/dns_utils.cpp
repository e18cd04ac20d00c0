#include "utils/dns_utils.h"

#include <QSet>

#include "utils/tool_runner.h"

QStringList DnsUtils::nameServersOf(const QString& scutilDnsOutput) {
    QSet<QString> servers;
    for (const QString& line : scutilDnsOutput.toLower().split('\n')) {
        if (!line.contains("nameserver")) continue;
        const QStringList parts = line.split(':');
        // An IPv6 server holds colons of its own and is left out here.
        if (parts.size() == 2) servers.insert(parts[1].trimmed());
    }
    return servers.values();
}

std::vector<std::wstring> DnsUtils::getOSDefaultDnsServers() {
    std::vector<std::wstring> out;
    for (const QString& server : nameServersOf(tool_runner::execCmd("/usr/sbin/scutil", {"--dns"}, {}, true)))
        out.push_back(server.toStdWString());
    return out;
}
