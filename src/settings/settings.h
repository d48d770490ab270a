#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::settings {

// The values that an admin sets in the registry, by policy or through the MSI.
inline constexpr std::string_view updateServerRootValue = "UpdateServerRoot";
inline constexpr std::string_view proxyValue = "Proxy";
inline constexpr std::string_view languageValue = "Language";
inline constexpr std::string_view startJitterValue = "StartJitter";

// The longest start jitter of telmorax-cli, in seconds: a run waits a random time up to the one
// set before its first request.
inline constexpr int maxStartJitterSeconds = 3600;

// Returns the seconds of a start jitter as a text gives them: a whole number of decimal digits
// from 0 to maxStartJitterSeconds; nothing for any other text. Never throws.
std::optional<int> parseStartJitter(std::string_view text) noexcept;

// The build's publisher (TELMORAX_PUBLISHER_NAME, the MSI's Manufacturer), which names the keys.
std::string_view publisherName() noexcept;

// One value as one place in the registry holds it.
struct StoredSetting {
    std::string source; // as --version names it: "policy HKLM", "policy HKCU", "MSI"
    std::string place;  // as a log line names it: "HKLM\SOFTWARE\Policies\...\TELMORAX 2.0"
    bool isText = true; // REG_SZ
    std::string text;   // the text without its NUL (UTF-8); empty when not a text
    std::optional<std::uint32_t> number; // the number of a REG_DWORD
};

// Returns the places that the settings are read from, in their order (policy HKLM, policy HKCU,
// the MSI's key), each with its value valueName when it holds one; never throws (a value that
// cannot be read counts as absent).
std::vector<StoredSetting> storedSettings(std::string_view valueName);

// Which setting a value is, for its check.
enum class SettingKind { updateServerRoot, proxy, language, startJitter };

// The checks of the texts that need the downloader's rules: an https update server root as
// downloader::updateServerRoot takes it, a proxy URL as --proxy takes it. A check left empty
// refuses every value of its setting.
struct SettingChecks {
    std::function<bool(std::string_view)> updateServerRoot;
    std::function<bool(std::string_view)> proxy;
};

// The value of one setting that the registry decides.
struct ChosenSetting {
    std::optional<std::string> value;      // nothing: no place decides (the next source does)
    std::string source;                    // the StoredSetting's source when value is set
    std::vector<std::string> ignoredLines; // one log line per malformed value, in order
};

// Returns the first well-formed value of found (in its order) for the setting valueName of kind:
// an empty text counts as not set; a value that is no text, an update server root that
// checks.updateServerRoot refuses, a proxy that is neither "none" nor taken by checks.proxy, a
// language other than de, fr or it (ASCII case ignored; given back in small letters), a start
// jitter that parseStartJitter refuses is skipped with the line "Einstellung ignoriert:
// <valueName> in <place> ist ...". A start jitter may be a REG_DWORD too (at most
// maxStartJitterSeconds; given back in decimal digits). Never throws.
ChosenSetting chooseSetting(std::string_view valueName, SettingKind kind,
                            const std::vector<StoredSetting>& found, const SettingChecks& checks);

// The settings of the program. They reach the code from here alone: build-time defaults,
// overridden by the registry where an admin set a value, and by the environment where a variable
// is named.
struct Settings {
    // Natively: the registry export file that stands for the Windows registry
    // (TELMORAX_REGISTRY_FILE); empty means no keys. Unused by the Windows build.
    std::string registryFile;

    // The update server's root URL: the environment variable TELMORAX_UPDATE_SERVER_ROOT, else
    // the registry's UpdateServerRoot, else the build's TELMORAX_UPDATE_SERVER_ROOT. Checked at
    // the first fetch (downloader's serverRoot).
    std::string updateServerRoot;

    // Where updateServerRoot came from: "environment TELMORAX_UPDATE_SERVER_ROOT", a
    // StoredSetting's source, or "built-in".
    std::string updateServerRootSource;

    // The registry's Proxy when the environment names no proxy: "none" (direct) or a proxy URL;
    // nothing when no place holds a well-formed one.
    std::optional<std::string> registryProxy;

    // Where registryProxy came from (a StoredSetting's source).
    std::string registryProxySource;

    // The registry's Language (de, fr or it), empty when no place holds a well-formed one, and
    // its source.
    std::string registryLanguage;
    std::string registryLanguageSource;

