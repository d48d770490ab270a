#include "capturing_log.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "files.h"
#include "gzip/gzip.h"
#include "https_fixture.h"
#include "immutable_file.h"
#include "lists/signature_list.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "signature/digest_text.h"
#include "signing.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace telmorax::veri {
namespace {

using telmorax::testing::docroot;
using telmorax::testing::httpsFixture;
using telmorax::testing::publish;
using telmorax::testing::Published;
using telmorax::testing::readFile;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// What one run left behind. `changed` keeps its -1 when check throws, while `report` is filled
// through a reference and so still tells what happened before the failure.
struct RunResult {
    std::int64_t changed = -1;
    std::string error;
    RunReport report;
    Lines lines;     // every line
    Lines decisions; // without the URL lines and the "signatur " lines
};

// Loads the list and runs the update with a context of its own (one fetch and one digest at a
// time unless parallelism says otherwise), with the fixture as the update server.
RunResult runFrom(const std::string& root, const std::string& destination, bool checkOnly,
                  bool installMode, const std::string& language = "de", std::int64_t year = 2025,
                  const RunControl& control = {}, settings::RunParallelism parallelism = {}) {
    telmorax::testing::FixtureRun fixture(root);
    fixture.context.useParallelism(parallelism);
    init(fixture.context, "signaturen.json");
    fixture.log.lines.clear(); // the load's own lines are not asked for
    RunResult result;
    try {
        result.changed = check(fixture.context, destination, language, year, checkOnly, installMode,
                               result.report, control);
    } catch (const ValueError& error) {
        result.error = error.message();
    }
    result.lines = fixture.log.lines;
    for (const std::string& line : result.lines) {
        if (line.rfind("URL ", 0) != 0 && line.rfind("signatur ", 0) != 0 &&
            line != std::string(47, '*')) {
            result.decisions.push_back(line);
        }
    }
    return result;
}

// The same run with the fixture's nginx as the update server.
RunResult run(const std::string& destination, bool checkOnly, bool installMode,
              const std::string& language = "de", std::int64_t year = 2025,
              const RunControl& control = {}, settings::RunParallelism parallelism = {}) {
    return runFrom("https://localhost:" + std::to_string(httpsFixture().goodPort) + "/",
                   destination, checkOnly, installMode, language, year, control, parallelism);
}

// The root of the scripted server that serves the fixture's document root in mode ("paced",
// "cut", ...).
std::string scriptedRoot(const std::string& mode) {
    return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/" + mode +
           "/";
}

// The line printed right before the summary. A run that ends without a summary does not contain
// it, which is how the test of a stop tells the two apart.
const std::string rule(54, '-');

using Outcomes = std::vector<std::pair<std::string, EntryOutcome>>;

// The report's entries as (path below the destination, outcome) pairs.
Outcomes outcomes(const RunReport& report) {
    // Keeps the order of the report, so comparing with a list also checks the order in which the
    // entries were handled. The paths are joined with backslashes on every platform.
    Outcomes pairs;
    for (const EntryResult& entry : report.entries) {
        pairs.emplace_back(entry.relativePath, entry.outcome);
    }
    return pairs;
}

class UpdateRun : public ::testing::Test {
protected:
    // Takes a path with forward slashes below the destination, for preparing and inspecting files
    // directly. The run itself gets destination.corePath() instead.
    fs::path at(const std::string& relative) const {
        return destination.path() / telmorax::testing::utf8Path(relative);
    }
    telmorax::testing::TemporaryDirectory destination;
};

TEST_F(UpdateRun, CurrentOutdatedMissingAndWronglySignedFiles) {
    telmorax::testing::writeFile(at("Skripte/current.pyd"), "current bytes");
    telmorax::testing::writeFile(at("Skripte/outdated.pyd"), "old bytes");
    telmorax::testing::writeFile(at("Skripte/tampered.pyd"), "local bytes");
    const auto signatures = publish(
        {{"current.pyd", "Skripte", "", "de", "2025/de", 2025, "current bytes", ""},
         {"outdated.pyd", "Skripte", "", "de", "2025/de", 2025, "new bytes", ""},
         {"missing.pyd", "Skripte", "Neu", "de", "2025/de", 2025, "fresh bytes", ""},
         {"tampered.pyd", "Skripte", "", "de", "2025/de", 2025, "evil bytes", "good bytes"}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.error, "1 Datei konnte nicht installiert werden.")
        << "a wrong signature fails the run";
    EXPECT_EQ(result.changed, -1);
    EXPECT_EQ(result.report.changed, 3);
    EXPECT_EQ(result.report.total, 4);
    EXPECT_EQ(outcomes(result.report),
              (Outcomes{{"Skripte\\current.pyd", EntryOutcome::current},
                        {"Skripte\\outdated.pyd", EntryOutcome::written},
                        {"Skripte\\Neu\\missing.pyd", EntryOutcome::written},
                        {"Skripte\\tampered.pyd", EntryOutcome::signatureWrong}}));
    const std::string evilDigest = signature::digestText("evil bytes");
    EXPECT_EQ(result.decisions,
              (Lines{"Datei ist aktuell: current.pyd", "Datei ersetzt/angelegt outdated.pyd",
                     "neuere Datei vorhanden: outdated.pyd", "Datei nicht vorhanden: missing.pyd",
                     "Datei ersetzt/angelegt missing.pyd", "Fehler: tampered.pyd Signatur falsch!",
                     "Signatur: " + signatures[3], "Hash: " + evilDigest, "de  2025",
                     "neuere Datei vorhanden: tampered.pyd", rule,
                     "Dateien gesamt: 4   ge\xC3\xA4ndert: 3",
                     "1 Datei konnte nicht installiert werden."}));
    EXPECT_EQ(readFile(at("Skripte/outdated.pyd")), "new bytes");
    EXPECT_EQ(readFile(at("Skripte/Neu/missing.pyd")), "fresh bytes");
    EXPECT_EQ(readFile(at("Skripte/tampered.pyd")), "local bytes")
        << "nothing unverified is written";
    EXPECT_EQ(readFile(at("Skripte/current.pyd")), "current bytes");
}

// Asks for the stop from inside the callback, so it always falls on the second entry whatever the
// timing. Three of the four published files are German, hence "1 von 3": one is finished, the
// second is given up and the third is not started.
TEST_F(UpdateRun, AStopEndsTheFileAtHandAtOnceAndTheRunAsFailed) {
    publish({{"one.pyd", "", "", "de", "2025/de", 2025, "1", ""},
             {"other.pyd", "", "", "en", "2025/en", 2025, "not counted", ""},
             {"two.pyd", "", "", "de", "2025/de", 2025, "2", ""},
             {"three.pyd", "", "", "de", "2025/de", 2025, "3", ""}});
    telmorax::testing::writeFile(at("two.pyd"), "the old two");
    // The run gets only a pointer to this flag, so it must live until the run has returned. It is
    // atomic because in real use, as in the next test, another thread sets it.
    std::atomic<bool> stop{false};
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    RunControl control;
    control.stop = &stop;
    control.entryStarting = [&](std::int64_t number, std::int64_t count) {
        seen.emplace_back(number, count);
        if (number == 2) {
            stop = true; // asked for as the second file is taken up
        }
    };
    const RunResult result = run(destination.corePath(), false, false, "de", 2025, control);
    EXPECT_EQ(result.error, "Installation abgebrochen: 1 von 3 Dateien bearbeitet.");
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}}))
        << "the entries of the year and language are counted";
    EXPECT_TRUE(result.report.cancelled);
    EXPECT_FALSE(result.report.ranToTheEnd);
    EXPECT_EQ(outcomes(result.report), (Outcomes{{"one.pyd", EntryOutcome::written}}))
        << "the transfer at hand ends without its file";
    EXPECT_EQ(readFile(at("two.pyd")), "the old two") << "the target stays as it was";
    EXPECT_FALSE(fs::exists(at("three.pyd")));
    // back() on an empty vector is undefined, so the test ends here if nothing was printed.
    ASSERT_FALSE(result.decisions.empty());
    EXPECT_EQ(result.decisions.back(), result.error)
        << "the last line: no summary, and no removal of outdated versions after it";
    EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), rule), 0);
}

