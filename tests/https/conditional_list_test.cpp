// The conditional fetches of the list, its signature and the logo: releases served by the
// fixture's nginx (which sends ETag and Last-Modified for its files, and none below
// /ohne-validatoren/), loaded by init as separate runs with the state of the accepted lists and
// the kept copy in the test's own local application data; what the server answered is read from
// nginx's log.

#include "core/errors.h"
#include "core/paths.h"
#include "files.h"
#include "https_fixture.h"
#include "lists/kept_list.h"
#include "lists/list_state.h"
#include "lists/list_state_key.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "signature/digest_text.h"
#include "veri/list_loading.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace telmorax::veri {
namespace {

using telmorax::testing::docroot;
using telmorax::testing::FixtureRun;
using telmorax::testing::httpsFixture;
using telmorax::testing::ListSigning;
using telmorax::testing::LoggedRequest;
using telmorax::testing::publish;
using telmorax::testing::webServer;
namespace fs = std::filesystem;

constexpr const char* notModifiedLine =
    "Signaturliste unver\xC3\xA4ndert (304), die gespeicherte Kopie wird gepr\xC3\xBC" "ft.";
constexpr const char* brokenCopyLine = "Die gespeicherte Kopie der Signaturliste fehlt oder ist "
                                       "ver\xC3\xA4ndert, die Liste wird ganz geladen.";
constexpr const char* droppedCopyLine =
    "Die gespeicherte Kopie der Signaturliste wird verworfen, die Liste wird ganz geladen.";

const std::string listTarget = "/software/allplan/signaturen.json.gz";
const std::string signatureTarget = "/software/allplan/signaturen.json.sig.gz";
const std::string logoTarget = "/fileadmin/user_upload/Logo_Pythonparts_web.png";

std::string goodRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}

// One load of the list as a run of its own makes it (a context of its own), with what nginx
// logged for it.
struct Load {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
    std::vector<std::string> heldNames;
    std::vector<LoggedRequest> requests;

    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Returns the statuses of the requests for target, in order.
    std::vector<int> statusesOf(const std::string& target) const {
        std::vector<int> statuses;
        for (const LoggedRequest& request : requests) {
            if (request.target == target) {
                statuses.push_back(request.status);
            }
        }
        return statuses;
    }
    // Returns the body bytes that the server sent for the list, its signature and the logo.
    std::uint64_t bodyBytes() const {
        std::uint64_t bytes = 0;
        for (const LoggedRequest& request : requests) {
            bytes += request.bodyBytes;
        }
        return bytes;
    }
};

Load load(const std::string& root, ListStateUse use = ListStateUse::readAndWrite) {
    const std::size_t before = telmorax::testing::loggedRequestCount(webServer("nginx"));
    Load result;
    FixtureRun run(root);
    try {
        init(run.context, "signaturen.json", use);
        result.ok = true;
    } catch (const ValueError& error) {
        result.error = error.message();
    }
    result.lines = run.log.lines;
    for (const lists::SignatureEntry& entry : run.context.heldList()) {
        result.heldNames.push_back(entry.Dateiname);
    }
    const std::string lastTarget =
        root.substr(goodRoot().size() - 1) + signatureTarget.substr(1);
    result.requests = telmorax::testing::loggedRequests(webServer("nginx"), before, lastTarget);
    return result;
}

// The state file of the accepted lists, in the test's own local application data.
std::string statePath() {
    return telmorax::testing::fixtureSettings(goodRoot()).listStateFile;
}

fs::path keptPath(const std::string& root, std::string_view suffix) {
    return telmorax::testing::utf8Path(platform::displayPath(
        lists::keptFilePath(statePath(), lists::listStateKey(root), suffix)));
}

lists::ListStateFile stateFile() {
    return lists::parseListStateFile(platform::readWholeFile(statePath()));
}

