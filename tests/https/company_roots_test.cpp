// The company's roots in the roots folder below ProgramData: telmorax-cli, as it runs in its
// process (natively and under Windows), installs from the fixture's server whose certificate the
// other CA issued only when that CA's root lies in the folder, as .crt or .pem; a file beside it
// that does not load is skipped with one line naming it.

#include "cli/cli.h"
#include "core/paths.h"
#include "downloader/ca_search.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/settings.h"
#include "published_release.h"
#include "scoped_environment.h"
#include "veri/run_context.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace telmorax::app {
namespace {

namespace fs = std::filesystem;
using telmorax::testing::httpsFixture;

std::string skippedLine(const fs::path& file) {
    return "Stammzertifikat \xC3\xBC" "bersprungen, die Datei l\xC3\xA4sst sich nicht laden: " +
           platform::displayPath(telmorax::testing::corePath(file));
}

class CompanyRoots : public ::testing::Test {
protected:
    void SetUp() override {
        telmorax::testing::publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "german", ""}});
    }

    // Runs telmorax-cli's install from the server of the other CA into a directory of its own,
    // with cacert.pem of the test CA and the roots folder of this process (ProgramData set);
    // returns the exit code, lines holds the run's lines.
    int install(std::vector<std::string>& lines) const {
        const telmorax::testing::TemporaryDirectory dir;
        const std::string root =
            "https://localhost:" + std::to_string(httpsFixture().otherCaPort) + "/";
        telmorax::testing::CapturingLog log;
        veri::RunContext context(telmorax::testing::fixtureSettings(root),
                                 platform::builtInPublicKey(), false,
                                 downloader::CaSearch{httpsFixture().caDirectory, "",
                                                      platform::pathListSeparator(),
                                                      downloader::trustedRootsDirectory()},
                                 log);
        const int exitCode = runCli({"install", "--version", "2025.0", "--language", "de", "--dir",
                                     dir.corePath() + "\\ziel", "--no-progress"},
                                    context);
        lines = log.lines;
        return exitCode;
    }

    telmorax::testing::TemporaryDirectory programData;
    telmorax::testing::ScopedEnvironmentVariable programDataVariable{"ProgramData",
                                                                     programData.corePath()};
    fs::path roots = programData.path() / "TELMORAX" / "roots";
};

std::string linesOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST_F(CompanyRoots, TheOtherCasRootInTheFolderIsTrustedAsCrtOrPemABrokenFileIsSkippedWithItsLine) {
    const std::string otherRoot = platform::readWholeFile(httpsFixture().otherBundle);
    const std::string broken = platform::readWholeFile(httpsFixture().brokenBundle);
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // name, content
        int exitCode;
        std::vector<std::string> skipped; // the files named by a line
    } cases[] = {
        {"no roots folder", {}, 1, {}},
        {"the root as .crt", {{"firma.crt", otherRoot}}, 0, {}},
        {"the root as .PEM", {{"Firma.PEM", otherRoot}}, 0, {}},
        {"the root under an ending that is not read", {{"firma.cer", otherRoot}}, 1, {}},
        {"a broken file beside the root", {{"kaputt.pem", broken}, {"firma.crt", otherRoot}}, 0,
         {"kaputt.pem"}},
        {"a broken file alone", {{"kaputt.crt", broken}}, 1, {"kaputt.crt"}},
        {"a file that holds no certificate", {{"leer.pem", "kein Zertifikat\n"}}, 1,
         {"leer.pem"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(roots);
        for (const auto& [name, content] : c.files) {
            telmorax::testing::writeFile(roots / name, content);
        }
        std::vector<std::string> lines;
        const int exitCode = install(lines);
        const std::string text = linesOf(lines);
        EXPECT_EQ(exitCode, c.exitCode) << text;
        const bool refused = text.find("certificate verify failed for localhost:" +
                                       std::to_string(httpsFixture().otherCaPort)) !=
                             std::string::npos;
        EXPECT_EQ(refused, c.exitCode != 0) << text;
        std::vector<std::string> skipped;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(skipped),
                     [](const std::string& line) {
                         return line.rfind("Stammzertifikat \xC3\xBC" "bersprungen", 0) == 0;
                     });
        std::vector<std::string> expected;
        for (const std::string& name : c.skipped) {
            expected.push_back(skippedLine(roots / name));
        }
        EXPECT_EQ(skipped, expected) << text;
    }
}

} // namespace
} // namespace telmorax::app
