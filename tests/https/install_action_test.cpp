#include "allplan/allplan.h"
#include "app/install_action.h"
#include "capturing_log.h"
#include "core/paths.h"
#include "files.h"
#include "held_file.h"
#include "https_fixture.h"
#include "immutable_file.h"
#include "log_file.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "report_schema.h"
#include "scoped_environment.h"
#include "scripted_window_system.h"
#include "std_regex.h"
#include "test_registry.h"
#include "texts/failure_texts.h"
#include "veri/destination_lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

using telmorax::testing::corePath;
using telmorax::testing::httpsFixture;
using telmorax::testing::publish;
using telmorax::testing::readFile;
using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::ScriptedWindowSystem;
namespace fs = std::filesystem;

// Sends what Windows sends for a button click: the control's id in the low word of wParam, the
// notification code 0 (BN_CLICKED) in the high word, and the control's handle in lParam.
void click(ScriptedWindowSystem& s, std::intptr_t id) {
    s.deliver(s.windows[0].handle, win32::wmCommand, static_cast<std::uintptr_t>(id),
              static_cast<std::intptr_t>(s.byId(id).handle));
}

// Delivers what the worker posts until the run has ended (its result box included).
void untilTheRunHasEnded(ScriptedWindowSystem& s) {
    // A failed ASSERT_TRUE marks the test as failed and returns from this helper alone; it does
    // not leave the test body.
    ASSERT_TRUE(s.deliverPostedUntil(wmRunEnded)) << "the run did not end";
}

// Delivers what the worker posts until the status line shows the run at its first file.
void untilTheFirstFile(ScriptedWindowSystem& s) {
    do {
        ASSERT_TRUE(s.deliverPostedUntil(wmRunProgress)) << "the run did not reach its first file";
    } while (s.byId(statusLineId).text.value_or("").rfind("1/", 0) != 0);
}

// The window with its install action against the fixture, on a machine with Allplan 2025 whose
// private directory lies below a test profile.
class InstallActionTest : public ::testing::Test {
protected:
    // Lays out the machine that the install looks at: the registry leads to dataDir, the
    // NetManager.xml there leads to office, and the published list holds one file in two
    // languages.
    void SetUp() override {
        const std::string data = dataDir.corePath() + "\\";
        registry.setText(allplan::installRootKey("2025.0"), "ProgramDataDrive", data.substr(0, 2));
        registry.setText(allplan::installRootKey("2025.0"), "ProgramDataPath", data.substr(2));
        telmorax::testing::writeFile(
            dataDir.path() / "ETC" / "NetManager.xml",
            telmorax::testing::utf16LeBytes(
                "<?xml version=\"1.0\"?>\r\n  <Path>" + office.corePath() + "</Path>\r\n", true));
        // Both entries have the same name and target directory but different contents, so the text
        // of the installed a.pyd shows which language was chosen.
        publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "german", ""},
                 {"a.pyd", "Skripte", "", "en", "2025/en", 2025, "english", ""}});
    }

    // Runs the window: select the destination item, click Install, run the steps given while the
    // run goes (by default: wait for its end), close the window.
    int runWindow(std::intptr_t destinationItem, const std::string& serverRoot,
                  std::vector<ScriptedWindowSystem::Step> during = {untilTheRunHasEnded}) {
        // run is declared before action because action works on its context; on return they are
        // destroyed in the opposite order.
        telmorax::testing::FixtureRun run(settingsFor(serverRoot));
        InstallAction action(run.context);
        state.installer = &action;
        system.script = {[destinationItem](ScriptedWindowSystem& s) {
            // An index of -1 becomes a value with all bits set, with which CB_SETCURSEL clears the
            // selection. The test without a destination relies on this.
            s.send(s.byId(destinationComboId).handle, cbSetCurSel,
                   static_cast<std::uintptr_t>(destinationItem), 0);
            // Forgets the calls made while the window was built, so that the first recorded call
            // is the first effect of the click.
            s.calls.clear();
            click(s, installButtonId);
        }};
        // The test's steps come between the click and the close. With the default step the run is
        // over before the window is asked to close.
        system.script.insert(system.script.end(), during.begin(), during.end());
        system.script.push_back(
            [](ScriptedWindowSystem& s) { s.deliver(s.windows[0].handle, win32::wmClose); });
        const int exitCode = runMainWindow(state, system);
        // action ends with this function while state lives on as a member of the test, so the
        // pointer must not be left behind.
        state.installer = nullptr;
        return exitCode;
    }

    // The settings of the program in the window: those of the fixture.
    virtual settings::Settings settingsFor(const std::string& serverRoot) const {
        return telmorax::testing::fixtureSettings(serverRoot);
    }

    std::string root() const {
        return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    }
    // The same release, each file three seconds on its way.
    std::string pacedRoot() const {
        // The slow transfer leaves time for a click while the first file is still on its way,
        // which the tests of Cancel and the close box need.
        return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/paced/";
    }
    // Two files of the release, in the order of the list.
    void publishTwo() {
        // Replaces the release from SetUp. The contents differ, so a test can tell which of the
        // two files it finds.
        publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "first", ""},
                 {"b.pyd", "Skripte", "", "de", "2025/de", 2025, "second", ""}});
    }
    fs::path privateDir() const {
        return profile.path() / "Documents/Nemetschek/Allplan/2025/Usr/Local";
    }
    // The names below the private directory that the atomic write uses for its temporary files.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        // The iterator throws if the private directory does not exist, so an empty result also
        // says that the directory is there.
        for (const auto& entry : fs::recursive_directory_iterator(privateDir())) {
            if (platform::isTemporaryFileName(entry.path().filename().string())) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }
    fs::path privateFile() const {
        return profile.path() / "Documents/Nemetschek/Allplan/2025/Usr/Local/Skripte/a.pyd";
    }

    telmorax::testing::TestRegistry registry;
    telmorax::testing::TemporaryDirectory dataDir;
    telmorax::testing::TemporaryDirectory office;
    telmorax::testing::TemporaryDirectory profile;
    // Declared after profile because its initialiser asks profile for the path; it is also
    // destroyed before that directory.
    ScopedEnvironmentVariable userProfile{"USERPROFILE", profile.corePath()};

    // The log file of the window program below the test's local application data.
    fs::path logFile() const {
        return telmorax::testing::utf8Path(
            platform::displayPath(telmorax::testing::fixtureSettings("").windowLogFile));
    }
    // The failure box's text: the error text, the cause in one line (Windows-1252), the log.
    std::string failureText(const char* text, const std::string& cause) const {
        return std::string(text) + "\n\n" + cause + "\n\n" +
               platform::displayPath(corePath(logFile()));
    }
    // The same with the paragraph of a class in the language of code before the cause.
    std::string failureText(const char* text, std::string_view code, FailureClass failureClass,
                            const std::string& cause) const {
        const texts::FailureParagraph paragraph = texts::failureParagraphFor(code, failureClass);
        EXPECT_STRNE(paragraph.sentence, "");
        return failureText(text, std::string(paragraph.sentence) + " " + paragraph.advice +
                                     "\n\n" + cause);
    }
    // The log file's text without the time in front of each line.
    std::string readLog() const { return telmorax::testing::unstamped(readFile(logFile())); }
    ScopedEnvironmentVariable lang{"LANG", "de_DE.UTF-8"};
    WindowState state;
    ScriptedWindowSystem system{state};
};

