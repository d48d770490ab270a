#pragma once

// The key under which the state file keeps what was accepted from one server root.
// listStateKey gives the one key of every spelling of a server root.

#include <string>
#include <string_view>

namespace telmorax::lists {

// Returns the key of the server root `root` in the state file: one key for every spelling of
// the same server. The scheme and the host are taken in lower case (its trailing dots
// dropped), the port without its leading zeros and without it at all when it is the scheme's
// default (443 for https), the path without empty and "." segments, with ".." resolved (never
// above "/"), and ending in a single "/". Text without "://" is returned unchanged. Never raises
// but std::bad_alloc.
std::string listStateKey(std::string_view root);

} // namespace telmorax::lists
