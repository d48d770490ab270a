// telmorax-cli's progress line as a user sees it on a terminal: the real program started by the
// Unix side under a pseudo-terminal (script(1)) against the fixture's paced server, natively and,
// in the Windows build, the .exe under Wine, whose console draws on that terminal; and the same
// program with its standard error redirected.

#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "unix_shell.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// Returns text quoted as one word of a shell.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// Returns what a terminal shows as plain text: the cursor's hiding and showing and the colours
// dropped, and the blank that Wine's console draws as "erase to the end, one column on" as a
// space; carriage returns and line feeds stay as they came.
std::string screenText(const std::string& terminal) {
    std::string text;
    for (std::size_t at = 0; at < terminal.size();) {
        if (terminal.compare(at, 7, "\x1b[K\x1b[1C") == 0) {
            text += ' ';
            at += 7;
        } else if (terminal[at] == '\x1b' && at + 1 < terminal.size() && terminal[at + 1] == '[') {
            at += 2;
            while (at < terminal.size() &&
                   (std::isdigit(static_cast<unsigned char>(terminal[at])) != 0 ||
                    terminal[at] == ';' || terminal[at] == '?')) {
                ++at;
            }
            ++at; // the sequence's final letter
        } else {
            text += terminal[at++];
        }
    }
    return text;
}

// Returns the rows that a terminal shows at the end of what it was sent, each without its
// trailing blanks: the characters written over those before them at the cursor, which a
// carriage return, a line feed, the cursor's moves along a row and "erase in line" move or
// blank; other sequences change nothing of the text.
std::vector<std::string> terminalRows(const std::string& terminal) {
    std::vector<std::vector<std::string>> rows(1); // each cell one character (UTF-8)
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t at = 0; at < terminal.size();) {
        const char c = terminal[at];
        if (c == '\x1b' && at + 1 < terminal.size() && terminal[at + 1] == '[') {
            at += 2;
            std::string parameters;
            while (at < terminal.size() &&
                   (std::isdigit(static_cast<unsigned char>(terminal[at])) != 0 ||
                    terminal[at] == ';' || terminal[at] == '?')) {
                parameters += terminal[at++];
            }
            const char final = at < terminal.size() ? terminal[at++] : '\0';
            const std::size_t n =
                parameters.empty() || parameters[0] == '?' ? 1 : std::stoul(parameters);
            std::vector<std::string>& cells = rows[row];
            if (final == 'K') {
                const std::size_t mode = parameters.empty() ? 0 : n;
                if (mode == 0 && column < cells.size()) {
                    cells.resize(column);
                } else if (mode == 1 || mode == 2) {
                    for (std::size_t i = 0; i < cells.size() && (mode == 2 || i <= column); ++i) {
                        cells[i] = " ";
                    }
                }
            } else if (final == 'C') {
                column += n;
            } else if (final == 'D') {
                column = column > n ? column - n : 0;
            } else if (final == 'G') {
                column = n - 1;
            }
        } else if (c == '\x1b' && at + 1 < terminal.size() && terminal[at + 1] == ']') {
            // A title: up to BEL or ESC backslash.
            at += 2;
            while (at < terminal.size() && terminal[at] != '\a' && terminal[at] != '\x1b') {
                ++at;
            }
            at += at < terminal.size() && terminal[at] == '\x1b' ? 2 : 1;
        } else if (c == '\r') {
            column = 0;
            ++at;
        } else if (c == '\n') {
            rows.emplace_back();
            ++row;
            ++at;
        } else if (c == '\b') {
            column = column > 0 ? column - 1 : 0;
            ++at;
        } else {
            std::size_t length = 1;
            while (at + length < terminal.size() &&
                   (static_cast<unsigned char>(terminal[at + length]) & 0xC0) == 0x80) {
                ++length;
            }
            std::vector<std::string>& cells = rows[row];
            if (cells.size() <= column) {
                cells.resize(column + 1, " ");
            }
            cells[column++] = terminal.substr(at, length);
            at += length;
        }
    }
    std::vector<std::string> shown;
    for (const auto& cells : rows) {
        std::string text;
        for (const std::string& cell : cells) {
            text += cell;
        }
        shown.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return shown;
}

// Returns rows one a line, for a failure's message.
std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += "[" + row + "]\n";
    }
    return text;
}