TEST_F(InstallActionTest, ASuccessfulInstallIntoThePrivateDirectory) {
    EXPECT_EQ(runWindow(0, root()), 0);
    EXPECT_EQ(readFile(privateFile()), "german");
    // The line breaks on both sides make this match a whole line and not a part of one; it also
    // means that another line stands before it.
    EXPECT_NE(readLog().find("\nDatei ersetzt/angelegt a.pyd\n"), std::string::npos)
        << "the window's lines go to its log file";
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text, "Installation erfolgreich!");
    EXPECT_EQ(system.boxes[0].caption, "Hinweis");
    EXPECT_EQ(system.boxes[0].type, 0x40u);
    EXPECT_EQ(system.boxes[0].owner, 0u);
    // runWindow() cleared the record just before the click, so disabling the button is the first
    // thing that the click does.
    EXPECT_EQ(system.calls.at(0), "EnableWindow FALSE");
    EXPECT_TRUE(system.byId(installButtonId).enabled) << "enabled again after the box";
}

TEST_F(InstallActionTest, TheOfficeDirectoryAndTheCodeOfAnotherLanguage) {
    // The language code has two effects here: the files for "en" are installed, while the window's
    // texts fall back to German because it has none for that code.
    const ScopedEnvironmentVariable english("LANG", "en_US.UTF-8");
    EXPECT_EQ(runWindow(1, root()), 0);
    EXPECT_EQ(readFile(office.path() / "Std/Skripte/a.pyd"), "english");
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].caption, "Hinweis") << "German texts for an unknown language";
}

