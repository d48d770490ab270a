// A change of the signing key as the publisher and the offices go through it, with the real
// programs: telmorax-publish signs a release with the current key (the build pair's, A) and then
// with the next one (the other pair's, B); telmorax-cli carries A alone (today's program), A and
// B (the program that ships the next key beside the current one) or B alone (the program after
// the old key was dropped). And what --version of both programs prints. Natively and under Wine
// (telmorax-cli.exe) alike; the publisher is the native telmorax-publish in both, started by a
// Unix shell.

#include "child_process.h"
#include "cli_runs.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "signing.h"
#include "unix_shell.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Returns text quoted as one word of a Unix shell.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (const char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

// Returns the Unix path of a file quoted as one shell word; of one that does not exist yet, the
// Unix path of the nearest directory that does, with the rest of the path after it.
std::string unixWord(const fs::path& path) {
    fs::path existing = path;
    fs::path rest;
    while (!fs::exists(existing) && existing.has_relative_path()) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    return quoted(rest.empty() ? unixPathOf(existing)
                               : unixPathOf(existing) + "/" + rest.generic_string());
}

// Returns the text without the carriage returns of Windows's text mode.
std::string withoutCarriageReturns(const std::string& text) {
    std::string lines;
    for (const char c : text) {
        if (c != '\r') {
            lines += c;
        }
    }
    return lines;
}

// Runs a Unix shell command line with standard output and standard error kept apart.
ProgramRun runCommand(const std::string& command, const fs::path& work) {
    const fs::path out = work / "stdout.txt";
    const fs::path err = work / "stderr.txt";
    fs::remove(out);
    fs::remove(err);
    ProgramRun run;
    run.exitCode =
        runUnixScript(command + " >" + unixWord(out) + " 2>" + unixWord(err), work);
    run.out = fs::exists(out) ? readFile(out) : "";
    run.err = fs::exists(err) ? readFile(err) : "";
    return run;
}

// Returns the shell words that start the native telmorax-publish with arguments (under Wine the
// one of TELMORAX_NATIVE_BUILD, when set, as scripts/wine-tests.sh takes it).
std::string publisher(const std::string& arguments) {
    const std::optional<std::string> nativeBuild =
        onWindows ? platform::environmentVariable("TELMORAX_NATIVE_BUILD") : std::nullopt;
    return quoted(nativeBuild ? *nativeBuild + "/src/telmorax-publish" : TELMORAX_PUBLISH_PATH) +
           " " + arguments;
}

// Returns the path as the program's user writes it (and the program shows it).
std::string shownPath(const fs::path& path) {
    return platform::displayPath(corePath(path));
}

std::string serverRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}

// The key change: a release tree, the keys' files, the programs and a state directory per run
// of the program (each program keeps its own record of accepted lists, as each office PC does).
class KeyChange : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(work.path() / "release" / "manifest.txt",
                  "teil1.pyd\tSkripte\t\tde\t2025\t2025/de\nteil2.pyd\t\t\tde\t2025\t2025/de\n");
        writeFile(keysAB, buildPublicKeyText() + otherPublicKeyText());
        writeFile(keyA, buildPublicKeyText());
        writeFile(keyB, otherPublicKeyText());
    }

    // Publishes teil1.pyd and teil2.pyd with content, signed with privateKey; a list version
    // above 0 also signs the list with it.
    void release(const std::string& content, const std::string& privateKey, int listVersion,
                 const std::string& passphraseFile = "") {
        // Each release starts the tree's list anew, so that the releases of several keys and
        // versions can follow one another here; what release demands of the list it replaces
        // is tested on its own.
        fs::remove(docroot() / "software" / "allplan" / "signaturen.json.gz");
        fs::remove(docroot() / "software" / "allplan" / "signaturen.json.sig.gz");
        writeFile(work.path() / "release" / "teil1.pyd", content + " 1\n");
        writeFile(work.path() / "release" / "teil2.pyd", content + " 2\n");
        std::string command = publisher(
            "release --manifest " + unixWord(work.path() / "release" / "manifest.txt") +
            " --key " + unixWord(utf8Path(privateKey)) + " --out " + unixWord(docroot()));
        if (listVersion > 0) {
            // The list was removed above: no client of this tree has one that must be exceeded.
            command += " --list-version " + std::to_string(listVersion) +
                       " --valid-days 30 --first-release";
        } else {
            command += " --unsigned";
        }
        if (!passphraseFile.empty()) {
            command += " --passphrase-file " + unixWord(utf8Path(passphraseFile));
        }
        const ProgramRun published = runCommand(command, work.path());
        ASSERT_EQ(published.exitCode, 0) << published.err;
        stampPublished();
    }

    // Runs an install of destination by program as an admin's script starts it, keeping the state
    // of accepted lists in the directory state (the program's local application data).
    ProgramRun install(const std::string& program, const fs::path& destination,
                       const std::string& state) {
        ChildProgram child;
        child.program = utf8Path(program);
        child.arguments = {"install", "--version", "2025.0", "--dir",
                           shownPath(destination)};
        child.environment = adminEnvironment(serverRoot());
        const fs::path stateDirectory = work.path() / "state" / state;
        fs::create_directories(stateDirectory);
        child.environment[onWindows ? "LOCALAPPDATA" : "XDG_STATE_HOME"] =
            shownPath(stateDirectory);
        ChildProcess started(child);
        const std::optional<ChildResult> result = started.wait(std::chrono::minutes(5));
        if (!result) {
            started.send(ChildSignal::kill);
            ADD_FAILURE() << program << " still ran after five minutes";
            return {};
        }
        return {result->exitCode, outputOf(*result), withoutCarriageReturns(result->error)};
    }

    ProgramRun verify(const fs::path& publicKeys) {
        return runCommand(publisher("verify " + unixWord(docroot()) + " --key " +
                                    unixWord(publicKeys)),
                          work.path());
    }

    TemporaryDirectory work;
    const fs::path keysAB = work.path() / "keys-a-b.pem";
    const fs::path keyA = work.path() / "key-a.pem";
    const fs::path keyB = work.path() / "key-b.pem";
    const std::string programA = TELMORAX_CLI_PATH;
    const std::string programAB = TELMORAX_CLI_BUILD_OTHER_PATH;
    const std::string programB = TELMORAX_CLI_OTHER_PATH;
};

