#pragma once

#include <QStringList>

// Address pairs of the public DNS resolvers the client offers, primary first.
class HardcodedSettings {
public:
    static HardcodedSettings& instance();

    QStringList openDns() const;
    QStringList googleDns() const;
    QStringList cloudflareDns() const;
    QStringList controldDns() const;

private:
    HardcodedSettings() = default;
};