// Covers the stop during a transfer that is already under way, where the previous test stops at
// its start. The old file must survive and no partial file may stay beside it.
TEST_F(UpdateRun, AStopInTheMiddleOfASlowTransferEndsItAndLeavesNothing) {
    // The scripted server hands the file out in six pieces over three seconds; the stop comes
    // from another thread after the first piece, as the window's Cancel does.
    publish({{"slow.pyd", "", "", "de", "2025/de", 2025, std::string(300000, 's'), ""}});
    telmorax::testing::writeFile(at("slow.pyd"), "the old version");
    std::atomic<bool> stop{false};
    RunControl control;
    control.stop = &stop;
    std::thread cancel;
    // Published with a single entry, so the callback runs once. With a second entry the assignment
    // would hit a thread that has not been joined, which ends the program.
    control.entryStarting = [&](std::int64_t, std::int64_t) {
        cancel = std::thread([&stop] {
            // 800 milliseconds lie well inside the three seconds of the transfer. A delay beyond
            // them would let the file arrive whole, and the run would end without being stopped.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            stop = true;
        });
    };
    const RunResult result =
        runFrom(scriptedRoot("paced"), destination.corePath(), false, true, "de", 2025, control);
    // The thread writes to `stop`, so it must have ended before that variable goes out of scope.
    // If the callback had not run, join would throw, as there would be no thread to wait for.
    cancel.join();
    EXPECT_EQ(result.error, "Installation abgebrochen: 0 von 1 Dateien bearbeitet.");
    EXPECT_EQ(readFile(at("slow.pyd")), "the old version");
    EXPECT_EQ(std::count(result.decisions.begin(), result.decisions.end(),
                         "Datei ersetzt/angelegt slow.pyd"),
              0);
    for (const auto& item : fs::directory_iterator(destination.path())) {
        EXPECT_EQ(item.path().filename(), "slow.pyd") << "left behind: " << item.path();
    }
}

