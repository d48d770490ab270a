// telmorax-cli as an admin runs it: a release published to the fixture's nginx, installed and
// updated by the real program in a process of its own (natively telmorax-cli, under Wine
// telmorax-cli.exe).

#include "child_process.h"
#include "cli_runs.h"
#include "core/utc_time.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "gzip/gzip.h"
#include "hashVergleich/hash_list.h"
#include "https_fixture.h"
#include "immutable_file.h"
#include "log_file.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "telmorax/version.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<Published> files = releaseOfFourFilesEach();
        published = files;
        signatures = publish(files);
    }

    // Runs the program with arguments against the fixture (or root); launcher goes before it
    // (see cliProgram).
    CliRun run(const std::string& arguments, const std::string& program = TELMORAX_CLI_PATH,
               const std::string& root = "", const std::string& launcher = "") {
        const std::string server =
            root.empty() ? "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/"
                         : root;
        ChildProcess child(cliProgram(program, arguments, server, launcher));
        return finished(child);
    }

    // Starts the program like run() and kills it after delay; returns once it has ended.
    void runAndKill(const std::string& arguments, std::chrono::milliseconds delay) {
        const std::string server =
            "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
        ChildProcess child(cliProgram(TELMORAX_CLI_PATH, arguments, server));
        std::this_thread::sleep_for(delay);
        child.send(ChildSignal::kill);
        child.wait(std::chrono::minutes(1));
    }

    std::string install(const std::string& extra = "") {
        return "install --version 2025.0 --dir '" + destination.path().string() + "'" + extra;
    }

    std::string accessLog() const { return readFile(docroot().parent_path() / "access.log"); }

    std::vector<Published> published;
    std::vector<std::string> signatures;
    TemporaryDirectory work;
    TemporaryDirectory destination;
};

TEST_F(CliEndToEnd, AFirstInstallASecondRunATamperedFileAndAWrongSignature) {
    const CliRun first = run(install());
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4"), std::string::npos);
    for (const Published& f : published) {
        const fs::path target = destination.path() / f.ort / f.sub / f.name;
        if (f.year == 2025 && f.language == "de") {
            EXPECT_EQ(readFile(target), f.content) << target;
        }
    }
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(destination.path()),
                            fs::recursive_directory_iterator()),
              2 + 1 + 4)
        << "two directories, one subdirectory and the four files of 2025 in German";

    const int requestsBefore = countLines(accessLog());
    const CliRun second = run(install());
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 0"), std::string::npos);
    EXPECT_EQ(second.output.find("Datei ersetzt/angelegt"), std::string::npos);
    EXPECT_EQ(countLines(accessLog()) - requestsBefore, 3)
        << "only the logo, the list and the question for its signature";

    const fs::path tampered = destination.path() / "Skripte" / "teil1.pyd";
    writeFile(tampered, "tampered");
    const CliRun repaired = run(install());
    EXPECT_NE(repaired.output.find("neuere Datei vorhanden: teil1.pyd"), std::string::npos);
    EXPECT_EQ(readFile(tampered), "content teil1.pyd 2025 de");

    writeFile(tampered, "tampered again");
    writeFile(docroot() / "software/allplan/2025/de/teil1.pyd.gz", "republished without signing");
    const CliRun wrong = run(install());
    EXPECT_EQ(wrong.exitCode, 1) << "a partial install is a failed run";
    EXPECT_NE(wrong.output.find("Fehler: teil1.pyd Signatur falsch!\nSignatur: "),
              std::string::npos)
        << wrong.output;
    EXPECT_NE(wrong.output.find("de  2025\nneuere Datei vorhanden: teil1.pyd"), std::string::npos);
    EXPECT_NE(wrong.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 1\n"
                                "1 Datei konnte nicht installiert werden.\n"),
              std::string::npos)
        << wrong.output;
    EXPECT_EQ(readFile(tampered), "tampered again");
}

