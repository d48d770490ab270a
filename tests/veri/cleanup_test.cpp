#include "capturing_log.h"
#include "files.h"
#include "hashVergleich/hash_list.h"
#include "immutable_file.h"
#include "platform/file_names.h"
#include "veri/cleanup.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <dlfcn.h>
#include <zlib.h>
#endif

namespace telmorax::veri {
namespace {

using telmorax::testing::writeFile;
namespace fs = std::filesystem;

using telmorax::testing::readFile;

// Whether file names are compared as Windows compares them (without regard to case) in this
// build; natively they are compared byte for byte.
#ifdef _WIN32
constexpr bool windowsNames = true;
#else
// Selects the expected results in the tests on file names that differ in case.
constexpr bool windowsNames = false;
#endif

lists::SignatureList named(std::initializer_list<const char*> names) {
    lists::SignatureList list;
    for (const char* name : names) {
        lists::SignatureEntry entry;
        entry.Dateiname = name;
        entry.Jahr = 2025;
        list.push_back(entry);
    }
    return list;
}

class Cleanup : public ::testing::Test {
protected:
    void SetUp() override { writeFiles(); }

    // Writes the files beside the program anew, the hash list naming a.pyd.
    void writeFiles() {
        // The content of a.pyd must stay in step with the MD5 in the hash list written below. If
        // they differ, the cleanup stops before it looks for candidates, and the tests that expect
        // deletions fail.
        for (const char* name :
             {"telmorax.exe", "a.pyd", "old.pyd", "b.PYD", "c.txt", "other.exe", "keep.dll"}) {
            writeFile(dir.path() / name, std::string("content of ") + name);
        }
        // Lies one level down and is in no list, so its survival shows that subdirectories are not
        // searched.
        writeFile(dir.path() / "sub" / "deep.pyd", "not a candidate");
        writeFile(dir.path() / "hash_liste.txt",
                  "Dateiname\tMD5\na.pyd\t" + hashVergleich::md5Text("content of a.pyd") + "\n");
    }

    std::string path(const std::string& name) const { return dir.corePath() + "\\" + name; }
    bool exists(const std::string& name) const { return fs::exists(dir.path() / name); }
    void run(const lists::SignatureList& list) {
        cleanupOldVersionsOf(path("telmorax.exe"), list, log);
    }

    // Sorts a copy, so that log.lines keeps the order of logging for checks on the last line.
    std::vector<std::string> sortedLines() const {
        std::vector<std::string> lines = log.lines;
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    telmorax::testing::TemporaryDirectory dir;
    telmorax::testing::CapturingLog log;
};

// Of the files that no list names, telmorax.exe stays as the running program, c.txt for its
// extension and b.PYD because the extension is matched in lower case only, on Windows too. That
// leaves old.pyd and other.exe.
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
    // Checked on the unsorted log, because the closing line must come after the deletions; sorting
    // moves it to the front, as "A" comes before "L".
    EXPECT_EQ(log.lines.back(), "Alte Versionen bereinigt.");
    EXPECT_EQ(sortedLines(), (std::vector<std::string>{"Alte Versionen bereinigt.",
                                                       "L\xC3\xB6sche: " + path("old.pyd"),
                                                       "L\xC3\xB6sche: " + path("other.exe")}));
}

TEST_F(Cleanup, NothingGoesOnThinEvidence) {
    struct Case {
        const char* what;
        std::string hashList;
        lists::SignatureList list;
        std::string line;
    };
    const std::string intact =
        "Dateiname\tMD5\na.pyd\t" + hashVergleich::md5Text("content of a.pyd") + "\n";
    for (const Case& c : std::vector<Case>{
             {"an empty signature list (a list that named nothing)",
              intact,
              {},
              "Keine Bereinigung alter Versionen: die Signaturliste ist leer."},
             {"a hash list holding only its header line", "Dateiname\tMD5\n",
              named({"a.pyd", "keep.dll"}),
              "Keine Bereinigung alter Versionen: hash_liste.txt nennt keine Datei."},
             {"a hash list of ignored lines", "Dateiname\tMD5\n\nno tab here\n",
              named({"a.pyd", "keep.dll"}),
              "Keine Bereinigung alter Versionen: hash_liste.txt nennt keine Datei."}}) {
        SCOPED_TRACE(c.what);
        writeFile(dir.path() / "hash_liste.txt", c.hashList);
        log.lines.clear();
        run(c.list);
        EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
        for (const char* kept : {"a.pyd", "old.pyd", "other.exe", "keep.dll"}) {
            EXPECT_TRUE(exists(kept)) << kept;
        }
    }
}

TEST_F(Cleanup, ReportOnlyNamesWhatWouldGoAndDeletesNothing) {
    // The last argument turns on reporting only. The wording of the lines changes, and the closing
    // line is left out, as nothing was cleaned up.
    cleanupOldVersionsOf(path("telmorax.exe"), named({"a.pyd", "keep.dll"}), log, true);
    std::vector<std::string> lines = log.lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"W\xC3\xBCrde l\xC3\xB6schen: " + path("old.pyd"),
                                        "W\xC3\xBCrde l\xC3\xB6schen: " + path("other.exe")}));
    EXPECT_TRUE(exists("old.pyd"));
    EXPECT_TRUE(exists("other.exe"));
}

