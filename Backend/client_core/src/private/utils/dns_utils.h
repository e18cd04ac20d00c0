#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The DNS servers macOS currently uses.
class DnsUtils {
public:
    // The distinct IPv4 name servers of every resolver `scutil --dns` lists;
    // the order is not defined.
    static std::vector<std::wstring> getOSDefaultDnsServers();
    // The reading of that output, apart for tests.
    static QStringList nameServersOf(const QString& scutilDnsOutput);
};
