#include "core/errors.h"
#include "core/scoped_handle.h"
#include "platform/network.h"
#include "platform/network_backend.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"

#include <chrono>
#include <utility>
#include <vector>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace telmorax::platform {
namespace {

// Starts Winsock once for the process.
void ensureWinsock() {
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) {
        throw systemError(started);
    }
}

void freeAddresses(ADDRINFOW* list) noexcept {
    FreeAddrInfoW(list);
}

// Owns the result list of GetAddrInfoW.
using AddressList = ScopedHandle<PointerHandleTraits<ADDRINFOW*, freeAddresses>>;

// A SOCKET, closed with closesocket.
struct SocketTraits {
    using Type = SOCKET;
    static Type none() noexcept { return INVALID_SOCKET; }
    static bool holds(Type s) noexcept { return s != INVALID_SOCKET; }
    static void close(Type s) noexcept { closesocket(s); }
};
using Socket = ScopedHandle<SocketTraits>;

bool stopped(const std::atomic<bool>* stop) noexcept {
    return stop != nullptr && stop->load(std::memory_order_acquire);
}

// Waits until s is readable (or, with forConnect, connected or failed), looking at stop between
// slices of the wait; returns 1 when ready, 0 when the seconds have passed first, and for a
// connect that failed -1. Raises CancelledError once stop is set, OSError when select fails.
int waitReady(SOCKET s, bool forConnect, int seconds, const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (stopped(stop)) {
            throw CancelledError();
        }
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval slice{0, stopPollMilliseconds * 1000};
        const int count = forConnect ? select(0, nullptr, &ready, &failed, &slice)
                                     : select(0, &ready, nullptr, nullptr, &slice);
        if (count == SOCKET_ERROR) {
            throw systemError(WSAGetLastError());
        }
        if (count > 0) {
            return forConnect && FD_ISSET(s, &failed) ? -1 : 1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return 0;
        }
    }
}

// Owns a SOCKET.
class WinsockConnection final : public TcpConnection {
public:
    WinsockConnection(Socket socket, int stallSeconds, const std::atomic<bool>* stop) noexcept
        : owned_(std::move(socket)), socket_(owned_.get()), stallSeconds_(stallSeconds),
          stop_(stop) {}
    WinsockConnection(const WinsockConnection&) = delete;
    WinsockConnection& operator=(const WinsockConnection&) = delete;

    std::size_t readSome(char* buffer, std::size_t size) override {
        if (waitReady(socket_, false, stallSeconds_, stop_) == 0) {
            throw systemError(WSAETIMEDOUT); // no byte within the stall time-out
        }
        const int want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
        const int got = recv(socket_, buffer, want, 0);
        if (got == SOCKET_ERROR) {
            throw systemError(WSAGetLastError()); // WSAETIMEDOUT after the stall time-out
        }
        return static_cast<std::size_t>(got);
    }

    void writeAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            const int want =
                bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes.size());
            const int sent = send(socket_, bytes.data(), want, 0);
            if (sent == SOCKET_ERROR) {
                throw systemError(WSAGetLastError());
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    bool hasPendingInput() noexcept override {
        return awaitInput(0);
    }

    bool awaitInput(int milliseconds) noexcept override {
        fd_set readable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&failed);
        FD_SET(socket_, &readable);
        FD_SET(socket_, &failed);
        timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
        // Readable: bytes, the peer's close or a reset; SOCKET_ERROR: not fit for a request.
        return select(0, &readable, nullptr, &failed, &wait) != 0;
    }

    void useStop(const std::atomic<bool>* stop) noexcept override { stop_ = stop; }

private:
    Socket owned_;
    SOCKET socket_;
    int stallSeconds_;
    const std::atomic<bool>* stop_;
};

// Connects s to address within seconds; returns 0 or the Winsock error of the failure
// (WSAETIMEDOUT when the time ran out). The socket is blocking again afterwards.
int connectWithin(SOCKET s, const ADDRINFOW& address, int seconds,
                  const std::atomic<bool>* stop) {
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        return WSAGetLastError();
    }
    int result = 0;
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        result = WSAGetLastError();
        if (result == WSAEWOULDBLOCK) {
            // Raises what the wait raises (a failed select, a stop); the caller owns the socket.
            const int ready = waitReady(s, true, seconds, stop);
            int size = sizeof result;
            if (ready == 0) {
                result = WSAETIMEDOUT;
            } else if (ready < 0) {
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) !=
                        0 ||
                    result == 0) {
                    result = WSAECONNREFUSED;
                }
            } else {
                result = 0;
            }
        }
    }
    u_long blocking = 0;
    if (result == 0 && ioctlsocket(s, FIONBIO, &blocking) != 0) {
        result = WSAGetLastError();
    }
    return result;
}

// Makes every receive and send of s give up after seconds without progress.
void setStallTimeout(SOCKET s, int seconds) {
    const DWORD limit = static_cast<DWORD>(seconds) * 1000;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof limit) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof limit) != 0) {
        throw systemError(WSAGetLastError());
    }
}

} // namespace

namespace {

class WinsockAddresses final : public backend::ResolvedAddresses {
public:
    explicit WinsockAddresses(ADDRINFOW* found) : list_(found) {
        for (const ADDRINFOW* a = list_.get(); a != nullptr; a = a->ai_next) {
            entries_.push_back(a);
        }
    }

    [[nodiscard]] std::size_t size() const noexcept override { return entries_.size(); }

    std::unique_ptr<TcpConnection> connect(std::size_t index, int connectSeconds,
                                           int stallSeconds,
                                           const std::atomic<bool>* stop) override {
        const ADDRINFOW& a = *entries_.at(index);
        Socket socket(::socket(a.ai_family, a.ai_socktype, a.ai_protocol));
        if (!socket.valid()) {
            throw systemError(WSAGetLastError());
        }
        if (const int failure = connectWithin(socket.get(), a, connectSeconds, stop);
            failure != 0) {
            throw systemError(failure);
        }
        setStallTimeout(socket.get(), stallSeconds);
        // Each write goes out at once: the requests of HTTP/2 streams and their window updates
        // are small, and would otherwise wait for the server's delayed acknowledgement.
        const BOOL on = TRUE;
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on);
        return std::make_unique<WinsockConnection>(std::move(socket), stallSeconds, stop);
    }

private:
    AddressList list_;
    std::vector<const ADDRINFOW*> entries_;
};

} // namespace

namespace backend {

std::unique_ptr<ResolvedAddresses> resolve(const std::string& host, int port) {
    ensureWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const int status =
        GetAddrInfoW(toWide(host).c_str(), toWide(std::to_string(port)).c_str(), &hints, &found);
    if (status != 0) {
        throw systemError(status);
    }
    return std::make_unique<WinsockAddresses>(found);
}

} // namespace backend

OSError timedOutError() {
    return systemError(WSAETIMEDOUT);
}

} // namespace telmorax::platform
