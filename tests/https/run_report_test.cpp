// The run's report of telmorax-cli --report FILE, as it runs in its process (natively and under
// Windows) against the fixture: each document checked against docs/run-report.schema.json, for
// a success, entries that fail, a stop, a list that is not taken, and a report that cannot be
// written.

#include "cli/cli.h"
#include "core/progress_log.h"
#include "files.h"
#include "https_fixture.h"
#include "immutable_file.h"
#include "json_schema.h"
#include "report_schema.h"
#include "platform/filesystem.h"
#include "published_release.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>

namespace telmorax::app {
namespace {

using telmorax::testing::conformingReport;
using telmorax::testing::publish;
using telmorax::testing::reportSchema;
using telmorax::testing::readFile;
namespace fs = std::filesystem;

// The names of the files in directory other than those given.
std::vector<std::string> filesBeside(const fs::path& directory, const std::set<std::string>& known) {
    // The names come without their path and in no defined order, which does not matter to a caller
    // that expects an empty vector. Subfolders count by their own name, and their content is not
    // looked at.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (known.count(entry.path().filename().string()) == 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// Sets the stop flag once a line of the run holds a text, as a Ctrl-C would at that moment.
class StopAtLine final : public LogSink {
public:
    // Keeps references to the next sink and the flag, so both must outlive this object; only the
    // text is its own copy.
    StopAtLine(LogSink& next, std::string text, std::atomic<bool>& stop)
        : next_(next), text_(std::move(text)), stop_(stop) {}
    // Passes the line on before looking at it, so the log holds the line that raised the flag. The
    // match is a plain substring search, which an empty text would meet on the first line. Once
    // set, the flag stays set.
    void writeLine(std::string_view line, LogColour colour) noexcept override {
        next_.writeLine(line, colour);
        if (line.find(text_) != std::string_view::npos) {
            stop_.store(true);
        }
    }

private:
    LogSink& next_;
    std::string text_;
    std::atomic<bool>& stop_;
};

// GoogleTest builds a new fixture object for each test, so each starts with its own folder. Two
// runs within one test share that folder, so the second run meets the files and the report of the
// first.
class RunReportTest : public ::testing::Test {
protected:
    std::string root() const {
        return "https://localhost:" + std::to_string(telmorax::testing::httpsFixture().goodPort) +
               "/";
    }
    // Runs telmorax-cli install into the test's destination with --report; returns its code.
    int runInstall(const std::string& serverRoot, const std::string& reportFile,
                   std::atomic<bool>* stop = nullptr, const std::string& stopAt = "") {
        // Declared before the optional sink below, so it is destroyed after it; the sink refers to
        // this run's log.
        telmorax::testing::FixtureRun run(serverRoot);
        std::optional<StopAtLine> stopping;
        if (stop != nullptr) {
            run.context.fetch().useStop(stop);
        }
        // A text to stop at needs a flag too: stop is dereferenced here without a check of its
        // own. With no text the run keeps its own log and the flag, if given, is only handed to
        // the fetch.
        if (!stopAt.empty()) {
            stopping.emplace(run.log, stopAt, *stop);
            run.context.useLog(*stopping);
        }
        ::testing::internal::CaptureStderr();
        // The code is held in a variable because the captured output must be collected after the
        // run and before returning. GoogleTest allows one stderr capture at a time, so each start
        // needs its matching end.
        const int exitCode =
            cli::runCli({"install", "--version", "2025.0", "--dir", destination(), "--language",
                         "de", "--no-progress", "--report", reportFile},
                        run.context);
        standardError = ::testing::internal::GetCapturedStderr();
        // Points the context back to the run's own log, since the stopping sink is destroyed first
        // when this function ends and the context must not be left with it.
        run.context.useLog(run.log);
        return exitCode;
    }
    std::string destination() const { return dir.corePath() + "\\ziel"; }
    // The same file as reportPath() in another form: this backslash-joined text goes to the
    // command line, while the path below is what the test itself reads.
    std::string reportFile() const { return dir.corePath() + "\\report.json"; }
    fs::path reportPath() const { return dir.path() / "report.json"; }

    telmorax::testing::TemporaryDirectory dir;
    // What the last run wrote to stderr, replaced by each run; the assertions print it when an
    // exit code is not the expected one.
    std::string standardError;
};

TEST_F(RunReportTest, ASuccessfulInstallReportsItsListItsFilesAndSuccess) {
    telmorax::testing::ListSigning signing;
    // Given as text here but expected in the report as the number 7.
    signing.listVersion = "7";
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "first", ""},
             {"b.pyd", "Skripte", "Sub", "de", "2025/de", 2025, "second", ""}},
            signing);
    ASSERT_EQ(runInstall(root(), reportFile()), 0) << standardError;
    const nlohmann::json report = conformingReport(reportPath());
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["exitCode"], 0);
    EXPECT_EQ(report["program"], "telmorax-cli");
    EXPECT_EQ(report["command"], "install");
    EXPECT_EQ(report["year"], 2025);
    EXPECT_EQ(report["language"], "de");
    EXPECT_EQ(report["serverRoot"], root());
    EXPECT_EQ(report["destination"], platform::displayPath(destination()));
    // Compares the whole object, so a member too many in "list" fails as well as a missing or
    // wrong one.
    EXPECT_EQ(report["list"], nlohmann::json({{"fetched", true},
                                              {"accepted", true},
                                              {"signed", true},
                                              {"listVersion", 7},
                                              {"validUntil", "2099-12-31T23:59:59Z"}}));
    EXPECT_EQ(report["counters"]["total"], 2);
    EXPECT_EQ(report["counters"]["changed"], 2);
    EXPECT_EQ(report["counters"]["installed"], 2);
    EXPECT_EQ(report["counters"]["failures"], 0);
    // The size is asserted, not merely expected, because indexing a const JSON array past its end
    // is undefined; the test must end here if entries are missing.
    ASSERT_EQ(report["entries"].size(), 2u);
    EXPECT_EQ(report["entries"][0]["name"], "Skripte\\a.pyd");
    EXPECT_EQ(report["entries"][0]["action"], "installed");
    // The name joins folder, subfolder and file with backslashes. The first file has an empty
    // subfolder, which adds no separator of its own: "Skripte\a.pyd".
    EXPECT_EQ(report["entries"][1]["name"], "Skripte\\Sub\\b.pyd");
    EXPECT_EQ(report["entries"][1]["target"],
              platform::displayPath(destination() + "\\Skripte\\Sub\\b.pyd"));
    EXPECT_FALSE(report.contains("failure"));
    // Comparing text works as comparing times because UTC stamps of the form 2099-12-31T23:59:59Z
    // sort in time order. Equal stamps are accepted, as a run may begin and end within one second.
    EXPECT_LE(report["start"].get<std::string>(), report["end"].get<std::string>());

    // A second run finds everything current: no entry, and the report before is replaced.
    ASSERT_EQ(runInstall(root(), reportFile()), 0) << standardError;
    const nlohmann::json again = conformingReport(reportPath());
    EXPECT_EQ(again["outcome"], "success");
    EXPECT_EQ(again["counters"]["current"], 2);
    EXPECT_EQ(again["counters"]["changed"], 0);
    EXPECT_TRUE(again["entries"].empty());
}

