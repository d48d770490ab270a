// The native stand-ins for Windows notions (docs/platform.md).

#include "allplan/allplan.h"
#include "cli/cli.h"
#include "core/errors.h"
#include "files.h"
#include "offline_run.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "scoped_environment.h"
#include "settings/settings.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace telmorax::platform {
namespace {

using telmorax::testing::ScopedEnvironmentVariable;

TEST(PosixRegistry, NoFileOrNoVariableMeansNoKeys) {
    const telmorax::testing::TemporaryDirectory dir;
    for (const std::optional<std::string>& file :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>((dir.path() / "missing.reg").string())}) {
        const ScopedEnvironmentVariable variable("TELMORAX_REGISTRY_FILE", file);
        try {
            readLocalMachineValue("SOFTWARE\\NEMETSCHEK\\Allplan\\2025.0\\InstallRoot",
                                  "ProgramDataDrive");
            ADD_FAILURE() << "read a value";
        } catch (const OSError& error) {
            EXPECT_EQ(error.code(), errorFileNotFound);
        }
        EXPECT_TRUE(allplan::findAllplanVersions().empty());
    }
}

TEST(PosixRegistry, AnUnreadableExportIsAClearErrorNotAnEmptyRegistry) {
    const telmorax::testing::TemporaryDirectory dir;
    const auto file = dir.path() / "broken.reg";
    telmorax::testing::writeFile(file, "Windows Registry Editor Version 5.00\n\n[HKLM\\SOFTWARE\n");
    const ScopedEnvironmentVariable variable("TELMORAX_REGISTRY_FILE", file.string());
    const std::string expected = file.string() + ":3: a key line must read [KEY]";
    try {
        allplan::findAllplanVersions();
        ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), expected);
    }
    ::testing::internal::CaptureStderr();
    telmorax::testing::OfflineRun run;
    EXPECT_EQ(cli::runCli({"versions"}, run.context), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "telmorax-cli: " + expected + "\n");
}

TEST(PosixEnvironment, TheLowerCaseProxyVariablesGoFirstAsCurlReadsThem) {
    const ScopedEnvironmentVariable lowerProxy("https_proxy", "http://lower:3128");
    const ScopedEnvironmentVariable upperProxy("HTTPS_PROXY", "http://upper:3128");
    const ScopedEnvironmentVariable lowerExceptions("no_proxy", "lower.example");
    const ScopedEnvironmentVariable upperExceptions("NO_PROXY", "upper.example");
    const settings::Settings settings = settings::currentSettings();
    EXPECT_EQ(settings.httpsProxy, "http://lower:3128");
    EXPECT_EQ(settings.httpsProxyVariable, "HTTPS_PROXY") << "named in capitals";
    EXPECT_EQ(settings.noProxy, "lower.example");
}

TEST(PosixEnvironment, AnEmptyVariableHidesNoneOfTheOthersAndAllProxyComesLast) {
    // Per case the values of https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY (nothing: unset),
    // and what the settings take.
    using Value = std::optional<std::string>;
    const struct {
        Value lower, upper, lowerAll, upperAll;
        std::string proxy, variable;
    } cases[] = {
        {"", "http://upper:1", std::nullopt, std::nullopt, "http://upper:1", "HTTPS_PROXY"},
        {"", "", "http://all:1", "http://ALL:1", "http://all:1", "ALL_PROXY"},
        {std::nullopt, std::nullopt, "", "http://ALL:1", "http://ALL:1", "ALL_PROXY"},
        {"http://lower:1", "http://upper:1", "http://all:1", "http://ALL:1", "http://lower:1",
         "HTTPS_PROXY"},
        {std::nullopt, "http://upper:1", "http://all:1", std::nullopt, "http://upper:1",
         "HTTPS_PROXY"},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const ScopedEnvironmentVariable lower("https_proxy", c.lower);
        const ScopedEnvironmentVariable upper("HTTPS_PROXY", c.upper);
        const ScopedEnvironmentVariable lowerAll("all_proxy", c.lowerAll);
        const ScopedEnvironmentVariable upperAll("ALL_PROXY", c.upperAll);
        const settings::Settings settings = settings::currentSettings();
        EXPECT_EQ(settings.httpsProxy, c.proxy) << c.variable;
        EXPECT_EQ(settings.httpsProxyVariable, c.variable) << c.proxy;
    }
    const ScopedEnvironmentVariable lowerExceptions("no_proxy", "");
    const ScopedEnvironmentVariable upperExceptions("NO_PROXY", "upper.example");
    EXPECT_EQ(settings::currentSettings().noProxy, "upper.example");
}

