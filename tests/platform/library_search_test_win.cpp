// Where the shipped telmorax-cli.exe looks for the OpenSSL DLLs: beside itself and in System32
// only. Started from a folder that holds them, or with that folder on PATH, while its own folder
// lacks them, it cannot load them and says so.

#include "child_process.h"
#include "files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// The line of a program that found no libcrypto where it may look for one.
const std::string cryptoNotLoaded =
    "could not load: (libcrypto-3-x64|libcrypto-1_1-x64|libeay64).dll";

// Returns the standard error of a run without the carriage returns of the console's text mode.
std::string errorLines(const ChildResult& result) {
    std::string text;
    for (const char c : result.error) {
        if (c != '\r') {
            text += c;
        }
    }
    return text;
}

class LibrarySearch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(dllFolder / "libcrypto-3-x64.dll")) << dllFolder;
        fs::copy_file(shipped, alone.path() / "telmorax-cli.exe");
    }

    // Runs the copy of the program alone in its folder with versions.
    ChildResult runAlone(const fs::path& workingDirectory, const std::string& path) {
        ChildProgram program;
        program.program = alone.path() / "telmorax-cli.exe";
        program.arguments = {"versions"};
        program.workingDirectory = workingDirectory;
        if (!path.empty()) {
            program.environment["PATH"] = path;
        }
        const std::optional<ChildResult> result = runChild(program);
        EXPECT_TRUE(result.has_value()) << "the program still ran after five minutes";
        return result.value_or(ChildResult{});
    }

    const fs::path shipped = utf8Path(TELMORAX_SHIPPED_CLI_PROGRAM);
    const fs::path dllFolder = shipped.parent_path();
    TemporaryDirectory alone;
};

TEST_F(LibrarySearch, TheDllsOfTheCurrentDirectoryAreNotLoaded) {
    const ChildResult result = runAlone(dllFolder, "");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(errorLines(result), cryptoNotLoaded + "\n");
    EXPECT_EQ(result.output, "");
}

TEST_F(LibrarySearch, TheDllsOfADirectoryOnPathAreNotLoaded) {
    const std::string path = corePath(dllFolder) + ";" + corePath(alone.path());
    const ChildResult result = runAlone(alone.path(), path);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(errorLines(result), cryptoNotLoaded + "\n");
    EXPECT_EQ(result.output, "");
}

TEST_F(LibrarySearch, BesideItTheProgramLoadsThem) {
    // The same copy with the DLLs beside it: the libraries load (versions then reports what it
    // finds of Allplan, whatever that is).
    for (const char* dll : {"libcrypto-3-x64.dll", "libssl-3-x64.dll"}) {
        fs::copy_file(dllFolder / dll, alone.path() / dll);
    }
    const ChildResult result = runAlone(alone.path(), "");
    EXPECT_EQ(errorLines(result).find("could not load"), std::string::npos) << result.error;
}

} // namespace
} // namespace telmorax::testing