// Publishes one file under name with a signed list of version, the logo, the list and its
// signature last changed at the same moment of stamp (nginx's validators come of the time and
// the size), so that a republished list differs from the one before whatever the clock did.
void release(const std::string& name, const std::string& version, int stamp) {
    ListSigning signing;
    signing.listVersion = version;
    publish({{name, "", "", "de", "2025/de", 2025, name + " bytes", ""}}, signing);
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30) +
                      std::chrono::seconds(stamp);
    for (const std::string& target : {listTarget, signatureTarget, logoTarget}) {
        fs::last_write_time(docroot() / target.substr(1), time);
    }
}

TEST(ConditionalList, ASecondRunGetsNotModifiedForAllThreeAndChecksTheKeptList) {
    release("a.pyd", "3", 0);
    const Load first = load(goodRoot());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.statusesOf(listTarget), std::vector<int>{200});
    EXPECT_FALSE(first.logged(notModifiedLine));
    const lists::ListStateFile kept = stateFile();
    ASSERT_EQ(kept.copies.size(), 1u);
    const lists::KeptCopy& copy = kept.copies.begin()->second;
    ASSERT_TRUE(copy.list && copy.signature);
    EXPECT_FALSE(copy.list->etag.empty());
    EXPECT_FALSE(copy.logo.etag.empty());
    EXPECT_TRUE(fs::is_regular_file(keptPath(goodRoot(), lists::keptListSuffix)));
    EXPECT_TRUE(fs::is_regular_file(keptPath(goodRoot(), lists::keptSignatureSuffix)));

    const Load second = load(goodRoot());
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.heldNames, std::vector<std::string>{"a.pyd"});
    EXPECT_EQ(second.statusesOf(logoTarget), std::vector<int>{304});
    EXPECT_EQ(second.statusesOf(listTarget), std::vector<int>{304});
    EXPECT_EQ(second.statusesOf(signatureTarget), std::vector<int>{304});
    EXPECT_EQ(second.bodyBytes(), 0u);
    EXPECT_EQ(std::count(second.lines.begin(), second.lines.end(), notModifiedLine), 1);
    // The kept list is checked as a fresh one: its signature line as before.
    EXPECT_TRUE(second.logged("Signaturliste signiert: Listenversion 3, g\xC3\xBCltig bis "
                              "2099-12-31T23:59:59Z"));
    EXPECT_TRUE(second.logged("Updater wird verwendet"));

    // A run that only checks uses the kept copy and writes nothing.
    const std::string stateBefore = platform::readWholeFile(statePath());
    const Load checking = load(goodRoot(), ListStateUse::readOnly);
    ASSERT_TRUE(checking.ok) << checking.error;
    EXPECT_EQ(checking.statusesOf(listTarget), std::vector<int>{304});
    EXPECT_EQ(platform::readWholeFile(statePath()), stateBefore);
}

TEST(ConditionalList, ARepublishedListIsFetchedWholeAndKeptInstead) {
    release("a.pyd", "3", 0);
    ASSERT_TRUE(load(goodRoot()).ok);
    release("b.pyd", "4", 60);
    const Load newer = load(goodRoot());
    ASSERT_TRUE(newer.ok) << newer.error;
    EXPECT_EQ(newer.heldNames, std::vector<std::string>{"b.pyd"});
    EXPECT_EQ(newer.statusesOf(listTarget), std::vector<int>{200});
    EXPECT_EQ(newer.statusesOf(signatureTarget), std::vector<int>{200});
    EXPECT_FALSE(newer.logged(notModifiedLine));
    EXPECT_EQ(stateFile().records.begin()->second.highestVersion, 4);

    const Load again = load(goodRoot());
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.heldNames, std::vector<std::string>{"b.pyd"});
    EXPECT_EQ(again.statusesOf(listTarget), std::vector<int>{304});
}

// A kept copy changed after the run that kept it.
struct Tampering {
    std::string name;
    std::function<void()> change;
    const char* line; // the line that says the copy is dropped
};