TEST_F(RunReportTest, TwoFilesThatFailAreReportedEachWithItsClassAndCause) {
    // One run meets three results: a.pyd arrives as published, b.pyd is served with content other
    // than what was signed, and c.pyd is listed but answered with 404. No signing is passed, so
    // the list is unsigned.
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "first", ""},
             {"b.pyd", "Skripte", "", "de", "2025/de", 2025, "second", "not what was signed"},
             {"c.pyd", "Skripte", "", "de", "2025/de", 2025, "third", "", false}});
    ASSERT_EQ(runInstall(root(), reportFile()), 1) << standardError;
    const nlohmann::json report = conformingReport(reportPath());
    EXPECT_EQ(report["outcome"], "failures");
    EXPECT_EQ(report["exitCode"], 1);
    EXPECT_EQ(report["list"]["signed"], false);
    // Asks with contains() because operator[] on a const JSON object must not be used for a
    // missing key.
    EXPECT_FALSE(report["list"].contains("listVersion")) << "an unsigned list has none";
    // The total is the sum of the two classes below: 1 wrong signature + 1 failed download = 2,
    // which with 1 installed file accounts for all 3 entries.
    EXPECT_EQ(report["counters"]["failures"], 2);
    EXPECT_EQ(report["counters"]["installed"], 1);
    EXPECT_EQ(report["counters"]["signatureWrong"], 1);
    EXPECT_EQ(report["counters"]["downloadFailed"], 1);
    ASSERT_EQ(report["entries"].size(), 3u);
    EXPECT_EQ(report["entries"][0]["action"], "installed");
    EXPECT_FALSE(report["entries"][0].contains("class"));
    EXPECT_EQ(report["entries"][1]["action"], "failed");
    EXPECT_EQ(report["entries"][1]["class"], "signature-wrong");
    // Only a part of the cause is compared, so the rest of its wording may change without breaking
    // the test.
    EXPECT_NE(report["entries"][1]["cause"].get<std::string>().find("does not verify"),
              std::string::npos);
    EXPECT_EQ(report["entries"][2]["action"], "failed");
    EXPECT_EQ(report["entries"][2]["class"], "download-failed");
    EXPECT_NE(report["entries"][2]["cause"].get<std::string>().find("HTTP 404"),
              std::string::npos);
    EXPECT_NE(report["entries"][2]["cause"].get<std::string>().find("c.pyd.gz"),
              std::string::npos);
    // The failure of the run as a whole sums up the entries, so its class is "other" although each
    // failed entry has a precise class.
    EXPECT_EQ(report["failure"]["class"], "other");
    EXPECT_EQ(report["failure"]["cause"], "2 Dateien konnten nicht installiert werden.");
}