TEST_F(CliEndToEnd, CheckOnlyExitsWithThreeWhileFilesAreMissingAndZeroWhenCurrent) {
    const CliRun checking = run(install(" --check-only"));
    EXPECT_EQ(checking.exitCode, 3) << checking.output;
    EXPECT_NE(checking.output.find("Dateien gesamt: 4   update vorhanden f\xC3\xBCr: 4"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(destination.path()));

    EXPECT_EQ(run(install()).exitCode, 0);
    const CliRun current = run(install(" --check-only"));
    EXPECT_EQ(current.exitCode, 0) << current.output;
    EXPECT_NE(current.output.find("Dateien gesamt: 4   update vorhanden f\xC3\xBCr: 0"),
              std::string::npos);

    const CliRun down = run(install(" --check-only"), TELMORAX_CLI_PATH, "https://127.0.0.1:1/");
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_NE(down.output.find("Signatur-Datei konnte nicht gelesen werden!"), std::string::npos);
}

TEST_F(CliEndToEnd, ListsWithoutFilesOfTheYearAndPagesThatAreNotJsonFailClearly) {
    writeFile(docroot() / "software/allplan/signaturen.json.gz",
              gzip::gzip("<html><body>Proxy-Anmeldung</body></html>"));
    const CliRun html = run(install());
    EXPECT_EQ(html.exitCode, 1);
    EXPECT_NE(html.output.find("Signatur-Datei konnte nicht gelesen werden!\n"), std::string::npos)
        << html.output;
    EXPECT_EQ(html.output.find("Kein Schreibzugriff"), std::string::npos) << html.output;
    EXPECT_TRUE(fs::is_empty(destination.path()));

    publish({{"only2026.pyd", "", "", "de", "2026/de", 2026, "2026", ""}});
    const CliRun noYear = run(install());
    EXPECT_EQ(noYear.exitCode, 1);
    EXPECT_NE(noYear.output.find("Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das "
                                 "Jahr 2025 und die Sprache \"de\".\n"),
              std::string::npos)
        << noYear.output;
    EXPECT_EQ(noYear.output.find("Kein Schreibzugriff"), std::string::npos)
        << "the folder is writable: " << noYear.output;
}

TEST_F(CliEndToEnd, AnInstallThatWouldInstallNothingFailsAndSaysWhichLanguagesThereAre) {
    const std::string line = "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das "
                             "Jahr 2025 und die Sprache ";
    struct Case {
        std::string arguments, launcher, language;
    };
    for (const Case& c : {Case{" --language xx", "", "xx"},
                          Case{" --language xx --check-only", "", "xx"},
                          // The C locale names no language: the next variable decides.
                          Case{"", "env LANG=C.UTF-8 LANGUAGE=xx", "xx"}}) {
        const CliRun nothing = run(install(c.arguments), TELMORAX_CLI_PATH, "", c.launcher);
        EXPECT_EQ(nothing.exitCode, 1) << c.arguments << c.launcher << ": " << nothing.output;
        EXPECT_NE(nothing.output.find(line + "\"" + c.language +
                                      "\". Sprachen der Dateien dieses Jahres: de, fr, it.\n"),
                  std::string::npos)
            << nothing.output;
        EXPECT_EQ(nothing.output.find("Dateien gesamt"), std::string::npos) << nothing.output;
    }
    EXPECT_TRUE(fs::is_empty(destination.path()));
}

TEST_F(CliEndToEnd, LogAppendsTheRunsLinesAndALogThatCannotBeWrittenChangesNothing) {
    const fs::path logFile = work.path() / "logs" / "install.log";
    const CliRun logged = run(install(" --log '" + logFile.string() + "'"));
    EXPECT_EQ(logged.exitCode, 0) << logged.output;
    const std::string log = readFile(logFile);
    EXPECT_EQ(log.rfind("=== ", 0), 0u) << log;
    EXPECT_NE(
        log.find(" TELMORAX 2.0, Allplan 2025.0, Ziel: " + destination.path().string() + "\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos) << log;
    EXPECT_NE(logged.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos)
        << "the console keeps its lines";

    fs::remove_all(destination.path());
    fs::create_directories(destination.path());
    const ImmutableFile locked(logFile);
    const CliRun unlogged = run(install(" --log '" + logFile.string() + "'"));
    EXPECT_EQ(unlogged.exitCode, 0) << unlogged.output;
    EXPECT_NE(unlogged.output.find("telmorax-cli: the log file cannot be written: "),
              std::string::npos)
        << unlogged.output;
    EXPECT_EQ(readFile(logFile), log) << "the locked log is left as it was";
    EXPECT_EQ(readFile(destination.path() / "Bibliothek" / "teil0.pyd"),
              "content teil0.pyd 2025 de");
}

// What an admin finds in the --log file of a failed run: each failure line followed by its cause
// (the system's text with the host and port, the URL with the status, the TLS error with both
// sources of trust), the report of standard error after them, each line with its UTC time.
TEST_F(CliEndToEnd, TheLogFileNamesTheCauseOfEachFailure) {
    const std::string good = std::to_string(httpsFixture().goodPort);
    const std::string other = std::to_string(httpsFixture().otherCaPort);
    fs::remove(docroot() / "software/allplan/2025/de/teil2.pyd.gz");
    struct Case {
        const char* name;
        std::string root;
        std::vector<std::string> lines; // in this order among the log's lines
    };
    const std::string unreadable = "Signatur-Datei konnte nicht gelesen werden!";
    const std::string refused = "Ursache: 127.0.0.1:1: Connection refused";
    const std::string missing = "Ursache: HTTP 404 Not Found: https://localhost:" + good +
                                "/software/allplan/2025/de/teil2.pyd.gz";
    const std::string untrusted = "Ursache: certificate verify failed for localhost:" + other +
                                  " (cacert.pem: " +
                                  platform::displayPath(httpsFixture().caBundle) + ": ";
    for (const Case& c :
         {Case{"a stopped server",
               "https://127.0.0.1:1/",
               {unreadable, refused, "telmorax-cli: " + unreadable, "Connection refused"}},
          Case{"a file the server does not have",
               "",
               {"HttpRequestError", "Netzwerkfehler: Verbindung wurde verweigert.", missing,
                "Datei konnte nicht geladen werden: teil2.pyd (HTTP 404 Not Found, https://"
                "localhost:" +
                    good + "/software/allplan/2025/de/teil2.pyd.gz)",
                "telmorax-cli: 1 Datei konnte nicht installiert werden."}},
          Case{"a server that no source of trust verifies",
               "https://localhost:" + other + "/",
               {unreadable, untrusted, "telmorax-cli: " + unreadable}}}) {
        SCOPED_TRACE(c.name);
        const fs::path logFile = work.path() / "failed.log";
        fs::remove(logFile);
        const CliRun failed = run(install(" --log '" + logFile.string() + "'"), TELMORAX_CLI_PATH,
                                  c.root, "env -u SSL_CERT_FILE -u SSL_CERT_DIR");
        EXPECT_EQ(failed.exitCode, 1) << failed.output;
        const std::string log = telmorax::testing::unstamped(readFile(logFile));
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            // A line that starts so (the TLS cause goes on with the library's reason).
            const std::size_t found = log.find("\n" + line, at);
            ASSERT_NE(found, std::string::npos) << "no line " << line << " after " << at << ":\n"
                                                << log;
            at = found + 1;
            if (line.rfind("Ursache: ", 0) == 0) {
                EXPECT_NE(failed.output.find(line), std::string::npos)
                    << "the console shows the cause too: " << failed.output;
            }
        }
        if (c.root.find(other) != std::string::npos) {
            EXPECT_NE(log.find(onWindows ? ", then the Windows certificate store: "
                                         : ", then the system's certificates in "),
                      std::string::npos)
                << "the second source of trust is named: " << log;
        }
    }
}

// Returns the first byte of text that would steer a terminal (a C0 control but tab and line feed,
// DEL, a C1 control in UTF-8, a byte that is no UTF-8), or npos.
std::size_t rawControlAt(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F || byte == 0xFF ||
            (byte == 0xC2 && i + 1 < text.size() &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
            return i;
        }
    }
    return std::string::npos;
}

TEST_F(CliEndToEnd, ControlCharactersOfAServerAreShownEscapedOnTheConsoleAndInTheLog) {
    const std::string port = std::to_string(httpsFixture().scriptedTlsPort);
    const std::string caseRoot = "https://localhost:" + port + "/case/";
    struct Case {
        const char* name;
        std::string cause; // the cause line as the console and the log show it
    };
    for (const Case& c :
         {Case{"control-reason", R"(Ursache: HTTP 404 Not\x1b[2J\x08Found\x00x\x1b[8m\xc2\x9b2K\xff: )" +
                                     caseRoot + "control-reason/software/allplan/signaturen.json.gz"},
          Case{"control-location",
               "Ursache: localhost:" + port +
                   R"(: redirect to a URL that is not https refused: gopher://x\x1b[2K\x08/\x00y)"}}) {
        SCOPED_TRACE(c.name);
        const fs::path logFile = work.path() / "escaped.log";
        fs::remove(logFile);
        const CliRun failed = run(install(" --log '" + logFile.string() + "'"), TELMORAX_CLI_PATH,
                                  caseRoot + c.name + "/");
        EXPECT_EQ(failed.exitCode, 1) << failed.output;
        const std::string log = telmorax::testing::unstamped(readFile(logFile));
        EXPECT_EQ(rawControlAt(failed.output), std::string::npos) << failed.output;
        EXPECT_EQ(rawControlAt(log), std::string::npos) << log;
        EXPECT_EQ(lineStarting(failed.output, "Ursache: "), c.cause) << failed.output;
        EXPECT_EQ(lineStarting(log, "Ursache: "), c.cause) << log;
        EXPECT_NE(log.find("\nSignatur-Datei konnte nicht gelesen werden!\n"), std::string::npos)
            << "the program's own German lines stay as they are: " << log;
    }
}

TEST_F(CliEndToEnd, AReasonPhraseOfNineHundredThousandCharactersGivesABoundedCauseLine) {
    const std::string root = "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) +
                             "/case/long-reason/";
    const fs::path logFile = work.path() / "long.log";
    const CliRun failed = run(install(" --log '" + logFile.string() + "'"), TELMORAX_CLI_PATH, root);
    EXPECT_EQ(failed.exitCode, 1) << failed.output.substr(0, 2000);
    // "HTTP 404 ", 996 characters of the phrase (1,000 with the code), "…", then the URL.
    const std::string cause = "Ursache: HTTP 404 " + std::string(996, 'R') + "\xE2\x80\xA6: " +
                              root + "software/allplan/signaturen.json.gz";
    EXPECT_EQ(lineStarting(failed.output, "Ursache: "), cause) << failed.output.substr(0, 2000);
    const std::string log = telmorax::testing::unstamped(readFile(logFile));
    EXPECT_EQ(lineStarting(log, "Ursache: "), cause) << log.substr(0, 2000);
    EXPECT_LT(log.size(), 8000u) << "no line of the log holds the whole phrase";
}

TEST_F(CliEndToEnd, ASignedListInstallsAndARollbackOrADowngradeWritesNothingAndExitsWithOne) {
    const fs::path stateFile = utf8Path(stateHome()) / "TELMORAX" / "signaturlisten.json";
    ListSigning newer;
    newer.listVersion = "8";
    publish(published, newer);
    const CliRun checking = run(install(" --check-only"));
    EXPECT_EQ(checking.exitCode, 3) << checking.output;
    EXPECT_FALSE(fs::exists(stateFile)) << "a run that only checks keeps nothing";

    const CliRun first = run(install());
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("Signaturliste signiert: Listenversion 8, "), std::string::npos)
        << first.output;
    EXPECT_NE(readFile(stateFile).find("\"Listenversion\": 8"), std::string::npos)
        << stateFile << ": " << readFile(stateFile);
    const std::string installed = readFile(destination.path() / "Bibliothek" / "teil0.pyd");

    // An older signed release and then an unsigned one, each with changed content.
    std::vector<Published> changed = published;
    for (Published& f : changed) {
        f.content += " (older)";
    }
    ListSigning older;
    older.listVersion = "7";
    publish(changed, older);
    const CliRun rollback = run(install());
    EXPECT_EQ(rollback.exitCode, 1);
    EXPECT_NE(rollback.output.find("Signatur-Datei konnte nicht gelesen werden!\nDie "
                                   "Signaturliste ist \xC3\xA4lter als eine schon angenommene "
                                   "(Listenversion 7, angenommen war schon 8).\n"),
              std::string::npos)
        << rollback.output;
    publish(changed);
    const CliRun downgrade = run(install());
    EXPECT_EQ(downgrade.exitCode, 1);
    EXPECT_NE(downgrade.output.find("Die Signaturliste ist nicht signiert, obwohl dieser Server "
                                    "schon eine signierte geliefert hat"),
              std::string::npos)
        << downgrade.output;
    EXPECT_EQ(readFile(destination.path() / "Bibliothek" / "teil0.pyd"), installed)
        << "nothing of a refused list is written";
    EXPECT_NE(readFile(stateFile).find("\"Listenversion\": 8"), std::string::npos);
}

TEST_F(CliEndToEnd, AListThatExpiresWithinSevenDaysIsNamedInTheOutputAndTheLogFile) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                       std::chrono::days(4) + 12h;
    ListSigning soon;
    soon.listVersion = "2";
    soon.validUntil = "\"" + utcTimestamp(until) + "\"";
    publish(published, soon);
    const fs::path logFile = work.path() / "lauf.log";
    const CliRun installed = run(install(" --log '" + logFile.string() + "'"));
    EXPECT_EQ(installed.exitCode, 0) << installed.output;
    // The notice in the words of the client, the expiry in UTC as "YYYY-MM-DD HH:MM:SS UTC".
    std::string inUtc = utcTimestamp(until);
    inUtc[10] = ' ';
    inUtc.replace(19, 1, " UTC");
    const std::string accepted =
        "Signaturliste signiert: Listenversion 2, g\xC3\xBCltig bis " + utcTimestamp(until);
    const std::string notice =
        "Die Signaturliste ist nur noch 5 Tage g\xC3\xBCltig, bis " + inUtc + ".";
    EXPECT_NE(installed.output.find(accepted + "\n" + notice + "\n"), std::string::npos)
        << installed.output;
    // The log file's lines begin with their time ("YYYY-MM-DDTHH:MM:SSZ ").
    const std::string log = readFile(logFile);
    const std::size_t at = log.find(" " + accepted + "\n");
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t next = at + accepted.size() + 2;
    EXPECT_EQ(log.substr(next + 21, notice.size() + 1), notice + "\n") << log;

    ListSigning later;
    later.listVersion = "3";
    publish(published, later);
    const CliRun current = run(install());
    EXPECT_EQ(current.exitCode, 0) << current.output;
    EXPECT_NE(current.output.find("Signaturliste signiert: Listenversion 3, "), std::string::npos);
    EXPECT_EQ(current.output.find("Die Signaturliste ist nur noch "), std::string::npos)
        << "a list valid for long: no notice";
}

