// The web server address list checked against a connection's peer.

#include "peer.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>

namespace {

// A peer's address as IPv6 bytes, an IPv4 one written IPv4-mapped, so that
// both families compare the same way.
bool AsIpv6(const sockaddr *address, socklen_t length, in6_addr &out) {
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const in_addr &v4 = reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
        std::memset(&out, 0, sizeof out);
        out.s6_addr[10] = 0xff;
        out.s6_addr[11] = 0xff;
        std::memcpy(&out.s6_addr[12], &v4, 4);
        return true;
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        out = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        return true;
    }
    return false;
}

// One entry of the list as IPv6 bytes (an IPv4 one mapped); false when it
// is no address.
bool EntryAddress(std::string entry, in6_addr &out) {
    const size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    in_addr v4;
    if (inet_pton(AF_INET, entry.c_str(), &v4) == 1) {
        std::memset(&out, 0, sizeof out);
        out.s6_addr[10] = 0xff;
        out.s6_addr[11] = 0xff;
        std::memcpy(&out.s6_addr[12], &v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, entry.c_str(), &out) == 1;
}

} // namespace

bool PeerAllowed(const sockaddr *address, socklen_t length, const char *list) {
    if (!list || !*list)
        return true;
    if (!address || length < sizeof(sa_family_t))
        return false;
    if (address->sa_family == AF_UNIX)
        return true;
    in6_addr peer;
    if (!AsIpv6(address, length, peer))
        return false;
    for (const char *p = list;;) {
        const char *comma = std::strchr(p, ',');
        const std::string entry = comma ? std::string(p, comma) : std::string(p);
        in6_addr listed;
        if (EntryAddress(entry, listed) && std::memcmp(&listed, &peer, sizeof peer) == 0)
            return true;
        if (!comma)
            return false;
        p = comma + 1;
    }
}
