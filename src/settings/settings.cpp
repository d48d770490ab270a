#include "settings/settings.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/registry.h"

#include <utility>

namespace telmorax::settings {
namespace {

// Returns the line of a skipped value.
std::string ignoredLine(std::string_view valueName, const StoredSetting& stored,
                        std::string_view why) {
    return "Einstellung ignoriert: " + std::string(valueName) + " in " + stored.place + " ist " +
           std::string(why) + ".";
}

// Returns why a text is no value of kind, or nothing when it is one.
std::optional<std::string_view> refusal(SettingKind kind, std::string_view text,
                                        const SettingChecks& checks) {
    switch (kind) {
    case SettingKind::updateServerRoot:
        if (checks.updateServerRoot && checks.updateServerRoot(text)) {
            return std::nullopt;
        }
        return "keine https-URL";
    case SettingKind::proxy:
        if (text == "none" || (checks.proxy && checks.proxy(text))) {
            return std::nullopt;
        }
        return "weder eine Proxy-URL noch none";
    case SettingKind::startJitter:
        if (parseStartJitter(text)) {
            return std::nullopt;
        }
        return "keine ganze Zahl von 0 bis 3600";
    case SettingKind::language:
        break;
    }
    const std::string code = asciiLower(text);
    if (code == "de" || code == "fr" || code == "it") {
        return std::nullopt;
    }
    return "keine der Sprachen de, fr, it";
}

// Returns the text of a REG_SZ's UTF-16 units, without its NUL and whatever follows one.
std::string textOf(const std::u16string& data) {
    return utf16ToUtf8(std::u16string_view(data).substr(0, data.find(u'\0')));
}

// The REG_DWORD type.
constexpr std::uint32_t registryNumberType = 4;

// Returns the start jitter that the environment sets, or nothing (with the line of a malformed
// value in ignoredLines).
std::optional<int> environmentStartJitter(std::vector<std::string>& ignoredLines) {
    const std::optional<std::string> variable =
        platform::environmentVariable("TELMORAX_START_JITTER");
    if (!variable || variable->empty()) {
        return std::nullopt;
    }
    const std::optional<int> seconds = parseStartJitter(*variable);
    if (!seconds) {
        ignoredLines.push_back("Einstellung ignoriert: TELMORAX_START_JITTER in der Umgebung ist "
                               "keine ganze Zahl von 0 bis 3600.");
    }
    return seconds;
}

} // namespace

std::optional<int> parseStartJitter(std::string_view text) noexcept {
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    int seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > maxStartJitterSeconds) {
        return std::nullopt;
    }
    return seconds;
}

std::string_view publisherName() noexcept {
    return TELMORAX_PUBLISHER_NAME;
}

std::vector<StoredSetting> storedSettings(std::string_view valueName) {
    const std::string product = "\\TELMORAX 2.0";
    const std::string policy = "SOFTWARE\\Policies\\" + std::string(publisherName()) + product;
    const std::string msi = "SOFTWARE\\" + std::string(publisherName()) + product;
    struct Place {
        platform::RegistryRoot root;
        std::string key;
        const char* source;
        const char* rootName;
    };
    const Place places[] = {{platform::RegistryRoot::localMachine, policy, "policy HKLM", "HKLM\\"},
                            {platform::RegistryRoot::currentUser, policy, "policy HKCU", "HKCU\\"},
                            {platform::RegistryRoot::localMachine, msi, "MSI", "HKLM\\"}};
    std::vector<StoredSetting> found;
    for (const Place& place : places) {
        try {
            const std::optional<platform::RegistryValue> value =
                platform::readRegistryValue(place.root, place.key, valueName);
            if (!value) {
                continue;
            }
            StoredSetting stored;
            stored.source = place.source;
            stored.place = place.rootName + place.key;
            stored.isText = value->type == platform::registryTextType;
            if (stored.isText) {
                stored.text = textOf(value->data);
            } else if (value->type == registryNumberType && value->data.size() == 2) {
                // Four bytes, little-endian: two UTF-16 units as the registry gives them.
                stored.number = static_cast<std::uint32_t>(value->data[0]) |
                                static_cast<std::uint32_t>(value->data[1]) << 16;
            }
            found.push_back(std::move(stored));
        } catch (...) {
            // A value that cannot be read decides nothing.
        }
    }
    return found;
}