TEST_F(CliEndToEnd, AFileTheUserMayWriteInADirectoryTheUserMayNotIsWrittenInPlace) {
#ifdef _WIN32
    GTEST_SKIP() << "a run as another user (setpriv) and the owners of POSIX: natively only";
#else
    // The destination belongs to root and is closed to others; the file in it belongs to the
    // unprivileged user who runs the install, so no temporary file can be made beside it.
    const fs::path locked = work.path() / "locked";
    fs::create_directories(locked);
    const fs::path file = locked / "teil0.pyd";
    writeFile(file, "outdated");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    publish({{"teil0.pyd", "", "", "de", "2025/de", 2025, "the new version", ""}});
    const CliRun asUser =
        run("install --version 2025.0 --dir '" + locked.string() + "'", TELMORAX_CLI_PATH, "",
            "setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ(asUser.exitCode, 0) << asUser.output;
    EXPECT_NE(asUser.output.find("Datei ersetzt/angelegt teil0.pyd"), std::string::npos)
        << asUser.output;
    EXPECT_EQ(readFile(file), "the new version");
#endif
}

TEST_F(CliEndToEnd, AProcessKilledWhileWritingLeavesTheOldOrTheNewFileAndNoLeftovers) {
    std::string fresh(48 << 20, '\0');
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        fresh[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    publish({{"gross.pyd", "", "", "de", "2025/de", 2025, fresh, ""}});
    const fs::path target = destination.path() / "gross.pyd";
    const std::string old = "the old version";
    for (const int delay : {30, 120, 250, 400, 700}) {
        writeFile(target, old);
        runAndKill(install(), std::chrono::milliseconds(delay));
        const std::string now = readFile(target);
        EXPECT_TRUE(now == old || now == fresh)
            << "killed after " << delay << " ms: a file of " << now.size() << " bytes";
    }
    const CliRun last = run(install());
    EXPECT_EQ(last.exitCode, 0) << last.output;
    EXPECT_EQ(readFile(target), fresh);
    for (const auto& item : fs::directory_iterator(destination.path())) {
        EXPECT_EQ(item.path().filename(), "gross.pyd") << "left behind: " << item.path();
    }
}

// A program started in the background as run() starts it, for the tests that act on it while it
// runs.
struct BackgroundRun {
    ChildProcess child;

    // Waits for the program to end and returns its exit code and output.
    CliRun wait() { return finished(child); }
};

// Starts the program like CliEndToEnd::run() (launcher before it) and returns at once.
BackgroundRun startInBackground(const std::string& arguments, const std::string& root,
                                const std::string& launcher = "") {
    return {ChildProcess(cliProgram(TELMORAX_CLI_PATH, arguments, root, launcher))};
}

// The scripted server's root that hands each file out in six pieces over three seconds.
std::string pacedRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/paced/";
}

TEST_F(CliEndToEnd, ASecondRunIntoTheSameDirectoryWaitsThenGivesUpWithFourAndTheFirstGoesOn) {
    publish({{"a.pyd", "", "", "de", "2025/de", 2025, "first", ""},
             {"b.pyd", "", "", "de", "2025/de", 2025, "second", ""},
             {"c.pyd", "", "", "de", "2025/de", 2025, "third", ""},
             {"d.pyd", "", "", "de", "2025/de", 2025, "fourth", ""}});
    BackgroundRun first = startInBackground(install(), pacedRoot());
    // The first run is well into its twelve seconds when the second one starts.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const CliRun second = run(install());
    const CliRun firstRun = first.wait();
    EXPECT_EQ(second.exitCode, 4) << second.output;
    EXPECT_NE(second.output.find("Eine andere Installation in dieses Verzeichnis l\xC3\xA4uft "
                                 "bereits: " +
                                 destination.path().string() + "\n"),
              std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("Datei ersetzt/angelegt"), std::string::npos) << second.output;
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.output;
    EXPECT_NE(firstRun.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos);
    for (const auto& [name, content] : {std::pair<const char*, const char*>{"a.pyd", "first"},
                                        {"b.pyd", "second"},
                                        {"c.pyd", "third"},
                                        {"d.pyd", "fourth"}}) {
        EXPECT_EQ(readFile(destination.path() / name), content) << name;
    }
    EXPECT_EQ(temporariesIn(destination.path()), std::vector<std::string>{});
    // Once the first has ended, the directory is free again.
    EXPECT_EQ(run(install()).exitCode, 0);
}

TEST_F(CliEndToEnd, ARunIntoTheDirectoryWrittenAnotherWayWaitsAndGivesUpWithFourToo) {
    if (onWindows) {
        GTEST_SKIP() << "symbolic links, which Wine does not make; the Windows spellings of one "
                        "directory (a substituted drive, a short name, another case) are the "
                        "destination lock's own Windows tests";
    }
    publish({{"a.pyd", "", "", "de", "2025/de", 2025, "first", ""},
             {"b.pyd", "", "", "de", "2025/de", 2025, "second", ""},
             {"c.pyd", "", "", "de", "2025/de", 2025, "third", ""},
             {"d.pyd", "", "", "de", "2025/de", 2025, "fourth", ""}});
    // The first run makes the directory it installs into.
    const fs::path target = destination.path() / "Ziel";
    BackgroundRun first =
        startInBackground("install --version 2025.0 --dir '" + target.string() + "'", pacedRoot());
    fs::create_directory_symlink(target, work.path() / "ziel");
    fs::create_directory_symlink(destination.path(), work.path() / "oben");
    // It holds its lock from before it made the directory until its end, twelve seconds on.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(target) && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::is_directory(target));
    const std::string inDestination = "env -C '" + destination.path().string() + "'";
    struct Second {
        std::string launcher, dir;
    };
    const std::vector<Second> seconds = {
        {inDestination, "Ziel"},
        {inDestination, "./Ziel/"},
        {"", (work.path() / "ziel").string()},
        {"", (work.path() / "oben" / "Ziel").string()},
        {"", "/" + target.string()},
    };
    std::vector<BackgroundRun> started;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        started.push_back(startInBackground(
            "install --version 2025.0 --dir '" + seconds[i].dir + "'",
            "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/",
            seconds[i].launcher));
    }
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const CliRun second = started[i].wait();
        EXPECT_EQ(second.exitCode, 4) << seconds[i].dir << ": " << second.output;
        EXPECT_NE(second.output.find("Eine andere Installation in dieses Verzeichnis l\xC3\xA4uft "
                                     "bereits: "),
                  std::string::npos)
            << seconds[i].dir << ": " << second.output;
        EXPECT_EQ(second.output.find("Datei ersetzt/angelegt"), std::string::npos)
            << seconds[i].dir << ": " << second.output;
    }
    const CliRun firstRun = first.wait();
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.output;
    EXPECT_NE(firstRun.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos)
        << firstRun.output;
    for (const auto& [name, content] : {std::pair<const char*, const char*>{"a.pyd", "first"},
                                        {"b.pyd", "second"},
                                        {"c.pyd", "third"},
                                        {"d.pyd", "fourth"}}) {
        EXPECT_EQ(readFile(target / name), content) << name;
    }
    EXPECT_EQ(temporariesIn(destination.path()), std::vector<std::string>{});
}

TEST_F(CliEndToEnd, ASignalDuringATransferStopsItAtOnceWithOneHundredThirtyAndNoLeftover) {
    publish({{"klein.pyd", "", "", "de", "2025/de", 2025, "small", ""},
             {"gross.pyd", "", "", "de", "2025/de", 2025, std::string(4 << 20, 'g'), ""}});
    writeFile(destination.path() / "gross.pyd", "the old version");
    // Windows has Ctrl-C for a console program alone.
    const std::vector<ChildSignal> signals =
        onWindows ? std::vector<ChildSignal>{ChildSignal::interrupt}
                  : std::vector<ChildSignal>{ChildSignal::interrupt, ChildSignal::terminate,
                                             ChildSignal::hangUp};
    for (const ChildSignal signal : signals) {
        fs::remove(destination.path() / "klein.pyd");
        ChildProgram interruptible = cliProgram(TELMORAX_CLI_PATH, install(), pacedRoot());
        interruptible.ownConsole = true;
        BackgroundRun program{ChildProcess(interruptible)};
        // Into the second file: the first takes three seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        ASSERT_TRUE(program.child.send(signal));
        const CliRun stopped = program.wait();
        EXPECT_EQ(stopped.exitCode, 130) << static_cast<int>(signal) << ": " << stopped.output;
        EXPECT_NE(stopped.output.find("\nInstallation abgebrochen: 1 von 2 Dateien bearbeitet.\n"),
                  std::string::npos)
            << static_cast<int>(signal) << ": " << stopped.output;
        EXPECT_EQ(stopped.output.find("Dateien gesamt"), std::string::npos) << stopped.output;
        EXPECT_EQ(readFile(destination.path() / "klein.pyd"), "small");
        EXPECT_EQ(readFile(destination.path() / "gross.pyd"), "the old version");
        EXPECT_EQ(temporariesIn(destination.path()), std::vector<std::string>{})
            << static_cast<int>(signal);
    }
}

