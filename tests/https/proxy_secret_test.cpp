// The password of a proxy URL, in the forms that URL readers take apart before its "@" and in
// valid ones: telmorax-cli as it runs in its process (natively and under Windows), with the
// fixture's CA, never shows a piece of it on its console, standard streams or log file.

#include "cli/cli.h"
#include "files.h"
#include "https_fixture.h"
#include "scoped_environment.h"
#include "settings/settings.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

using telmorax::testing::ScopedEnvironmentVariable;

// The user information of every URL below is made of these; none may be shown.
const char* const secretPieces[] = {"anna", "Xq7", "SECRET"};

const std::string malformed =
    "a proxy URL has no path, query or fragment, and its user name and password write \"/\", "
    "\"?\" and \"#\" percent-encoded)";

// The proxy URLs, each with what the message shows after "not a proxy URL: "; empty: a proxy URL
// (of a port where nothing listens).
const struct {
    std::string url;
    std::string refusal;
} proxyForms[] = {
    {"http://anna:Xq7/SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128 (" + malformed},
    {"http://anna:Xq7#SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128 (" + malformed},
    {"http://anna:Xq7?SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128 (" + malformed},
    {"http:/anna:Xq7SECRET@127.0.0.1:3128", "http:/***@127.0.0.1:3128 (" + malformed},
    {"anna:Xq7://SECRET@127.0.0.1:3128",
     "***@127.0.0.1:3128 (only an http proxy is supported, not this URL)"},
    {"http://anna:Xq7@SECRET@[::1", "http://***@[::1 (not a host name: [::1)"},
    {"http://anna:Xq7SECRET@127.0.0.1:99999", "http://***@127.0.0.1:99999 (not a port: 99999)"},
    {"http://anna:Xq7@SECRET@127.0.0.1:1", ""},
    {"http://anna:Xq7%2FSECRET@127.0.0.1:1", ""},
    {"anna:Xq7SECRET@127.0.0.1:1", ""},
};

void expectNoSecret(const std::string& where, const std::string& text) {
    for (const char* secret : secretPieces) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where << ": "
                                                        << text;
    }
}

// From the environment and from --proxy: the run fails before it reaches the update server, and
// its lines, standard output and error and the log file say what was wrong, without the password.
TEST(ProxySecret, NoPieceOfAProxyPasswordIsShownByTheCommandLineWhateverTheUrlLooksLike) {
    const std::string root = "https://localhost:" + std::to_string(telmorax::testing::httpsFixture().goodPort) + "/";
    for (const auto& form : proxyForms) {
        for (const bool fromTheEnvironment : {true, false}) {
            SCOPED_TRACE(form.url + (fromTheEnvironment ? " in HTTPS_PROXY" : " after --proxy"));
            const telmorax::testing::TemporaryDirectory dir;
            const std::string logFile = dir.corePath() + "\\run.log";
            std::vector<std::string> arguments = {"install", "--version", "2025.0", "--dir",
                                                  dir.corePath() + "\\ziel", "--log", logFile};
            if (!fromTheEnvironment) {
                arguments.insert(arguments.end(), {"--proxy", form.url});
            }
            const ScopedEnvironmentVariable lower("https_proxy", std::nullopt);
            const ScopedEnvironmentVariable proxy(
                "HTTPS_PROXY",
                fromTheEnvironment ? std::optional<std::string>(form.url) : std::nullopt);
            settings::Settings settings = telmorax::testing::fixtureSettings(root);
            const settings::Settings environment = settings::currentSettings();
            settings.httpsProxy = environment.httpsProxy;
            settings.httpsProxyVariable = environment.httpsProxyVariable;
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            int exitCode = -1;
            std::string lines;
            {
                telmorax::testing::FixtureRun run(settings);
                exitCode = cli::runCli(arguments, run.context);
                for (const std::string& line : run.log.lines) {
                    lines += line + "\n";
                }
            }
            const std::string output = ::testing::internal::GetCapturedStdout();
            const std::string error = ::testing::internal::GetCapturedStderr();
            const std::filesystem::path logPath = dir.path() / "run.log";
            const std::string logText = std::filesystem::exists(logPath)
                                            ? telmorax::testing::readFile(logPath)
                                            : std::string();
            if (form.refusal.empty()) {
                const std::string cause = "Ursache: proxy http://127.0.0.1:1: ";
                EXPECT_EQ(exitCode, 1) << lines << error;
                EXPECT_NE(lines.find(cause), std::string::npos) << lines;
                EXPECT_NE(logText.find(cause), std::string::npos) << logText;
            } else if (fromTheEnvironment) {
                const std::string cause = "Ursache: HTTPS_PROXY is not a proxy URL: " + form.refusal;
                EXPECT_EQ(exitCode, 1) << lines << error;
                EXPECT_NE(lines.find(cause + "\n"), std::string::npos) << lines;
                EXPECT_NE(logText.find(cause), std::string::npos) << logText;
            } else {
                EXPECT_EQ(exitCode, 2);
                EXPECT_EQ(error, "telmorax-cli: not a proxy URL: " + form.refusal + "\n" +
                                     cli::cliUsage());
                EXPECT_EQ(logText, "") << "no log was opened";
            }
            expectNoSecret("the lines", lines);
            expectNoSecret("standard output", output);
            expectNoSecret("standard error", error);
            expectNoSecret("the log file", logText);
        }
    }
}

} // namespace
} // namespace telmorax::app
