#include "lists/list_trust.h"

#include "core/errors.h"
#include "core/utc_time.h"
#include "lists/list_document.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace telmorax::lists {

ListMembers parseListMembers(std::string_view json) {
    const nlohmann::json document = parseListDocument(json);
    ListMembers members;
    if (const auto version = document.find("Listenversion"); version != document.end()) {
        members.versionPresent = true;
        if (version->is_number_unsigned()) {
            const auto value = version->get<std::uint64_t>();
            // A larger number, such as 9223372036854775808, leaves listVersion empty with
            // versionPresent set, so judgeList calls it invalid and not missing.
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                members.listVersion = static_cast<std::int64_t>(value);
            }
        } else if (version->is_number_integer() && version->get<std::int64_t>() >= 0) {
            // Reached for "-0", which the reader holds as a signed 0; -1 and 1.0 leave the version
            // empty.
            members.listVersion = version->get<std::int64_t>();
        }
    }
    if (const auto until = document.find("GueltigBis"); until != document.end()) {
        members.validUntilPresent = true;
        if (until->is_string()) {
            members.validUntil = parseUtcTimestamp(until->get<std::string>());
        }
    }
    return members;
}

std::optional<std::string> refusalBeforeReading(const ListEvidence& evidence,
                                                const AcceptedLists& before, bool requireSigned) {
    // Comes before the signature checks, so even a verified list is refused: with the highest
    // accepted version unknown, an older list could not be recognized.
    if (before.unreadable) {
        return "Der gespeicherte Zustand dieses Servers in signaturlisten.json ist unlesbar: es "
               "wird keine Signaturliste angenommen, bis er berichtigt oder die Datei "
               "gel\xC3\xB6scht ist.";
    }
    if (!evidence.signaturePresent) {
        if (requireSigned) {
            return "Die Signaturliste ist nicht signiert; dieses Programm nimmt nur signierte "
                   "Listen an.";
        }
        // Without this, leaving out the signature would be enough to skip the version and expiry
        // checks in judgeList.
        if (before.signedSeen) {
            return "Die Signaturliste ist nicht signiert, obwohl dieser Server schon eine "
                   "signierte geliefert hat: sie wird nicht angenommen.";
        }
        return std::nullopt;
    }
    if (!evidence.signatureVerified) {
        return "Die Signatur der Signaturliste ist ung\xC3\xBCltig: die Liste wurde "
               "ver\xC3\xA4ndert oder nicht vom Herausgeber signiert.";
    }
    return std::nullopt;
}

ListVerdict judgeList(const ListEvidence& evidence, const AcceptedLists& before, bool requireSigned,
                      std::chrono::sys_seconds now) {
    ListVerdict verdict;
    // Every refusal, and the acceptance of an unsigned list, returns the earlier state unchanged.
    verdict.record = before;
    if (std::optional<std::string> refusal =
            refusalBeforeReading(evidence, before, requireSigned)) {
        verdict.reason = std::move(*refusal);
        return verdict;
    }
    // Only a list that neither requireSigned nor signedSeen rules out gets here; its members are
    // not judged, and its version does not raise the stored one.
    if (!evidence.signaturePresent) {
        verdict.accepted = true;
        return verdict;
    }
    const ListMembers& members = evidence.members;
    if (!members.listVersion) {
        verdict.reason = members.versionPresent
                             ? "Die Listenversion der Signaturliste ist keine g\xC3\xBCltige Zahl."
                             : "Die signierte Signaturliste nennt keine Listenversion.";
        return verdict;
    }
    if (!members.validUntil) {
        verdict.reason = members.validUntilPresent
                             ? "GueltigBis der Signaturliste ist kein g\xC3\xBCltiger Zeitpunkt."
                             : "Die signierte Signaturliste nennt kein GueltigBis.";
        return verdict;
    }
    // An equal version passes, so the same list can be loaded again: after 12 was accepted, 12
    // passes and 11 is refused.
    if (*members.listVersion < before.highestVersion) {
        verdict.reason = "Die Signaturliste ist \xC3\xA4lter als eine schon angenommene "
                         "(Listenversion " +
                         std::to_string(*members.listVersion) + ", angenommen war schon " +
                         std::to_string(before.highestVersion) + ").";
        return verdict;
    }
    // The instant of expiry already counts as expired, in line with daysLeft, which gives 0 from
    // then on.
    if (now >= *members.validUntil) {
        verdict.reason = "Die Signaturliste ist seit " + utcTimestamp(*members.validUntil) +
                         " abgelaufen. Bitte die Uhrzeit des Computers pr\xC3\xBC"
                         "fen.";
        return verdict;
    }
    verdict.accepted = true;
    // A plain assignment cannot lower the stored version, because smaller ones were refused above.
    verdict.record.highestVersion = *members.listVersion;
    verdict.record.signedSeen = true;
    return verdict;
}

} // namespace telmorax::lists