TEST_F(CliEndToEnd, AnErrorStatusInTheMiddleOfFiftyFilesFailsThatFileAndTheRestArrive) {
    std::vector<Published> files;
    for (int i = 1; i <= 50; ++i) {
        const std::string name = "teil" + std::to_string(i) + ".pyd";
        files.push_back({name, "Skripte", "", "de", "2025/de", 2025, "content " + name, ""});
    }
    publish(files);
    fs::remove(docroot() / "software/allplan/2025/de/teil10.pyd.gz");
    const CliRun result = run(install());
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Datei konnte nicht geladen werden: teil10.pyd (HTTP 404 Not "
                                 "Found, https://localhost:" +
                                 std::to_string(httpsFixture().goodPort) +
                                 "/software/allplan/2025/de/teil10.pyd.gz)\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Dateien gesamt: 50   ge\xC3\xA4ndert: 50\n"
                                 "1 Datei konnte nicht installiert werden.\n"),
              std::string::npos)
        << result.output;
    for (int i = 1; i <= 50; ++i) {
        const std::string name = "teil" + std::to_string(i) + ".pyd";
        EXPECT_EQ(fs::exists(destination.path() / "Skripte" / name), i != 10) << name;
    }
}

TEST_F(CliEndToEnd, AFifoOrADeviceAtATargetIsNeverReadOrReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO and a device file are POSIX's";
#else
    publish({{"fifo.pyd", "", "", "de", "2025/de", 2025, "fifo", ""},
             {"zero.pyd", "", "", "de", "2025/de", 2025, "zero", ""},
             {"normal.pyd", "", "", "de", "2025/de", 2025, "normal", ""}});
    const fs::path fifo = destination.path() / "fifo.pyd";
    const fs::path zero = destination.path() / "zero.pyd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", zero);
    // A run that read the FIFO or the device would never end; the limit turns that into a failure.
    const CliRun result = run(install(), TELMORAX_CLI_PATH, "", "timeout 60");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    for (const fs::path& target : {fifo, zero}) {
        EXPECT_NE(result.output.find("Fehler beim Schreiben: Zielpfad ist keine Datei: " +
                                     target.string() + "\n"),
                  std::string::npos)
            << result.output;
    }
    EXPECT_NE(result.output.find("2 Dateien konnten nicht installiert werden.\n"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(zero)));
    EXPECT_EQ(readFile(destination.path() / "normal.pyd"), "normal");
#endif
}

// The program against each web server of the fixture, all with the same document root: nginx,
// Apache httpd with mod_deflate and keep-alive, Apache httpd answering "Connection: close", and
// lighttpd. The server's own log shows the requests and the connections they came over.
class CliAgainstServer : public CliEndToEnd, public ::testing::WithParamInterface<const char*> {
protected:
    const WebServer& server() const { return webServer(GetParam()); }

    // Runs install against the server; returns the run and what the server logged of it, up to
    // the request for `last`.
    CliRun installFrom(const std::string& last, std::vector<LoggedRequest>& requests) {
        const std::size_t before = loggedRequestCount(server());
        CliRun result = run(install(), TELMORAX_CLI_PATH, server().root());
        requests = loggedRequests(server(), before, last);
        return result;
    }

    void expectConnections(const std::vector<LoggedRequest>& requests) const {
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(connectionCount(requests), server().keepsConnections ? 1u : requests.size())
            << server().name;
    }
};

TEST_P(CliAgainstServer, InstallsASignedReleaseFindsItCurrentAndFailsAMissingFileWithOne) {
    ListSigning signing;
    signing.listVersion = "5";
    publish(published, signing);
    std::vector<const Published*> ours; // 2025 in German, in the list's order
    for (const Published& f : published) {
        if (f.year == 2025 && f.language == "de") {
            ours.push_back(&f);
        }
    }
    ASSERT_EQ(ours.size(), 4u);
    const auto fileTarget = [](const Published& f) {
        return "/software/allplan/" + f.speicherort + "/" + f.name + ".gz";
    };
    const std::vector<std::string> listRequests{
        "/fileadmin/user_upload/Logo_Pythonparts_web.png 200",
        "/software/allplan/signaturen.json.gz 200", "/software/allplan/signaturen.json.sig.gz 200"};
    // A later run asks with the validators of its kept copy: each server answers 304.
    const std::vector<std::string> keptListRequests{
        "/fileadmin/user_upload/Logo_Pythonparts_web.png 304",
        "/software/allplan/signaturen.json.gz 304", "/software/allplan/signaturen.json.sig.gz 304"};

    std::vector<LoggedRequest> requests;
    const CliRun first = installFrom(fileTarget(*ours.back()), requests);
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("Signaturliste signiert: Listenversion 5, g\xC3\xBCltig bis "
                                "2099-12-31T23:59:59Z\n"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos)
        << first.output;
    std::vector<std::string> expected = listRequests;
    for (const Published* f : ours) {
        EXPECT_NE(first.output.find("Datei ersetzt/angelegt " + f->name + "\n"), std::string::npos)
            << f->name;
        EXPECT_EQ(readFile(destination.path() / f->ort / f->sub / f->name), f->content);
        expected.push_back(fileTarget(*f) + " 200");
    }
    EXPECT_EQ(runRequests(requests), expected);
    expectConnections(requests);

    const CliRun second = installFrom("/software/allplan/signaturen.json.sig.gz", requests);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 0\n"), std::string::npos)
        << second.output;
    for (const Published* f : ours) {
        EXPECT_NE(second.output.find("Datei ist aktuell: " + f->name + "\n"), std::string::npos)
            << f->name;
    }
    EXPECT_EQ(second.output.find("Datei ersetzt/angelegt"), std::string::npos);
    EXPECT_EQ(runRequests(requests), keptListRequests) << "no current file is fetched";
    expectConnections(requests);

    // One file gone from the server and from the destination: fetched, refused with the
    // server's status, and the run goes on.
    const Published& gone = *ours[2];
    fs::remove(docroot() / "software/allplan" / gone.speicherort / (gone.name + ".gz"));
    fs::remove(destination.path() / gone.ort / gone.sub / gone.name);
    const CliRun missing = installFrom(fileTarget(gone), requests);
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_NE(missing.output.find("Datei konnte nicht geladen werden: " + gone.name +
                                  " (HTTP 404 Not Found, " + server().root() + "software/allplan/" +
                                  gone.speicherort + "/" + gone.name + ".gz)\n"),
              std::string::npos)
        << missing.output;
    EXPECT_NE(missing.output.find("1 Datei konnte nicht installiert werden.\n"),
              std::string::npos)
        << missing.output;
    EXPECT_FALSE(fs::exists(destination.path() / gone.ort / gone.sub / gone.name));
    expected = keptListRequests;
    expected.push_back(fileTarget(gone) + " 404");
    EXPECT_EQ(runRequests(requests), expected);
    expectConnections(requests);
}

INSTANTIATE_TEST_SUITE_P(WebServers, CliAgainstServer,
                         ::testing::Values("nginx", "apache-deflate", "apache-close", "lighttpd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A hostile answer to the list request, as telmorax-cli meets it: the result and the peak
// resident memory of the program, run in a process of its own (optionally under ulimit -v).
// What Wine's own libraries add to the working set of every Windows program: about 50 MiB, as
// the smallest case (an announced length refused at once) shows.
constexpr long wineWorkingSetMiB = onWindows ? 64 : 0;

struct MeasuredRun {
    int exitCode = -1;
    std::string output;
    long peakKiB = 0;
};

MeasuredRun runMeasured(const std::string& root, const std::string& limitKiB = "") {
    ChildProgram program =
        cliProgram(TELMORAX_CLI_PATH, "install --version 2025.0 --dir /nonexistent/dest", root);
    program.addressSpaceLimit = limitKiB.empty() ? 0 : std::stoull(limitKiB) * 1024;
    ChildProcess child(program);
    std::optional<ChildResult> result = child.wait(std::chrono::minutes(5));
    if (!result) {
        ADD_FAILURE() << "the program still ran after five minutes";
        return {};
    }
    return {result->exitCode, outputOf(*result), result->peakResidentKiB};
}

MeasuredRun runAgainstCase(const std::string& caseName, const std::string& limit = "") {
    return runMeasured("https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) +
                           "/case/" + caseName + "/",
                       limit);
}

TEST(CliHostileServer, AListBombIsRefusedAtItsBoundWithBoundedMemory) {
    // 204 KB of gzip data that unpack to 200 MiB of "[", from nginx, once without a state file
    // and once after a signed list of the same server.
#if defined(__SANITIZE_ADDRESS__)
    const long maxPeakMiB = 400;
#else
    const long maxPeakMiB = 100;
#endif
    const std::string root = "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    for (const bool signedBefore : {false, true}) {
        if (signedBefore) {
            publish({{"a.pyd", "", "", "de", "2025/de", 2025, "a", ""}}, ListSigning{});
            const MeasuredRun first = runMeasured(root);
            ASSERT_NE(first.output.find("Signaturliste signiert: Listenversion 1"),
                      std::string::npos)
                << first.output;
        }
        publishListGzip(listBombGzip());
        const MeasuredRun run = runMeasured(root);
        EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 2000);
        EXPECT_NE(run.output.find("Signatur-Datei konnte nicht gelesen werden!\n"
                                  "Die Signaturliste ist entpackt gr\xC3\xB6\xC3\x9F"
                                  "er als 64 MiB: sie wird nicht gelesen.\nUrsache: " +
                                  root +
                                  "software/allplan/signaturen.json.gz: more than 67108864 bytes "
                                  "unpacked\n"),
                  std::string::npos)
            << run.output.substr(0, 2000);
        EXPECT_LT(run.peakKiB / 1024, maxPeakMiB + wineWorkingSetMiB)
            << "signed before: " << signedBefore;
        std::cout << "peak RSS of telmorax-cli against the list bomb (signed before: "
                  << signedBefore << "): " << run.peakKiB / 1024 << " MiB\n";
    }
}