ChosenSetting chooseSetting(std::string_view valueName, SettingKind kind,
                            const std::vector<StoredSetting>& found, const SettingChecks& checks) {
    ChosenSetting chosen;
    for (const StoredSetting& stored : found) {
        if (kind == SettingKind::startJitter && stored.number) {
            if (*stored.number > static_cast<std::uint32_t>(maxStartJitterSeconds)) {
                chosen.ignoredLines.push_back(
                    ignoredLine(valueName, stored, "keine ganze Zahl von 0 bis 3600"));
                continue;
            }
            chosen.value = std::to_string(*stored.number);
            chosen.source = stored.source;
            break;
        }
        if (!stored.isText) {
            chosen.ignoredLines.push_back(ignoredLine(
                valueName, stored,
                kind == SettingKind::startJitter ? "weder Text (REG_SZ) noch Zahl (REG_DWORD)"
                                                 : "kein Text (REG_SZ)"));
            continue;
        }
        if (stored.text.empty()) {
            continue;
        }
        if (const auto why = refusal(kind, stored.text, checks)) {
            chosen.ignoredLines.push_back(ignoredLine(valueName, stored, *why));
            continue;
        }
        chosen.value = kind == SettingKind::language ? asciiLower(stored.text) : stored.text;
        chosen.source = stored.source;
        break;
    }
    return chosen;
}

ChosenSetting registryLanguage() {
    return chooseSetting(languageValue, SettingKind::language, storedSettings(languageValue), {});
}

Settings currentSettings(const SettingChecks& checks) {
    Settings settings;
    settings.registryFile = platform::environmentVariable("TELMORAX_REGISTRY_FILE").value_or("");
    // Every place is looked at, so that each malformed value is told even where an earlier
    // source decides.
    ChosenSetting root = chooseSetting(updateServerRootValue, SettingKind::updateServerRoot,
                                       storedSettings(updateServerRootValue), checks);
    ChosenSetting proxy =
        chooseSetting(proxyValue, SettingKind::proxy, storedSettings(proxyValue), checks);
    ChosenSetting language = registryLanguage();
    ChosenSetting jitter = chooseSetting(startJitterValue, SettingKind::startJitter,
                                         storedSettings(startJitterValue), checks);
    for (ChosenSetting* each : {&root, &proxy, &language, &jitter}) {
        settings.ignoredSettingLines.insert(settings.ignoredSettingLines.end(),
                                            each->ignoredLines.begin(), each->ignoredLines.end());
    }
    if (auto variable = platform::environmentVariable("TELMORAX_UPDATE_SERVER_ROOT")) {
        settings.updateServerRoot = std::move(*variable);
        settings.updateServerRootSource = "environment TELMORAX_UPDATE_SERVER_ROOT";
    } else if (root.value) {
        settings.updateServerRoot = std::move(*root.value);
        settings.updateServerRootSource = root.source;
    } else {
        settings.updateServerRoot = TELMORAX_DEFAULT_UPDATE_SERVER_ROOT;
        settings.updateServerRootSource = "built-in";
    }
    if (const std::optional<int> seconds = environmentStartJitter(settings.ignoredSettingLines)) {
        settings.startJitterSeconds = *seconds;
        settings.startJitterSource = "environment TELMORAX_START_JITTER";
    } else if (jitter.value) {
        settings.startJitterSeconds = parseStartJitter(*jitter.value).value_or(0);
        settings.startJitterSource = jitter.source;
    }
    if (language.value) {
        settings.registryLanguage = std::move(*language.value);
        settings.registryLanguageSource = language.source;
    }
    // Named in capitals: on Windows the case of a variable's name is not kept apart.
    const std::pair<const char*, const char*> proxyVariables[] = {{"https_proxy", "HTTPS_PROXY"},
                                                                  {"HTTPS_PROXY", "HTTPS_PROXY"},
                                                                  {"all_proxy", "ALL_PROXY"},
                                                                  {"ALL_PROXY", "ALL_PROXY"}};
    for (const auto& [name, shownAs] : proxyVariables) {
        if (std::string value = platform::environmentVariable(name).value_or(""); !value.empty()) {
            settings.httpsProxy = std::move(value);
            settings.httpsProxyVariable = shownAs;
            break;
        }
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (std::string value = platform::environmentVariable(name).value_or(""); !value.empty()) {
            settings.noProxy = std::move(value);
            break;
        }
    }
    if (settings.httpsProxy.empty() && proxy.value) {
        settings.registryProxy = std::move(proxy.value);
        settings.registryProxySource = proxy.source;
    }
    if (const std::string directory = platform::localStateDirectory(); !directory.empty()) {
        settings.listStateFile = joinPath(directory, "TELMORAX\\signaturlisten.json");
        settings.windowLogFile = joinPath(directory, "TELMORAX\\telmorax.log");
    }
    return settings;
}

bool ntlmToDetectedProxyAllowed() noexcept {
    try {
        // A REG_DWORD is four bytes, little-endian: two UTF-16 units as the registry gives them.
        const std::u16string data =
            platform::readLocalMachineValue(policyKey, allowNtlmToDetectedProxyValue);
        return data.size() == 2 && data[0] == 1 && data[1] == 0;
    } catch (...) {
        return false;
    }
}

} // namespace telmorax::settings
