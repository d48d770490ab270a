#include "downloader/fetch_context.h"

#include <utility>

namespace telmorax::downloader {

FetchContext::FetchContext(std::string serverRoot, CaSearch caSearch, LogSink& log)
    : serverRoot_(std::move(serverRoot)), log_(&log),
      ownTls_(std::make_unique<TlsContext>(std::move(caSearch))), tls_(ownTls_.get()),
      sharedConnections_(std::make_shared<SharedConnections>()) {}

FetchContext::FetchContext(FetchContext& shared, LogSink& log)
    : serverRoot_(shared.serverRoot_), log_(&log), tls_(shared.tls_), timeouts_(shared.timeouts_),
      proxies_(shared.proxies_), userAgent_(shared.userAgent_),
      sharedConnections_(shared.sharedConnections_) {}

HttpClient& FetchContext::client() {
    if (!client_) {
        client_.emplace(*tls_);
        client_->useSharedConnections(*sharedConnections_);
        for (const std::string& notice : tls_->takeRootNotices()) {
            logLine(*log_, notice);
        }
        client_->useStop(stop_);
        client_->useProxies(proxies_);
        client_->useTimeouts(timeouts_);
        client_->useWatch(watch_);
        client_->useTransferWatch(transfers_);
        client_->useLog(log_);
        client_->useUserAgent(userAgent_);
    }
    return *client_;
}

void FetchContext::useLog(LogSink& log) noexcept {
    log_ = &log;
    if (client_) {
        client_->useLog(log_);
        client_->useUserAgent(userAgent_);
    }
}

void FetchContext::useProxies(ProxySources sources) {
    proxies_ = std::move(sources);
    if (client_) {
        client_->useProxies(proxies_);
    }
}

void FetchContext::closeConnection() noexcept {
    if (client_) {
        client_->close();
    }
}

std::uint32_t FetchContext::sharedStreams() const noexcept {
    return client_ ? client_->sharedStreams() : 0;
}

void FetchContext::useStop(const std::atomic<bool>* stop) noexcept {
    stop_ = stop;
    if (client_) {
        client_->useStop(stop);
    }
}

void FetchContext::useTimeouts(settings::NetworkTimeouts timeouts) noexcept {
    timeouts_ = timeouts;
    if (client_) {
        client_->useTimeouts(timeouts);
    }
}

void FetchContext::useWatch(ConnectionWatch* watch) noexcept {
    watch_ = watch;
    if (client_) {
        client_->useWatch(watch);
    }
}

void FetchContext::useTransferWatch(TransferWatch* transfers) noexcept {
    transfers_ = transfers;
    if (client_) {
        client_->useTransferWatch(transfers);
    }
}

void FetchContext::useProgram(std::string_view program) {
    userAgent_ = programUserAgent(program);
    if (client_) {
        client_->useUserAgent(userAgent_);
    }
}

} // namespace telmorax::downloader
