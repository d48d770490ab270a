// telmorax-cli.exe, in a process of its own, with the user's proxy settings as WinHTTP reads them
// (DefaultConnectionSettings of the user's Connections key, written by the test): whether its run
// tunnels through the fixture's squid or goes direct, by squid's log; and the fixture's proxy
// that asks for NTLM alone, answered by the system's security package with the proxy URL's user,
// or failing with the signed-in user's credentials, which Wine does not keep.

#include "child_process.h"
#include "cli_runs.h"
#include "files.h"
#include "https_fixture.h"
#include "published_release.h"
#include "user_proxy_settings_win.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

class CliUserProxy : public ::testing::Test {
protected:
    void SetUp() override {
        publish({{"teil1.pyd", "Skripte", "", "de", "2025/de", 2025, "Teil 1\n", ""},
                 {"teil2.pyd", "", "", "de", "2025/de", 2025, "Teil 2\n", ""}});
    }

    void TearDown() override {
        for (const char* script : {"proxy.pac", "direct.pac"}) {
            fs::remove(docroot() / script);
        }
    }

    // Installs 2025's German entries into a fresh destination with extra arguments; returns the
    // run and whether teil1.pyd arrived.
    CliRun install(const std::string& extra = "") {
        const TemporaryDirectory destination;
        ChildProcess child(cliProgram(TELMORAX_CLI_PATH,
                                      "install --version 2025.0 --dir '" +
                                          destination.path().string() + "'" + extra,
                                      server()));
        CliRun run = finished(child);
        installed = readFile(destination.path() / "Skripte" / "teil1.pyd") == "Teil 1\n";
        return run;
    }

    static std::string server() {
        return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    }

    // Returns the number of squid's tunnels to the server whose line holds every one of extra,
    // once there are least of them or ten seconds have passed.
    static std::size_t tunnels(std::size_t least, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> parts = {
            "TCP_TUNNEL/200 ", "CONNECT localhost:" + std::to_string(httpsFixture().goodPort) + " "};
        parts.insert(parts.end(), extra.begin(), extra.end());
        return proxyLogLines(parts, least);
    }

    bool installed = false;
    TemporaryDirectory logs;
};

TEST_F(CliUserProxy, EachOfTheUsersSettingsGoesThroughSquidOrDirectAsWinHttpReadsIt) {
    const auto& fixture = httpsFixture();
    const std::string squid = "localhost:" + std::to_string(fixture.proxyPort);
    const std::string plain = "http://localhost:" + std::to_string(fixture.plainPort) + "/";
    writeFile(docroot() / "proxy.pac",
              "function FindProxyForURL(url, host) { return \"PROXY " + squid + "\"; }\n");
    writeFile(docroot() / "direct.pac",
              "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");

    struct Case {
        std::string name;
        std::uint32_t flags; // 1 direct, 2 the fixed proxy, 4 the auto-config script, 8 detection
        std::string proxy, bypass, script;
        bool throughSquid;
    };
    const std::vector<Case> cases = {
        {"the fixed proxy goes through squid", 2, squid, "", "", true},
        {"the https entry of a per-scheme list goes through squid", 2,
         "http=localhost:1;https=" + squid, "", "", true},
        {"the server's host in the bypass list goes direct", 2, squid, "intranet;localhost", "",
         false},
        {"<local> in the bypass list goes direct for a host without a dot", 2, squid, "<local>", "",
         false},
        {"a bypass list of other hosts goes through squid", 2, squid, "*.example;10.*", "", true},
        {"the auto-config script goes through squid", 4, "", "", plain + "proxy.pac", true},
        {"an auto-config script that is not there goes direct", 4, "", "",
         "http://localhost:1/none.pac", false},
        {"an auto-config script that answers DIRECT goes direct past the fixed proxy", 6,
         "localhost:1", "", plain + "direct.pac", false},
        {"automatic detection that finds nothing goes direct", 9, "", "", "", false},
        {"direct settings go direct", 1, "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedUserProxySettings settings(c.flags, c.proxy, c.script, c.bypass);
        const std::size_t before = tunnels(0);
        const CliRun run = install();
        const std::size_t after = tunnels(before + 1);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(installed) << run.output;
        EXPECT_EQ(after, before + (c.throughSquid ? 1 : 0)) << run.output;
    }
}

TEST_F(CliUserProxy, AProxyAskingForNtlmIsAnsweredWithTheProxyUrlsUser) {
    const ScopedUserProxySettings direct(1, "", "");
    const std::string log = (logs.path() / "ntlm.log").string();
    const std::size_t before = tunnels(0, {"OFFICE\\\\alice"});
    const CliRun run = install(" --proxy 'http://OFFICE%5Calice:geheim@127.0.0.1:" +
                               std::to_string(httpsFixture().ntlmProxyPort) + "' --log '" + log +
                               "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(installed) << run.output;
    EXPECT_GT(tunnels(before + 1, {"OFFICE\\\\alice"}), before) << "squid logs the tunnel under "
                                                                 "the proxy URL's user";
    EXPECT_EQ(run.output.find("geheim"), std::string::npos) << run.output;
    const std::string written = readFile(utf8Path(log));
    EXPECT_NE(written, "");
    EXPECT_EQ(written.find("geheim"), std::string::npos) << written;
}

TEST_F(CliUserProxy, NtlmWithoutTheSignedInUsersCredentialsFailsNamingTheProxyAndTheCause) {
    const std::string proxy = "127.0.0.1:" + std::to_string(httpsFixture().ntlmProxyPort);
    const ScopedUserProxySettings settings(2, proxy, "");
    const std::string log = (logs.path() / "ntlm-user.log").string();
    const CliRun run = install(" --log '" + log + "'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_FALSE(installed);
    EXPECT_NE(("\n" + run.output).find("\nSignatur-Datei konnte nicht gelesen werden!\n"),
              std::string::npos)
        << run.output;
    const std::string cause = "proxy http://" + proxy +
                              " asks for NTLM authentication, which failed with the signed-in "
                              "user's credentials: InitializeSecurityContext failed with 0x";
    // The cause line on the console begins with "Ursache: ", in the log after the line's time.
    const auto causeLine = [&cause](const std::string& text, const std::string& before) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(before + "Ursache: ");
            if (at != std::string::npos && (!before.empty() || at == 0) &&
                line.find(cause, at) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(causeLine(run.output, "")) << run.output;
    const std::string written = readFile(utf8Path(log));
    EXPECT_TRUE(causeLine(written, "Z ")) << written;
}

} // namespace
} // namespace telmorax::testing
