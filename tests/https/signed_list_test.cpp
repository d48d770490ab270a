// The signature list's own signature as a client meets it: releases served by the fixture's
// nginx (and by the scripted server for a signature that cannot be fetched), loaded by init with
// the state of the accepted lists in the test's own local application data.

#include "capturing_log.h"
#include "core/errors.h"
#include "core/utc_time.h"
#include "files.h"
#include "https_fixture.h"
#include "lists/list_state.h"
#include "lists/signature_list.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "veri/list_loading.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace telmorax::veri {
namespace {

using telmorax::testing::FixtureRun;
using telmorax::testing::httpsFixture;
using telmorax::testing::ListSigning;
using telmorax::testing::publish;
namespace fs = std::filesystem;

// Publishes signature lists that are signed, unsigned, altered, expired, too large or too deeply
// nested, loads each through init and compares four things: the error, the log lines, the held
// file names and the state file on disk. A test publishes first and loads second, because a load
// sees whatever release was published last. Within one test the context carries the held list from
// load to load, while the state file carries the accepted version and the signed flag, also
// between different contexts. A refusal logs the general line below and then its reason or cause,
// and must leave both the held list and the state file as they were.
constexpr const char* unreadable = "Signatur-Datei konnte nicht gelesen werden!";

// What one load left behind. On success error stays empty; after a refusal it holds the general
// line, a line break and the reason, while lines has the same two as separate entries.
struct Load {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
    std::vector<std::string> heldNames; // the held list's file names afterwards
};

// This spelling, with the host in lower case and one closing slash, is also the key under which
// the tests expect the server's record, whichever spelling was used for the load.
std::string goodRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}

// Loads the list with run's context; the lines of this load alone are returned.
Load loadWith(FixtureRun& run, ListStateUse use) {
    Load result;
    // The log gathers lines over all loads of a context. Without clearing it, a check that a
    // notice appears once would also count the notices of earlier loads.
    run.log.lines.clear();
    try {
        init(run.context, "signaturen.json", use);
        // Reached only when init returns, so a ValueError leaves ok false. Other exception types
        // are not caught here and fail the test by themselves.
        result.ok = true;
    } catch (const ValueError& error) {
        result.error = error.message();
    }
    result.lines = run.log.lines;
    // Read after a refused load too, so that a test can compare the names with those held before
    // it.
    for (const lists::SignatureEntry& entry : run.context.heldList()) {
        result.heldNames.push_back(entry.Dateiname);
    }
    return result;
}

// The state file of the accepted lists, in the test's own local application data.
fs::path statePath() {
    // The settings of goodRoot() name the file even in tests that load through another spelling of
    // the root, so those tests also rely on all spellings sharing one file.
    return telmorax::testing::utf8Path(
        platform::displayPath(telmorax::testing::fixtureSettings(goodRoot()).listStateFile));
}

// Reads the disk anew at each call, so a comparison sees what was really written and not what a
// context remembers. Tests that may have no state file ask fs::exists first.
lists::ListStates keptStates() {
    return lists::parseListStates(telmorax::testing::readFile(statePath()));
}

class SignedList : public ::testing::Test {
protected:
    // Loads the list from the fixture's nginx with the program's one context (made at the first
    // load), which holds the list from one load to the next.
    Load load(ListStateUse use = ListStateUse::readAndWrite) {
        // Made at the first load and not in a constructor, so that a test can still set
        // requireSigned_. Later loads reuse the same context, which is what lets a refused load be
        // checked against the list held before it.
        if (!run_) {
            run_.emplace(goodRoot(), requireSigned_);
        }
        return loadWith(*run_, use);
    }

    // Copied into the context when that is made; a change after the first load() has no effect.
    bool requireSigned_ = false; // before the first load
    std::optional<FixtureRun> run_;

    // Publishes one file under the given name with the list signed as signing says.
    static void release(const std::string& name, const std::optional<ListSigning>& signing) {
        // The file name doubles as a marker: a test gives each release another name and tells from
        // heldNames which of them was taken. Without a signing the list is published unsigned.
        publish({{name, "", "", "de", "2025/de", 2025, name + " bytes", ""}}, signing);
    }
    // Sets the version alone; the other members keep the defaults of ListSigning, whose expiry the
    // first test expects as 2099-12-31T23:59:59Z.
    static ListSigning version(const std::string& number) {
        ListSigning signing;
        signing.listVersion = number;
        return signing;
    }
};

