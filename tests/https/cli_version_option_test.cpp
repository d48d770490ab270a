// What --version of telmorax-cli (under Wine telmorax-cli.exe) prints, started as a process of
// its own: the shipped program with the configured keys, server root, time-outs and list rule,
// and the test programs with one key, two keys in their order and the other key alone; each
// fingerprint as openssl computes it of the key files, each line ended by a line feed alone.

#include "child_process.h"
#include "cli_runs.h"
#include "files.h"
#include "platform/filesystem.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// Returns the words of text between commas (nothing of an empty text).
std::vector<std::string> commaSeparated(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, ',');) {
        words.push_back(word);
    }
    return words;
}

// Returns the fingerprints of the build pair's and the other pair's public key, in this order,
// as `openssl pkey -pubin -outform DER | sha256sum` printed them at build time.
std::vector<std::string> testKeyFingerprints() {
    std::istringstream lines(readFile(utf8Path(TELMORAX_TEST_KEY_FINGERPRINTS_FILE)));
    std::vector<std::string> fingerprints;
    for (std::string line; std::getline(lines, line);) {
        fingerprints.push_back(line.substr(0, line.find(' ')));
    }
    return fingerprints;
}

// Returns the lines of --version of a program with the keys of those fingerprints.
std::string versionLines(const std::vector<std::string>& fingerprints, const std::string& root,
                         int connect, int stall, bool signedOnly) {
    std::string text = std::string("telmorax-cli ") + TELMORAX_VERSION_TEXT + "\n";
    for (const std::string& fingerprint : fingerprints) {
        text += "public key SHA-256: " + fingerprint + "\n";
    }
    return text + "update server root: " + root + "\nconnect time-out (seconds): " +
           std::to_string(connect) + "\nstall time-out (seconds): " + std::to_string(stall) +
           "\nonly signed signature lists: " + (signedOnly ? "yes" : "no") + "\n";
}

// Returns the lines of each setting with its source: the server root from source, no proxy, no
// language chosen (natively the built-in German, under Wine the Windows interface language) and
// no start jitter.
std::string settingLines(const std::string& root, const std::string& source) {
    return "update server root: " + root + " (" + source +
           ")\nproxy: system setting (built-in)\nlanguage: de (" +
           (onWindows ? "Windows interface language" : "built-in") +
           ")\nstart jitter (seconds): 0 (built-in)\n";
}

// Returns the program with arguments in place (an empty directory as its working directory, its
// home and its local application data), without a variable of the environment that names a
// server root, a proxy, a language, a start jitter or a registry file; root, when given, as the
// server root.
ChildProgram versionProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const fs::path& place, const std::optional<std::string>& root) {
    ChildProgram child;
    child.program = utf8Path(program);
    child.arguments = arguments;
    child.workingDirectory = place;
    for (const char* name :
         {"TELMORAX_UPDATE_SERVER_ROOT", "TELMORAX_REGISTRY_FILE", "https_proxy", "HTTPS_PROXY",
          "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "LANG", "LANGUAGE", "LOCALE",
          "LC_ALL", "LC_MESSAGES", "TELMORAX_START_JITTER"}) {
        child.environment[name] = std::nullopt;
    }
    const std::string placeText = platform::displayPath(corePath(place));
    child.environment[onWindows ? "LOCALAPPDATA" : "XDG_STATE_HOME"] = placeText;
    if (!onWindows) {
        child.environment["HOME"] = placeText;
    }
    if (root) {
        child.environment["TELMORAX_UPDATE_SERVER_ROOT"] = *root;
    }
    return child;
}

struct VersionCase {
    std::string program;
    std::optional<std::string> root; // the variable TELMORAX_UPDATE_SERVER_ROOT, if any
    std::string expected;
};

TEST(CliVersion, EachProgramPrintsItsVersionKeysServerTimeOutsListRuleAndSettingsAndNothingElse) {
    const std::vector<std::string> testKeys = testKeyFingerprints();
    ASSERT_EQ(testKeys.size(), 2u) << TELMORAX_TEST_KEY_FINGERPRINTS_FILE;
    for (const std::string& fingerprint : testKeys) {
        ASSERT_EQ(fingerprint.size(), 64u) << fingerprint;
    }
    const std::vector<std::string> shippedKeys = commaSeparated(TELMORAX_SHIPPED_KEY_FINGERPRINTS);
    ASSERT_FALSE(shippedKeys.empty());
    const std::string build = testKeys[0];
    const std::string other = testKeys[1];
    const std::string root = "https://updates.example.invalid/telmorax/";
    const std::string fromTheEnvironment =
        settingLines(root, "environment TELMORAX_UPDATE_SERVER_ROOT");
    const auto testProgram = [&](const std::vector<std::string>& keys) {
        return versionLines(keys, root, TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS,
                            TELMORAX_TEST_STALL_TIMEOUT_SECONDS, false) +
               fromTheEnvironment;
    };
    std::vector<VersionCase> cases = {
        // The shipped program: the configured keys, time-outs and rule, and its own root.
        {TELMORAX_SHIPPED_CLI_PROGRAM, std::nullopt,
         versionLines(shippedKeys, TELMORAX_SHIPPED_UPDATE_SERVER_ROOT,
                      TELMORAX_CONNECT_TIMEOUT_SECONDS, TELMORAX_STALL_TIMEOUT_SECONDS,
                      TELMORAX_REQUIRE_SIGNED_LIST != 0) +
             settingLines(TELMORAX_SHIPPED_UPDATE_SERVER_ROOT, "built-in")},
        {TELMORAX_CLI_KEYS_BUILD, root, testProgram({build})},
        // The next key shipped beside the current one: both, in the order of the key file.
        {TELMORAX_CLI_KEYS_BUILD_OTHER, root, testProgram({build, other})},
        {TELMORAX_CLI_KEYS_OTHER, root, testProgram({other})},
    };
    if (!std::string(TELMORAX_PUBLISH_PROGRAM).empty()) {
        cases.push_back({TELMORAX_PUBLISH_PROGRAM, std::nullopt,
                         std::string("telmorax-publish ") + TELMORAX_VERSION_TEXT + "\n"});
    }
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.program);
        // In an empty directory that is also the home and the state: --version writes nothing.
        const TemporaryDirectory place;
        const std::optional<ChildResult> shown =
            runChild(versionProgram(c.program, {"--version"}, place.path(), c.root));
        ASSERT_TRUE(shown.has_value()) << "the program still ran after five minutes";
        EXPECT_EQ(shown->exitCode, 0);
        // As the program wrote them: each line ends in a line feed alone, under Windows too.
        EXPECT_EQ(shown->output, c.expected);
        EXPECT_EQ(shown->error, "");
        EXPECT_TRUE(fs::is_empty(place.path()));

        const std::optional<ChildResult> extra =
            runChild(versionProgram(c.program, {"--version", "extra"}, place.path(), c.root));
        ASSERT_TRUE(extra.has_value()) << "the program still ran after five minutes";
        EXPECT_EQ(extra->exitCode, 2);
        EXPECT_EQ(extra->output, "");
    }
}

} // namespace
} // namespace telmorax::testing
