// The proxy values of the registry's Internet Settings (ProxyEnable, ProxyServer, ProxyOverride,
// AutoConfigURL below HKEY_CURRENT_USER, or below HKEY_LOCAL_MACHINE when the machine's policy
// ProxySettingsPerUser is 0), as group policy writes them, where WinHTTP's view of the user's
// settings names no proxy (Wine's sees only the binary DefaultConnectionSettings, of which these
// tests write none). Each fetch is made as a run makes it, and squid's access log shows whether it
// went through the fixture's proxy; a proxy that must not be taken is a port that refuses.

#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/proxy/internet_settings.h"
#include "files.h"
#include "https_fixture.h"
#include "published_release.h"
#include "scoped_environment.h"
#include "test_registry.h"
#include "user_proxy_settings_win.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <windows.h>

namespace telmorax::downloader {
namespace {

using telmorax::testing::httpsFixture;
using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::ScopedRegistryValues;

// The proxy values of one hive; an empty text or no number: the value absent.
struct ProxyValues {
    std::optional<std::uint32_t> enable;
    std::string server;
    std::string override;
    std::string script;
};

// Writes values into the Internet Settings of root for the lifetime of the object.
class ScopedProxyValues {
public:
    ScopedProxyValues(HKEY root, const ProxyValues& values)
        : key_(root, std::string(downloader::internetSettingsKey)) {
        if (values.enable) {
            key_.setNumber("ProxyEnable", *values.enable);
        } else {
            key_.remove("ProxyEnable");
        }
        text("ProxyServer", values.server);
        text("ProxyOverride", values.override);
        text("AutoConfigURL", values.script);
    }

private:
    void text(const std::string& name, const std::string& value) {
        if (value.empty()) {
            key_.remove(name);
        } else {
            key_.setText(name, value);
        }
    }

    ScopedRegistryValues key_;
};

class InternetSettingsProxy : public ::testing::Test {
protected:
    static std::string root() {
        return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    }

    // The lines of squid's access log of a tunnel to the update server, once there are least.
    static std::size_t tunnels(std::size_t least) {
        return telmorax::testing::proxyLogLines(
            {"TCP_TUNNEL/200", "localhost:" + std::to_string(httpsFixture().goodPort)}, least);
    }