// The names below the destination that the atomic write uses for its temporary files.
std::vector<std::string> temporariesBelow(const fs::path& directory) {
    // Searches the subdirectories as well, because a temporary file may lie beside its target deep
    // in the tree. It relies on the program's own test for such names rather than on a pattern of
    // its own.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (platform::isTemporaryFileName(entry.path().filename().string())) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Both forged files are served under the signature of the good content, one over an existing
// target and one into a folder that does not exist yet. The third entry shows that the same size
// passes when its bytes are right.
TEST_F(UpdateRun, LargeDownloadsArriveThroughATemporaryFileAndOnlyAVerifiedOneTakesThePlace) {
    std::string large(24u << 20, '\0'); // several pieces of every stage
    for (std::size_t i = 0; i < large.size(); ++i) {
        // Gives varied but repeatable bytes: index 0 yields 0 and index 1 yields 187, the low byte
        // of 2654435761 >> 13. In a file of one repeated byte, pieces that changed places would go
        // unnoticed.
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    // Differs from the signed content in its last byte only, so the forgery cannot show before the
    // whole file has been read.
    const std::string forged = large.substr(0, large.size() - 1) + "!";
    telmorax::testing::writeFile(at("Skripte/alt.pyd"), "the old bytes");
    publish({{"alt.pyd", "Skripte", "", "de", "2025/de", 2025, forged, large},
             {"neu.pyd", "Skripte", "Neu", "de", "2025/de", 2025, forged, large},
             {"gut.pyd", "Skripte", "Gut", "de", "2025/de", 2025, large, ""}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(outcomes(result.report),
              (Outcomes{{"Skripte\\alt.pyd", EntryOutcome::signatureWrong},
                        {"Skripte\\Neu\\neu.pyd", EntryOutcome::signatureWrong},
                        {"Skripte\\Gut\\gut.pyd", EntryOutcome::written}}));
    EXPECT_EQ(readFile(at("Skripte/alt.pyd")), "the old bytes") << "the target is untouched";
    EXPECT_FALSE(fs::exists(at("Skripte/Neu"))) << "no directory for content that failed";
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two texts of 24 MiB.
    EXPECT_TRUE(readFile(at("Skripte/Gut/gut.pyd")) == large) << "the verified one, whole";
    EXPECT_EQ(temporariesBelow(destination.path()), std::vector<std::string>{})
        << "no temporary file stays";
}

TEST_F(UpdateRun, AnInstallWithNothingToInstallFailsAndAnUpdateStandsAsBefore) {
    publish({{"a.pyd", "", "", "de", "2026/de", 2026, "a", ""},
             {"b.pyd", "", "", "fr", "2025/fr", 2025, "b", ""},
             {"c.pyd", "", "", "it", "2025/it", 2025, "c", ""}});
    struct Case {
        std::string language;
        std::int64_t year;
        bool checkOnly;
        std::string error;
    };
    const std::string noGerman = "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das "
                                 "Jahr 2025 und die Sprache \"de\". Sprachen der Dateien dieses "
                                 "Jahres: fr, it.";
    const std::string noYear = "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das "
                               "Jahr 2024 und die Sprache \"de\".";
    for (const Case& c : {Case{"de", 2025, false, noGerman}, Case{"de", 2025, true, noGerman},
                          Case{"de", 2024, false, noYear}, Case{"de", 2024, true, noYear}}) {
        const RunResult install = run(destination.corePath(), c.checkOnly, true, c.language, c.year);
        EXPECT_EQ(install.error, c.error);
        EXPECT_EQ(install.decisions, Lines{c.error}) << "nothing is tested or fetched";
    }
    EXPECT_TRUE(fs::is_empty(destination.path()));

    // An update (the second mode) keeps its rules: no entry of the year is no write access...
    const RunResult stopped = run(destination.corePath(), false, false, "de", 2024);
    EXPECT_EQ(stopped.error, "Kein Schreibzugriff auf: " + destination.corePath());
    EXPECT_EQ(stopped.decisions,
              (Lines{"Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das Jahr 2024.",
                     "Kein Schreibzugriff auf: " + destination.corePath()}));
    const RunResult reported = run(destination.corePath(), true, false, "de", 2024);
    EXPECT_EQ(reported.decisions.at(0), rule);
    EXPECT_EQ(reported.decisions.at(1), "Dateien gesamt: 0   update vorhanden f\xC3\xBCr: 0");
    // ...and files of the year in other languages only take part in the writability test.
    const RunResult other = run(destination.corePath(), false, false, "de", 2025);
    EXPECT_EQ(other.error, "");
    EXPECT_EQ(other.decisions.at(1), "Dateien gesamt: 0   ge\xC3\xA4ndert: 0");
}

// The list holds two files, yet the total is 1: an entry in another language is left out of the
// counters and the output.
TEST_F(UpdateRun, OtherLanguagesNeitherCountNorPrint) {
    publish({{"de.pyd", "", "", "de", "2025/de", 2025, "de", ""},
             {"fr.pyd", "", "", "fr", "2025/fr", 2025, "fr", ""}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.decisions,
              (Lines{"Datei nicht vorhanden: de.pyd", "Datei ersetzt/angelegt de.pyd", rule,
                     "Dateien gesamt: 1   ge\xC3\xA4ndert: 1"}));
    EXPECT_FALSE(fs::exists(at("fr.pyd")));
}

TEST_F(UpdateRun, CheckOnlyDownloadsAndWritesNothing) {
    telmorax::testing::writeFile(at("outdated.pyd"), "old");
    publish({{"outdated.pyd", "", "", "de", "2025/de", 2025, "new", ""},
             {"missing.pyd", "", "", "de", "2025/de", 2025, "m", ""}});
    // This destination does not exist, so both files count as missing, even outdated.pyd, which
    // lies one level higher. The run must not create the directory either.
    const RunResult result = run(destination.corePath() + "\\not-yet", true, true);
    // With checkOnly the return value is the number of files that would be written.
    EXPECT_EQ(result.changed, 2);
    EXPECT_EQ(outcomes(result.report), (Outcomes{{"outdated.pyd", EntryOutcome::wouldBeWritten},
                                                 {"missing.pyd", EntryOutcome::wouldBeWritten}}));
    EXPECT_EQ(result.decisions,
              (Lines{"Datei nicht vorhanden: outdated.pyd", "Datei nicht vorhanden: missing.pyd",
                     rule, "Dateien gesamt: 2   update vorhanden f\xC3\xBCr: 2"}));
    EXPECT_FALSE(fs::exists(at("not-yet")));
    // The second run looks at the directory that does exist, where the old content is recognised
    // as outdated.
    const RunResult here = run(destination.corePath(), true, true);
    EXPECT_EQ(here.decisions.at(0), "neuere Datei vorhanden: outdated.pyd");
    EXPECT_EQ(readFile(at("outdated.pyd")), "old");
    // Goes through `lines` because the URL lines have already been taken out of `decisions`.
    for (const std::string& line : here.lines) {
        EXPECT_NE(line.rfind("URL ", 0), 0u) << "nothing is downloaded";
    }
}

// An update leaves a missing destination alone and reports nothing to do, whereas an install
// creates it with all its parents. The update has to run first, since the install makes the
// directory.
TEST_F(UpdateRun, AMissingDestinationInBothModes) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "a", ""},
             {"b.pyd", "", "", "de", "2025/de", 2025, "b", ""}});
    const std::string missing = destination.corePath() + "\\new\\dir";
    const RunResult skipped = run(missing, false, false);
    EXPECT_EQ(skipped.changed, 0);
    // The three elements read below must exist; a shorter list ends the test here instead of being
    // read past its end.
    ASSERT_GE(skipped.decisions.size(), 3u);
    EXPECT_EQ(skipped.decisions[0], rule);
    EXPECT_EQ(skipped.decisions[1], "Dateien gesamt: 0   ge\xC3\xA4ndert: 0");
    EXPECT_EQ(skipped.decisions[2].rfind("Fehler beim bereinigen alter Versionen: ", 0), 0u)
        << "the removal of outdated versions runs";
    EXPECT_FALSE(fs::exists(at("new")));

    const RunResult created = run(missing, false, true);
    EXPECT_EQ(created.changed, 2);
    EXPECT_EQ(readFile(at("new/dir/Skripte/a.pyd")), "a");
    EXPECT_EQ(readFile(at("new/dir/b.pyd")), "b");
}

// The file has to land relative to the current directory, so that directory must stay switched for
// the whole run. `inside` does this as a local object, which ends before the fixture's
// destination.
TEST_F(UpdateRun, AnEmptyDestinationIsTheCurrentDirectory) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "a", ""}});
    const telmorax::testing::ScopedCurrentDirectory inside(destination.path());
    const RunResult result = run("", false, true);
    EXPECT_EQ(result.changed, 1) << result.error;
    EXPECT_EQ(readFile(at("Skripte/a.pyd")), "a");
}

