// telmorax-cli.exe started by the short name of its file, as a script on an office PC may start
// it: `update` brings its destination up to date and removes the outdated library beside it, but
// never counts the program itself as outdated (the loader names the program as it was started).

#include "core/paths.h"
#include "files.h"
#include "hashVergleich/hash_list.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "scoped_environment.h"
#include "wine_unix_win.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace telmorax::veri {
namespace {

namespace fs = std::filesystem;
using telmorax::testing::corePath;
using telmorax::testing::readFile;
using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::writeFile;

struct ProgramRun {
    DWORD exitCode = 0;
    std::string output; // standard output and error, without carriage returns
};

// Returns text without its carriage returns.
std::string withoutCarriageReturns(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c != '\r') {
            result += c;
        }
    }
    return result;
}

// Starts the program file through the given path with arguments, its standard output and error
// in a file, and waits at most two minutes for its end (then ends it).
ProgramRun runProgramDirectly(const std::wstring& program, const std::wstring& arguments,
                              const fs::path& outputFile) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output = CreateFileW(outputFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    ProgramRun run;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        ADD_FAILURE() << "the program did not start: " << GetLastError();
        CloseHandle(output);
        return run;
    }
    CloseHandle(output);
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 124);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "the program still ran after two minutes";
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.output = withoutCarriageReturns(readFile(outputFile));
    return run;
}

// The same under Wine, whose CreateProcessW names the new process by the long name of its file
// (Windows keeps the path it was given): the program is started by Wine's loader from a Unix
// shell, which keeps the name as given, as a script's command line starts it.
ProgramRun runProgram(const std::wstring& program, const std::wstring& arguments,
                      const fs::path& outputFile) {
    if (!telmorax::testing::wineUnixPath(outputFile)) {
        return runProgramDirectly(program, arguments, outputFile);
    }
    const fs::path script = outputFile.parent_path() / "start.sh";
    const fs::path exitFile = outputFile.parent_path() / "exit-code.txt";
    const std::string unixOutput = *telmorax::testing::wineUnixPath(outputFile);
    const std::string unixExit = *telmorax::testing::wineUnixPath(exitFile);
    writeFile(script, "wine '" + fs::path(program).string() + "' " + fs::path(arguments).string() +
                          " >'" + unixOutput + "' 2>&1\necho $? >'" + unixExit + ".part'\nmv '" +
                          unixExit + ".part' '" + unixExit + "'\n");
    ProgramRun run;
    const auto ended = [&] { return fs::exists(exitFile); };
    if (!telmorax::testing::runUnixUntil("/bin/sh " + *telmorax::testing::wineUnixPath(script),
                                         ended)) {
        for (int i = 0; i < 1150 && !ended(); ++i) { // two minutes in all
            Sleep(100);
        }
    }
    if (!ended()) {
        ADD_FAILURE() << "the program did not end within two minutes";
        return run;
    }
    run.exitCode = static_cast<DWORD>(std::stoul(readFile(exitFile)));
    run.output = withoutCarriageReturns(readFile(outputFile));
    return run;
}

// Returns the short path that the file system gives path (the long one when it has none).
std::wstring shortPathOf(const fs::path& path) {
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD length = GetShortPathNameW(path.wstring().c_str(), shortPath.data(),
                                           static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size()) {
        return path.wstring();
    }
    shortPath.resize(length);
    return shortPath;
}

TEST(ShortNameStart, TheProgramStartedByItsShortNameIsNotCountedAsOutdated) {
    const telmorax::testing::TemporaryDirectory work;
    const fs::path programDir = work.path() / "prog2";
    const fs::path destination = work.path() / "ziel";
    fs::create_directories(programDir);
    fs::create_directories(destination);
    // The test build of telmorax-cli.exe (the build pair's key) with its DLLs.
    const fs::path built = telmorax::testing::utf8Path(TELMORAX_CLI_PATH);
    for (const auto& item : fs::directory_iterator(built.parent_path())) {
        if (item.path().extension() == ".dll" || item.path() == built) {
            fs::copy_file(item.path(), programDir / item.path().filename());
        }
    }
    fs::copy_file(telmorax::testing::utf8Path(telmorax::testing::httpsFixture().caBundle),
                  programDir / "cacert.pem");
    writeFile(programDir / "old.dll", "an outdated library");
    writeFile(programDir / "hash_liste.txt",
              "Dateiname\tMD5\ncacert.pem\t" +
                  hashVergleich::md5Text(readFile(programDir / "cacert.pem")) + "\n");
    telmorax::testing::publish({{"teil1.pyd", "", "", "de", "2025/de", 2025, "Teil 1", ""}});

    const fs::path program = programDir / "telmorax-cli.exe";
    const std::wstring shortProgram = shortPathOf(program);
    ASSERT_NE(fs::path(shortProgram).filename(), program.filename()) << "no short name";
    const std::string root =
        "https://localhost:" + std::to_string(telmorax::testing::httpsFixture().goodPort) + "/";
    const ScopedEnvironmentVariable server("TELMORAX_UPDATE_SERVER_ROOT", root);
    const ScopedEnvironmentVariable language("LANG", "de_DE.UTF-8");
    const ScopedEnvironmentVariable state("LOCALAPPDATA", telmorax::testing::testStateDirectory());
    const ScopedEnvironmentVariable lowerProxy("https_proxy", std::nullopt);
    const ScopedEnvironmentVariable proxy("HTTPS_PROXY", std::nullopt);
    const ProgramRun run =
        runProgram(shortProgram, L"update --dir \"" + destination.wstring() + L"\" --year 2025",
                   work.path() / "output.txt");

    const std::string directory = corePath(programDir);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("Datei ersetzt/angelegt teil1.pyd\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("L\xC3\xB6sche: " + directory + "\\old.dll\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Alte Versionen bereinigt.\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("telmorax-cli.exe"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Fehler beim bereinigen"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(programDir / "old.dll"));
    for (const char* kept :
         {"telmorax-cli.exe", "libcrypto-3-x64.dll", "libssl-3-x64.dll", "cacert.pem"}) {
        EXPECT_TRUE(fs::exists(programDir / kept)) << kept;
    }
    EXPECT_EQ(readFile(destination / "teil1.pyd"), "Teil 1");
}

} // namespace
} // namespace telmorax::veri
