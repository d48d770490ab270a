/*
 * Checks the rules by which a signature list is accepted or refused, from the text of a timestamp
 * up to the verdict. What parseListMembers reads joins the result of the signature check in a
 * ListEvidence; refusalBeforeReading judges what needs no text, and judgeList weighs the whole
 * against the root's stored record, the demand for signed lists and a given time. The verdict also
 * carries the record to store, whose text form is tested by writing and reading it back. The key
 * tests show how different spellings of a root lead to one record. The tests pass the time in, so
 * no result depends on the clock.
 */
#include "core/errors.h"
#include "core/utc_time.h"
#include "lists/list_state.h"
#include "lists/list_state_key.h"
#include "lists/list_trust.h"
#include "lists/signature_list.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::lists {
namespace {

using namespace std::chrono;

// A mistyped time in a test throws from value() instead of quietly standing for some other moment.
sys_seconds at(const char* text) {
    return parseUtcTimestamp(text).value();
}

// The reader takes one fixed form in UTC and returns nullopt for the rest, so a caller never gets
// a time that was half understood or moved to a valid date.
TEST(UtcTime, OnlyTheOneFormWithAValidDateAndTimeIsRead) {
    EXPECT_EQ(parseUtcTimestamp("2026-12-21T03:04:05Z"),
              sys_days(2026y / December / 21) + 3h + 4min + 5s);
    // 2028 is a leap year, so 29 February is read; the same day in 2026 is the first of the
    // refused texts.
    EXPECT_EQ(parseUtcTimestamp("2028-02-29T23:59:59Z"),
              sys_days(2028y / February / 29) + 23h + 59min + 59s);
    // Beside values out of range, such as hour 24 or second 60, these have the wrong form: no Z, a
    // space for the T, an offset, or a plus sign that keeps the year four characters long.
    for (const char* bad : {"2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-21T24:00:00Z",
                            "2026-12-21T12:60:00Z", "2026-12-21T12:00:60Z", "2026-12-21T12:00:00",
                            "2026-12-21 12:00:00Z", "2026-12-21T12:00:00+01:00",
                            "+026-12-21T12:00:00Z", "", "morgen"}) {
        EXPECT_EQ(parseUtcTimestamp(bad), std::nullopt) << bad;
    }
    // Fractions are cut off, not rounded: 5.999 seconds is written as 05.
    EXPECT_EQ(utcTimestamp(sys_days(2026y / December / 21) + 3h + 4min + 5s + 999ms),
              "2026-12-21T03:04:05Z");
    // A 64-bit count of nanoseconds from 1970 ends in the year 2262, so these dates would overflow
    // if the conversion passed through such a type on its way.
    for (const char* far :
         {"2428-02-29T23:59:59Z", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z"}) {
        EXPECT_EQ(utcTimestamp(parseUtcTimestamp(far).value()), far)
            << "beyond what nanoseconds hold";
    }
}

// A member can be absent, present and readable, or present in another form. The Present flags keep
// the last apart from the first, as both leave the value empty.
TEST(ListMembersTest, PresentAbsentAndOfAnotherForm) {
    const ListMembers good = parseListMembers(
        R"({"Listenversion": 7, "GueltigBis": "2027-01-01T00:00:00Z", "Dateien": []})");
    EXPECT_TRUE(good.versionPresent);
    EXPECT_EQ(good.listVersion, 7);
    EXPECT_EQ(good.validUntil, at("2027-01-01T00:00:00Z"));

    const ListMembers none = parseListMembers(R"({"Dateien": []})");
    EXPECT_FALSE(none.versionPresent);
    EXPECT_FALSE(none.validUntilPresent);

    // Each text has both members in a form that is not accepted. 18446744073709551615 is the
    // largest unsigned 64-bit number and does not fit the signed version; it must not wrap round
    // to -1.
    for (const char* json :
         {R"({"Listenversion": -1, "GueltigBis": 5})",
          R"({"Listenversion": 1.5, "GueltigBis": null})",
          R"({"Listenversion": "7", "GueltigBis": "2027-01-01"})",
          R"({"Listenversion": 18446744073709551615, "GueltigBis": ["2027-01-01T00:00:00Z"]})"}) {
        const ListMembers odd = parseListMembers(json);
        // Both flags have to be set although neither value could be read, so a malformed member is
        // never mistaken for one left out.
        EXPECT_TRUE(odd.versionPresent && odd.validUntilPresent) << json;
        EXPECT_EQ(odd.listVersion, std::nullopt) << json;
        EXPECT_EQ(odd.validUntil, std::nullopt) << json;
    }
    // An array is valid JSON and the HTML is not, but callers see the same kind of error for both.
    EXPECT_THROW(parseListMembers("[1]"), ValueError);
    EXPECT_THROW(parseListMembers("<html>"), ValueError);
}

// Builds evidence with nothing missing, so that a test can spoil one thing and know that the
// refusal comes from it. The signature counts as verified unless the caller says otherwise.
ListEvidence signedList(std::int64_t version, const char* validUntil, bool verified = true) {
    ListEvidence evidence;
    evidence.signaturePresent = true;
    evidence.signatureVerified = verified;
    evidence.members.versionPresent = true;
    evidence.members.listVersion = version;
    evidence.members.validUntilPresent = true;
    evidence.members.validUntil = at(validUntil);
    return evidence;
}

// One decision: the evidence, what the root gave before, the build's demand, and the outcome.
struct Judgement {
    // Goes into the failure messages to name the case.
    const char* what;
    ListEvidence evidence;
    AcceptedLists before;
    bool requireSigned;
    bool accepted;
    // What is to be stored afterwards. For a refused list it equals before, so a refusal never
    // changes what is known of the root.
    AcceptedLists record;
};

// The table covers the demand for signed lists, the step back from signed to unsigned, the order
// of versions, the signature check and the end of validity.
TEST(JudgeList, TheTableOfDecisions) {
    const sys_seconds now = at("2026-12-21T12:00:00Z");
    // Default evidence has no signature and no members, which is how an unsigned list looks to
    // judgeList.
    const ListEvidence unsignedList;
    // Once a signed list was accepted, an unsigned one is refused even where the build does not
    // demand signatures. An equal version passes and a lower one does not: with 3 stored, 3 and 9
    // are accepted and 2 is refused. Validity must end after now, so 12:00:01 passes at 12:00:00
    // and 12:00:00 itself does not.
    const std::vector<Judgement> cases = {
        {"an unsigned list from a root that never signed", unsignedList, {}, false, true, {}},
        {"an unsigned list, signed lists required", unsignedList, {}, true, false, {}},
        {"an unsigned list after a signed one", unsignedList, {4, true}, false, false, {4, true}},
        {"a first signed list", signedList(3, "2027-01-01T00:00:00Z"), {}, false, true, {3, true}},
        {"the same version again",
         signedList(3, "2027-01-01T00:00:00Z"),
         {3, true},
         true,
         true,
         {3, true}},
        {"a newer version",
         signedList(9, "2027-01-01T00:00:00Z"),
         {3, true},
         true,
         true,
         {9, true}},
        {"an older version",
         signedList(2, "2027-01-01T00:00:00Z"),
         {3, true},
         false,
         false,
         {3, true}},
        {"a signature that does not verify",
         signedList(9, "2027-01-01T00:00:00Z", false),
         {},
         false,
         false,
         {}},
        {"valid until a second later",
         signedList(1, "2026-12-21T12:00:01Z"),
         {},
         false,
         true,
         {1, true}},
        {"valid until this very second",
         signedList(1, "2026-12-21T12:00:00Z"),
         {},
         false,
         false,
         {}},
    };
    for (const Judgement& c : cases) {
        const ListVerdict verdict = judgeList(c.evidence, c.before, c.requireSigned, now);
        EXPECT_EQ(verdict.accepted, c.accepted) << c.what << ": " << verdict.reason;
        EXPECT_EQ(verdict.record, c.record) << c.what;
        // The reason is empty exactly when the list is accepted, so a refusal without a text fails
        // here too.
        EXPECT_EQ(verdict.reason.empty(), c.accepted) << c.what << ": a refusal says why";
    }
}

// Two ways for a member to be unusable: the version is present but unreadable, and the time is
// missing altogether.
TEST(JudgeList, ASignedListMissingAMemberIsRefusedWhateverElseHolds) {
    ListEvidence noVersion = signedList(1, "2027-01-01T00:00:00Z");
    // Only the value is cleared; versionPresent stays true, as parseListMembers leaves it for a
    // version of another form.
    noVersion.members.listVersion.reset();
    ListEvidence noTime = signedList(1, "2027-01-01T00:00:00Z");
    noTime.members.validUntil.reset();
    noTime.members.validUntilPresent = false;
    for (const ListEvidence& evidence : {noVersion, noTime}) {
        // The time lies well before the end of validity and the root has no history, so neither
        // can be the cause of the refusal.
        const ListVerdict verdict = judgeList(evidence, {}, false, at("2026-01-01T00:00:00Z"));
        EXPECT_FALSE(verdict.accepted);
        EXPECT_FALSE(verdict.reason.empty());
    }
}

// The frame around the records is strict: without an object under "Server" the whole text is
// refused, where a single bad record is only set aside.
TEST(ListStatesTest, ReadBackAsWrittenAndEveryOtherFormAroundTheRecordsRefused) {
    const ListStates states = {{"https://a.example/", {7, true}},
                               {"https://b.example/x/", {0, false}}};
    EXPECT_EQ(parseListStates(listStatesText(states)), states);
    EXPECT_EQ(parseListStates(R"({"Server": {}})"), ListStates{});
    // The last text has a misspelt member name. Taking it for an empty state would forget the
    // versions already accepted.
    for (const char* bad : {"", "{", "[]", R"({"Server": []})", R"({"Sever": {}})"}) {
        EXPECT_THROW(parseListStates(bad), ValueError) << bad;
    }
    // Nested as deep as the signature list may be, and one level deeper.
    const auto nested = [](int arrays) {
        // The outer object, "Server" and the record are three levels already. With a bound of 64,
        // 61 arrays still fit and 62 are one too many.
        return R"({"Server": {"r": {"Listenversion": 1, "Signiert": true, "x": )" +
               std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}}}";
    };
    // The deep value sits in the unknown member "x", which is ignored while the record beside it
    // is read.
    EXPECT_EQ(parseListStates(nested(maxListDepth - 3)), (ListStates{{"r", {1, true}}}));
    // Written out instead of EXPECT_THROW because the text of the error is checked as well.
    try {
        parseListStates(nested(maxListDepth - 2));
        ADD_FAILURE() << "read a state file nested deeper than the bound";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), "nested deeper than 64 levels");
    }
}

