/*
 * Parses small .reg texts held in memory and checks both what can be looked up afterwards and how
 * bad input is reported. One sample goes through parseRegistryExport in several encodings, and
 * expectSampleValues holds each result to the same expectations, so the encoding must not change a
 * value. Values are compared as raw registry bytes, for which utf16WithNul builds the text form.
 * Further tests cover key matching, key removal and the exact error text.
 */
#include "core/errors.h"
#include "files.h"
#include "registry_export/registry_export.h"

#include <gtest/gtest.h>

namespace telmorax::registry_export {
namespace {

// The values here are looked up in expectSampleValues, so the two must change together. The Blob
// line ends in a backslash and goes on after two spaces, giving the bytes 01 02 ff. Gone is set
// and then deleted with a minus, so a later line has to override an earlier one.
const std::string_view sample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; Allplan 2025 on drive D:\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\NEMETSCHEK\\Allplan\\2025.0\\InstallRoot]\r\n"
    "\"ProgramDataDrive\"=\"D:\"\r\n"
    "\"ProgramDataPath\"=\"\\\\ProgramData\\\\Nemetschek\\\\Allplan\\\\2025\\\\\"\r\n"
    "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
    "@=\"default\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  ff\r\n"
    "\"Expand\"=hex(2):41,00,00,00\r\n"
    "\r\n"
    "[HKLM\\SOFTWARE\\Other]\r\n"
    "\"Gone\"=\"x\"\r\n"
    "\"Gone\"=-\r\n";

// Gives UTF-16 little endian bytes with a closing NUL unit: u"D:" becomes 44 00 3A 00 00 00, six
// bytes.
std::string utf16WithNul(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    // Built from a count and a character because a literal of two NULs would convert to an empty
    // string.
    return bytes + std::string(2, '\0');
}

void expectSampleValues(const RegistryExport& registry) {
    const std::string root =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\NEMETSCHEK\\Allplan\\2025.0\\InstallRoot";
    EXPECT_EQ(registry.value(root, "ProgramDataDrive"), utf16WithNul(u"D:"));
    EXPECT_EQ(registry.value(root, "ProgramDataPath"),
              utf16WithNul(u"\\ProgramData\\Nemetschek\\Allplan\\2025\\"));
    EXPECT_EQ(registry.value(root, "Quoted"), utf16WithNul(u"say \"hi\""));
    // The empty name looks up the default value of the key, written as @ in the export.
    EXPECT_EQ(registry.value(root, ""), utf16WithNul(u"default"));
    // dword:0000002a is 42, stored low byte first. Without the length 4 the string would end after
    // the first byte, at the first zero.
    EXPECT_EQ(registry.value(root, "Count"), std::string("\x2a\0\0\0", 4));
    EXPECT_EQ(registry.value(root, "Blob"), std::string("\x01\x02\xff"));
    // The hex(2) bytes are kept as written: 41 00 00 00 is already "A" with its NUL, so no second
    // terminator may be added.
    EXPECT_EQ(registry.value(root, "Expand"), std::string("A\0\0\0", 4));
    // The section is written with HKLM and found under the long root name. Deleting its single
    // value leaves the key itself in place.
    EXPECT_TRUE(registry.hasKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"));
    EXPECT_FALSE(registry.value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "Gone"));
}

TEST(RegistryExport, ReadsUtf16WithByteOrderMarkAsRegeditWritesIt) {
    expectSampleValues(parseRegistryExport(testing::utf16LeBytes(sample, true), "x.reg"));
}

TEST(RegistryExport, ReadsUtf8WithAndWithoutByteOrderMark) {
    expectSampleValues(parseRegistryExport(sample, "x.reg"));
    expectSampleValues(parseRegistryExport("\xEF\xBB\xBF" + std::string(sample), "x.reg"));
}

TEST(RegistryExport, KeysAndNamesIgnoreCaseAndRootAbbreviations) {
    const RegistryExport registry = parseRegistryExport(sample, "x.reg");
    EXPECT_TRUE(registry.value("hklm\\software\\nemetschek\\ALLPLAN\\2025.0\\installroot\\",
                               "programdatadrive"));
    // This key has no section of its own and exists as the parent of InstallRoot. Forward slashes
    // separate key names too.
    EXPECT_TRUE(registry.hasKey("HKLM/SOFTWARE/NEMETSCHEK/Allplan/2025.0"));
    EXPECT_FALSE(registry.hasKey("HKLM\\SOFTWARE\\NEMETSCHEK\\Allplan\\2026.0"));
    // 2025 is the start of the text 2025.0 but not a whole key name, so a plain prefix comparison
    // would find it by mistake.
    EXPECT_FALSE(registry.hasKey("HKLM\\SOFTWARE\\NEMETSCHEK\\Allplan\\2025"));
}

TEST(RegistryExport, KeyRemovalTakesTheSubkeysAlong) {
    // AB starts with the same letter as A but is its sibling, so removal has to match whole key
    // names: A and A\B go, AB stays. Lines end in a bare LF here, unlike in the sample.
    const RegistryExport registry =
        parseRegistryExport("Windows Registry Editor Version 5.00\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n\"v\"=\"1\"\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\AB]\n\"v\"=\"2\"\n"
                            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n",
                            "x.reg");
    EXPECT_FALSE(registry.hasKey("HKLM\\SOFTWARE\\A\\B"));
    EXPECT_FALSE(registry.hasKey("HKLM\\SOFTWARE\\A"));
    EXPECT_TRUE(registry.value("HKLM\\SOFTWARE\\AB", "v"));
}

struct BadExport {
    std::string_view content;
    std::string_view message;
};

TEST(RegistryExport, UnreadableLinesNameTheFileAndTheLine) {
    const std::string header = "Windows Registry Editor Version 5.00\n";
    const BadExport cases[] = {
        {"REGEDIT5\n", "f.reg:1: expected the header \"Windows Registry Editor Version 5.00\""},
        {"", "f.reg:1: expected the header \"Windows Registry Editor Version 5.00\""},
        {"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n",
         "f.reg:2: value outside of a [key] section"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X\n", "f.reg:2: a key line must read [KEY]"},
        {"Windows Registry Editor Version 5.00\n[NOPE\\X]\n",
         "f.reg:2: unknown registry root in [NOPE\\X]"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=\"b\n",
         "f.reg:3: missing closing quote"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=\"b\" c\n",
         "f.reg:3: unexpected text after the closing quote"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"\"b\"\n",
         "f.reg:3: expected \"=\" after the value name"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\na=b\n",
         "f.reg:3: expected \"Name\"=value or @=value"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=dword:xyz\n",
         "f.reg:3: a dword value needs 1 to 8 hexadecimal digits"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=hex:1,2\n",
         "f.reg:3: hex values are bytes of two hexadecimal digits separated by \",\""},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=hex:01,\\\n",
         "f.reg:3: hex value continues past the end of the file"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=qword:1\n",
         "f.reg:3: unsupported value data: qword:1"},
    };
    for (const auto& c : cases) {
        try {
            parseRegistryExport(c.content, "f.reg");
            // Reached when nothing was thrown. It fails the test without leaving the loop, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.content;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

} // namespace
} // namespace telmorax::registry_export