TEST(CliHostileServer, OversizedAnswersEndInTheirErrorLineWithBoundedMemory) {
    struct Case {
        const char* name;
        const char* line; // the client's own failure; empty: the list's bound ends it first
        long maxPeakMiB;
    };
    // An endless body ends at the list's bound of 64 MiB, before the body's of 1 GiB; heads and
    // announced lengths fail early. AddressSanitizer's shadow memory adds to every figure.
#if defined(__SANITIZE_ADDRESS__)
    const long body = 400;
    const long small = 128;
#else
    const long body = 100;
    const long small = 64;
#endif
    for (const Case& c : {Case{"endless-close", "", body}, Case{"endless-chunked", "", body},
                          Case{"huge-announced", "response body larger than 1 GiB", small},
                          Case{"repeated-headers", "too many headers", small},
                          Case{"continuations", "too many headers", small}}) {
        const MeasuredRun run = runAgainstCase(c.name);
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output.substr(0, 2000);
        const std::string port = std::to_string(httpsFixture().scriptedTlsPort);
        if (std::string(c.line).empty()) {
            // The list's line, the reason and the URL of the list.
            EXPECT_NE(run.output.find("Signatur-Datei konnte nicht gelesen werden!\n"
                                      "Die Signaturliste ist entpackt gr\xC3\xB6\xC3\x9F"
                                      "er als 64 MiB: sie wird nicht gelesen.\nUrsache: "
                                      "https://localhost:" +
                                      port + "/case/" + c.name +
                                      "/software/allplan/signaturen.json.gz: more than 67108864 "
                                      "bytes unpacked\n"),
                      std::string::npos)
                << c.name << ": " << run.output.substr(0, 2000);
        } else {
            // The failure line, the server it came from, the list's line and its cause again.
            const std::string cause = "Ursache: localhost:" + port + ": " + c.line + "\n";
            EXPECT_NE(run.output.find("Ein unerwarteter Fehler ist aufgetreten." +
                                      std::string(c.line) + "\n" + cause +
                                      "Signatur-Datei konnte nicht gelesen werden!\n" + cause),
                      std::string::npos)
                << c.name << ": " << run.output.substr(0, 2000);
        }
        EXPECT_LT(run.peakKiB / 1024, c.maxPeakMiB + wineWorkingSetMiB) << c.name;
        std::cout << "peak RSS of telmorax-cli against " << c.name << ": " << run.peakKiB / 1024
                  << " MiB\n";
    }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(CliHostileServer, UnderALimitOfTheAddressSpaceMemoryRunsOutAsAKnownError) {
    if (onWindows) {
        GTEST_SKIP() << "a limit of the address space (RLIMIT_AS) is POSIX's";
    }
    for (const char* name :
         {"endless-close", "endless-chunked", "repeated-headers", "continuations"}) {
        const MeasuredRun run = runAgainstCase(name, "1500000");
        EXPECT_EQ(run.exitCode, 1) << name << ": " << run.output.substr(0, 2000);
        EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << name;
        EXPECT_NE(run.output.find("Signatur-Datei konnte nicht gelesen werden!\n"),
                  std::string::npos)
            << name << ": " << run.output.substr(0, 2000);
    }
}
#endif

class CliUpdate : public CliEndToEnd {
protected:
    void SetUp() override {
        CliEndToEnd::SetUp();
        fs::create_directories(programDir);
        // The program with the libraries it loads from its own folder (the Windows build's
        // OpenSSL DLLs).
        const fs::path built = utf8Path(TELMORAX_CLI_PATH);
        for (const auto& item : fs::directory_iterator(built.parent_path())) {
            if (item.path() == built || item.path().extension() == ".dll") {
                fs::copy_file(item.path(), programDir / item.path().filename());
            }
        }
        writeFile(programDir / "old.pyd", "outdated");
        writeFile(programDir / "teil0.pyd", "named by the list");
        writeFile(programDir / "hash_liste.txt", "Dateiname\tMD5\nteil0.pyd\t" +
                                                     hashVergleich::md5Text("named by the list") +
                                                     "\n");
    }

    CliRun update(const std::string& extra = "") {
        return run("update --dir '" + destination.path().string() + "' --year 2025" + extra,
                   program.string());
    }

    // Returns the program and the libraries beside it (the Windows build's OpenSSL DLLs), which
    // no update removes although the list names none of them.
    std::vector<fs::path> programFiles() const {
        std::vector<fs::path> files = {program};
        for (const auto& item : fs::directory_iterator(programDir)) {
            if (item.path().extension() == ".dll") {
                files.push_back(item.path());
            }
        }
        return files;
    }

    const fs::path programDir = work.path() / "program";
    const fs::path program = programDir / utf8Path(TELMORAX_CLI_PATH).filename();
};

TEST_F(CliUpdate, RemovesAnOutdatedLibraryOnlyWhenTheHashListMatches) {
    writeFile(programDir / "hash_liste.txt", "Dateiname\tMD5\nteil0.pyd\t0000\n");
    const CliRun mismatch = update();
    EXPECT_EQ(mismatch.exitCode, 0) << mismatch.output;
    EXPECT_TRUE(fs::exists(programDir / "old.pyd"));

    writeFile(programDir / "hash_liste.txt",
              "Dateiname\tMD5\nteil0.pyd\t" + hashVergleich::md5Text("named by the list") + "\n");
    const CliRun matching = update();
    EXPECT_EQ(matching.exitCode, 0) << matching.output;
    EXPECT_FALSE(fs::exists(programDir / "old.pyd"));
    EXPECT_TRUE(fs::exists(programDir / "teil0.pyd"));
    for (const fs::path& kept : programFiles()) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_NE(matching.output.find("Alte Versionen bereinigt."), std::string::npos);
}

TEST_F(CliUpdate, CheckOnlyNamesWhatWouldBeRemovedAndDeletesNothing) {
    const CliRun checking = update(" --check-only");
    EXPECT_EQ(checking.exitCode, 3) << checking.output;
    EXPECT_NE(checking.output.find("W\xC3\xBCrde l\xC3\xB6schen: " + corePath(programDir) +
                                   "\\old.pyd\n"),
              std::string::npos)
        << checking.output;
    EXPECT_EQ(checking.output.find("L\xC3\xB6sche: "), std::string::npos);
    for (const fs::path& kept : programFiles()) {
        EXPECT_EQ(checking.output.find("schen: " + corePath(kept) + "\n"), std::string::npos)
            << checking.output;
    }
    EXPECT_TRUE(fs::exists(programDir / "old.pyd"));
    EXPECT_TRUE(fs::is_empty(destination.path()));
}

TEST_F(CliUpdate, NothingIsRemovedAfterAFailedRunOrAnUnreadableList) {
    writeFile(docroot() / "software/allplan/2025/de/teil1.pyd.gz", "republished without signing");
    const CliRun failed = update();
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("1 Datei konnte nicht installiert werden.\n"), std::string::npos);
    EXPECT_EQ(failed.output.find("L\xC3\xB6sche: "), std::string::npos) << failed.output;
    EXPECT_TRUE(fs::exists(programDir / "old.pyd"));

    for (const std::string& flag : {std::string(), std::string(" --check-only")}) {
        writeFile(docroot() / "software/allplan/signaturen.json.gz",
                  "<html><body>Wartungsarbeiten</body></html>");
        const CliRun html = update(flag);
        EXPECT_EQ(html.exitCode, 1) << html.output;
        EXPECT_EQ(html.output.find("schen: "), std::string::npos) << html.output;
        EXPECT_TRUE(fs::exists(programDir / "old.pyd"));
        EXPECT_TRUE(fs::exists(programDir / "teil0.pyd"));
    }
}

// A proxy URL of the fixture's squid with the credentials of its port that asks for them; the
// password percent-encoded, as its "@", ":" and "%" must be.
std::string credentialProxy(const std::string& host, const std::string& password) {
    return "http://" + httpsFixture().proxyUser + ":" + password + "@" + host + ":" +
           std::to_string(httpsFixture().proxyAuthPort);
}

const std::string encodedPassword = "p%40ss%3Aw%25rd";

