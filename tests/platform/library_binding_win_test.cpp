// Binding functions by name in the Windows build, and the OpenSSL DLLs bound at start-up.

#include "files.h"
#include "platform/library_binding_win.h"
#include "platform/openssl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::platform {
namespace {

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LibraryError& error) {
        return error.message();
    }
    return "(no error)";
}

TEST(LibraryBinding, ALibraryThatCannotBeLoadedNamesTheLibraryOrThePattern) {
    EXPECT_EQ(messageOf([] { loadLibrary("telmorax-absent.dll"); }),
              "could not load: telmorax-absent.dll");
    EXPECT_EQ(messageOf([] {
                  loadFirstLibrary({"absent-a.dll", "absent-b.dll"}, "(absent-a|absent-b).dll");
              }),
              "could not load: (absent-a|absent-b).dll");
}

TEST(LibraryBinding, ALibraryOfTheWrongFormatSaysSo) {
    const telmorax::testing::TemporaryDirectory dir;
    telmorax::testing::writeFile(dir.path() / "notalibrary.dll", "this is not a PE image\n");
    const std::string path = (dir.path() / "notalibrary.dll").string();
    EXPECT_EQ(messageOf([&] {
                  loadFirstLibrary({"absent.dll", path.c_str()}, "(absent|notalibrary).dll");
              }),
              "could not load: (absent|notalibrary).dll\n"
              "(bad format; library may be wrong architecture)");
}

TEST(LibraryBinding, AMissingFunctionIsNamed) {
    const LibraryHandle kernel32 = loadLibrary("kernel32");
    decltype(&GetTickCount) present = nullptr;
    bindFunction(kernel32, "GetTickCount", present);
    EXPECT_NE(present, nullptr);
    void (*absent)() = nullptr;
    EXPECT_EQ(messageOf([&] { bindFunction(kernel32, "TelmoraxNoSuchFunction", absent); }),
              "could not import: TelmoraxNoSuchFunction");
    EXPECT_EQ(absent, nullptr);
}

TEST(LibraryHandle, MoveAssignmentFreesTheModuleItHeldAndTakesTheOther) {
    // Two system libraries that nothing else in the process has loaded.
    std::vector<std::wstring> unloaded;
    for (const wchar_t* name :
         {L"hid.dll", L"msacm32.dll", L"avifil32.dll", L"dciman32.dll", L"msvfw32.dll"}) {
        if (GetModuleHandleW(name) == nullptr) {
            unloaded.emplace_back(name);
        }
    }
    ASSERT_GE(unloaded.size(), 2u) << "the test needs two system libraries not yet loaded";
    const std::string first(unloaded[0].begin(), unloaded[0].end());
    const std::string second(unloaded[1].begin(), unloaded[1].end());
    LibraryHandle held = loadLibrary(first.c_str());
    LibraryHandle other = loadLibrary(second.c_str());
    const HMODULE taken = other.get();
    ASSERT_NE(held.get(), nullptr);
    held = std::move(other);
    EXPECT_EQ(GetModuleHandleW(unloaded[0].c_str()), nullptr) << "the module held before is freed";
    EXPECT_EQ(held.get(), taken);
    EXPECT_EQ(other.get(), nullptr);
    held.reset();
    EXPECT_EQ(held.get(), nullptr);
    EXPECT_EQ(GetModuleHandleW(unloaded[1].c_str()), nullptr);
}

TEST(OpenSslBinding, TheOpenSsl3LibrariesAreBoundAndInitialised) {
    EXPECT_NE(openSsl().SSL_CTX_new, nullptr);
    EXPECT_NE(openSsl().RSA_public_decrypt, nullptr);
    using VersionNumber = unsigned long (*)();
    const auto version = optionalOpenSslFunction<VersionNumber>("OpenSSL_version_num");
    ASSERT_NE(version, nullptr);
    EXPECT_GE(version(), 0x30000000ul);
    EXPECT_EQ(findOpenSslSymbol("SSL_library_init"), nullptr); // a macro since 1.1
    EXPECT_NO_THROW(initialiseOpenSsl());
}

} // namespace
} // namespace telmorax::platform
