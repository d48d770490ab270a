#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace telmorax::signature {

// Returns the Keccak-256 digest of content as 64 upper-case hexadecimal characters (0-9, A-F),
// the high half of each byte first; never fails.
std::string digestText(std::string_view content);

// Returns the same text for a digest computed elsewhere (an incremental Keccak256).
std::string digestText(const std::array<std::uint8_t, 32>& digest);

} // namespace telmorax::signature
