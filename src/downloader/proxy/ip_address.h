#pragma once

// IP address literals as numbers: the IPv4 and IPv6 forms of a host or of an entry of a NO_PROXY
// list, read by hand (no OS types), and the test of an address against a network of a prefix
// length, so that two ways of writing one address ("::1", "0:0::1") compare equal.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace telmorax::downloader {

// An IPv4 or IPv6 address, its bytes in network order (4 of them used for IPv4).
struct IpAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};

    // Returns the number of bits of the address: 32 or 128.
    [[nodiscard]] int bits() const { return ipv6 ? 128 : 32; }
};

// Returns the address that text writes, without brackets: IPv4 as four decimal numbers 0-255
// separated by dots (no leading zeros, as inet_pton reads it), or IPv6 in any of its forms (eight
// groups of up to four hexadecimal digits, one "::" for a run of zero groups, the last two groups
// as an IPv4 address); nothing for anything else (a zone "%eth0", brackets, a host name).
std::optional<IpAddress> parseIpAddress(std::string_view text);

// Returns true when the first prefixBits bits of address and network are the same and both are
// of one family; false for another family or a prefixBits outside 0 to network.bits().
bool inNetwork(const IpAddress& address, const IpAddress& network, int prefixBits);

} // namespace telmorax::downloader