// Takes version 3, then 3 again, then 4. The record follows the highest accepted version, and its
// second member says that the server has delivered a signed list.
TEST_F(SignedList, ASignedListIsTakenAndItsVersionKeptForTheServerRoot) {
    release("a.pyd", version("3"));
    const Load first = load();
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.heldNames, std::vector<std::string>{"a.pyd"});
    EXPECT_NE(std::find(first.lines.begin(), first.lines.end(),
                        "Signaturliste signiert: Listenversion 3, g\xC3\xBCltig bis "
                        "2099-12-31T23:59:59Z"),
              first.lines.end());
    EXPECT_EQ(keptStates(), (lists::ListStates{{goodRoot(), {3, true}}}));

    // Another file under an unchanged version: an equal number must pass, since only a lower one
    // counts as a step back.
    release("b.pyd", version("3"));
    EXPECT_TRUE(load().ok) << "the same version again is no rollback";
    release("c.pyd", version("4"));
    const Load newer = load();
    EXPECT_TRUE(newer.ok) << newer.error;
    EXPECT_EQ(newer.heldNames, std::vector<std::string>{"c.pyd"});
    EXPECT_EQ(keptStates(), (lists::ListStates{{goodRoot(), {4, true}}}));
}

// The expiry as the notice names it: "YYYY-MM-DD HH:MM:SS UTC".
std::string inUtc(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // Rounding down to whole days leaves a remainder from 0 up to just under 24 hours, which
    // hh_mm_ss then splits. The text has 23 characters and its end mark, so it fits the buffer of
    // 32.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

// The notice rounds a started day up: 6 days and 12 hours are named as 7, 2 hours as 1. At 7 days
// and 12 hours there is no notice yet.
TEST_F(SignedList, AListThatExpiresWithinSevenDaysIsTakenAndTheLineAfterItsOwnSaysWhen) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::seconds ahead;      // GueltigBis from now
        std::optional<std::string> left; // the days left that the notice names; none: no notice
    };
    // The extra hours keep each case away from a change of day. The seconds that pass between
    // publishing and loading would otherwise turn exactly 6 days into a little less and so change
    // the rounded number.
    const std::vector<Case> cases = {{std::chrono::days(30), std::nullopt},
                                     {std::chrono::days(7) + 12h, std::nullopt},
                                     {std::chrono::days(6) + 12h, "7 Tage"},
                                     {std::chrono::days(2) + 12h, "3 Tage"},
                                     {2h, "1 Tag"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.ahead.count());
        // The list names its expiry in whole seconds. Cutting the fraction off here lets the same
        // value serve for the list and for both expected lines.
        const auto until =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + c.ahead;
        ListSigning signing;
        // All cases share one state file, so the versions must not fall from case to case; they
        // run from 1 to 5.
        signing.listVersion = std::to_string(i + 1);
        // The value goes into the list as raw JSON, so a string has to bring its own quotation
        // marks.
        signing.validUntil = "\"" + utcTimestamp(until) + "\"";
        release("a.pyd", signing);
        const Load loaded = load();
        ASSERT_TRUE(loaded.ok) << loaded.error;
        const auto own =
            std::find(loaded.lines.begin(), loaded.lines.end(),
                      "Signaturliste signiert: Listenversion " + std::to_string(i + 1) +
                          ", g\xC3\xBCltig bis " + utcTimestamp(until));
        ASSERT_NE(own, loaded.lines.end());
        // Counted over all lines of the load, so a notice in the wrong place or a second one is
        // found as well.
        const auto notices =
            std::count_if(loaded.lines.begin(), loaded.lines.end(), [](const std::string& line) {
                return line.rfind("Die Signaturliste ist nur noch ", 0) == 0;
            });
        if (c.left) {
            // Guards own[1] below: the list's own line could be the last one, and reading past it
            // would be undefined.
            ASSERT_NE(own + 1, loaded.lines.end());
            EXPECT_EQ(own[1], "Die Signaturliste ist nur noch " + *c.left + " g\xC3\xBCltig, bis " +
                                  inUtc(until) + ".");
            EXPECT_EQ(notices, 1);
        } else {
            EXPECT_EQ(notices, 0);
        }
    }
}

// One refusal: what the server gave before (loaded and accepted first), what it gives now, and
// the line that says why it is refused.
struct Refusal {
    // Becomes part of the test's name, so it must be unique among the cases and consist of letters
    // and digits.
    const char* name;
    std::optional<ListSigning> before; // nullopt: nothing loaded before
    std::optional<ListSigning> now;    // nullopt: an unsigned list
    // Handed to requireSigned_ before the first load of the case, and so in force for the earlier
    // list too.
    bool requireSigned;
    // Compared in full with the last log line and with the second line of the error.
    std::string reason;
};