void PrintTo(const Tampering& tampering, std::ostream* out) {
    *out << tampering.name;
}

void appendTo(const fs::path& path, const std::string& bytes) {
    telmorax::testing::writeFile(path, telmorax::testing::readFile(path) + bytes);
}

// Rewrites the state file with the root's kept copy changed by change.
void changeRecord(const std::function<void(lists::KeptCopy&)>& change) {
    lists::ListStateFile file = stateFile();
    change(file.copies.begin()->second);
    lists::writeListStates(statePath(), file);
}

class TamperedCopy : public ::testing::TestWithParam<Tampering> {};

TEST_P(TamperedCopy, IsDroppedAndTheListFetchedWholeAndTheRunIsCorrect) {
    release("a.pyd", "3", 0);
    ASSERT_TRUE(load(goodRoot()).ok);
    ASSERT_EQ(stateFile().copies.size(), 1u);
    GetParam().change();
    const Load tampered = load(goodRoot());
    ASSERT_TRUE(tampered.ok) << tampered.error;
    EXPECT_EQ(tampered.heldNames, std::vector<std::string>{"a.pyd"});
    EXPECT_TRUE(tampered.logged(GetParam().line));
    EXPECT_EQ(tampered.statusesOf(listTarget).back(), 200);
    EXPECT_EQ(tampered.statusesOf(signatureTarget).back(), 200);
    // The list fetched whole is kept again: the next run finds it current.
    const Load next = load(goodRoot());
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.statusesOf(listTarget), std::vector<int>{304});
    EXPECT_FALSE(next.logged(brokenCopyLine));
    EXPECT_FALSE(next.logged(droppedCopyLine));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedCopy,
    ::testing::Values(
        Tampering{"ListBytesChanged",
                  [] { appendTo(keptPath(goodRoot(), lists::keptListSuffix), " "); },
                  brokenCopyLine},
        Tampering{"SignatureBytesChanged",
                  [] { appendTo(keptPath(goodRoot(), lists::keptSignatureSuffix), "A"); },
                  brokenCopyLine},
        Tampering{"ListFileRemoved",
                  [] { fs::remove(keptPath(goodRoot(), lists::keptListSuffix)); },
                  brokenCopyLine},
        Tampering{"RecordDigestChanged",
                  [] {
                      changeRecord([](lists::KeptCopy& copy) {
                          copy.list->digest = std::string(64, 'A');
                      });
                  },
                  brokenCopyLine},
        // Bytes and digest changed together: the digest matches, the signature does not.
        Tampering{"ListAndDigestChangedTogether",
                  [] {
                      const fs::path path = keptPath(goodRoot(), lists::keptListSuffix);
                      std::string text = telmorax::testing::readFile(path);
                      text.insert(text.rfind('}'), ", \"Extra\": 1");
                      telmorax::testing::writeFile(path, text);
                      changeRecord([&text](lists::KeptCopy& copy) {
                          copy.list->digest = signature::digestText(text);
                      });
                  },
                  droppedCopyLine}),
    [](const auto& info) { return info.param.name; });

TEST(ConditionalList, AServerWithoutValidatorsIsFetchedWholeEveryTimeAndNothingIsKept) {
    release("a.pyd", "3", 0);
    const std::string root = goodRoot() + "ohne-validatoren/";
    const Load first = load(root);
    ASSERT_TRUE(first.ok) << first.error;
    const Load second = load(root);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.heldNames, std::vector<std::string>{"a.pyd"});
    EXPECT_EQ(second.statusesOf("/ohne-validatoren" + listTarget), std::vector<int>{200});
    EXPECT_EQ(second.statusesOf("/ohne-validatoren" + logoTarget), std::vector<int>{200});
    EXPECT_FALSE(second.logged(notModifiedLine));
    EXPECT_TRUE(stateFile().copies.empty());
    EXPECT_FALSE(fs::exists(keptPath(root, lists::keptListSuffix)));
}

} // namespace
} // namespace telmorax::veri