TEST_F(Cleanup, AReadOnlyCandidateIsDeletedToo) {
    // This replaces all permissions, so no write permission is left. Windows refuses to delete a
    // file with the read-only attribute until it is cleared; natively the permissions of the
    // directory decide.
    fs::permissions(dir.path() / "old.pyd", fs::perms::owner_read | fs::perms::group_read);
    run(named({"a.pyd", "keep.dll"}));
    EXPECT_FALSE(exists("old.pyd"));
    EXPECT_EQ(log.lines.back(), "Alte Versionen bereinigt.");
}

TEST_F(Cleanup, ADirectoryNamedLikeALibraryIsNoCandidate) {
    // The directory has a candidate's extension and is in no list, so only its being a directory
    // keeps it. The file inside would show a recursive deletion.
    fs::create_directory(dir.path() / "x.dll");
    writeFile(dir.path() / "x.dll" / "inside.pyd", "a file in it");
    run(named({"a.pyd", "keep.dll"}));
    EXPECT_EQ(sortedLines(), (std::vector<std::string>{"Alte Versionen bereinigt.",
                                                       "L\xC3\xB6sche: " + path("old.pyd"),
                                                       "L\xC3\xB6sche: " + path("other.exe")}));
    EXPECT_TRUE(exists("x.dll/inside.pyd"));
}

#ifndef _WIN32
TEST_F(Cleanup, ANameHoldingBackslashesNeverReachesOutsideTheDirectory) {
    // Natively a backslash is an ordinary character of a file name; joined with the directory
    // it would become a separator and point at ../victim/victim.dll.
    const telmorax::testing::TemporaryDirectory root;
    fs::create_directories(root.path() / "program");
    fs::create_directories(root.path() / "victim");
    // The second program directory needs its own a.pyd and matching hash list; otherwise the
    // cleanup would stop early and the test would pass without trying the names.
    for (const char* name : {"telmorax.exe", "a.pyd", "hash_liste.txt"}) {
        fs::copy_file(dir.path() / name, root.path() / "program" / name);
    }
    writeFile(root.path() / "victim" / "victim.dll", "someone else's library");
    // Natively this creates one file inside program whose name contains the backslashes; it does
    // not touch the victim directory.
    writeFile(root.path() / "program" / "..\\victim\\victim.dll", "a crafted name");
    writeFile(root.path() / "program" / "c:evil.dll", "a name with a colon");
    cleanupOldVersionsOf(root.corePath() + "\\program\\telmorax.exe", named({"a.pyd"}), log);
    // The closing line alone shows that the cleanup ran to its end and did not even announce
    // either of the two odd names.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Alte Versionen bereinigt."});
    EXPECT_EQ(readFile(root.path() / "victim" / "victim.dll"), "someone else's library");
    EXPECT_TRUE(fs::exists(root.path() / "program" / "..\\victim\\victim.dll"));
    EXPECT_TRUE(fs::exists(root.path() / "program" / "c:evil.dll"));
}

