#include "app/run_log.h"
#include "capturing_log.h"
#include "files.h"
#include "immutable_file.h"
#include "log_file.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

namespace fs = std::filesystem;
using telmorax::testing::readFile;
using telmorax::testing::TemporaryDirectory;
using telmorax::testing::writeFile;

TEST(RunLog, TheHeaderCarriesTheUtcTimeTheVersionAndTheDestination) {
    using namespace std::chrono;
    const sys_seconds time = sys_days{year{2026} / 12 / 21} + hours{3} + minutes{4} + seconds{5};
    EXPECT_EQ(utcTimestamp(time), "2026-12-21T03:04:05Z");
    EXPECT_EQ(logHeaderLine(time, "2025.0", ""),
              "=== 2026-12-21T03:04:05Z TELMORAX 2.0, Allplan 2025.0, Ziel: ");
}

TEST(RunLog, LinesGoToTheConsoleAndWithoutColourToTheFileWhichRollsOverAtOneMebibyte) {
    const TemporaryDirectory dir;
    const fs::path file = dir.path() / "TELMORAX" / "telmorax.log";
    telmorax::testing::CapturingLog console;
    {
        RunLogFile log(telmorax::testing::corePath(file), "=== first", console, {});
        logLine(log, "Datei ist aktuell: a.pyd", LogColour::green);
        EXPECT_TRUE(log.intact());
    }
    EXPECT_EQ(console.lines, std::vector<std::string>{"Datei ist aktuell: a.pyd"})
        << "the console shows the line without a time";
    EXPECT_EQ(console.colours, std::vector<LogColour>{LogColour::green});
    EXPECT_EQ(telmorax::testing::unstamped(readFile(file)),
              "=== first\nDatei ist aktuell: a.pyd\n");

    { RunLogFile log(telmorax::testing::corePath(file), "=== second", console, {}); }
    EXPECT_EQ(telmorax::testing::unstamped(readFile(file)),
              "=== first\nDatei ist aktuell: a.pyd\n=== second\n")
        << "appended below a small file";

    const std::string full(logRollOverBytes, 'x');
    writeFile(file, full);
    writeFile(fs::path(file.string() + ".1"), "the oldest run");
    { RunLogFile log(telmorax::testing::corePath(file), "=== third", console, {}); }
    EXPECT_EQ(readFile(file), "=== third\n");
    EXPECT_EQ(readFile(fs::path(file.string() + ".1")), full) << "one older file, no more";
}

TEST(RunLog, EveryLineOfTheFileCarriesTheUtcTimeAndStandardErrorGoesToTheFileAlone) {
    using namespace std::chrono;
    const sys_seconds time = sys_days{year{2026} / 12 / 21} + hours{13} + minutes{4} + seconds{5};
    EXPECT_EQ(stampedLogLine(time, "Datei ersetzt/angelegt a.pyd"),
              "2026-12-21T13:04:05Z Datei ersetzt/angelegt a.pyd");

    const TemporaryDirectory dir;
    const fs::path file = dir.path() / "run.log";
    telmorax::testing::CapturingLog console;
    const auto before = floor<seconds>(system_clock::now());
    {
        RunLogFile log(telmorax::testing::corePath(file), "=== header", console, {});
        logLine(log, "Netzwerkfehler: Verbindung wurde verweigert.");
        log.appendStandardError("telmorax-cli: Signatur-Datei konnte nicht gelesen werden!\n"
                                "Connection refused\n");
    }
    const auto after = floor<seconds>(system_clock::now());
    EXPECT_EQ(console.lines, std::vector<std::string>{"Netzwerkfehler: Verbindung wurde verweigert."})
        << "standard error is not a progress line";
    const std::string text = readFile(file);
    EXPECT_EQ(telmorax::testing::unstamped(text),
              "=== header\nNetzwerkfehler: Verbindung wurde verweigert.\n"
              "telmorax-cli: Signatur-Datei konnte nicht gelesen werden!\nConnection refused\n")
        << "each line of a report of several lines has its own time";
    // The stamp is the time of writing, in UTC.
    const auto stamp = parseUtcTimestamp(text.substr(text.find('\n') + 1, 20));
    ASSERT_TRUE(stamp.has_value()) << text;
    EXPECT_LE(before, *stamp);
    EXPECT_LE(*stamp, after);
}

TEST(RunLog, NoControlCharacterReachesTheFileWhateverPathItTook) {
    // The last guard: a line that carries a server's text unescaped (a path that forgot it)
    // still reaches the file escaped, with the program's own line breaks kept.
    const TemporaryDirectory dir;
    const fs::path file = dir.path() / "telmorax.log";
    telmorax::testing::CapturingLog console;
    {
        RunLogFile log(telmorax::testing::corePath(file), "=== Ziel: D\x1b[2J", console, {});
        logLine(log, "Ein unerwarteter Fehler ist aufgetreten.Fehler md5\nNot\x1b[2K\x08"
                     "Found" + std::string(1, '\0') + "x\xC2\x9B\xFF f\xC3\xBCr");
        log.appendStandardError("telmorax-cli: \x1b[8mhidden\n");
        // A system's text ends its lines in CR LF on Windows; a lone CR would start a line of
        // its own in an editor, without its time.
        log.appendStandardError("telmorax-cli: Zugriff verweigert.\r\nweiter\rdanach\r\n");
    }
    EXPECT_EQ(telmorax::testing::unstamped(readFile(file)),
              "=== Ziel: D\\x1b[2J\n"
              "Ein unerwarteter Fehler ist aufgetreten.Fehler md5\n"
              R"(Not\x1b[2K\x08Found\x00x\xc2\x9b\xff f)" "\xC3\xBCr\n"
              R"(telmorax-cli: \x1b[8mhidden)" "\n"
              "telmorax-cli: Zugriff verweigert.\n"
              R"(weiter\x0ddanach)" "\n");
}

TEST(RunLog, ALogThatCannotBeWrittenIsReportedOnceAndChangesNothingElse) {
    const TemporaryDirectory dir;
    writeFile(dir.path() / "blocked", "a file where the log's directory should be");
    std::vector<std::string> reports;
    telmorax::testing::CapturingLog console;
    {
        RunLogFile log(telmorax::testing::corePath(dir.path() / "blocked" / "telmorax.log"),
                       "=== header", console,
                       [&](const std::string& why) { reports.push_back(why); });
        logLine(log, "one");
        logLine(log, "two");
        EXPECT_FALSE(log.intact());
    }
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(console.lines, (std::vector<std::string>{"one", "two"}));

    // A file that even root cannot write.
    const fs::path locked = dir.path() / "locked.log";
    writeFile(locked, "kept\n");
    reports.clear();
    {
        const telmorax::testing::ImmutableFile immutable(locked);
        RunLogFile log(telmorax::testing::corePath(locked), "=== header", console,
                       [&](const std::string& why) { reports.push_back(why); });
        logLine(log, "three");
    }
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(readFile(locked), "kept\n");
    EXPECT_EQ(console.lines.back(), "three");
}

} // namespace
} // namespace telmorax::app