TEST(PosixEnvironment, TheProfileFallsBackToHome) {
    const ScopedEnvironmentVariable noProfile("USERPROFILE", std::nullopt);
    const ScopedEnvironmentVariable home("HOME", "/home/user");
    EXPECT_EQ(profileDirectory(), "\\home\\user");
    const ScopedEnvironmentVariable noHome("HOME", std::nullopt);
    EXPECT_EQ(profileDirectory(), "");
}

TEST(PosixFilesystem, OnlyRegularFilesAreReadOrReplacedNeverAFifoADeviceOrAFolder) {
    const telmorax::testing::TemporaryDirectory dir;
    const std::filesystem::path fifo = dir.path() / "fifo.pyd";
    const std::filesystem::path zero = dir.path() / "zero.pyd";
    const std::filesystem::path folder = dir.path() / "folder.pyd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    std::filesystem::create_directory(folder);
    for (const std::filesystem::path& path : {fifo, zero, folder}) {
        const std::string target = telmorax::testing::corePath(path);
        EXPECT_FALSE(isFile(target)) << path;
        EXPECT_THROW(readWholeFile(target), IOError) << path << ": never read (it would not end)";
        EXPECT_THROW(replaceFile(target, "new"), OSError) << path;
        EXPECT_THROW(replaceFileAtomically(target, "new"), OSError) << path;
        StagedFile staged(dir.corePath());
        staged.write("new");
        EXPECT_THROW(staged.commit(target), OSError) << path;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(zero)));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(listDirectory(dir.corePath()).size(), 3u) << "no temporary file is left";
}

TEST(PosixFilesystem, PathsAreShownWithSlashes) {
    EXPECT_EQ(displayPath("\\home\\user\\Documents"), "/home/user/Documents");
}

TEST(PosixFilesystem, ATargetNearThePathLimitIsWrittenInPlaceWhenNoTemporaryNameFits) {
    const telmorax::testing::TemporaryDirectory dir;
    const std::size_t limit = 4095; // PATH_MAX without its terminating NUL
    const std::string name = "ab.pyd";
    std::string directory = dir.corePath();
    while (directory.size() + 1 + 200 < limit - 1 - name.size()) {
        directory += "\\" + std::string(200, 'd');
    }
    directory += "\\" + std::string(limit - 1 - name.size() - directory.size() - 1, 'e');
    const std::string target = directory + "\\" + name;
    ASSERT_EQ(target.size(), limit);
    createDirectories(directory);
    replaceFile(target, "old");
    replaceFile(target, "new");
    EXPECT_EQ(readWholeFile(target), "new");
    EXPECT_EQ(listDirectory(directory), std::vector<std::string>{name});
}

TEST(PosixSystemError, ErrnoValuesMapOntoTheWindowsCases) {
    EXPECT_EQ(systemError(ENOENT).code(), errorFileNotFound);
    EXPECT_EQ(systemError(ENOTDIR).code(), errorPathNotFound);
    EXPECT_EQ(systemError(EACCES).code(), errorAccessDenied);
    EXPECT_EQ(systemError(EPERM).code(), errorAccessDenied);
    EXPECT_FALSE(systemError(EACCES).message().empty());
}

} // namespace
} // namespace telmorax::platform
