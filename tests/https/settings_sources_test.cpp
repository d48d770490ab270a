// The settings' sources as telmorax-cli sees them in its process (natively and under Windows):
// the environment over the policy of HKLM over that of HKCU over the MSI's key over the built-in
// values, seen through --version and through where a run connects; a malformed value is skipped
// with its line, and the next source decides.

#include "cli/cli.h"
#include "files.h"
#include "https_fixture.h"
#include "published_release.h"
#include "scoped_environment.h"
#include "settings/settings.h"
#include "test_registry.h"
#include "veri/run_context.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::app {
namespace {

using telmorax::testing::httpsFixture;
using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::TestRegistry;

// Path without its hive: store() writes it below both HKLM and HKCU, and the tests put "HKLM\\"
// before it where they expect a logged line.
std::string policyKey() {
    return "SOFTWARE\\Policies\\" + std::string(settings::publisherName()) + "\\TELMORAX 2.0";
}

std::string msiKey() {
    return "SOFTWARE\\" + std::string(settings::publisherName()) + "\\TELMORAX 2.0";
}

// What one place holds of a value: a text, or one of these two.
using Stored = std::string;
// Means that store() writes nothing, unlike an empty text, which is written as one. A case of its
// own needs that difference.
const Stored absent = "<absent>";
// store() knows this mark for hklm and msi only; given as hkcu it would be written as an ordinary
// text.
const Stored dword = "<REG_DWORD>"; // the wrong type

// Writes value into the three places (policy HKLM, policy HKCU, the MSI's key).
void store(TestRegistry& registry, const std::string& value, const Stored& hklm,
           const Stored& hkcu, const Stored& msi) {
    // The number written is 1 whatever the value's name, which serves where the type alone must
    // cause the refusal. A case that needs a certain number writes it itself, as the start
    // jitter's does.
    if (hklm == dword) {
        registry.setDword(policyKey(), value, 1);
    } else if (hklm != absent) {
        registry.setText(policyKey(), value, hklm);
    }
    if (hkcu != absent) {
        registry.setCurrentUserText(policyKey(), value, hkcu);
    }
    if (msi == dword) {
        registry.setDword(msiKey(), value, 1);
    } else if (msi != absent) {
        registry.setText(msiKey(), value, msi);
    }
}

// The environment of a case: none of the variables that decide a setting, but those it names.
struct CleanEnvironment {
    // std::nullopt stands for a variable that is not set. The object has to be a named local: a
    // temporary would end with its own statement, before the settings are read.
    explicit CleanEnvironment(std::optional<std::string> serverRoot = std::nullopt,
                              std::optional<std::string> httpsProxy = std::nullopt,
                              std::optional<std::string> lang = std::nullopt)
        : root("TELMORAX_UPDATE_SERVER_ROOT", std::move(serverRoot)),
          lowerProxy("https_proxy", std::nullopt), proxy("HTTPS_PROXY", std::move(httpsProxy)),
          lowerAll("all_proxy", std::nullopt), all("ALL_PROXY", std::nullopt),
          lowerNo("no_proxy", std::nullopt), no("NO_PROXY", std::nullopt),
          language("LANG", std::move(lang)), languages("LANGUAGE", std::nullopt),
          locale("LOCALE", std::nullopt) {}
    // Members are initialised in this order, so each lower-case proxy name comes before its
    // upper-case twin. Windows does not tell the case of variable names apart: with the order
    // reversed, clearing https_proxy would also remove the value just given to HTTPS_PROXY.
    ScopedEnvironmentVariable root, lowerProxy, proxy, lowerAll, all, lowerNo, no, language,
        languages, locale;
};

// What a run and --version give with the settings in force.
struct Outcome {
    int exitCode = -1;
    // The log of both calls, --version and install, each line closed by a newline.
    std::string lines;
    std::string version;
};

// Runs --version, then an install that only checks, with the settings that the environment and
// the registry decide now (the state below the test's own directory).
Outcome runWithSettingsInForce() {
    // Environment and registry are read here, so a test must have prepared both before it calls
    // this function.
    settings::Settings settings = settings::currentSettings(veri::settingChecks());
    // Only the two file paths are taken over from the fixture's settings. Using that object whole
    // would replace the proxy and the other values whose source is under test.
    const settings::Settings own = telmorax::testing::fixtureSettings(settings.updateServerRoot);
    settings.listStateFile = own.listStateFile;
    settings.windowLogFile = own.windowLogFile;
    const telmorax::testing::TemporaryDirectory dir;
    Outcome outcome;
    telmorax::testing::FixtureRun run(settings);
    ::testing::internal::CaptureStdout();
    cli::runCli({"--version"}, run.context);
    // Fetching the text also ends the capture. GoogleTest allows one capture per stream at a time,
    // so the next case could not start its own without this; the same holds for stderr below,
    // whose text is dropped.
    outcome.version = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStderr();
    // The destination lies in a fresh temporary directory, so the one published file is missing
    // there. A check that reaches the server therefore ends with 3, and one stopped by a dead
    // proxy with 1.
    outcome.exitCode = cli::runCli(
        {"install", "--version", "2025.0", "--dir", dir.corePath() + "\\ziel", "--check-only"},
        run.context);
    ::testing::internal::GetCapturedStderr();
    for (const std::string& line : run.log.lines) {
        outcome.lines += line + "\n";
    }
    return outcome;
}

class SettingsSources : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test's body from running, so nothing is
        // published and no registry is touched elsewhere.
        if (!TestRegistry::available()) {
            GTEST_SKIP() << "the registry is written only under Wine";
        }
        telmorax::testing::publish({{"eins.pyd", "", "", "de", "2025/de", 2025, "1", ""}});
    }
};

