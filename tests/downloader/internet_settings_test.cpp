#include "downloader/proxy/internet_settings.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace telmorax::downloader {
namespace {

TEST(InternetSettings, TheMachinesValuesCountOnlyWhenProxySettingsPerUserIsZero) {
    const struct {
        std::optional<std::uint32_t> perUser;
        InternetSettingsHive hive;
    } cases[] = {
        {std::nullopt, InternetSettingsHive::currentUser},
        {0, InternetSettingsHive::localMachine},
        {1, InternetSettingsHive::currentUser},
        {2, InternetSettingsHive::currentUser},
        {0xFFFFFFFF, InternetSettingsHive::currentUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.perUser ? std::to_string(*c.perUser) : "absent");
        EXPECT_EQ(internetSettingsHive(c.perUser), c.hive);
    }
}

TEST(InternetSettings, TheValuesMapOntoTheUsersConfigurationAsWinHttpGivesIt) {
    const std::optional<std::uint32_t> absent;
    const struct {
        const char* what;
        InternetSettingsValues values;
        UserProxyConfig config;
    } cases[] = {
        {"nothing set", {}, {}},
        {"an enabled fixed proxy with its bypass list",
         {1, "proxy.office.example:3128", "*.office.example;<local>", ""},
         {false, "", "proxy.office.example:3128", "*.office.example;<local>"}},
        {"a list per scheme as it stands",
         {1, "http=a:3128;https=b:3129;ftp=c:21", "", ""},
         {false, "", "http=a:3128;https=b:3129;ftp=c:21", ""}},
        {"any number but 0 enables", {7, "p:1", "", ""}, {false, "", "p:1", ""}},
        {"a disabled fixed proxy is none", {0, "p:1", "<local>", ""}, {}},
        {"ProxyEnable absent or no number is disabled", {absent, "p:1", "<local>", ""}, {}},
        {"an enabled but blank server is none", {1, " \t", "<local>", ""}, {}},
        {"white space around the texts is dropped",
         {1, " p:1 \r\n", "  <local> ", "\thttp://wpad/proxy.pac "},
         {false, "http://wpad/proxy.pac", "p:1", "<local>"}},
        {"the script whatever ProxyEnable says",
         {0, "", "", "http://wpad.office.example/proxy.pac"},
         {false, "http://wpad.office.example/proxy.pac", "", ""}},
        {"the script before an enabled fixed proxy",
         {1, "p:1", "<local>", "https://pac.office.example/p.pac"},
         {false, "https://pac.office.example/p.pac", "p:1", "<local>"}},
        {"a blank script is none", {absent, "", "", "   "}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UserProxyConfig config = internetSettingsConfig(c.values);
        EXPECT_FALSE(config.autoDetect) << "the values never ask for automatic detection";
        EXPECT_EQ(config.autoConfigUrl, c.config.autoConfigUrl);
        EXPECT_EQ(config.proxy, c.config.proxy);
        EXPECT_EQ(config.bypass, c.config.bypass);
        EXPECT_EQ(namesNoProxy(config), c.config.autoConfigUrl.empty() && c.config.proxy.empty());
    }
}

TEST(InternetSettings, AutomaticDetectionAloneNamesAProxySource) {
    EXPECT_TRUE(namesNoProxy({}));
    EXPECT_FALSE(namesNoProxy({true, "", "", ""}));
    EXPECT_TRUE(namesNoProxy({false, "", "", "<local>"})) << "a bypass list alone names none";
}

} // namespace
} // namespace telmorax::downloader
