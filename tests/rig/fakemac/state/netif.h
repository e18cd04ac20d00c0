#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The sandbox's real interfaces (its own network namespace), as ifconfig,
// route and netstat see them.
namespace fakemac {

struct Inet4 {
    uint32_t addr = 0;  // host byte order
    int prefix = 32;
    std::optional<uint32_t> peer;  // point-to-point destination
    std::optional<uint32_t> broadcast;
};

struct Inet6 {
    std::string addr;  // numeric text, no scope
    int prefix = 128;
    bool linkLocal = false;
};

struct NetIf {
    std::string name;
    unsigned index = 0;
    unsigned flags = 0;  // IFF_* of Linux
    int mtu = 0;
    std::string mac;  // empty when the link has none
    std::vector<Inet4> inet;
    std::vector<Inet6> inet6;
    bool up() const;
    bool running() const;
    bool loopback() const;
    bool pointToPoint() const;
};

std::vector<NetIf> interfaces();
std::optional<NetIf> findInterface(const std::string& name);
// The interface that reaches `addr` directly: own subnet, own address or peer.
std::optional<NetIf> directInterfaceFor(uint32_t addr);

std::string ip4ToString(uint32_t addr);
std::optional<uint32_t> parseIp4(const std::string& text);  // strict dotted quad
bool isIp6(const std::string& text);
uint32_t prefixMask(int prefix);
// "a.b.c.d/len" -> ("a.b.c.d", len); no "/" gives -1; a bad length nothing.
std::optional<std::pair<std::string, int>> splitPrefix(const std::string& text);

// Runs Linux's ip(8) with an argument vector; returns its exit code.
int runIp(const std::vector<std::string>& args);
// Runs several in one ip(8) process (`ip -force -batch -`): each process
// started costs much on a busy machine. Arguments hold no blanks. Returns
// ip's exit code (non-zero when any command failed).
int runIpBatch(const std::vector<std::vector<std::string>>& commands);

}  // namespace fakemac
