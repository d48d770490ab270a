#include "publish/list_signing.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utc_time.h"
#include "gzip/gzip.h"
#include "lists/list_expiry.h"
#include "lists/list_trust.h"
#include "platform/filesystem.h"
#include "publish/publish.h"
#include "signature/digest_text.h"
#include "signature/signature.h"

#include <limits>

namespace telmorax::publish {
namespace {

// Returns text read as a whole decimal number from least to most; raises ValueError naming
// option otherwise.
std::int64_t wholeNumber(std::string_view option, std::string_view text, std::int64_t least,
                         std::int64_t most) {
    try {
        const long long value = parseDecimal(text);
        if (value >= least && value <= most &&
            text.find_first_not_of("0123456789") == std::string_view::npos) {
            return value;
        }
    } catch (const ValueError&) {
    }
    throw ValueError(std::string(option) + " must be a whole number from " + std::to_string(least) +
                     " to " + std::to_string(most) + ", not " + std::string(text));
}

} // namespace

ListSigningOptions listSigningOptions(std::string_view listVersion, std::string_view validDays,
                                      std::chrono::system_clock::time_point now) {
    ListSigningOptions options;
    options.listVersion =
        wholeNumber("--list-version", listVersion, 0, std::numeric_limits<std::int64_t>::max());
    options.validDays = wholeNumber("--valid-days", validDays, 1, 3650);
    options.now = now;
    return options;
}

std::string validUntilText(const ListSigningOptions& options) {
    return utcTimestamp(options.now + std::chrono::days(options.validDays));
}

std::string listSignatureFile(const std::string& privateKeyFile, std::string_view listBytes,
                              const std::optional<std::string>& passphrase) {
    return gzip::gzip(signContent(privateKeyFile, std::string(listBytes), passphrase) + "\n");
}

ListSignatureReport checkListSignature(std::string_view tree, const std::string& publicKeyPem,
                                       const std::string& listBytes,
                                       std::chrono::system_clock::time_point now, LogSink& log) {
    ListSignatureReport report;
    const std::string file = joinPath(tree, listSignaturePath);
    const std::string shown = platform::displayPath(file);
    if (!platform::isFile(file)) {
        return report; // an unsigned list: nothing to say
    }
    std::string signature;
    try {
        signature = gzip::gunzip(platform::readWholeFile(file));
    } catch (const Error& error) {
        report.problems.push_back(shown + ": cannot be unpacked: " + error.message());
        return report;
    }
    bool verified = false;
    try {
        verified = signature::verifySignature(publicKeyPem, signature::digestText(listBytes),
                                              strip(signature), log);
    } catch (const ValueError&) {
        verified = false;
    }
    if (!verified) {
        report.problems.push_back(shown + ": the signature does not verify the list's bytes");
    }
    const lists::ListMembers members = lists::parseListMembers(listBytes);
    if (!members.listVersion) {
        report.problems.push_back("the signed list has no valid Listenversion");
    }
    if (!members.validUntil) {
        report.problems.push_back("the signed list has no valid GueltigBis");
        return report;
    }
    // In whole seconds: a GueltigBis far ahead is beyond what the clock's nanoseconds hold.
    const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t left = lists::daysLeft(*members.validUntil, nowSeconds);
    const std::string days = std::to_string(left) + (left == 1 ? " day" : " days");
    if (nowSeconds >= *members.validUntil) {
        report.problems.push_back("the signed list expired at " +
                                  utcTimestamp(*members.validUntil));
    } else if (left < expiryWarningDays) {
        report.warnings.push_back("warning: the signed list expires in " + days + ", at " +
                                  utcTimestamp(*members.validUntil) +
                                  "; release a new list before then");
    }
    report.summary = "signed list: Listenversion " +
                     (members.listVersion ? std::to_string(*members.listVersion) : "?") +
                     ", valid until " + utcTimestamp(*members.validUntil) + " (" + days + " left)";
    return report;
}

} // namespace telmorax::publish
