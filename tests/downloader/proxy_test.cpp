#include "core/errors.h"
#include "downloader/http/byte_stream.h"
#include "downloader/http/response.h"
#include "downloader/proxy/connect_exchange.h"
#include "downloader/proxy/proxy.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace telmorax::downloader {
namespace {

struct ProxyUrlCase {
    std::string text;
    std::string host;
    int port;
    bool hasCredentials;
    std::string user, password;
    std::string display;
};

TEST(ProxyUrl, HostPortAndDecodedUserInformation) {
    const std::vector<ProxyUrlCase> cases = {
        {"http://proxy.office.example:3128", "proxy.office.example", 3128, false, "", "",
         "http://proxy.office.example:3128"},
        {"http://proxy.office.example:3128/", "proxy.office.example", 3128, false, "", "",
         "http://proxy.office.example:3128"},
        {"HTTP://Proxy:8080", "Proxy", 8080, false, "", "", "http://Proxy:8080"},
        {"http://proxy", "proxy", 1080, false, "", "", "http://proxy:1080"},
        {"http://proxy:", "proxy", 1080, false, "", "", "http://proxy:1080"},
        {"proxy:3128", "proxy", 3128, false, "", "", "http://proxy:3128"},
        {"10.0.0.1", "10.0.0.1", 1080, false, "", "", "http://10.0.0.1:1080"},
        {"http://[::1]:3128", "::1", 3128, false, "", "", "http://[::1]:3128"},
        {"http://[fe80::1]", "fe80::1", 1080, false, "", "", "http://[fe80::1]:1080"},
        {"http://anna:geheim@proxy:3128", "proxy", 3128, true, "anna", "geheim",
         "http://proxy:3128"},
        {"http://anna@proxy:3128", "proxy", 3128, true, "anna", "", "http://proxy:3128"},
        {"http://anna:@proxy:3128", "proxy", 3128, true, "anna", "", "http://proxy:3128"},
        {"http://@proxy:3128", "proxy", 3128, true, "", "", "http://proxy:3128"},
        {"http://BUERO%5Canna:p%40ss%3Aw%25rd@proxy:3128", "proxy", 3128, true, "BUERO\\anna",
         "p@ss:w%rd", "http://proxy:3128"},
        {"http://anna:a:b@proxy", "proxy", 1080, true, "anna", "a:b", "http://proxy:1080"},
        {"http://j%C3%BCrgen:%c3%a4@proxy:1", "proxy", 1, true, "j\xC3\xBCrgen", "\xC3\xA4",
         "http://proxy:1"},
        {"http://proxy:65535", "proxy", 65535, false, "", "", "http://proxy:65535"},
        {"http://anna:ge@heim@proxy:3128", "proxy", 3128, true, "anna", "ge@heim",
         "http://proxy:3128"},
        {"http://anna:[geheim@proxy:3128", "proxy", 3128, true, "anna", "[geheim",
         "http://proxy:3128"},
        {"http://anna:pa%2F%3F%23@proxy", "proxy", 1080, true, "anna", "pa/?#",
         "http://proxy:1080"},
        {"http://[0:0::1]:3128/", "0:0::1", 3128, false, "", "", "http://[0:0::1]:3128"},
        {"http://[::ffff:10.0.0.1]", "::ffff:10.0.0.1", 1080, false, "", "",
         "http://[::ffff:10.0.0.1]:1080"},
    };
    for (const ProxyUrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Proxy proxy = parseProxyUrl(c.text);
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
        EXPECT_EQ(proxy.hasCredentials, c.hasCredentials);
        EXPECT_EQ(proxy.user, c.user);
        EXPECT_EQ(proxy.password, c.password);
        EXPECT_EQ(proxy.display(), c.display);
    }
}

TEST(ProxyUrl, RefusalsNameTheFaultAndNeverThePassword) {
    struct Refusal {
        std::string text;
        std::string message;
    };
    const std::vector<Refusal> cases = {
        {"https://proxy:3128", "only an http proxy is supported, not https://"},
        {"socks5://proxy:1080", "only an http proxy is supported, not socks5://"},
        {"http://", "no host in the proxy URL"},
        {"", "no host in the proxy URL"},
        {"http://:3128", "no host in the proxy URL"},
        {"http://anna:geheim@:3128", "no host in the proxy URL"},
        {"http://proxy:0", "not a port: 0"},
        {"http://proxy:65536", "not a port: 65536"},
        {"http://proxy:123456", "not a port: 123456"},
        {"http://proxy:31x8", "not a port: 31x8"},
        {"http://proxy:-1", "not a port: -1"},
        {"http://proxy:3128/path", "a proxy URL has no path, query or fragment"},
        {"http://proxy:3128?x=1", "a proxy URL has no path, query or fragment"},
        {"http://proxy:3128#top", "a proxy URL has no path, query or fragment"},
        {"http://pro xy:3128", "not a host name: pro xy"},
        {"http://proxy\r\nX:3128", "not a host name: proxy\r\nX"},
        {"http://[::g]:3128", "not a host name: ::g"},
        {"http://anna:geh%eim@proxy", "bad percent escape in the proxy's password"},
        {"http://anna:geheim%4@proxy", "bad percent escape in the proxy's password"},
        {"http://an%zna:geheim@proxy", "bad percent escape in the proxy's user name"},
        {"http://an%3Ana:geheim@proxy", "the proxy's user name holds \":\""},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseProxyUrl(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.message().find("geheim"), std::string::npos);
        }
    }
}

