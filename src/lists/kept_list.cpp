/*
 * Names the files that hold kept bytes, checks the form of validators and digests, and reads kept
 * bytes back. The reader turns every failure into an empty result, so its caller has a single case
 * to handle.
 */
#include "lists/kept_list.h"

#include "core/paths.h"
#include "platform/filesystem.h"
#include "signature/digest_text.h"

namespace telmorax::lists {

std::string keptFilePath(std::string_view stateFile, std::string_view key,
                         std::string_view suffix) {
    if (stateFile.empty()) {
        return {};
    }
    const std::string directory = joinPath(directoryPart(stateFile), "Signaturlisten-Kopien");
    // The digest is hexadecimal, so a key with characters that no file name can hold still gives a
    // valid name.
    return joinPath(directory, signature::digestText(key) + std::string(suffix));
}

bool isKeptValidator(std::string_view value) noexcept {
    if (value.size() > maxKeptValidatorBytes) {
        return false;
    }
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool isKeptDigest(std::string_view digest) noexcept {
    if (digest.size() != 64) {
        return false;
    }
    for (const char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> readKeptBytes(std::string_view path, std::string_view digest,
                                         std::uint64_t maxBytes) noexcept {
    try {
        if (path.empty() || !isKeptDigest(digest) || !platform::isFile(path)) {
            return std::nullopt;
        }
        const std::optional<std::uint64_t> size = platform::fileSize(path);
        if (!size || *size > maxBytes) {
            return std::nullopt;
        }
        std::string bytes;
        bool tooLarge = false;
        platform::readFileInPieces(path, [&](std::string_view piece) {
            // The size taken above may be out of date, so the bound is applied again to each
            // piece. Once tooLarge is set the result is dropped, even if a later, smaller piece
            // still fits.
            if (bytes.size() + piece.size() > maxBytes) {
                tooLarge = true; // it grew while it was read
                return;
            }
            bytes.append(piece);
        });
        if (tooLarge || signature::digestText(bytes) != digest) {
            return std::nullopt;
        }
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace telmorax::lists
