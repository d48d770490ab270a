// The signature list's own signature as a client meets it: releases served by the fixture's
// nginx (and by the scripted server for a signature that cannot be fetched), loaded by init with
// the state of the accepted lists in the test's own local application data.

#include "capturing_log.h"
#include "core/errors.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "veri/list_loading.h"
#include "veri/list_state.h"
#include "veri/signature_list.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::veri {
namespace {

using telmorax::testing::FixtureRun;
using telmorax::testing::httpsFixture;
using telmorax::testing::ListSigning;
using telmorax::testing::publish;
namespace fs = std::filesystem;

constexpr const char* unreadable = "Signatur-Datei konnte nicht gelesen werden!";

struct Load {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
    std::vector<std::string> heldNames; // the held list's file names afterwards
};

std::string goodRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}

// Loads the list with run's context; the lines of this load alone are returned.
Load loadWith(FixtureRun& run, ListStateUse use) {
    Load result;
    run.log.lines.clear();
    try {
        init(run.context, "signaturen.json", use);
        result.ok = true;
    } catch (const ValueError& error) {
        result.error = error.message();
    }
    result.lines = run.log.lines;
    for (const SignatureEntry& entry : run.context.heldList()) {
        result.heldNames.push_back(entry.Dateiname);
    }
    return result;
}

// The state file of the accepted lists, in the test's own local application data.
fs::path statePath() {
    return telmorax::testing::utf8Path(
        platform::displayPath(telmorax::testing::fixtureSettings(goodRoot()).listStateFile));
}

ListStates keptStates() {
    return parseListStates(telmorax::testing::readFile(statePath()));
}

class SignedList : public ::testing::Test {
protected:
    // Loads the list from the fixture's nginx with the program's one context (made at the first
    // load), which holds the list from one load to the next.
    Load load(ListStateUse use = ListStateUse::readAndWrite) {
        if (!run_) {
            run_.emplace(goodRoot(), requireSigned_);
        }
        return loadWith(*run_, use);
    }

    bool requireSigned_ = false; // before the first load
    std::optional<FixtureRun> run_;

    // Publishes one file under the given name with the list signed as signing says.
    static void release(const std::string& name, const std::optional<ListSigning>& signing) {
        publish({{name, "", "", "de", "2025/de", 2025, name + " bytes", ""}}, signing);
    }
    static ListSigning version(const std::string& number) {
        ListSigning signing;
        signing.listVersion = number;
        return signing;
    }
};

TEST_F(SignedList, ASignedListIsTakenAndItsVersionKeptForTheServerRoot) {
    release("a.pyd", version("3"));
    const Load first = load();
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.heldNames, std::vector<std::string>{"a.pyd"});
    EXPECT_NE(std::find(first.lines.begin(), first.lines.end(),
                        "Signaturliste signiert: Listenversion 3, g\xC3\xBCltig bis "
                        "2099-12-31T23:59:59Z"),
              first.lines.end());
    EXPECT_EQ(keptStates(), (ListStates{{goodRoot(), {3, true}}}));

    release("b.pyd", version("3"));
    EXPECT_TRUE(load().ok) << "the same version again is no rollback";
    release("c.pyd", version("4"));
    const Load newer = load();
    EXPECT_TRUE(newer.ok) << newer.error;
    EXPECT_EQ(newer.heldNames, std::vector<std::string>{"c.pyd"});
    EXPECT_EQ(keptStates(), (ListStates{{goodRoot(), {4, true}}}));
}

// One refusal: what the server gave before (loaded and accepted first), what it gives now, and
// the line that says why it is refused.
struct Refusal {
    const char* name;
    std::optional<ListSigning> before; // nullopt: nothing loaded before
    std::optional<ListSigning> now;    // nullopt: an unsigned list
    bool requireSigned;
    std::string reason;
};

// Names the case in test names and messages.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

ListSigning changed(ListSigning signing, std::string change) {
    signing.addedAfterSigning = std::move(change);
    return signing;
}
ListSigning membersOf(std::string listVersion, std::string validUntil) {
    ListSigning signing;
    signing.listVersion = std::move(listVersion);
    signing.validUntil = std::move(validUntil);
    return signing;
}
ListSigning withoutMembers() {
    ListSigning signing;
    signing.members = false;
    return signing;
}

class RefusedList : public SignedList, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedList, IsAnUnreadableListThatSaysWhyAndKeepsWhatWasHeld) {
    const Refusal& refusal = GetParam();
    requireSigned_ = refusal.requireSigned;
    std::vector<std::string> heldBefore;
    if (refusal.before) {
        release("before.pyd", refusal.before);
        const Load earlier = load();
        ASSERT_TRUE(earlier.ok) << earlier.error;
        heldBefore = earlier.heldNames;
    }
    const std::optional<ListStates> statesBefore =
        fs::exists(statePath()) ? std::optional<ListStates>(keptStates()) : std::nullopt;
    release("now.pyd", refusal.now);
    const Load refused = load();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, std::string(unreadable) + "\n" + refusal.reason);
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

TEST_F(SignedList, AnUnsignedListFromAServerThatNeverSignedIsTakenAsBefore) {
    release("a.pyd", std::nullopt);
    const Load loaded = load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.heldNames, std::vector<std::string>{"a.pyd"});
    EXPECT_FALSE(fs::exists(statePath())) << "nothing to keep";
}

TEST_F(SignedList, ARunThatOnlyChecksKeepsNothing) {
    release("a.pyd", version("2"));
    EXPECT_TRUE(load(ListStateUse::readOnly).ok);
    EXPECT_FALSE(fs::exists(statePath()));
    EXPECT_TRUE(load().ok);
    release("b.pyd", version("1"));
    EXPECT_FALSE(load(ListStateUse::readOnly).ok) << "but it reads what was kept";
}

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
    EXPECT_EQ(keptStates(), (ListStates{{goodRoot(), {1, true}}})) << "written anew";
}

TEST_F(SignedList, ASignatureThatCannotBeFetchedIsNoMissingSignature) {
    release("a.pyd", std::nullopt);
    // The scripted server hands out the same release but answers 500 for the list's signature.
    FixtureRun scripted("https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) +
                        "/sig-error/");
    const Load loaded = loadWith(scripted, ListStateUse::readAndWrite);
    EXPECT_FALSE(loaded.ok);
    ASSERT_GE(loaded.lines.size(), 2u);
    EXPECT_EQ(loaded.lines.end()[-2], unreadable);
    EXPECT_EQ(loaded.lines.back(), "Ursache: HTTP 500 Internal Server Error: https://localhost:" +
                                       std::to_string(httpsFixture().scriptedTlsPort) +
                                       "/sig-error/software/allplan/signaturen.json.sig.gz");
    EXPECT_NE(std::find(loaded.lines.begin(), loaded.lines.end(),
                        "Netzwerkfehler: Verbindung wurde verweigert."),
              loaded.lines.end());
}

} // namespace
} // namespace telmorax::veri