TEST(ProxyUrl, TheUserInformationIsLeftOutOfTheTextShown) {
    // Whatever the text looks like, nothing before its last "@" is shown but the scheme: a
    // password may hold "@", "/", "?", "#" and "://" as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://anna:geheim@proxy:99999", "http://***@proxy:99999"},
        {"anna:geheim@proxy:x", "***@proxy:x"},
        {"http://a@b:geheim@proxy/x@y", "http://***@y"},
        {"http://proxy:99999", "http://proxy:99999"},
        {"http://proxy/a@b", "http://***@b"},
        {"http://anna:pa/geheim@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
        {"http://anna:pa#geheim@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
        {"http://anna:pa?geheim@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
        {"http://anna:ge@heim@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
        {"http://anna:p%40geheim@proxy", "http://***@proxy"},
        {"http:/anna:geheim@127.0.0.1:3128", "http:/***@127.0.0.1:3128"},
        {"http:///anna:geheim@proxy", "http:///***@proxy"},
        {"http:anna:geheim@proxy", "***@proxy"},
        {"anna:pa://geheim@proxy", "***@proxy"},
        {"HTTP://anna:geheim@[::1", "HTTP://***@[::1"},
        {"socks5://anna:geheim@proxy", "socks5://***@proxy"},
        {"http://@proxy", "http://***@proxy"},
        {"http://anna:geheim@", "http://***@"},
        {"", ""},
        {"http://", "http://"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(redactedProxyText(text), shown) << text;
    }
}

TEST(ProxyUrl, ARefusedUrlWithAPasswordNamesTheFaultAndNoPieceOfTheUserInformation) {
    // A password that holds "/", "?" or "#" as they are makes the URL end before its "@" in
    // every URL reader: refused, and neither the message nor the text shown holds any of it.
    const std::string pathOrUserInformation =
        "a proxy URL has no path, query or fragment, and its user name and password write \"/\", "
        "\"?\" and \"#\" percent-encoded";
    const struct {
        std::string text;
        std::string shown;
        std::string message;
    } cases[] = {
        {"http://anna:pa/SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128",
         pathOrUserInformation},
        {"http://anna:pa#SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128",
         pathOrUserInformation},
        {"http://anna:pa?SECRET@127.0.0.1:3128", "http://***@127.0.0.1:3128",
         pathOrUserInformation},
        {"http:/anna:pa:SECRET@127.0.0.1:3128", "http:/***@127.0.0.1:3128",
         pathOrUserInformation},
        {"anna:pa/SECRET@127.0.0.1:3128", "***@127.0.0.1:3128", pathOrUserInformation},
        {"http://proxy:3128/x@host", "http://***@host", pathOrUserInformation},
        {"http://anna:pa@SECRET@[::1", "http://***@[::1", "not a host name: [::1"},
        {"http://anna:pa@SECRET@[::1]x", "http://***@[::1]x", "not a host name: [::1]x"},
        {"http://anna:pa@SECRET@[proxy]", "http://***@[proxy]", "not a host name: proxy"},
        {"http://anna:pa@SECRET@[]:3128", "http://***@[]:3128", "no host in the proxy URL"},
        {"http://anna:SECRET@proxy:31x8", "http://***@proxy:31x8", "not a port: 31x8"},
        {"anna:pa://SECRET@proxy", "***@proxy", "only an http proxy is supported, not this URL"},
        {"ftp://anna:SECRET@proxy", "ftp://***@proxy",
         "only an http proxy is supported, not ftp://"},
        {"http://anna:SECRET%4@proxy", "http://***@proxy",
         "bad percent escape in the proxy's password"},
    };
    // Control characters of the text are shown escaped, in the URL and in the reason.
    try {
        parseProxyUrl("http://anna:SECRET@pro\x1b[2Jxy:31\n28");
        ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
        const std::string text = notAProxyUrlText("http://anna:SECRET@pro\x1b[2Jxy:31\n28", error);
        EXPECT_EQ(text.find_first_of("\x1b\n"), std::string::npos) << text;
        EXPECT_NE(text.find("http://***@pro\\x1b[2Jxy:31\\x0a28"), std::string::npos) << text;
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactedProxyText(c.text), c.shown);
        try {
            parseProxyUrl(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), c.message);
            const std::string text = notAProxyUrlText(c.text, error);
            EXPECT_EQ(text, c.shown + " (" + c.message + ")");
            for (const char* secret : {"SECRET", "anna", "pa/", "pa#", "pa?"}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << secret;
            }
        }
    }
}

TEST(NoProxy, NamesSuffixesAddressesAndTheStar) {
    struct Case {
        std::string list;
        std::string host;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"", "update.example", false},
        {"update.example", "update.example", true},
        {"UPDATE.Example", "update.EXAMPLE", true},
        {"update.example", "update.example.", true},
        {"example", "update.example", true},
        {".example", "update.example", true},
        {".example", "example", true},
        {"example.", "update.example", true},
        {"example", "updateexample", false},
        {"date.example", "update.example", false},
        {"update.example", "example", false},
        {"intranet, update.example ,other", "update.example", true},
        {"intranet,,other", "update.example", false},
        {" , ", "update.example", false},
        {"*", "update.example", true},
        {" * ", "::1", true},
        // "*" counts as the whole list only, as curl reads it.
        {"intranet,*", "127.0.0.1", false},
        {"foo, *", "update.example", false},
        {"*.example", "update.example", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "foo.127.0.0.1.example", false},
        // An entry with a port matches no host.
        {"localhost:8443", "localhost", false},
        {"update.example:443", "update.example", false},
        {"127.0.0.1:8443", "127.0.0.1", false},
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"localhost", "127.0.0.1", false},
        {"localhost", "::1", false},
        // IPv6 is written without brackets; bracketed entries match nothing.
        {"[::1]", "::1", false},
        {"[::1]:8443", "::1", false},
        // Addresses are compared as numbers.
        {"0:0::1", "::1", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"FE80::0001", "fe80::1", true},
        {"::ffff:127.0.0.1", "::ffff:7f00:1", true},
        {"::ffff:127.0.0.1", "127.0.0.1", false},
        // Networks of a prefix length.
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"127.0.0.0/8", "127.0.0.1", true},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.0/23", "192.168.0.7", true},
        {"192.168.1.128/25", "192.168.1.127", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.1/32", "10.0.0.1", true},
        {"10.0.0.1/32", "10.0.0.2", false},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/", "10.0.0.1", false},
        {"10.0.0.0/x", "10.0.0.1", false},
        {"10.0.0.0/8", "10.example", false},
        {"::1/128", "::1", true},
        {"::1/128", "::2", false},
        {"fd00::/8", "fdab:1::7", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::/0", "::1", true},
        {"::/0", "127.0.0.1", false},
        {"::1/129", "::1", false},
        {"10.0.0.0/8", "::ffff:10.0.0.1", false},
        // Entries separated by commas, blanks, tabs and line breaks.
        {"foo localhost", "localhost", true},
        {"foo\tlocalhost", "localhost", true},
        {"foo\r\nlocalhost", "localhost", true},
        {"foo,  bar  127.0.0.0/8", "127.0.0.1", true},
        {"foo localhost", "foo localhost", false},
        // Host names are never compared as addresses, nor networks as names.
        {"10.0.0.0/8", "10.0.0.0/8", false},
        {"example", "[::1]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noProxyMatches(c.list, c.host), c.direct) << "[" << c.list << "] " << c.host;
    }
}

TEST(ProxySources, TheCommandLineGoesFirstThenTheEnvironmentUnlessNoProxyNamesTheHost) {
    struct Case {
        const char* name;
        ProxySources sources;
        std::string target;
        std::optional<std::string> proxy; // as displayed; nothing: direct
    };
    const std::vector<Case> cases = {
        {"nothing set", {std::nullopt, "", ""}, "https://update.example/", std::nullopt},
        {"the environment",
         {std::nullopt, "http://env:3128", ""},
         "https://update.example/",
         "http://env:3128"},
        {"the command line over the environment",
         {"http://cli:8080", "http://env:3128", ""},
         "https://update.example/",
         "http://cli:8080"},
        {"none over the environment",
         {"none", "http://env:3128", ""},
         "https://update.example/",
         std::nullopt},
        {"no_proxy exempts from the environment's proxy",
         {std::nullopt, "http://env:3128", "example"},
         "https://update.example/",
         std::nullopt},
        {"no_proxy of another host",
         {std::nullopt, "http://env:3128", "intranet"},
         "https://update.example/",
         "http://env:3128"},
        {"no_proxy leaves the command line's proxy",
         {"http://cli:8080", "", "*"},
         "https://update.example/",
         "http://cli:8080"},
    };
    for (const Case& c : cases) {
        const std::optional<Proxy> proxy = proxyFor(c.sources, parseUrl(c.target));
        ASSERT_EQ(proxy.has_value(), c.proxy.has_value()) << c.name;
        if (proxy) {
            EXPECT_EQ(proxy->display(), *c.proxy) << c.name;
        }
    }
}

TEST(WinHttpProxy, TheHttpsEntryOfAListElseThePlainOne) {
    const struct {
        std::string list;
        std::string proxy; // empty: direct
    } cases[] = {
        {"", ""},
        {"proxy:3128", "proxy:3128"},
        {"proxy", "proxy"},
        {"http://proxy:3128", "proxy:3128"},
        {"http://proxy:3128/", "proxy:3128"},
        {"http=a:1;https=b:2", "b:2"},
        {"https=b:2;http=a:1", "b:2"},
        {"HTTPS=b:2", "b:2"},
        {"http=a:1;ftp=c:3", ""},
        {"http=a:1;plain:8080", "plain:8080"},
        {"plain:8080;https=b:2", "b:2"},
        {"http=a:1 https=b:2", "b:2"},
        {"first:1; second:2", "first:1"},
        {"https=http://b:2", "b:2"},
        {"DIRECT", ""},
        {"[::1]:3128", "[::1]:3128"},
        {" ; ;", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winHttpProxyForHttps(c.list), c.proxy) << "[" << c.list << "]";
    }
}

TEST(WinHttpProxy, TheBypassListWithLocalWildcardsSchemesAndPorts) {
    const struct {
        std::string list;
        std::string target;
        bool direct;
    } cases[] = {
        {"", "https://update.example/", false},
        {"<local>", "https://intranet/", true},
        {"<local>", "https://update.example/", false},
        {"<local>", "https://[::1]/", false},
        {"update.example", "https://update.example/", true},
        {"update.example", "https://other.example/", false},
        {"UPDATE.Example", "https://update.EXAMPLE./", true},
        {"*.example", "https://update.example/", true},
        {"*.example", "https://example/", false},
        {"*example", "https://example/", true},
        {"update.*", "https://update.example/", true},
        {"10.*", "https://10.1.2.3/", true},
        {"10.*", "https://110.1.2.3/", false},
        {"u*e.ex*le", "https://update.example/", true},
        {"u*e.ex*le", "https://update.examples/", false},
        {"*", "https://anything.example/", true},
        {"intranet;update.example", "https://update.example/", true},
        {"intranet update.example", "https://update.example/", true},
        {"intranet; <local>", "https://update.example/", false},
        {"update.example:8443", "https://update.example:8443/", true},
        {"update.example:8443", "https://update.example/", false},
        {"update.example:443", "https://update.example/", true},
        {"https://update.example", "https://update.example/", true},
        {"http://update.example", "https://update.example/", false},
        {"https://*.example:443", "https://update.example/", true},
        {"[::1]", "https://[::1]/", true},
        {"[::1]:8443", "https://[::1]:8443/", true},
        {"[::1]:8443", "https://[::1]/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winHttpBypassMatches(c.list, parseUrl(c.target)), c.direct)
            << "[" << c.list << "] " << c.target;
    }
}

TEST(ProxySources, TheSystemSettingComesAfterTheEnvironmentAndHonoursItsBypassList) {
    const auto system = [](std::string list, std::string bypass) {
        return [list, bypass](const Url&, const SystemProxyAsk&) {
            return SystemProxySetting{list, bypass};
        };
    };
    struct Case {
        const char* name;
        ProxySources sources;
        std::optional<std::string> proxy; // as displayed; nothing: direct
    };
    const std::vector<Case> cases = {
        {"the system's proxy", {std::nullopt, "", "", system("sys:8080", "")}, "http://sys:8080"},
        {"its https entry", {std::nullopt, "", "", system("http=a:1;https=b:2", "")}, "http://b:2"},
        {"the system says direct", {std::nullopt, "", "", system("", "")}, std::nullopt},
        {"its bypass list names the host",
         {std::nullopt, "", "", system("sys:8080", "<local>;*.example")},
         std::nullopt},
        {"its bypass list names another host",
         {std::nullopt, "", "", system("sys:8080", "<local>;intranet")},
         "http://sys:8080"},
        {"the environment over the system",
         {std::nullopt, "http://env:3128", "", system("sys:8080", "")},
         "http://env:3128"},
        {"no_proxy of the environment goes direct, not to the system's proxy",
         {std::nullopt, "http://env:3128", "example", system("sys:8080", "")},
         std::nullopt},
        {"none over the system", {"none", "", "", system("sys:8080", "")}, std::nullopt},
        {"the command line over the system",
         {"http://cli:8080", "", "", system("sys:8080", "")},
         "http://cli:8080"},
    };
    for (const Case& c : cases) {
        const std::optional<Proxy> proxy = proxyFor(c.sources, parseUrl("https://update.example/"));
        ASSERT_EQ(proxy.has_value(), c.proxy.has_value()) << c.name;
        if (proxy) {
            EXPECT_EQ(proxy->display(), *c.proxy) << c.name;
        }
    }
}

TEST(ProxySources, TheSystemIsAskedOncePerRunWithTheFirstFetchsUrl) {
    std::vector<std::string> asked;
    const auto system = lookedUpOnce([&asked](const std::string& url, const SystemProxyAsk&) {
        asked.push_back(url);
        return SystemProxySetting{"sys:" + std::to_string(asked.size()), ""};
    });
    const ProxySources sources{std::nullopt, "", "", system};
    const ProxySources copy = sources;
    const std::vector<std::string> targets = {"https://update.example:8443/root/list.json",
                                              "https://files.example/a", "https://[::1]/b"};
    for (const std::string& target : targets) {
        const std::optional<Proxy> proxy = proxyFor(copy, parseUrl(target));
        ASSERT_TRUE(proxy.has_value()) << target;
        EXPECT_EQ(proxy->display(), "http://sys:1") << target;
        EXPECT_EQ(proxyFor(sources, parseUrl(target))->display(), "http://sys:1") << target;
    }
    EXPECT_EQ(asked, std::vector<std::string>{"https://update.example:8443/root/list.json"});
}

TEST(ProxySources, AFetchThatAsksWhileTheFirstLookUpWaitsIsNotHeldByIt) {
    // The first look-up waits (a script that takes long) until released; a fetch of another
    // thread asks meanwhile and gets its own answer at once, which is then the run's.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked{0};
    const auto system = lookedUpOnce([&](const std::string&, const SystemProxyAsk&) {
        if (++asked == 1) {
            released.wait();
            return SystemProxySetting{"first:1", ""};
        }
        return SystemProxySetting{"second:2", ""};
    });
    const ProxySources sources{std::nullopt, "", "", system};
    const Url target = parseUrl("https://update.example/");
    auto waiting = std::async(std::launch::async, [&] { return proxyFor(sources, target); });
    while (asked.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto meanwhile = std::async(std::launch::async, [&] { return proxyFor(sources, target); });
    const bool answered =
        meanwhile.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(answered) << "the second fetch waited for the first one's look-up";
    EXPECT_EQ(meanwhile.get()->display(), "http://second:2");
    EXPECT_EQ(waiting.get()->display(), "http://second:2") << "the first answer to arrive stays";
    EXPECT_EQ(proxyFor(sources, target)->display(), "http://second:2");
    EXPECT_EQ(asked.load(), 2);
}

TEST(ProxySources, TheFetchsStopFlagAndLogReachTheLookUpAndAStopIsNotKeptAsTheAnswer) {
    std::vector<SystemProxyAsk> asks;
    const auto system = lookedUpOnce([&asks](const std::string&, const SystemProxyAsk& ask) {
        asks.push_back(ask);
        if (asks.size() == 1) {
            throw CancelledError();
        }
        return SystemProxySetting{"sys:8080", ""};
    });
    const ProxySources sources{std::nullopt, "", "", system};
    const Url target = parseUrl("https://update.example/");
    const std::atomic<bool> stop{false};
    struct : LogSink {
        void writeLine(std::string_view, LogColour) noexcept override {}
    } log;
    EXPECT_THROW(proxyFor(sources, target, {&stop, &log}), CancelledError);
    EXPECT_EQ(proxyFor(sources, target, {&stop, &log})->display(), "http://sys:8080")
        << "a stopped look-up is asked again";
    EXPECT_EQ(proxyFor(sources, target)->display(), "http://sys:8080");
    ASSERT_EQ(asks.size(), 2u);
    for (const SystemProxyAsk& ask : asks) {
        EXPECT_EQ(ask.stop, &stop);
        EXPECT_EQ(ask.log, &log);
    }
}

TEST(ProxySources, TheLineOfAnUnansweredScriptNamesItAndWhereTheRunConnects) {
    const struct {
        const char* script;
        bool direct;
        const char* line;
    } cases[] = {
        {"http://wpad.office.example/proxy.pac", true,
         "Proxy-Suche: das Skript http://wpad.office.example/proxy.pac hat nicht innerhalb von "
         "3 s geantwortet, verbunden wird direkt."},
        {"", true,
         "Proxy-Suche: die automatische Erkennung hat nicht innerhalb von 3 s geantwortet, "
         "verbunden wird direkt."},
        {"http://wpad/p.pac", false,
         "Proxy-Suche: das Skript http://wpad/p.pac hat nicht innerhalb von 3 s geantwortet, "
         "verbunden wird \xC3\xBC"
         "ber den festen Proxy der Einstellungen."},
        {"http://wpad/\x1b[2J.pac", true,
         "Proxy-Suche: das Skript http://wpad/\\x1b[2J.pac hat nicht innerhalb von 3 s "
         "geantwortet, verbunden wird direkt."},
        {"http://anna:geheim@wpad/p.pac", true,
         "Proxy-Suche: das Skript http://***@wpad/p.pac hat nicht innerhalb von 3 s "
         "geantwortet, verbunden wird direkt."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unansweredProxyScriptLine(c.script, 3, c.direct), c.line) << c.script;
    }
}

TEST(ProxySources, TheSystemsChoiceGivesTheOriginAndOnlyTheSystemsProxyCarriesIt) {
    const struct {
        SystemProxyChoice choice;
        std::string script;
        ProxyOrigin origin;
    } origins[] = {
        {SystemProxyChoice::fixedProxy, "", ProxyOrigin::named},
        {SystemProxyChoice::autoConfigScript, "https://config.office.example/proxy.pac",
         ProxyOrigin::named},
        {SystemProxyChoice::autoConfigScript, "HTTPS://config.office.example/proxy.pac",
         ProxyOrigin::named},
        {SystemProxyChoice::autoConfigScript, "http://config.office.example/proxy.pac",
         ProxyOrigin::scriptWithoutHttps},
        {SystemProxyChoice::autoConfigScript, "file://C:/proxy.pac",
         ProxyOrigin::scriptWithoutHttps},
        {SystemProxyChoice::autoConfigScript, "https:/config/proxy.pac",
         ProxyOrigin::scriptWithoutHttps},
        {SystemProxyChoice::autoConfigScript, "", ProxyOrigin::scriptWithoutHttps},
        {SystemProxyChoice::automaticDetection, "", ProxyOrigin::automaticDetection},
        {SystemProxyChoice::automaticDetection, "https://wpad.example/wpad.dat",
         ProxyOrigin::automaticDetection},
    };
    for (const auto& c : origins) {
        EXPECT_EQ(systemProxyOrigin(c.choice, c.script), c.origin) << c.script;
        const SystemProxySetting setting{"sys:8080", "intranet",
                                         systemProxyOrigin(c.choice, c.script)};
        const ProxySources sources{std::nullopt, "", "",
                                   [setting](const Url&, const SystemProxyAsk&) { return setting; }};
        const std::optional<Proxy> proxy = proxyFor(sources, parseUrl("https://update.example/"));
        ASSERT_TRUE(proxy.has_value());
        EXPECT_EQ(proxy->origin, c.origin) << c.script;
    }

    // The command line and the environment are named whatever the system would have chosen.
    const auto detected = [](const Url&, const SystemProxyAsk&) {
        return SystemProxySetting{"sys:8080", "", ProxyOrigin::automaticDetection};
    };
    const Url target = parseUrl("https://update.example/");
    EXPECT_EQ(proxyFor({"http://cli:8080", "", "", detected}, target)->origin, ProxyOrigin::named);
    EXPECT_EQ(proxyFor({std::nullopt, "http://env:3128", "", detected}, target)->origin,
              ProxyOrigin::named);
}

TEST(ProxyAuthentication, TheSignedInUsersNtlmGoesOnlyToAProxyThatASettingNamedOrThePolicyAllows) {
    using downloader::NegotiatePackages;
    const SchemeOffer negotiate{"Negotiate", NegotiatePackages::kerberosAndNtlm};
    const SchemeOffer kerberos{"Negotiate", NegotiatePackages::withoutNtlm};
    const SchemeOffer ntlm{"NTLM", NegotiatePackages::kerberosAndNtlm};
    const std::vector<std::string> both = {"NTLM", "Negotiate"};
    const std::vector<std::string> ntlmAlone = {"Basic", "ntlm"};
    const std::vector<std::string> negotiateAlone = {"negotiate"};
    const struct {
        const char* what;
        std::vector<std::string> schemes;
        ProxyOrigin origin;
        bool hasLogin;
        bool ntlmAllowed;
        SchemeOffers offers;
    } cases[] = {
        {"a named proxy: both, as today", both, ProxyOrigin::named, false, false,
         {{negotiate, ntlm}, false}},
        {"a named proxy, NTLM alone", ntlmAlone, ProxyOrigin::named, false, false, {{ntlm}, false}},
        {"a named proxy, the policy changes nothing", both, ProxyOrigin::named, false, true,
         {{negotiate, ntlm}, false}},
        {"detected: Kerberos alone, NTLM withheld", both, ProxyOrigin::automaticDetection, false,
         false, {{kerberos}, true}},
        {"detected, NTLM alone: nothing", ntlmAlone, ProxyOrigin::automaticDetection, false, false,
         {{}, true}},
        {"detected, Negotiate alone: Kerberos alone", negotiateAlone,
         ProxyOrigin::automaticDetection, false, false, {{kerberos}, false}},
        {"a script without https: Kerberos alone, NTLM withheld", both,
         ProxyOrigin::scriptWithoutHttps, false, false, {{kerberos}, true}},
        {"a script without https, NTLM alone: nothing", ntlmAlone,
         ProxyOrigin::scriptWithoutHttps, false, false, {{}, true}},
        {"detected, the policy allows it: as today", both, ProxyOrigin::automaticDetection, false,
         true, {{negotiate, ntlm}, false}},
        {"a script without https, the policy allows it: as today", ntlmAlone,
         ProxyOrigin::scriptWithoutHttps, false, true, {{ntlm}, false}},
        {"the proxy URL's own user: as today", both, ProxyOrigin::automaticDetection, true, false,
         {{negotiate, ntlm}, false}},
        {"the proxy URL's own user, NTLM alone", ntlmAlone, ProxyOrigin::scriptWithoutHttps, true,
         false, {{ntlm}, false}},
        {"Basic alone: nothing to withhold", {"Basic"}, ProxyOrigin::automaticDetection, false,
         false, {{}, false}},
        {"no scheme", {}, ProxyOrigin::scriptWithoutHttps, false, false, {{}, false}},
    };
    for (const auto& c : cases) {
        const SchemeOffers offers =
            offeredSchemes(c.schemes, c.origin, c.hasLogin, c.ntlmAllowed);
        EXPECT_EQ(offers, c.offers) << c.what;
    }
}

TEST(ProxySources, AMalformedProxyNamesItsSourceWithoutThePassword) {
    const struct {
        ProxySources sources;
        std::string message;
    } cases[] = {
        {{"http://anna:geheim@proxy:99999", "", ""},
         "--proxy is not a proxy URL: http://***@proxy:99999 (not a port: 99999)"},
        {{std::nullopt, "https://anna:geheim@proxy", ""},
         "HTTPS_PROXY is not a proxy URL: https://***@proxy (only an http proxy is supported, "
         "not https://)"},
        {{std::nullopt, "http://anna:pa/geheim@proxy:3128", "", nullptr, nullptr, "ALL_PROXY"},
         "ALL_PROXY is not a proxy URL: http://***@proxy:3128 (a proxy URL has no path, query or "
         "fragment, and its user name and password write \"/\", \"?\" and \"#\" "
         "percent-encoded)"},
    };
    for (const auto& c : cases) {
        try {
            proxyFor(c.sources, parseUrl("https://update.example/"));
            ADD_FAILURE() << c.message;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(ProxyConnect, TheRequestCarriesBasicCredentialsOnlyWhenTheUrlHasThem) {
    const std::string ua = "TELMORAX/2.0.0 (telmorax-cli; Linux)";
    EXPECT_EQ(connectRequestBytes(parseProxyUrl("http://proxy:3128"), "update.example", 443, ua),
              "CONNECT update.example:443 HTTP/1.1\r\nHost: update.example:443\r\n"
              "user-agent: TELMORAX/2.0.0 (telmorax-cli; Linux)\r\n\r\n");
    EXPECT_EQ(
        connectRequestBytes(parseProxyUrl("http://Aladdin:open%20sesame@proxy"), "::1", 8443, ua),
        "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n"
        "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
        "user-agent: TELMORAX/2.0.0 (telmorax-cli; Linux)\r\n\r\n");
    EXPECT_NE(connectRequestBytes(parseProxyUrl("http://anna@proxy"), "h", 1, ua)
                  .find("Proxy-Authorization: Basic YW5uYTo=\r\n"),
              std::string::npos)
        << "a user without a password sends \"anna:\"";
    EXPECT_EQ(
        connectRequestBytes(parseProxyUrl("http://anna:geheim@proxy"), "h", 1, ua, "NTLM TlRM"),
        "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: NTLM TlRM\r\n"
        "user-agent: TELMORAX/2.0.0 (telmorax-cli; Linux)\r\n\r\n")
        << "a handshake's token takes the place of Basic";
}

TEST(ProxyConnect, NegotiateGoesBeforeNtlmAndTheirTokensAreReadPerScheme) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> schemes = {
        {{}, {}},
        {{"Basic", "Digest"}, {}},
        {{"NTLM", "Basic", "negotiate"}, {"Negotiate", "NTLM"}},
        {{"ntlm", "NTLM"}, {"NTLM"}},
    };
    for (const auto& [offered, chosen] : schemes) {
        EXPECT_EQ(connectionSchemes(offered), chosen) << (offered.empty() ? "" : offered.front());
    }
    const struct {
        std::vector<std::string> values;
        std::string scheme;
        std::optional<std::string> token;
    } tokens[] = {
        {{"NTLM TlRMTVNTUAACAAAA=="}, "NTLM", "TlRMTVNTUAACAAAA=="},
        {{"Basic realm=\"x\"", "ntlm  abc= "}, "NTLM", "abc="},
        {{"Negotiate, NTLM"}, "NTLM", ""},
        {{"Negotiate YII=, NTLM TlRM"}, "Negotiate", "YII="},
        {{"NTLMX abc"}, "NTLM", std::nullopt},
        {{"Basic realm=\"NTLM\""}, "NTLM", std::nullopt},
        {{"Basic realm=\"a, NTLM b\", NTLM c="}, "NTLM", "c="},
        {{}, "NTLM", std::nullopt},
    };
    for (const auto& c : tokens) {
        EXPECT_EQ(challengeToken(c.values, c.scheme), c.token)
            << (c.values.empty() ? "" : c.values.front());
    }
}

TEST(ProxyConnect, TheSchemesOfTheChallengesAreRead) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{}, {}},
        {{"Basic realm=\"office\""}, {"Basic"}},
        {{"NTLM", "Negotiate"}, {"NTLM", "Negotiate"}},
        {{"Negotiate abc123=="}, {"Negotiate"}},
        {{"Basic realm=\"a, NTLM b\", charset=\"UTF-8\", NTLM"}, {"Basic", "NTLM"}},
        {{"Digest realm=\"x\\\", Basic\", nonce=\"n\", Negotiate"}, {"Digest", "Negotiate"}},
        {{"  NTLM  ,  Negotiate"}, {"NTLM", "Negotiate"}},
    };
    for (const auto& [values, schemes] : cases) {
        EXPECT_EQ(challengeSchemes(values), schemes) << (values.empty() ? "" : values.front());
    }
}

// Returns the head of an answer to CONNECT.
ResponseHead headOf(const std::string& text) {
    struct Source final : ByteSource {
        explicit Source(std::string bytes) : bytes_(std::move(bytes)) {}
        std::size_t readSome(char* buffer, std::size_t size) override {
            const std::size_t n = std::min(size, bytes_.size() - at_);
            bytes_.copy(buffer, n, at_);
            at_ += n;
            return n;
        }
        std::string bytes_;
        std::size_t at_ = 0;
    } source(text);
    BufferedReader reader(source);
    return readResponseHead(reader);
}

TEST(ProxyConnect, ARefusalNamesTheProxyTheStatusAndTheSchemesAskedFor) {
    const Proxy withCredentials = parseProxyUrl("http://anna:geheim@localhost:3128");
    const Proxy without = parseProxyUrl("http://localhost:3128");
    const std::string prefix = "proxy http://localhost:3128 ";
    const struct {
        const Proxy& proxy;
        std::string answer;
        std::string message;
    } cases[] = {
        {without, "HTTP/1.1 502 Bad Gateway\r\n\r\n",
         prefix + "answered CONNECT with 502 Bad Gateway"},
        {without, "HTTP/1.1 403 Forbidden\r\n\r\n", prefix + "answered CONNECT with 403 Forbidden"},
        {withCredentials,
         "HTTP/1.1 407 Proxy Authentication Required\r\n"
         "Proxy-Authenticate: Basic realm=\"office\"\r\n\r\n",
         prefix + "answered CONNECT with 407 Proxy Authentication Required (its user name or "
                  "password was refused)"},
        {without,
         "HTTP/1.1 407 Proxy Authentication Required\r\n"
         "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"office\"\r\n\r\n",
         prefix + "answered CONNECT with 407 Proxy Authentication Required (it asks for a user "
                  "name and password)"},
        {withCredentials,
         "HTTP/1.1 407 Proxy Authentication Required\r\n"
         "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n\r\n",
         prefix + "asks for NTLM, Negotiate authentication, which this program does not offer "
                  "(only Basic): 407 Proxy Authentication Required"},
        {without, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
         prefix + "answered CONNECT with 407 Proxy Authentication Required (it names no "
                  "authentication scheme)"},
    };
    for (const auto& c : cases) {
        const std::string message = proxyRefusalMessage(c.proxy, headOf(c.answer));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(message.find("geheim"), std::string::npos);
    }
}

} // namespace
} // namespace telmorax::downloader
