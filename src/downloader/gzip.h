#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// The most that one download may unpack to: far above any real file, so that a hostile server
// cannot exhaust memory with a small gzip bomb.
inline constexpr std::size_t maxUnpackedSize = std::size_t{1} << 30; // 1 GiB

// Returns true when data is longer than 2 bytes and begins with 0x1F 0x8B 0x08 (gzip, deflate).
bool isGzip(std::string_view data) noexcept;

// Returns the first member of gzip data unpacked, its CRC-32 and length checked; raises
// DecompressionError for anything else (zlib-wrapped or raw deflate data, a bad header, an error
// in the deflate stream, data cut short, a trailer mismatch, or more than limit bytes unpacked).
std::string gunzip(std::string_view data, std::size_t limit = maxUnpackedSize);

// Returns data compressed as one gzip member (for the tests and the publisher's tool).
std::string gzip(std::string_view data);

} // namespace telmorax::downloader
