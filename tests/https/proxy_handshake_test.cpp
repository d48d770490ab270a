// The connection-based authentication with a proxy, against the fixture's squid that asks for
// NTLM alone (its authenticator accepts every authenticate message that names a user) and the
// scripted server's proxy, which offers Negotiate and NTLM and closes after every answer. The
// system's side of the handshake is a stand-in that writes NTLM messages as a client does, so
// that the exchange of tokens over one connection is seen on every platform; the Windows test
// program meets the system's own (SSPI) in proxy_handshake_test_win.cpp.

#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/proxy/proxy_authentication.h"
#include "downloader/tls/tls.h"
#include "https_fixture.h"
#include "settings/settings.h"
#include "test_registry.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace telmorax::downloader {
namespace {

using telmorax::testing::fixtureCaSearch;
using telmorax::testing::httpsFixture;
using telmorax::testing::proxyLogLines;

void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// Returns text in UTF-16LE (ASCII only).
std::string utf16(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// The client's side of NTLM as a stand-in: a negotiate message, then for a challenge an
// authenticate message that names domain and user (its responses empty).
class StandInNtlm final : public downloader::ProxyHandshake {
public:
    StandInNtlm(std::string domain, std::string user, std::vector<std::string>& challenges)
        : domain_(std::move(domain)), user_(std::move(user)), challenges_(challenges) {}

    std::string next(std::string_view challenge) override {
        std::string message("NTLMSSP\0", 8);
        if (challenge.empty()) {
            putLittleEndian(message, 1, 4);
            putLittleEndian(message, 0x00088207, 4); // Unicode, OEM, request target, NTLM
            message.append(16, '\0');
            return message;
        }
        challenges_.emplace_back(challenge);
        finished_ = true;
        const std::string domain = utf16(domain_);
        const std::string user = utf16(user_);
        putLittleEndian(message, 3, 4);
        const std::uint32_t payload = 64;
        const auto buffer = [&](std::uint32_t length, std::uint32_t offset) {
            putLittleEndian(message, length, 2);
            putLittleEndian(message, length, 2);
            putLittleEndian(message, offset, 4);
        };
        buffer(0, payload);                                 // LM response
        buffer(0, payload);                                 // NT response
        buffer(domain.size(), payload);                     // domain
        buffer(user.size(), payload + domain.size());       // user
        buffer(0, payload + domain.size() + user.size());   // workstation
        buffer(0, payload + domain.size() + user.size());   // session key
        putLittleEndian(message, 0x00088205, 4);            // Unicode, request target, NTLM
        return message + domain + user;
    }

    [[nodiscard]] bool finished() const noexcept override { return finished_; }

private:
    std::string domain_;
    std::string user_;
    std::vector<std::string>& challenges_;
    bool finished_ = false;
};

class ProxyHandshakeTest : public ::testing::Test {
protected:
    // The sources that send every fetch through proxy, with handshakes as the system's side.
    ProxySources through(const std::string& proxy, ProxyHandshakes handshakes) {
        ProxySources sources{proxy, "", ""};
        sources.handshakes = std::move(handshakes);
        return sources;
    }

    // The sources that send every fetch through the system's proxy, chosen by origin.
    ProxySources chosenBy(const std::string& proxyList, ProxyOrigin origin,
                          ProxyHandshakes handshakes) {
        ProxySources sources{std::nullopt, "", "", [proxyList, origin](const Url&, const SystemProxyAsk&) {
                                 return SystemProxySetting{proxyList, "", origin};
                             }};
        sources.handshakes = std::move(handshakes);
        return sources;
    }

    // A stand-in system that offers NTLM as user of domain and records what it is asked
    // (Negotiate with NTLM excluded as "Negotiate without NTLM").
    ProxyHandshakes standIn(std::string domain, std::string user) {
        return [this, domain, user](const std::string& scheme, const Proxy&,
                                    downloader::NegotiatePackages packages)
                   -> std::unique_ptr<downloader::ProxyHandshake> {
            asked.push_back(scheme + (packages == downloader::NegotiatePackages::withoutNtlm
                                          ? " without NTLM"
                                          : ""));
            if (scheme != "NTLM") {
                return nullptr;
            }
            return std::make_unique<StandInNtlm>(domain, user, challenges);
        };
    }

    std::string ntlmProxy() const {
        return "http://127.0.0.1:" + std::to_string(httpsFixture().ntlmProxyPort);
    }

    // Returns the ProxyError message of a fetch of url through sources; empty (and a failure)
    // when it succeeds or raises another error.
    std::string refusal(const ProxySources& sources, const std::string& url) {
        HttpClient client(tls);
        client.useProxies(sources);
        try {
            client.get(url);
            ADD_FAILURE() << url << " was fetched";
        } catch (const ProxyError& error) {
            return error.message();
        } catch (const Error& error) {
            ADD_FAILURE() << error.kind() << ": " << error.message();
        }
        return {};
    }

    TlsContext tls{fixtureCaSearch()};
    std::vector<std::string> asked;
    std::vector<std::string> challenges;
};

TEST_F(ProxyHandshakeTest, AProxyThatAsksForNtlmGetsTheTokensOverOneConnectionAndOpensTheTunnel) {
    const auto& fixture = httpsFixture();
    const std::string url =
        "https://localhost:" + std::to_string(fixture.goodPort) + "/hello.txt";
    const std::size_t before = proxyLogLines({"TCP_TUNNEL/200", "OFFICE\\\\alice"}, 0);
    HttpClient client(tls);
    client.useProxies(through(ntlmProxy(), standIn("OFFICE", "alice")));
    EXPECT_EQ(client.get(url), "Hallo TELMORAX\n");
    EXPECT_EQ(client.get(url), "Hallo TELMORAX\n") << "the kept tunnel takes the second request";
    EXPECT_EQ(asked, std::vector<std::string>{"NTLM"}) << "one handshake for both requests";
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(challenges[0].substr(0, 12), std::string("NTLMSSP\0\2\0\0\0", 12))
        << "the challenge reached the system's side decoded";
    client.close();
    EXPECT_EQ(proxyLogLines({"TCP_TUNNEL/200", "CONNECT localhost:" +
                                                   std::to_string(fixture.goodPort),
                             "OFFICE\\\\alice"},
                            before + 1),
              before + 1)
        << "squid opened the tunnel for the user the authenticate message named";
}

TEST_F(ProxyHandshakeTest, RefusalsAndFailuresOfTheHandshakeNameTheProxyAndTheScheme) {
    const auto& fixture = httpsFixture();
    const std::string url =
        "https://localhost:" + std::to_string(fixture.goodPort) + "/hello.txt";
    const std::string proxy = "proxy " + ntlmProxy();
    const std::string status = "407 Proxy Authentication Required";

    EXPECT_EQ(refusal(through(ntlmProxy(), standIn("", "")), url),
              proxy + " refused the NTLM authentication with the signed-in user's credentials: " +
                  status)
        << "an anonymous authenticate message is refused";

    const ProxyHandshakes none = [](const std::string&, const Proxy&,
                                    downloader::NegotiatePackages) { return nullptr; };
    EXPECT_EQ(refusal(through(ntlmProxy(), none), url),
              proxy + " asks for NTLM authentication, which this program does not offer (only "
                      "Basic): " +
                  status);

    const ProxyHandshakes noCredentials =
        [](const std::string&, const Proxy&,
           downloader::NegotiatePackages) -> std::unique_ptr<downloader::ProxyHandshake> {
        throw OSError("No credentials are available in the security package", 0x8009030E);
    };
    const std::string withLogin =
        "http://OFFICE%5Calice:geheim@127.0.0.1:" + std::to_string(fixture.ntlmProxyPort);
    const std::string failed = refusal(through(withLogin, noCredentials), url);
    EXPECT_EQ(failed, proxy + " asks for NTLM authentication, which failed with the proxy URL's "
                              "user name and password: No credentials are available in the "
                              "security package");
    EXPECT_EQ(failed.find("geheim"), std::string::npos);
}

TEST_F(ProxyHandshakeTest, NegotiateIsTriedFirstAndAProxyThatClosesInTheMidstIsAFailure) {
    // The scripted server answers every CONNECT with a 407 offering NTLM and Negotiate, without
    // a token, and closes: the first token goes over a new connection, and its answer without a
    // challenge is a refusal.
    const std::string scripted = "http://127.0.0.1:" + std::to_string(httpsFixture().scriptedPort);
    const std::string message =
        refusal(through(scripted, standIn("OFFICE", "alice")), "https://localhost:1/x");
    EXPECT_EQ(asked, (std::vector<std::string>{"Negotiate", "NTLM"}))
        << "Negotiate first; the system offered none, so NTLM";
    EXPECT_EQ(message, "proxy " + scripted +
                           " refused the NTLM authentication with the signed-in user's "
                           "credentials: 407 Proxy Authentication Required");
    EXPECT_TRUE(challenges.empty());
}

TEST_F(ProxyHandshakeTest, NtlmIsWithheldFromAProxyThatNoSettingNamedUnlessThePolicyAllowsIt) {
    const auto& fixture = httpsFixture();
    const std::string url =
        "https://localhost:" + std::to_string(fixture.goodPort) + "/hello.txt";
    const std::string proxyList = "127.0.0.1:" + std::to_string(fixture.ntlmProxyPort);
    const std::string policy =
        " chose (set the policy value AllowNtlmToDetectedProxy of "
        "HKLM\\SOFTWARE\\Policies\\TELMORAX\\2.0 to 1 to allow it): 407 Proxy Authentication "
        "Required";
    const struct {
        const char* what;
        std::string proxyList;
        ProxyOrigin origin;
        bool policyAllows;
        std::string refusal; // empty: the tunnel opens for OFFICE\alice
    } cases[] = {
        {"the fixed proxy of the settings", proxyList, ProxyOrigin::named, false, ""},
        {"automatic detection", proxyList, ProxyOrigin::automaticDetection, false,
         "proxy " + ntlmProxy() +
             " asks for NTLM authentication, which is not offered to a proxy that automatic "
             "detection" +
             policy},
        {"a script over http", proxyList, ProxyOrigin::scriptWithoutHttps, false,
         "proxy " + ntlmProxy() +
             " asks for NTLM authentication, which is not offered to a proxy that an "
             "auto-config script not fetched over https" +
             policy},
        {"automatic detection with the policy value", proxyList,
         ProxyOrigin::automaticDetection, true, ""},
        {"a script over http with the policy value", proxyList,
         ProxyOrigin::scriptWithoutHttps, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        telmorax::testing::TestRegistry registry;
        if (c.policyAllows) {
            registry.setDword(std::string(settings::policyKey),
                              std::string(settings::allowNtlmToDetectedProxyValue), 1);
        }
        asked.clear();
        challenges.clear();
        const ProxySources sources = chosenBy(c.proxyList, c.origin, standIn("OFFICE", "alice"));
        if (c.refusal.empty()) {
            const std::size_t before = proxyLogLines({"TCP_TUNNEL/200", "OFFICE\\\\alice"}, 0);
            {
                HttpClient client(tls);
                client.useProxies(sources);
                EXPECT_EQ(client.get(url), "Hallo TELMORAX\n");
            }
            EXPECT_EQ(asked, std::vector<std::string>{"NTLM"});
            EXPECT_EQ(proxyLogLines({"TCP_TUNNEL/200", "OFFICE\\\\alice"}, before + 1),
                      before + 1);
        } else {
            EXPECT_EQ(refusal(sources, url), c.refusal);
            EXPECT_TRUE(asked.empty()) << "no handshake begun, no token made: " << asked.size();
            EXPECT_TRUE(challenges.empty());
        }
    }
}

TEST_F(ProxyHandshakeTest, AProxyThatNoSettingNamedIsOfferedNegotiateWithKerberosAlone) {
    // The scripted server's proxy offers NTLM and Negotiate: the system is asked for Negotiate
    // without NTLM, never for NTLM; the stand-in offers no Negotiate, so NTLM withheld is the
    // answer.
    const std::string scripted = "127.0.0.1:" + std::to_string(httpsFixture().scriptedPort);
    const std::string message =
        refusal(chosenBy(scripted, ProxyOrigin::automaticDetection, standIn("OFFICE", "alice")),
                "https://localhost:1/x");
    EXPECT_EQ(asked, std::vector<std::string>{"Negotiate without NTLM"});
    EXPECT_EQ(message.substr(0, message.find(" (")),
              "proxy http://" + scripted +
                  " asks for NTLM authentication, which is not offered to a proxy that automatic "
                  "detection chose");

    // A Negotiate that begins with Kerberos alone and fails adds its failure.
    asked.clear();
    const ProxyHandshakes noTicket =
        [this](
            const std::string& scheme, const Proxy&,
            downloader::NegotiatePackages packages) -> std::unique_ptr<downloader::ProxyHandshake> {
        asked.push_back(scheme);
        EXPECT_EQ(packages, downloader::NegotiatePackages::withoutNtlm) << scheme;
        throw OSError("The specified target is unknown or unreachable", 0x80090303);
    };
    const std::string failed = refusal(
        chosenBy(scripted, ProxyOrigin::scriptWithoutHttps, noTicket), "https://localhost:1/x");
    EXPECT_EQ(asked, std::vector<std::string>{"Negotiate"});
    EXPECT_EQ(failed.substr(0, failed.find(" (")),
              "proxy http://" + scripted +
                  " asks for NTLM authentication, which is not offered to a proxy that an "
                  "auto-config script not fetched over https chose");
    const std::string kerberos = "; proxy http://" + scripted +
                                 " asks for Negotiate authentication, which failed with the "
                                 "signed-in user's credentials, NTLM excluded: The specified "
                                 "target is unknown or unreachable";
    EXPECT_EQ(failed.substr(failed.size() - std::min(failed.size(), kerberos.size())), kerberos);
}

} // namespace
} // namespace telmorax::downloader
