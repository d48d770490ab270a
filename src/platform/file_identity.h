#pragma once

// The identity of a file whatever its spelling (fileIdentity), and the files mapped into the
// running process (loadedModuleIdentities, isLoadedModule).

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace telmorax::platform {

// One file as the file system tells it from every other: its volume and its number there (on
// Windows the volume serial number and the file index of GetFileInformationByHandle, natively
// st_dev and st_ino). Two spellings that reach one file give the same identity.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    // Orders identities by volume, then file; equal when both are.
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// Returns the identity of what is at path (core path form), links followed, in whatever
// spelling the system opens (on Windows also a short name, another case, a trailing dot or
// blank); nothing when nothing can be opened there. Nothing is read and nothing is held open
// afterwards; never raises.
std::optional<FileIdentity> fileIdentity(std::string_view path) noexcept;

// Returns the identities of the files mapped into the running process: the program file and
// every library loaded; raises OSError when the system cannot list them.
std::vector<FileIdentity> loadedModuleIdentities();

// Returns true when the file at path is mapped into the running process (its identity is among
// loadedModuleIdentities); false when there is no file at path; raises OSError as
// loadedModuleIdentities.
bool isLoadedModule(std::string_view path);

} // namespace telmorax::platform