TEST_F(InstallActionTest, AServerThatCannotBeReachedShowsTheFailureBox) {
    const ScopedEnvironmentVariable french("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(runWindow(0, "https://127.0.0.1:1/"), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    // The log names the system's text with the host and port; the box says the same in one line,
    // then where the log is, with the error icon.
    const std::string log = readLog();
    const std::size_t cause = log.find("\nSignatur-Datei konnte nicht gelesen werden!\nUrsache: ");
    ASSERT_NE(cause, std::string::npos) << log;
    const std::size_t from = log.find("Ursache: ", cause) + 9;
    const std::string line = log.substr(from, log.find('\n', from) - from);
    EXPECT_EQ(line.rfind("127.0.0.1:1: ", 0), 0u) << line;
    EXPECT_GT(line.size(), std::string("127.0.0.1:1: ").size()) << "and the system's text";
    EXPECT_EQ(system.boxes[0].text,
              failureText("Erreur!", "fr", FailureClass::unreachable, texts::windows1252(line)));
    EXPECT_STREQ(texts::failureParagraphFor("fr", FailureClass::unreachable).sentence,
                 "Le serveur de mise \xE0 jour n'est pas joignable.");
    EXPECT_NE(log.find("\nDer Update-Server ist nicht erreichbar. Bitte die Netzwerkverbindung "
                       "pr\xC3\xBC" "fen"),
              std::string::npos)
        << "the class's German sentence in the log" << log;
    EXPECT_EQ(system.boxes[0].caption, "Erreur!");
    EXPECT_EQ(system.boxes[0].type, 0x10u) << "MB_OK | MB_ICONERROR";
    EXPECT_FALSE(fs::exists(privateFile()));
    EXPECT_TRUE(system.byId(installButtonId).enabled);
}

TEST_F(InstallActionTest, AReasonPhraseWithControlCharactersIsShownEscapedInTheBoxAndTheLog) {
    const std::string root = "https://localhost:" +
                             std::to_string(httpsFixture().scriptedTlsPort) +
                             "/case/control-reason/";
    EXPECT_EQ(runWindow(0, root), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    // ESC, backspace, NUL, a C1 CSI and a byte that is no UTF-8, each shown as \xNN: the box
    // keeps the log's path after it (a NUL would have ended its text) and the log its lines.
    const std::string cause = R"(HTTP 404 Not\x1b[2J\x08Found\x00x\x1b[8m\xc2\x9b2K\xff: )" +
                              root + "software/allplan/signaturen.json.gz";
    EXPECT_EQ(system.boxes[0].text,
              failureText("Fehler!", "de", FailureClass::listRejected, cause));
    const std::string log = readLog();
    EXPECT_NE(log.find("\nSignatur-Datei konnte nicht gelesen werden!\nUrsache: " + cause + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find_first_of(std::string("\x1b\x08\xFF\x9B", 4) + std::string(1, '\0')),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(privateFile()));
}

TEST_F(InstallActionTest, AFrenchWindowWithAListOfGermanFilesShowsTheFailureBoxNotSuccess) {
    const ScopedEnvironmentVariable french("LANG", "fr_FR.UTF-8");
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "german", ""}});
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text,
              "Erreur!\n\nLa liste des signatures ne contient aucun fichier pour cette version "
              "d'Allplan dans la langue de l'interface. Veuillez vous adresser \xE0 "
              "l'administrateur ou \xE0 l'\xE9" "diteur. Langues de la liste pour cette version : "
              "de.\n\nDie Signaturliste enth\xE4lt keine Dateien f\xFCr das Jahr 2025 und die "
              "Sprache \"fr\". Sprachen der Dateien dieses Jahres: de.\n\n" +
                  platform::displayPath(corePath(logFile())))
        << "nothing installed is no success";
    EXPECT_NE(readLog().find("Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr "
                                       "das Jahr 2025 und die Sprache \"fr\". Sprachen der Dateien "
                                       "dieses Jahres: de.\n"),
              std::string::npos)
        << readLog();
    EXPECT_FALSE(fs::exists(privateFile()));
}

TEST_F(InstallActionTest, ADownloadThatFailsItsSignatureShowsTheFailureBox) {
    // The last value differs from the content before it, which makes the downloaded file fail its
    // signature check.
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "tampered", "german"}});
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text,
              failureText("Fehler!", "1 Datei konnte nicht installiert werden."));
    const std::string log = readLog();
    // The log has to begin with the header line of the run, which also names the program, the
    // Allplan version and the destination.
    EXPECT_EQ(log.rfind("=== ", 0), 0u) << log;
    EXPECT_NE(log.find(" TELMORAX 2.0, Allplan 2025.0, Ziel: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nFehler: a.pyd Signatur falsch!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n1 Datei konnte nicht installiert werden.\n"), std::string::npos) << log;
    EXPECT_EQ(system.boxes[0].caption, "Fehler!");
    EXPECT_FALSE(fs::exists(privateFile())) << "nothing unverified is written";
    EXPECT_TRUE(system.byId(installButtonId).enabled);
}

// The window's last run leaves its report beside the log, replacing the one before.
TEST_F(InstallActionTest, ASuccessfulRunLeavesItsReportBesideTheLogReplacingTheOneBefore) {
    const fs::path reportFile = logFile().parent_path() / "telmorax-report.json";
    telmorax::testing::writeFile(reportFile, "{\"outcome\": \"the run before\"}");
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text, "Installation erfolgreich!");
    const nlohmann::json report = telmorax::testing::conformingReport(reportFile);
    EXPECT_EQ(report["program"], "telmorax");
    EXPECT_EQ(report["command"], "install");
    EXPECT_EQ(report["outcome"], "success");
    EXPECT_EQ(report["exitCode"], 0);
    EXPECT_EQ(report["year"], 2025);
    EXPECT_EQ(report["language"], "de");
    EXPECT_EQ(report["serverRoot"], root());
    EXPECT_EQ(report["destination"], platform::displayPath(corePath(privateDir())));
    ASSERT_EQ(report["entries"].size(), 1u);
    EXPECT_EQ(report["entries"][0]["name"], "Skripte\\a.pyd");
    EXPECT_EQ(report["entries"][0]["action"], "installed");
    EXPECT_EQ(report["entries"][0]["target"], platform::displayPath(corePath(privateFile())));
}

TEST_F(InstallActionTest, AFailedRunLeavesAReportOfItsFailedFile) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "tampered", "german"}});
    EXPECT_EQ(runWindow(0, root()), 0);
    const nlohmann::json report =
        telmorax::testing::conformingReport(logFile().parent_path() / "telmorax-report.json");
    EXPECT_EQ(report["outcome"], "failures");
    EXPECT_EQ(report["exitCode"], 1);
    EXPECT_EQ(report["failure"]["cause"], "1 Datei konnte nicht installiert werden.");
    ASSERT_EQ(report["entries"].size(), 1u);
    EXPECT_EQ(report["entries"][0]["action"], "failed");
    EXPECT_EQ(report["entries"][0]["class"], "signature-wrong");
}