// The target path is taken by a directory. The program reports the file as not present, fails to
// write it and goes on with the next entry; the directory stays.
TEST_F(UpdateRun, ADirectoryAtATargetPathIsAFailedWriteAndTheRunGoesOn) {
    fs::create_directories(at("a.pyd"));
    publish({{"a.pyd", "", "", "de", "2025/de", 2025, "a", ""},
             {"b.pyd", "", "", "de", "2025/de", 2025, "b", ""}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.error, "1 Datei konnte nicht installiert werden.");
    EXPECT_EQ(outcomes(result.report),
              (Outcomes{{"a.pyd", EntryOutcome::writeFailed}, {"b.pyd", EntryOutcome::written}}));
    ASSERT_GE(result.decisions.size(), 2u);
    EXPECT_EQ(result.decisions[0], "Datei nicht vorhanden: a.pyd");
    EXPECT_EQ(result.decisions[1].rfind("Fehler beim Schreiben: ", 0), 0u) << result.decisions[1];
    EXPECT_TRUE(fs::is_directory(at("a.pyd")));
    EXPECT_EQ(readFile(at("b.pyd")), "b");
    EXPECT_EQ(result.decisions.back(), "1 Datei konnte nicht installiert werden.");
    // The failed entry is counted as changed too, so the summary says 2 although one file was
    // written. The error after it gives the number of failures.
    EXPECT_EQ(result.decisions.end()[-2], "Dateien gesamt: 2   ge\xC3\xA4ndert: 2");
    for (const auto& item : fs::directory_iterator(destination.path())) {
        EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos)
            << "no temporary file is left: " << item.path();
    }
}