TEST_F(SettingsSources, TheUpdateServerRootComesFromTheFirstSourceThatHoldsAWellFormedOne) {
    const std::string good = "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    // Stands in the sources that must lose: if one of them were chosen, the version line would not
    // show the good root.
    const std::string dead = "https://127.0.0.1:1/";
    const std::string policyPlace = "HKLM\\" + policyKey();
    const std::string msiPlace = "HKLM\\" + msiKey();
    // Each case fills the places from the strongest to the weakest. For example, an http URL in
    // HKLM, the good root in HKCU and the dead one in the MSI's key must give "policy HKCU" and
    // one line about HKLM.
    const struct Case {
        const char* name;
        std::optional<std::string> environment;
        Stored hklm, hkcu, msi;
        std::string source;
        std::string ignored; // the line of a skipped value; empty: none
    } cases[] = {
        {"the MSI's key alone", std::nullopt, absent, absent, good, "MSI", ""},
        {"the policy of HKCU over the MSI", std::nullopt, absent, good, dead, "policy HKCU", ""},
        {"the policy of HKLM over HKCU", std::nullopt, good, dead, dead, "policy HKLM", ""},
        {"the environment over all", good, dead, dead, dead,
         "environment TELMORAX_UPDATE_SERVER_ROOT", ""},
        {"an http URL skipped", std::nullopt, "http://localhost:1/", good, dead,
         "policy HKCU",
         "Einstellung ignoriert: UpdateServerRoot in " + policyPlace + " ist keine https-URL.\n"},
        {"a REG_DWORD skipped", std::nullopt, dword, absent, good, "MSI",
         "Einstellung ignoriert: UpdateServerRoot in " + policyPlace +
             " ist kein Text (REG_SZ).\n"},
        {"an empty text is not set", std::nullopt, "", absent, good, "MSI", ""},
        {"a root without its closing slash skipped", std::nullopt, absent, absent, good + "x",
         "built-in",
         "Einstellung ignoriert: UpdateServerRoot in " + msiPlace + " ist keine https-URL.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One registry object per case, because store() writes nothing for an absent value and so
        // would not cover one left from the case before.
        TestRegistry registry;
        store(registry, "UpdateServerRoot", c.hklm, c.hkcu, c.msi);
        const CleanEnvironment environment(c.environment);
        const Outcome outcome = runWithSettingsInForce();
        // The built-in root is not spelled out here. Its label alone could also come from another
        // setting's line, so the second check makes sure that the refused root is not shown with
        // any source.
        if (c.source == "built-in") {
            EXPECT_NE(outcome.version.find(" (built-in)\n"), std::string::npos) << outcome.version;
            EXPECT_EQ(outcome.version.find("update server root: " + good + "x ("),
                      std::string::npos)
                << outcome.version;
        } else {
            EXPECT_NE(outcome.version.find("update server root: " + good + " (" + c.source + ")\n"),
                      std::string::npos)
                << outcome.version;
            // The run reached the good server: the file is missing, nothing else failed.
            EXPECT_EQ(outcome.exitCode, 3) << outcome.lines;
        }
        if (c.ignored.empty()) {
            EXPECT_EQ(outcome.lines.find("Einstellung ignoriert"), std::string::npos)
                << outcome.lines;
        } else {
            // The line about the skipped value must be the very first of the log, ahead of
            // whatever the run itself reports.
            EXPECT_EQ(outcome.lines.substr(0, c.ignored.size()), c.ignored) << outcome.lines;
            // Searching from position 1 passes over the line that begins at 0, so any hit would be
            // a second one.
            EXPECT_EQ(outcome.lines.find("Einstellung ignoriert", 1), std::string::npos)
                << "one line: " << outcome.lines;
        }
    }
}

TEST_F(SettingsSources, TheProxyOfTheRegistryStandsBelowTheEnvironmentsAndNoneGoesDirect) {
    const std::string good = "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    const std::string squid = "http://127.0.0.1:" + std::to_string(httpsFixture().proxyPort);
    const std::string dead = "http://127.0.0.1:1";
    // Both pieces mark a tunnel that the proxy opened to the good server. The space after the port
    // ends the number, so a longer port with the same first digits does not match.
    const std::vector<std::string> tunnel = {
        "TCP_TUNNEL/200 ", " CONNECT localhost:" + std::to_string(httpsFixture().goodPort) + " "};
    // The exit code tells the ways apart. "none" in HKCU with a dead proxy in the MSI's key gives
    // 3 only if the search stops at "none"; the dead proxy of the environment gives 1 although the
    // policy names a working one, so a failed connection does not move on to the next source.
    const struct Case {
        const char* name;
        std::optional<std::string> environment;
        Stored hklm, hkcu, msi;
        std::string shown; // the --version line
        int exitCode;
        bool tunnelled;
    } cases[] = {
        {"the policy of HKLM's proxy", std::nullopt, squid, dead, dead,
         "proxy: " + squid + " (policy HKLM)\n", 3, true},
        {"none in HKCU goes direct", std::nullopt, absent, "none", dead,
         "proxy: none (policy HKCU)\n", 3, false},
        {"the MSI's proxy after a malformed policy", std::nullopt, "socks5://127.0.0.1:1", absent,
         squid, "proxy: " + squid + " (MSI)\n", 3, true},
        {"the environment over the registry", dead, squid, absent, absent,
         "proxy: " + dead + " (environment HTTPS_PROXY)\n", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRegistry registry;
        // The root comes from the registry in every case, since the environment below leaves its
        // variable unset.
        registry.setText(msiKey(), "UpdateServerRoot", good);
        store(registry, "Proxy", c.hklm, c.hkcu, c.msi);
        const CleanEnvironment environment(std::nullopt, c.environment);
        // Counted before the run, because more than one case tunnels to the same port and the log
        // may already hold such lines.
        const std::size_t before = telmorax::testing::proxyLogLines(tunnel, 0);
        const Outcome outcome = runWithSettingsInForce();
        EXPECT_NE(outcome.version.find(c.shown), std::string::npos) << outcome.version;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.lines;
        if (c.tunnelled) {
            // Exactly one more line: the whole run goes through a single tunnel.
            EXPECT_EQ(telmorax::testing::proxyLogLines(tunnel, before + 1), before + 1);
        }
    }
}

TEST_F(SettingsSources, TheLanguageOfTheRegistryDecidesWhenTheEnvironmentDoesNot) {
    // The values are also normalised: "en" is not a known language and is passed over, "IT" is
    // shown as "it", and "it_IT.UTF-8" is cut down to "it".
    const struct Case {
        const char* name;
        std::optional<std::string> lang;
        Stored hklm, hkcu, msi;
        std::string shown;
    } cases[] = {
        {"the policy of HKLM", std::nullopt, "fr", "it", "de", "language: fr (policy HKLM)\n"},
        {"the MSI after an unknown one", std::nullopt, absent, "en", "IT", "language: it (MSI)\n"},
        {"LANG over the registry", "it_IT.UTF-8", "fr", absent, absent, "language: it (environment LANG)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRegistry registry;
        store(registry, "Language", c.hklm, c.hkcu, c.msi);
        const CleanEnvironment environment(std::nullopt, std::nullopt, c.lang);
        // Nothing has to answer at this root: --version alone must return 0 and print the
        // language.
        telmorax::testing::FixtureRun run("https://127.0.0.1:1/");
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(cli::runCli({"--version"}, run.context), 0);
        const std::string version = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(version.find(c.shown), std::string::npos) << version;
    }
}

TEST_F(SettingsSources, TheStartJitterComesFromTheEnvironmentThePolicyOrTheMsiAsTextOrNumber) {
    const struct Case {
        const char* name;
        std::optional<std::string> variable; // TELMORAX_START_JITTER
        // Kept apart from hklm because the mark for a REG_DWORD can only write 1. Cases that give
        // a number leave hklm absent, so the value is written once.
        std::optional<unsigned long> hklmNumber;
        Stored hklm, hkcu, msi;
        std::string shown;
        // The full list of expected lines in their order, without newlines; an empty list demands
        // that no value was skipped.
        std::vector<std::string> ignored;
    } cases[] = {
        {"built-in", std::nullopt, std::nullopt, absent, absent, absent,
         "start jitter (seconds): 0 (built-in)\n", {}},
        {"the policy of HKLM as a REG_DWORD", std::nullopt, 600, absent, "5", "7",
         "start jitter (seconds): 600 (policy HKLM)\n", {}},
        {"the policy of HKCU after one out of bounds", std::nullopt, std::nullopt, "3601", "5",
         "7", "start jitter (seconds): 5 (policy HKCU)\n",
         {"Einstellung ignoriert: StartJitter in HKLM\\" + policyKey() +
          " ist keine ganze Zahl von 0 bis 3600."}},
        {"the MSI's key", std::nullopt, std::nullopt, absent, absent, "7",
         "start jitter (seconds): 7 (MSI)\n", {}},
        {"the environment over the policy", "30", 600, absent, absent, absent,
         "start jitter (seconds): 30 (environment TELMORAX_START_JITTER)\n", {}},
        {"a malformed environment's value is told and the policy decides", "10m", 600, absent,
         absent, absent, "start jitter (seconds): 600 (policy HKLM)\n",
         {"Einstellung ignoriert: TELMORAX_START_JITTER in der Umgebung ist keine ganze Zahl von "
          "0 bis 3600."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRegistry registry;
        store(registry, std::string(settings::startJitterValue), c.hklm, c.hkcu, c.msi);
        if (c.hklmNumber) {
            registry.setDword(policyKey(), std::string(settings::startJitterValue), *c.hklmNumber);
        }
        const CleanEnvironment environment;
        // CleanEnvironment does not cover this variable, so it is set, or cleared by std::nullopt,
        // on its own.
        const ScopedEnvironmentVariable jitter("TELMORAX_START_JITTER", c.variable);
        const settings::Settings settings = settings::currentSettings(veri::settingChecks());
        // Compared in the settings themselves, before any run. With "10m" in the environment and
        // 600 in HKLM, the list holds the one line about the variable and the version text shows
        // 600.
        EXPECT_EQ(settings.ignoredSettingLines, c.ignored);
        telmorax::testing::FixtureRun run(settings);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(cli::runCli({"--version"}, run.context), 0);
        const std::string version = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(version.find(c.shown), std::string::npos) << version;
    }
}

} // namespace
} // namespace telmorax::app
