#include "files.h"
#include "lists/signature_list.h"
#include "veri/entry_install.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::veri {
namespace {

namespace fs = std::filesystem;
using telmorax::testing::TemporaryDirectory;
using telmorax::testing::writeFile;

lists::SignatureEntry entry(std::string ort, std::string name, std::int64_t year = 2025,
                            std::string language = "de") {
    lists::SignatureEntry e;
    e.Ort = std::move(ort);
    e.Dateiname = std::move(name);
    e.Jahr = year;
    e.Sprache = std::move(language);
    return e;
}

// The sweep of one run over a directory and its Skripte folder, with files of the program's form
// that the list names there, names elsewhere or does not name (all old files moved aside, which
// go whenever nothing holds them, whatever process made them).
TEST(LeftoverSweep, SparesTheFilesThatTheListNamesInThatDirectory) {
    const TemporaryDirectory dir;
    struct File {
        const char* path;
        bool stays;
    };
    const std::vector<File> files = {
        {"Skripte/~tx00000abc0001.old", true},  // listed as SKRIPTE\~TX00000ABC0001.OLD
        {"Skripte/~tx00000abc0002.old", true},  // listed for another year and language
        {"Skripte/~tx00000abc0003.old", false}, // listed for the destination's own directory
        {"~tx00000abc0003.old", true},
        {"~tx00000abc0001.old", false}, // listed for Skripte only
        {"Skripte/~txfffffff00004.old", false},
    };
    for (const File& file : files) {
        writeFile(dir.path() / file.path, "bytes");
    }
    const lists::SignatureList list = {entry("SKRIPTE", "~TX00000ABC0001.OLD"),
                                       entry("Skripte", "~tx00000abc0002.old", 2026, "fr"),
                                       entry("", "~tx00000abc0003.old"), entry("Skripte", "a.pyd")};
    // The destination written with a trailing separator, as the nearest existing directory of a
    // missing one is swept, and without it, as a target's directory is.
    SweptDirectories swept = sweepOfRun(list, dir.corePath() + "\\");
    removeLeftoversOnce(swept, dir.corePath());
    removeLeftoversOnce(swept, dir.corePath() + "\\Skripte");
    for (const File& file : files) {
        EXPECT_EQ(fs::exists(dir.path() / file.path), file.stays) << file.path;
    }
}

} // namespace
} // namespace telmorax::veri
