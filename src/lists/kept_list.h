#pragma once

// The kept copy of a server root's list: what the last run that accepted a list from the root
// keeps of it for the next run's conditional fetches (the validators of the logo, the list and its
// signature, as the server sent them) and where the bytes of the list and its signature lie: in
// files beside the state file, named by the Keccak-256 digest of the root's key, each named in the
// root's record with the digest of its bytes, so that a file changed on disk is no copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::lists {

// The bound of a validator in a kept copy: 1 KiB, as the client keeps them.
inline constexpr std::size_t maxKeptValidatorBytes = 1024;

// One kept file: the validators of its answer (empty when the server sent none) and the
// Keccak-256 digest of its bytes (64 upper-case hexadecimal characters; empty for the logo,
// whose bytes are not kept).
struct KeptFile {
    std::string etag;
    std::string lastModified;
    std::string digest;

    friend bool operator==(const KeptFile&, const KeptFile&) = default;
};

// What a root's record keeps of its last accepted list.
struct KeptCopy {
    std::optional<KeptFile> list;      // the list's bytes, when the server gave it validators
    std::optional<KeptFile> signature; // its signature file's, when kept with the list
    KeptFile logo;                     // the logo's validators alone

    // Returns true when nothing is kept.
    [[nodiscard]] bool empty() const noexcept {
        return !list && !signature && logo.etag.empty() && logo.lastModified.empty();
    }

    friend bool operator==(const KeptCopy&, const KeptCopy&) = default;
};

// The file names of the kept bytes.
inline constexpr std::string_view keptListSuffix = ".json";
inline constexpr std::string_view keptSignatureSuffix = ".sig";

// Returns the path of a root's kept bytes: the directory "Signaturlisten-Kopien" beside
// stateFile, the Keccak-256 digest of key (digestText) and suffix; empty when stateFile is.
std::string keptFilePath(std::string_view stateFile, std::string_view key,
                         std::string_view suffix);

// Returns true when value may be a validator of a kept copy: at most maxKeptValidatorBytes and no
// control byte (below 0x20 but tab, or 0x7F); never throws.
bool isKeptValidator(std::string_view value) noexcept;

// Returns true when digest is the form of a kept file's digest: 64 upper-case hexadecimal
// characters; never throws.
bool isKeptDigest(std::string_view digest) noexcept;

// Returns the bytes of the file at path when it is a regular file of at most maxBytes whose
// Keccak-256 digest is digest; nothing when it is missing, larger, unreadable or changed. Never
// raises.
std::optional<std::string> readKeptBytes(std::string_view path, std::string_view digest,
                                         std::uint64_t maxBytes) noexcept;

} // namespace telmorax::lists
