// The header list of an HTTP/2 GET and the status text of its answer, without a server.

#include "downloader/http/url.h"
#include "downloader/http2/request_headers.h"
#include "downloader/http2/status_text.h"

#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

struct HeadersCase {
    const char* url;
    Validators validators;
    std::vector<HeaderField> expected;
};

TEST(Http2RequestHeaders, CarryTheSameRequestAsTheHttp11BytesInLowerCase) {
    const std::vector<HeadersCase> cases{
        {"https://localhost:8443/software/allplan/signaturen.json.gz",
         {},
         {{":method", "GET"},
          {":scheme", "https"},
          {":authority", "localhost:8443"},
          {":path", "/software/allplan/signaturen.json.gz"},
          {"user-agent", "UA"}}},
        {"https://example.invalid",
         {},
         {{":method", "GET"},
          {":scheme", "https"},
          {":authority", "example.invalid"},
          {":path", "/"},
          {"user-agent", "UA"}}},
        {"https://[::1]:9/a?b=c&d",
         {"\"v1\"", "Sat, 02 Jan 2027 09:00:00 GMT"},
         {{":method", "GET"},
          {":scheme", "https"},
          {":authority", "[::1]:9"},
          {":path", "/a?b=c&d"},
          {"user-agent", "UA"},
          {"if-none-match", "\"v1\""},
          {"if-modified-since", "Sat, 02 Jan 2027 09:00:00 GMT"}}},
        // A validator that may not be sent back is left out, as over HTTP/1.1.
        {"https://h/x",
         {"W/\"a\nb\"", " Sat"},
         {{":method", "GET"},
          {":scheme", "https"},
          {":authority", "h"},
          {":path", "/x"},
          {"user-agent", "UA"}}},
        {"https://h/x",
         {"", "Sat, 02 Jan 2027 09:00:00 GMT"},
         {{":method", "GET"},
          {":scheme", "https"},
          {":authority", "h"},
          {":path", "/x"},
          {"user-agent", "UA"},
          {"if-modified-since", "Sat, 02 Jan 2027 09:00:00 GMT"}}},
    };
    for (const HeadersCase& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(http2RequestHeaders(parseUrl(c.url), "UA", c.validators), c.expected);
    }
}

TEST(Http2StatusText, IsTheCodeWithThePhraseThatHttp11ServersSend) {
    const std::vector<std::pair<int, std::string>> cases{
        {200, "200 OK"},
        {304, "304 Not Modified"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {503, "503 Service Unavailable"},
        {599, "599"},
        {299, "299"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(http2StatusText(code), text);
    }
}

} // namespace
} // namespace telmorax::downloader
