#include "core/errors.h"
#include "core/scoped_handle.h"
#include "platform/descriptor_posix.h"
#include "platform/network.h"
#include "platform/network_backend.h"
#include "platform/system_error.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace telmorax::platform {
namespace {

void freeAddresses(addrinfo* list) noexcept {
    ::freeaddrinfo(list);
}

// Owns the result list of getaddrinfo.
using AddressList = ScopedHandle<PointerHandleTraits<addrinfo*, freeAddresses>>;

// Owns a socket descriptor.
using Socket = FileDescriptor;

// Owns a socket descriptor.
bool stopped(const std::atomic<bool>* stop) noexcept {
    return stop != nullptr && stop->load(std::memory_order_acquire);
}

// Waits until fd is ready for events, looking at stop between slices of the wait; returns false
// when the seconds have passed first. Raises CancelledError once stop is set.
bool waitReady(int fd, short events, int seconds, const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (stopped(stop)) {
            throw CancelledError();
        }
        pollfd wait{fd, events, 0};
        const int ready = ::poll(&wait, 1, stopPollMilliseconds);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            throw lastSystemError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

class PosixConnection final : public TcpConnection {
public:
    PosixConnection(Socket socket, int stallSeconds, const std::atomic<bool>* stop) noexcept
        : socket_(std::move(socket)), fd_(socket_.get()), stallSeconds_(stallSeconds),
          stop_(stop) {}
    PosixConnection(const PosixConnection&) = delete;
    PosixConnection& operator=(const PosixConnection&) = delete;

    std::size_t readSome(char* buffer, std::size_t size) override {
        if (!waitReady(fd_, POLLIN, stallSeconds_, stop_)) {
            throw systemError(ETIMEDOUT); // no byte within the stall time-out
        }
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, size, 0);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                throw systemError(ETIMEDOUT); // no byte within the stall time-out
            }
            if (errno != EINTR) {
                throw lastSystemError();
            }
        }
    }

    void writeAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                throw systemError(ETIMEDOUT);
            }
            if (sent < 0) {
                throw lastSystemError();
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    bool hasPendingInput() noexcept override {
        return awaitInput(0);
    }

    bool awaitInput(int milliseconds) noexcept override {
        for (;;) {
            pollfd now{fd_, POLLIN, 0};
            const int ready = ::poll(&now, 1, milliseconds);
            if (ready >= 0) {
                return ready > 0; // POLLIN, POLLHUP or POLLERR: a read would not wait
            }
            if (errno != EINTR) {
                return true; // a connection that cannot be asked is not fit for another request
            }
        }
    }

    void useStop(const std::atomic<bool>* stop) noexcept override { stop_ = stop; }

private:
    Socket socket_;
    int fd_;
    int stallSeconds_;
    const std::atomic<bool>* stop_;
};

// Connects fd to address within seconds; returns 0 or the errno value of the failure (ETIMEDOUT
// when the time ran out). The descriptor is blocking again afterwards.
int connectWithin(int fd, const addrinfo& address, int seconds, const std::atomic<bool>* stop) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    int result = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        result = errno;
        if (result == EINPROGRESS) {
            socklen_t size = sizeof result;
            // Raises what the wait raises (a failed poll, a stop); the caller owns the socket.
            if (!waitReady(fd, POLLOUT, seconds, stop)) {
                result = ETIMEDOUT;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
                result = errno;
            }
        }
    }
    if (result == 0 && ::fcntl(fd, F_SETFL, flags) != 0) {
        result = errno;
    }
    return result;
}

// Makes every read and write of fd give up after seconds without progress.
void setStallTimeout(int fd, int seconds) {
    const timeval limit{seconds, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        throw lastSystemError();
    }
}

} // namespace

namespace {

class PosixAddresses final : public backend::ResolvedAddresses {
public:
    explicit PosixAddresses(addrinfo* found) : list_(found) {
        for (const addrinfo* a = list_.get(); a != nullptr; a = a->ai_next) {
            entries_.push_back(a);
        }
    }

    [[nodiscard]] std::size_t size() const noexcept override { return entries_.size(); }

    std::unique_ptr<TcpConnection> connect(std::size_t index, int connectSeconds,
                                           int stallSeconds,
                                           const std::atomic<bool>* stop) override {
        const addrinfo& a = *entries_.at(index);
        Socket socket(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol));
        if (!socket.valid()) {
            throw lastSystemError();
        }
        if (const int failure = connectWithin(socket.get(), a, connectSeconds, stop);
            failure != 0) {
            throw systemError(failure);
        }
        setStallTimeout(socket.get(), stallSeconds);
        // Each write goes out at once: the requests of HTTP/2 streams and their window updates
        // are small, and would otherwise wait for the server's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return std::make_unique<PosixConnection>(std::move(socket), stallSeconds, stop);
    }

private:
    AddressList list_;
    std::vector<const addrinfo*> entries_;
};

} // namespace

namespace backend {

std::unique_ptr<ResolvedAddresses> resolve(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (status != 0) {
        throw OSError(::gai_strerror(status), status == EAI_SYSTEM ? errno : status);
    }
    return std::make_unique<PosixAddresses>(found);
}

} // namespace backend

OSError timedOutError() {
    return systemError(ETIMEDOUT);
}

} // namespace telmorax::platform
