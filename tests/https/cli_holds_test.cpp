// telmorax-cli as an office PC meets it: other programs that hold the installed files (a module
// loaded as Allplan loads a .pyd, a file kept open without leave to replace it) and the user who
// presses Ctrl-Break or closes the console while a file is being transferred. Under Wine the
// holder (tests/holder) plays those programs and that user, in a process of its own; natively a
// held file is a file bind-mounted onto itself (see held_file.h), and the twins of Ctrl-Break and
// the console's close, SIGTERM and SIGHUP, are the end-to-end tests' own.

#include "child_process.h"
#include "cli_runs.h"
#include "files.h"
#include "held_file.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "std_regex.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string holderProgram = TELMORAX_HOLDER_PATH;
const std::string tinyModules[] = {TELMORAX_TINY1_PATH, TELMORAX_TINY2_PATH};
#else
const std::string holderProgram;
const std::string tinyModules[] = {"", ""};
#endif

// Returns the path as the program's user writes it (and the program shows it).
std::string shownPath(const fs::path& path) {
    return platform::displayPath(corePath(path));
}

std::string goodRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}

// Returns the program's run with arguments against server, once it has ended.
CliRun cli(const std::vector<std::string>& arguments, const std::string& server = goodRoot()) {
    ChildProgram program = cliProgram(TELMORAX_CLI_PATH, "", server);
    program.arguments = arguments;
    ChildProcess child(program);
    return finished(child);
}

std::vector<std::string> install(const fs::path& destination) {
    return {"install", "--version", "2025.0", "--dir", shownPath(destination)};
}

// Returns the names of the files below directory that a run moved aside (~tx*.old) or left as
// temporary files (~tx*.tmp), as the sweep of leftovers knows them.
std::vector<std::string> leftoversIn(const fs::path& directory, bool movedAside) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(directory)) {
        const std::string name = item.path().filename().string();
        if (movedAside ? platform::isMovedAsideFileName(name)
                       : platform::isTemporaryFileName(name)) {
            found.push_back(name);
        }
    }
    return found;
}

// Returns the line after the first line that is exactly line, or nothing.
std::optional<std::string> lineAfter(const std::string& output, const std::string& line) {
    const std::size_t at = ("\n" + output).find("\n" + line + "\n");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t begin = at + line.size() + 1;
    const std::size_t end = output.find('\n', begin);
    return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool hasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// Another program that holds a file: under Wine the holder, which loads it as a module or keeps
// it open sharing reading alone, until it is released; natively (open only) the file
// bind-mounted onto itself.
class Holder {
public:
    // Holds path (load: as a module); fails the test and holds nothing when that fails.
    Holder(const fs::path& path, bool load, const fs::path& work)
        : ready_(work / "holder.ready"), stop_(work / "holder.stop") {
        if (!onWindows) {
            native_ = std::make_unique<HeldFile>(path);
            return;
        }
        ChildProgram program;
        program.program = utf8Path(holderProgram);
        program.arguments = {load ? "load" : "open", shownPath(path), "--ready",
                             shownPath(ready_), "--until",
                             shownPath(stop_)};
        program.errorIntoOutput = true;
        holder_.emplace(program);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(ready_) && holder_->running() &&
               std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!fs::exists(ready_)) {
            const std::optional<ChildResult> ended = holder_->wait(std::chrono::seconds(1));
            ADD_FAILURE() << "the holder did not get hold of " << path << " within 30 seconds: "
                          << (ended ? ended->output : "");
        }
    }

    // Returns whether the file is held.
    [[nodiscard]] bool holds() const { return native_ != nullptr || fs::exists(ready_); }

    // Lets the file go: the holder ends (with 0) or the mount goes.
    void release() {
        native_.reset();
        if (holder_) {
            writeFile(stop_, "");
            const std::optional<ChildResult> ended = holder_->wait(std::chrono::seconds(30));
            ASSERT_TRUE(ended) << "the holder did not end";
            EXPECT_EQ(ended->exitCode, 0) << ended->output;
            holder_.reset();
        }
    }

private:
    fs::path ready_;
    fs::path stop_;
    std::unique_ptr<HeldFile> native_;
    std::optional<ChildProcess> holder_;
};

