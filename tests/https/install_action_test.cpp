#include "allplan/allplan.h"
#include "app/install_action.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "scoped_environment.h"
#include "scripted_window_system.h"
#include "test_registry.h"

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

// The window with its install action against the fixture, on a machine with Allplan 2025 whose
// private directory lies below a test profile.
class InstallActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string data = dataDir.corePath() + "\\";
        registry.setText(allplan::installRootKey("2025.0"), "ProgramDataDrive", data.substr(0, 2));
        registry.setText(allplan::installRootKey("2025.0"), "ProgramDataPath", data.substr(2));
        telmorax::testing::writeFile(
            dataDir.path() / "ETC" / "NetManager.xml",
            telmorax::testing::utf16LeBytes(
                "<?xml version=\"1.0\"?>\r\n  <Path>" + office.corePath() + "</Path>\r\n", true));
        publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "german", ""},
                 {"a.pyd", "Skripte", "", "en", "2025/en", 2025, "english", ""}});
    }

    // Runs the window: select the destination item, click Install, close the window.
    int runWindow(std::intptr_t destinationItem, const std::string& serverRoot) {
        const ScopedEnvironmentVariable path(
            "PATH", httpsFixture().caDirectory + platform::pathListSeparator() +
                        platform::environmentVariable("PATH").value_or(""));
        const ScopedEnvironmentVariable server("TELMORAX_UPDATE_SERVER_ROOT", serverRoot);
        int exitCode = -1;
        telmorax::testing::onFreshThread([&] {
            state.installer = &action;
            system.script = {
                [destinationItem](ScriptedWindowSystem& s) {
                    s.send(s.byId(destinationComboId).handle, cbSetCurSel,
                           static_cast<std::uintptr_t>(destinationItem), 0);
                    s.calls.clear();
                    s.deliver(s.windows[0].handle, win32::wmCommand, installButtonId,
                              static_cast<std::intptr_t>(s.byId(installButtonId).handle));
                },
                [](ScriptedWindowSystem& s) { s.deliver(s.windows[0].handle, win32::wmClose); }};
            exitCode = runMainWindow(state, system);
        });
        return exitCode;
    }

    std::string root() const {
        return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    }
    fs::path privateFile() const {
        return profile.path() / "Documents/Nemetschek/Allplan/2025/Usr/Local/Skripte/a.pyd";
    }

    telmorax::testing::TestRegistry registry;
    telmorax::testing::TemporaryDirectory dataDir;
    telmorax::testing::TemporaryDirectory office;
    telmorax::testing::TemporaryDirectory profile;
    ScopedEnvironmentVariable userProfile{"USERPROFILE", profile.corePath()};
    telmorax::testing::TemporaryDirectory appData;
    ScopedEnvironmentVariable localAppData{"LOCALAPPDATA", appData.corePath()};
    ScopedEnvironmentVariable xdgState{"XDG_STATE_HOME", appData.corePath()};

    // The log file of the window program below the test's local application data.
    fs::path logFile() const { return appData.path() / "TELMORAX" / "telmorax.log"; }
    std::string failureText(const char* text) const {
        return std::string(text) + "\n\n" + platform::displayPath(corePath(logFile()));
    }
    ScopedEnvironmentVariable lang{"LANG", "de_DE.UTF-8"};
    WindowState state;
    ScriptedWindowSystem system{state};
    InstallAction action;
};

TEST_F(InstallActionTest, ASuccessfulInstallIntoThePrivateDirectory) {
    EXPECT_EQ(runWindow(0, root()), 0);
    EXPECT_EQ(readFile(privateFile()), "german");
    EXPECT_NE(readFile(logFile()).find("\nDatei ersetzt/angelegt a.pyd\n"), std::string::npos)
        << "the window's lines go to its log file";
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text, "Installation erfolgreich!");
    EXPECT_EQ(system.boxes[0].caption, "Hinweis");
    EXPECT_EQ(system.boxes[0].type, 0x40u);
    EXPECT_EQ(system.boxes[0].owner, 0u);
    EXPECT_EQ(system.calls.at(0), "EnableWindow FALSE");
    EXPECT_TRUE(system.byId(installButtonId).enabled) << "enabled again after the box";
}

TEST_F(InstallActionTest, TheOfficeDirectoryAndTheCodeOfAnotherLanguage) {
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
    EXPECT_EQ(system.boxes[0].text, failureText("Erreur!")) << "the box names the log file";
    EXPECT_EQ(system.boxes[0].caption, "Erreur!");
    EXPECT_EQ(system.boxes[0].type, 0x40u);
    EXPECT_FALSE(fs::exists(privateFile()));
    EXPECT_TRUE(system.byId(installButtonId).enabled);
}

TEST_F(InstallActionTest, ADownloadThatFailsItsSignatureShowsTheFailureBox) {
    publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "tampered", "german"}});
    EXPECT_EQ(runWindow(0, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text, failureText("Fehler!"));
    const std::string log = readFile(logFile());
    EXPECT_EQ(log.rfind("=== ", 0), 0u) << log;
    EXPECT_NE(log.find(" TELMORAX 2.0, Allplan 2025.0, Ziel: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nFehler: a.pyd Signatur falsch!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n1 Datei konnte nicht installiert werden.\n"), std::string::npos) << log;
    EXPECT_EQ(system.boxes[0].caption, "Fehler!");
    EXPECT_FALSE(fs::exists(privateFile())) << "nothing unverified is written";
    EXPECT_TRUE(system.byId(installButtonId).enabled);
}

TEST_F(InstallActionTest, AMissingNetManagerFileIsAFailureAtOnce) {
    fs::remove(dataDir.path() / "ETC" / "NetManager.xml");
    EXPECT_EQ(runWindow(1, root()), 0);
    ASSERT_EQ(system.boxes.size(), 1u) << "the failure box at once, no error at the end";
    EXPECT_EQ(system.boxes[0].text, failureText("Fehler!"));
    EXPECT_TRUE(system.byId(installButtonId).enabled) << "Install is enabled again";
    EXPECT_NE(readFile(logFile()).find("\nFehler: cannot open: " + dataDir.corePath() +
                                       "\\ETC\\NetManager.xml\n"),
              std::string::npos)
        << readFile(logFile());
}

TEST_F(InstallActionTest, NoDestinationSelectedBecomesThePendingErrorAndInstallIsEnabledAgain) {
    // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected: an index outside the two items.
    EXPECT_EQ(runWindow(-1, root()), 1);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text.rfind("Error: unhandled exception: ", 0), 0u);
    EXPECT_NE(system.boxes[0].text.find("[IndexError]"), std::string::npos) << system.boxes[0].text;
    EXPECT_TRUE(system.byId(installButtonId).enabled);
}

TEST(VersionYear, TheTextBeforeTheFirstDot) {
    EXPECT_EQ(versionYear("2025.0"), 2025);
    EXPECT_EQ(versionYear("2026"), 2026);
    EXPECT_THROW(versionYear("x.0"), ValueError);
}

} // namespace
} // namespace telmorax::app