// The two files lie in different directories on the server, so neither replaces the other there.
// Only their target is the same, and the later entry has to win.
TEST_F(UpdateRun, TwoEntriesWithOneTargetPathAreHandledInOrder) {
    publish({{"same.pyd", "", "", "de", "2025/one", 2025, "first", ""},
             {"same.pyd", "", "", "de", "2025/two", 2025, "second", ""}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.changed, 2);
    EXPECT_EQ(readFile(at("same.pyd")), "second");
}

// Builds an entry whose path leads into a second temporary directory. If the refusal failed,
// evil.pyd would turn up there, which is why that directory is checked for being empty.
TEST_F(UpdateRun, AnEntryLeadingOutOfTheDestinationIsRefused) {
    const telmorax::testing::TemporaryDirectory outside;
    const std::string target = outside.corePath();
    std::string climb;
    // Twelve steps up are meant to be more than the destination is deep. Steps beyond the root
    // have no effect, so a surplus does no harm.
    for (int i = 0; i < 12; ++i) {
        climb += "..\\";
    }
    // Drops the root so that the rest can follow the steps up: one character for "\tmp\x", three
    // for "C:\tmp\x".
    climb += target.substr(target[0] == '\\' ? 1 : 3); // without its root

    publish({{"evil.pyd", climb, "", "de", "2025/de", 2025, "evil", ""},
             {"good.pyd", "", "", "de", "2025/de", 2025, "good", ""}});
    const RunResult result = run(destination.corePath(), false, true);
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the "e" of "erhalb" is one.
    EXPECT_EQ(result.decisions.at(0), "Eintrag au\xC3\x9F"
                                      "erhalb des Zielverzeichnisses abgelehnt: " +
                                          climb + "\\evil.pyd");
    // The refused entry is in neither number of the summary, yet it does count as a file that
    // could not be installed.
    EXPECT_EQ(result.decisions.end()[-2], "Dateien gesamt: 1   ge\xC3\xA4ndert: 1");
    EXPECT_EQ(result.error, "1 Datei konnte nicht installiert werden.");
    EXPECT_EQ(outcomes(result.report), (Outcomes{{climb + "\\evil.pyd", EntryOutcome::refused},
                                                 {"good.pyd", EntryOutcome::written}}));
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(readFile(at("good.pyd")), "good");
}

TEST_F(UpdateRun, NamesThatWindowsReservesAreRefusedLikeAnEntryLeadingOut) {
    // Device names would open the device (a serial port hangs the run), a NUL would cut the name.
    const std::vector<std::string> names = {
        "COM1", "aux.dll",  "CON",     "con.txt",
        "NUL",  "LPT1.txt", "CONOUT$", std::string("a\0b.txt", 7)};
    std::vector<Published> files;
    for (const std::string& name : names) {
        // Not served: a device name cannot be a file on a Windows test machine either.
        files.push_back({name, "", "", "de", "2025/de", 2025, "content", "", false});
    }
    // Here the folder is reserved and the file name is not, so every part of the path has to be
    // checked. The file itself can be served normally.
    files.push_back({"x.pyd", "PRN", "", "de", "2025/de", 2025, "in a device directory", ""});
    files.push_back({"good.pyd", "", "", "de", "2025/de", 2025, "good", ""});
    publish(files);
    const RunResult result = run(destination.corePath(), false, true);
    // Eight reserved names and the entry in the PRN folder make 9.
    EXPECT_EQ(result.error, "9 Dateien konnten nicht installiert werden.");
    Outcomes expected;
    for (const std::string& name : names) {
        expected.emplace_back(name, EntryOutcome::refused);
    }
    expected.emplace_back("PRN\\x.pyd", EntryOutcome::refused);
    expected.emplace_back("good.pyd", EntryOutcome::written);
    EXPECT_EQ(outcomes(result.report), expected);
    EXPECT_EQ(result.decisions.at(0), "Eintrag au\xC3\x9F"
                                      "erhalb des Zielverzeichnisses abgelehnt: COM1");
    EXPECT_EQ(result.report.total, 1) << "refused entries count in neither counter";
    EXPECT_EQ(result.report.changed, 1);
    EXPECT_EQ(readFile(at("good.pyd")), "good");
    std::vector<std::string> present;
    for (const auto& item : fs::directory_iterator(destination.path())) {
        present.push_back(item.path().filename().string());
    }
    // Lists everything in the destination, so a created PRN folder would show up as well as a
    // stray file.
    EXPECT_EQ(present, std::vector<std::string>{"good.pyd"});
}

// Takes one file off the server after the list was signed, so the list still names it and the
// server answers 404. Unlike a broken connection, an answer with an error status costs only that
// entry.
TEST_F(UpdateRun, AnErrorStatusForOneFileFailsThatFileAloneAndTheRunGoesOn) {
    publish({{"a.pyd", "", "", "de", "2025/de", 2025, "a", ""},
             {"b.pyd", "", "", "de", "2025/de", 2025, "b", ""}});
    fs::remove(docroot() / "software/allplan/2025/de/a.pyd.gz");
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.error, "1 Datei konnte nicht installiert werden.");
    const std::string url = "https://localhost:" + std::to_string(httpsFixture().goodPort) +
                            "/software/allplan/2025/de/a.pyd.gz";
    // The failure is told in several lines, with the status and the full address in the last of
    // them. The failed file is part of the total and of the changed count, hence 2 and 2.
    EXPECT_EQ(result.decisions,
              (Lines{"Datei nicht vorhanden: a.pyd", "HttpRequestError",
                     "Netzwerkfehler: Verbindung wurde verweigert.",
                     "Ursache: HTTP 404 Not Found: " + url,
                     "Datei konnte nicht geladen werden: a.pyd (HTTP 404 Not Found, " + url + ")",
                     "Datei nicht vorhanden: b.pyd", "Datei ersetzt/angelegt b.pyd", rule,
                     "Dateien gesamt: 2   ge\xC3\xA4ndert: 2",
                     "1 Datei konnte nicht installiert werden."}));
    EXPECT_EQ(outcomes(result.report), (Outcomes{{"a.pyd", EntryOutcome::downloadFailed},
                                                 {"b.pyd", EntryOutcome::written}}));
    EXPECT_EQ(readFile(at("b.pyd")), "b");
    EXPECT_FALSE(fs::exists(at("a.pyd")));
}

