#pragma once

// The proxy that the user's system settings name. On Windows these are the user's proxy settings
// as WinHTTP reads them (winhttp.dll bound by name at the first look-up, its absence no proxy):
// a fixed proxy with its bypass list, or an auto-config script or automatic detection evaluated
// for the URL; where that names no proxy, the proxy values of the registry's Internet Settings
// (internet_settings.h) by the same rules. Natively there is no system setting.

#include "core/progress_log.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// How the system's settings came to their answer.
enum class SystemProxyChoice {
    fixedProxy,         // the fixed proxy of the settings (or none: direct)
    autoConfigScript,   // the auto-config script at autoConfigUrl
    automaticDetection, // the script that automatic detection found
};

// Who chose a proxy, which decides whether the signed-in user's NTLM response may go to it.
enum class ProxyOrigin {
    named,              // --proxy, the environment, the user's fixed proxy, an https auto-config
    automaticDetection, // the auto-config script that the system's automatic detection found
    scriptWithoutHttps, // an auto-config script not fetched over https (plain http, say)
};

// The system's answer for one URL, in WinHTTP's notation: what its settings say of the proxy
// of a fetch and how they chose it.
struct SystemProxySetting {
    std::string proxyList;  // e.g. "host:port" or "http=a:1;https=b:2"; empty: direct
    std::string bypassList; // host patterns separated by ";" or white space
    ProxyOrigin origin = ProxyOrigin::named; // how the settings chose it
};

// What a fetch hands the system source besides its URL.
struct SystemProxyAsk {
    // The fetch's stop flag (not owned; null: none): a look-up that waits ends with
    // CancelledError soon after it is set.
    const std::atomic<bool>* stop = nullptr;
    LogSink* log = nullptr; // where the look-up's own line goes (null: nowhere)
};

// Returns the origin of a proxy that the system's settings chose by choice: named for the fixed
// proxy and for an auto-config script whose URL (autoConfigUrl) is https, scriptWithoutHttps for
// a script at any other URL, automaticDetection for the script that automatic detection found.
ProxyOrigin systemProxyOrigin(SystemProxyChoice choice, std::string_view autoConfigUrl);

// The longest a look-up waits for an auto-config script (its fetch and its evaluation) or the
// automatic detection.
inline constexpr std::chrono::milliseconds autoProxyBound{3000};

// How a look-up of the system's proxy ended.
struct SystemProxyLookUp {
    std::optional<SystemProxySetting> proxy; // the answer, as systemProxyFor gives it
    // True when the auto-config script or the automatic detection gave no answer within
    // autoProxyBound (at this look-up or an earlier one of the process): proxy is then the fixed
    // proxy of the settings, else direct.
    bool unanswered = false;
    std::string script; // the auto-config script's URL; empty for the automatic detection
};

// Returns the system's proxy for a fetch of url as systemProxyFor does, waiting for an
// auto-config script or the automatic detection at most autoProxyBound: the script runs on a
// thread of its own, which is left to end by itself when the wait ends, and a script that gave
// no answer in time is not asked again by the process (every later look-up takes the fallback
// at once). Raises CancelledError soon after stop (not owned; null: none) is set while it waits;
// nothing else.
SystemProxyLookUp lookUpSystemProxy(const std::string& url, const std::atomic<bool>* stop);

// Returns the system's proxy for a fetch of url and how it was chosen: on Windows the auto-config
// script or automatic detection when the user's settings ask for one (evaluated within
// autoProxyBound; nothing found, a failure or no answer in time falls back to the fixed proxy, else
// direct), else the fixed proxy; nothing when the system has no setting (always natively, or when
// winhttp.dll is missing). Never throws.
std::optional<SystemProxySetting> systemProxyFor(const std::string& url) noexcept;

} // namespace telmorax::downloader
