#pragma once

// The CA search: where the CA bundle is looked for (beside the program or along PATH,
// processCaSearch) and the folder of the company's further roots (rootFileNames), taken only as
// far as administrators alone may change it (rootsFolderRefusal, rootFileRefusal).

#include "downloader/tls/admin_only.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// Returns true when the CA bundle file could be loaded.
using BundleLoader = std::function<bool(const std::string& file)>;
// Returns true when a file exists at the path.
using FileProbe = std::function<bool(const std::string& file)>;

// Where the CA bundle is looked for: the program's directory, then the entries of a PATH value;
// and the folder whose files are trusted as further roots beside the bundle (empty: none).
struct CaSearch {
    std::string programDirectory;
    std::string pathVariable;
    char separator = ';';
    std::string rootsDirectory = {};
};

// Returns the search of this process: the running program's directory, the environment's PATH
// (split at the platform's separator) and trustedRootsDirectory().
CaSearch processCaSearch();

// Returns the folder of the company's further roots: "TELMORAX\roots" below the machine's common
// data (platform::commonDataDirectory(): %ProgramData% on Windows), empty when that is unknown.
std::string trustedRootsDirectory();

// Returns the entries of a folder (names) that are read as further roots: the names ending in
// ".pem" or ".crt" (in any case) with something before that ending, none beginning with "." and
// none holding "\", "/" or ":"; sorted without regard to ASCII case (then byte for byte), so that
// the order is the same on every system.
std::vector<std::string> rootFileNames(std::vector<std::string> names);

// Returns the line that tells why a folder of the roots (folder true) or a root file at path
// (display form) is skipped for verdict; empty for AdminOnly::yes.
std::string adminOnlyNotice(AdminOnly verdict, bool folder, std::string_view path);

// Returns the line that skips the roots folder at directory (core path form): when it or the
// folder above it ("TELMORAX") may be changed by someone who is no administrator, or when what
// the system tells of their owner and rights cannot be read (accessOf, judgeAccess);
// empty when administrators alone may change both.
std::string rootsFolderRefusal(std::string_view directory);

// Returns the line that skips the root file at file (core path form): when someone who is no
// administrator may change it, or its owner and rights cannot be read; empty otherwise.
std::string rootFileRefusal(std::string_view file);

// Loads the CA bundle "cacert.pem": the one in programDirectory alone when it exists (its
// failure ends the search); otherwise the first that loads among the PATH entries (split at
// separator, empty entries skipped, surrounding double quotes removed, files that fail passed
// over). Returns the file loaded, or the empty text when none was. The environment's
// SSL_CERT_FILE and SSL_CERT_DIR and the system store play no part in the search (the system's
// trust is asked apart, for a chain that the bundle refuses: tls/system_trust.h).
std::string loadCaBundle(std::string_view programDirectory, std::string_view pathVariable,
                         char separator, const FileProbe& exists, const BundleLoader& load);

} // namespace telmorax::downloader
