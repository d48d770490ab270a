/*
 * Compares names with plain equality, so "Ab" and "ab" are different files.
 */
#include "platform/file_names.h"

namespace telmorax::platform {

bool sameFileName(std::string_view a, std::string_view b) {
    return a == b;
}

} // namespace telmorax::platform