// A bad record must neither spoil its neighbours nor vanish: a root that silently lost its record
// would be treated as new and could offer an older list.
TEST(ListStatesTest, ARecordOfAnotherFormIsKeptAsItWasAndTheOthersAreRead) {
    // Among them are a bare number, a missing flag, wrong types and 9223372036854775808, which is
    // one more than a signed 64-bit number holds.
    const std::vector<std::string> badRecords = {
        "1", R"({"Listenversion": 1})", R"({"Listenversion": -1, "Signiert": true})",
        R"({"Listenversion": "1", "Signiert": true})",
        R"({"Listenversion": 1, "Signiert": "ja"})",
        R"({"Listenversion": 9223372036854775808, "Signiert": true})"};
    for (const std::string& bad : badRecords) {
        const ListStateFile file = parseListStateFile(
            R"({"Server": {"https://a.example/": {"Listenversion": 4, "Signiert": true}, )"
            R"("https://B.example:443//": )" +
            bad + "}}");
        EXPECT_EQ(file.records, (ListStates{{"https://a.example/", {4, true}}})) << bad;
        ASSERT_EQ(file.unreadableRecords.size(), 1u) << bad;
        // The name stays as it was spelt in the file, since the record is written back untouched.
        EXPECT_EQ(file.unreadableRecords.begin()->first, "https://B.example:443//");
        EXPECT_EQ(parseListStateFile(listStateFileText(file)), file) << "written back as it was";
        EXPECT_TRUE(storedState(file, "https://b.example/").unreadable) << "under its key";
        EXPECT_EQ(storedState(file, "https://a.example/"), (AcceptedLists{4, true}));
        // A root with no record gives the default state: version 0, never signed, not unreadable.
        EXPECT_EQ(storedState(file, "https://c.example/"), AcceptedLists{});
    }
}