TEST_F(InstallActionTest, ARunThatCannotReachTheServerLeavesAReportOfAnUnusableList) {
    EXPECT_EQ(runWindow(0, "https://127.0.0.1:1/"), 0);
    const nlohmann::json report =
        telmorax::testing::conformingReport(logFile().parent_path() / "telmorax-report.json");
    EXPECT_EQ(report["outcome"], "unusable-list");
    EXPECT_EQ(report["failure"]["class"], "unreachable");
    EXPECT_EQ(report["list"]["fetched"], false);
    EXPECT_TRUE(report["entries"].empty());
}

TEST_F(InstallActionTest, AMissingNetManagerFileIsAFailureAtOnce) {
    // SetUp has just written this file. Item 1, the office directory, is found through it, so its
    // absence shows before anything is downloaded.
    fs::remove(dataDir.path() / "ETC" / "NetManager.xml");
    EXPECT_EQ(runWindow(1, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u) << "the failure box at once, no error at the end";
    EXPECT_EQ(system.boxes[0].text, failureText("Fehler!", "cannot open: " + dataDir.corePath() + "\\ETC\\NetManager.xml"));
    EXPECT_TRUE(system.byId(installButtonId).enabled) << "Install is enabled again";
    EXPECT_NE(readLog().find("\nFehler: cannot open: " + dataDir.corePath() +
                                       "\\ETC\\NetManager.xml\n"),
              std::string::npos)
        << readLog();
}

TEST_F(InstallActionTest, NoDestinationSelectedBecomesThePendingErrorAndInstallIsEnabledAgain) {
    // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected: an index outside the two items.
    EXPECT_EQ(runWindow(-1, root(), {}), 1) << "no run starts";
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text.rfind("Error: unhandled exception: ", 0), 0u);
    EXPECT_NE(system.boxes[0].text.find("[IndexError]"), std::string::npos) << system.boxes[0].text;
    EXPECT_TRUE(system.byId(installButtonId).enabled);
}

// Ends in a space: during a run the version follows it, and the last title after a run is this
// text alone.
const std::string germanTitle = "TELMORAX 2.0 Installation f\xFCr Allplan ";

TEST_F(InstallActionTest, TheStatusLineAndTheBarFollowTheRunTheCaptionStaysAndInstallRunsOnce) {
    publishTwo();
    EXPECT_EQ(runWindow(0, root(),
                        {[](ScriptedWindowSystem& s) {
                             EXPECT_TRUE(s.state().installer->running());
                             EXPECT_FALSE(s.byId(installButtonId).enabled);
                             click(s, installButtonId); // a second click starts nothing
                         },
                         untilTheRunHasEnded}),
              0);
    EXPECT_EQ(system.titles, std::vector<std::string>{}) << "the caption stays the window title";
    EXPECT_EQ(system.windows[0].text, germanTitle);
    // The list's load first, then the entries in their order (a look may be passed over when the
    // next one came before the window took it), the last one at the second file, then nothing.
    const std::vector<std::string>& status = system.byId(statusLineId).texts;
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status.front(), "Signaturliste wird geladen...");
    EXPECT_EQ(status.back(), "");
    EXPECT_EQ(status[status.size() - 2].rfind("2/2", 0), 0u) << status[status.size() - 2];
    for (std::size_t i = 1; i + 1 < status.size(); ++i) {
        EXPECT_TRUE(status[i] == "1/2 a.pyd" || status[i] == "2/2 b.pyd") << status[i];
        EXPECT_TRUE(i == 1 || status[i - 1].substr(0, 3) <= status[i].substr(0, 3))
            << "in list order";
    }
    // The line below the bar: the bytes of the file at hand, set with each look; empty before a
    // byte has come and after the run.
    const std::vector<std::string>& bytes = system.byId(bytesLineId).texts;
    ASSERT_EQ(bytes.size(), status.size()) << "both lines are set together";
    EXPECT_EQ(bytes.front(), "");
    EXPECT_EQ(bytes.back(), "");
    const std::regex look("([0-9]+) von ([0-9]+) B( - noch [0-9]+ s)?");
    // The bar moves forward only, within the first file's half while it is at hand and from there
    // on at the second (full only once all of the second file's bytes are there), and is reset
    // at the end; the taskbar button (recorded by the double) shows the same and then no
    // progress.
    const ScriptedWindowSystem::Window& bar = system.byId(progressBarId);
    EXPECT_EQ(bar.rangeHigh, 1000);
    EXPECT_EQ(bar.position, 0);
    ASSERT_EQ(system.taskbar.size(), status.size()) << "each look sets the bar";
    EXPECT_EQ(system.taskbar.back(), -1);
    for (std::size_t i = 1; i + 1 < system.taskbar.size(); ++i) {
        SCOPED_TRACE("look " + std::to_string(i) + ": " + status[i] + " | " + bytes[i]);
        std::smatch seen;
        const bool known = std::regex_match(bytes[i], seen, look);
        EXPECT_TRUE(bytes[i].empty() || known);
        const int permille = system.taskbar[i];
        EXPECT_GE(permille, system.taskbar[i - 1]);
        if (status[i] == "1/2 a.pyd") {
            EXPECT_LE(permille, 500);
        } else {
            EXPECT_GE(permille, 500);
            EXPECT_TRUE(permille < 1000 || (known && seen[1].str() == seen[2].str()))
                << "full before the last byte: " << permille;
        }
    }
    ASSERT_EQ(system.boxes.size(), 1u) << "one run, one box";
    EXPECT_EQ(system.boxes[0].text, "Installation erfolgreich!");
    EXPECT_EQ(readFile(privateDir() / "Skripte/b.pyd"), "second");
    EXPECT_TRUE(system.byId(installButtonId).enabled);
}

