/*
 * Decides whether a new signature list may follow the ones already released, and which
 * Listenversion it gets. The readers turn a list file and its signature file into a CurrentList,
 * recording a broken list as a problem instead of throwing, while errors of the private key reach
 * the caller. One judgeRelease overload weighs a single CurrentList against the request and reads
 * no files; the other runs it over several lists and merges the verdicts. Both rely on a rule the
 * readers keep: a list signed by the key and without a problem has a Listenversion.
 */
#include "publish/release_guard.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "gzip/gzip.h"
#include "lists/list_trust.h"
#include "platform/filesystem.h"
#include "publish/list_signing.h"
#include "publish/publish.h"
#include "publish/release.h"

#include <algorithm>
#include <limits>

namespace telmorax::publish {

namespace {

// Returns the current list in listFile with its signature in signatureFile.
CurrentList readListFiles(const std::string& listFile, const std::string& signatureFile,
                          const std::string& privateKeyFile,
                          const std::optional<std::string>& passphrase) {
    CurrentList current;
    const std::string shownList = platform::displayPath(listFile);
    // Filled in even when the list is absent, because the refusal that asks for --current or
    // --first-release names this path.
    current.path = shownList;
    if (!platform::isFile(listFile)) {
        return current;
    }
    // Set before the list is read, so an unreadable list still counts as present and is judged by
    // --replace-unreadable-list, not by --first-release.
    current.present = true;
    std::string listBytes;
    lists::ListMembers members;
    try {
        listBytes = readTreeList(listFile).bytes;
        members = lists::parseListMembers(listBytes);
        // Kept whatever the signature turns out to be: the version of an unsigned list, or of one
        // with another signature, still sets the floor for a signed release.
        current.listVersion = members.listVersion;
    } catch (const Error& error) {
        current.problem = shownList + ": " + error.message();
        return current;
    }
    if (!platform::isFile(signatureFile)) {
        // Testing listVersion alone would miss a list that carries only GueltigBis.
        if (members.versionPresent || members.validUntilPresent) {
            // Made by a signed release whose signature went since.
            current.missingSignature = platform::displayPath(signatureFile);
        }
        return current;
    }
    std::string signature;
    try {
        signature = std::string(strip(gzip::gunzip(platform::readWholeFile(signatureFile))));
    } catch (const Error&) {
        // A signature file that cannot be read or unpacked leads to a warning, not to a problem
        // that blocks the release.
        current.otherSignature = true;
        return current;
    }
    // Signs the list's bytes again and compares the texts, which needs a key that gives the same
    // signature for the same bytes each time. The call stays outside the try blocks so that a
    // wrong key or passphrase is not mistaken for another signature.
    current.signedByKey = signature == signContent(privateKeyFile, listBytes, passphrase);
    current.otherSignature = !current.signedByKey;
    if (current.signedByKey && !current.listVersion) {
        current.problem = shownList + ": the signed list has no valid Listenversion";
    }
    return current;
}

} // namespace

CurrentList readCurrentList(std::string_view tree, const std::string& privateKeyFile,
                            const std::optional<std::string>& passphrase) {
    return readListFiles(joinPath(tree, signatureListPath), joinPath(tree, listSignaturePath),
                         privateKeyFile, passphrase);
}

CurrentList readCurrentCopy(std::string_view directory, const std::string& privateKeyFile,
                            const std::optional<std::string>& passphrase) {
    // The list file alone picks the layout, and the signature is then sought in that same layout,
    // so a list is never paired with the signature of the other one.
    if (platform::isFile(joinPath(directory, signatureListPath))) {
        return readCurrentList(directory, privateKeyFile, passphrase);
    }
    const std::string listFile = joinPath(directory, fileNamePart(signatureListPath));
    if (!platform::isFile(listFile)) {
        throw IOError("--current " + std::string(directory) + " holds no signature list (" +
                      platform::displayPath(joinPath(directory, signatureListPath)) + " or " +
                      platform::displayPath(listFile) + ")");
    }
    return readListFiles(listFile, joinPath(directory, fileNamePart(listSignaturePath)),
                         privateKeyFile, passphrase);
}

GuardVerdict judgeRelease(const CurrentList& current, const ReleaseRequest& request) {
    GuardVerdict verdict;
    const bool readable = current.problem.empty();
    // An unreadable list gives no version to compare with, so under --replace-unreadable-list a
    // given --list-version is taken unchecked, and none of the later rules run.
    if (!readable) {
        if (!request.replaceUnreadable) {
            verdict.refusal = "the current list cannot be read: " + current.problem +
                              "; --replace-unreadable-list releases over it";
        } else if (request.signing && request.nextVersion) {
            verdict.refusal = "--next-version needs the current list's Listenversion, but the "
                              "current list cannot be read: " +
                              current.problem + "; give --list-version";
        } else {
            verdict.listVersion = request.listVersion;
        }
        return verdict;
    }
    if (current.otherSignature) {
        verdict.warnings.push_back("warning: the current list's signature is not the one that "
                                   "the release's key makes over its bytes; it is taken as "
                                   "unsigned");
    }
    if (!request.signing) {
        // Without a signature by the key or a sign of a lost one, an unsigned release goes ahead
        // and listVersion stays 0.
        if (!current.signedByKey && current.missingSignature.empty()) {
            return verdict;
        }
        if (!current.signedByKey) {
            const std::string members =
                current.listVersion ? "Listenversion " + std::to_string(*current.listVersion)
                                    : std::string("the members of a signed list");
            if (!request.unsignedAfterSigned) {
                verdict.refusal = "the current list carries " + members +
                                  ", but its signature file " + current.missingSignature +
                                  " is missing: clients that took the signed list will refuse "
                                  "the unsigned one; --unsigned-after-signed releases it anyway";
                return verdict;
            }
            // A list with only GueltigBis has no number to warn about.
            if (!current.listVersion) {
                return verdict;
            }
        }
        // Safe to dereference: readListFiles makes a signed list without a version a problem, and
        // the block above returned for the other case.
        const std::string version = std::to_string(*current.listVersion);
        if (!request.unsignedAfterSigned) {
            verdict.refusal = "the current list is signed (Listenversion " + version +
                              "): clients that saw the signed list will refuse the unsigned one; "
                              "--unsigned-after-signed releases it anyway";
        } else {
            verdict.warnings.push_back(
                "warning: a later signed release needs a --list-version above " + version +
                " (clients that saw Listenversion " + version +
                " refuse a lower one), and the unsigned list will not remember it");
        }
        return verdict;
    }
    if (request.nextVersion) {
        const std::int64_t base = current.listVersion.value_or(0);
        // Checked before the addition, since adding 1 to the highest value would overflow a signed
        // integer.
        if (base == std::numeric_limits<std::int64_t>::max()) {
            verdict.refusal = "the current list's Listenversion " + std::to_string(base) +
                              " is the highest there is";
            return verdict;
        }
        verdict.listVersion = base + 1;
        return verdict;
    }
    // An equal version is refused too: over a current 7, 7 fails and 8 passes.
    if (current.listVersion && request.listVersion <= *current.listVersion) {
        verdict.refusal = "list version " + std::to_string(request.listVersion) +
                          " is not above the current list's Listenversion " +
                          std::to_string(*current.listVersion) +
                          ": give a higher --list-version or --next-version";
        return verdict;
    }
    verdict.listVersion = request.listVersion;
    return verdict;
}

GuardVerdict judgeRelease(const std::vector<CurrentList>& currents, const ReleaseRequest& request) {
    GuardVerdict verdict;
    verdict.listVersion = request.listVersion;
    const bool anyPresent = std::any_of(currents.begin(), currents.end(),
                                        [](const CurrentList& current) { return current.present; });
    // Asked only of signed releases; an unsigned one needs no version to start from.
    if (request.signing && !anyPresent && !request.firstRelease) {
        verdict.refusal = "there is no signature list at " +
                          (currents.empty() ? std::string("the tree") : currents.front().path) +
                          " to take the Listenversion from: give --current DIR (a copy of the "
                          "list that clients have now) or --first-release (no client has taken "
                          "a list from this server)";
        return verdict;
    }
    for (const CurrentList& current : currents) {
        GuardVerdict one = judgeRelease(current, request);
        // The first refusal is returned as it is, without the warnings gathered from earlier
        // lists.
        if (!one.refusal.empty()) {
            return one;
        }
        // With --next-version, a tree at 5 and a served copy at 9 give 6 and 10, and 10 is above
        // both.
        verdict.listVersion = std::max(verdict.listVersion, one.listVersion);
        for (std::string& warning : one.warnings) {
            // The warning about another signature names no path, so two such lists would otherwise
            // show the same line twice.
            if (std::find(verdict.warnings.begin(), verdict.warnings.end(), warning) ==
                verdict.warnings.end()) {
                verdict.warnings.push_back(std::move(warning));
            }
        }
    }
    return verdict;
}

} // namespace telmorax::publish