TEST_F(CliEndToEnd, ThroughAnOfficeProxyTheEnvironmentOrTheCommandLineAndTheProxysFailures) {
    ASSERT_EQ(httpsFixture().proxyPassword, "p@ss:w%rd") << "the fixture's password";
    const std::string good = std::to_string(httpsFixture().goodPort);
    const std::string open = "http://127.0.0.1:" + std::to_string(httpsFixture().proxyPort);
    const std::string auth = "127.0.0.1:" + std::to_string(httpsFixture().proxyAuthPort);
    const std::string dead = "http://127.0.0.1:1";
    const std::string domainProxy =
        "http://127.0.0.1:" + std::to_string(httpsFixture().scriptedPort);
    const std::string installed = "Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n";
    // The network line, then the proxy's own error as its cause.
    const std::string network = "Netzwerkfehler: Verbindung wurde verweigert.\nUrsache: ";
    struct Case {
        const char* name;
        std::string environment; // variables for the program
        std::string options;     // after the install command's own
        int exitCode;
        std::string output;              // what the output holds
        std::vector<std::string> tunnel; // what the run's line in squid's log holds; empty: none
    };
    const std::vector<Case> cases = {
        {"HTTPS_PROXY",
         "HTTPS_PROXY=" + open,
         "",
         0,
         installed,
         {"TCP_TUNNEL/200 ", " CONNECT localhost:" + good + " - "}},
        {"https_proxy with credentials",
         "https_proxy='" + credentialProxy("localhost", encodedPassword) + "'",
         "",
         0,
         installed,
         {"TCP_TUNNEL/200 ", " CONNECT localhost:" + good + " fixture-user "}},
        {"--proxy before HTTPS_PROXY",
         "HTTPS_PROXY=" + dead,
         " --proxy '" + credentialProxy("127.0.0.1", encodedPassword) + "'",
         0,
         installed,
         {"TCP_TUNNEL/200 ", " CONNECT localhost:" + good + " fixture-user "}},
        {"a wrong password",
         "",
         " --proxy '" + credentialProxy("127.0.0.1", "falsch") + "'",
         1,
         network + "proxy http://" + auth +
             " answered CONNECT with 407 Proxy Authentication Required",
         {"TCP_DENIED/407 ", " CONNECT localhost:" + good + " fixture-user "}},
        {"no credentials",
         "HTTPS_PROXY=http://" + auth,
         "",
         1,
         network + "proxy http://" + auth +
             " answered CONNECT with 407 Proxy Authentication Required",
         {"TCP_DENIED/407 ", " CONNECT localhost:" + good + " - "}},
        {"a proxy that is down",
         "HTTPS_PROXY=" + dead,
         "",
         1,
         network + "proxy http://127.0.0.1:1: " + connectionRefused,
         {}},
        {"a proxy of Windows domains",
         "",
         " --proxy " + domainProxy,
         1,
         // Windows answers NTLM with the signed-in user's credentials, which the scripted
         // proxy refuses.
         network + "proxy " + domainProxy +
             (onWindows ? " refused the NTLM authentication with the signed-in user's "
                          "credentials: 407 Proxy Authentication Required\n"
                        : " asks for NTLM, Negotiate authentication, which this program does "
                          "not offer (only Basic): 407 Proxy Authentication Required\n"),
         {}},
        {"NO_PROXY names the server",
         "HTTPS_PROXY=" + dead + " NO_PROXY='intranet.example, localhost'",
         "",
         0,
         installed,
         {}},
        {"no_proxy names the server's domain",
         "https_proxy=" + dead + " no_proxy=.localhost",
         "",
         0,
         installed,
         {}},
        {"an HTTPS_PROXY that is no proxy URL",
         "HTTPS_PROXY='http://anna:falsch@proxy:99999'",
         "",
         1,
         "HTTPS_PROXY is not a proxy URL: http://***@proxy:99999 (not a port: 99999)\n",
         {}},
        {"--proxy none before HTTPS_PROXY",
         "HTTPS_PROXY=" + dead,
         " --proxy none",
         0,
         installed,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryDirectory target;
        const std::size_t before = c.tunnel.empty() ? 0 : proxyLogLines(c.tunnel, 0);
        const CliRun result =
            run("install --version 2025.0 --dir '" + target.path().string() + "'" + c.options,
                TELMORAX_CLI_PATH, "", c.environment.empty() ? "" : "env " + c.environment);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
        for (const std::string secret : {"p@ss", encodedPassword.c_str(), "falsch"}) {
            EXPECT_EQ(result.output.find(secret), std::string::npos) << "the password shown";
        }
        if (!c.tunnel.empty()) {
            // One tunnel for the whole run: the logo, the list, its signature and every file went
            // over one kept connection inside it.
            EXPECT_EQ(proxyLogLines(c.tunnel, before + 1), before + 1);
        }
    }
}

TEST_F(CliEndToEnd, APasswordOfAProxyUrlIsShownNowhereWhateverTheUrlLooksLike) {
    // The user information of every URL is made of "anna", "Xq7" and "SECRET".
    const std::string malformed =
        "a proxy URL has no path, query or fragment, and its user name and password write "
        "\"/\", \"?\" and \"#\" percent-encoded)";
    const struct {
        std::string url;
        std::string refusal; // after "not a proxy URL: "; empty: a proxy URL of a dead port
    } forms[] = {
        {"http://anna:Xq7/SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128 (" + malformed},
        {"http://anna:Xq7#SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128 (" + malformed},
        {"http://anna:Xq7?SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128 (" + malformed},
        {"http:/anna:Xq7SECRET@127.0.0.1:3128", "http:/***@127.0.0.1:3128 (" + malformed},
        {"http://anna:Xq7@SECRET@[::1", "http://***@[::1 (not a host name: [::1)"},
        {"http://anna:Xq7@SECRET@127.0.0.1:1", ""},
    };
    for (const auto& form : forms) {
        for (const bool fromTheEnvironment : {true, false}) {
            SCOPED_TRACE(form.url + (fromTheEnvironment ? " in HTTPS_PROXY" : " after --proxy"));
            const TemporaryDirectory target;
            const fs::path logFile = work.path() / "proxy.log";
            fs::remove(logFile);
            const std::string options = " --log '" + logFile.string() + "'" +
                                        (fromTheEnvironment ? "" : " --proxy '" + form.url + "'");
            const CliRun result =
                run("install --version 2025.0 --dir '" + target.path().string() + "'" + options,
                    TELMORAX_CLI_PATH, "",
                    fromTheEnvironment ? "env HTTPS_PROXY='" + form.url + "'" : "");
            const std::string log = fs::exists(logFile) ? readFile(logFile) : std::string();
            if (form.refusal.empty()) {
                EXPECT_EQ(result.exitCode, 1) << result.output;
                const std::string cause =
                    "Ursache: proxy http://127.0.0.1:1: " + connectionRefused;
                EXPECT_NE(result.output.find(cause), std::string::npos) << result.output;
                EXPECT_NE(log.find(cause), std::string::npos) << log;
            } else if (fromTheEnvironment) {
                EXPECT_EQ(result.exitCode, 1) << result.output;
                const std::string cause =
                    "Ursache: HTTPS_PROXY is not a proxy URL: " + form.refusal + "\n";
                EXPECT_NE(result.output.find(cause), std::string::npos) << result.output;
                EXPECT_NE(log.find(cause), std::string::npos) << log;
            } else {
                EXPECT_EQ(result.exitCode, 2) << result.output;
                EXPECT_EQ(result.output.rfind("telmorax-cli: not a proxy URL: " + form.refusal +
                                                  "\nusage: ",
                                              0),
                          0u)
                    << result.output;
                EXPECT_EQ(log, "") << "no log was opened";
            }
            for (const char* secret : {"anna", "Xq7", "SECRET"}) {
                EXPECT_EQ(result.output.find(secret), std::string::npos)
                    << secret << " shown: " << result.output;
                EXPECT_EQ(log.find(secret), std::string::npos) << secret << " logged: " << log;
            }
        }
    }
}

TEST_F(CliEndToEnd, NoProxyAsCurlReadsItGoesDirectPastADeadProxyOrNot) {
    const std::string good = std::to_string(httpsFixture().goodPort);
    const std::string byAddress = "https://127.0.0.1:" + good + "/";
    const std::string byName = "https://localhost:" + good + "/";
    const std::string installed = "Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n";
    const std::string throughTheDeadProxy =
        "Ursache: proxy http://127.0.0.1:1: " + connectionRefused;
    const struct {
        std::string environment;
        std::string root;
        bool direct;
    } cases[] = {
        {"NO_PROXY=127.0.0.0/8", byAddress, true},
        {"NO_PROXY=10.0.0.0/8", byAddress, false},
        {"NO_PROXY='foo localhost'", byName, true},
        {"NO_PROXY='foo, *'", byName, false},
        {"NO_PROXY='*'", byName, true},
        {"NO_PROXY=localhost:" + good, byName, false},
        {"no_proxy= NO_PROXY=localhost", byName, true},
        {"ALL_PROXY=http://127.0.0.1:1 NO_PROXY=127.0.0.1", byAddress, true},
        {"ALL_PROXY=http://127.0.0.1:1", byAddress, false},
    };
    for (const auto& c : cases) {
        if (onWindows && c.environment.rfind("no_proxy= ", 0) == 0) {
            continue; // one variable on Windows, whose names have no case
        }
        SCOPED_TRACE(c.environment + " " + c.root);
        const TemporaryDirectory target;
        const bool all = c.environment.find("ALL_PROXY") != std::string::npos;
        const CliRun result =
            run("install --version 2025.0 --dir '" + target.path().string() + "'",
                TELMORAX_CLI_PATH, c.root,
                "env -u all_proxy -u ALL_PROXY " +
                    std::string(all ? "" : "HTTPS_PROXY=http://127.0.0.1:1 ") + c.environment);
        EXPECT_EQ(result.exitCode, c.direct ? 0 : 1) << result.output;
        EXPECT_NE(result.output.find(c.direct ? installed : throughTheDeadProxy),
                  std::string::npos)
            << result.output;
    }
}

TEST_F(CliUpdate, UpdatesThroughTheProxyThatTheCommandLineNames) {
    const std::string good = std::to_string(httpsFixture().goodPort);
    const std::vector<std::string> tunnel = {"TCP_TUNNEL/200 ",
                                             " CONNECT localhost:" + good + " fixture-user "};
    const std::size_t before = proxyLogLines(tunnel, 0);
    const CliRun updated =
        update(" --proxy '" + credentialProxy("localhost", encodedPassword) + "'");
    EXPECT_EQ(updated.exitCode, 0) << updated.output;
    EXPECT_NE(updated.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos)
        << updated.output;
    EXPECT_EQ(proxyLogLines(tunnel, before + 1), before + 1);
}

// A proxy that inspects TLS shows the program a certificate of the company's own CA for the
// server: cacert.pem alone refuses it, the system's store that holds the company CA verifies it.
TEST_F(CliEndToEnd, ThroughAProxyThatInspectsTlsOnlyWithTheCompanyCaInTheSystemsStore) {
    if (onWindows) {
        GTEST_SKIP() << "the system's store is the Windows certificate store there, which "
                        "WindowsCertificateStoreTest fills with the company CA for the same "
                        "install through the inspecting proxy";
    }
    const std::string good = std::to_string(httpsFixture().goodPort);
    const std::string bump = " --proxy http://127.0.0.1:" +
                             std::to_string(httpsFixture().bumpProxyPort);
    const std::vector<std::string> bumped = {"TCP_MISS/200 ",
                                             " GET https://localhost:" + good + "/software/"};
    const std::size_t before = proxyLogLines(bumped, 0);

    const CliRun refused =
        run(install(bump), TELMORAX_CLI_PATH, "", "env -u SSL_CERT_FILE -u SSL_CERT_DIR");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    const std::string bundle = platform::displayPath(httpsFixture().caBundle);
    EXPECT_NE(refused.output.find("certificate verify failed for localhost:" + good +
                                  " (cacert.pem: " + bundle + ": "),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find(", then "), std::string::npos) << refused.output;
    EXPECT_TRUE(fs::is_empty(destination.path()));
    EXPECT_EQ(proxyLogLines(bumped, before), before) << "nothing fetched through it";

    const CliRun installed =
        run(install(bump), TELMORAX_CLI_PATH, "",
            "env SSL_CERT_FILE='" + platform::displayPath(httpsFixture().companyBundle) + "'");
    EXPECT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_NE(installed.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos)
        << installed.output;
    for (const Published& f : published) {
        if (f.year == 2025 && f.language == "de") {
            const fs::path target = destination.path() / f.ort / f.sub / f.name;
            EXPECT_EQ(readFile(target), f.content) << target;
        }
    }
    // squid logs each request that it read inside the bumped connection: the list and the four
    // files at least.
    EXPECT_GE(proxyLogLines(bumped, before + 5), before + 5);
}

// One request that the scripted server's busy roots saw: when (seconds of its clock), its status
// and its target.
struct BusyRequest {
    double at = 0;
    int status = 0;
    std::string target;
};

// Returns the requests that the busy root of tag saw, in their order.
std::vector<BusyRequest> busyRequests(const std::string& tag) {
    downloader::TlsContext tls(fixtureCaSearch());
    downloader::HttpClient client(tls);
    std::istringstream lines(client.get(scriptedUrl("/busy-log/" + tag)));
    std::vector<BusyRequest> requests;
    BusyRequest request;
    while (lines >> request.at >> request.status >> request.target) {
        requests.push_back(request);
    }
    return requests;
}

// Returns the scripted server's root whose list or files (what) answer busy to the first count
// requests for them (the list: 503, files: 429),
// with Retry-After retry ("none": without), for the test's own tag.
std::string busyRoot(const std::string& what, int count, const std::string& retry,
                     const std::string& tag) {
    return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/busy/" +
           what + "-" + std::to_string(count) + "-" + retry + "/" + tag + "/";
}

// Returns the busy line of the scripted server's TLS port, with the wait asked for (none: "").
std::string busyLine(const std::string& seconds) {
    const std::string server = "localhost:" + std::to_string(httpsFixture().scriptedTlsPort);
    return seconds.empty() ? "Server ausgelastet: " + server + ".\n"
                           : "Server ausgelastet: " + server + " bittet, es in " + seconds +
                                 (seconds == "1" ? " Sekunde" : " Sekunden") +
                                 " erneut zu versuchen.\n";
}

// A tag that no other run of the scripted server used.
std::string freshTag(const std::string& name) {
    return name + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST_F(CliEndToEnd, ABusyListIsAskedAgainAfterItsRetryAfterAndTheRunInstalls) {
    const std::string tag = freshTag("short");
    const CliRun result = run(install(), TELMORAX_CLI_PATH, busyRoot("list", 1, "2", tag));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("HttpRequestError\n" + busyLine("2") +
                                 "Ursache: HTTP 503 Service Unavailable: "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Erneuter Versuch in 2 Sekunden.\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Netzwerkfehler"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Signatur-Datei konnte nicht gelesen werden!"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Datei ersetzt/angelegt "), std::string::npos) << result.output;
    // Nothing is asked for two seconds after the busy answer; then the list once more.
    const std::vector<BusyRequest> requests = busyRequests(tag);
    const auto busy = std::find_if(requests.begin(), requests.end(),
                                   [](const BusyRequest& r) { return r.status == 503; });
    ASSERT_NE(busy, requests.end());
    ASSERT_NE(busy + 1, requests.end());
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const BusyRequest& r) { return r.status == 503; }),
              1);
    EXPECT_GE((busy + 1)->at - busy->at, 1.95) << (busy + 1)->target;
}