// Names the case in test names and messages.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// The addition is the text of a further JSON member with its leading comma, so the list stays
// readable JSON and the signature alone can give the change away.
ListSigning changed(ListSigning signing, std::string change) {
    signing.addedAfterSigning = std::move(change);
    return signing;
}
// Both values are raw JSON: "1" gives a number, while "\"7\"" gives a string, which is how the
// case of a version that is no number is made.
ListSigning membersOf(std::string listVersion, std::string validUntil) {
    ListSigning signing;
    signing.listVersion = std::move(listVersion);
    signing.validUntil = std::move(validUntil);
    return signing;
}
// Leads to a list whose signature holds but which names no version, and so to a different reason
// than a bad signature.
ListSigning withoutMembers() {
    ListSigning signing;
    signing.members = false;
    return signing;
}

// Takes load(), release() and the shared context from SignedList and adds the parameter; each case
// runs with a fixture object of its own, so no held list passes from one case to the next.
class RefusedList : public SignedList, public ::testing::WithParamInterface<Refusal> {};

// Accepts the earlier list if the case has one, records what is held and stored, then publishes
// the list to be refused and checks that neither has moved.
TEST_P(RefusedList, IsAnUnreadableListThatSaysWhyAndKeepsWhatWasHeld) {
    const Refusal& refusal = GetParam();
    // Must come before load(), which makes the context with this value.
    requireSigned_ = refusal.requireSigned;
    std::vector<std::string> heldBefore;
    if (refusal.before) {
        release("before.pyd", refusal.before);
        const Load earlier = load();
        ASSERT_TRUE(earlier.ok) << earlier.error;
        heldBefore = earlier.heldNames;
    }
    // Keeps "no file" apart from "a file without records": if there was no file before, the
    // refusal must not create one.
    const std::optional<lists::ListStates> statesBefore =
        fs::exists(statePath()) ? std::optional<lists::ListStates>(keptStates()) : std::nullopt;
    release("now.pyd", refusal.now);
    const Load refused = load();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, std::string(unreadable) + "\n" + refusal.reason);
    // Needed before the index size() - 2, which would wrap around for a shorter log.
    ASSERT_GE(refused.lines.size(), 2u);
    EXPECT_EQ(refused.lines[refused.lines.size() - 2], unreadable);
    EXPECT_EQ(refused.lines.back(), refusal.reason);
    EXPECT_EQ(refused.heldNames, heldBefore) << "the held list stays";
    if (statesBefore) {
        EXPECT_EQ(keptStates(), *statesBefore) << "nothing of a refused list is kept";
    } else {
        EXPECT_FALSE(fs::exists(statePath()));
    }
}