    // The start jitter of telmorax-cli in seconds (its --jitter stands above it): the environment
    // variable TELMORAX_START_JITTER, else the registry's StartJitter, else 0; and its source
    // ("environment TELMORAX_START_JITTER", a StoredSetting's source, or "built-in").
    int startJitterSeconds = 0;
    std::string startJitterSource = "built-in";

    // The lines of the registry's malformed values (and of a malformed TELMORAX_START_JITTER),
    // written at the start of each run.
    std::vector<std::string> ignoredSettingLines;

    // The proxy of the HTTPS fetches as the environment names it, read as curl reads it: the
    // first of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is set and not empty; empty
    // when none is (a direct connection).
    std::string httpsProxy;

    // The variable that httpsProxy came from, named in capitals ("HTTPS_PROXY" for https_proxy
    // too, "ALL_PROXY"); empty when none.
    std::string httpsProxyVariable;

    // The hosts that go direct all the same: no_proxy, else NO_PROXY, the first that is set and
    // not empty (host names, domain suffixes, IP addresses and networks; "*" for all; see
    // downloader::noProxyMatches); empty when neither is.
    std::string noProxy;

    // The file that keeps, per server root, what signature lists were accepted: the user's local
    // application data (localStateDirectory) followed by TELMORAX\signaturlisten.json, beside the
    // window's log; empty when there is no such directory.
    std::string listStateFile;

    // The log file of the window program: the same directory followed by TELMORAX\telmorax.log;
    // empty when there is none.
    std::string windowLogFile;
};

// Returns the settings in force now (the environment and the registry are read at every call),
// the registry's texts checked with checks.
Settings currentSettings(const SettingChecks& checks = {});

// Returns the registry's Language as chooseSetting decides it (read at every call).
ChosenSetting registryLanguage();

// The key below HKEY_LOCAL_MACHINE that holds the admin's policy values (natively in the registry
// export file), and the value that lets the signed-in user's NTLM response go to a proxy that
// automatic detection or an auto-config script not fetched over https chose.
inline constexpr std::string_view policyKey = "SOFTWARE\\Policies\\TELMORAX\\2.0";
inline constexpr std::string_view allowNtlmToDetectedProxyValue = "AllowNtlmToDetectedProxy";

// Returns true when the admin's policy value allowNtlmToDetectedProxyValue of policyKey holds the
// REG_DWORD 1 (its four bytes; read at every call); false when it is missing, holds anything
// else, or cannot be read. Never throws.
bool ntlmToDetectedProxyAllowed() noexcept;

// Returns the built-in public keys of the signature check: the PEM text (SubjectPublicKeyInfo,
// RSA 2048, exponent at least 65537; one key or several one after another, any of which a
// signature may verify under) that the build was given or made (TELMORAX_PUBLIC_KEY_FILE),
// NUL-terminated. Defined once per executable: the shipped programs link the configured key, the
// test programs the build's own pair (cmake/PublicKey.cmake).
const char* builtInPublicKey() noexcept;

// The network time-outs, in seconds: a connection attempt is given up after connectSeconds, and a
// transfer (the TLS handshake, the head or the body) ends when no byte arrives for stallSeconds;
// a slow but moving transfer is never cut.
struct NetworkTimeouts {
    int connectSeconds;
    int stallSeconds;
};

// Returns the network time-outs of this executable: the build settings
// TELMORAX_CONNECT_TIMEOUT_SECONDS (30) and TELMORAX_STALL_TIMEOUT_SECONDS (60) in the shipped
// programs, shorter ones in the test programs. Defined once per executable, like
// builtInPublicKey.
NetworkTimeouts networkTimeouts() noexcept;

// Returns true when this executable accepts only signed signature lists: the build setting
// TELMORAX_REQUIRE_SIGNED_LIST in the shipped programs (OFF, ON in a release build); in the test
// programs the environment variable TELMORAX_TEST_REQUIRE_SIGNED_LIST set to ON. Defined once
// per executable, like builtInPublicKey.
bool requireSignedList() noexcept;

// How the update run spreads its work: the connections of its fetches side by side and the
// threads that digest the local files.
struct RunParallelism {
    int fetchConnections = 1; // 1: one download at a time over one kept connection
    int digestThreads = 1;
};

// Returns the parallelism of this executable's update runs: the build setting
// TELMORAX_FETCH_CONNECTIONS (8) connections and the processor's cores, at most 8, as digest
// threads in the shipped programs; one of each in the test programs (a case chooses its own in
// its run's context, a run of a test program in TELMORAX_TEST_FETCH_CONNECTIONS). Defined once per executable, like builtInPublicKey.
RunParallelism runParallelism() noexcept;

} // namespace telmorax::settings