TEST_F(InstallActionTest, CancelDuringARunEndsTheFileAtHandAtOnceAndShowsTheFailureBox) {
    publishTwo();
    EXPECT_EQ(runWindow(0, pacedRoot(),
                        {untilTheFirstFile,
                         [](ScriptedWindowSystem& s) {
                             click(s, cancelButtonId);
                             EXPECT_FALSE(s.windows[0].destroyed) << "Cancel closes nothing yet";
                             EXPECT_FALSE(s.byId(cancelButtonId).enabled) << "the stop is seen";
                         },
                         untilTheRunHasEnded}),
              0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text,
              failureText("Die Installation wurde abgebrochen.",
                          "Installation abgebrochen: 0 von 2 Dateien bearbeitet."));
    EXPECT_EQ(system.boxes[0].caption, "Abgebrochen");
    EXPECT_EQ(system.boxes[0].type, 0x40u) << "MB_OK | MB_ICONINFORMATION: a Cancel is no error";
    EXPECT_FALSE(fs::exists(privateDir() / "Skripte/a.pyd")) << "the file at hand is not written";
    EXPECT_FALSE(fs::exists(privateDir() / "Skripte/b.pyd")) << "the next one is not fetched";
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_NE(readLog().find("\nInstallation abgebrochen: 0 von 2 Dateien bearbeitet.\n"),
              std::string::npos)
        << readLog();
    EXPECT_TRUE(system.byId(cancelButtonId).enabled) << "Cancel works again when idle";
    EXPECT_TRUE(system.byId(installButtonId).enabled);
    EXPECT_EQ(system.titles, std::vector<std::string>{});
    EXPECT_EQ(system.byId(statusLineId).text, "") << "emptied after the run";
    EXPECT_EQ(system.byId(bytesLineId).text, "") << "emptied after the run";
}

TEST_F(InstallActionTest, TheCloseBoxDuringARunStopsItShowsTheBoxAndThenCloses) {
    publishTwo();
    // The window closes by itself once the run has ended: the close step at the end never runs.
    EXPECT_EQ(runWindow(0, pacedRoot(),
                        {untilTheFirstFile,
                         [](ScriptedWindowSystem& s) {
                             s.deliver(s.windows[0].handle, win32::wmClose);
                             EXPECT_FALSE(s.windows[0].destroyed);
                         },
                         untilTheRunHasEnded}),
              0);
    EXPECT_TRUE(system.windows[0].destroyed);
    ASSERT_EQ(system.boxes.size(), 1u);
    const std::string& text = system.boxes[0].text;
    EXPECT_EQ(text.rfind("Die Installation wurde abgebrochen.\n\nInstallation abgebrochen: ", 0),
              0u)
        << text;
    EXPECT_EQ(system.boxes[0].type, 0x40u);
    EXPECT_TRUE(text.ends_with(" von 2 Dateien bearbeitet.\n\n" +
                               platform::displayPath(corePath(logFile()))))
        << text;
    EXPECT_FALSE(fs::exists(privateDir() / "Skripte/b.pyd"));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(InstallActionTest, AnOlderSignedListAfterANewerOneEndsInTheFailureBoxWritingNothing) {
    telmorax::testing::ListSigning newer;
    newer.listVersion = "6";
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "german", ""}}, newer);
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text, "Installation erfolgreich!");

    telmorax::testing::ListSigning older;
    older.listVersion = "5";
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "older", ""}}, older);
    // A second start of the program, with the state that the first one kept.
    WindowState again;
    ScriptedWindowSystem secondSystem{again};
    telmorax::testing::FixtureRun secondRun(root());
    InstallAction secondAction(secondRun.context);
    again.installer = &secondAction;
    secondSystem.script = {
        [](ScriptedWindowSystem& s) { click(s, installButtonId); }, untilTheRunHasEnded,
        [](ScriptedWindowSystem& s) { s.deliver(s.windows[0].handle, win32::wmClose); }};
    EXPECT_EQ(runMainWindow(again, secondSystem), 0);
    ASSERT_EQ(secondSystem.boxes.size(), 1u);
    EXPECT_EQ(secondSystem.boxes[0].text, failureText("Fehler!", "de", FailureClass::listRejected, "Die Signaturliste ist \xE4lter als eine schon angenommene (Listenversion 5, "
                                        "angenommen war schon 6)."));
    EXPECT_EQ(readFile(privateFile()), "german") << "nothing of the older list is written";
    EXPECT_NE(readLog().find("\nDie Signaturliste ist \xC3\xA4lter als eine schon "
                                       "angenommene (Listenversion 5, angenommen war schon 6).\n"),
              std::string::npos)
        << readLog();
}