// Each case breaks one rule. For the older version, 5 is accepted first and 4 is refused against
// it. 2099-02-30 has the right form but is no day of the calendar, so checking the pattern alone
// would not be enough. The unsigned list appears twice: once refused because of the stored signed
// flag, once because the context demands a signature, with nothing stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedList,
    ::testing::Values(
        Refusal{"ChangedAfterSigning", std::nullopt,
                changed(ListSigning{}, ", \"Zusatz\": \"nachher\""), false,
                "Die Signatur der Signaturliste ist ung\xC3\xBCltig: die Liste wurde "
                "ver\xC3\xA4ndert oder nicht vom Herausgeber signiert."},
        Refusal{"AnOlderVersionAfterANewerOne", membersOf("5", "\"2099-01-01T00:00:00Z\""),
                membersOf("4", "\"2099-01-01T00:00:00Z\""), false,
                "Die Signaturliste ist \xC3\xA4lter als eine schon angenommene (Listenversion 4, "
                "angenommen war schon 5)."},
        Refusal{"Expired", std::nullopt, membersOf("1", "\"2020-01-01T00:00:00Z\""), false,
                "Die Signaturliste ist seit 2020-01-01T00:00:00Z abgelaufen. Bitte die Uhrzeit "
                "des Computers pr\xC3\xBC"
                "fen."},
        Refusal{"SignedWithoutItsMembers", std::nullopt, withoutMembers(), false,
                "Die signierte Signaturliste nennt keine Listenversion."},
        Refusal{"AVersionThatIsNoNumber", std::nullopt,
                membersOf("\"7\"", "\"2099-01-01T00:00:00Z\""), false,
                "Die Listenversion der Signaturliste ist keine g\xC3\xBCltige Zahl."},
        Refusal{"AValidityThatIsNoTime", std::nullopt, membersOf("1", "\"2099-02-30T00:00:00Z\""),
                false, "GueltigBis der Signaturliste ist kein g\xC3\xBCltiger Zeitpunkt."},
        Refusal{"UnsignedAfterSigned", ListSigning{}, std::nullopt, false,
                "Die Signaturliste ist nicht signiert, obwohl dieser Server schon eine signierte "
                "geliefert hat: sie wird nicht angenommen."},
        Refusal{"UnsignedWhereSignedListsAreRequired", std::nullopt, std::nullopt, true,
                "Die Signaturliste ist nicht signiert; dieses Programm nimmt nur signierte Listen "
                "an."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The counterpart to the two unsigned refusals: with no record and no demand for signatures the
// list is taken, and no state file is created for it.
TEST_F(SignedList, AnUnsignedListFromAServerThatNeverSignedIsTakenAsBefore) {
    release("a.pyd", std::nullopt);
    const Load loaded = load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.heldNames, std::vector<std::string>{"a.pyd"});
    EXPECT_FALSE(fs::exists(statePath())) << "nothing to keep";
}

// First version 2 is taken without writing. The same list loaded again with writing stores the 2,
// and then a reading run refuses version 1 against it.
TEST_F(SignedList, ARunThatOnlyChecksKeepsNothing) {
    release("a.pyd", version("2"));
    EXPECT_TRUE(load(ListStateUse::readOnly).ok);
    EXPECT_FALSE(fs::exists(statePath()));
    // Without this writing load no version would be stored, and the last step would have nothing
    // to refuse version 1 against.
    EXPECT_TRUE(load().ok);
    release("b.pyd", version("1"));
    EXPECT_FALSE(load(ListStateUse::readOnly).ok) << "but it reads what was kept";
}

// A file that is no JSON at all counts as empty and is replaced by a new one. This differs from a
// single bad record in a readable file and from a file that is too large, both of which are left
// standing.
TEST_F(SignedList, AStateFileThatCannotBeReadIsReportedAndTakenAsEmpty) {
    telmorax::testing::writeFile(statePath(), "{\"Server\": kaputt");
    release("a.pyd", version("1"));
    const Load loaded = load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_FALSE(loaded.lines.empty());
    EXPECT_EQ(std::count_if(loaded.lines.begin(), loaded.lines.end(),
                            [](const std::string& line) {
                                return line.rfind("Der Zustand der Signaturlisten ist unlesbar und "
                                                  "wird als leer genommen: ",
                                                  0) == 0;
                            }),
              1);
    EXPECT_EQ(keptStates(), (lists::ListStates{{goodRoot(), {1, true}}})) << "written anew";
}

// The release really is unsigned and would be accepted from a server without a record. A failed
// fetch of the signature must therefore not be treated as an absent signature, or an error of the
// server would let the list through.
TEST_F(SignedList, ASignatureThatCannotBeFetchedIsNoMissingSignature) {
    release("a.pyd", std::nullopt);
    // The scripted server hands out the same release but answers 500 for the list's signature.
    FixtureRun scripted("https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) +
                        "/sig-error/");
    // Needs a context of its own, since the fixture's load() is tied to goodRoot().
    const Load loaded = loadWith(scripted, ListStateUse::readAndWrite);
    EXPECT_FALSE(loaded.ok);
    // Guards the access to the last line but one.
    ASSERT_GE(loaded.lines.size(), 2u);
    EXPECT_EQ(loaded.lines.end()[-2], unreadable);
    EXPECT_EQ(loaded.lines.back(), "Ursache: HTTP 500 Internal Server Error: https://localhost:" +
                                       std::to_string(httpsFixture().scriptedTlsPort) +
                                       "/sig-error/software/allplan/signaturen.json.sig.gz");
    // Searched for anywhere in the log, as this line has no fixed place; the two checks above fix
    // the end of the log.
    EXPECT_NE(std::find(loaded.lines.begin(), loaded.lines.end(),
                        "Netzwerkfehler: Verbindung wurde verweigert."),
              loaded.lines.end());
}


// A list beyond one of its bounds, or one that is refused for what needs nothing of its text:
// what the server gave before (loaded and accepted first), the list's text, its signature, and
// the lines of its refusal.
struct RawList {
    const char* name;
    bool signedBefore;  // a signed list was accepted from the root first
    bool requireSigned; // the context takes only signed lists
    // The bomb is published as finished gzip data, the other two as text that the test builds.
    enum class Text { bomb, oneByteBeyond, tooDeep } text;
    // Has no effect for the bomb, whose branch publishes no signature; its cases therefore say
    // none.
    enum class Signature { none, valid, invalid } signature;
    // Expected directly after the general line, and the last line of the log when cause is empty.
    std::string reason;
    std::string cause; // the cause line that follows the reason ("<list>" for the list's URL);
                       // empty: none
};

// 67108864 is 64 * 1024 * 1024. The URL contains the port, which is known only at run time, so the
// test puts it in place of "<list>".
constexpr const char* beyondTheBound = "<list>: more than 67108864 bytes unpacked";

// gtest finds this overload through the type's namespace; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const RawList& list, std::ostream* out) {
    *out << list.name;
}

