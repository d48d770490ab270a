#include "core/errors.h"
#include "core/text.h"
#include "downloader/proxy/internet_settings.h"
#include "downloader/proxy/system_proxy.h"
#include "platform/library_binding_win.h"
#include "platform/registry.h"
#include "platform/wide_text_win.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <windows.h>
#include <winhttp.h>

namespace telmorax::downloader {
namespace {

// The longest each step (resolving, connecting, sending, receiving) of the fetch of an
// auto-config script may take where WinHTTP honours the session's time-outs, in milliseconds.
// The wait for the whole look-up is bounded by autoProxyBound whatever WinHTTP does.
constexpr int autoProxyTimeoutMilliseconds = static_cast<int>(autoProxyBound.count());

// How often a wait for the script looks at the stop flag.
constexpr std::chrono::milliseconds stopSlice{100};

// The functions of winhttp.dll that the look-up calls, bound at its first use, so that a system
// without the library still starts (it then has no proxy setting).
struct WinHttpFunctions {
    decltype(&WinHttpGetIEProxyConfigForCurrentUser) getUserConfig = nullptr;
    decltype(&WinHttpOpen) open = nullptr;
    decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&WinHttpGetProxyForUrl) getProxyForUrl = nullptr;
    decltype(&WinHttpCloseHandle) closeHandle = nullptr;
};

// Made once and never destroyed: a script's thread that was given up may still run inside
// winhttp.dll when the process ends, so the library is never unloaded before that.
const platform::LazyLibrary<WinHttpFunctions>& winHttp() noexcept {
    static const auto* const binding =
        new platform::LazyLibrary<WinHttpFunctions>(platform::bindLazyLibrary<WinHttpFunctions>(
            "winhttp.dll", [](const platform::LibraryHandle& library, WinHttpFunctions& f) {
                platform::bindFunction(library, "WinHttpGetIEProxyConfigForCurrentUser",
                                       f.getUserConfig);
                platform::bindFunction(library, "WinHttpOpen", f.open);
                platform::bindFunction(library, "WinHttpSetTimeouts", f.setTimeouts);
                platform::bindFunction(library, "WinHttpGetProxyForUrl", f.getProxyForUrl);
                platform::bindFunction(library, "WinHttpCloseHandle", f.closeHandle);
            }));
    return *binding;
}

namespace handle_release {
void session(HINTERNET session) noexcept {
    winHttp().functions.closeHandle(session);
}
void globalText(LPWSTR text) noexcept {
    GlobalFree(text);
}
} // namespace handle_release

using SessionHandle = ScopedHandle<PointerHandleTraits<HINTERNET, handle_release::session>>;
// A string that WinHTTP allocated with GlobalAlloc for its caller.
using GlobalText = ScopedHandle<PointerHandleTraits<LPWSTR, handle_release::globalText>>;

std::string utf8(const GlobalText& text) {
    return text.valid() ? utf16ToUtf8(platform::asUtf16(text.get())) : std::string();
}

// What the auto-config script said of a URL.
struct ScriptAnswer {
    std::optional<SystemProxySetting> proxy; // nothing: it found nothing or failed
    bool timedOut = false;                   // it failed with WinHTTP's own time-out
};

// Returns what the auto-config script (autoConfigUrl, or automatic detection when empty) says of
// url; nothing when it finds nothing or fails. Blocks for as long as WinHTTP takes (for ever for
// a script that never returns).
ScriptAnswer autoProxyFor(const std::wstring& url, const std::wstring& autoConfigUrl) {
    const WinHttpFunctions& f = winHttp().functions;
    const SessionHandle session(f.open(L"TELMORAX", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.valid()) {
        return {};
    }
    f.setTimeouts(session.get(), autoProxyTimeoutMilliseconds, autoProxyTimeoutMilliseconds,
                  autoProxyTimeoutMilliseconds, autoProxyTimeoutMilliseconds);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoConfigUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = autoConfigUrl.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (f.getProxyForUrl(session.get(), url.c_str(), &options, &info) == FALSE) {
        return {std::nullopt, GetLastError() == ERROR_WINHTTP_TIMEOUT};
    }
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.valid()) {
        return {SystemProxySetting{}};
    }
    return {SystemProxySetting{utf8(proxy), utf8(bypass)}};
}

// One evaluation of a script for a URL, shared by the thread that runs it and whoever waits for
// it: the thread owns its copy, so that it may outlive every waiter (a script that never
// returns) and the waiters may go at any time.
struct Evaluation {
    std::wstring url;
    std::wstring script;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::condition_variable finishedSignal;
    bool finished = false;
    ScriptAnswer answer;
};

// The evaluations of the process: those under way (by script and URL), so that a look-up after
// a stopped one waits for the same thread rather than start another, and the scripts given up.
struct Evaluations {
    std::mutex mutex;
    std::map<std::pair<std::wstring, std::wstring>, std::shared_ptr<Evaluation>> running;
    std::set<std::wstring> givenUp;
};

// Made once and never destroyed, as the threads that may still run at the end of the process.
Evaluations& evaluations() {
    static Evaluations* const all = new Evaluations();
    return *all;
}

void evaluate(const std::shared_ptr<Evaluation>& evaluation) noexcept {
    ScriptAnswer answer;
    try {
        answer = autoProxyFor(evaluation->url, evaluation->script);
    } catch (...) {
        answer = {};
    }
    const std::lock_guard<std::mutex> guard(evaluation->mutex);
    evaluation->answer = std::move(answer);
    evaluation->finished = true;
    evaluation->finishedSignal.notify_all();
}

// The outcome of a wait for a script.
struct Waited {
    ScriptAnswer answer;
    bool unanswered = false; // no answer within autoProxyBound of its start
};

// Returns what the script (empty: automatic detection) says of url, waiting at most
// autoProxyBound from the start of its evaluation; raises CancelledError soon after stop is set.
Waited answerOfScript(const std::wstring& url, const std::wstring& script,
                      const std::atomic<bool>* stop) {
    if (stop != nullptr && stop->load(std::memory_order_acquire)) {
        throw CancelledError();
    }
    Evaluations& all = evaluations();
    const auto key = std::make_pair(script, url);
    std::shared_ptr<Evaluation> evaluation;
    {
        const std::lock_guard<std::mutex> guard(all.mutex);
        if (all.givenUp.count(script) != 0) {
            return {{}, true};
        }
        if (const auto found = all.running.find(key); found != all.running.end()) {
            evaluation = found->second;
        } else {
            evaluation = std::make_shared<Evaluation>();
            evaluation->url = url;
            evaluation->script = script;
            try {
                std::thread([evaluation] { evaluate(evaluation); }).detach();
            } catch (const std::system_error&) {
                return {}; // no thread to run it on: as a script that fails
            }
            all.running.emplace(key, evaluation);
        }
    }
    const auto deadline = evaluation->started + autoProxyBound;
    std::unique_lock<std::mutex> lock(evaluation->mutex);
    while (!evaluation->finished) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            throw CancelledError();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        evaluation->finishedSignal.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(deadline - now, stopSlice));
    }
    const bool finished = evaluation->finished;
    const ScriptAnswer answer = evaluation->answer;
    lock.unlock();
    const std::lock_guard<std::mutex> guard(all.mutex);
    if (const auto found = all.running.find(key);
        found != all.running.end() && found->second == evaluation) {
        all.running.erase(found);
    }
    if (!finished || answer.timedOut) {
        all.givenUp.insert(script);
        return {{}, true};
    }
    return {answer, false};
}

