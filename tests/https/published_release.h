#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::testing {

// The fixture's document root as a file system path.
std::filesystem::path docroot();

// One file of a release served by the fixture.
struct Published {
    std::string name, ort, sub, language = "de", speicherort = "2025/de";
    std::int64_t year = 2025;
    std::string content;       // what the server hands out
    std::string signedContent; // what the signature is made over (the content when empty)
    bool served = true;        // false: listed, but no file on the server (an entry refused)
};

// How the signature list itself is published: its two members and its signature.
struct ListSigning {
    bool members = true;           // "Listenversion" and "GueltigBis" in the list
    std::string listVersion = "1"; // the JSON value as written
    std::string validUntil = "\"2099-12-31T23:59:59Z\""; // the JSON value as written
    bool sign = true;                                    // signaturen.json.sig.gz beside the list
    std::string addedAfterSigning; // bytes put before the list's closing brace once it is signed
};

// Returns a release of four files (teil0.pyd to teil3.pyd, in Bibliothek and Skripte, one in a
// subdirectory Neu) for each year 2025 and 2026 and each language de, fr and it, each file's
// content naming its name, year and language.
std::vector<Published> releaseOfFourFilesEach();

// Gives the served list, its signature and the logo a time of change of their own, later than
// that of every publish before in this process: the servers' validators (ETag, Last-Modified)
// come of the time in seconds and the size, and a test publishes many lists within one second,
// which a client that keeps its copy would otherwise take for the one before. publish() does it;
// a test that publishes with the publisher's program calls it after.
void stampPublished();

// Serves every file gzip-compressed, the signature list naming them (each file signed with the
// build's key, the built-in one) and the logo; with signing, the list holds its members and is
// signed as signing says, else no signature of the list is served. Returns the signatures.
std::vector<std::string> publish(const std::vector<Published>& files,
                                 const std::optional<ListSigning>& signing = std::nullopt);

// Serves text as the signature list, gzip-compressed, and beside it signature as its signature
// (none when there is none); no other file changes.
void publishListText(std::string_view text, const std::optional<std::string>& signature);

// Serves gzipData as the signature list as it is (gzip data made by the caller), without a
// signature.
void publishListGzip(const std::string& gzipData);

// Returns the signature of text with the build's key, as the publisher signs a list.
std::string listSignatureOf(std::string_view text);

// Returns the gzip data of a list bomb: 200 MiB of "[" (made once per process).
const std::string& listBombGzip();

} // namespace telmorax::testing
