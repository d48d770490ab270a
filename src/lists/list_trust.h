#pragma once

// The trust of a signature list: its members Listenversion and GueltigBis, refusalBeforeReading,
// the part of the decision that needs nothing of the text, and judgeList, the pure decision over
// its signature, its members, what was accepted before and the build's demand.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::lists {

// The two top-level members of a signed signature list, as the list holds them.
struct ListMembers {
    bool versionPresent = false;
    std::optional<std::int64_t> listVersion; // "Listenversion": a JSON integer of at least 0
    bool validUntilPresent = false;
    std::optional<std::chrono::sys_seconds> validUntil; // "GueltigBis": "YYYY-MM-DDTHH:MM:SSZ"
};

// Returns the members of the list's JSON text; a member that is absent or of another form stays
// empty. Raises ValueError for text that is not a JSON object (as parseSignatureList does).
ListMembers parseListMembers(std::string_view json);

// What the client accepted before from one server root.
struct AcceptedLists {
    std::int64_t highestVersion = 0; // the highest Listenversion of a signed list accepted
    bool signedSeen = false;         // a signed list was accepted from this root
    bool unreadable = false; // the stored record of this root cannot be read: nothing is known,
                             // so no list is accepted from it (never written)

    friend bool operator==(const AcceptedLists&, const AcceptedLists&) = default;
};

// What is known of the list at hand.
struct ListEvidence {
    bool signaturePresent = false;  // the server had signaturen.json.sig
    bool signatureVerified = false; // it verifies over the list's exact bytes
    ListMembers members;
};

// Whether to trust a list: when not, the German line that says which check failed; when
// accepted, what to keep for the root (different from before only after a signed list).
struct ListVerdict {
    bool accepted = false;
    std::string reason;
    AcceptedLists record;
};

// Returns the German line of a refusal that needs nothing of the list's content, so that such a
// list is refused before its text is read at all: the root's stored record cannot be read, the
// list is unsigned where signed lists are required or the root gave a signed one, or its
// signature does not verify; nothing when the list's members are to be judged next (judgeList).
std::optional<std::string> refusalBeforeReading(const ListEvidence& evidence,
                                                const AcceptedLists& before, bool requireSigned);

// Judges a list from a server root that earlier gave `before`, at the time `now`: first
// refusalBeforeReading, then a signed list must hold both members, not be older than the highest
// Listenversion accepted, and not have expired; an unsigned list is accepted only when signed
// lists are not required and the root never gave a signed one.
ListVerdict judgeList(const ListEvidence& evidence, const AcceptedLists& before, bool requireSigned,
                      std::chrono::sys_seconds now);

} // namespace telmorax::lists
