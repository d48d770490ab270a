// The company's roots in the roots folder below ProgramData: telmorax-cli, as it runs in its
// process (natively and under Windows), installs from the fixture's server whose certificate the
// other CA issued only when that CA's root lies in the folder, as .crt or .pem; a file beside it
// that does not load is skipped with one line naming it; the folder, the TELMORAX folder above it
// or a file that someone who is no administrator may change is skipped with its line.

#include "cli/cli.h"
#include "core/paths.h"
#include "downloader/tls/ca_search.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "scoped_environment.h"
#include "settings/settings.h"
#include "unix_access.h"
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

// Builds the whole line expected for a file that does not load, its path in the form shown to
// users. The literal is split after \xBC because the following b is a hexadecimal digit and would
// otherwise be read as part of the escape.
std::string skippedLine(const fs::path& file) {
    return "Stammzertifikat \xC3\xBC" "bersprungen, die Datei l\xC3\xA4sst sich nicht laden: " +
           platform::displayPath(telmorax::testing::corePath(file));
}

// Each test gets a ProgramData of its own, so roots laid down by one test cannot make the server
// trusted in another.
class CompanyRoots : public ::testing::Test {
protected:
    // Publishes one file for 2025 in German, which matches the version and language that install
    // asks for, so the outcome of a run turns on whether the server's certificate is accepted.
    void SetUp() override {
        telmorax::testing::publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "german", ""}});
    }

    // Runs telmorax-cli's install from the server of the other CA into a directory of its own,
    // with cacert.pem of the test CA and the roots folder of this process (ProgramData set);
    // returns the exit code, lines holds the run's lines.
    int install(std::vector<std::string>& lines) const {
        // New for each call, so a case does not meet files that an earlier case installed.
        const telmorax::testing::TemporaryDirectory dir;
        // The certificate at this port comes from the other CA, while caDirectory below holds only
        // the test CA's cacert.pem. Without a usable root in the folder the connection is
        // therefore refused.
        const std::string root =
            "https://localhost:" + std::to_string(httpsFixture().otherCaPort) + "/";
        telmorax::testing::CapturingLog log;
        veri::RunContext context(
            telmorax::testing::fixtureSettings(root), settings::builtInPublicKey(), false,
            downloader::CaSearch{httpsFixture().caDirectory, "", platform::pathListSeparator(),
                                 downloader::trustedRootsDirectory()},
            log);
        // runCli is called within the test's process, which is why setting ProgramData for this
        // process is enough to point the run at the test's folder.
        const int exitCode = cli::runCli({"install", "--version", "2025.0", "--language", "de",
                                          "--dir", dir.corePath() + "\\ziel", "--no-progress"},
                                         context);
        lines = log.lines;
        return exitCode;
    }

    // Must stay declared before the next two members, which are initialised from its path. Members
    // are destroyed in reverse order, so the variable's object goes before the directory it names.
    telmorax::testing::TemporaryDirectory programData;
    telmorax::testing::ScopedEnvironmentVariable programDataVariable{"ProgramData",
                                                                     programData.corePath()};
    // Only the path is formed here; the folder does not exist until a test writes a file into it.
    fs::path roots = programData.path() / "TELMORAX" / "roots";
};

// Joins the lines into one text, which serves both for searching and as the message of a failed
// expectation.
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
    // The rows with firma.crt, Firma.PEM and firma.cer hold the same bytes, so their different
    // exit codes come from the name alone: the ending decides whether a file is read, and its case
    // does not matter.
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
        // Clears the files of the case before. A missing folder is no error for remove_all, and a
        // case without files leaves the folder absent, as the first one needs.
        fs::remove_all(roots);
        for (const auto& [name, content] : c.files) {
            telmorax::testing::writeFile(roots / name, content);
        }
        std::vector<std::string> lines;
        const int exitCode = install(lines);
        const std::string text = linesOf(lines);
        EXPECT_EQ(exitCode, c.exitCode) << text;
        // Exit code 1 alone could have another cause, so the refusal is also looked for by its
        // message, with the port of the other CA's server.
        const bool refused = text.find("certificate verify failed for localhost:" +
                                       std::to_string(httpsFixture().otherCaPort)) !=
                             std::string::npos;
        EXPECT_EQ(refused, c.exitCode != 0) << text;
        std::vector<std::string> skipped;
        // rfind with position 0 can only match at the start, which makes it a prefix test. Any
        // skip line for a certificate file is caught, whatever its reason, so an unexpected one
        // fails the comparison below.
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(skipped),
                     [](const std::string& line) {
                         return line.rfind("Stammzertifikat \xC3\xBC" "bersprungen", 0) == 0;
                     });
        std::vector<std::string> expected;
        for (const std::string& name : c.skipped) {
            expected.push_back(skippedLine(roots / name));
        }
        // Comparing whole vectors also checks number and order: a line logged twice or a line for
        // the sound firma.crt fails the case.
        EXPECT_EQ(skipped, expected) << text;
    }
}

// The lines that skip a folder or file of the roots.
std::vector<std::string> skippedLines(const std::vector<std::string>& lines) {
    std::vector<std::string> skipped;
    // Takes both kinds of line, for a file and for a folder, and keeps them in the order of the
    // run.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(skipped),
                 [](const std::string& line) {
                     return line.rfind("Stammzertifikat \xC3\xBC" "bersprungen", 0) == 0 ||
                            line.rfind("Ordner der Stammzertifikate", 0) == 0;
                 });
    return skipped;
}

