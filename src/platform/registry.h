#pragma once

#include <cstdint>
#include <optional>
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

// The two roots that the settings are read from.
enum class RegistryRoot { localMachine, currentUser };

// The type of a text value (REG_SZ).
inline constexpr std::uint32_t registryTextType = 1;

// A value as stored: its type (REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, REG_DWORD 4, ...) and its
// data as UTF-16 code units (an odd last byte dropped), terminating NUL included when stored.
struct RegistryValue {
    std::uint32_t type = 0;
    std::u16string data;
};

// Returns the value `valueName` of the key `keyPath` below root (64-bit view; REG_EXPAND_SZ not
// expanded), or nothing when the key or the value does not exist; raises OSError with the
// system's code and message for any other failure to read it.
std::optional<RegistryValue> readRegistryValue(RegistryRoot root, std::string_view keyPath,
                                               std::string_view valueName);

} // namespace telmorax::platform
