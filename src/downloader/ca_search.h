#pragma once

// The CA search: where the CA bundle is looked for (beside the program or along PATH,
// processCaSearch).

#include <functional>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// Returns true when the CA bundle file could be loaded.
using BundleLoader = std::function<bool(const std::string& file)>;
// Returns true when a file exists at the path.
using FileProbe = std::function<bool(const std::string& file)>;

// Where the CA bundle is looked for: the program's directory, then the entries of a PATH value.
struct CaSearch {
    std::string programDirectory;
    std::string pathVariable;
    char separator = ';';
};

// Returns the search of this process: the running program's directory and the environment's PATH
// (split at the platform's separator).
CaSearch processCaSearch();

// Loads the CA bundle "cacert.pem": the one in programDirectory alone when it exists (its
// failure ends the search); otherwise the first that loads among the PATH entries (split at
// separator, empty entries skipped, surrounding double quotes removed, files that fail passed
// over). Returns the file loaded, or the empty text when none was. The environment's
// SSL_CERT_FILE and SSL_CERT_DIR and the system store play no part in the search (the system's
// trust is asked apart, for a chain that the bundle refuses: platform/system_trust.h).
std::string loadCaBundle(std::string_view programDirectory, std::string_view pathVariable,
                         char separator, const FileProbe& exists, const BundleLoader& load);

} // namespace telmorax::downloader
