#include "core/paths.h"
#include "veri/update_run.h"

#include <gtest/gtest.h>
#include <vector>

namespace telmorax::veri {
namespace {

lists::SignatureEntry entry(std::string ort, std::string sub, std::string name,
                            std::string speicherort = "2025/de") {
    lists::SignatureEntry e;
    e.Ort = std::move(ort);
    e.Unterverzeichnis = std::move(sub);
    e.Dateiname = std::move(name);
    e.Speicherort = std::move(speicherort);
    return e;
}

TEST(TargetPath, JoinedAndNormalized) {
    EXPECT_EQ(lists::targetPath("C:\\Users\\u\\Usr\\Local", entry("Skripte", "Beispiele", "a.pyd")),
              "C:\\Users\\u\\Usr\\Local\\Skripte\\Beispiele\\a.pyd");
    EXPECT_EQ(lists::targetPath("D:\\Std\\", entry("", "", "a.pyd")), "D:\\Std\\a.pyd");
    EXPECT_EQ(lists::targetPath("D:\\Std", entry("Skripte//", "./x/../y", "a.pyd")),
              "D:\\Std\\Skripte\\y\\a.pyd");
    EXPECT_EQ(lists::targetPath("", entry("Skripte", "", "a.pyd")), "Skripte\\a.pyd");
    EXPECT_EQ(lists::serverPath(entry("x", "y", "a b.pyd", "2025/de/")), "2025\\de\\a b.pyd");
}

TEST(TargetPath, EntriesThatWouldLeaveTheDestinationAreRefused) {
    const std::pair<lists::SignatureEntry, bool> cases[] = {
        {entry("Skripte", "Beispiele", "a.pyd"), true},
        {entry("Skripte", "..", "a.pyd"), true},
        {entry("", "", "sub\\a.pyd"), true},
        {entry("..", "", "a.pyd"), false},
        {entry("Skripte", "..\\..", "a.pyd"), false},
        {entry("", "", "..\\..\\Windows\\evil.dll"), false},
        {entry("C:\\Windows", "", "evil.dll"), false},
        {entry("", "", "\\root.dll"), false},
        {entry("", "/etc", "x"), false},
        {entry("", "", "a.pyd:stream"), false},
        {entry("", "", ".."), false},
        {entry("", "", ""), true}, // the destination itself: no escape (the write fails)
    };
    for (const auto& [e, inside] : cases) {
        EXPECT_EQ(lists::staysInsideDestination(e), inside)
            << e.Ort << " | " << e.Unterverzeichnis << " | " << e.Dateiname;
    }
}

TEST(TargetPath, NamesThatWindowsCannotHoldAreRefused) {
    for (const std::string& refused : std::vector<std::string>{
             "CON",       "con",        "AUX",        "aux.dll",
             "COM1",      "COM1.dll",   "com9.txt",   "LPT1.txt",
             "lpt0",      "NUL",        "nul.tar.gz", "PRN",
             "CONIN$",    "conout$",    "CON .txt",   "a.",
             "a ",        "a<b",        "a>b",        "a\"b",
             "a|b",       "a?b",        "a*b",        std::string("a\0b.txt", 7),
             "tab\there", "line\nbreak"}) {
        EXPECT_FALSE(telmorax::isSafeWindowsName(refused)) << refused;
        EXPECT_FALSE(lists::hasSafeWindowsNames(entry("", "", refused))) << refused;
        EXPECT_FALSE(lists::hasSafeWindowsNames(entry("Skripte\\" + refused, "", "a.pyd")))
            << refused;
        EXPECT_FALSE(lists::entryAllowed(entry("", refused + "\\sub", "a.pyd"))) << refused;
    }
    for (const char* accepted : {"CONSOLE", "com10", "COM", "LPT", "auxiliary.dll", "nul_x", "a.b",
                                 ".hidden", "Teil f\xC3\xBCr W\xC3\xA4nde.pyd", "a b"}) {
        EXPECT_TRUE(telmorax::isSafeWindowsName(accepted)) << accepted;
        EXPECT_TRUE(lists::entryAllowed(entry("Skripte", "", accepted))) << accepted;
    }
    EXPECT_FALSE(lists::entryAllowed(entry("", "", std::string("..\0/up.txt", 10))))
        << "a NUL after a climb is refused, never handed to the system";
}

} // namespace
} // namespace telmorax::veri