TEST_F(UpdateRun, AConnectionCutShortIsTriedOnceMoreOverANewOneAndThenEndsTheRun) {
    publish({{"cut.pyd", "", "", "de", "2025/de", 2025, std::string(200000, 'c'), ""},
             {"later.pyd", "", "", "de", "2025/de", 2025, "later", ""}});
    telmorax::testing::writeFile(at("cut.pyd"), "the old version");
    const RunResult result = runFrom(scriptedRoot("cut"), destination.corePath(), false, true);
    EXPECT_EQ(result.error, "Ein unerwarteter Fehler ist aufgetreten.");
    EXPECT_EQ(std::count_if(result.lines.begin(), result.lines.end(),
                            [](const std::string& line) {
                                return line.rfind("URL ", 0) == 0 &&
                                       line.find("/cut.pyd.gz") != std::string::npos;
                            }),
              2)
        << "the file is asked for twice";
    ASSERT_GE(result.decisions.size(), 4u);
    // The download's failure line with the client's message and the host and port it came from,
    // then the run's own line, which says the fixed text once, and the same cause.
    const std::string cause =
        "Ursache: localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + ": ";
    EXPECT_EQ(result.decisions.end()[-4].rfind("Ein unerwarteter Fehler ist aufgetreten.Received "
                                               "length doesn't match expected length. Wanted ",
                                               0),
              0u)
        << result.decisions.end()[-4];
    EXPECT_EQ(result.decisions.end()[-3].rfind(cause, 0), 0u) << result.decisions.end()[-3];
    EXPECT_EQ(result.decisions.end()[-2], "Ein unerwarteter Fehler ist aufgetreten.");
    EXPECT_EQ(result.decisions.back().rfind(cause, 0), 0u) << result.decisions.back();
    EXPECT_EQ(result.decisions.back(), result.decisions.end()[-3]);
    EXPECT_EQ(readFile(at("cut.pyd")), "the old version");
    EXPECT_FALSE(fs::exists(at("later.pyd"))) << "a failed connection still ends the run";
    EXPECT_FALSE(result.report.ranToTheEnd);
}

TEST_F(UpdateRun, AConnectionResetInMidBodyIsReportedAsTheReset) {
#ifdef _WIN32
    // Wine's Winsock reports a reset after data as an orderly close (recv gives 0, SO_ERROR 0,
    // FD_CLOSE without an error), so a program under Wine cannot tell the two apart.
    GTEST_SKIP() << "Wine reports a reset as an orderly close";
#endif
    publish({{"cut.pyd", "", "", "de", "2025/de", 2025, std::string(200000, 'c'), ""},
             {"later.pyd", "", "", "de", "2025/de", 2025, "later", ""}});
    telmorax::testing::writeFile(at("cut.pyd"), "the old version");
    const RunResult result = runFrom(scriptedRoot("reset"), destination.corePath(), false, true);
    EXPECT_NE(result.error, "");
    const std::string cause =
        "Ursache: localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + ": ";
    std::vector<std::string> causes;
    for (const std::string& line : result.decisions) {
        EXPECT_EQ(line.find("Received length"), std::string::npos) << line;
        if (line.rfind(cause, 0) == 0) {
            causes.push_back(line);
        }
    }
    ASSERT_FALSE(causes.empty()) << "no cause line names the connection";
    for (const std::string& line : causes) {
        EXPECT_NE(asciiLower(line).find("reset"), std::string::npos) << line;
    }
    EXPECT_EQ(readFile(at("cut.pyd")), "the old version");
    EXPECT_FALSE(result.report.ranToTheEnd);
}

// The user has a file where the entry needs a folder. It must be neither removed nor replaced; the
// message names it and the next entry is still installed.
TEST_F(UpdateRun, AFileWhereAFolderMustBeFailsThatEntryAlone) {
    telmorax::testing::writeFile(at("Skripte"), "a file of the user's");
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "a", ""},
             {"b.pyd", "", "", "de", "2025/de", 2025, "b", ""}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.error, "1 Datei konnte nicht installiert werden.");
    EXPECT_EQ(outcomes(result.report), (Outcomes{{"Skripte\\a.pyd", EntryOutcome::writeFailed},
                                                 {"b.pyd", EntryOutcome::written}}));
    EXPECT_NE(std::find(result.decisions.begin(), result.decisions.end(),
                        "Fehler beim Schreiben: Ordner kann nicht angelegt werden, dort liegt "
                        "eine Datei: " +
                            platform::displayPath(destination.corePath() + "\\Skripte")),
              result.decisions.end());
    EXPECT_EQ(readFile(at("Skripte")), "a file of the user's");
    EXPECT_EQ(readFile(at("b.pyd")), "b");
}

