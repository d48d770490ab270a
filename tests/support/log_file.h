#pragma once

#include <string>

namespace telmorax::testing {

// Returns the text of a log file with the UTC time stamp ("YYYY-MM-DDTHH:MM:SSZ ") taken from
// the front of every line but the header lines ("=== ..."); throws std::runtime_error naming
// the first line that carries no stamp.
std::string unstamped(const std::string& logText);

} // namespace telmorax::testing
