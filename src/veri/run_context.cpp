#include "veri/run_context.h"

#include "platform/system_proxy.h"

#include <utility>

namespace telmorax::veri {

RunContext::RunContext(platform::Settings settings, std::string publicKeyPem,
                       bool requireSignedList, downloader::CaSearch caSearch, LogSink& log)
    : settings_(std::move(settings)), publicKey_(std::move(publicKeyPem)),
      requireSignedList_(requireSignedList),
      fetch_(settings_.updateServerRoot, std::move(caSearch), log) {
    useParallelism(platform::runParallelism());
    fetch_.useProxies({std::nullopt, settings_.httpsProxy, settings_.noProxy,
                       downloader::lookedUpOnce([](const std::string& url) {
                           return downloader::systemProxySetting(platform::systemProxyFor(url));
                       }),
                       nullptr,
                       settings_.httpsProxyVariable.empty() ? "HTTPS_PROXY"
                                                            : settings_.httpsProxyVariable});
}

ScopedRunLog::ScopedRunLog(RunContext& context, LogSink& log) noexcept
    : context_(context), previous_(context.log()) {
    context_.useLog(log);
}

ScopedRunLog::~ScopedRunLog() {
    context_.useLog(previous_);
}

RunContext programRunContext(LogSink& log) {
    return RunContext(platform::currentSettings(), platform::builtInPublicKey(),
                      platform::requireSignedList(), downloader::processCaSearch(), log);
}

} // namespace telmorax::veri