// A list nested one level deeper than the bound: the top-level object and 64 arrays.
std::string tooDeepList() {
    // The object is level 1 and the arrays are levels 2 to 65, one more than the 64 allowed. The
    // empty "Dateien" array closes before they begin and adds nothing to the depth.
    return "{\"Dateien\": [], \"Tief\": " + std::string(64, '[') + std::string(64, ']') + "}";
}

// A list that would be read as it is, padded with spaces to `bytes`.
std::string paddedList(std::size_t bytes) {
    // A complete list with one entry, so that its size is the only thing that can get it refused.
    std::string text = "{\"Dateien\": [";
    text += "{\"Dateiname\": \"gross.pyd\", \"Signatur\": \"\", \"Ort\": \"\", "
            "\"Unterverzeichnis\": \"\", \"Sprache\": \"de\", \"Speicherort\": \"2025/de\", "
            "\"Jahr\": 2025}]}";
    // Spaces after the closing brace are allowed in JSON. `bytes` must not be smaller than the
    // text so far, as resize would then cut it off.
    text.resize(bytes, ' ');
    return text;
}

// Must match the address that the program forms from its root and the list's name, because the
// expected cause line is built from it.
std::string listUrl() {
    return goodRoot() + "software/allplan/signaturen.json.gz";
}

// The literal is split after \x9F because a hexadecimal escape takes in all hexadecimal digits
// that follow, and the "e" of "er" is one.
const std::string tooLarge = "Die Signaturliste ist entpackt gr\xC3\xB6\xC3\x9F"
                             "er als 64 MiB: sie wird nicht gelesen.";
const std::string tooDeep =
    "Die Signaturliste ist tiefer als 64 Ebenen verschachtelt: sie wird nicht gelesen.";
const std::string unsignedAfterSigned =
    "Die Signaturliste ist nicht signiert, obwohl dieser Server schon eine signierte geliefert "
    "hat: sie wird nicht angenommen.";
const std::string unsignedRequired =
    "Die Signaturliste ist nicht signiert; dieses Programm nimmt nur signierte Listen an.";

class RawListRefused : public SignedList, public ::testing::WithParamInterface<RawList> {};

// Publishes the raw list, lets it be refused and compares the end of the log with the expected two
// or three lines.
TEST_P(RawListRefused, IsRefusedWithItsLinesBeforeItIsParsed) {
    const RawList& list = GetParam();
    requireSigned_ = list.requireSigned;
    std::vector<std::string> heldBefore;
    if (list.signedBefore) {
        release("before.pyd", version("2"));
        const Load earlier = load();
        ASSERT_TRUE(earlier.ok) << earlier.error;
        heldBefore = earlier.heldNames;
    }
    // Compares the file's text, not its parsed records, so even a rewrite with the same content
    // would be noticed.
    const std::optional<std::string> statesBefore =
        fs::exists(statePath()) ? std::optional<std::string>(telmorax::testing::readFile(statePath()))
                                : std::nullopt;
    std::string text;
    switch (list.text) {
    case RawList::Text::bomb:
        telmorax::testing::publishListGzip(telmorax::testing::listBombGzip());
        break;
    case RawList::Text::oneByteBeyond:
        // (64 << 20) + 1 is 67108865, the smallest size over the bound.
        text = paddedList((64u << 20) + 1);
        break;
    case RawList::Text::tooDeep:
        text = tooDeepList();
        break;
    }
    // The bomb is already published at this point and text is empty; publishing again would
    // replace it with an empty list.
    if (list.text != RawList::Text::bomb) {
        std::optional<std::string> signature;
        if (list.signature == RawList::Signature::valid) {
            signature = telmorax::testing::listSignatureOf(text);
        } else if (list.signature == RawList::Signature::invalid) {
            // A real signature, made over one more space than the list has. It is well formed and
            // fails only because the bytes differ.
            signature = telmorax::testing::listSignatureOf(text + " ");
        }
        telmorax::testing::publishListText(text, signature);
    }
    const Load refused = load();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, std::string(unreadable) + "\n" + list.reason);
    std::vector<std::string> expected = {unreadable, list.reason};
    if (!list.cause.empty()) {
        std::string cause = list.cause;
        // A search from position 0 tests for a beginning; 6 is the length of "<list>". The cause
        // for nesting names no URL and passes through unchanged.
        if (cause.rfind("<list>", 0) == 0) {
            cause.replace(0, 6, listUrl());
        }
        expected.push_back("Ursache: " + cause);
    }
    // Without enough lines the iterator arithmetic below would start before the beginning of the
    // vector.
    ASSERT_GE(refused.lines.size(), expected.size());
    // Only the end of the log is fixed; lines that the load wrote before the refusal do not matter
    // here.
    EXPECT_EQ(std::vector<std::string>(refused.lines.end() - static_cast<long>(expected.size()),
                                       refused.lines.end()),
              expected);
    EXPECT_EQ(refused.heldNames, heldBefore) << "the held list stays";
    if (statesBefore) {
        EXPECT_EQ(telmorax::testing::readFile(statePath()), *statesBefore);
    } else {
        EXPECT_FALSE(fs::exists(statePath()));
    }
}