TEST_F(CompanyRoots, AFolderOrFileThatUsersWhoAreNoAdministratorsMayChangeIsSkippedWithItsLine) {
    const std::string otherRoot = platform::readWholeFile(httpsFixture().otherBundle);
    const fs::path company = roots.parent_path();
    const fs::path firma = roots / "firma.crt";
    const fs::path zusatz = roots / "zusatz.pem";
    const auto shown = [](const fs::path& path) {
        return platform::displayPath(telmorax::testing::corePath(path));
    };
    // Expected for write access of the group as well as of others; the two ownerFolder and
    // ownerFile texts below stand for a wrong owner instead. The path is appended in each case.
    const std::string othersFolder = "Ordner der Stammzertifikate \xC3\xBC"
                                     "bersprungen, ihn d\xC3\xBCrfen auch Benutzer ohne "
                                     "Administratorrechte \xC3\xA4ndern: ";
    const std::string ownerFolder =
        "Ordner der Stammzertifikate \xC3\xBC" "bersprungen, sein Besitzer ist kein Administrator: ";
    const std::string othersFile = "Stammzertifikat \xC3\xBC" "bersprungen, die Datei d\xC3\xBCrfen "
                                   "auch Benutzer ohne Administratorrechte \xC3\xA4ndern: ";
    const std::string ownerFile = "Stammzertifikat \xC3\xBC"
                                  "bersprungen, der Besitzer der Datei ist kein Administrator: ";
    // Each case departs from the sound state in at most one point. When a folder is skipped,
    // exactly one line is expected, naming that folder: for the TELMORAX folder there is no second
    // line for roots or the file below it.
    const struct {
        const char* what;
        const char* command; // run on target; none: the folder and file as an admin leaves them
        fs::path target;
        bool groupWrite;     // the case needs the group's write bit shown
        int exitCode;
        std::vector<std::string> skipped;
    } cases[] = {
        {"root's folder 0755 and file 0644", nullptr, {}, false, 0, {}},
        {"others may write the folder", "chmod o+w", roots, false, 1, {othersFolder + shown(roots)}},
        {"others may write the folder, sticky", "chmod o+wt", roots, false, 1,
         {othersFolder + shown(roots)}},
        {"the group may write the folder", "chmod g+w", roots, true, 1,
         {othersFolder + shown(roots)}},
        {"others may write the TELMORAX folder", "chmod o+w", company, false, 1,
         {othersFolder + shown(company)}},
        {"the folder belongs to a user", "chown 65534", roots, false, 1,
         {ownerFolder + shown(roots)}},
        {"the TELMORAX folder belongs to a user", "chown 65534", company, false, 1,
         {ownerFolder + shown(company)}},
        {"others may write the file", "chmod o+w", firma, false, 1, {othersFile + shown(firma)}},
        {"the group may write the file", "chmod g+w", firma, true, 1,
         {othersFile + shown(firma)}},
        {"the file belongs to a user", "chown 65534", firma, false, 1,
         {ownerFile + shown(firma)}},
        {"a sound file beside one others may write", "chmod o+w", zusatz, false, 0,
         {othersFile + shown(zusatz)}},
    };
    for (const auto& c : cases) {
        if (c.groupWrite && !telmorax::testing::groupWriteShown()) {
            continue; // the Windows descriptor of it: tests/downloader/admin_only_test.cpp
        }
        SCOPED_TRACE(c.what);
        // Removes the TELMORAX folder too, not just roots, since the case before may have changed
        // its mode or owner.
        fs::remove_all(company);
        telmorax::testing::writeFile(firma, otherRoot);
        telmorax::testing::writeFile(zusatz, otherRoot);
        // Sets owner and mode explicitly, because those of new files and folders depend on the
        // user and umask of the test process. The recursive chown on roots covers both files as
        // well.
        telmorax::testing::changeUnixAccess("chown 0:0", company);
        telmorax::testing::changeUnixAccess("chmod 0755", company);
        telmorax::testing::changeUnixAccess("chown -R 0:0", roots);
        telmorax::testing::changeUnixAccess("chmod 0755", roots);
        telmorax::testing::changeUnixAccess("chmod 0644", firma);
        telmorax::testing::changeUnixAccess("chmod 0644", zusatz);
        // zusatz.pem holds the same root as firma.crt. Left in place, it would let the install
        // succeed although firma.crt is skipped, and the expected exit code 1 would not come. In
        // the last case it stays as the changed file: it is skipped with its line, firma.crt is
        // still trusted and the exit code is 0.
        if (c.target != zusatz) {
            fs::remove(zusatz); // the root in firma.crt alone
        }
        // Comes after the sound state is set, or the chmod and chown above would undo it. For
        // example, o+w turns the folder's 0755 into 0757 and the file's 0644 into 0646.
        if (c.command != nullptr) {
            telmorax::testing::changeUnixAccess(c.command, c.target);
        }
        std::vector<std::string> lines;
        const int exitCode = install(lines);
        const std::string text = linesOf(lines);
        EXPECT_EQ(exitCode, c.exitCode) << text;
        const bool refused = text.find("certificate verify failed for localhost:" +
                                       std::to_string(httpsFixture().otherCaPort)) !=
                             std::string::npos;
        // Ties the exit code to the certificate: a case that expects 0 must not show the refusal,
        // and one that expects 1 must show it.
        EXPECT_EQ(refused, c.exitCode != 0) << text;
        EXPECT_EQ(skippedLines(lines), c.skipped) << text;
    }
    // Takes away the tree with the owners and modes set above before the fixture's own directory
    // is cleaned up.
    fs::remove_all(company);
}

} // namespace
} // namespace telmorax::app
