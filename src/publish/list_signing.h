#pragma once

// The signature list's members and signature, as the publisher's tool writes them, and verify's
// check of them with the days left (veri::daysLeft) and the warning below 14.

#include "core/progress_log.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::publish {

// The signature of the signature list below a release tree.
inline constexpr std::string_view listSignaturePath = "software/allplan/signaturen.json.sig.gz";

// How a release's list is signed: the Listenversion it carries and for how many days from now
// it stays valid (GueltigBis).
struct ListSigningOptions {
    std::int64_t listVersion = 0;
    std::int64_t validDays = 0;
    std::chrono::system_clock::time_point now;
};

// Returns the options of the values of --list-version and --valid-days: a whole number of at
// least 0, and one from 1 to 3650. Raises ValueError naming the option otherwise.
ListSigningOptions listSigningOptions(std::string_view listVersion, std::string_view validDays,
                                      std::chrono::system_clock::time_point now);

// Returns the GueltigBis text of the options: now plus validDays, as "YYYY-MM-DDTHH:MM:SSZ".
std::string validUntilText(const ListSigningOptions& options);

// Returns the file signaturen.json.sig.gz for the list's exact bytes: the gzip-compressed Base64
// signature over their digest text, made with the private key like a file's signature, and a
// line feed (an encrypted key decrypted with passphrase). Raises the errors of signContent.
std::string listSignatureFile(const std::string& privateKeyFile, std::string_view listBytes,
                              const std::optional<std::string>& passphrase = std::nullopt);

// With fewer days left than this (veri::daysLeft) verify warns that the signed list expires soon.
inline constexpr std::int64_t expiryWarningDays = 14;

// What verify found of the list's signature: for a signed list one line with its version, its
// validity and the days left (empty for an unsigned list), its problems, and its warnings, which
// are no problems.
struct ListSignatureReport {
    std::string summary;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

// Checks the signature of listBytes below tree with the public key (a PEM text, one key or several
// one after another) at the time now:
// that it verifies, that the list holds a valid Listenversion and GueltigBis, and that it has not
// expired; warns when it has not expired but fewer than expiryWarningDays days are left. The days
// left are veri::daysLeft's (the day in progress counts). A tree without a signature is an
// unsigned list, which is no problem. The signature check's own lines go to log.
ListSignatureReport checkListSignature(std::string_view tree, const std::string& publicKeyPem,
                                       const std::string& listBytes,
                                       std::chrono::system_clock::time_point now, LogSink& log);

} // namespace telmorax::publish