class CliHolds : public ::testing::Test {
protected:
    TemporaryDirectory work;
    TemporaryDirectory destination;
};

TEST_F(CliHolds, ALoadedModuleIsMovedAsideKeptWhileLoadedAndRemovedOnceNothingHoldsIt) {
    if (!onWindows) {
        GTEST_SKIP() << "a loaded module is Windows's alone: a POSIX system lets a loaded "
                        "library be replaced by a rename";
    }
    const std::string tiny1 = readFile(utf8Path(tinyModules[0]));
    const std::string tiny2 = readFile(utf8Path(tinyModules[1]));
    ASSERT_NE(tiny1, tiny2);
    const auto release = [](const std::string& module, const std::string& text) {
        publish({{"modul.pyd", "PythonPartsScripts", "", "de", "2025/de", 2025, module, ""},
                 {"modul.txt", "PythonPartsScripts", "", "de", "2025/de", 2025, text, ""}});
    };
    const fs::path folder = destination.path() / "PythonPartsScripts";
    release(tiny1, "Beschreibung 1\n");
    const CliRun first = cli(install(destination.path()));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(readFile(folder / "modul.pyd"), tiny1);

    Holder holder(folder / "modul.pyd", true, work.path());
    ASSERT_TRUE(holder.holds());
    release(tiny2, "Beschreibung 2\n");
    const CliRun replaced = cli(install(destination.path()));
    EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
    EXPECT_EQ(lineAfter(replaced.output, "Datei ersetzt/angelegt modul.pyd"),
              "Alte Datei noch in Verwendung, die neue Version wirkt nach einem Neustart von "
              "Allplan: modul.pyd")
        << replaced.output;
    EXPECT_EQ(replaced.output.find("Alte Datei noch in Verwendung"),
              replaced.output.rfind("Alte Datei noch in Verwendung"))
        << "one line, for the module alone: " << replaced.output;
    EXPECT_EQ(readFile(folder / "modul.pyd"), tiny2);
    EXPECT_EQ(readFile(folder / "modul.txt"), "Beschreibung 2\n");
    const std::vector<std::string> aside = leftoversIn(folder, true);
    ASSERT_EQ(aside.size(), 1u) << replaced.output;
    EXPECT_TRUE(std::regex_match(aside[0], std::regex("~tx[0-9a-f]{12}\\.old"))) << aside[0];
    EXPECT_EQ(readFile(folder / aside[0]), tiny1);
    EXPECT_EQ(leftoversIn(destination.path(), false), std::vector<std::string>{});

    // While the old module is still loaded, a run leaves it where it is and succeeds.
    const CliRun stillLoaded = cli(install(destination.path()));
    EXPECT_EQ(stillLoaded.exitCode, 0) << stillLoaded.output;
    EXPECT_EQ(leftoversIn(folder, true), aside);
    EXPECT_EQ(readFile(folder / aside[0]), tiny1);
    EXPECT_EQ(readFile(folder / "modul.pyd"), tiny2);

    holder.release();
    const CliRun afterwards = cli(install(destination.path()));
    EXPECT_EQ(afterwards.exitCode, 0) << afterwards.output;
    EXPECT_EQ(leftoversIn(destination.path(), true), std::vector<std::string>{});
    EXPECT_EQ(readFile(folder / "modul.pyd"), tiny2);
}