// Returns the paragraph of failureClass that the failure box shows in the language of code: the
// class's sentence and advice, or the paragraph of its own of a held file.
std::string boxParagraph(std::string_view code, FailureClass failureClass) {
    if (failureClass == FailureClass::fileInUse) {
        return texts::failureTextsFor(code).fileInUse;
    }
    const texts::FailureParagraph paragraph = texts::failureParagraphFor(code, failureClass);
    return std::string(paragraph.sentence) + " " + paragraph.advice;
}

// Each real failure falls into its class, which the box says in the window's language and the
// log once in German, before the cause line.
TEST_F(InstallActionTest, EachRealFailureFallsIntoItsClass) {
    const telmorax::testing::HttpsFixture& f = httpsFixture();
    const std::string proxyNeedsCredentials =
        "http://127.0.0.1:" + std::to_string(f.proxyAuthPort);
    // squid tunnels to this machine alone: a CONNECT to any other address it answers with 403.
    const std::string proxyForThisMachineOnly = "http://127.0.0.1:" + std::to_string(f.proxyPort);
    struct Case {
        std::string root, proxy;
        FailureClass expected;
        bool held = false; // the local file, older than the list's, cannot be replaced
    };
    for (const Case& c : {
             Case{"https://127.0.0.1:1/", "", FailureClass::unreachable},
             Case{"https://localhost:" + std::to_string(f.otherCaPort) + "/", "",
                  FailureClass::untrustedServer},
             Case{"https://localhost:" + std::to_string(f.scriptedTlsPort) + "/case/status-503/",
                  "", FailureClass::serverBusy},
             Case{"https://localhost:" + std::to_string(f.scriptedTlsPort) + "/case/status-429/",
                  "", FailureClass::serverBusy},
             Case{root(), proxyNeedsCredentials, FailureClass::proxyRefused},
             Case{"https://192.0.2.1/", proxyForThisMachineOnly, FailureClass::proxyRefused},
             Case{"https://localhost:" + std::to_string(f.scriptedTlsPort) + "/case/status-404/",
                  "", FailureClass::listRejected},
             Case{root(), "", FailureClass::fileInUse, true},
         }) {
        settings::Settings settings = telmorax::testing::fixtureSettings(c.root);
        settings.httpsProxy = c.proxy;
        settings.httpsProxyVariable = c.proxy.empty() ? "" : "HTTPS_PROXY";
        telmorax::testing::FixtureRun run(settings);
        // A file that another program holds: it can be neither replaced nor moved aside.
        std::optional<telmorax::testing::HeldFile> held;
        if (c.held) {
            telmorax::testing::writeFile(privateFile(), "lokal");
            held.emplace(privateFile());
        }
        FailureCause cause;
        EXPECT_FALSE(install(run.context, "2025.0", corePath(privateDir()), {}, &cause));
        held.reset();
        EXPECT_EQ(cause.kind, c.expected) << c.root << " " << c.proxy << ": " << cause.line;
        const std::string sentence = texts::failureLogSentence(c.expected);
        const std::vector<std::string>& lines = run.log.lines;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), sentence), 1) << c.root;
        EXPECT_EQ(lines[lines.size() - 2], sentence) << c.root;
        EXPECT_EQ(lines.back(), "Ursache: " + cause.line) << c.root;
        if (c.proxy == proxyForThisMachineOnly) {
            EXPECT_NE(cause.line.find("403"), std::string::npos) << cause.line;
        }
        for (const char* code : {"de", "fr", "it"}) {
            const std::string box = failureBoxText("!", cause, code, "");
            const std::string paragraph = boxParagraph(code, c.expected);
            EXPECT_GT(paragraph.size(), 20u) << code;
            EXPECT_NE(box.find(paragraph), std::string::npos) << code << " " << c.root << ": " << box;
            if (c.held) {
                EXPECT_TRUE(box.ends_with(
                    "\n" + texts::windows1252(platform::displayPath(corePath(privateFile())))))
                    << "the box names the held file: " << box;
            }
        }
        if (c.held) {
            EXPECT_EQ(readFile(privateFile()), "lokal") << "the held file stays as it was";
            fs::remove(privateFile());
        }
    }
    EXPECT_FALSE(fs::exists(privateFile()));
}

TEST_F(InstallActionTest, AnUnwritableDestinationIsNoWriteAccess) {
    fs::create_directories(privateDir());
    const telmorax::testing::ImmutableFile frozen(privateDir());
    telmorax::testing::FixtureRun run(root());
    FailureCause cause;
    EXPECT_FALSE(install(run.context, "2025.0", corePath(privateDir()), {}, &cause));
    EXPECT_EQ(cause.kind, FailureClass::noWriteAccess) << cause.line;
    EXPECT_NE(failureBoxText("Erreur!", cause, "fr", "").find("Impossible d'\xE9" "crire"),
              std::string::npos);
}

