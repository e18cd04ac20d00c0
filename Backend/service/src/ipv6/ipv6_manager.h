#pragma once

#include <map>
#include <string>
#include <vector>

// Switches IPv6 off on every network service and later puts each service's
// IPv6 configuration back as it was, through networksetup. Meant for one
// caller at a time.
class Ipv6Manager {
public:
    struct IPv6State {
        std::string mode;  // "Off", "Automatic", "Manual" or another text
        std::string address;
        std::string router;
        std::string prefixLength;
        bool operator==(const IPv6State& other) const {
            return mode == other.mode && address == other.address && router == other.router &&
                   prefixLength == other.prefixLength;
        }
    };

    // false: save the states, then switch IPv6 off; true: put the saved states
    // back. True when at least one network service was found.
    bool setEnabled(bool enabled);
    std::vector<std::string> getInterfaces() const;
    IPv6State getState(const std::string& service);
    void saveIpv6States(const std::vector<std::string>& services);

private:
    std::map<std::string, IPv6State> saved_;
};

namespace test {
std::string& ltrim(std::string& text);
std::string& rtrim(std::string& text);
std::string& trim(std::string& text);
}  // namespace test
