#pragma once

#include <string>
#include <string_view>

namespace telmorax::veri {

// Returns the Keccak-256 digest of content as 64 upper-case hexadecimal characters (0-9, A-F),
// the high half of each byte first; never fails.
std::string digestText(std::string_view content);

} // namespace telmorax::veri