TEST(FailureTexts, EveryClassHasItsSentenceAndAdviceInEachLanguage) {
    for (const FailureClass c :
         {FailureClass::unreachable, FailureClass::untrustedServer, FailureClass::proxyRefused,
          FailureClass::serverBusy, FailureClass::listRejected, FailureClass::noWriteAccess,
          FailureClass::nothingToInstall}) {
        const std::string de = texts::failureParagraphFor("de", c).sentence;
        const std::string fr = texts::failureParagraphFor("fr", c).sentence;
        const std::string it = texts::failureParagraphFor("it", c).sentence;
        EXPECT_FALSE(de.empty() || fr.empty() || it.empty());
        EXPECT_NE(de, fr);
        EXPECT_NE(fr, it);
        EXPECT_STRNE(texts::failureParagraphFor("it", c).advice, "");
        EXPECT_EQ(texts::failureParagraphFor("xx", c).sentence, de) << "German for other codes";
    }
    EXPECT_STREQ(texts::failureParagraphFor("fr", FailureClass::other).sentence, "");
    EXPECT_EQ(texts::failureLogSentence(FailureClass::other), "");
    const std::pair<const char*, const char*> cancel[] = {
        {"de", "Abgebrochen"}, {"fr", "Annul\xE9"}, {"it", "Annullato"}};
    for (const auto& [code, caption] : cancel) {
        EXPECT_STREQ(texts::cancelTextsFor(code).caption, caption);
    }
}

// The local application data is a file: no log directory can be made below it.
class UnwritableLog : public InstallActionTest {
protected:
    void SetUp() override {
        InstallActionTest::SetUp();
        telmorax::testing::writeFile(blocked, "x");
    }
    settings::Settings settingsFor(const std::string& serverRoot) const override {
        settings::Settings settings = telmorax::testing::fixtureSettings(serverRoot);
        settings.listStateFile = corePath(blocked) + "\\TELMORAX\\signaturlisten.json";
        settings.windowLogFile = corePath(blocked) + "\\TELMORAX\\telmorax.log";
        return settings;
    }
    fs::path blocked = telmorax::testing::utf8Path(
                           platform::displayPath(telmorax::testing::testStateDirectory())) /
                       "not-a-directory";
};

TEST_F(UnwritableLog, ASuccessfulInstallStaysASuccess) {
    // Neither the missing log nor the state that cannot be stored may turn a finished install into
    // a failure.
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text, "Installation erfolgreich!");
    EXPECT_EQ(readFile(privateFile()), "german");
}

TEST_F(UnwritableLog, AFailedInstallShowsTheFailureBoxWithoutALogPath) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "tampered", "german"}});
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    // The text ends with the cause: a path to a log that could not be written would lead the user
    // nowhere.
    EXPECT_EQ(system.boxes[0].text, "Fehler!\n\n1 Datei konnte nicht installiert werden.")
        << "no log file to name";
    EXPECT_FALSE(fs::exists(privateFile()));
}

TEST_F(InstallActionTest, AStopAskedForWhileTheListLoadsEndsTheInstallBeforeAnyFile) {
    // Set before install() is called, so the stop is already there at the first check. The test
    // calls install() directly and needs no window.
    const std::atomic<bool> stop{true};
    veri::RunControl control;
    control.stop = &stop;
    telmorax::testing::FixtureRun run(root());
    const bool ok = install(run.context, "2025.0", corePath(privateDir()), control);
    const std::vector<std::string>& lines = run.log.lines;
    EXPECT_FALSE(ok);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Installation abgebrochen.");
    // Not even the destination directory is created, so the stop takes effect before anything is
    // prepared there.
    EXPECT_FALSE(fs::exists(privateDir()));
}

TEST_F(InstallActionTest, AnInstallIntoADirectoryThatAnotherRunHoldsSaysSoInTheFailureBox) {
    publishTwo();
    // Another run (here: its lock) holds the private directory for the whole of this one.
    const std::string stateDirectory(
        directoryPart(telmorax::testing::fixtureSettings("").listStateFile));
    // The wait of 0 ms takes the lock at once or not at all. The state directory and destination
    // are the ones the run will use, so both compete for the same lock, and held keeps it until
    // the test ends.
    const auto held = veri::lockDestination(stateDirectory, corePath(privateDir()),
                                            std::chrono::milliseconds(0));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text,
              "Fehler!\n\nEine andere Installation in dieses Verzeichnis l\xE4uft bereits.\n\n" +
                  platform::displayPath(corePath(logFile())));
    // The log names the directory, while the box gives the sentence without it.
    EXPECT_NE(readLog().find("Eine andere Installation in dieses Verzeichnis "
                                       "l\xC3\xA4uft bereits: " +
                                       platform::displayPath(corePath(privateDir())) + "\n"),
              std::string::npos)
        << readLog();
    EXPECT_FALSE(fs::exists(privateDir() / "Skripte/a.pyd"));
}

// The environment's proxy URL holds a password in a form that URL readers take apart before its
// "@", or in a valid one.
class ProxyPasswordInTheWindow : public InstallActionTest,
                                 public ::testing::WithParamInterface<std::pair<std::string, std::string>> {
protected:
    settings::Settings settingsFor(const std::string& serverRoot) const override {
        settings::Settings settings = telmorax::testing::fixtureSettings(serverRoot);
        settings.httpsProxy = GetParam().first;
        settings.httpsProxyVariable = "HTTPS_PROXY";
        return settings;
    }
};