// What one configuration of the user's settings gives for a URL.
struct Decision {
    SystemProxyLookUp lookUp;
    bool decided = false;  // a script answered (DIRECT too), or the fixed proxy is taken
    bool byScript = false; // the script or the automatic detection answered
};

// Returns what config says of url: the auto-config script or automatic detection when asked for,
// waited for as answerOfScript does; when it finds nothing, fails or has not answered, the fixed
// proxy, else direct. Raises CancelledError soon after stop is set.
Decision decide(const std::string& url, const UserProxyConfig& config,
                const std::atomic<bool>* stop) {
    SystemProxyLookUp result;
    const bool byScript = !config.autoConfigUrl.empty();
    if (byScript || config.autoDetect) {
        Waited waited =
            answerOfScript(platform::toWide(url), platform::toWide(config.autoConfigUrl), stop);
        // A script that answers DIRECT (an empty list) has decided too: only a script or a
        // detection that finds nothing falls back to the fixed proxy.
        if (waited.answer.proxy) {
            result.proxy = std::move(waited.answer.proxy);
            result.proxy->origin =
                systemProxyOrigin(byScript ? SystemProxyChoice::autoConfigScript
                                           : SystemProxyChoice::automaticDetection,
                                  config.autoConfigUrl);
            return {std::move(result), true, true};
        }
        result.unanswered = waited.unanswered;
        result.script = config.autoConfigUrl;
    }
    result.proxy = config.proxy.empty() ? SystemProxySetting{}
                                        : SystemProxySetting{config.proxy, config.bypass};
    return {std::move(result), !config.proxy.empty(), false};
}