TEST_F(RunReportTest, AStopAfterTheFirstFileIsReportedAsCancelled) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "first", ""},
             {"b.pyd", "Skripte", "", "de", "2025/de", 2025, "second", ""}});
    std::atomic<bool> stop{false};
    // The text must match the program's log line for a.pyd exactly. If that wording changes, the
    // flag is not raised, both files are installed and the exit code is no longer 130, the
    // customary 128 + 2 for an interrupt.
    ASSERT_EQ(runInstall(root(), reportFile(), &stop, "Datei ersetzt/angelegt a.pyd"), 130)
        << standardError;
    const nlohmann::json report = conformingReport(reportPath());
    EXPECT_EQ(report["outcome"], "cancelled");
    EXPECT_EQ(report["exitCode"], 130);
    EXPECT_EQ(report["failure"]["cause"], "Installation abgebrochen: 1 von 2 Dateien bearbeitet.");
    // Only files already dealt with have an entry: a.pyd was finished when the flag rose, and
    // b.pyd does not appear.
    ASSERT_EQ(report["entries"].size(), 1u);
    EXPECT_EQ(report["entries"][0]["name"], "Skripte\\a.pyd");
    EXPECT_EQ(report["entries"][0]["action"], "installed");
}

TEST_F(RunReportTest, AListThatIsNotJsonIsReportedAsAnUnusableList) {
    // The download itself works, but the body is a web page, hence "fetched" true with "accepted"
    // false below.
    telmorax::testing::publishListText("<html><body>Proxy login</body></html>", std::nullopt);
    ASSERT_EQ(runInstall(root(), reportFile()), 1) << standardError;
    const nlohmann::json report = conformingReport(reportPath());
    EXPECT_EQ(report["outcome"], "unusable-list");
    EXPECT_EQ(report["exitCode"], 1);
    EXPECT_EQ(report["failure"]["class"], "list-rejected");
    EXPECT_EQ(report["list"]["fetched"], true);
    EXPECT_EQ(report["list"]["accepted"], false);
    EXPECT_EQ(report["counters"]["total"], 0);
    EXPECT_TRUE(report["entries"].empty());
}

TEST_F(RunReportTest, AServerThatCannotBeReachedIsAnUnusableListOfTheClassUnreachable) {
    // Relies on nothing listening on port 1 of the local machine. The outcome is the same as for a
    // rejected list; the failure's class and "fetched" false tell the two apart.
    ASSERT_EQ(runInstall("https://127.0.0.1:1/", reportFile()), 1) << standardError;
    const nlohmann::json report = conformingReport(reportPath());
    EXPECT_EQ(report["outcome"], "unusable-list");
    EXPECT_EQ(report["failure"]["class"], "unreachable");
    EXPECT_EQ(report["list"]["fetched"], false);
}

