/*
 * Builds the context of a run from the settings and joins its fetches to their proxies and log
 * sink. programRunContext reads the settings under the rules of settingChecks and passes them to
 * the constructor, which sets up the fetches with them. The sink is held by the fetches' state
 * alone, so ScopedRunLog swaps it there and all later lines of the context follow.
 */
#include "veri/run_context.h"

#include "downloader/download.h"
#include "downloader/proxy/system_proxy.h"

#include <chrono>
#include <utility>

namespace telmorax::veri {
namespace {

// The system's proxy for url as the fetches take it, waiting for an auto-config script no longer
// than its bound (and ending at ask's stop); a script that gave up is told in ask's log.
downloader::SystemProxySetting systemProxyLookUp(const std::string& url,
                                                 const downloader::SystemProxyAsk& ask) {
    const downloader::SystemProxyLookUp found = downloader::lookUpSystemProxy(url, ask.stop);
    // A look-up that found no proxy gives an empty setting, so the code below needs no case of its
    // own for it.
    const downloader::SystemProxySetting setting =
        found.proxy.value_or(downloader::SystemProxySetting{});
    if (found.unanswered && ask.log != nullptr) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(downloader::autoProxyBound).count();
        // The last argument is true when url goes without a proxy: the list names none for HTTPS,
        // or the bypass list matches. The URL is parsed only when there is a proxy to bypass.
        logLine(*ask.log, downloader::unansweredProxyScriptLine(
                              found.script, static_cast<long long>(seconds),
                              downloader::winHttpProxyForHttps(setting.proxyList).empty() ||
                                  downloader::winHttpBypassMatches(setting.bypassList,
                                                                   downloader::parseUrl(url))));
    }
    return setting;
}

} // namespace

// fetch_ reads the root from settings_, not from the parameter, which has been moved from by then.
// This relies on settings_ being declared before fetch_, as members are initialized in the order
// of their declaration.
RunContext::RunContext(settings::Settings settings, std::string publicKeyPem,
                       bool requireSignedList, downloader::CaSearch caSearch, LogSink& log,
                       std::string_view program)
    : settings_(std::move(settings)), publicKey_(std::move(publicKeyPem)),
      requireSignedList_(requireSignedList),
      fetch_(settings_.updateServerRoot, std::move(caSearch), log) {
    fetch_.useProgram(program);
    useParallelism(settings::runParallelism());
    // The registry's proxy stands below the environment's: "none" as --proxy none, a URL as the
    // environment's, its NO_PROXY list applied.
    const bool registryDirect = settings_.registryProxy && *settings_.registryProxy == "none";
    // For a registry value of "none" this falls back to httpsProxy, but "none" itself is then
    // passed as the first field below.
    const std::string& proxy =
        settings_.registryProxy && !registryDirect ? *settings_.registryProxy : settings_.httpsProxy;
    std::string proxyName = settings_.httpsProxyVariable.empty() ? "HTTPS_PROXY"
                                                                 : settings_.httpsProxyVariable;
    // Replaces the variable's name whenever the registry gives the proxy, "none" included, so the
    // name tells where the setting came from.
    if (settings_.registryProxy) {
        proxyName = "Proxy (" + settings_.registryProxySource + ")";
    }
    fetch_.useProxies({registryDirect ? std::optional<std::string>("none") : std::nullopt, proxy,
                       settings_.noProxy, downloader::lookedUpOnce(systemProxyLookUp), nullptr,
                       std::move(proxyName)});
}

// The checks capture nothing, so they can be used before any context exists, as programRunContext
// does.
settings::SettingChecks settingChecks() {
    settings::SettingChecks checks;
    checks.updateServerRoot = [](std::string_view root) {
        return downloader::isUpdateServerRoot(root);
    };
    checks.proxy = [](std::string_view proxy) {
        try {
            downloader::parseProxyUrl(proxy);
            return true;
        } catch (const ValueError&) {
            return false;
        }
    };
    return checks;
}

void logIgnoredSettings(const RunContext& context) {
    for (const std::string& line : context.settings().ignoredSettingLines) {
        logLine(context.log(), line);
    }
}

// The earlier sink is taken before useLog replaces it. It is held by reference and must outlive
// this object; nested objects must end in reverse order, or a sink that was already replaced comes
// back.
ScopedRunLog::ScopedRunLog(RunContext& context, LogSink& log) noexcept
    : context_(context), previous_(context.log()) {
    context_.useLog(log);
}

ScopedRunLog::~ScopedRunLog() {
    context_.useLog(previous_);
}

// The context can be neither copied nor moved, so it is built directly in the caller's object by
// this return.
RunContext programRunContext(LogSink& log, std::string_view program) {
    return RunContext(settings::currentSettings(settingChecks()), settings::builtInPublicKey(),
                      settings::requireSignedList(), downloader::processCaSearch(), log, program);
}

} // namespace telmorax::veri
