#pragma once

// The HTTP/2 connections that the clients of a program's fetches share (the run's own client and
// the fetch pool's lanes), one per target, so that every request of a run to one server goes as
// a stream of one connection; and the targets whose server answered with HTTP/1.1, for which each
// client keeps a connection of its own.

#include "downloader/http2/session.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace telmorax::downloader {

// The shared HTTP/2 connections by target (scheme, host, port and the proxy in between). Any
// thread may use it; at most one thread at a time opens the connection of a target.
class SharedConnections {
public:
    // What acquire found for a target.
    struct Found {
        std::shared_ptr<Http2Connection> connection; // one that takes streams: the request's
        bool open = false; // none: the caller opens it and ends with finishOpening
    };

    // Returns the connection of target that takes new streams; without one, when no other
    // thread opens it, makes the caller its opener (Found::open); while another thread opens it,
    // waits for its end, looking at stop (not owned; may be null; raises CancelledError once it is
    // set). For a target whose server answered with HTTP/1.1 returns neither: the caller opens a
    // connection of its own.
    Found acquire(const std::string& target, const std::atomic<bool>* stop);

    // What awaitOpened found: the connection (null: none that takes streams) and its target.
    struct Opened {
        std::shared_ptr<Http2Connection> connection;
        std::string target;
    };

    // Returns the connection to origin (scheme://host:port), direct or through whichever proxy
    // (a target of origin, or of origin + " via " and the proxy), once another thread has opened
    // it, when it takes streams; none when its server answered with HTTP/1.1 or its connection
    // takes no new stream. Waits while no connection to origin has been opened, looking at stop
    // (not owned; may be null; raises CancelledError once it is set).
    Opened awaitOpened(const std::string& origin, const std::atomic<bool>* stop);

    // Ends the caller's opening of target: with connection when the new connection speaks
    // HTTP/2, with http1 when its server chose HTTP/1.1, with neither when it could not be opened
    // (the next waiting thread opens it). Returns nothing.
    void finishOpening(const std::string& target, std::shared_ptr<Http2Connection> connection,
                       bool http1) noexcept;

    // Leaves the connection of target and what is known of its server, so that the next client
    // opens a new one (the connection ends once no stream uses it). Returns nothing.
    void forget(const std::string& target) noexcept;

private:
    struct Entry {
        std::shared_ptr<Http2Connection> connection;
        bool opening = false;
        bool http1 = false;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Entry> targets_;
};

} // namespace telmorax::downloader
