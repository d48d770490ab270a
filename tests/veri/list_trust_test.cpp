/*
 * Checks how a signature list is judged, from its raw members to the state remembered for its
 * server. Timestamps are read strictly, since the expiry decision rests on them. List members are
 * then parsed so that an absent member stays distinct from an unusable one. The decision combines
 * this evidence with what was accepted before and the current time, giving a verdict and the
 * record to keep. Finally, those records must survive being written as text and read back.
 */
#include "core/errors.h"
#include "core/utc_time.h"
#include "veri/list_state.h"
#include "veri/list_trust.h"

#include <gtest/gtest.h>

namespace telmorax::veri {
namespace {

using namespace std::chrono;

// A mistyped literal makes value() throw, so a test cannot go on with a wrong time.
sys_seconds at(const char* text) {
    return parseUtcTimestamp(text).value();
}

TEST(UtcTime, OnlyTheOneFormWithAValidDateAndTimeIsRead) {
    EXPECT_EQ(parseUtcTimestamp("2026-12-21T03:04:05Z"),
              sys_days(2026y / December / 21) + 3h + 4min + 5s);
    EXPECT_EQ(parseUtcTimestamp("2028-02-29T23:59:59Z"),
              sys_days(2028y / February / 29) + 23h + 59min + 59s);
    // February 29 is refused here because 2026 is no leap year, while 2028 above is one. Hour 24
    // and second 60 are refused too, as are a missing Z, a numeric offset and a sign in place of a
    // digit.
    for (const char* bad : {"2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-21T24:00:00Z",
                            "2026-12-21T12:60:00Z", "2026-12-21T12:00:60Z", "2026-12-21T12:00:00",
                            "2026-12-21 12:00:00Z", "2026-12-21T12:00:00+01:00",
                            "+026-12-21T12:00:00Z", "", "morgen"}) {
        EXPECT_EQ(parseUtcTimestamp(bad), std::nullopt) << bad;
    }
    // The 999 ms are cut off, not rounded up to second 6.
    EXPECT_EQ(utcTimestamp(sys_days(2026y / December / 21) + 3h + 4min + 5s + 999ms),
              "2026-12-21T03:04:05Z");
    // A signed 64-bit count of nanoseconds from 1970 reaches about 292 years either way, roughly
    // 1677 to 2262. These dates lie outside it, so the conversion must not pass through such a
    // count.
    for (const char* far :
         {"2428-02-29T23:59:59Z", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z"}) {
        EXPECT_EQ(utcTimestamp(parseUtcTimestamp(far).value()), far)
            << "beyond what nanoseconds hold";
    }
}

TEST(ListMembersTest, PresentAbsentAndOfAnotherForm) {
    const ListMembers good = parseListMembers(
        R"({"Listenversion": 7, "GueltigBis": "2027-01-01T00:00:00Z", "Dateien": []})");
    EXPECT_TRUE(good.versionPresent);
    EXPECT_EQ(good.listVersion, 7);
    EXPECT_EQ(good.validUntil, at("2027-01-01T00:00:00Z"));

    const ListMembers none = parseListMembers(R"({"Dateien": []})");
    EXPECT_FALSE(none.versionPresent);
    EXPECT_FALSE(none.validUntilPresent);

    // A member of the wrong type or range counts as present but has no value, and parsing does not
    // throw. The last version is 2^64 - 1, too large for a signed 64-bit integer.
    for (const char* json :
         {R"({"Listenversion": -1, "GueltigBis": 5})",
          R"({"Listenversion": 1.5, "GueltigBis": null})",
          R"({"Listenversion": "7", "GueltigBis": "2027-01-01"})",
          R"({"Listenversion": 18446744073709551615, "GueltigBis": ["2027-01-01T00:00:00Z"]})"}) {
        const ListMembers odd = parseListMembers(json);
        EXPECT_TRUE(odd.versionPresent && odd.validUntilPresent) << json;
        EXPECT_EQ(odd.listVersion, std::nullopt) << json;
        EXPECT_EQ(odd.validUntil, std::nullopt) << json;
    }
    // Text that is no JSON object at all throws instead, as there are no members to report on.
    EXPECT_THROW(parseListMembers("[1]"), ValueError);
    EXPECT_THROW(parseListMembers("<html>"), ValueError);
}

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
    const char* what;
    ListEvidence evidence;
    // An empty value stands for a root without any accepted signed list.
    AcceptedLists before;
    bool requireSigned;
    bool accepted;
    // What must be remembered afterwards; in each refused case below it equals `before`, so a
    // refusal changes nothing.
    AcceptedLists record;
};

TEST(JudgeList, TheTableOfDecisions) {
    const sys_seconds now = at("2026-12-21T12:00:00Z");
    const ListEvidence unsignedList;
    // With version 3 on record, 2 is refused, 3 is accepted unchanged and 9 raises the record to
    // 9. The end of validity is exclusive: at 12:00:00 a list valid until 12:00:01 passes and one
    // valid until 12:00:00 does not.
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
        EXPECT_EQ(verdict.reason.empty(), c.accepted) << c.what << ": a refusal says why";
    }
}

TEST(JudgeList, ASignedListMissingAMemberIsRefusedWhateverElseHolds) {
    // The two defects differ: here the version stays marked as present but has no value, while
    // noTime below loses both the value and the mark.
    ListEvidence noVersion = signedList(1, "2027-01-01T00:00:00Z");
    noVersion.members.listVersion.reset();
    ListEvidence noTime = signedList(1, "2027-01-01T00:00:00Z");
    noTime.members.validUntil.reset();
    noTime.members.validUntilPresent = false;
    for (const ListEvidence& evidence : {noVersion, noTime}) {
        // Nothing else can cause the refusal: no earlier version exists, signatures are not
        // demanded and the time is a year before the expiry.
        const ListVerdict verdict = judgeList(evidence, {}, false, at("2026-01-01T00:00:00Z"));
        EXPECT_FALSE(verdict.accepted);
        EXPECT_FALSE(verdict.reason.empty());
    }
}

TEST(ListStatesTest, ReadBackAsWrittenAndEveryOtherFormRefused) {
    const ListStates states = {{"https://a.example/", {7, true}},
                               {"https://b.example/x/", {0, false}}};
    EXPECT_EQ(parseListStates(listStatesText(states)), states);
    // An empty server object is a valid file without states, unlike the empty text below, which
    // throws.
    EXPECT_EQ(parseListStates(R"({"Server": {}})"), ListStates{});
    for (const char* bad : {"", "{", "[]", R"({"Server": []})", R"({"Server": {"r": 1}})",
                            R"({"Server": {"r": {"Listenversion": 1}}})",
                            R"({"Server": {"r": {"Listenversion": -1, "Signiert": true}}})",
                            R"({"Server": {"r": {"Listenversion": 1, "Signiert": "ja"}}})"}) {
        EXPECT_THROW(parseListStates(bad), ValueError) << bad;
    }
}

} // namespace
} // namespace telmorax::veri