// Returns the output with every line of a signature text in one form: the lines are the same
// whichever key made the signatures.
std::string withoutSignatureTexts(const std::string& output) {
    std::string out;
    std::size_t begin = 0;
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        end = end == std::string::npos ? output.size() : end + 1;
        const std::string line = output.substr(begin, end - begin);
        out += line.starts_with("signatur ") ? "signatur <Base64>\n" : line;
        begin = end;
    }
    return out;
}

// Returns whether line (without its line feed) is one of the output's lines.
bool hasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// The line of a list whose signature no key of the program verifies.
const std::string listRefused = "Die Signatur der Signaturliste ist ung\xC3\xBCltig: die Liste wurde "
                                "ver\xC3\xA4ndert oder nicht vom Herausgeber signiert.";

int signatureTextLines(const std::string& output) {
    int count = 0;
    for (std::size_t at = output.find("signatur "); at != std::string::npos;
         at = output.find("signatur ", at + 1)) {
        count += at == 0 || output[at - 1] == '\n';
    }
    return count;
}

TEST_F(KeyChange, ProgramsWithBothKeysTakeEitherSignerAndAProgramWithoutTheSignersKeyRefuses) {
    const fs::path destAB = work.path() / "dest-a-b";
    const fs::path destB = work.path() / "dest-b";
    const fs::path destA = work.path() / "dest-a";

    // The release signed with the current key A.
    release("Teil von A", buildPrivateKeyPath(), 1);
    const ProgramRun firstAB = install(programAB, destAB, "a-b");
    EXPECT_EQ(firstAB.exitCode, 0) << firstAB.out << firstAB.err;
    EXPECT_EQ(readFile(destAB / "Skripte" / "teil1.pyd"), "Teil von A 1\n");
    EXPECT_NE(firstAB.out.find("Signaturliste signiert: Listenversion 1, "), std::string::npos)
        << firstAB.out;
    const ProgramRun refusedB = install(programB, destB, "b");
    EXPECT_EQ(refusedB.exitCode, 1) << refusedB.out;
    EXPECT_TRUE(hasLine(refusedB.out, listRefused)) << refusedB.out;
    EXPECT_EQ(signatureTextLines(refusedB.out), 1) << refusedB.out;
    EXPECT_FALSE(fs::exists(destB / "Skripte")) << "nothing of a refused list is written";
    EXPECT_EQ(verify(keysAB).exitCode, 0);
    const ProgramRun verifiedByB = verify(keyB);
    EXPECT_EQ(verifiedByB.exitCode, 1);
    EXPECT_NE(verifiedByB.err.find("the signature does not verify"), std::string::npos)
        << verifiedByB.err;

    // The release signed with the next key B: the program with both keys takes it as an update.
    release("Teil von B", otherPrivateKeyPath(), 2);
    const ProgramRun secondAB = install(programAB, destAB, "a-b");
    EXPECT_EQ(secondAB.exitCode, 0) << secondAB.out << secondAB.err;
    EXPECT_EQ(readFile(destAB / "Skripte" / "teil1.pyd"), "Teil von B 1\n");
    EXPECT_EQ(readFile(destAB / "teil2.pyd"), "Teil von B 2\n");
    const ProgramRun takenByB = install(programB, destB, "b");
    EXPECT_EQ(takenByB.exitCode, 0) << takenByB.out << takenByB.err;
    EXPECT_EQ(readFile(destB / "Skripte" / "teil1.pyd"), "Teil von B 1\n");
    const ProgramRun refusedA = install(programA, destA, "a");
    EXPECT_EQ(refusedA.exitCode, 1);
    EXPECT_TRUE(hasLine(refusedA.out, listRefused)) << refusedA.out;
    EXPECT_EQ(signatureTextLines(refusedA.out), 1) << refusedA.out;
    EXPECT_FALSE(fs::exists(destA / "Skripte"));
    EXPECT_EQ(verify(keysAB).exitCode, 0);
    EXPECT_EQ(verify(keyA).exitCode, 1);

    // B's program refusing A's release wrote the lines that A's program writes refusing B's.
    EXPECT_EQ(withoutSignatureTexts(refusedB.out), withoutSignatureTexts(refusedA.out));
    EXPECT_EQ(refusedB.err, refusedA.err);
}