TEST_F(CliEndToEnd, ABusyListThatAsksForADayEndsTheRunAtOnceWithFiveAndItsLine) {
    const std::string tag = freshTag("long");
    const fs::path report = work.path() / "report.json";
    const auto began = std::chrono::steady_clock::now();
    const CliRun result = run(install(" --report '" + report.string() + "'"), TELMORAX_CLI_PATH,
                              busyRoot("list", 1000, "86400", tag));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 5) << result.output;
    EXPECT_NE(result.output.find(busyLine("86400") + "Ursache: HTTP 503 Service Unavailable: "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Der Update-Server ist ausgelastet: der Lauf endet, ohne weitere "
                                 "Dateien zu laden.\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Erneuter Versuch"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Signatur-Datei konnte nicht gelesen werden!"),
              std::string::npos)
        << result.output;
    const std::string written = readFile(report);
    EXPECT_NE(written.find("\"outcome\": \"server-busy\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"exitCode\": 5"), std::string::npos) << written;
    EXPECT_NE(written.find("\"class\": \"server-busy\""), std::string::npos) << written;
    // The list was asked once, and nothing after it.
    const std::vector<BusyRequest> requests = busyRequests(tag);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().status, 503);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const BusyRequest& r) { return r.status == 503; }),
              1);
}

TEST_F(CliEndToEnd, FilesThatAnswerBusyAreAskedOnceMoreAfterTheWaitAndAtMostTwice) {
    std::vector<Published> files;
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "teil" + std::to_string(i) + ".pyd";
        files.push_back({name, "Skripte", "", "de", "2025/de", 2025, "content " + name, ""});
    }
    publish(files);
    struct Case {
        int busyAnswers; // to the first requests of files
        int exitCode;
    };
    // Busy once: the run waits and goes on; busy for good, the server is busy again after the
    // wait.
    for (const Case c : {Case{1, 0}, Case{1000, 5}}) {
        fs::remove_all(destination.path() / "Skripte");
        const std::string tag = freshTag("files" + std::to_string(c.busyAnswers));
        const CliRun result =
            run(install(), TELMORAX_CLI_PATH, busyRoot("files", c.busyAnswers, "1", tag));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(busyLine("1") + "Ursache: HTTP 429 Too Many Requests: "),
                  std::string::npos)
            << result.output;
        std::map<std::string, int> asked;
        std::optional<double> firstBusy;
        std::optional<double> firstAfter;
        for (const BusyRequest& r : busyRequests(tag)) {
            if (r.target.find("/teil") == std::string::npos) {
                continue;
            }
            ++asked[r.target];
            if (r.status == 429 && !firstBusy) {
                firstBusy = r.at;
            } else if (firstBusy && !firstAfter && asked[r.target] == 2) {
                firstAfter = r.at;
            }
        }
        for (const auto& [target, times] : asked) {
            EXPECT_LE(times, 2) << c.busyAnswers << ": " << target;
        }
        ASSERT_TRUE(firstBusy && firstAfter) << c.busyAnswers;
        EXPECT_GE(*firstAfter - *firstBusy, 0.95) << c.busyAnswers;
        if (c.exitCode == 0) {
            EXPECT_EQ(asked.size(), 12u);
            for (int i = 1; i <= 12; ++i) {
                const std::string name = "teil" + std::to_string(i) + ".pyd";
                EXPECT_EQ(readFile(destination.path() / "Skripte" / name), "content " + name);
            }
        } else {
            EXPECT_NE(result.output.find("Der Update-Server ist ausgelastet: der Lauf endet, "
                                         "ohne weitere Dateien zu laden.\n"),
                      std::string::npos)
                << result.output;
            EXPECT_EQ(result.output.find("Dateien gesamt"), std::string::npos) << result.output;
        }
    }
}

