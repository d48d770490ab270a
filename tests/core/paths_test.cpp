/*
 * Checks how path text is normalized, joined, made absolute and split by Windows rules. Inputs and
 * results are plain strings, and the current directory is passed in as an argument, so the outcome
 * does not depend on where the tests run. Both kinds of slash are accepted as separators
 * throughout.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

namespace telmorax {
namespace {

struct PathCase {
    std::string_view input;
    std::string_view expected;
};

TEST(Paths, Normalize) {
    // A ".." removes the name before it but cannot climb above a root: "C:\x\..\..\y" gives
    // "C:\y", while the relative "a\..\..\b" keeps one and gives "..\b". Dropping "x\.." from
    // "x\..\C:.\y" would leave text that starts like a drive, so ".\" is put in front to keep it
    // relative.
    const PathCase cases[] = {
        {"", ""},
        {"a/b\\c", "a\\b\\c"},
        {"a//b\\\\\\c", "a\\b\\c"},
        {"a\\.\\b\\.", "a\\b"},
        {"a\\b\\..\\c", "a\\c"},
        {"a\\..\\..\\b", "..\\b"},
        {"..\\a", "..\\a"},
        {".", "."},
        {"a\\..", "."},
        {"C:\\x\\..\\..\\y", "C:\\y"},
        {"C:/Users/user/", "C:\\Users\\user\\"},
        {"\\..\\a", "\\a"},
        {"/", "\\"},
        {"C:\\", "C:\\"},
        {"C:", "C:"},
        {"\\\\server\\share\\Std", "\\\\server\\share\\Std"},
        {"//server//share/./x/../Std/", "\\\\server\\share\\Std\\"},
        {".\\b:.\\c", ".\\b:.\\c"},
        {"x\\..\\C:.\\y", ".\\C:.\\y"},
        {".\\C:\\x", ".\\C:\\x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizePath(c.input), c.expected) << "input: " << c.input;
    }
}

struct JoinCase {
    std::string_view head;
    std::string_view tail;
    std::string_view expected;
};

TEST(Paths, JoinEndsInASeparatorExactlyWhenTheTailDoes) {
    // The joined text is normalized too, so "a\b" and "..\c" give "a\c". An empty tail takes the
    // separator off "a\" but not off "\" or "C:\", where it is the root itself. An empty head adds
    // no separator, which would turn "x/y" into a rooted path.
    const JoinCase cases[] = {
        {"C:\\Users\\user\\", "Documents/Nemetschek/Allplan/",
         "C:\\Users\\user\\Documents\\Nemetschek\\Allplan\\"},
        {"C:\\Users\\user\\", "Documents", "C:\\Users\\user\\Documents"},
        {"D:\\Allplan\\Daten\\", "Std", "D:\\Allplan\\Daten\\Std"},
        {"D:\\Allplan\\Daten", "Std", "D:\\Allplan\\Daten\\Std"},
        {"C:\\ProgramData\\A\\", "ETC\\NetManager.xml", "C:\\ProgramData\\A\\ETC\\NetManager.xml"},
        {"a\\b", "..\\c", "a\\c"},
        {"", "x/y", "x\\y"},
        {"a\\", "", "a"},
        {"\\", "", "\\"},
        {"C:\\", "", "C:\\"},
        {"\\", "Documents/Nemetschek/Allplan/", "\\Documents\\Nemetschek\\Allplan\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinPath(c.head, c.tail), c.expected) << c.head << " + " << c.tail;
    }
}

TEST(Paths, AbsoluteFormAgainstTheCurrentDirectory) {
    EXPECT_EQ(absolutePath("D:\\Daten\\Std", "C:\\work"), "D:\\Daten\\Std");
    // A rooted path without a drive and a drive without a root both count as absolute and come
    // back unchanged, even when the current directory is on another drive.
    EXPECT_EQ(absolutePath("\\Documents\\x", "C:\\work"), "\\Documents\\x");
    EXPECT_EQ(absolutePath("C:rel", "D:\\work"), "C:rel");
    EXPECT_EQ(absolutePath("Daten\\Std", "C:\\work"), "C:\\work\\Daten\\Std");
    EXPECT_EQ(absolutePath("..\\Daten", "C:\\work\\sub"), "C:\\work\\Daten");
    EXPECT_TRUE(isAbsolutePath("/x"));
    EXPECT_TRUE(isAbsolutePath("z:"));
    EXPECT_FALSE(isAbsolutePath("x"));
    EXPECT_FALSE(isAbsolutePath("1:\\x"));
}

TEST(Paths, FileAndDirectoryParts) {
    EXPECT_EQ(withSeparators("a/b\\c", '/'), "a/b/c");
    EXPECT_EQ(fileNamePart("C:\\a/b\\telmorax.exe"), "telmorax.exe");
    EXPECT_EQ(fileNamePart("plain"), "plain");
    // The split is at the last separator of either kind and nothing is normalized, so the earlier
    // slash stays.
    EXPECT_EQ(directoryPart("C:\\a/b\\telmorax.exe"), "C:\\a/b");
    EXPECT_EQ(directoryPart("plain"), "");
}

} // namespace
} // namespace telmorax
