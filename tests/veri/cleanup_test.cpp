#include "capturing_log.h"
#include "files.h"
#include "hashVergleich/hash_list.h"
#include "veri/cleanup.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::veri {
namespace {

using telmorax::testing::writeFile;
namespace fs = std::filesystem;

SignatureList named(std::initializer_list<const char*> names) {
    SignatureList list;
    for (const char* name : names) {
        SignatureEntry entry;
        entry.Dateiname = name;
        entry.Jahr = 2025;
        list.push_back(entry);
    }
    return list;
}

class Cleanup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"telmorax.exe", "a.pyd", "old.pyd", "b.PYD", "c.txt", "other.exe", "keep.dll"}) {
            writeFile(dir.path() / name, std::string("content of ") + name);
        }
        writeFile(dir.path() / "sub" / "deep.pyd", "not a candidate");
        writeFile(dir.path() / "hash_liste.txt",
                  "Dateiname\tMD5\na.pyd\t" + hashVergleich::md5Text("content of a.pyd") + "\n");
    }

    std::string path(const std::string& name) const { return dir.corePath() + "\\" + name; }
    bool exists(const std::string& name) const { return fs::exists(dir.path() / name); }
    void run(const SignatureList& list) { cleanupOldVersionsOf(path("telmorax.exe"), list); }

    std::vector<std::string> sortedLines() const {
        std::vector<std::string> lines = log.lines;
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    telmorax::testing::TemporaryDirectory dir;
    telmorax::testing::CapturingLog log;
};

TEST_F(Cleanup, OnlyUnlistedProgramFilesBesideTheProgramGo) {
    run(named({"a.pyd", "keep.dll"}));
    EXPECT_TRUE(exists("a.pyd"));
    EXPECT_TRUE(exists("keep.dll"));
    EXPECT_FALSE(exists("old.pyd"));
    EXPECT_FALSE(exists("other.exe"));
    EXPECT_TRUE(exists("telmorax.exe")) << "the running program stays";
    EXPECT_TRUE(exists("b.PYD"));
    EXPECT_TRUE(exists("c.txt"));
    EXPECT_TRUE(exists("sub/deep.pyd"));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "Alte Versionen bereinigt.");
    EXPECT_EQ(sortedLines(), (std::vector<std::string>{"Alte Versionen bereinigt.",
                                                       "L\xC3\xB6sche: " + path("old.pyd"),
                                                       "L\xC3\xB6sche: " + path("other.exe")}));
}

TEST_F(Cleanup, AnEmptyListLeavesOnlyTheProgram) {
    run({});
    for (const char* gone : {"a.pyd", "old.pyd", "other.exe", "keep.dll"}) {
        EXPECT_FALSE(exists(gone)) << gone;
    }
    EXPECT_TRUE(exists("telmorax.exe"));
}

TEST_F(Cleanup, AReadOnlyCandidateIsDeletedToo) {
    fs::permissions(dir.path() / "old.pyd", fs::perms::owner_read | fs::perms::group_read);
    run(named({"a.pyd", "keep.dll"}));
    EXPECT_FALSE(exists("old.pyd"));
    EXPECT_EQ(log.lines.back(), "Alte Versionen bereinigt.");
}

TEST_F(Cleanup, ADirectoryNamedLikeALibraryFailsAndEndsTheRun) {
    fs::create_directory(dir.path() / "x.dll");
    run(named({"a.pyd", "keep.dll", "old.pyd", "other.exe"}));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "L\xC3\xB6sche: " + path("x.dll"));
    EXPECT_EQ(log.lines[1].rfind("Fehler beim bereinigen alter Versionen: ", 0), 0u);
    EXPECT_NE(log.lines[1].find("\nAdditional info: " + path("x.dll")), std::string::npos)
        << log.lines[1];
    EXPECT_TRUE(exists("x.dll"));
}

TEST_F(Cleanup, WithoutAnIntactHashListNothingGoes) {
    writeFile(dir.path() / "a.pyd", "changed");
    run({});
    EXPECT_TRUE(log.lines.empty()) << "not even the closing line";
    EXPECT_TRUE(exists("old.pyd"));

    fs::remove(dir.path() / "hash_liste.txt");
    run({});
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Fehler beim bereinigen alter Versionen: cannot open: " +
                                       path("hash_liste.txt")});
    EXPECT_TRUE(exists("old.pyd"));
}

} // namespace
} // namespace telmorax::veri
