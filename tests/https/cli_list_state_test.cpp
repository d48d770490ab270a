// The signed list and the state file of accepted lists as telmorax-cli (under Wine
// telmorax-cli.exe) meets them, started as a process of its own: a list changed after signing,
// the record of a server root under one key however the root is spelled, a record that cannot be
// read and a directory in the state file's place.

#include "child_process.h"
#include "cli_runs.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// Returns whether a line of text begins with start.
bool hasLineStarting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Returns whether a line of text begins with start and ends with end.
bool hasLineBetween(const std::string& text, const std::string& start, const std::string& end) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0 && line.size() >= start.size() + end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
            return true;
        }
    }
    return false;
}

class CliListState : public ::testing::Test {
protected:
    void SetUp() override {
        published = releaseOfFourFilesEach();
        stateFile = utf8Path(stateHome()) / "TELMORAX" / "signaturlisten.json";
        fs::remove_all(stateFile);
    }

    void TearDown() override { fs::remove_all(stateFile); }

    // Publishes the release with a signed list of version listVersion.
    void publishSigned(int listVersion, const std::string& addedAfterSigning = "") {
        ListSigning signing;
        signing.listVersion = std::to_string(listVersion);
        signing.addedAfterSigning = addedAfterSigning;
        publish(published, signing);
    }

    // Runs an install of the destination with root as the server root (the fixture's nginx
    // written as it is by default).
    CliRun install(const std::string& root = "") {
        ChildProcess child(cliProgram(TELMORAX_CLI_PATH,
                                      "install --version 2025.0 --dir '" +
                                          destination.path().string() + "'",
                                      root.empty() ? rootSpelled("localhost", "/") : root));
        return finished(child);
    }

    // Returns the fixture's nginx as a server root with host and path written as given.
    static std::string rootSpelled(const std::string& host, const std::string& path) {
        return "https://" + host + ":" + std::to_string(httpsFixture().goodPort) + path;
    }

    std::string installed() const {
        return readFile(destination.path() / "Bibliothek" / "teil0.pyd");
    }

    std::vector<Published> published;
    fs::path stateFile;
    TemporaryDirectory destination;
};

TEST_F(CliListState, AListChangedAfterSigningExitsWithOneAndWritesNothing) {
    publishSigned(2);
    const CliRun first = install();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_NE(readFile(stateFile).find("\"Listenversion\": 2"), std::string::npos)
        << readFile(stateFile);
    const std::string before = installed();

    for (Published& file : published) {
        file.content += " (changed)";
    }
    publishSigned(3, ", \"Angefuegt\": 1");
    const CliRun changed = install();
    EXPECT_EQ(changed.exitCode, 1) << changed.output;
    EXPECT_TRUE(hasLineStarting(changed.output, "Die Signatur der Signaturliste ist ung\xC3\xBCltig"))
        << changed.output;
    EXPECT_EQ(installed(), before) << "nothing of a refused list is written";
    EXPECT_NE(readFile(stateFile).find("\"Listenversion\": 2"), std::string::npos)
        << readFile(stateFile);
}

TEST_F(CliListState, TheRecordOfAServerRootIsOneKeyHoweverTheRootIsSpelled) {
    const std::string port = std::to_string(httpsFixture().goodPort);
    // A record written under https://LOCALHOST:PORT/ protects https://localhost:PORT/.
    writeFile(stateFile, "{\"Server\": {\"https://LOCALHOST:" + port +
                             "/\": {\"Listenversion\": 5, \"Signiert\": true}}}\n");
    publishSigned(4);
    const CliRun older = install(rootSpelled("localhost", "/"));
    EXPECT_EQ(older.exitCode, 1) << older.output;
    EXPECT_NE(older.output.find("\nDie Signaturliste ist \xC3\xA4lter als eine schon angenommene "
                                "(Listenversion 4, angenommen war schon 5).\n"),
              std::string::npos)
        << older.output;

    // An unsigned list under https://Localhost:PORT// after the signed one.
    publish(published);
    const CliRun unsignedList = install(rootSpelled("Localhost", "//"));
    EXPECT_EQ(unsignedList.exitCode, 1) << unsignedList.output;
    EXPECT_TRUE(hasLineStarting(unsignedList.output, "Die Signaturliste ist nicht signiert, obwohl "
                                                     "dieser Server schon eine signierte geliefert "
                                                     "hat"))
        << unsignedList.output;
    EXPECT_FALSE(fs::exists(destination.path() / "Bibliothek")) << "a refused list installs nothing";

    // A newer list under https://LOCALHOST:PORT/./ is kept under the normalised key alone.
    publishSigned(6);
    const CliRun newer = install(rootSpelled("LOCALHOST", "/./"));
    EXPECT_EQ(newer.exitCode, 0) << newer.output;
    const std::string state = readFile(stateFile);
    EXPECT_NE(state.find("\"https://localhost:" + port + "/\": {"), std::string::npos) << state;
    EXPECT_NE(state.find("\"Listenversion\": 6"), std::string::npos) << state;
    EXPECT_EQ(state.find("LOCALHOST"), std::string::npos) << state;
    EXPECT_EQ(state.find("\"Listenversion\": 5"), std::string::npos) << state;
}

TEST_F(CliListState, ABadRecordOfAnotherRootForgetsNothingAndIsWrittenBackAsItWas) {
    writeFile(stateFile, "{\"Server\": {\"https://andere.example/\": {\"Listenversion\": \"1\", "
                         "\"Signiert\": true}, \"https://localhost:" +
                             std::to_string(httpsFixture().goodPort) +
                             "/\": {\"Listenversion\": 9, \"Signiert\": true}}}\n");
    publishSigned(7);
    const CliRun older = install();
    EXPECT_EQ(older.exitCode, 1) << older.output;
    EXPECT_NE(older.output.find("\nDie Signaturliste ist \xC3\xA4lter als eine schon angenommene "
                                "(Listenversion 7, angenommen war schon 9).\n"),
              std::string::npos)
        << older.output;
    EXPECT_TRUE(hasLineStarting(older.output, "Der Zustand der Signaturlisten f\xC3\xBCr "
                                              "https://andere.example/ ist unlesbar und bleibt, "
                                              "wie er ist: "))
        << older.output;

    publishSigned(10);
    const CliRun newer = install();
    EXPECT_EQ(newer.exitCode, 0) << newer.output;
    const std::string state = readFile(stateFile);
    EXPECT_NE(state.find("\"Listenversion\": \"1\""), std::string::npos) << state;
    EXPECT_NE(state.find("\"Listenversion\": 10"), std::string::npos) << state;
}

TEST_F(CliListState, ADirectoryAtTheStatePathIsReportedAndLeftAsItIs) {
    fs::create_directories(stateFile);
    publishSigned(11);
    const CliRun run = install();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::is_directory(stateFile));
    EXPECT_TRUE(fs::is_empty(stateFile));
    EXPECT_TRUE(hasLineBetween(run.output,
                               "Der Zustand der Signaturlisten ist unlesbar und wird als leer "
                               "genommen: ",
                               ": not a regular file"))
        << run.output;
    EXPECT_TRUE(hasLineStarting(run.output,
                                "Der Zustand der Signaturlisten konnte nicht gespeichert werden: "))
        << run.output;
    EXPECT_NE(installed().find("teil0"), std::string::npos) << "the run installs all the same";
}

} // namespace
} // namespace telmorax::testing