TEST_P(ProxyPasswordInTheWindow, TheFailureBoxAndTheLogSayWhatWasWrongAndShowNoPieceOfIt) {
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    const std::string cause = GetParam().second;
    EXPECT_EQ(system.boxes[0].text,
              failureText("Fehler!", "de", FailureClass::listRejected, cause));
    const std::string log = readLog();
    EXPECT_NE(log.find("\nSignatur-Datei konnte nicht gelesen werden!\nUrsache: " + cause + "\n"),
              std::string::npos)
        << log;
    for (const char* secret : {"anna", "Xq7", "SECRET"}) {
        EXPECT_EQ(system.boxes[0].text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    }
    EXPECT_FALSE(fs::exists(privateFile()));
}

// Returns the name of the case of ProxyPasswordInTheWindow (the URL holds the password).
std::string proxyFormName(const ::testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
    const char* const names[] = {"ASlashInThePassword", "AHashAfterTheTyposScheme",
                                 "AnIpv6HostWithoutItsBracket"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ProxyPasswordInTheWindow,
    ::testing::Values(
        std::pair<std::string, std::string>{
            "http://anna:Xq7/SECRET@127.0.0.1:3128",
            "HTTPS_PROXY is not a proxy URL: http://***@127.0.0.1:3128 (a proxy URL has no path, "
            "query or fragment, and its user name and password write \"/\", \"?\" and \"#\" "
            "percent-encoded)"},
        std::pair<std::string, std::string>{
            "http:/anna:Xq7#SECRET@127.0.0.1:3128",
            "HTTPS_PROXY is not a proxy URL: http:/***@127.0.0.1:3128 (a proxy URL has no path, "
            "query or fragment, and its user name and password write \"/\", \"?\" and \"#\" "
            "percent-encoded)"},
        std::pair<std::string, std::string>{
            "http://anna:Xq7@SECRET@[::1",
            "HTTPS_PROXY is not a proxy URL: http://***@[::1 (not a host name: [::1)"}),
    proxyFormName);

TEST(FailureBox, SaysWhatIsKnownOfTheCauseInTheInterfaceLanguage) {
    const FailureCause unknown;
    const FailureCause busy{FailureCause::Kind::destinationBusy, "", ""};
    // The path is UTF-8 here and is expected in Windows-1252 in the box: \xC3\xA4 becomes \xE4.
    // The third value is a message that the box leaves out for this kind, because the advice on
    // the file in use takes its place.
    const FailureCause held{FailureCause::Kind::fileInUse, "C:\\Daten\\W\xC3\xA4nde.pyd",
                            "2 Dateien konnten nicht installiert werden."};
    const FailureCause refused{FailureCause::Kind::unknown, "",
                               "localhost:8443: Verbindung f\xC3\xBCr Stra\xC3\x9F" "e abgelehnt"};
    struct Case {
        const char* errorText;
        FailureCause cause;
        const char* code;
        std::string logPath, text;
    };
    // The cases go from no cause and no log path, where the title text stands alone, through each
    // of them alone to both together. The language code selects the sentence for a known kind,
    // while the error text in front is passed through as given.
    for (const Case& c : {
             Case{"Fehler!", unknown, "de", "", "Fehler!"},
             Case{"Fehler!", unknown, "de", "C:\\log.txt",
                  "Fehler!\n\n" + platform::displayPath("C:\\log.txt")},
             Case{"Fehler!", refused, "de", "C:\\log.txt",
                  "Fehler!\n\nlocalhost:8443: Verbindung f\xFCr Stra\xDF" "e abgelehnt\n\n" +
                      platform::displayPath("C:\\log.txt")},
             Case{"Fehler!", busy, "de", "",
                  "Fehler!\n\nEine andere Installation in dieses Verzeichnis l\xE4uft bereits."},
             Case{"Erreur!", busy, "fr", "L",
                  "Erreur!\n\nUne autre installation dans ce r\xE9pertoire est d\xE9j\xE0 en "
                  "cours.\n\nL"},
             Case{"Errore!", busy, "en", "", // a language without texts: German
                  "Errore!\n\nEine andere Installation in dieses Verzeichnis l\xE4uft bereits."},
             Case{"Errore!", held, "it", "",
                  "Errore!\n\nUn file \xE8 in uso e non \xE8 stato possibile sostituirlo. "
                  "Chiudere Allplan (o il programma che lo usa) e ripetere l'installazione.\n" +
                      platform::displayPath("C:\\Daten\\W\xE4nde.pyd")},
         }) {
        // The code is printed on failure to narrow down which case of the table it was.
        EXPECT_EQ(failureBoxText(c.errorText, c.cause, c.code, c.logPath), c.text) << c.code;
    }
}

TEST(VersionYear, TheTextBeforeTheFirstDot) {
    // Without a dot the whole text is the year, as with 2026. Text that is no number, such as the
    // x of x.0, throws and does not become year 0.
    EXPECT_EQ(versionYear("2025.0"), 2025);
    EXPECT_EQ(versionYear("2026"), 2026);
    EXPECT_THROW(versionYear("x.0"), ValueError);
}

} // namespace
} // namespace telmorax::app
