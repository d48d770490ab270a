#include "downloader/http/url.h"
#include "downloader/http_client.h"
#include "telmorax/version.h"

#include <gtest/gtest.h>
#include <vector>

namespace telmorax::downloader {
namespace {

TEST(Url, PartsOfAUrl) {
    const Url url =
        parseUrl("HTTPS://user:pw@update.example:8443/software/allplan/a%20b.gz?x=1#top");
    // The scheme is expected in lower case, while the path keeps its %20 undecoded.
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.userInfo, "user:pw");
    EXPECT_EQ(url.host, "update.example");
    EXPECT_EQ(url.port, "8443");
    EXPECT_EQ(url.path, "/software/allplan/a%20b.gz");
    EXPECT_EQ(url.query, "x=1");
    EXPECT_EQ(url.fragment, "top");
    // The brackets do not belong to the host, and the colons inside them do not start the port.
    const Url ipv6 = parseUrl("https://[::1]:8443/x");
    EXPECT_EQ(ipv6.host, "::1");
    EXPECT_EQ(ipv6.port, "8443");
    EXPECT_EQ(parseUrl("https://localhost").path, "");
}

struct RedirectCase {
    std::string_view location;
    std::string_view scheme, host, port, path, query;
};

TEST(Url, RedirectTargets) {
    const Url previous = parseUrl("https://update.example:8443/software/allplan/a.gz");
    // A location with a host of its own drops the old port 8443 as well; one that starts with //
    // leaves the scheme empty.
    const RedirectCase cases[] = {
        {"/other/path?q=1", "https", "update.example", "8443", "/other/path", "q=1"},
        {"other", "https", "update.example", "8443", "other", ""},
        {"http://mirror.example/b.gz", "http", "mirror.example", "", "/b.gz", ""},
        {"//mirror.example/b.gz", "", "mirror.example", "", "/b.gz", ""},
        {"javascript:x", "https", "update.example", "8443", "x", ""},
    };
    for (const auto& c : cases) {
        const Url target = redirectTarget(previous, c.location);
        EXPECT_EQ(target.scheme, c.scheme) << c.location;
        EXPECT_EQ(target.host, c.host) << c.location;
        EXPECT_EQ(target.port, c.port) << c.location;
        EXPECT_EQ(target.path, c.path) << c.location;
        EXPECT_EQ(target.query, c.query) << c.location;
    }
}

TEST(Url, IpLiterals) {
    EXPECT_TRUE(isIpLiteral("127.0.0.1"));
    EXPECT_TRUE(isIpLiteral("::1"));
    EXPECT_FALSE(isIpLiteral("localhost"));
    EXPECT_FALSE(isIpLiteral("1.2.3"));
    EXPECT_FALSE(isIpLiteral("1.2.3.4.example"));
}

TEST(Request, TheFiveLinesOfAGet) {
    EXPECT_EQ(requestBytes(parseUrl("https://update.example/software/allplan/a.gz"),
                           "TELMORAX/2.0.0 (telmorax-cli; Windows)"),
              "GET /software/allplan/a.gz HTTP/1.1\r\n"
              "Host: update.example\r\n"
              "Connection: Keep-Alive\r\n"
              "user-agent: TELMORAX/2.0.0 (telmorax-cli; Windows)\r\n\r\n");
    EXPECT_EQ(requestBytes(parseUrl("http://127.0.0.1:8080/x?y=1#frag"), "a").substr(0, 46),
              "GET /x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nCon");
    EXPECT_EQ(requestBytes(parseUrl("https://h"), "a").substr(0, 16), "GET / HTTP/1.1\r\n");
}

TEST(Request, TheUserAgentNamesTheFullVersionTheProgramAndThePlatform) {
    struct Case {
        const char* version;
        const char* program;
        const char* platform;
        const char* userAgent;
    };
    for (const Case& c :
         {Case{"2.0.0", "telmorax-cli", "Windows", "TELMORAX/2.0.0 (telmorax-cli; Windows)"},
          Case{"2.0.0", "telmorax", "Windows", "TELMORAX/2.0.0 (telmorax; Windows)"},
          Case{"2.1.17", "telmorax-cli", "Linux", "TELMORAX/2.1.17 (telmorax-cli; Linux)"}}) {
        EXPECT_EQ(userAgentText(c.version, c.program, c.platform), c.userAgent);
    }
    // This build's: its version as --version prints it, and the system it was built for.
    const std::string own = programUserAgent("telmorax-cli");
    EXPECT_EQ(own.substr(0, own.find(' ')), std::string("TELMORAX/") + generated::programVersion);
    EXPECT_TRUE(own.ends_with(" (telmorax-cli; Linux)") ||
                own.ends_with(" (telmorax-cli; Windows)"))
        << own;
}

TEST(Request, AConditionalGetAddsTheValidatorsThatMayBeKeptBeforeTheEmptyLine) {
    const Url url = parseUrl("https://update.example/a.gz");
    const std::string plain = requestBytes(url, "agent");
    const std::string head = plain.substr(0, plain.size() - 2); // without the empty line
    const std::string date = "Sat, 02 Jan 2027 07:00:00 GMT";
    struct Case {
        Validators validators;
        std::string added; // the lines before the empty line
    };
    for (const Case& c : std::vector<Case>{
             {{}, ""},
             {{"\"5f-1a\"", ""}, "If-None-Match: \"5f-1a\"\r\n"},
             {{"W/\"x\"", date}, "If-None-Match: W/\"x\"\r\nIf-Modified-Since: " + date + "\r\n"},
             {{"", date}, "If-Modified-Since: " + date + "\r\n"},
             // What may not be kept is not sent: control bytes, beyond 1 KiB, blanks around.
             {{"\"a\"\r\nX-Injected: 1", date}, "If-Modified-Since: " + date + "\r\n"},
             {{std::string(1025, 'e'), ""}, ""},
             {{std::string(1024, 'e'), ""}, "If-None-Match: " + std::string(1024, 'e') + "\r\n"},
             {{" \"a\"", "x\x7F"}, ""},
         }) {
        EXPECT_EQ(requestBytes(url, "agent", c.validators), head + c.added + "\r\n")
            << c.validators.etag.substr(0, 40) << " / " << c.validators.lastModified;
    }
}

TEST(Request, AValidatorIsKeptAsSentOrNotAtAll) {
    EXPECT_EQ(keptValidator("\"5f-1a\""), "\"5f-1a\"");
    EXPECT_EQ(keptValidator("W/\"a\tb\""), "W/\"a\tb\"");
    EXPECT_EQ(keptValidator(""), "");
    EXPECT_EQ(keptValidator("a\nb"), "");
    EXPECT_EQ(keptValidator(std::string("a\0b", 3)), "");
    EXPECT_EQ(keptValidator("\"a\" "), "");
}

} // namespace
} // namespace telmorax::downloader