// The sweep may take only names of the program's exact form. The two leftovers have twelve hex
// digits after "~tx"; the names to be kept have eight, or other text, or no such beginning.
TEST_F(UpdateRun, OnlyThisProgramsLeftoversOfEndedRunsAreSwept) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "a", ""}});
    // Named like the program's own files once were, and like a user might name a file.
    const std::vector<std::string> kept = {"~tx12345678.tmp", "~tx0123abcd.tmp", "~txnotours1.old",
                                           "notes.tmp"};
    for (const std::string& name : kept) {
        // Each file holds its own name, so the check at the end also notices if one was
        // overwritten or swapped.
        telmorax::testing::writeFile(at("Skripte/" + name), "the user's " + name);
    }
    // A temporary file and an old file moved aside by a run of a process that no longer exists.
    telmorax::testing::writeFile(at("Skripte/~txfffffff00001.tmp"), "left by a killed run");
    telmorax::testing::writeFile(at("Skripte/~txfffffff00002.old"), "moved aside, now free");
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.error, "");
    std::vector<std::string> present;
    for (const auto& item : fs::directory_iterator(at("Skripte"))) {
        present.push_back(item.path().filename().string());
    }
    // A directory is listed in no particular order, so both sides are sorted before they are
    // compared.
    std::sort(present.begin(), present.end());
    std::vector<std::string> expected = kept;
    expected.push_back("a.pyd");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);
    for (const std::string& name : kept) {
        EXPECT_EQ(readFile(at("Skripte/" + name)), "the user's " + name);
    }
}

TEST_F(UpdateRun, FilesOfTheListNamedLikeLeftoversAreTheReleasesAndStayCurrent) {
    struct Case {
        const char* name;
        settings::RunParallelism parallelism;
        std::string separator; // after the destination: the nearest directory of a missing one
    };
    const std::vector<Case> cases = {{"one at a time", {1, 1}, ""},
                                     {"side by side", {4, 4}, "\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const telmorax::testing::TemporaryDirectory dir;
        const auto in = [&dir](const std::string& relative) {
            return dir.path() / telmorax::testing::utf8Path(relative);
        };
        const std::string target = dir.corePath() + c.separator;
        publish({{"~tx00000abc0001.old", "", "", "de", "2025/de", 2025, "listed old", ""},
                 {"~tx00000abc0002.tmp", "Skripte", "", "de", "2025/de", 2025, "listed tmp", ""},
                 {"a.pyd", "Skripte", "Neu", "de", "2025/de", 2025, "a", ""}});
        const RunResult first = run(target, false, true, "de", 2025, {}, c.parallelism);
        EXPECT_EQ(first.report.changed, 3) << first.error;
        // Files of the program's own form that the list does not name still go.
        telmorax::testing::writeFile(in("~txfffffff00003.old"), "moved aside, now free");
        telmorax::testing::writeFile(in("Skripte/~txfffffff00004.old"), "moved aside, now free");

        const RunResult second = run(target, false, true, "de", 2025, {}, c.parallelism);
        EXPECT_EQ(second.changed, 0) << second.error;
        EXPECT_EQ(second.decisions,
                  (Lines{"Datei ist aktuell: ~tx00000abc0001.old",
                         "Datei ist aktuell: ~tx00000abc0002.tmp", "Datei ist aktuell: a.pyd", rule,
                         "Dateien gesamt: 3   ge\xC3\xA4ndert: 0"}));
        for (const std::string& line : second.lines) {
            EXPECT_NE(line.rfind("URL ", 0), 0u) << "nothing is fetched: " << line;
        }
        EXPECT_EQ(readFile(in("~tx00000abc0001.old")), "listed old");
        EXPECT_EQ(readFile(in("Skripte/~tx00000abc0002.tmp")), "listed tmp");
        EXPECT_FALSE(fs::exists(in("~txfffffff00003.old")));
        EXPECT_FALSE(fs::exists(in("Skripte/~txfffffff00004.old")));

        const RunResult checked = run(target, true, true, "de", 2025, {}, c.parallelism);
        EXPECT_EQ(checked.changed, 0) << checked.error;
        EXPECT_EQ(checked.decisions.back(), "Dateien gesamt: 3   update vorhanden f\xC3\xBCr: 0");

        // Fetched into the destination's own directory while Skripte is gone: its sweep there
        // spares the listed file too.
        fs::remove_all(in("Skripte"));
        const RunResult refetched = run(target, false, true, "de", 2025, {}, c.parallelism);
        EXPECT_EQ(refetched.changed, 2) << refetched.error;
        EXPECT_EQ(outcomes(refetched.report),
                  (Outcomes{{"~tx00000abc0001.old", EntryOutcome::current},
                            {"Skripte\\~tx00000abc0002.tmp", EntryOutcome::written},
                            {"Skripte\\Neu\\a.pyd", EntryOutcome::written}}));
        EXPECT_EQ(readFile(in("~tx00000abc0001.old")), "listed old");
        EXPECT_EQ(readFile(in("Skripte/~tx00000abc0002.tmp")), "listed tmp");
    }
}

// The target folder is 200000 levels deep, which no file system creates. The run must end with its
// ordinary error, not with a crash, and take back the levels it had already made.
TEST_F(UpdateRun, AnOrtTooDeepToCreateIsAnOrdinaryErrorAndLeavesNothingBehind) {
    std::string deep;
    deep.reserve(400000);
    // The first part has no backslash before it, so the text has 1 + 199999 * 2 = 399999
    // characters and fits into the reserved space.
    for (int i = 0; i < 200000; ++i) {
        deep += i ? "\\a" : "a";
    }
    publish({{"deep.pyd", deep, "", "de", "2025/de", 2025, "any signed content", ""}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.error, "Ein unerwarteter Fehler ist aufgetreten.");
    ASSERT_FALSE(result.decisions.empty());
    EXPECT_EQ(result.decisions.back().rfind("Ein unerwarteter Fehler ist aufgetreten.", 0), 0u);
    // Being longer than the fixed sentence is enough here, because the wording of the system's
    // reason differs between platforms.
    EXPECT_GT(result.decisions.back().size(),
              std::string("Ein unerwarteter Fehler ist aufgetreten.").size())
        << "the system's reason follows";
    EXPECT_TRUE(fs::is_empty(destination.path())) << "the directories made are removed again";
}

// The old file takes 100 KiB of the 256 KiB and the new one needs 200 KiB more, so the disk fills
// up while the new content is being written. The old file is still needed at that moment, as
// nothing else could bring it back.
TEST_F(UpdateRun, AFullFileSystemKeepsTheOldFileByteForByte) {
#ifdef _WIN32
    GTEST_SKIP() << "a small file system is mounted natively only";
#else
    const fs::path small = destination.path() / "small";
    fs::create_directories(small);
    const std::string mount =
        "mount -t tmpfs -o size=256k telmorax-test '" + small.string() + "' 2>/dev/null";
    // Mounting usually needs root. Without that right the test is skipped rather than failed, and
    // nothing has been published by then.
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    }
    const std::string old(100 * 1024, 'o');
    telmorax::testing::writeFile(small / "big.pyd", old);
    publish({{"big.pyd", "", "", "de", "2025/de", 2025, std::string(200 * 1024, 'n'), ""}});
    const RunResult result = run(telmorax::testing::corePath(small), false, true);
    // The content and the listing are read before the unmount, because the files of a tmpfs vanish
    // with it.
    const std::string kept = readFile(small / "big.pyd");
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(small)) {
        left.push_back(item.path().filename().string());
    }
    // Unmounts before the first check. An ASSERT that failed earlier would leave the test with the
    // file system still mounted inside the temporary directory.
    std::system(("umount '" + small.string() + "'").c_str());
    EXPECT_EQ(kept, old);
    EXPECT_EQ(left, std::vector<std::string>{"big.pyd"}) << "no temporary file is left";
    ASSERT_GE(result.decisions.size(), 2u);
    EXPECT_EQ(result.decisions[0].rfind("Fehler beim Schreiben: ", 0), 0u) << result.decisions[0];
    EXPECT_EQ(outcomes(result.report), (Outcomes{{"big.pyd", EntryOutcome::writeFailed}}));
#endif
}

} // namespace
} // namespace telmorax::veri

