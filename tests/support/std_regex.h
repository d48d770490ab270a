#pragma once

// <regex> for the tests. GCC 12 reports the std::function inside std::regex as maybe
// uninitialized when built with the sanitizers, a false positive of its own headers.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