TEST_F(CliEndToEnd, AServerThatPacesItsFilesIsWaitedForEachTimeAndTheRunInstallsThemAll) {
    std::vector<Published> files;
    for (int i = 1; i <= 30; ++i) {
        const std::string name = "teil" + std::to_string(i) + ".pyd";
        files.push_back({name, "Skripte", "", "de", "2025/de", 2025, "content " + name, ""});
    }
    publish(files);
    // Ten files at a time, then a second of 429 with Retry-After: 1, as a limit of requests
    // answers: more than one wait in the run, and no file asked more than twice.
    const std::string tag = freshTag("rate");
    const CliRun result = run(install(), TELMORAX_CLI_PATH, busyRoot("rate", 10, "1", tag));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::size_t waits = 0;
    for (std::size_t at = result.output.find("Erneuter Versuch in 1 Sekunde.\n");
         at != std::string::npos;
         at = result.output.find("Erneuter Versuch in 1 Sekunde.\n", at + 1)) {
        ++waits;
    }
    EXPECT_GE(waits, 2u) << result.output;
    std::map<std::string, int> asked;
    for (const BusyRequest& r : busyRequests(tag)) {
        if (r.target.find("/teil") != std::string::npos) {
            ++asked[r.target];
        }
    }
    EXPECT_EQ(asked.size(), 30u);
    for (const auto& [target, times] : asked) {
        EXPECT_LE(times, 2) << target;
    }
    for (const Published& f : files) {
        EXPECT_EQ(readFile(destination.path() / "Skripte" / f.name), f.content) << f.name;
    }
}

TEST_F(CliEndToEnd, CtrlCDuringTheWaitForABusyServerEndsItAtOnceWithOneHundredThirty) {
    const std::string tag = freshTag("stop");
    ChildProgram interruptible =
        cliProgram(TELMORAX_CLI_PATH, install(), busyRoot("list", 1000, "25", tag));
    interruptible.ownConsole = true;
    BackgroundRun program{ChildProcess(interruptible)};
    // Into the wait of 25 seconds, which begins as soon as the list has answered.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (busyRequests(tag).empty() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.child.send(ChildSignal::interrupt));
    const CliRun stopped = program.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    EXPECT_EQ(stopped.exitCode, 130) << stopped.output;
    EXPECT_NE(stopped.output.find("Erneuter Versuch in 25 Sekunden.\n"), std::string::npos)
        << stopped.output;
    EXPECT_EQ(busyRequests(tag).size(), 2u); // the logo and the list, never again
}

// The user agent of telmorax-cli in this build: its full version and the system it runs on.
std::string cliUserAgent() {
    return std::string("TELMORAX/") + generated::programVersion + " (telmorax-cli; " +
           (onWindows ? "Windows" : "Linux") + ")";
}

// Returns the lines of text that hold part.
int linesHolding(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Returns the lines of squid's log of user agents that hold part, once there are at least `least`
// of them or ten seconds have passed (squid writes a tunnel's line when the tunnel ends).
int agentLogLines(const std::string& part, int least) {
    int count = 0;
    for (int attempt = 0; attempt < 100 && count < least; ++attempt) {
        if (attempt != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        count = linesHolding(readFile(fs::path(utf8Path(httpsFixture().proxyAgentLog))), part);
    }
    return count;
}

TEST_F(CliEndToEnd, TheServerAndTheProxySeeTheUserAgentWithTheFullVersionTheProgramAndItsSystem) {
    const std::string agent = "\"" + cliUserAgent() + "\"";
    const std::string before = accessLog();
    const CliRun direct = run(install());
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    const std::string requests = accessLog().substr(before.size());
    EXPECT_EQ(countLines(requests), 3 + 4) << requests;
    EXPECT_EQ(linesHolding(requests, agent), countLines(requests))
        << "every request in nginx's log names " << agent << ":\n"
        << requests;

    const std::string connect =
        "CONNECT localhost:" + std::to_string(httpsFixture().goodPort) + " " + cliUserAgent();
    const int tunnelsBefore = agentLogLines(connect, 0);
    fs::remove_all(destination.path() / "Skripte");
    const CliRun proxied = run(install(" --proxy http://127.0.0.1:" +
                                       std::to_string(httpsFixture().proxyPort)));
    ASSERT_EQ(proxied.exitCode, 0) << proxied.output;
    EXPECT_GE(agentLogLines(connect, tunnelsBefore + 1), tunnelsBefore + 1)
        << "squid's log of user agents shows no [" << connect << "]:\n"
        << readFile(fs::path(utf8Path(httpsFixture().proxyAgentLog)));
}

// Returns the whole seconds of the start jitter that output's line names, or -1 without one.
long long startJitterSeconds(const std::string& output) {
    const std::string line = "Startverz\xC3\xB6gerung: ";
    const std::size_t at = output.find(line);
    return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + line.size());
}

TEST_F(CliEndToEnd, AStartJitterOfOneSecondIsWaitedWithItsLineBeforeTheRunThatInstalls) {
    const int requestsBefore = countLines(accessLog());
    const CliRun jittered = run(install(" --jitter 1"));
    EXPECT_EQ(jittered.exitCode, 0) << jittered.output;
    EXPECT_EQ(jittered.output.find("Startverz\xC3\xB6gerung: "), 0u) << jittered.output;
    EXPECT_NE(jittered.output.find(" s (h\xC3\xB6"
                                   "chstens 1 s) vor der ersten Anfrage.\n"),
              std::string::npos)
        << jittered.output;
    const long long seconds = startJitterSeconds(jittered.output);
    EXPECT_TRUE(seconds == 0 || jittered.output.find("Startverz\xC3\xB6gerung: 1,000 s") == 0)
        << "at most the bound: " << jittered.output;
    EXPECT_NE(jittered.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4"), std::string::npos);
    EXPECT_EQ(countLines(accessLog()) - requestsBefore, 3 + 4);

    const CliRun without = run(install(" --jitter 0"));
    EXPECT_EQ(without.exitCode, 0) << without.output;
    EXPECT_EQ(without.output.find("Startverz\xC3\xB6gerung"), std::string::npos)
        << "no wait and no line for 0";
}

TEST_F(CliEndToEnd, CtrlCDuringTheStartJitterEndsTheRunAtOnceWithOneHundredThirtyAndNoRequest) {
    // A draw below two seconds would let the run begin before the signal: that draw is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string before = accessLog();
        const fs::path logFile = work.path() / ("jitter-" + std::to_string(attempt) + ".log");
        ChildProgram program = cliProgram(
            TELMORAX_CLI_PATH, install(" --jitter 3600 --log '" + logFile.string() + "'"),
            "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/",
            "env TELMORAX_START_JITTER=0");
        program.ownConsole = true;
        BackgroundRun waiting{ChildProcess(program)};
        // Into the wait, which begins with its line (a program that has not yet taken Ctrl-C as
        // its stop would not see it).
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readFile(logFile).find("Startverz\xC3\xB6gerung") == std::string::npos &&
               std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(waiting.child.send(ChildSignal::interrupt));
        const CliRun stopped = waiting.wait();
        if (startJitterSeconds(stopped.output) < 2) {
            continue;
        }
        EXPECT_EQ(stopped.exitCode, 130) << stopped.output;
        EXPECT_NE(stopped.output.find("(h\xC3\xB6"
                                      "chstens 3600 s) vor der ersten Anfrage.\n"
                                      "Installation abgebrochen.\n"),
                  std::string::npos)
            << stopped.output;
        EXPECT_EQ(accessLog(), before) << "no request reached the server";
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(destination.path()),
                                fs::recursive_directory_iterator()),
                  0)
            << "nothing written";
        return;
    }
    ADD_FAILURE() << "three draws below two seconds out of 3600";
}

TEST_F(CliEndToEnd, TheEnvironmentsStartJitterStandsBelowTheCommandLine) {
    const CliRun fromEnvironment = run(install(), TELMORAX_CLI_PATH, "",
                                       "env TELMORAX_START_JITTER=1");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.output;
    EXPECT_NE(fromEnvironment.output.find("(h\xC3\xB6"
                                          "chstens 1 s) vor der ersten Anfrage."),
              std::string::npos)
        << fromEnvironment.output;
    const CliRun overridden = run(install(" --jitter 0"), TELMORAX_CLI_PATH, "",
                                  "env TELMORAX_START_JITTER=3600");
    EXPECT_EQ(overridden.exitCode, 0) << overridden.output;
    EXPECT_EQ(overridden.output.find("Startverz\xC3\xB6gerung"), std::string::npos)
        << overridden.output;
}

} // namespace
} // namespace telmorax::testing
