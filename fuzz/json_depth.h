#pragma once

// The nesting of a JSON text counted without a JSON reader, for the fuzz targets' checks of the
// readers' depth bound.

#include <string_view>

namespace telmorax::fuzz {

// Returns the deepest nesting of arrays and objects in text, counted over "[" and "{" outside
// strings (a string's escapes followed); exact for JSON text, an upper bound of what a reader
// met before it stopped otherwise.
inline int deepestNesting(std::string_view text) {
    enum class State { outside, inString, escaped } state = State::outside;
    int depth = 0;
    int deepest = 0;
    for (const char c : text) {
        switch (state) {
        case State::outside:
            if (c == '"') {
                state = State::inString;
            } else if (c == '[' || c == '{') {
                deepest = std::max(deepest, ++depth);
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            break;
        case State::inString:
            state = c == '\\' ? State::escaped : c == '"' ? State::outside : State::inString;
            break;
        case State::escaped:
            state = State::inString;
            break;
        }
    }
    return deepest;
}

} // namespace telmorax::fuzz
