#include "ipv6_manager.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "common/utils/utils_mac.h"
#include "logger/logger.h"

namespace test {

namespace {
bool isBlank(unsigned char c) {
    return std::isspace(c) != 0;
}
}  // namespace

std::string& ltrim(std::string& text) {
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), [](unsigned char c) { return !isBlank(c); }));
    return text;
}

std::string& rtrim(std::string& text) {
    text.erase(std::find_if(text.rbegin(), text.rend(), [](unsigned char c) { return !isBlank(c); }).base(),
               text.end());
    return text;
}

std::string& trim(std::string& text) {
    return ltrim(rtrim(text));
}

}  // namespace test

std::vector<std::string> Ipv6Manager::getInterfaces() const {
    std::string output;
    const int status = MacUtils::executeCommand("networksetup", {"-listallnetworkservices"}, &output, true);
    if (status != 0) {
        LOG->error("Listing network services failed. Status: {}", status);
        return {};
    }
    std::vector<std::string> services;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("An asterisk") != std::string::npos) continue;
        services.push_back(!line.empty() && line[0] == '*' ? line.substr(1) : line);
    }
    return services;
}

Ipv6Manager::IPv6State Ipv6Manager::getState(const std::string& service) {
    std::string output;
    if (MacUtils::executeCommand("networksetup", {"-getinfo", service}, &output, true) != 0) {
        LOG->warn("Get network info failed");
        return {};
    }
    IPv6State state;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        if (name.find("IPv6") == std::string::npos) continue;
        test::trim(name);
        test::trim(value);
        if (name == "IPv6")
            state.mode = value;
        else if (name == "IPv6 IP address")
            state.address = value;
        else if (name == "IPv6 Router")
            state.router = value;
        else if (name == "IPv6 Prefix Length")
            state.prefixLength = value;
        else
            LOG->error("ipv6Manager::getState parse error, unknown name: {}", name);
    }
    return state;
}

void Ipv6Manager::saveIpv6States(const std::vector<std::string>& services) {
    saved_.clear();
    for (const std::string& service : services) {
        const IPv6State state = getState(service);
        saved_[service] = state;
        LOG->debug("Save state for {}: {}, {}, {}, {}", service, state.mode, state.address, state.router,
                   state.prefixLength);
    }
}

bool Ipv6Manager::setEnabled(bool enabled) {
    const std::vector<std::string> services = getInterfaces();
    if (services.empty()) {
        LOG->warn("Could not get interfaces");
        return false;
    }
    if (!enabled) {
        LOG->debug("Disabling IPv6");
        saveIpv6States(services);
        for (const std::string& service : services) {
            if (saved_[service].mode != "Off")
                MacUtils::executeCommand("networksetup", {"-setv6off", service}, nullptr, true);
        }
        return true;
    }
    LOG->info("Restoring IPv6");
    for (const std::string& service : services) {
        const IPv6State current = getState(service);
        const IPv6State& saved = saved_[service];
        if (current == saved) continue;
        if (saved.mode == "Manual") {
            MacUtils::executeCommand("networksetup",
                                     {"-setv6manual", service, saved.address, saved.prefixLength, saved.router},
                                     nullptr, true);
        } else if (saved.mode == "Automatic") {
            MacUtils::executeCommand("networksetup", {"-setv6automatic", service}, nullptr, true);
        } else if (saved.mode == "Off") {
            MacUtils::executeCommand("networksetup", {"-setv6off", service}, nullptr, true);
        }
    }
    return true;
}
