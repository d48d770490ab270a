// telmorax-cli run without LANG, LANGUAGE and LOCALE: the user's interface language chooses the
// entries it installs and checks. Under Wine the interface language comes from the Unix locale
// that the program is started with (LC_ALL), so it is started from a shell as an admin's script
// starts it, in a folder of its own with cacert.pem; natively the system has no interface
// language, the locale changes nothing and the entries are the German ones. LANG, when set,
// decides over either.

#include "cli_runs.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "unix_shell.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// Returns text in single quotes for the shell.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Returns each regular file below directory by its path relative to it ("/" separated), with
// its content.
std::map<std::string, std::string> filesBelow(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), directory).generic_string()] =
                readFile(entry.path());
        }
    }
    return files;
}

TEST(CliInterfaceLanguage, ChoosesTheEntriesWhenNoVariableNamesALanguage) {
    // Two German entries, one in Skripte and one at the top, and a French one in Skripte.
    const std::vector<Published> release = {
        {"teil1.pyd", "Skripte", "", "de", "2025/de", 2025, "Teil 1\n", ""},
        {"teil2.pyd", "", "", "de", "2025/de", 2025, "Teil 2\n", ""},
        {"partie3.pyd", "Skripte", "", "fr", "2025/fr", 2025, "Partie 3\n", ""},
    };
    publish(release);
    const std::string server = "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    // The test build of telmorax-cli (the build pair's key) with its DLLs, and the test CA beside
    // it, where the program looks for cacert.pem first.
    const TemporaryDirectory work;
    const fs::path built = utf8Path(TELMORAX_CLI_PATH);
    const fs::path program = work.path() / "programm" / built.filename();
    fs::create_directories(program.parent_path());
    for (const auto& item : fs::directory_iterator(built.parent_path())) {
        if (item.path().extension() == ".dll" || item.path() == built) {
            fs::copy_file(item.path(), program.parent_path() / item.path().filename());
        }
    }
    fs::copy_file(utf8Path(platform::displayPath(httpsFixture().caBundle)),
                  program.parent_path() / "cacert.pem");

    struct Case {
        std::string name;
        std::optional<std::string> lang; // LANG, or none
        std::string locale;              // LC_ALL: Wine's interface language
        bool checkOnly;
        std::string windowsLanguage; // the entries' language under Wine ("de" natively)
    };
    const std::vector<Case> cases = {
        {"a French interface language installs the French entries only", std::nullopt,
         "fr_FR.UTF-8", false, "fr"},
        {"an Italian interface language looks for Italian entries", std::nullopt, "it_CH.UTF-8",
         true, "it"},
        {"LANG German decides over a French interface language", "de_DE.UTF-8", "fr_FR.UTF-8",
         true, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string language = onWindows ? c.windowsLanguage : "de";
        const TemporaryDirectory destination;
        const fs::path output = work.path() / "output.txt";
        const fs::path state = utf8Path(platform::displayPath(testStateDirectory()));
        const std::string script =
            "env -u LANG -u LANGUAGE -u LOCALE -u LC_ALL -u LC_MESSAGES -u https_proxy "
            "-u HTTPS_PROXY -u no_proxy -u NO_PROXY " +
            (c.lang ? "LANG=" + *c.lang + " " : std::string()) + "LC_ALL=" + c.locale +
            " XDG_STATE_HOME=" + quoted(unixPathOf(state)) + " LOCALAPPDATA=" +
            quoted(state.string()) + " TELMORAX_UPDATE_SERVER_ROOT=" + quoted(server) + " " +
            programWords(program) + " install --version 2025.0 --dir " +
            quoted(destination.path().string()) + (c.checkOnly ? " --check-only" : "") + " >" +
            quoted(unixPathOf(output)) + " 2>&1 </dev/null";
        CliRun run{runUnixScript(script, work.path()), ""};
        for (const char ch : readFile(output)) {
            if (ch != '\r') {
                run.output += ch;
            }
        }

        std::map<std::string, std::string> entries;
        for (const Published& entry : release) {
            if (entry.language == language) {
                entries[(entry.ort.empty() ? "" : entry.ort + "/") + entry.name] = entry.content;
            }
        }
        if (!c.checkOnly) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(filesBelow(destination.path()), entries) << run.output;
            continue;
        }
        if (entries.empty()) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find("Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr "
                                      "das Jahr 2025 und die Sprache \"" +
                                      language + "\"."),
                      std::string::npos)
                << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 3) << run.output;
            const std::string count = std::to_string(entries.size());
            EXPECT_NE(run.output.find("Dateien gesamt: " + count + "   update vorhanden f\xC3\xBCr: " +
                                      count + "\n"),
                      std::string::npos)
                << run.output;
        }
        EXPECT_TRUE(fs::is_empty(destination.path()));
    }
}

} // namespace
} // namespace telmorax::testing