namespace telmorax::veri {
namespace {

TEST_F(UpdateRun, AFileThatCannotBeWrittenOfAnyLanguageStopsTheRunBeforeTheWalk) {
    telmorax::testing::writeFile(at("fr.pyd"), "locked");
    const telmorax::testing::ImmutableFile locked(at("fr.pyd"));
    // Makes sure of the precondition. If the file could be written after all, the run would
    // succeed and the checks below would fail for a misleading reason.
    ASSERT_FALSE(platform::canOpenForAppend(destination.corePath() + "\\fr.pyd"))
        << "an immutable file refuses writing even to root";
    publish({{"de.pyd", "", "", "de", "2025/de", 2025, "de", ""},
             {"fr.pyd", "", "", "fr", "2025/fr", 2025, "fr", ""}});
    const RunResult result = run(destination.corePath(), false, true);
    EXPECT_EQ(result.error, "Kein Schreibzugriff auf: " + destination.corePath());
    EXPECT_EQ(result.decisions, (Lines{"Datei ist nicht schreibbar: fr.pyd",
                                       "Kein Schreibzugriff auf: " + destination.corePath()}));
    EXPECT_FALSE(fs::exists(at("de.pyd")));
}

// Installs into the directory of the running test program, with an entry that bears the program's
// name and other content. The entry is part of the total but prints no line and is not replaced,
// so the summary says 2 files and 1 changed.
TEST_F(UpdateRun, TheRunningProgramIsCountedButNeverTouched) {
    const std::string program = platform::programPath();
    const std::string directory(directoryPart(program));
    const std::string name(fileNamePart(program));
    const fs::path besideProgram = telmorax::testing::utf8Path(platform::displayPath(directory));
    // Reads the whole program file, so that the last check can tell any change to it and not just
    // its presence.
    const std::string before = readFile(besideProgram / telmorax::testing::utf8Path(name));
    publish({{name, "", "", "de", "2025/de", 2025, "not the program", ""},
             {"x.txt", "telmorax-test-own", "", "de", "2025/de", 2025, "x", ""}});
    const RunResult result = run(directory, false, true);
    // Cleans up before the checks, because this directory is no temporary one. The second entry
    // has a folder of its own so that removing it touches nothing else beside the program.
    fs::remove_all(besideProgram / "telmorax-test-own");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.decisions,
              (Lines{"Datei nicht vorhanden: x.txt", "Datei ersetzt/angelegt x.txt", rule,
                     "Dateien gesamt: 2   ge\xC3\xA4ndert: 1"}));
    EXPECT_EQ(readFile(besideProgram / telmorax::testing::utf8Path(name)), before);
}

} // namespace
} // namespace telmorax::veri