// Returns the text of a REG_SZ value (without its NUL), nothing when it can't be read.
std::string textValue(InternetSettingsHive hive, std::string_view key, std::string_view name) {
    try {
        const std::u16string units = hive == InternetSettingsHive::localMachine
                                         ? platform::readLocalMachineValue(key, name)
                                         : platform::readCurrentUserValue(key, name);
        return utf16ToUtf8(untilNul(units));
    } catch (const OSError&) {
        return {};
    }
}

// Returns the number of a REG_DWORD value (four bytes, little-endian: two UTF-16 units as the
// registry gives them), nothing when it can't be read or is of another size.
std::optional<std::uint32_t> numberValue(InternetSettingsHive hive, std::string_view key,
                                         std::string_view name) {
    try {
        const std::u16string units = hive == InternetSettingsHive::localMachine
                                         ? platform::readLocalMachineValue(key, name)
                                         : platform::readCurrentUserValue(key, name);
        if (units.size() != 2) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(units[0]) | (static_cast<std::uint32_t>(units[1]) << 16);
    } catch (const OSError&) {
        return std::nullopt;
    }
}

// Returns the configuration of the proxy values of Internet Settings, of the hive that the
// machine's policy ProxySettingsPerUser chooses.
UserProxyConfig internetSettings() {
    const InternetSettingsHive hive = internetSettingsHive(numberValue(
        InternetSettingsHive::localMachine, internetSettingsPolicyKey, proxySettingsPerUserValue));
    InternetSettingsValues values;
    values.proxyEnable = numberValue(hive, internetSettingsKey, "ProxyEnable");
    values.proxyServer = textValue(hive, internetSettingsKey, "ProxyServer");
    values.proxyOverride = textValue(hive, internetSettingsKey, "ProxyOverride");
    values.autoConfigUrl = textValue(hive, internetSettingsKey, "AutoConfigURL");
    return internetSettingsConfig(values);
}

SystemProxyLookUp lookUp(const std::string& url, const std::atomic<bool>* stop) {
    if (!winHttp().bound()) {
        return {};
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG winHttpConfig{};
    if (winHttp().functions.getUserConfig(&winHttpConfig) == FALSE) {
        return {};
    }
    const GlobalText autoConfigUrl(winHttpConfig.lpszAutoConfigUrl);
    const GlobalText proxy(winHttpConfig.lpszProxy);
    const GlobalText bypass(winHttpConfig.lpszProxyBypass);
    const UserProxyConfig viewOfWinHttp{winHttpConfig.fAutoDetect != FALSE, utf8(autoConfigUrl),
                                        utf8(proxy), utf8(bypass)};
    Decision first = decide(url, viewOfWinHttp, stop);
    if (first.decided) {
        return std::move(first.lookUp);
    }
    // WinHTTP's view names no proxy for url (Wine's, say, sees only the binary settings of the
    // Connections key): the values of Internet Settings that policy writes decide then, by the
    // same rules. A script that WinHTTP's view named already is not asked again.
    UserProxyConfig ofRegistry = internetSettings();
    if (ofRegistry.autoConfigUrl == viewOfWinHttp.autoConfigUrl) {
        ofRegistry.autoConfigUrl.clear();
    }
    if (namesNoProxy(ofRegistry)) {
        return std::move(first.lookUp);
    }
    Decision second = decide(url, ofRegistry, stop);
    if (!second.decided) {
        return std::move(second.lookUp.unanswered ? second.lookUp : first.lookUp);
    }
    if (!second.byScript && !second.lookUp.unanswered && first.lookUp.unanswered) {
        second.lookUp.unanswered = true;
        second.lookUp.script = first.lookUp.script;
    }
    return std::move(second.lookUp);
}

} // namespace

SystemProxyLookUp lookUpSystemProxy(const std::string& url, const std::atomic<bool>* stop) {
    try {
        return lookUp(url, stop);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        return {};
    }
}

std::optional<SystemProxySetting> systemProxyFor(const std::string& url) noexcept {
    try {
        return lookUp(url, nullptr).proxy;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace telmorax::downloader
