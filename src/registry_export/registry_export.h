#pragma once

// The registry export reader, used natively as the registry.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::registry_export {

// The keys and values of a registry export file ("Windows Registry Editor Version 5.00"), as the
// native build's stand-in for the Windows registry. Key paths and value names are compared
// without regard to ASCII case, as Windows does.
class RegistryExport {
public:
    // Returns the stored bytes of a value (REG_SZ as UTF-16LE with its NUL), or nothing when the
    // key (a full path such as HKEY_LOCAL_MACHINE\SOFTWARE\X) or the value is absent.
    [[nodiscard]] std::optional<std::string> value(std::string_view keyPath,
                                                   std::string_view valueName) const;

    // Returns the type of a value (REG_SZ 1 for text, REG_DWORD 4 for dword:, N for hex(N):,
    // REG_BINARY 3 for hex:), or nothing when the key or the value is absent.
    [[nodiscard]] std::optional<std::uint32_t> valueType(std::string_view keyPath,
                                                         std::string_view valueName) const;

    // Returns true when the key (full path) exists.
    [[nodiscard]] bool hasKey(std::string_view keyPath) const;

    // Creates the key if needed (full path, root first).
    void addKey(std::string_view keyPath);
    // Removes the key and everything below it.
    void removeKey(std::string_view keyPath);
    // Sets a value of an existing or new key, of the given type (REG_BINARY 3 unless named).
    void setValue(std::string_view keyPath, std::string_view valueName, std::string bytes,
                  std::uint32_t type = 3);
    // Removes a value when present.
    void removeValue(std::string_view keyPath, std::string_view valueName);

private:
    struct Stored {
        std::uint32_t type = 3;
        std::string bytes;
    };
    using Values = std::map<std::string, Stored>;
    std::map<std::string, Values> keys_;
};

// Returns the keys and values of an export file's content (UTF-16LE with byte order mark, or
// UTF-8); raises ValueError "<fileName>:<line>: <what>" for a line it cannot read.
RegistryExport parseRegistryExport(std::string_view content, std::string_view fileName);

// Returns a key path in the export's canonical form: root spelled out (HKLM becomes
// HKEY_LOCAL_MACHINE), "/" read as "\", no trailing "\".
std::string canonicalKeyPath(std::string_view keyPath);

} // namespace telmorax::registry_export