class CliOnAConsole : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<Published> files = releaseOfFourFilesEach();
        publish(files);
        // The test build of telmorax-cli (the build pair's key) with its DLLs, and the test CA
        // beside it, where the program looks for cacert.pem first.
        const fs::path built = utf8Path(TELMORAX_CLI_PATH);
        fs::create_directories(programDir());
        for (const auto& item : fs::directory_iterator(built.parent_path())) {
            if (item.path().extension() == ".dll" || item.path() == built) {
                fs::copy_file(item.path(), programDir() / item.path().filename());
            }
        }
        fs::copy_file(utf8Path(platform::displayPath(httpsFixture().caBundle)),
                      programDir() / "cacert.pem");
    }

    fs::path programDir() const { return work.path() / "programm"; }

    // Returns the shell words that run the program with arguments against server, with the
    // environment an admin's script would give it: German, the test's own state, no proxy. The
    // characters are UTF-8 (C.UTF-8, which every system has, where de_DE.UTF-8 may be missing:
    // without it Wine names no file beyond ASCII).
    std::string command(const std::string& server, const std::string& arguments) const {
        const fs::path state = utf8Path(platform::displayPath(testStateDirectory()));
        return "env -u https_proxy -u HTTPS_PROXY -u no_proxy -u NO_PROXY LANG=de_DE.UTF-8 "
               "LC_CTYPE=C.UTF-8 XDG_STATE_HOME=" +
               quoted(unixPathOf(state)) + " LOCALAPPDATA=" + quoted(state.string()) +
               " TELMORAX_UPDATE_SERVER_ROOT=" + quoted(server) + " " +
               programWords(programDir() / utf8Path(TELMORAX_CLI_PATH).filename()) + " " +
               arguments;
    }

    // Returns the arguments of an install of Allplan 2025's files into directory.
    static std::string install(const fs::path& directory, const std::string& extra = "") {
        return "install --version 2025.0 --dir " + quoted(directory.string()) + extra;
    }

    // Runs the program as the sole program of a pseudo-terminal; returns the exit code and what
    // the terminal was sent, escapes and all.
    std::pair<int, std::string> onATerminalRaw(const std::string& server,
                                               const std::string& arguments) const {
        const fs::path output = work.path() / "terminal.txt";
        const int exitCode = runUnixScript(
            "/usr/bin/script -qec " + quoted(command(server, arguments)) + " /dev/null </dev/null >" +
                quoted(unixPathOf(output)) + " 2>&1",
            work.path());
        return {exitCode, readFile(output)};
    }

    // Runs the program as the sole program of a pseudo-terminal; returns the exit code and what
    // the terminal showed, as plain text.
    std::pair<int, std::string> onATerminal(const std::string& server,
                                            const std::string& arguments) const {
        auto [exitCode, raw] = onATerminalRaw(server, arguments);
        return {exitCode, screenText(raw)};
    }

    static std::string paced() {
        // Each file comes in six pieces half a second apart.
        return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/paced/";
    }

    TemporaryDirectory work;
};