// Together the cases fix the order of the checks. Size comes first, since a bomb is called too
// large even where a signature is required. The signature follows, since a deeply nested list that
// is unsigned or wrongly signed is refused for that. Nesting comes last and applies to a list with
// a valid signature as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawListRefused,
    ::testing::Values(
        RawList{"ABombFromAServerThatNeverSigned", false, false, RawList::Text::bomb,
                RawList::Signature::none, tooLarge, beyondTheBound},
        RawList{"ABombAfterASignedList", true, false, RawList::Text::bomb, RawList::Signature::none,
                tooLarge, beyondTheBound},
        RawList{"ABombWhereSignedListsAreRequired", false, true, RawList::Text::bomb,
                RawList::Signature::none, tooLarge, beyondTheBound},
        RawList{"OneByteBeyondTheBound", false, false, RawList::Text::oneByteBeyond,
                RawList::Signature::none, tooLarge, beyondTheBound},
        RawList{"TooDeepFromAServerThatNeverSigned", false, false, RawList::Text::tooDeep,
                RawList::Signature::none, tooDeep,
                "the signature list is nested deeper than 64 levels"},
        RawList{"TooDeepAndSignedWithTheKey", false, false, RawList::Text::tooDeep,
                RawList::Signature::valid, tooDeep,
                "the signature list is nested deeper than 64 levels"},
        // Refused before a byte is parsed: the nesting is never met.
        RawList{"TooDeepAndUnsignedAfterASignedList", true, false, RawList::Text::tooDeep,
                RawList::Signature::none, unsignedAfterSigned, ""},
        RawList{"TooDeepAndUnsignedWhereSignedListsAreRequired", false, true,
                RawList::Text::tooDeep, RawList::Signature::none, unsignedRequired, ""},
        RawList{"TooDeepWithASignatureThatDoesNotVerify", false, false, RawList::Text::tooDeep,
                RawList::Signature::invalid,
                "Die Signatur der Signaturliste ist ung\xC3\xBCltig: die Liste wurde "
                "ver\xC3\xA4ndert oder nicht vom Herausgeber signiert.",
                ""}),
    [](const ::testing::TestParamInfo<RawList>& info) { return std::string(info.param.name); });

// The other side of both bounds: exactly 67108864 bytes and exactly 64 levels still pass, so a
// comparison that is off by one fails either here or in the refused cases.
TEST_F(SignedList, AListAtItsBoundsIsRead) {
    telmorax::testing::publishListText(paddedList(64u << 20), std::nullopt);
    const Load largest = load();
    ASSERT_TRUE(largest.ok) << largest.error;
    EXPECT_EQ(largest.heldNames, std::vector<std::string>{"gross.pyd"});
    // The top-level object and 63 arrays: 64 levels.
    const std::string deepest =
        "{\"Dateien\": [], \"Tief\": " + std::string(63, '[') + std::string(63, ']') + "}";
    // The signed form gets past the signature and the nesting and is stopped only at the absent
    // version, which shows that 64 levels were parsed.
    telmorax::testing::publishListText(deepest, telmorax::testing::listSignatureOf(deepest));
    const Load deep = load();
    EXPECT_FALSE(deep.ok) << "signed, but without its members";
    EXPECT_EQ(deep.lines.back(), "Die signierte Signaturliste nennt keine Listenversion.");
    // Can be accepted only because the refused signed list before it stored nothing; a stored
    // signed flag would make this unsigned one inadmissible.
    telmorax::testing::publishListText(deepest, std::nullopt);
    const Load unsignedDeep = load();
    ASSERT_TRUE(unsignedDeep.ok) << unsignedDeep.error;
    // The accepted list has no files, so it replaces the held gross.pyd with nothing.
    EXPECT_EQ(unsignedDeep.heldNames, std::vector<std::string>{});
}

