// Which registry value decides a setting: the first well-formed one in the order of the places,
// each malformed one before it told in one line.

#include "settings/settings.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::settings {
namespace {

// Builds a stored text. The source "a" also yields the place HKLM\a, which the expected lines
// quote, and the number stays unset.
StoredSetting text(const char* source, const std::string& value) {
    return {source, std::string("HKLM\\") + source, true, value, std::nullopt};
}

// Builds a stored REG_DWORD: the text flag is false, the text is empty and the number is set.
StoredSetting number(const char* source, std::uint32_t value) {
    return {source, std::string("HKLM\\") + source, false, "", value};
}

// Neither a text nor a number, like a value of some other registry type. For a proxy this is told
// as not being a text, for a start jitter as being neither text nor number.
StoredSetting notText(const char* source) {
    return {source, std::string("HKLM\\") + source, false, "", std::nullopt};
}

// A stand-in for the downloader's checks: https roots end in "/", proxies begin with http://.
SettingChecks checks() {
    // The two checks are filled in by position, the server root first and the proxy second. Both
    // take a string_view, so swapping them would still compile. The word none fails the proxy
    // check here, yet chooseSetting accepts it for a proxy.
    return {
        [](std::string_view root) { return root.starts_with("https://") && root.ends_with("/"); },
        [](std::string_view proxy) { return proxy.starts_with("http://"); }};
}

TEST(SettingChoice, TheFirstWellFormedValueDecidesAndEachSkippedOneIsTold) {
    // Each row gives the stored values and the full outcome expected from chooseSetting. The
    // chosen value may differ in form from the stored one: FR comes out as fr, and the number 3600
    // as the text "3600".
    const struct Case {
        const char* name;
        SettingKind kind;
        // Listed in order of precedence, so an entry counts only if those before it were empty or
        // malformed.
        std::vector<StoredSetting> found;
        // Holds nullopt when no entry is usable, as with "en" and "deu" for the language; source
        // is then left empty in the row.
        std::optional<std::string> value;
        std::string source;
        // An empty text is passed over without a line, while a malformed value adds one, in the
        // order of found. Values behind the chosen one add none: "it" followed by "xx" gives no
        // line.
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing stored", SettingKind::updateServerRoot, {}, std::nullopt, "", {}},
        {"the first place",
         SettingKind::updateServerRoot,
         {text("a", "https://a/"), text("b", "https://b/")},
         "https://a/",
         "a",
         {}},
        {"an empty text is not set",
         SettingKind::updateServerRoot,
         {text("a", ""), text("b", "https://b/")},
         "https://b/",
         "b",
         {}},
        {"not https",
         SettingKind::updateServerRoot,
         {text("a", "http://a/"), text("b", "https://b/")},
         "https://b/",
         "b",
         {"Einstellung ignoriert: V in HKLM\\a ist keine https-URL."}},
        {"the wrong type",
         SettingKind::proxy,
         {notText("a"), text("b", "none")},
         "none",
         "b",
         {"Einstellung ignoriert: V in HKLM\\a ist kein Text (REG_SZ)."}},
        {"no proxy URL",
         SettingKind::proxy,
         {text("a", "socks5://x"), text("b", "http://p:3128")},
         "http://p:3128",
         "b",
         {"Einstellung ignoriert: V in HKLM\\a ist weder eine Proxy-URL noch none."}},
        {"a language in capitals", SettingKind::language, {text("a", "FR")}, "fr", "a", {}},
        {"all malformed",
         SettingKind::language,
         {text("a", "en"), text("b", "deu")},
         std::nullopt,
         "",
         {"Einstellung ignoriert: V in HKLM\\a ist keine der Sprachen de, fr, it.",
          "Einstellung ignoriert: V in HKLM\\b ist keine der Sprachen de, fr, it."}},
        {"the value after a good one is not looked at",
         SettingKind::language,
         {text("a", "it"), text("b", "xx")},
         "it",
         "a",
         {}},
        {"a start jitter as a text", SettingKind::startJitter, {text("a", "600")}, "600", "a", {}},
        {"a start jitter as a REG_DWORD",
         SettingKind::startJitter,
         {number("a", 3600), text("b", "5")},
         "3600",
         "a",
         {}},
        {"a start jitter out of its bounds or no whole number",
         SettingKind::startJitter,
         {number("a", 3601), text("b", "3601"), text("c", "-1"), text("d", "1.5"), text("e", " 5"),
          notText("f"), text("g", "0")},
         "0",
         "g",
         {"Einstellung ignoriert: V in HKLM\\a ist keine ganze Zahl von 0 bis 3600.",
          "Einstellung ignoriert: V in HKLM\\b ist keine ganze Zahl von 0 bis 3600.",
          "Einstellung ignoriert: V in HKLM\\c ist keine ganze Zahl von 0 bis 3600.",
          "Einstellung ignoriert: V in HKLM\\d ist keine ganze Zahl von 0 bis 3600.",
          "Einstellung ignoriert: V in HKLM\\e ist keine ganze Zahl von 0 bis 3600.",
          "Einstellung ignoriert: V in HKLM\\f ist weder Text (REG_SZ) noch Zahl (REG_DWORD)."}},
        {"a REG_DWORD is no text of the other settings",
         SettingKind::language,
         {number("a", 1), text("b", "de")},
         "de",
         "b",
         {"Einstellung ignoriert: V in HKLM\\a ist kein Text (REG_SZ)."}},
    };
    for (const Case& c : cases) {
        // Puts the case name into failure messages, since the rows share the same three
        // expectations.
        SCOPED_TRACE(c.name);
        // "V" is passed as the value name and reappears in the expected lines, as in "V in
        // HKLM\a".
        const ChosenSetting chosen = chooseSetting("V", c.kind, c.found, checks());
        EXPECT_EQ(chosen.value, c.value);
        // The source is compared only when a value was chosen. Otherwise both sides are empty and
        // the content of chosen.source is left open.
        EXPECT_EQ(chosen.value ? chosen.source : "", c.source);
        EXPECT_EQ(chosen.ignoredLines, c.lines);
    }
}

TEST(SettingChoice, WithoutItsCheckAUrlSettingIsNeverTakenFromTheRegistry) {
    // The same address is accepted in the table above, where checks() is passed. With no check
    // given it has to be refused instead of taken unchecked.
    const ChosenSetting root = chooseSetting("UpdateServerRoot", SettingKind::updateServerRoot,
                                             {text("a", "https://a/")}, {});
    EXPECT_FALSE(root.value);
    // The word none is not a URL and needs no check, so it is still taken.
    const ChosenSetting direct =
        chooseSetting("Proxy", SettingKind::proxy, {text("a", "none")}, {});
    EXPECT_EQ(direct.value, "none");
}

TEST(SettingChoice, AStartJitterIsAWholeNumberOfSecondsFromZeroTo3600) {
    const struct {
        const char* text;
        // nullopt means refused, which must stay distinct from 0, a valid jitter. Leading zeros
        // are read as decimal: "0600" gives 600, not the octal 384. "4294967296" is 2 to the power
        // of 32 and would wrap to 0 in 32 bits, so overflow has to be refused and not end up
        // within the range.
        std::optional<int> seconds;
    } cases[] = {{"0", 0},
                 {"600", 600},
                 {"3600", 3600},
                 {"0600", 600},
                 {"3601", std::nullopt},
                 {"99999", std::nullopt},
                 {"", std::nullopt},
                 {"-1", std::nullopt},
                 {"+5", std::nullopt},
                 {"5 ", std::nullopt},
                 {"1e3", std::nullopt},
                 {"4294967296", std::nullopt}};
    for (const auto& c : cases) {
        // The brackets make blanks and the empty text visible in a failure message, for instance
        // "[5 ]" or "[]".
        EXPECT_EQ(parseStartJitter(c.text), c.seconds) << "[" << c.text << "]";
    }
}

} // namespace
} // namespace telmorax::settings
