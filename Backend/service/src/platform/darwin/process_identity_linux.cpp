#include "process_identity.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "common/utils/unique_fd.h"

namespace darwin {

std::string bootSession() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    file >> id;
    return id;
}

bool tunnelDeviceExists(const std::string& name) {
    return ::if_nametoindex(name.c_str()) != 0;
}

bool removeTunnelDevice(const std::string& name) {
    static const std::regex kTunnel("utun[0-9]{1,5}");
    if (!std::regex_match(name, kTunnel)) return false;
    if (!tunnelDeviceExists(name)) return true;
    // A device whose holder has gone stays only when it was made persistent:
    // attaching to it and dropping that flag lets it go with this descriptor.
    // One still held by a process refuses the attach and stays.
    const UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (tun.get() < 0) return false;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(tun.get(), TUNSETIFF, &request) != 0) return false;
    return ::ioctl(tun.get(), TUNSETPERSIST, 0) == 0;
}

}  // namespace darwin
