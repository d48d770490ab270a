#include "core/text.h"
#include "platform/library_binding_win.h"
#include "platform/system_proxy.h"
#include "platform/wide_text_win.h"

#include <string>
#include <windows.h>
#include <winhttp.h>

namespace telmorax::platform {
namespace {

// The longest the evaluation of an auto-config script or the automatic detection may take for
// each of its steps (resolving, connecting, sending, receiving), in milliseconds.
constexpr int autoProxyTimeoutMilliseconds = 3000;

// The functions of winhttp.dll that the look-up calls, bound at its first use, so that a system
// without the library still starts (it then has no proxy setting).
struct WinHttpFunctions {
    decltype(&WinHttpGetIEProxyConfigForCurrentUser) getUserConfig = nullptr;
    decltype(&WinHttpOpen) open = nullptr;
    decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&WinHttpGetProxyForUrl) getProxyForUrl = nullptr;
    decltype(&WinHttpCloseHandle) closeHandle = nullptr;
};

const LazyLibrary<WinHttpFunctions>& winHttp() noexcept {
    static const auto binding = bindLazyLibrary<WinHttpFunctions>(
        "winhttp.dll", [](const LibraryHandle& library, WinHttpFunctions& f) {
            bindFunction(library, "WinHttpGetIEProxyConfigForCurrentUser", f.getUserConfig);
            bindFunction(library, "WinHttpOpen", f.open);
            bindFunction(library, "WinHttpSetTimeouts", f.setTimeouts);
            bindFunction(library, "WinHttpGetProxyForUrl", f.getProxyForUrl);
            bindFunction(library, "WinHttpCloseHandle", f.closeHandle);
        });
    return binding;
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
    return text.valid() ? utf16ToUtf8(asUtf16(text.get())) : std::string();
}

// Returns what the auto-config script (autoConfigUrl, or automatic detection when empty) says of
// url; nothing when it finds nothing or fails.
std::optional<SystemProxy> autoProxyFor(const std::wstring& url,
                                        const std::wstring& autoConfigUrl) {
    const WinHttpFunctions& f = winHttp().functions;
    const SessionHandle session(f.open(L"TELMORAX", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.valid()) {
        return std::nullopt;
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
        return std::nullopt;
    }
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.valid()) {
        return SystemProxy{};
    }
    return SystemProxy{utf8(proxy), utf8(bypass)};
}

std::optional<SystemProxy> lookUp(const std::string& url) {
    if (!winHttp().bound()) {
        return std::nullopt;
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (winHttp().functions.getUserConfig(&config) == FALSE) {
        return std::nullopt;
    }
    const GlobalText autoConfigUrl(config.lpszAutoConfigUrl);
    const GlobalText proxy(config.lpszProxy);
    const GlobalText bypass(config.lpszProxyBypass);
    if (autoConfigUrl.valid() || config.fAutoDetect != FALSE) {
        const std::wstring script = autoConfigUrl.valid() ? std::wstring(autoConfigUrl.get()) : L"";
        if (auto found = autoProxyFor(toWide(url), script); found && !found->proxyList.empty()) {
            found->chosenBy = autoConfigUrl.valid() ? SystemProxyChoice::autoConfigScript
                                                    : SystemProxyChoice::automaticDetection;
            found->autoConfigUrl = utf8(autoConfigUrl);
            return found;
        }
    }
    if (!proxy.valid()) {
        return SystemProxy{};
    }
    return SystemProxy{utf8(proxy), utf8(bypass)};
}

} // namespace

std::optional<SystemProxy> systemProxyFor(const std::string& url) noexcept {
    try {
        return lookUp(url);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace telmorax::platform