TEST_F(CliHolds, AFileHeldOpenIsNamedLeftAsItWasTheOthersInstalledAndItFollowsOnceClosed) {
    const auto release = [](const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<Published> published;
        for (const auto& [name, content] : files) {
            published.push_back({name, "Daten", "", "de", "2025/de", 2025, content, ""});
        }
        publish(published);
    };
    const fs::path held = destination.path() / "Daten" / "gesperrt.dat";
    release({{"gesperrt.dat", "Gesperrt 1\n"}, {"frei.dat", "Frei 1\n"}});
    const CliRun first = cli(install(destination.path()));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(readFile(held), "Gesperrt 1\n");

    Holder holder(held, false, work.path());
    ASSERT_TRUE(holder.holds());
    release({{"gesperrt.dat", "Gesperrt 2\n"}, {"frei.dat", "Frei 2\n"}, {"neu.dat", "Neu 2\n"}});
    const CliRun refused = cli(install(destination.path()));
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_TRUE(hasLine(refused.output,
                        "Datei in Verwendung und nicht ersetzbar, bitte Allplan (oder das "
                        "Programm, das sie ge\xC3\xB6""ffnet hat) schlie\xC3\x9F""en und die "
                        "Installation wiederholen: " +
                            shownPath(held)))
        << refused.output;
    EXPECT_TRUE(hasLine(refused.output, "1 Datei konnte nicht installiert werden."))
        << refused.output;
    EXPECT_EQ(readFile(held), "Gesperrt 1\n");
    EXPECT_EQ(readFile(destination.path() / "Daten" / "frei.dat"), "Frei 2\n");
    EXPECT_EQ(readFile(destination.path() / "Daten" / "neu.dat"), "Neu 2\n");
    EXPECT_EQ(leftoversIn(destination.path(), false), std::vector<std::string>{});
    EXPECT_EQ(leftoversIn(destination.path(), true), std::vector<std::string>{});

    holder.release();
    const CliRun afterwards = cli(install(destination.path()));
    EXPECT_EQ(afterwards.exitCode, 0) << afterwards.output;
    EXPECT_EQ(readFile(held), "Gesperrt 2\n");
}

TEST_F(CliHolds, CtrlBreakOrTheConsolesCloseDuringATransferStopsItAtOnceWritingNothing) {
    if (!onWindows) {
        GTEST_SKIP() << "console events are Windows's; their POSIX twins SIGTERM and SIGHUP "
                        "during a transfer are CliEndToEnd's signal scenario";
    }
    // Five files at the destination's top from the paced root, each in pieces over three
    // seconds: the temporary file of a transfer lies in the destination itself.
    std::vector<Published> files;
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "stueck" + std::to_string(n) + ".dat";
        files.push_back({name, "", "", "de", "2025/de", 2025, "St\xC3\xBC""ck " +
                                                                   std::to_string(n) + "\n", ""});
    }
    publish(files);
    const std::string pacedRoot =
        "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/paced/";
    for (const std::string event : {"break", "close"}) {
        SCOPED_TRACE(event);
        const fs::path stopped = destination.path() / event;
        fs::create_directories(stopped);
        // Wine turns Ctrl-Break into SIGQUIT and has no event for a console that closes: the
        // holder delivers both as the Windows console does, by a thread of the program that
        // runs kernelbase's CtrlRoutine, a second after the first temporary file appears, and
        // gives the program two seconds to end.
        ChildProgram program = cliProgram(TELMORAX_CLI_PATH, "", pacedRoot);
        program.program = utf8Path(holderProgram);
        program.arguments = {"ctrl", event, "--by-thread", "--when",
                             shownPath(stopped / "~tx*.tmp"), "--within", "30",
                             "--after", "1", "--limit", "2", "--",
                             shownPath(utf8Path(TELMORAX_CLI_PATH))};
        for (const std::string& word : install(stopped)) {
            program.arguments.push_back(word);
        }
        ChildProcess child(program);
        const CliRun run = finished(child);
        EXPECT_EQ(run.exitCode, 130) << run.output;
        EXPECT_TRUE(hasLine(run.output, "sent")) << run.output;
        EXPECT_TRUE(hasLine(run.output, "Installation abgebrochen: 0 von 5 Dateien bearbeitet."))
            << run.output;
        EXPECT_TRUE(fs::is_empty(stopped)) << "no file of the release, no temporary file";
    }
}

} // namespace
} // namespace telmorax::testing
