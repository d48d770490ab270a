/*
 * Scans a text once with a three-state machine, counting the open brackets outside strings: with
 * levels 1, "[[" returns true at its second character.
 */
#include "lists/json_nesting.h"

namespace telmorax::lists {

bool nestsDeeperThan(std::string_view text, int levels) noexcept {
    enum class State { outside, inString, escaped };
    State state = State::outside;
    int depth = 0;
    for (const char c : text) {
        switch (state) {
        case State::outside:
            if (c == '"') {
                state = State::inString;
            } else if (c == '[' || c == '{') {
                if (++depth > levels) {
                    return true;
                }
            } else if ((c == ']' || c == '}') && depth > 0) {
                // A stray closer leaves depth at 0; below that, later openers would be
                // undercounted.
                --depth;
            }
            break;
        case State::inString:
            if (c == '\\') {
                state = State::escaped;
            } else if (c == '"') {
                state = State::outside;
            }
            break;
        case State::escaped:
            // Only the character right after the backslash is skipped, so an escaped quote does
            // not end the string.
            state = State::inString;
            break;
        }
    }
    return false;
}

} // namespace telmorax::lists
