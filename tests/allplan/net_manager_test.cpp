/*
 * Checks how the office directory is read from NetManager.xml, first the tag search on plain text,
 * then the whole path from file bytes to directory. The file tests encode the XML themselves,
 * write it below a temporary data directory and read it back through the fixture. Between them
 * they fix the treatment of encoding, relative values, damaged text and a missing file.
 */
#include "allplan/net_manager.h"
#include "capturing_log.h"
#include "core/errors.h"
#include "files.h"

#include <gtest/gtest.h>

namespace telmorax::allplan {
namespace {

using telmorax::testing::TemporaryDirectory;

// An absent value means that no line was usable; an empty one means that a line was found whose
// content was only blanks.
struct TagCase {
    std::string_view text;
    std::optional<std::string_view> value;
};

// Only spaces or tabs may precede the opening tag on its line, and case matters. A line with an
// empty element or no closing tag is passed over, so the search goes on to B; a lone carriage
// return also ends a line.
TEST(NetManagerTagValue, TakesTheFirstLineThatNamesTheTagUsably) {
    const TagCase cases[] = {
        {"    <Path>D:\\Allplan\\Daten\\</Path>", "D:\\Allplan\\Daten\\"},
        {"<Path>D:\\Allplan\\Daten\\</Path>", "D:\\Allplan\\Daten\\"},
        {"\t<Path>D:\\x</Path>  trailing text", "D:\\x"},
        {"<Path></Path>", std::nullopt},
        {"<Path>X</Path>", "X"},
        {"<Path>  D:\\x \t</Path>", "D:\\x"},
        {"<Path>   </Path>", ""},
        {"<Path>A</Path>\r\n<Path>B</Path>", "A"},
        {"<Path></Path>\r<Path>B</Path>", "B"},
        {"<Path>no closing tag\n<Path>B</Path>", "B"},
        {"x<Path>A</Path>", std::nullopt},
        {"<PathX>A</PathX>", std::nullopt},
        {"</Path><Path>A</Path>", std::nullopt},
        {"<Path></Path>A</Path>", std::nullopt},
        {"<path>A</path>", std::nullopt},
        {"<?xml version=\"1.0\"?>\n<NetManager>\n  <Path>\\\\srv\\Daten\\</Path>\n</NetManager>",
         "\\\\srv\\Daten\\"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = netManagerTagValue(c.text, "Path");
        if (c.value) {
            EXPECT_EQ(value, std::string(*c.value)) << c.text;
        } else {
            EXPECT_EQ(value, std::nullopt) << c.text;
        }
    }
}

class NetManagerFile : public ::testing::Test {
protected:
    void write(std::string_view bytes) { telmorax::testing::writeFile(file, bytes); }
    std::string read() { return readNetManagerDir(dataDir.corePath(), "Path", log); }

    TemporaryDirectory dataDir;
    // Built from dataDir, which must therefore stay declared before it.
    std::filesystem::path file = dataDir.path() / "ETC" / "NetManager.xml";
    telmorax::testing::CapturingLog log;
};

// The prolog claims UTF-16 whatever bytes a test then stores.
std::string netManagerXml(std::string_view pathLine) {
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<NetManager>\r\n" +
           std::string(pathLine) + "\r\n</NetManager>\r\n";
}

TEST_F(NetManagerFile, ReadsUtf16LittleEndianAndAppendsStd) {
    write(telmorax::testing::utf16LeBytes(netManagerXml("    <Path>D:\\Allplan\\Daten\\</Path>"),
                                          true));
    EXPECT_EQ(read(), "D:\\Allplan\\Daten\\Std");
    EXPECT_TRUE(log.lines.empty());
}

// UTF-16 units take two bytes, so the added newline byte is half a unit and is dropped. The value
// has no final backslash here, yet one still precedes Std.
TEST_F(NetManagerFile, ALastOddByteIsIgnored) {
    write(telmorax::testing::utf16LeBytes(netManagerXml("<Path>E:\\Daten</Path>")) + "\n");
    EXPECT_EQ(read(), "E:\\Daten\\Std");
}

// The named directory is never created, so the value need not exist. The current directory guard
// is declared after work and so ends before it.
TEST_F(NetManagerFile, ARelativeValueIsMadeAbsoluteAgainstTheCurrentDirectory) {
    write(telmorax::testing::utf16LeBytes(netManagerXml("<Path>Daten\\Buero\\</Path>")));
    const TemporaryDirectory work;
    const telmorax::testing::ScopedCurrentDirectory inside(work.path());
    EXPECT_EQ(read(), work.corePath() + "\\Daten\\Buero\\Std");
}

// Read as UTF-16, pairs of these bytes form other characters, so no Path line is found and the
// result is empty, without Std.
TEST_F(NetManagerFile, AFileStoredAsUtf8NamesNoDirectory) {
    write(netManagerXml("<Path>D:\\Allplan\\Daten\\</Path>"));
    EXPECT_EQ(read(), "");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(NetManagerFile, InvalidUtf16BecomesTheReplacementCharacter) {
    std::string bytes = telmorax::testing::utf16LeBytes(netManagerXml("<Path>D:\\Da#ten</Path>"));
    // In UTF-16LE the mark is the bytes 23 00; the explicit length 2 keeps the zero byte in the
    // search text. The unit put in its place is D800, and the following t survives.
    const auto hash = bytes.find(std::string("#\0", 2));
    bytes.replace(hash, 2, std::string("\x00\xD8", 2)); // an unpaired high surrogate
    write(bytes);
    EXPECT_EQ(read(), "D:\\Da\xEF\xBF\xBDten\\Std");
}

TEST_F(NetManagerFile, AMissingFileRaisesCannotOpenWithItsPath) {
    try {
        read();
        FAIL() << "no error";
    } catch (const IOError& error) {
        EXPECT_EQ(error.message(), "cannot open: " + dataDir.corePath() + "\\ETC\\NetManager.xml");
    }
}

} // namespace
} // namespace telmorax::allplan
