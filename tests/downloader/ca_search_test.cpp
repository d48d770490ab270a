#include "downloader/ca_search.h"

#include <gtest/gtest.h>
#include <set>

namespace telmorax::downloader {
namespace {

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
    EXPECT_EQ(files.search("C:\\Prog", "D:\\ca"), "");
    EXPECT_EQ(files.tried, std::vector<std::string>{"C:\\Prog\\cacert.pem"});
    files.loadable.insert("C:\\Prog\\cacert.pem");
    EXPECT_EQ(files.search("C:\\Prog", "D:\\ca"), "C:\\Prog\\cacert.pem");
}

TEST(CaSearch, AlongPathTheFirstLoadableBundleWins) {
    Files files{{"D:\\broken\\cacert.pem", "E:\\good\\cacert.pem", "F:\\also\\cacert.pem"},
                {"E:\\good\\cacert.pem", "F:\\also\\cacert.pem"},
                {}};
    EXPECT_EQ(files.search("C:\\Prog", ";C:\\none;\"D:\\broken\";;E:\\good\\;F:\\also"),
              "E:\\good\\cacert.pem");
    EXPECT_EQ(files.tried,
              (std::vector<std::string>{"D:\\broken\\cacert.pem", "E:\\good\\cacert.pem"}));
}

TEST(CaSearch, NothingLoadableFindsNothing) {
    Files files{{"D:\\broken\\cacert.pem"}, {}, {}};
    EXPECT_EQ(files.search("C:\\Prog", "D:\\broken;\"\""), "");
    EXPECT_EQ(files.search("C:\\Prog", ""), "");
    Files posix{{"\\etc\\ssl\\cacert.pem"}, {"\\etc\\ssl\\cacert.pem"}, {}};
    EXPECT_EQ(posix.search("\\opt\\bin", "/usr/bin:/etc/ssl", ':'), "\\etc\\ssl\\cacert.pem");
}

} // namespace
} // namespace telmorax::downloader
