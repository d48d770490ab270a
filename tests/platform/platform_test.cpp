#include "core/errors.h"
#include "core/paths.h"
#include "files.h"
#include "platform/environment.h"
#include "platform/file_identity.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/text_conversion.h"
#include "scoped_environment.h"
#include "settings/settings.h"
#include "test_registry.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace telmorax::platform {
namespace {

using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::TemporaryDirectory;

TEST(Filesystem, ReadsAWholeFileByteForByte) {
    const TemporaryDirectory dir;
    const std::string bytes("\xFF\xFE<\0P\0\r\n\x1A\0", 10);
    telmorax::testing::writeFile(dir.path() / telmorax::testing::utf8Path("b\xC3\xBCro.bin"),
                                 bytes);
    EXPECT_EQ(readWholeFile(dir.corePath() + "\\b\xC3\xBC"
                                             "ro.bin"),
              bytes);
    EXPECT_EQ(readWholeFile(dir.corePath() + "/b\xC3\xBC"
                                             "ro.bin"),
              bytes);
}

TEST(Filesystem, AFileThatCannotBeOpenedRaisesCannotOpen) {
    const TemporaryDirectory dir;
    for (const std::string& path : {dir.corePath() + "\\missing.xml", dir.corePath()}) {
        try {
            readWholeFile(path);
            ADD_FAILURE() << "read " << path;
        } catch (const IOError& error) {
            EXPECT_EQ(error.message(), "cannot open: " + path);
        }
    }
}

TEST(Filesystem, CurrentDirectoryInTheCorePathForm) {
    const TemporaryDirectory dir;
    const telmorax::testing::ScopedCurrentDirectory inside(dir.path());
    EXPECT_EQ(currentDirectory(), dir.corePath());
}

TEST(Filesystem, DirectoriesAreCreatedOutermostFirstAndRemovedAgainWhenOneFails) {
    const TemporaryDirectory dir;
    createDirectories(dir.corePath() + "\\a\\b\\c");
    EXPECT_TRUE(isDirectory(dir.corePath() + "\\a\\b\\c"));
    createDirectories(dir.corePath() + "\\a\\b\\c"); // there already: nothing to do

    // A component beyond the length that a file name may have fails after two were made.
    EXPECT_THROW(createDirectories(dir.corePath() + "\\a\\new\\deeper\\" + std::string(300, 'n')),
                 OSError);
    EXPECT_FALSE(isDirectory(dir.corePath() + "\\a\\new")) << "removed again";

    std::string deep = dir.corePath();
    for (int i = 0; i < 100000; ++i) {
        deep += "\\d";
    }
    EXPECT_THROW(createDirectories(deep), OSError) << "too deep is an error, not a crash";
    EXPECT_FALSE(isDirectory(dir.corePath() + "\\d"));
}

TEST(Filesystem, ReplacingWritesThroughAShortTemporaryFileAndLeavesNothingElse) {
    const TemporaryDirectory dir;
    const std::string target = dir.corePath() + "\\ziel.pyd";
    replaceFile(target, "first");
    replaceFile(target, "second");
    EXPECT_EQ(readWholeFile(target), "second");
    std::vector<std::string> names = listDirectory(dir.corePath());
    EXPECT_EQ(names, std::vector<std::string>{"ziel.pyd"});

    EXPECT_TRUE(isTemporaryFileName("~tx0123abcd0001.tmp"));
    EXPECT_TRUE(isMovedAsideFileName("~tx0123abcd0001.old"));
    for (const char* other : {"~tx0123abcd0001.tmp.pyd", "~tx0123ABCD0001.tmp", "~tx0123abcd.tmp",
                              "~tx12345678.tmp", "ziel.pyd", "x~tx0123abcd0001.tmp",
                              "~tx0123abcd0001.old", ""}) {
        EXPECT_FALSE(isTemporaryFileName(other)) << other;
    }
    EXPECT_FALSE(isMovedAsideFileName("~tx0123abcd0001.tmp"));
}

TEST(Filesystem, TheProgramAndItsLibrariesAreLoadedModulesOtherFilesAreNot) {
    EXPECT_TRUE(isLoadedModule(programPath()));
    const TemporaryDirectory dir;
    telmorax::testing::writeFile(dir.path() / "copy.dll", readWholeFile(programPath()));
    EXPECT_FALSE(isLoadedModule(dir.corePath() + "\\copy.dll"));
    EXPECT_FALSE(isLoadedModule(dir.corePath() + "\\missing.dll"));
}

TEST(TextConversion, TheSystemConversionReplacesUnpairedSurrogates) {
    const char16_t units[] = {u'D', u':', 0xDC01, 0x00FC, 0xD83D, 0xDE00};
    EXPECT_EQ(systemUtf16ToUtf8({units, 6}), "D:\xEF\xBF\xBD\xC3\xBC\xF0\x9F\x98\x80");
    EXPECT_EQ(systemUtf16ToUtf8(u""), "");
}

TEST(Environment, ReadsVariablesAsUtf8) {
    const ScopedEnvironmentVariable set("TELMORAX_TEST_VALUE", "fr_CH.\xC3\xA9t\xC3\xA9");
    const ScopedEnvironmentVariable unset("TELMORAX_TEST_UNSET", std::nullopt);
    EXPECT_EQ(environmentVariable("TELMORAX_TEST_VALUE"), "fr_CH.\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(environmentVariable("TELMORAX_TEST_UNSET"), std::nullopt);
}

TEST(Settings, TheEnvironmentGivesTheServerRootAndTheUsersDataTheStateAndTheLog) {
    const ScopedEnvironmentVariable root("TELMORAX_UPDATE_SERVER_ROOT", "https://mirror.example/");
    const settings::Settings settings = settings::currentSettings();
    EXPECT_EQ(settings.updateServerRoot, "https://mirror.example/");
    const std::string data = localStateDirectory();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(settings.listStateFile, joinPath(data, "TELMORAX\\signaturlisten.json"));
    EXPECT_EQ(settings.windowLogFile, joinPath(data, "TELMORAX\\telmorax.log"));
}

TEST(Settings, TheProxyAndItsExceptionsComeFromTheEnvironment) {
    const ScopedEnvironmentVariable lowerProxy("https_proxy", std::nullopt);
    const ScopedEnvironmentVariable lowerExceptions("no_proxy", std::nullopt);
    {
        const ScopedEnvironmentVariable proxy("HTTPS_PROXY", std::nullopt);
        const ScopedEnvironmentVariable exceptions("NO_PROXY", std::nullopt);
        const settings::Settings settings = settings::currentSettings();
        EXPECT_EQ(settings.httpsProxy, "");
        EXPECT_EQ(settings.noProxy, "");
    }
    const ScopedEnvironmentVariable lowerAll("all_proxy", std::nullopt);
    const ScopedEnvironmentVariable all("ALL_PROXY", "http://all.office.example:8080");
    {
        const ScopedEnvironmentVariable proxy("HTTPS_PROXY", std::nullopt);
        const settings::Settings settings = settings::currentSettings();
        EXPECT_EQ(settings.httpsProxy, "http://all.office.example:8080") << "ALL_PROXY after it";
        EXPECT_EQ(settings.httpsProxyVariable, "ALL_PROXY");
    }
    const ScopedEnvironmentVariable proxy("HTTPS_PROXY", "http://proxy.office.example:3128");
    const ScopedEnvironmentVariable exceptions("NO_PROXY", ".office.example,10.0.0.1");
    const settings::Settings settings = settings::currentSettings();
    EXPECT_EQ(settings.httpsProxy, "http://proxy.office.example:3128");
    EXPECT_EQ(settings.httpsProxyVariable, "HTTPS_PROXY");
    EXPECT_EQ(settings.noProxy, ".office.example,10.0.0.1");
}

TEST(Environment, TheProfileDirectoryIsUserProfile) {
    const ScopedEnvironmentVariable profile("USERPROFILE", "C:\\Users\\user");
    EXPECT_EQ(profileDirectory(), "C:\\Users\\user");
}

TEST(Settings, OnlyThePolicyValueOneAllowsNtlmToAProxyThatNoSettingNamed) {
    ASSERT_TRUE(telmorax::testing::TestRegistry::available());
    const std::string key(settings::policyKey);
    const std::string name(settings::allowNtlmToDetectedProxyValue);
    struct Case {
        const char* what;
        std::function<void(telmorax::testing::TestRegistry&)> set;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"no policy key", [](auto&) {}, false},
        {"the key without the value", [&](auto& registry) { registry.addKey(key); }, false},
        {"the value 1", [&](auto& registry) { registry.setDword(key, name, 1); }, true},
        {"the value 0", [&](auto& registry) { registry.setDword(key, name, 0); }, false},
        {"the value 2", [&](auto& registry) { registry.setDword(key, name, 2); }, false},
        {"the value 0x10001", [&](auto& registry) { registry.setDword(key, name, 0x10001); },
         false},
        {"the text \"1\"", [&](auto& registry) { registry.setText(key, name, "1"); }, false},
        {"the value 1 under another name",
         [&](auto& registry) { registry.setDword(key, "AllowNtlm", 1); }, false},
        {"the value 1 in another key",
         [&](auto& registry) { registry.setDword("SOFTWARE\\Policies\\TELMORAX", name, 1); },
         false},
    };
    for (const Case& c : cases) {
        telmorax::testing::TestRegistry registry;
        c.set(registry);
        EXPECT_EQ(settings::ntlmToDetectedProxyAllowed(), c.allowed) << c.what;
    }
}

TEST(Registry, AMissingKeyOrValueIsASystemError) {
    ASSERT_TRUE(telmorax::testing::TestRegistry::available());
    telmorax::testing::TestRegistry registry;
    registry.setText("SOFTWARE\\NEMETSCHEK\\Probe", "Present", "yes");
    EXPECT_EQ(readLocalMachineValue("SOFTWARE\\NEMETSCHEK\\Probe", "Present"),
              std::u16string(u"yes\0", 4));
    for (const auto& [key, name] : {std::pair{"SOFTWARE\\NEMETSCHEK\\Absent", "Present"},
                                    std::pair{"SOFTWARE\\NEMETSCHEK\\Probe", "Absent"}}) {
        try {
            readLocalMachineValue(key, name);
            ADD_FAILURE() << key << " " << name;
        } catch (const OSError& error) {
            EXPECT_EQ(error.code(), errorFileNotFound) << error.message();
            EXPECT_FALSE(error.message().empty());
        }
    }
}

} // namespace
} // namespace telmorax::platform