TEST_F(Cleanup, AModuleLoadedIntoTheProcessIsNeverDeleted) {
    Dl_info library{};
    // Finds the file that zlib was loaded from, to have a real library to copy. The copy is then
    // loaded by its own path, so the process has a module mapped from the test directory.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::zlibVersion), &library), 0);
    fs::copy_file(library.dli_fname, dir.path() / "loaded.dll");
    void* handle = ::dlopen((dir.path() / "loaded.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    // No list names loaded.dll, so only its being loaded keeps it; the removal of old.pyd shows
    // that the cleanup did run.
    run(named({"a.pyd", "keep.dll"}));
    EXPECT_TRUE(exists("loaded.dll")) << "a library of this process";
    EXPECT_FALSE(exists("old.pyd"));
    ::dlclose(handle);
}

// Natively only: Wine reports the deletion of an immutable file as done and drops it silently.
TEST_F(Cleanup, AFileThatRefusesDeletionEvenToRootEndsTheRemoval) {
    const fs::path stuck = dir.path() / "old.pyd";
    {
        // The lock is confined to this block, so that it ends before the fixture removes its
        // directory.
        const telmorax::testing::ImmutableFile locked(stuck);
        // Naming other.exe as well leaves old.pyd as the only candidate, which makes the log
        // exactly two lines whatever the order of the directory.
        run(named({"a.pyd", "keep.dll", "other.exe"}));
    }
    ASSERT_EQ(log.lines.size(), 2u);
    // The deletion is logged before it is tried, so its line appears although the file stays. The
    // error line then takes the place of the closing line.
    EXPECT_EQ(log.lines[0], "L\xC3\xB6sche: " + path("old.pyd"));
    // Searching backwards from position 0 matches only at the start, so this checks the prefix and
    // leaves the system's message after it open.
    EXPECT_EQ(log.lines[1].rfind("Fehler beim bereinigen alter Versionen: ", 0), 0u)
        << log.lines[1];
    EXPECT_TRUE(exists("old.pyd"));
}
#endif

// Each pair carries the result for both builds: "LibExtra.dll" and "libextra.dll" are the same
// name on Windows and two names natively. Both orders are compared, since the result must not
// depend on which name comes first.
TEST(FileNames, AreComparedAsTheFileSystemComparesThem) {
    struct Case {
        const char* a;
        const char* b;
        bool windows;
        bool native;
    };
    for (const Case& c : std::vector<Case>{
             {"libextra.dll", "libextra.dll", true, true},
             {"LibExtra.dll", "libextra.dll", true, false},
             {"TELMORAX.EXE", "telmorax.exe", true, false},
             // The case of a letter beyond ASCII, and no expansion of a letter into two.
             {"\xC3\x84rger.dll", "\xC3\xA4rger.dll", true, false},
             {"stra\xC3\x9F" "e.dll", "strasse.dll", false, false},
             {"libextra.dll", "libextra.dl", false, false},
             {"libextra.dll", "libextra.dll ", false, false},
             {"libextra.dll", "libextra.pyd", false, false},
             {"a", "", false, false}}) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const bool expected = windowsNames ? c.windows : c.native;
        EXPECT_EQ(platform::sameFileName(c.a, c.b), expected);
        EXPECT_EQ(platform::sameFileName(c.b, c.a), expected);
    }
}

TEST_F(Cleanup, TheListNamesAFileAsTheFileSystemComparesNames) {
    // Another program beside these files is the one running, so that telmorax.exe is a candidate.
    writeFile(dir.path() / "updater.exe", "the running program");
    writeFile(dir.path() / "libextra.dll", "content of libextra.dll");
    // The list spells two names with other capitals than the files have. On Windows they match and
    // both files stay; natively they do not, so telmorax.exe and libextra.dll go and add two lines
    // to the log.
    cleanupOldVersionsOf(path("updater.exe"), named({"Telmorax.exe", "LibExtra.dll", "keep.dll"}),
                         log);
    std::vector<std::string> expected = {"Alte Versionen bereinigt.",
                                         "L\xC3\xB6sche: " + path("old.pyd"),
                                         "L\xC3\xB6sche: " + path("other.exe")};
    if (!windowsNames) {
        expected.push_back("L\xC3\xB6sche: " + path("libextra.dll"));
        expected.push_back("L\xC3\xB6sche: " + path("telmorax.exe"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedLines(), expected);
    EXPECT_EQ(exists("telmorax.exe"), windowsNames);
    EXPECT_EQ(exists("libextra.dll"), windowsNames);
    // These stay in both builds for different reasons: updater.exe is running, keep.dll is in the
    // signature list, a.pyd is in the hash list, and the last two do not have a candidate's
    // extension.
    for (const char* kept : {"updater.exe", "keep.dll", "a.pyd", "b.PYD", "c.txt"}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
    EXPECT_FALSE(exists("old.pyd"));
    EXPECT_FALSE(exists("other.exe"));
}

TEST_F(Cleanup, AFileThatTheHashListNamesBesideTheProgramStaysThoughTheListForgetsIt) {
    struct Case {
        const char* entry;  // the hash list's name of a file called a.pyd
        bool besideTheProgram;
    };
    // The path of an entry counts, not just its last part. "sub/../a.pyd" resolves to the file
    // beside the program and keeps it, while "sub/a.pyd" means another file of the same name, so
    // the a.pyd beside the program goes.
    for (const Case& c : std::vector<Case>{{"a.pyd", true},
                                           {"./a.pyd", true},
                                           {".\\a.pyd", true},
                                           {"sub/../a.pyd", true},
                                           {"sub/a.pyd", false},
                                           {"sub\\a.pyd", false}}) {
        SCOPED_TRACE(c.entry);
        // The previous case deleted files, so they are written again. This must come before the
        // case's own hash list is written, because writeFiles overwrites hash_liste.txt.
        writeFiles();
        // Has the same content as the a.pyd beside the program, so the MD5 below is right
        // whichever of the two an entry means, and the hash list counts as intact in every case.
        writeFile(dir.path() / "sub" / "a.pyd", "content of a.pyd");
        writeFile(dir.path() / "hash_liste.txt", std::string("Dateiname\tMD5\n") + c.entry + "\t" +
                                                     hashVergleich::md5Text("content of a.pyd") +
                                                     "\n");
        log.lines.clear();
        run(named({"keep.dll"}));
        std::vector<std::string> expected = {"Alte Versionen bereinigt.",
                                             "L\xC3\xB6sche: " + path("old.pyd"),
                                             "L\xC3\xB6sche: " + path("other.exe")};
        if (!c.besideTheProgram) {
            expected.push_back("L\xC3\xB6sche: " + path("a.pyd"));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedLines(), expected);
        EXPECT_EQ(exists("a.pyd"), c.besideTheProgram);
        EXPECT_TRUE(exists("sub/a.pyd"));
        EXPECT_TRUE(exists("keep.dll"));
    }
}

TEST(OutdatedEntries, AFileGoesByItsIdentityNeverByItsName) {
    using platform::FileIdentity;
    const FileIdentity program{7, 1}, module{7, 2}, hashed{7, 3}, listed{8, 3}, other{7, 4},
        another{8, 4};
    struct Case {
        const char* what;
        DirectoryEntry entry;
        bool goes;
    };
    for (const Case& c : std::vector<Case>{
             {"an unnamed library", {"old.dll", true, other}, true},
             {"an unnamed program on another volume", {"old.exe", true, another}, true},
             {"an unnamed Python module", {"old.pyd", true, FileIdentity{9, 9}}, true},
             {"the program under any name", {"TELM~PIR.EXE", true, program}, false},
             {"a loaded module under another name", {"libcrypto.dll", true, module}, false},
             {"a file of the hash list under another name", {"helper.dll", true, hashed}, false},
             {"a file of the signature list", {"listed.pyd", true, listed}, false},
             {"the same file number on another volume", {"x.dll", true, FileIdentity{9, 3}}, true},
             {"an identity not known", {"unknown.dll", true, std::nullopt}, false},
             {"not a regular file", {"dir.dll", false, other}, false},
             {"an extension in capitals", {"OLD.DLL", true, other}, false},
             {"another extension", {"old.txt", true, other}, false},
             {"an extension with a trailing dot", {"old.dll.", true, other}, false},
             {"a name holding a backslash", {"..\\x.dll", true, other}, false},
             {"a name holding a slash", {"../x.dll", true, other}, false},
             {"a name holding a colon", {"c:x.dll", true, other}, false}}) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> expected =
            c.goes ? std::vector<std::string>{c.entry.name} : std::vector<std::string>{};
        EXPECT_EQ(outdatedEntries({c.entry}, {listed, hashed, module, program}), expected);
    }
    // The order of the listing, whatever the order of the kept identities.
    EXPECT_EQ(outdatedEntries(
                  {{"b.dll", true, another}, {"keep.dll", true, hashed}, {"a.dll", true, other}},
                  {hashed}),
              (std::vector<std::string>{"b.dll", "a.dll"}));
}

TEST_F(Cleanup, TheProgramStaysUnderEverySpellingOfItsPath) {
    // Another program beside these files is the one running, so that telmorax.exe is a candidate.
    writeFile(dir.path() / "updater.exe", "the running program");
    std::vector<std::string> spellings = {path("updater.exe"), dir.corePath() + "\\.\\updater.exe",
                                          dir.corePath() + "\\sub\\..\\updater.exe",
                                          dir.corePath() + "\\\\updater.exe"};
    if (windowsNames) {
        spellings.push_back(path("UPDATER.EXE"));
        spellings.push_back(path("updater.exe."));
    }
    for (const std::string& program : spellings) {
        SCOPED_TRACE(program);
        writeFiles();
        log.lines.clear();
        cleanupOldVersionsOf(program, named({"a.pyd", "keep.dll"}), log);
        EXPECT_TRUE(exists("updater.exe"));
        EXPECT_FALSE(exists("old.pyd"));
        EXPECT_FALSE(exists("telmorax.exe"));
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back(), "Alte Versionen bereinigt.");
        for (const std::string& line : log.lines) {
            EXPECT_EQ(line.find("updater.exe"), std::string::npos) << line;
        }
    }
}

TEST_F(Cleanup, AFileThatTheHashListNamesThroughAHardLinkStays) {
    // The hash list names another directory entry of the same file; deleting this one would
    // take the file from under the name that the hash list vouches for.
    writeFile(dir.path() / "real.dll", "content of real.dll");
    fs::create_hard_link(dir.path() / "real.dll", dir.path() / "linked.dat");
    writeFile(dir.path() / "hash_liste.txt", "Dateiname\tMD5\nlinked.dat\t" +
                                                 hashVergleich::md5Text("content of real.dll") +
                                                 "\n");
    run(named({"keep.dll"}));
    EXPECT_EQ(sortedLines(), (std::vector<std::string>{"Alte Versionen bereinigt.",
                                                       "L\xC3\xB6sche: " + path("a.pyd"),
                                                       "L\xC3\xB6sche: " + path("old.pyd"),
                                                       "L\xC3\xB6sche: " + path("other.exe")}));
    EXPECT_EQ(readFile(dir.path() / "real.dll"), "content of real.dll");
}

#ifndef _WIN32
TEST_F(Cleanup, AFileThatTheListsNameThroughASymbolicLinkStays) {
    struct Case {
        const char* what;
        bool inHashList; // else in the signature list
    };
    for (const Case& c :
         std::vector<Case>{{"the hash list", true}, {"the signature list", false}}) {
        SCOPED_TRACE(c.what);
        writeFiles();
        fs::remove(dir.path() / "alias.dat");
        writeFile(dir.path() / "real.dll", "content of real.dll");
        fs::create_symlink("real.dll", dir.path() / "alias.dat");
        if (c.inHashList) {
            writeFile(dir.path() / "hash_liste.txt",
                      "Dateiname\tMD5\na.pyd\t" + hashVergleich::md5Text("content of a.pyd") +
                          "\nalias.dat\t" + hashVergleich::md5Text("content of real.dll") + "\n");
        }
        log.lines.clear();
        run(c.inHashList ? named({"a.pyd", "keep.dll"})
                         : named({"a.pyd", "keep.dll", "alias.dat"}));
        EXPECT_EQ(sortedLines(), (std::vector<std::string>{"Alte Versionen bereinigt.",
                                                           "L\xC3\xB6sche: " + path("old.pyd"),
                                                           "L\xC3\xB6sche: " + path("other.exe")}));
        EXPECT_EQ(readFile(dir.path() / "real.dll"), "content of real.dll");
    }
}
#endif

TEST_F(Cleanup, WithoutAnIntactHashListNothingGoes) {
    // The file no longer matches its MD5, which ends the cleanup without a line. The signature
    // list is empty too, yet its message does not appear, so the hash list is checked first.
    writeFile(dir.path() / "a.pyd", "changed");
    run({});
    EXPECT_TRUE(log.lines.empty()) << "not even the closing line";
    EXPECT_TRUE(exists("old.pyd"));

    // A missing hash list, unlike one that does not match, is logged as an error with the path
    // that could not be opened.
    fs::remove(dir.path() / "hash_liste.txt");
    run({});
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Fehler beim bereinigen alter Versionen: cannot open: " +
                                       path("hash_liste.txt")});
    EXPECT_TRUE(exists("old.pyd"));
}

} // namespace
} // namespace telmorax::veri
