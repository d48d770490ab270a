// The system's own side of a proxy's NTLM authentication (SSPI through secur32.dll), against the
// fixture's squid that asks for NTLM alone and accepts every authenticate message that names a
// user. Under Wine the NTLM package makes its messages with Samba's ntlm_auth. The user's proxy
// settings are the Wine registry's, read through WinHTTP as a run reads them.

#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "settings/settings.h"
#include "test_registry.h"
#include "user_proxy_settings_win.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <windows.h>

namespace telmorax::downloader {
namespace {

using telmorax::testing::fixtureCaSearch;
using telmorax::testing::httpsFixture;
using telmorax::testing::proxyLogLines;
using telmorax::testing::ScopedUserProxySettings;

// A file in the fixture's document root, which its plain HTTP port serves, for the lifetime of
// the object.
class ServedFile {
public:
    ServedFile(const std::string& name, const std::string& bytes)
        : path_(telmorax::testing::utf8Path(platform::displayPath(httpsFixture().docroot)) /
                name) {
        telmorax::testing::writeFile(path_, bytes);
    }
    ~ServedFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;

private:
    std::filesystem::path path_;
};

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

TEST(SystemProxyHandshake, TheUsersNtlmGoesToTheFixedProxyButNotToOneThatAScriptOverHttpNamed) {
    // Each run as the program makes it, its proxy from the user's settings. Wine has no
    // signed-in user's credentials: where NTLM is offered, the security package's failure is the
    // answer, which shows that the handshake was begun.
    ASSERT_TRUE(telmorax::testing::TestRegistry::available());
    const auto& fixture = httpsFixture();
    const std::string ntlmProxy = "127.0.0.1:" + std::to_string(fixture.ntlmProxyPort);
    const std::string scriptUrl =
        "http://localhost:" + std::to_string(fixture.plainPort) + "/ntlm-proxy.pac";
    const ServedFile script("ntlm-proxy.pac", "function FindProxyForURL(url, host) { return "
                                              "\"PROXY " +
                                                  ntlmProxy + "\"; }\n");
    const std::string root = "https://localhost:" + std::to_string(fixture.goodPort) + "/";
    const std::string offered = "proxy http://" + ntlmProxy +
                                " asks for NTLM authentication, which failed with the signed-in "
                                "user's credentials: InitializeSecurityContext failed with 0x";
    const std::string withheld =
        "proxy http://" + ntlmProxy +
        " asks for NTLM authentication, which is not offered to a proxy that an auto-config "
        "script not fetched over https chose (set the policy value AllowNtlmToDetectedProxy of "
        "HKLM\\SOFTWARE\\Policies\\TELMORAX\\2.0 to 1 to allow it): 407 Proxy Authentication "
        "Required";
    const struct {
        const char* what;
        std::uint32_t flags;
        std::string proxy;
        std::string script;
        bool policyAllows;
        std::string refusal; // its beginning
    } cases[] = {
        {"the fixed proxy of the settings", 2, ntlmProxy, "", false, offered},
        {"the auto-config script over http", 4, "", scriptUrl, false, withheld},
        {"the auto-config script over http with the policy value", 4, "", scriptUrl, true,
         offered},
        {"the script over http before a fixed proxy", 6, "127.0.0.1:1", scriptUrl, false,
         withheld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        telmorax::testing::TestRegistry registry;
        if (c.policyAllows) {
            registry.setDword(std::string(settings::policyKey),
                              std::string(settings::allowNtlmToDetectedProxyValue), 1);
        }
        const ScopedUserProxySettings settings(c.flags, c.proxy, c.script);
        telmorax::testing::FixtureRun run(root);
        try {
            run.context.fetch().client().get(root + "hello.txt");
            ADD_FAILURE() << "fetched without credentials";
        } catch (const ProxyError& error) {
            EXPECT_EQ(error.message().substr(0, c.refusal.size()), c.refusal) << error.message();
        }
    }
}

} // namespace
} // namespace telmorax::downloader
