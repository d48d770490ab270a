// The removal of outdated versions under the spellings that Windows has for one file beside the
// program: its short name, a trailing dot, a trailing blank, another case. Each opens the file,
// so the hash list's check holds, and each keeps it.

#include "capturing_log.h"
#include "files.h"
#include "hashVergleich/hash_list.h"
#include "veri/cleanup.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace telmorax::veri {
namespace {

namespace fs = std::filesystem;
using telmorax::testing::readFile;
using telmorax::testing::TemporaryDirectory;
using telmorax::testing::writeFile;

// Returns the short name (8.3) that the file system gives the file at path; the long name when
// it has none.
std::string shortNameOf(const fs::path& path) {
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD length = GetShortPathNameW(path.wstring().c_str(), shortPath.data(),
                                           static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size()) {
        return path.filename().string();
    }
    shortPath.resize(length);
    return fs::path(shortPath).filename().string();
}

lists::SignatureList named(const std::vector<std::string>& names) {
    lists::SignatureList list;
    for (const std::string& name : names) {
        lists::SignatureEntry entry;
        entry.Dateiname = name;
        entry.Jahr = 2025;
        list.push_back(entry);
    }
    return list;
}

TEST(CleanupWindows, AFileNamedInAnotherSpellingStays) {
    const char* const kept[] = {"helper.dll", "plugin-with-long-name.dll", "tool.exe",
                                "Casing.pyd"};
    for (const bool inHashList : {true, false}) {
        SCOPED_TRACE(inHashList ? "named by hash_liste.txt" : "named by the signature list");
        const TemporaryDirectory dir;
        for (const char* name : kept) {
            writeFile(dir.path() / name, std::string("content of ") + name);
        }
        writeFile(dir.path() / "telmorax-cli.exe", "the program");
        writeFile(dir.path() / "old.dll", "an outdated library");
        writeFile(dir.path() / "cacert.pem", "certificates");
        const std::string shortName = shortNameOf(dir.path() / "plugin-with-long-name.dll");
        ASSERT_NE(shortName, "plugin-with-long-name.dll") << "no short name";
        // Each name opens its file: a trailing dot and a trailing blank are dropped, a short
        // name leads to its long one, the case does not matter.
        const std::vector<std::pair<std::string, std::string>> spellings = {
            {"helper.dll.", "helper.dll"},
            {shortName, "plugin-with-long-name.dll"},
            {"tool.exe ", "tool.exe"},
            {"CASING.PYD", "Casing.pyd"}};
        std::string hashList = "Dateiname\tMD5\n";
        std::vector<std::string> listNames = {"telmorax-cli.exe"};
        if (inHashList) {
            for (const auto& [spelling, name] : spellings) {
                hashList += spelling + "\t" + hashVergleich::md5Text("content of " + name) + "\n";
            }
        } else {
            hashList += "cacert.pem\t" + hashVergleich::md5Text("certificates") + "\n";
            for (const auto& [spelling, name] : spellings) {
                listNames.push_back(spelling);
            }
        }
        writeFile(dir.path() / "hash_liste.txt", hashList);
        const std::string program = dir.corePath() + "\\telmorax-cli.exe";

        telmorax::testing::CapturingLog report;
        cleanupOldVersionsOf(program, named(listNames), report, true);
        EXPECT_EQ(report.lines, std::vector<std::string>{"W\xC3\xBCrde l\xC3\xB6schen: " +
                                                         dir.corePath() + "\\old.dll"});

        telmorax::testing::CapturingLog log;
        cleanupOldVersionsOf(program, named(listNames), log);
        EXPECT_EQ(log.lines,
                  (std::vector<std::string>{"L\xC3\xB6sche: " + dir.corePath() + "\\old.dll",
                                            "Alte Versionen bereinigt."}));
        EXPECT_FALSE(fs::exists(dir.path() / "old.dll"));
        for (const char* name : kept) {
            EXPECT_EQ(readFile(dir.path() / name), std::string("content of ") + name) << name;
        }
    }
}

} // namespace
} // namespace telmorax::veri