// The server root as an admin may spell it: the same server, one record.
std::vector<std::string> otherSpellingsOfGoodRoot() {
    // Varies one part at a time: the case of the host, a doubled slash, a "." segment and, for
    // shorter ports, a leading zero, as in 08443 for 8443.
    const std::string port = std::to_string(httpsFixture().goodPort);
    std::vector<std::string> spellings = {"https://LOCALHOST:" + port + "/",
                                          "https://localhost:" + port + "//",
                                          "https://Localhost:" + port + "/./"};
    if (port.size() < 5) {
        spellings.push_back("https://localhost:0" + port + "/");
    }
    return spellings;
}

// Stores version 5 under the usual spelling, then offers version 3, an unsigned list and version 6
// under others. The first two must be refused and the last must update the existing record instead
// of adding one.
TEST_F(SignedList, EverySpellingOfTheServerRootKeepsItsRollbackProtection) {
    release("a.pyd", version("5"));
    ASSERT_TRUE(load().ok);
    release("b.pyd", version("3"));
    for (const std::string& spelling : otherSpellingsOfGoodRoot()) {
        // A new context for each spelling holds no list yet, so the refusal can come only from the
        // state file.
        FixtureRun other(spelling);
        const Load older = loadWith(other, ListStateUse::readAndWrite);
        EXPECT_FALSE(older.ok) << spelling;
        EXPECT_EQ(older.lines.back(),
                  "Die Signaturliste ist \xC3\xA4lter als eine schon angenommene (Listenversion "
                  "3, angenommen war schon 5).")
            << spelling;
    }
    release("c.pyd", std::nullopt);
    FixtureRun capitals("https://Localhost:" + std::to_string(httpsFixture().goodPort) + "/");
    const Load unsignedList = loadWith(capitals, ListStateUse::readAndWrite);
    EXPECT_FALSE(unsignedList.ok);
    EXPECT_EQ(unsignedList.lines.back(), unsignedAfterSigned);
    release("d.pyd", version("6"));
    FixtureRun upper("https://LOCALHOST:" + std::to_string(httpsFixture().goodPort) + "//");
    const Load newer = loadWith(upper, ListStateUse::readAndWrite);
    ASSERT_TRUE(newer.ok) << newer.error;
    // The key is the spelling of goodRoot(), although version 6 came in through capitals and a
    // doubled slash.
    EXPECT_EQ(keptStates(), (lists::ListStates{{goodRoot(), {6, true}}})) << "one record, one key";
}

// Two records of one server are joined to the stricter of each value: version 7 from the first and
// the signed flag from the second. So an unsigned list fails, 6 fails although the signed record
// says 2, and 8 replaces both records with one.
TEST_F(SignedList, RecordsUnderOldSpellingsAreMergedIntoTheOneKey) {
    const std::string port = std::to_string(httpsFixture().goodPort);
    // Written by hand before the first load, since the program itself stores one key for all
    // spellings.
    telmorax::testing::writeFile(
        statePath(), "{\"Server\": {\"https://LOCALHOST:" + port +
                         "/\": {\"Listenversion\": 7, \"Signiert\": false}, \"https://localhost:" +
                         port + "//\": {\"Listenversion\": 2, \"Signiert\": true}}}");
    release("a.pyd", std::nullopt);
    const Load unsignedList = load();
    EXPECT_FALSE(unsignedList.ok) << "signed under one spelling";
    EXPECT_EQ(unsignedList.lines.back(), unsignedAfterSigned);
    release("b.pyd", version("6"));
    const Load older = load();
    EXPECT_FALSE(older.ok) << "version 7 under the other";
    release("c.pyd", version("8"));
    ASSERT_TRUE(load().ok);
    EXPECT_EQ(keptStates(), (lists::ListStates{{goodRoot(), {8, true}}}));
}

