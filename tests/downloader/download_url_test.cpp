#include "capturing_log.h"
#include "core/errors.h"
#include "downloader/download.h"

#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

struct EncodingCase {
    std::string_view path;
    std::string_view encoded;
};

TEST(RequestUrl, PercentEncodingByteForByte) {
    const EncodingCase cases[] = {
        {"signaturen.json", "signaturen.json"},
        {"Skripte/Neu Teil+1.pyd", "Skripte/Neu%20Teil%2B1.pyd"},
        {"a%b~c", "a%25b~c"},
        {"B\xC3\xBCro/x", "B%C3%BCro/x"},
        {"what?#now", "what%3F%23now"},
        {"A-Z_a.z~09", "A-Z_a.z~09"},
        {"back\\slash", "back%5Cslash"},
        {"a//b", "a//b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncodePath(c.path), c.encoded) << c.path;
    }
}

TEST(RequestUrl, SuffixAndBase) {
    EXPECT_EQ(requestUrl("signaturen.json", "https://h.example/software/allplan/", true),
              "https://h.example/software/allplan/signaturen.json.gz");
    EXPECT_EQ(requestUrl("Skripte/Neu Teil+1.pyd", "https://h.example/software/allplan/", true),
              "https://h.example/software/allplan/Skripte/Neu%20Teil%2B1.pyd.gz");
    EXPECT_EQ(requestUrl(logoPath, "https://h.example/", false),
              "https://h.example/fileadmin/user_upload/Logo_Pythonparts_web.png");
}

TEST(ServerRoot, TheSettingMustBeAnHttpsRootEndingInASlash) {
    telmorax::testing::CapturingLog log;
    for (const std::string good : {"https://updates.example/", "https://127.0.0.1:8443/",
                                   "https://updates.example/mirror/"}) {
        const FetchContext fetch(good, {}, log);
        EXPECT_EQ(updateServerRoot(fetch), good);
        EXPECT_EQ(downloadBaseUrl(fetch), good + "software/allplan/");
    }
    for (const std::string bad :
         {"http://updates.example/", "https://updates.example", "updates.example/", "", "https:///",
          "https://user@updates.example/", "https://updates.example:x/",
          "https://updates.example/?q=1/", "ftp://updates.example/"}) {
        const FetchContext fetch(bad, {}, log);
        try {
            updateServerRoot(fetch);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), "invalid update server root: " + bad);
        }
    }
}

} // namespace
} // namespace telmorax::downloader
