#pragma once

// The proxy that the user's system settings name. On Windows these are the user's proxy settings
// as WinHTTP reads them (winhttp.dll bound by name at the first look-up, its absence no proxy):
// a fixed proxy with its bypass list, or an auto-config script or automatic detection evaluated
// for the URL. Natively there is no system setting.

#include <optional>
#include <string>

namespace telmorax::platform {

// How the system's settings came to their answer.
enum class SystemProxyChoice {
    fixedProxy,         // the fixed proxy of the settings (or none: direct)
    autoConfigScript,   // the auto-config script at autoConfigUrl
    automaticDetection, // the script that automatic detection found
};

// The system's answer for one URL, in WinHTTP's notation.
struct SystemProxy {
    std::string proxyList;  // e.g. "host:port" or "http=a:1;https=b:2"; empty: direct
    std::string bypassList; // host patterns separated by ";" or white space
    SystemProxyChoice chosenBy = SystemProxyChoice::fixedProxy;
    std::string autoConfigUrl{}; // the script's URL when chosenBy is autoConfigScript
};

// Returns the system's proxy for a fetch of url and how it was chosen: on Windows the
// auto-config script or automatic detection when the user's settings ask for one (evaluated
// within a few seconds; nothing found or a failure falls back to the fixed proxy, else direct),
// else the fixed proxy; nothing when the system has no setting (always natively, or when
// winhttp.dll is missing). Never throws.
std::optional<SystemProxy> systemProxyFor(const std::string& url) noexcept;

} // namespace telmorax::platform