// The number of lines of lines that begin with start.
long linesBeginningWith(const std::vector<std::string>& lines, const std::string& start) {
    // Searching backwards from position 0 can match only at the start of the line, so a text
    // further inside does not count.
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The other root's version is a string instead of a number. That record is reported once and
// skipped, while version 9 of the own root still refuses 3; taking the whole file as empty would
// have let 3 through.
TEST_F(SignedList, ABadRecordOfAnotherRootIsKeptAndForgetsNothing) {
    const std::string file = "{\"Server\": {\"https://andere.example/\": {\"Listenversion\": \"1\", "
                             "\"Signiert\": true}, \"" +
                             goodRoot() + "\": {\"Listenversion\": 9, \"Signiert\": true}}}";
    telmorax::testing::writeFile(statePath(), file);
    release("a.pyd", version("3"));
    const Load older = load();
    EXPECT_FALSE(older.ok) << "version 9 is still known";
    EXPECT_EQ(older.lines.back(),
              "Die Signaturliste ist \xC3\xA4lter als eine schon angenommene (Listenversion 3, "
              "angenommen war schon 9).");
    EXPECT_EQ(linesBeginningWith(older.lines, "Der Zustand der Signaturlisten f\xC3\xBCr "
                                              "https://andere.example/ ist unlesbar und bleibt, "
                                              "wie er ist: "),
              1);
    release("b.pyd", version("10"));
    ASSERT_TRUE(load().ok);
    const std::string written = telmorax::testing::readFile(statePath());
    // The comparison holds with one record although the file still contains two: the unreadable
    // one is not among the parsed states.
    EXPECT_EQ(keptStates(), (lists::ListStates{{goodRoot(), {10, true}}}));
    // The "1" must still be in quotation marks, so the record was neither dropped nor converted
    // when version 10 was saved. The search also fixes the indentation and the order of the
    // members in the written file.
    EXPECT_NE(written.find("\"https://andere.example/\": {\n      \"Listenversion\": \"1\",\n      "
                           "\"Signiert\": true\n    }"),
              std::string::npos)
        << "the bad record as it was: " << written;
}

// With its own record unreadable the program cannot know which version was last accepted, so it
// refuses everything: 3, 10 and an unsigned list. A higher number does not help, and the file must
// stay the same byte for byte.
TEST_F(SignedList, ABadRecordOfItsOwnRootAcceptsNoListAndStaysAsItWas) {
    const std::string file = "{\"Server\": {\"" + goodRoot() +
                             "\": {\"Listenversion\": \"9\", \"Signiert\": true}}}";
    telmorax::testing::writeFile(statePath(), file);
    const std::string reason =
        "Der gespeicherte Zustand dieses Servers in signaturlisten.json ist unlesbar: es wird "
        "keine Signaturliste angenommen, bis er berichtigt oder die Datei gel\xC3\xB6scht ist.";
    for (const std::optional<ListSigning>& signing :
         {std::optional<ListSigning>(version("3")), std::optional<ListSigning>(version("10")),
          std::optional<ListSigning>()}) {
        release("a.pyd", signing);
        const Load refused = load();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.lines.back(), reason);
        EXPECT_EQ(telmorax::testing::readFile(statePath()), file);
    }
}

// A directory stands where the file belongs. Reading and saving both fail and are each reported
// once, yet the list is taken, as an unusable state file counts as empty.
TEST_F(SignedList, APathThatIsNoFileIsReportedAndLeftAsItIs) {
    fs::create_directories(statePath());
    release("a.pyd", version("1"));
    const Load loaded = load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(linesBeginningWith(loaded.lines,
                                 "Der Zustand der Signaturlisten ist unlesbar und wird als leer "
                                 "genommen: " +
                                     platform::displayPath(telmorax::testing::fixtureSettings(
                                                               goodRoot())
                                                               .listStateFile) +
                                     ": not a regular file"),
              1);
    EXPECT_EQ(linesBeginningWith(loaded.lines,
                                 "Der Zustand der Signaturlisten konnte nicht gespeichert werden: "),
              1);
    EXPECT_TRUE(fs::is_directory(statePath()));
}

// Version 3 is accepted although the file says 9, because a file over the bound is not evaluated.
// In return it is not overwritten either, so the records of both servers remain on disk.
TEST_F(SignedList, AStateFileBeyondItsBoundIsTakenAsEmptyAndNeverReplaced) {
    std::string file = "{\"Server\": {\"" + goodRoot() +
                       "\": {\"Listenversion\": 9, \"Signiert\": true}, \"https://andere.example/\": "
                       "{\"Listenversion\": 4, \"Signiert\": true}}}";
    // One byte more than 4 MiB, which is 4194304 bytes. The padding leaves the JSON valid, so the
    // size is the only reason to turn it away.
    file.resize((4u << 20) + 1, ' ');
    telmorax::testing::writeFile(statePath(), file);
    release("a.pyd", version("3"));
    const Load loaded = load();
    ASSERT_TRUE(loaded.ok) << "taken as empty: " << loaded.error;
    EXPECT_EQ(linesBeginningWith(loaded.lines,
                                 "Der Zustand der Signaturlisten ist gr\xC3\xB6\xC3\x9F"
                                 "er als 4 MiB; er wird als leer genommen und nicht "
                                 "\xC3\xBC"
                                 "berschrieben: "),
              1);
    // Keeping the file means that version 3 is not stored, and the log has to say so.
    EXPECT_EQ(linesBeginningWith(loaded.lines,
                                 "Der Zustand der Signaturlisten konnte nicht gespeichert werden: "),
              1);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts of over 4 MiB on a
    // failure.
    EXPECT_TRUE(telmorax::testing::readFile(statePath()) == file) << "the file was replaced";
}

} // namespace
} // namespace telmorax::veri