    // Nothing of the environment comes before the system's settings.
    ScopedEnvironmentVariable lowerProxy{"https_proxy", std::nullopt};
    ScopedEnvironmentVariable upperProxy{"HTTPS_PROXY", std::nullopt};
    ScopedEnvironmentVariable lowerAll{"all_proxy", std::nullopt};
    ScopedEnvironmentVariable upperAll{"ALL_PROXY", std::nullopt};
};

TEST_F(InternetSettingsProxy, TheValuesOfTheUserOrOfTheMachineChooseTheProxyOfARun) {
    ASSERT_TRUE(telmorax::testing::TestRegistry::available());
    const auto& fixture = httpsFixture();
    const std::string squid = "127.0.0.1:" + std::to_string(fixture.proxyPort);
    const std::string refusing = "127.0.0.1:1";
    const std::string plain = "http://127.0.0.1:" + std::to_string(fixture.plainPort) + "/";
    telmorax::testing::writeFile(telmorax::testing::docroot() / "settings-squid.pac",
                                 "function FindProxyForURL(url, host) { return \"PROXY " + squid +
                                     "\"; }\n");
    telmorax::testing::writeFile(telmorax::testing::docroot() / "settings-direct.pac",
                                 "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
    const std::optional<std::uint32_t> absent;
    const struct {
        const char* what;
        ProxyValues user;
        ProxyValues machine;
        std::optional<std::uint32_t> perUser; // the machine's policy ProxySettingsPerUser
        bool throughSquid;
    } cases[] = {
        {"the user's enabled fixed proxy", {1, squid, "", ""}, {}, absent, true},
        {"a list per scheme: its https entry",
         {1, "http=" + refusing + ";https=" + squid, "", ""}, {}, absent, true},
        {"the bypass list naming the host",
         {1, refusing, "*.office.example;localhost", ""}, {}, absent, false},
        {"<local> in the bypass list", {1, refusing, "<local>", ""}, {}, absent, false},
        {"a disabled fixed proxy", {0, refusing, "", ""}, {}, absent, false},
        {"the machine's values by the policy, the user's ignored",
         {1, refusing, "", ""}, {1, squid, "", ""}, 0, true},
        {"the machine's values without the policy ignored",
         {}, {1, refusing, "", ""}, absent, false},
        {"the user's values by the policy 1, the machine's ignored",
         {1, squid, "", ""}, {1, refusing, "", ""}, 1, true},
        {"the script of AutoConfigURL", {absent, "", "", plain + "settings-squid.pac"}, {},
         absent, true},
        {"the script's DIRECT before the fixed proxy",
         {1, refusing, "", plain + "settings-direct.pac"}, {}, absent, false},
        {"the fixed proxy after a script that is not there",
         {1, squid, "", plain + "no-such-script.pac"}, {}, absent, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedProxyValues user(HKEY_CURRENT_USER, c.user);
        const ScopedProxyValues machine(HKEY_LOCAL_MACHINE, c.machine);
        ScopedRegistryValues policy(HKEY_LOCAL_MACHINE,
                                    std::string(downloader::internetSettingsPolicyKey));
        if (c.perUser) {
            policy.setNumber(std::string(downloader::proxySettingsPerUserValue), *c.perUser);
        } else {
            policy.remove(std::string(downloader::proxySettingsPerUserValue));
        }
        const std::size_t before = tunnels(0);
        {
            telmorax::testing::FixtureRun run(root());
            try {
                EXPECT_EQ(run.context.fetch().client().get(root() + "hello.txt"),
                          "Hallo TELMORAX\n");
            } catch (const Error& error) {
                ADD_FAILURE() << error.message();
            }
        } // the kept connection ends, and with it the tunnel that squid logs
        EXPECT_EQ(tunnels(before + (c.throughSquid ? 1 : 0)), before + (c.throughSquid ? 1 : 0))
            << (c.throughSquid ? "no tunnel through squid" : "a tunnel through squid");
    }
}

TEST_F(InternetSettingsProxy, TheUsersNtlmGoesToTheFixedProxyButNotToOneThatAScriptOverHttpNamed) {
    // Wine has no signed-in user's credentials: where NTLM is offered, the security package's
    // failure is the answer, which shows that the handshake was begun.
    ASSERT_TRUE(telmorax::testing::TestRegistry::available());
    const auto& fixture = httpsFixture();
    const std::string ntlmProxy = "127.0.0.1:" + std::to_string(fixture.ntlmProxyPort);
    telmorax::testing::writeFile(telmorax::testing::docroot() / "settings-ntlm.pac",
                                 "function FindProxyForURL(url, host) { return \"PROXY " +
                                     ntlmProxy + "\"; }\n");
    const std::string offered = "proxy http://" + ntlmProxy +
                                " asks for NTLM authentication, which failed with the signed-in "
                                "user's credentials: InitializeSecurityContext failed with 0x";
    const std::string withheld =
        "proxy http://" + ntlmProxy +
        " asks for NTLM authentication, which is not offered to a proxy that an auto-config "
        "script not fetched over https chose";
    const struct {
        const char* what;
        ProxyValues user;
        std::string refusal; // its beginning
    } cases[] = {
        {"the fixed proxy of the values", {1, ntlmProxy, "", ""}, offered},
        {"the script of AutoConfigURL over http",
         {std::nullopt, "", "",
          "http://localhost:" + std::to_string(fixture.plainPort) + "/settings-ntlm.pac"},
         withheld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const telmorax::testing::TestRegistry registry; // no policy value allows NTLM
        const ScopedProxyValues user(HKEY_CURRENT_USER, c.user);
        telmorax::testing::FixtureRun run(root());
        try {
            run.context.fetch().client().get(root() + "hello.txt");
            ADD_FAILURE() << "fetched without credentials";
        } catch (const ProxyError& error) {
            EXPECT_EQ(error.message().substr(0, c.refusal.size()), c.refusal) << error.message();
        }
    }
}

} // namespace
} // namespace telmorax::downloader
