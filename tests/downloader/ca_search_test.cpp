/*
 * Checks where the CA bundle is looked for and which files of the roots folder are read. The
 * search gets its file access through two callbacks, which the Files helper answers from sets of
 * names while it records each load attempt. The tests can therefore check both the bundle chosen
 * and the candidates that were passed over, without touching the disk.
 */
#include "downloader/tls/ca_search.h"

#include <gtest/gtest.h>
#include <set>

namespace telmorax::downloader {
namespace {

// A path in present but not in loadable is a bundle that exists and fails to load. The list tried
// grows across searches and is not cleared, so its check must come before another search on the
// same object.
struct Files {
    std::set<std::string> present;
    std::set<std::string> loadable;
    std::vector<std::string> tried;

    std::string search(std::string_view programDir, std::string_view path, char separator = ';') {
        return loadCaBundle(
            programDir, path, separator,
            [this](const std::string& f) { return present.count(f) > 0; },
            [this](const std::string& f) {
                tried.push_back(f);
                return loadable.count(f) > 0;
            });
    }
};

TEST(CaSearch, TheBundleBesideTheProgramIsTheOnlyCandidateWhenItExists) {
    Files files{{"C:\\Prog\\cacert.pem", "D:\\ca\\cacert.pem"}, {"D:\\ca\\cacert.pem"}, {}};
    // The unloadable bundle beside the program ends the search with an empty result, although the
    // one along the path would load.
    EXPECT_EQ(files.search("C:\\Prog", "D:\\ca"), "");
    EXPECT_EQ(files.tried, std::vector<std::string>{"C:\\Prog\\cacert.pem"});
    files.loadable.insert("C:\\Prog\\cacert.pem");
    EXPECT_EQ(files.search("C:\\Prog", "D:\\ca"), "C:\\Prog\\cacert.pem");
}

TEST(CaSearch, AlongPathTheFirstLoadableBundleWins) {
    Files files{{"D:\\broken\\cacert.pem", "E:\\good\\cacert.pem", "F:\\also\\cacert.pem"},
                {"E:\\good\\cacert.pem", "F:\\also\\cacert.pem"},
                {}};
    // Empty entries are skipped, quotes are removed and the closing backslash is not doubled.
    // C:\none has no bundle, so no load is tried there; D:\broken is tried and fails, E:\good
    // succeeds, and F:\also is never reached.
    EXPECT_EQ(files.search("C:\\Prog", ";C:\\none;\"D:\\broken\";;E:\\good\\;F:\\also"),
              "E:\\good\\cacert.pem");
    EXPECT_EQ(files.tried,
              (std::vector<std::string>{"D:\\broken\\cacert.pem", "E:\\good\\cacert.pem"}));
}

TEST(CaSearch, NothingLoadableFindsNothing) {
    Files files{{"D:\\broken\\cacert.pem"}, {}, {}};
    EXPECT_EQ(files.search("C:\\Prog", "D:\\broken;\"\""), "");
    EXPECT_EQ(files.search("C:\\Prog", ""), "");
    // Candidates are built with backslashes even from a path with slashes and colons, so the sets
    // must hold them in that form.
    Files posix{{"\\etc\\ssl\\cacert.pem"}, {"\\etc\\ssl\\cacert.pem"}, {}};
    EXPECT_EQ(posix.search("\\opt\\bin", "/usr/bin:/etc/ssl", ':'), "\\etc\\ssl\\cacert.pem");
}

// Which entries of the roots folder are read, and in which order.
TEST(CaSearch, TheRootsFolderReadsItsPemAndCrtFilesInOneOrderOnEverySystem) {
    const struct {
        const char* what;
        std::vector<std::string> entries;
        std::vector<std::string> read;
    } cases[] = {
        {"an empty folder", {}, {}},
        {"both endings in any case",
         {"firma.pem", "FIRMA2.CRT", "Proxy.Pem", "z.cRt"},
         {"firma.pem", "FIRMA2.CRT", "Proxy.Pem", "z.cRt"}},
        {"other endings and the endings alone are left",
         {"firma.cer", "firma.der", "firma.pem.bak", "firma.pem~", "pem", ".pem", "crt",
          "firma.pemx", "firmapem", "liesmich.txt", "firma.crt"},
         {"firma.crt"}},
        {"hidden names and names a Windows path cannot hold are left",
         {".firma.pem", "a\\b.pem", "a/b.crt", "c:d.pem", "e.pem"},
         {"e.pem"}},
        {"sorted without regard to case, then byte for byte",
         {"b.pem", "A.crt", "a.crt", "B.crt", "a.pem", "10.pem", "9.pem"},
         {"10.pem", "9.pem", "A.crt", "a.crt", "a.pem", "B.crt", "b.pem"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order is compared too. Names sort as text, so "10.pem" precedes "9.pem"; "A.crt" and
        // "a.crt" tie without case, and the smaller byte of "A" decides.
        EXPECT_EQ(rootFileNames(c.entries), c.read);
    }
}

} // namespace
} // namespace telmorax::downloader