// On a terminal the file at hand is shown on one line rewritten in place on standard error and
// cleared before each log line, so the lines stay whole; and the log file never holds it.
TEST_F(CliOnAConsole, OnATerminalAProgressLineRewrittenInPlaceNeverMixedWithTheLines) {
    const TemporaryDirectory destination;
    const fs::path log = work.path() / "run.log";
    const auto [exitCode, shown] =
        onATerminal(paced(), install(destination.path(), " --log " + quoted(log.string())));
    EXPECT_EQ(exitCode, 0) << shown;
    EXPECT_NE(shown.find("\rteil0.pyd  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("B/s  noch "), std::string::npos) << "rate and time left: " << shown;
    int lines = 0;
    for (const char* line : {"Datei nicht vorhanden: teil", "Datei ersetzt/angelegt teil"}) {
        for (std::size_t at = shown.find(line); at != std::string::npos;
             at = shown.find(line, at + 1)) {
            ++lines;
            ASSERT_GT(at, 0u);
            EXPECT_TRUE(shown[at - 1] == '\r' || shown[at - 1] == '\n')
                << "a line that begins where the progress line was: "
                << shown.substr(at < 40 ? 0 : at - 40, 80);
            const std::size_t end = shown.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(shown.substr(at, end - at).find(" kB"), std::string::npos)
                << "the progress line within a log line: " << shown.substr(at, end - at);
        }
    }
    EXPECT_EQ(lines, 8) << "each of the four files missing and installed: " << shown;
    EXPECT_EQ(readFile(destination.path() / "Bibliothek" / "teil0.pyd"),
              "content teil0.pyd 2025 de");
    const std::string logText = readFile(log);
    EXPECT_NE(logText.find("Datei ersetzt/angelegt teil0.pyd"), std::string::npos) << logText;
    EXPECT_EQ(logText.find(" kB"), std::string::npos) << "no progress in the log file";
    EXPECT_EQ(logText.find('\r'), std::string::npos);
}

// With --no-progress on a terminal, be the transfer fast (nginx) or slow, and with standard error
// a file or a pipe, nothing of the progress line is written.
TEST_F(CliOnAConsole, WithoutProgressOrRedirectedNothingOfTheLine) {
    const std::string nginx = "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    for (const std::string& server : {nginx, paced()}) {
        const TemporaryDirectory destination;
        const auto [exitCode, shown] =
            onATerminal(server, install(destination.path(), " --no-progress"));
        EXPECT_EQ(exitCode, 0) << server << ": " << shown;
        EXPECT_NE(shown.find("Datei ersetzt/angelegt teil0.pyd"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("teil0.pyd  "), std::string::npos) << "--no-progress: " << shown;
        EXPECT_EQ(shown.find(" kB"), std::string::npos) << "--no-progress: " << shown;
    }
    struct Redirect {
        const char* name;
        const char* around; // the run's standard output and error go to %OUT% through it
    };
    for (const Redirect& redirect : {Redirect{"a file", "%RUN% >%OUT% 2>&1"},
                                     Redirect{"a pipe", "%RUN% 2>&1 | cat >%OUT%"}}) {
        const TemporaryDirectory destination;
        const fs::path output = work.path() / "output.txt";
        std::string script = redirect.around;
        script.replace(script.find("%OUT%"), 5, quoted(unixPathOf(output)));
        script.replace(script.find("%RUN%"), 5,
                       "{ " + command(paced(), install(destination.path())) +
                           "; echo \"exit code $?\"; }");
        EXPECT_EQ(runUnixScript(script, work.path()), 0) << redirect.name;
        const std::string text = readFile(output);
        EXPECT_NE(text.find("exit code 0\n"), std::string::npos) << redirect.name << ": " << text;
        EXPECT_NE(text.find("Datei ersetzt/angelegt teil0.pyd\n"), std::string::npos)
            << redirect.name << ": " << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << "nothing rewritten in " << redirect.name;
        EXPECT_EQ(text.find(" kB"), std::string::npos) << redirect.name << ": " << text;
    }
}

// On a terminal the lines and the progress line show the program's text as it is, umlauts and
// all (under Wine: the console's UTF-16, drawn on the terminal as UTF-8), and the line cleared
// before a log line leaves nothing of itself behind.
TEST_F(CliOnAConsole, UmlautsShownWholeAndTheClearedLineLeavesNothingBehind) {
    publish({{"\xC3\x9C" "bersicht.pyd", "Bibliothek", "", "de", "2025/de", 2025,
              "content of the overview", ""}});
    // The scripted server looks the target up as it comes, percent escapes and all.
    const fs::path served = docroot() / "software" / "allplan" / "2025" / "de";
    writeFile(served / "%C3%9Cbersicht.pyd.gz",
              readFile(served / utf8Path("\xC3\x9C" "bersicht.pyd.gz")));
    const TemporaryDirectory destination;
    const auto [exitCode, raw] = onATerminalRaw(paced(), install(destination.path()));
    const std::string shown = screenText(raw);
    EXPECT_EQ(exitCode, 0) << shown;
    EXPECT_NE(shown.find("\r\xC3\x9C" "bersicht.pyd  "), std::string::npos)
        << "the progress line: " << shown;
    const std::vector<std::string> rows = terminalRows(raw);
    for (const std::string line : {"Datei nicht vorhanden: \xC3\x9C" "bersicht.pyd",
                                   "Datei ersetzt/angelegt \xC3\x9C" "bersicht.pyd",
                                   "Dateien gesamt: 1   ge\xC3\xA4ndert: 1"}) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), line), rows.end())
            << "a row that shows exactly \"" << line << "\"; the terminal's rows:\n"
            << joined(rows);
    }
    for (const std::string& row : rows) {
        EXPECT_FALSE(row.starts_with(' ')) << "what a cleared line left: [" << row << "]";
    }
    // Redirected into a file the lines stay the program's UTF-8, byte for byte.
    const TemporaryDirectory again;
    const fs::path output = work.path() / "output.txt";
    EXPECT_EQ(runUnixScript(command(paced(), install(again.path())) + " >" +
                                quoted(unixPathOf(output)) + " 2>&1",
                            work.path()),
              0);
    const std::string text = readFile(output);
    EXPECT_NE(text.find("\nDatei ersetzt/angelegt \xC3\x9C" "bersicht.pyd\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nDateien gesamt: 1   ge\xC3\xA4ndert: 1\n"), std::string::npos) << text;
    EXPECT_EQ(readFile(destination.path() / "Bibliothek" / utf8Path("\xC3\x9C" "bersicht.pyd")),
              "content of the overview");
}

} // namespace
} // namespace telmorax::testing