TEST_F(KeyChange, AReleaseOfAThirdKeyIsRefusedByEveryProgramWithTheLinesOfOneKey) {
    // A key that none of the programs carries, made by the publisher's tool in a directory that
    // does not exist yet.
    const fs::path third = work.path() / "keys" / "third";
    const ProgramRun keygen = runCommand(publisher("keygen --out " + unixWord(third)), work.path());
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    const fs::path dest = work.path() / "dest";
    struct Case {
        const char* name;
        int listVersion; // 0: an unsigned list, each file's signature refused
        const char* refusal;
    };
    for (const Case& c : {Case{"a signed list", 5, "Die Signatur der Signaturliste ist ung"},
                          Case{"an unsigned list", 0, "Fehler: teil1.pyd Signatur falsch!\n"}}) {
        SCOPED_TRACE(c.name);
        release("Teil vom dritten", (third / "private.pem").string(), c.listVersion);
        std::vector<ProgramRun> runs;
        for (const std::string& program : {programA, programAB, programB}) {
            runs.push_back(install(program, dest,
                                   std::to_string(c.listVersion) + "-" +
                                       std::to_string(runs.size())));
            EXPECT_EQ(runs.back().exitCode, 1) << program << ": " << runs.back().out;
            EXPECT_NE(runs.back().out.find(c.refusal), std::string::npos) << runs.back().out;
        }
        EXPECT_FALSE(fs::exists(dest / "Skripte"));
        EXPECT_EQ(runs[1].out, runs[0].out) << "two keys write what one key writes";
        EXPECT_EQ(runs[2].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        if (c.listVersion > 0) {
            EXPECT_EQ(signatureTextLines(runs[1].out), 1) << runs[1].out;
        }
    }
}

TEST_F(KeyChange, AnEncryptedKeySignsAReleaseThatTheProgramsTake) {
    const fs::path keys = work.path() / "encrypted";
    const fs::path passphrase = work.path() / "passphrase.txt";
    writeFile(passphrase, "Rotation im Fr\xC3\xBChjahr\r\n");
    const ProgramRun keygen = runCommand(
        publisher("keygen --out " + unixWord(keys) + " --passphrase-file " + unixWord(passphrase)),
        work.path());
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    EXPECT_EQ(readFile(keys / "private.pem").rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0),
              0u);
    release("Teil verschluesselt", (keys / "private.pem").string(), 3, passphrase.string());
    const ProgramRun verified = verify(keys / "public.pem");
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_NE(verified.out.find("verified: 2 entries; signed list: Listenversion 3"),
              std::string::npos)
        << verified.out;
}

#ifndef _WIN32
// Under Wine the --version lines of telmorax-cli.exe are checked by scripts/wine-tests.sh.

// Returns what `openssl pkey -pubin -in FILE -outform DER | sha256sum` prints of each key in
// the PEM file (one or several one after another): its 64 hexadecimal digits.
std::vector<std::string> opensslFingerprints(const std::string& pemFile, const fs::path& work) {
    const std::string text = readFile(utf8Path(pemFile));
    const std::string marker = "-----BEGIN PUBLIC KEY-----";
    std::vector<std::string> fingerprints;
    for (auto at = text.find(marker); at != std::string::npos;) {
        const auto next = text.find(marker, at + marker.size());
        const fs::path key = work / "one-key.pem";
        writeFile(key, text.substr(at, next == std::string::npos ? next : next - at));
        const ProgramRun digest = runCommand(
            "openssl pkey -pubin -in '" + key.string() + "' -outform DER | sha256sum", work);
        EXPECT_EQ(digest.exitCode, 0) << digest.err;
        EXPECT_EQ(digest.out.size(), 64u + 4u) << "64 digits, \"  -\" and the line end";
        fingerprints.push_back(digest.out.substr(0, 64));
        at = next;
    }
    return fingerprints;
}

