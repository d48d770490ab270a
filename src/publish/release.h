#pragma once

// Release trees and their check.

#include "lists/signature_list.h"
#include "publish/list_signing.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::publish {

// The signature list's path below a release tree.
inline constexpr std::string_view signatureListPath = "software/allplan/signaturen.json.gz";

// The name of the hash list that the program compares its directory with.
inline constexpr std::string_view hashListName = "hash_liste.txt";

// The warning of a release and a verify of an unsigned list: release builds refuse it.
inline constexpr std::string_view unsignedListWarning =
    "warning: the signature list is unsigned: programs built for release refuse it (\"Die "
    "Signaturliste ist nicht signiert; dieses Programm nimmt nur signierte Listen an.\")";

// Returns the fault of an entry's values that no client would match or could write, naming the
// field and its value; nothing when there is none. yearText is the Jahr as written. Sprache must
// be two lower-case ASCII letters, Jahr four digits from 2000 to 2099, and Dateiname, Ort,
// Unterverzeichnis and Speicherort free of control characters, of ".." segments, of the
// characters <>:"|?* and of names ending in a dot or a blank (Dateiname also of / and \).
std::optional<std::string> entryValueFault(const lists::SignatureEntry& entry,
                                           std::string_view yearText);

// One file of a release manifest: its manifest line, the path of its bytes (core path form) and
// its entry of the signature list, whose Signatur is still empty.
struct ManifestRow {
    std::size_t line = 0;
    std::string source;
    lists::SignatureEntry entry;
};

// One file of a release tree: its path below the tree ("/" separators) and its bytes.
struct ReleaseFile {
    std::string path;
    std::string bytes;
};

// A release made in memory: the files to write, the signature list last, and the number of
// entries that the list holds.
struct Release {
    std::vector<ReleaseFile> files;
    std::size_t entries = 0;
    bool listSigned = false; // the files end with the list's signature
};

// What verifyRelease found: the number of entries of the list, one line per problem and one per
// warning (a warning is no problem).
struct VerifyReport {
    std::size_t entries = 0;
    std::vector<std::string> problems;
    std::string listSummary; // what the list is: signed (version, validity, days left) or not
    std::vector<std::string> warnings;
};

// A signature list file of a tree as read: its unpacked bytes and its entries.
struct TreeList {
    std::string bytes;
    lists::SignatureList entries;
};

// Returns the signature list file listFile (core path form) read: gzip data unpacked, other data
// taken as it is, then parsed. Raises IOError when it cannot be read, DecompressionError when it
// cannot be unpacked and the errors of parseSignatureList for text that is not a signature list.
TreeList readTreeList(const std::string& listFile);

// Returns the rows of manifest text (UTF-8, a byte order mark allowed; one row per line, six
// TAB-separated fields: source path, Ort, Unterverzeichnis, Sprache, Jahr, Speicherort; empty
// lines and lines beginning with "#" skipped). manifestPath names the manifest in messages and is
// the base of relative source paths. Raises ValueError "MANIFEST:LINE: " + the fault for a row
// that is not UTF-8, has another number of fields, an empty source path or Sprache, a Jahr that
// is not a decimal integer or a source path without a file name, for an entry that would leave
// its destination, whose file name has the form of the program's own leftovers
// (platform::isLeftoverFileName), or whose server path leaves software/allplan or is the
// signature list's, for a value that entryValueFault refuses, and for a second entry of one Jahr and Sprache with the target path of an
// earlier one (targets compared without regard to ASCII case, as Windows compares file names).
std::vector<ManifestRow> parseManifest(std::string_view text, std::string_view manifestPath);

// Returns the release that the manifest file describes: every source file gzip-compressed at
// software/allplan/<server path>.gz, the logo (the PNG file logoFile, or a built-in 1x1 PNG when
// logoFile is empty), and the gzip-compressed signature list {"Dateien": [...]} in manifest
// order with each file's signature made with the private key. The same input gives the same
// bytes. Raises the errors of parseManifest; IOError for a manifest or logo that cannot be read;
// ValueError "MANIFEST:LINE: " + the fault for a source file that cannot be read or is larger
// than a client unpacks, or for two entries with one server path (ASCII case ignored) but
// different bytes; ValueError for a logo that is not PNG data; and the errors of signContent for
// the key, which is checked before any source file is read (an encrypted one decrypted with
// passphrase). With signing, the list also holds "Listenversion" and "GueltigBis" (before "Dateien"), and its
// signature (listSignatureFile over the list's exact unpacked bytes) follows it as the last file.
Release buildRelease(const std::string& manifestFile, const std::string& privateKeyFile,
                     const std::string& logoFile,
                     const std::optional<ListSigningOptions>& signing = std::nullopt,
                     const std::optional<std::string>& passphrase = std::nullopt);

// Writes the files of release below tree (created when missing), each replaced in one step, the
// signature list and then its signature last; files already in the tree that the release lacks
// stay, except the signature of an earlier list, which an unsigned release removes (it could
// only fail the new list). Raises OSError or IOError when a directory or file cannot be written.
void writeRelease(std::string_view tree, const Release& release);

// Returns the problems of the release tree checked with the RSA public key in the PEM file (or
// the keys, several one after another, any of which a signature may verify under): a
// signature list that is missing, cannot be unpacked or does not parse; a missing or empty logo;
// per entry a file that is missing, cannot be unpacked or whose digest text the entry's
// signature does not verify, an entry that would leave its destination, whose file name has the
// form of the program's own leftovers or whose server path leaves software/allplan, and a second
// entry of one Jahr and Sprache with an earlier entry's target path (ASCII case ignored), and an
// entry whose values entryValueFault refuses; and for a signed list the problems of
// checkListSignature at the time now, whose summary line and warnings it keeps (for an unsigned
// one the warning unsignedListWarning). Raises IOError when the key file cannot
// be read and ValueError when it holds no RSA public key or one of its keys is none.
VerifyReport
verifyRelease(std::string_view tree, const std::string& publicKeyFile,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes directory/hash_liste.txt: "Dateiname\tMD5" and a line per regular file of the directory
// (one level, sorted by name, the hash list itself left out) with its name, a TAB and its
// md5Text, each line ended by a line feed; returns the number of files listed. Raises IOError
// for a directory that does not exist or a file that cannot be read, ValueError for a file name
// that the hash list reader would not read back (one holding a TAB, a line break or a backslash,
// or beginning with white space or with "Dateiname"), and OSError when the list cannot be written.
std::size_t writeHashList(std::string_view directory);

} // namespace telmorax::publish
