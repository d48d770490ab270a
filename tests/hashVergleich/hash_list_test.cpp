/*
 * Checks MD5 digests, the parsing of a tab-separated list of names and digests, and the comparison
 * of such a list with files on disk. The file tests write small files into a temporary directory,
 * write a list beside them and ask hashListMatches for the verdict. A file that differs or is
 * missing gives false, whereas a list that cannot be opened throws.
 */
#include "core/errors.h"
#include "files.h"
#include "hashVergleich/hash_list.h"

#include <gtest/gtest.h>

namespace telmorax::hashVergleich {
namespace {

using telmorax::testing::TemporaryDirectory;
using telmorax::testing::writeFile;

TEST(Md5, PublishedVectorsInLowerCase) {
    EXPECT_EQ(md5Text(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Text("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashListParse, LineRules) {
    const HashList list = parseHashList("Dateiname\tMD5\r\n"
                                        "  a.pyd\t0123\t\r\n"
                                        "b c.dll\t4567\n"
                                        "three\tfields\there\n"
                                        "\n"
                                        "no tab\n"
                                        "Dateiname-like\tskipped\n"
                                        " x.pyd\tfirst\n"
                                        "x.pyd\tlast\n"
                                        "sub/y.pyd\t89ab");
    // Blanks and tabs at the ends of a line are cut before it is split, so a.pyd has two fields
    // despite its trailing tab. Lines with one or three fields drop out, as do those beginning
    // with "Dateiname", and x.pyd keeps its later value.
    EXPECT_EQ(
        list,
        (HashList{
            {"a.pyd", "0123"}, {"b c.dll", "4567"}, {"x.pyd", "last"}, {"sub/y.pyd", "89ab"}}));
}

class HashListFiles : public ::testing::Test {
protected:
    // Replaces the list on each call, while the files a test has written stay in place.
    bool matches(const std::string& listText) {
        writeFile(dir.path() / "hash_liste.txt", listText);
        return hashListMatches(dir.corePath(), dir.corePath() + "\\hash_liste.txt");
    }
    // Googletest builds a new fixture for each test, so no list or file carries over from one to
    // the next.
    TemporaryDirectory dir;
};

TEST_F(HashListFiles, IntactFilesMatchAndTheFirstDifferenceEndsTheCheck) {
    writeFile(dir.path() / "a.pyd", "abc");
    writeFile(dir.path() / "sub" / "b.pyd", "");
    // A list without entries has nothing to contradict it and therefore matches.
    EXPECT_TRUE(matches("Dateiname\tMD5\n"));
    EXPECT_TRUE(matches(
        "a.pyd\t900150983cd24fb0d6963f7d28e17f72\nsub/b.pyd\td41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_TRUE(matches(" a.pyd\t900150983cd24fb0d6963f7d28e17f72 "
                        "\r\nsub\\b.pyd\td41d8cd98f00b204e9800998ecf8427e\n"));
    EXPECT_FALSE(matches("a.pyd\t900150983CD24FB0D6963F7D28E17F72\n")) << "uppercase never matches";
    EXPECT_FALSE(matches("a.pyd\t00000000000000000000000000000000\nmissing.pyd\tx\n"));
    EXPECT_FALSE(matches("a.pyd\t900150983cd24fb0d6963f7d28e17f72\nmissing.pyd\tx\n"));
    // The digest is that of empty content, so reading the directory as an empty file would wrongly
    // match.
    EXPECT_FALSE(matches("sub\td41d8cd98f00b204e9800998ecf8427e\n")) << "a directory is no file";
    EXPECT_TRUE(matches("a.pyd\twrong\na.pyd\t900150983cd24fb0d6963f7d28e17f72\n"))
        << "the last line of a name counts";
}

TEST_F(HashListFiles, AMissingListIsAnOpenError) {
    // The exception is caught by hand because its message is compared as well as its type.
    try {
        hashListMatches(dir.corePath(), dir.corePath() + "\\hash_liste.txt");
        FAIL() << "no error";
    } catch (const IOError& error) {
        EXPECT_EQ(error.message(), "cannot open: " + dir.corePath() + "\\hash_liste.txt");
    }
    // For a single file the open error arrives as a ValueError, with its text kept after a first
    // line "Fehler md5".
    try {
        md5Datei(dir.corePath() + "\\nothing.pyd");
        FAIL() << "no error";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), "Fehler md5\ncannot open: " + dir.corePath() + "\\nothing.pyd");
    }
}

} // namespace
} // namespace telmorax::hashVergleich