// The lines of telmorax-cli --version for a program whose keys are those of the PEM files.
std::string cliVersionLines(const std::vector<std::string>& keyFiles, const std::string& root,
                            int connect, int stall, bool signedOnly, const fs::path& work) {
    std::string text = std::string("telmorax-cli ") + TELMORAX_PROGRAM_VERSION + "\n";
    for (const std::string& file : keyFiles) {
        for (const std::string& fingerprint : opensslFingerprints(file, work)) {
            text += "public key SHA-256: " + fingerprint + "\n";
        }
    }
    return text + "update server root: " + root + "\nconnect time-out (seconds): " +
           std::to_string(connect) + "\nstall time-out (seconds): " + std::to_string(stall) +
           "\nonly signed signature lists: " + (signedOnly ? "yes" : "no") + "\n";
}

TEST(Version, EachProgramPrintsItsVersionKeysServerTimeOutsAndListRuleAndDoesNothingElse) {
    const TemporaryDirectory work;
    const std::string build = testKeyPath("build-public.pem");
    const std::string other = testKeyPath("other-public.pem");
    const std::string root = "https://updates.example.invalid/telmorax/";
    struct Case {
        std::string program;
        std::string environment;
        std::string expected;
    };
    // No variable nor registry that names a proxy or a language: each setting's source shows.
    const std::string unset = "-u TELMORAX_REGISTRY_FILE -u https_proxy -u HTTPS_PROXY -u all_proxy "
                              "-u ALL_PROXY -u LANG -u LANGUAGE -u LOCALE -u TELMORAX_START_JITTER ";
    const auto settingLines = [](const std::string& shownRoot, const std::string& source) {
        return "update server root: " + shownRoot + " (" + source +
               ")\nproxy: system setting (built-in)\nlanguage: de (built-in)\n"
               "start jitter (seconds): 0 (built-in)\n";
    };
    const std::string fromTheEnvironment =
        settingLines(root, "environment TELMORAX_UPDATE_SERVER_ROOT");
    const std::vector<Case> cases = {
        {TELMORAX_CLI_PATH, unset + "TELMORAX_UPDATE_SERVER_ROOT='" + root + "'",
         cliVersionLines({build}, root, TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS,
                         TELMORAX_TEST_STALL_TIMEOUT_SECONDS, false, work.path()) +
             fromTheEnvironment},
        {TELMORAX_CLI_BUILD_OTHER_PATH, unset + "TELMORAX_UPDATE_SERVER_ROOT='" + root + "'",
         cliVersionLines({build, other}, root, TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS,
                         TELMORAX_TEST_STALL_TIMEOUT_SECONDS, false, work.path()) +
             fromTheEnvironment},
        {TELMORAX_CLI_OTHER_PATH, unset + "TELMORAX_UPDATE_SERVER_ROOT='" + root + "'",
         cliVersionLines({other}, root, TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS,
                         TELMORAX_TEST_STALL_TIMEOUT_SECONDS, false, work.path()) +
             fromTheEnvironment},
        // The shipped program: the configured keys, time-outs and rule, and its own root.
        {TELMORAX_SHIPPED_CLI_PATH, unset + "-u TELMORAX_UPDATE_SERVER_ROOT",
         cliVersionLines({TELMORAX_SHIPPED_KEY_FILE}, TELMORAX_SHIPPED_SERVER_ROOT,
                         TELMORAX_CONNECT_TIMEOUT_SECONDS, TELMORAX_STALL_TIMEOUT_SECONDS,
                         TELMORAX_REQUIRE_SIGNED_LIST != 0, work.path()) +
             settingLines(TELMORAX_SHIPPED_SERVER_ROOT, "built-in")},
        {TELMORAX_PUBLISH_PATH, "", std::string("telmorax-publish ") + TELMORAX_PROGRAM_VERSION + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Run in an empty directory with HOME and the state there: --version writes nothing.
        const TemporaryDirectory place;
        const ProgramRun run = runCommand(
            "cd '" + place.path().string() + "' && env " + c.environment + " HOME='" +
                place.path().string() + "' XDG_STATE_HOME='" + place.path().string() + "' '" +
                c.program + "' --version",
            work.path());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.expected);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::is_empty(place.path()));

        const ProgramRun extra = runCommand("'" + c.program + "' --version extra", work.path());
        EXPECT_EQ(extra.exitCode, 2);
        EXPECT_EQ(extra.out, "");
    }
}
#endif

} // namespace
} // namespace telmorax::testing
