#include "downloader/proxy/ip_address.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::downloader {
namespace {

// The bytes of an address as hexadecimal text, 8 or 32 digits.
std::string hex(const IpAddress& address) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < address.bits() / 8; ++i) {
        text += digits[address.bytes[static_cast<std::size_t>(i)] >> 4];
        text += digits[address.bytes[static_cast<std::size_t>(i)] & 0xF];
    }
    return text;
}

TEST(IpAddress, EveryFormOfAnAddressGivesItsBytes) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"127.0.0.1", "7f000001"},
        {"0.0.0.0", "00000000"},
        {"255.255.255.255", "ffffffff"},
        {"10.20.30.40", "0a141e28"},
        {"::1", "00000000000000000000000000000001"},
        {"0:0::1", "00000000000000000000000000000001"},
        {"0:0:0:0:0:0:0:1", "00000000000000000000000000000001"},
        {"::", "00000000000000000000000000000000"},
        {"fe80::", "fe800000000000000000000000000000"},
        {"FE80::ABCD:1", "fe8000000000000000000000abcd0001"},
        {"2001:db8::8:800:200c:417a", "20010db80000000000080800200c417a"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        {"::ffff:10.0.0.1", "00000000000000000000ffff0a000001"},
        {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = parseIpAddress(c.text);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(hex(*address), c.bytes);
        EXPECT_EQ(address->ipv6, c.text.find(':') != std::string::npos);
    }
}

TEST(IpAddress, WhatIsNoAddressIsRefused) {
    for (const std::string text :
         {"", "localhost", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.-4", "01.2.3.4", "1..2.3",
          "1.2.3.4 ", " 1.2.3.4", "1.2.3.4/8", "0x7f.0.0.1", ":", ":::", "::1::", "1::2::3",
          "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7::8", "12345::", "::g", "[::1]",
          "fe80::1%eth0", "::1.2.3.4:5", "1.2.3.4::", ":1::", "1::2:", "::ffff:1.2.3",
          "1:2:3:4:5:6:7:1.2.3.4"}) {
        EXPECT_FALSE(parseIpAddress(text).has_value()) << "[" << text << "]";
    }
}

TEST(IpAddress, AnAddressLiesInANetworkWhenItsFirstBitsAreTheSame) {
    const struct {
        std::string address;
        std::string network;
        int bits;
        bool inside;
    } cases[] = {
        {"10.1.2.3", "10.0.0.0", 8, true},
        {"11.1.2.3", "10.0.0.0", 8, false},
        {"10.1.2.3", "10.1.2.3", 32, true},
        {"10.1.2.4", "10.1.2.3", 32, false},
        {"192.168.0.200", "192.168.0.128", 25, true},
        {"192.168.0.100", "192.168.0.128", 25, false},
        {"192.168.3.1", "192.168.2.0", 23, true},
        {"192.168.4.1", "192.168.2.0", 23, false},
        {"1.2.3.4", "9.9.9.9", 0, true},
        {"1.2.3.4", "1.2.3.4", 33, false},
        {"1.2.3.4", "1.2.3.4", -1, false},
        {"::1", "0:0::1", 128, true},
        {"::2", "::1", 128, false},
        {"::2", "::1", 126, true},
        {"2001:db8:ffff::1", "2001:db8::", 32, true},
        {"2001:db9::1", "2001:db8::", 32, false},
        {"::1", "::1", 129, false},
        {"::ffff:10.0.0.1", "10.0.0.0", 8, false},
        {"10.0.0.1", "::ffff:10.0.0.0", 104, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " in " + c.network + "/" + std::to_string(c.bits));
        const auto address = parseIpAddress(c.address);
        const auto network = parseIpAddress(c.network);
        ASSERT_TRUE(address && network);
        EXPECT_EQ(inNetwork(*address, *network, c.bits), c.inside);
    }
}

} // namespace
} // namespace telmorax::downloader
