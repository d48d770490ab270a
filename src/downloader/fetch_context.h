#pragma once

#include "core/progress_log.h"
#include "downloader/http_client.h"
#include "downloader/proxy/proxy.h"
#include "downloader/tls/ca_search.h"
#include "downloader/tls/tls.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// What the fetches of a program share: the update server's root as configured, the sources of the
// proxy, the TLS context (with its kept sessions), the HTTP/2 connections (SharedConnections), the
// one client whose connection is kept from one fetch to the next while the server keeps it open,
// and the sink of the fetches' lines. Used by one thread at a time; the fetches of other threads
// take a lane of their own (the lane constructor), which shares the TLS context and the HTTP/2
// connections and has its own client and sink.
class FetchContext {
public:
    // Makes the context for serverRoot (checked at the first fetch), trusting the CA bundle that
    // caSearch finds; log must outlive the context or be replaced by useLog before it ends.
    FetchContext(std::string serverRoot, CaSearch caSearch, LogSink& log);
    // Makes a lane of shared for another thread: the same server root, proxy sources and TLS
    // context (shared, which must outlive the lane), HTTP/2 connections and time-outs, a client
    // and HTTP/1.1 connection of its own, no stop flag, no watch, and log as its sink.
    FetchContext(FetchContext& shared, LogSink& log);
    FetchContext(const FetchContext&) = delete;
    FetchContext& operator=(const FetchContext&) = delete;

    // Returns the server root as configured (updateServerRoot checks it).
    [[nodiscard]] const std::string& serverRootSetting() const noexcept { return serverRoot_; }

    // Returns the sink of the lines.
    [[nodiscard]] LogSink& log() const noexcept { return *log_; }

    // Sends the lines from now on to log (the client's too).
    void useLog(LogSink& log) noexcept;

    // Returns the sources of the proxy of the fetches (none until useProxies).
    [[nodiscard]] const ProxySources& proxies() const noexcept { return proxies_; }

    // Takes the proxy of the fetches from now on from sources; the kept connection is closed.
    void useProxies(ProxySources sources);

    // Returns the kept client, made at the first call (raising the errors of its TLS context).
    HttpClient& client();

    // Closes the kept connection, if one is open (a shared HTTP/2 connection is only left).
    void closeConnection() noexcept;

    // Returns how many streams the client's HTTP/2 connection allows in flight, 0 when its last
    // fetch went over HTTP/1.1 or it has none (HttpClient::sharedStreams).
    [[nodiscard]] std::uint32_t sharedStreams() const noexcept;

    // Makes the fetches from now on end with CancelledError soon after stop (not owned; null:
    // none) is set, also in the middle of a transfer.
    void useStop(const std::atomic<bool>* stop) noexcept;

    // Returns the stop flag in use (null: none).
    [[nodiscard]] const std::atomic<bool>* stopFlag() const noexcept { return stop_; }

    // Makes the connections from now on use timeouts (settings::networkTimeouts() until then; a
    // lane takes those of the context it was made of); returns nothing.
    void useTimeouts(settings::NetworkTimeouts timeouts) noexcept;

    // Returns the time-outs of the connections.
    [[nodiscard]] settings::NetworkTimeouts timeouts() const noexcept { return timeouts_; }

    // Tells watch (not owned; null: none) of every connection that the client opens from now on
    // (HttpClient::useWatch); returns nothing.
    void useWatch(ConnectionWatch* watch) noexcept;

    // Tells transfers (not owned; null: none) of the body of every file fetched from now on
    // (HttpClient::useTransferWatch); returns nothing.
    void useTransferWatch(TransferWatch* transfers) noexcept;

    // Makes every request and CONNECT from now on carry the user agent of program
    // (programUserAgent; until then that of the window program, "telmorax"); a lane takes that of
    // the context it was made of. Returns nothing.
    void useProgram(std::string_view program);

    // Returns the user agent of the requests.
    [[nodiscard]] const std::string& userAgent() const noexcept { return userAgent_; }

private:
    std::string serverRoot_;
    LogSink* log_;
    std::unique_ptr<TlsContext> ownTls_; // null in a lane
    TlsContext* tls_;
    const std::atomic<bool>* stop_ = nullptr;
    settings::NetworkTimeouts timeouts_ = settings::networkTimeouts();
    ConnectionWatch* watch_ = nullptr;
    TransferWatch* transfers_ = nullptr;
    ProxySources proxies_;
    std::string userAgent_ = programUserAgent("telmorax");
    std::shared_ptr<SharedConnections> sharedConnections_;
    std::optional<HttpClient> client_; // after tls_ and the shared connections: it ends first
};

// Makes fetch's fetches look at stop (when not null) for the lifetime of the object, then at the
// flag they looked at before.
class ScopedStopFlag {
public:
    ScopedStopFlag(FetchContext& fetch, const std::atomic<bool>* stop) noexcept
        : fetch_(fetch), previous_(fetch.stopFlag()) {
        if (stop != nullptr) {
            fetch_.useStop(stop);
        }
    }
    ~ScopedStopFlag() { fetch_.useStop(previous_); }
    ScopedStopFlag(const ScopedStopFlag&) = delete;
    ScopedStopFlag& operator=(const ScopedStopFlag&) = delete;

private:
    FetchContext& fetch_;
    const std::atomic<bool>* previous_;
};

} // namespace telmorax::downloader
