#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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

// Serves every file gzip-compressed, the signature list naming them (signed with the build's
// key, the built-in one) and the logo; returns the signatures.
std::vector<std::string> publish(const std::vector<Published>& files);

} // namespace telmorax::testing
