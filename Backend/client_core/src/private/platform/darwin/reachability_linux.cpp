#include "platform/darwin/reachability.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace darwin {

namespace {

// Asks the kernel for its route to the address in the current network
// namespace; nothing is sent towards the address itself.
bool hasRoute(in_addr address) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = RTA_LENGTH(sizeof address);
    std::memcpy(RTA_DATA(attribute), &address, sizeof address);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(sizeof address);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
        timeval bound{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
            if (NLMSG_OK(reply, static_cast<unsigned>(got)) && reply->nlmsg_type == RTM_NEWROUTE) {
                const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(reply));
                found = route->rtm_type == RTN_UNICAST || route->rtm_type == RTN_LOCAL ||
                        route->rtm_type == RTN_BROADCAST;
            }
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

bool reachabilityFlagsForAddress(const QString& ipv4, uint32_t& flags) {
    in_addr address{};
    if (::inet_pton(AF_INET, ipv4.toLatin1().constData(), &address) != 1) return false;
    // "Connection required" belongs to on-demand links, which this system has not.
    flags = hasRoute(address) ? kReachabilityReachable : 0;
    return true;
}

}  // namespace darwin
