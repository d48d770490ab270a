#pragma once

#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns the data of the value `valueName` of the key `keyPath` below HKEY_LOCAL_MACHINE
// (64-bit view, any value type) as the UTF-16 code units it holds, terminating NUL included when
// stored; raises OSError with the system's code and message when the key or value can't be read.
std::u16string readLocalMachineValue(std::string_view keyPath, std::string_view valueName);

// Returns the data of the value `valueName` of the key `keyPath` below HKEY_CURRENT_USER (any
// value type) as readLocalMachineValue gives it; raises OSError with the system's code and
// message when the key or value can't be read.
std::u16string readCurrentUserValue(std::string_view keyPath, std::string_view valueName);

} // namespace telmorax::platform
