// The system's own side of a proxy's NTLM authentication (SSPI through secur32.dll), against the
// fixture's squid that asks for NTLM alone and accepts every authenticate message that names a
// user. Under Wine the NTLM package makes its messages with Samba's ntlm_auth.

#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/tls.h"
#include "https_fixture.h"

#include <gtest/gtest.h>
#include <string>

namespace telmorax::downloader {
namespace {

using telmorax::testing::fixtureCaSearch;
using telmorax::testing::httpsFixture;
using telmorax::testing::proxyLogLines;

TEST(SystemProxyHandshake, TheProxyUrlsUserAndPasswordAnswerNtlmThroughTheSecurityPackage) {
    const auto& fixture = httpsFixture();
    const std::string port = std::to_string(fixture.ntlmProxyPort);
    const std::string url =
        "https://localhost:" + std::to_string(fixture.goodPort) + "/hello.txt";
    const std::size_t before = proxyLogLines({"TCP_TUNNEL/200", "OFFICE\\\\alice"}, 0);
    {
        TlsContext tls(fixtureCaSearch());
        HttpClient client(tls);
        client.useProxies({"http://OFFICE%5Calice:geheim@127.0.0.1:" + port, "", ""});
        EXPECT_EQ(client.get(url), "Hallo TELMORAX\n");
    }
    EXPECT_EQ(proxyLogLines({"TCP_TUNNEL/200", "OFFICE\\\\alice"}, before + 1), before + 1)
        << "squid opened the tunnel for the user of the proxy URL";
}

TEST(SystemProxyHandshake, WithoutTheSignedInUsersCredentialsTheFailureNamesTheProxyAndTheSystem) {
    // Wine keeps no credentials of a signed-in user (its NTLM package would need winbindd's cached
    // ones): the security package refuses the challenge, and the failure says so.
    const auto& fixture = httpsFixture();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(fixture.ntlmProxyPort);
    TlsContext tls(fixtureCaSearch());
    HttpClient client(tls);
    client.useProxies({proxy, "", ""});
    try {
        client.get("https://localhost:" + std::to_string(fixture.goodPort) + "/hello.txt");
        ADD_FAILURE() << "fetched without credentials";
    } catch (const ProxyError& error) {
        const std::string prefix = "proxy " + proxy +
                                   " asks for NTLM authentication, which failed with the "
                                   "signed-in user's credentials: InitializeSecurityContext "
                                   "failed with 0x";
        EXPECT_EQ(error.message().substr(0, prefix.size()), prefix) << error.message();
    }
}

} // namespace
} // namespace telmorax::downloader
