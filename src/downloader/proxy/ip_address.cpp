#include "downloader/proxy/ip_address.h"

#include "core/text.h"

#include <vector>

namespace telmorax::downloader {
namespace {

// Returns the four bytes of a dotted-decimal IPv4 address.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t part = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.') {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            continue;
        }
        const std::string_view digits = text.substr(start, i - start);
        if (part == 4 || digits.empty() || digits.size() > 3 ||
            (digits.size() > 1 && digits.front() == '0')) {
            return std::nullopt;
        }
        int value = 0;
        for (const char c : digits) {
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return std::nullopt;
        }
        bytes[part++] = static_cast<std::uint8_t>(value);
        start = i + 1;
    }
    if (part != 4) {
        return std::nullopt;
    }
    return bytes;
}

// Returns the 16-bit groups of a run of IPv6 groups separated by ":" (empty text: none); the last
// may be an IPv4 address when lastMayBeIpv4, which gives two groups.
std::optional<std::vector<std::uint16_t>> ipv6Groups(std::string_view text, bool lastMayBeIpv4) {
    std::vector<std::uint16_t> groups;
    if (text.empty()) {
        return groups;
    }
    const std::vector<std::string_view> pieces = splitAt(text, ':');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        if (lastMayBeIpv4 && i + 1 == pieces.size() && piece.find('.') != std::string_view::npos) {
            const auto ipv4 = parseIpv4(piece);
            if (!ipv4) {
                return std::nullopt;
            }
            groups.push_back(static_cast<std::uint16_t>((*ipv4)[0] << 8 | (*ipv4)[1]));
            groups.push_back(static_cast<std::uint16_t>((*ipv4)[2] << 8 | (*ipv4)[3]));
            continue;
        }
        if (piece.empty() || piece.size() > 4) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (const char c : piece) {
            const int digit = hexDigitValue(c);
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
    }
    return groups;
}

std::optional<IpAddress> parseIpv6(std::string_view text) {
    const auto gap = text.find("::");
    std::optional<std::vector<std::uint16_t>> head;
    std::optional<std::vector<std::uint16_t>> tail;
    if (gap == std::string_view::npos) {
        head = ipv6Groups(text, true);
        tail = std::vector<std::uint16_t>{};
        if (!head || head->size() != 8) {
            return std::nullopt;
        }
    } else {
        if (text.find("::", gap + 1) != std::string_view::npos) {
            return std::nullopt; // one "::" at most
        }
        head = ipv6Groups(text.substr(0, gap), false);
        tail = ipv6Groups(text.substr(gap + 2), true);
        // "::" stands for one zero group at least.
        if (!head || !tail || head->size() + tail->size() > 7) {
            return std::nullopt;
        }
    }
    IpAddress address;
    address.ipv6 = true;
    const auto put = [&address](std::size_t group, std::uint16_t value) {
        address.bytes[2 * group] = static_cast<std::uint8_t>(value >> 8);
        address.bytes[2 * group + 1] = static_cast<std::uint8_t>(value & 0xFF);
    };
    for (std::size_t i = 0; i < head->size(); ++i) {
        put(i, (*head)[i]);
    }
    for (std::size_t i = 0; i < tail->size(); ++i) {
        put(8 - tail->size() + i, (*tail)[i]);
    }
    return address;
}

} // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    if (text.find(':') != std::string_view::npos) {
        return parseIpv6(text);
    }
    const auto ipv4 = parseIpv4(text);
    if (!ipv4) {
        return std::nullopt;
    }
    IpAddress address;
    for (std::size_t i = 0; i < ipv4->size(); ++i) {
        address.bytes[i] = (*ipv4)[i];
    }
    return address;
}

bool inNetwork(const IpAddress& address, const IpAddress& network, int prefixBits) {
    if (address.ipv6 != network.ipv6 || prefixBits < 0 || prefixBits > network.bits()) {
        return false;
    }
    const auto whole = static_cast<std::size_t>(prefixBits / 8);
    for (std::size_t i = 0; i < whole; ++i) {
        if (address.bytes[i] != network.bytes[i]) {
            return false;
        }
    }
    const int rest = prefixBits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

} // namespace telmorax::downloader