// The merge on reading follows the same rule as on writing. Version 7 comes from the first
// spelling and the signed flag from the second, which gives {7, true}, a state neither record held
// alone.
TEST(ListStatesTest, SpellingsOfOneRootAreMergedIntoItsKey) {
    const ListStateFile file = parseListStateFile(
        R"({"Server": {"https://LOCALHOST:8443/": {"Listenversion": 7, "Signiert": false},)"
        R"( "https://localhost:08443//": {"Listenversion": 3, "Signiert": true},)"
        R"( "https://localhost:443/": {"Listenversion": 2, "Signiert": false}}})");
    // Port 443 is the default of https and is left out of the key, so the third record belongs to
    // a server other than the one on 8443.
    EXPECT_EQ(file.records, (ListStates{{"https://localhost:8443/", {7, true}},
                                        {"https://localhost/", {2, false}}}));
    EXPECT_TRUE(file.unreadableRecords.empty());
}

// If two spellings gave two keys, a server could be asked under a new spelling and would start
// without its history.
TEST(ListStateKey, EverySpellingOfOneServerGivesOneKey) {
    struct Case {
        const char* root;
        const char* key;
    };
    // Scheme and host go to lower case, and leading zeros, port 443, an empty port and a final dot
    // of the host are dropped. In the path, empty and dot segments are resolved, and .. stops at
    // the root. Ports 0 and 80 stay, as neither is the default of https. A text that is no server
    // address is returned unchanged.
    for (const Case& c : std::vector<Case>{
             {"https://localhost:8443/", "https://localhost:8443/"},
             {"https://LOCALHOST:8443/", "https://localhost:8443/"},
             {"HTTPS://Localhost:8443/", "https://localhost:8443/"},
             {"https://localhost:8443//", "https://localhost:8443/"},
             {"https://localhost:08443/", "https://localhost:8443/"},
             {"https://localhost:0008443/", "https://localhost:8443/"},
             {"https://localhost:443/", "https://localhost/"},
             {"https://localhost:0443/", "https://localhost/"},
             {"https://localhost/", "https://localhost/"},
             {"https://localhost", "https://localhost/"},
             {"https://localhost:/", "https://localhost/"},
             {"https://localhost./", "https://localhost/"},
             {"https://example.com:8443/a/./b//c/", "https://example.com:8443/a/b/c/"},
             {"https://example.com/a/../b/", "https://example.com/b/"},
             {"https://example.com/../../a/", "https://example.com/a/"},
             {"https://example.com/a/..", "https://example.com/"},
             {"https://example.com/Pfad/", "https://example.com/Pfad/"}, // the path keeps its case
             {"https://[::1]:8443/", "https://[::1]:8443/"},
             {"https://[::1]:443/", "https://[::1]/"},
             {"https://[::1]/", "https://[::1]/"},
             {"https://localhost:0/", "https://localhost:0/"},
             {"https://localhost:80/", "https://localhost:80/"},
             {"kein Server", "kein Server"},
         }) {
        EXPECT_EQ(listStateKey(c.root), c.key) << c.root;
        // Applying the function again must change nothing, because stored keys are themselves
        // passed through it when the file is read.
        EXPECT_EQ(listStateKey(listStateKey(c.root)), c.key) << "a key is its own key: " << c.root;
    }
}

// Some refusals are certain from the signature and the stored record alone, so the text need not
// be parsed for them. Nullopt is no acceptance; it means the list has to be read and judged.
TEST(ListTrust, WhatNeedsNothingOfTheTextRefusesBeforeItIsRead) {
    struct Case {
        bool present, verified;
        AcceptedLists before;
        bool requireSigned;
        bool refused;
    };
    // The third value of before marks a record that could not be read. Such a root is refused with
    // a verified signature as well as without one.
    for (const Case& c : std::vector<Case>{
             {false, false, {}, false, false},
             {false, false, {}, true, true},
             {false, false, {3, true}, false, true},
             {true, false, {}, false, true},
             {true, true, {}, false, false},
             {true, true, {9, true}, true, false}, // the version is judged once it is read
             {true, true, {0, false, true}, false, true},
             {false, false, {0, false, true}, false, true},
         }) {
        ListEvidence evidence;
        evidence.signaturePresent = c.present;
        evidence.signatureVerified = c.verified;
        const std::optional<std::string> refusal =
            refusalBeforeReading(evidence, c.before, c.requireSigned);
        EXPECT_EQ(refusal.has_value(), c.refused)
            << c.present << c.verified << c.before.highestVersion << c.before.signedSeen
            << c.before.unreadable << c.requireSigned;
        // Both functions have to give the same reason, or the message would depend on how early
        // the list was refused.
        if (refusal) {
            const ListVerdict verdict =
                judgeList(evidence, c.before, c.requireSigned, at("2026-01-01T00:00:00Z"));
            EXPECT_FALSE(verdict.accepted);
            EXPECT_EQ(verdict.reason, *refusal) << "judgeList refuses alike";
        }
    }
}

// An unreadable record may hide a higher version or an earlier signed list, so not even a verified
// list with a high version is taken.
TEST(ListTrust, ARootWhoseRecordCannotBeReadAcceptsNothing) {
    ListEvidence evidence;
    evidence.signaturePresent = true;
    evidence.signatureVerified = true;
    evidence.members.versionPresent = true;
    evidence.members.listVersion = 1000;
    evidence.members.validUntilPresent = true;
    evidence.members.validUntil = at("2099-01-01T00:00:00Z");
    // The same evidence is accepted for a new root, which proves that the refusal below comes from
    // the unreadable record alone.
    EXPECT_TRUE(judgeList(evidence, {}, false, at("2026-01-01T00:00:00Z")).accepted);
    const ListVerdict verdict =
        judgeList(evidence, {0, false, true}, false, at("2026-01-01T00:00:00Z"));
    EXPECT_FALSE(verdict.accepted);
    // The full text is compared because it names the file and the two ways out: correcting the
    // record or deleting the file.
    EXPECT_EQ(verdict.reason,
              "Der gespeicherte Zustand dieses Servers in signaturlisten.json ist unlesbar: es "
              "wird keine Signaturliste angenommen, bis er berichtigt oder die Datei "
              "gel\xC3\xB6scht ist.");
}

} // namespace
} // namespace telmorax::lists