// A report whose folder refuses new files: the run's outcome stays, one line says so, and the
// report before is left as it was, with no temporary file beside it.
TEST_F(RunReportTest, AReportThatCannotBeWrittenChangesNothingOfTheRunAndLeavesNoPart) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "first", ""}});
    const fs::path reports = dir.path() / "berichte";
    // Written before the folder is made to refuse new files. The reports have a folder apart from
    // the destination, so the installation itself can still write.
    telmorax::testing::writeFile(reports / "report.json", "the report before");
    // Starts at a value that differs from the expected 0, so only the run's own result can satisfy
    // the check.
    int exitCode = -1;
    {
        // Lives only in this block, so the folder is held just for the run and the guard is gone
        // before the fixture's folder is.
        const telmorax::testing::ImmutableFile refusing(reports);
        exitCode = runInstall(root(), dir.corePath() + "\\berichte\\report.json");
    }
    EXPECT_EQ(exitCode, 0) << standardError;
    EXPECT_EQ(readFile(dir.path() / "ziel" / "Skripte" / "a.pyd"), "first");
    // Only the fixed beginning is compared, since the reason after it depends on the system.
    EXPECT_NE(standardError.find("telmorax-cli: the report cannot be written: "),
              std::string::npos)
        << standardError;
    EXPECT_EQ(readFile(reports / "report.json"), "the report before");
    EXPECT_EQ(filesBeside(reports, {"report.json"}), std::vector<std::string>{});
}

// The checker and the schema together refuse what a report must not be, so that a conforming
// report above means something.
TEST(RunReportSchema, RefusesAMissingFieldAnUnknownOutcomeAnUnnamedMemberAndAWrongType) {
    // One file to install gives the report an entry, which the cases below that change entries[0]
    // need.
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "first", ""}});
    const telmorax::testing::TemporaryDirectory dir;
    telmorax::testing::FixtureRun run("https://localhost:" +
                                      std::to_string(telmorax::testing::httpsFixture().goodPort) +
                                      "/");
    ::testing::internal::CaptureStderr();
    // The capture ends exactly once on either path: the streamed message is evaluated only when
    // the assertion fails, and the call after it runs only when it holds.
    ASSERT_EQ(cli::runCli({"install", "--version", "2025.0", "--dir", dir.corePath() + "\\ziel",
                           "--no-progress", "--report", dir.corePath() + "\\r.json"},
                          run.context),
              0)
        << ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStderr();
    const nlohmann::json good = nlohmann::json::parse(readFile(dir.path() / "r.json"));
    // The unchanged report must pass first; otherwise the refusals below could stem from a fault
    // it already had and not from the change.
    EXPECT_TRUE(telmorax::testing::schemaViolations(reportSchema(), good).empty());
    const struct {
        const char* what;
        // Takes the document by value, so each case alters its own copy and differs from the good
        // report in one point only. The lambdas capture nothing, which lets them convert to this
        // function pointer.
        nlohmann::json (*change)(nlohmann::json);
    } cases[] = {
        {"no outcome", [](nlohmann::json d) { d.erase("outcome"); return d; }},
        {"an unknown outcome", [](nlohmann::json d) { d["outcome"] = "fine"; return d; }},
        {"an unnamed member", [](nlohmann::json d) { d["extra"] = 1; return d; }},
        {"a year as text", [](nlohmann::json d) { d["year"] = "2025"; return d; }},
        {"a local time", [](nlohmann::json d) { d["end"] = "2027-01-02 04:21:19"; return d; }},
        {"an entry without action",
         [](nlohmann::json d) { d["entries"][0].erase("action"); return d; }},
        {"an unknown entry class",
         [](nlohmann::json d) { d["entries"][0]["class"] = "bad-luck"; return d; }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(telmorax::testing::schemaViolations(reportSchema(), c.change(good)).empty())
            << c.what;
    }
}

} // namespace
} // namespace telmorax::app
