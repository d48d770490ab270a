#include "core/errors.h"
#include "platform/network.h"
#include "platform/system_error.h"

#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telmorax::platform {
namespace {

// Owns the result list of getaddrinfo.
class AddressList {
public:
    explicit AddressList(addrinfo* list) noexcept : list_(list) {}
    ~AddressList() {
        if (list_ != nullptr) {
            ::freeaddrinfo(list_);
        }
    }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    [[nodiscard]] const addrinfo* get() const noexcept { return list_; }

private:
    addrinfo* list_;
};

// Owns a socket descriptor.
class PosixConnection final : public TcpConnection {
public:
    explicit PosixConnection(int fd) noexcept : fd_(fd) {}
    ~PosixConnection() override { ::close(fd_); }
    PosixConnection(const PosixConnection&) = delete;
    PosixConnection& operator=(const PosixConnection&) = delete;

    std::size_t readSome(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, size, 0);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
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
            if (sent < 0) {
                throw lastSystemError();
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<TcpConnection> connectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (status != 0) {
        throw OSError(::gai_strerror(status), status == EAI_SYSTEM ? errno : status);
    }
    const AddressList addresses(found);
    OSError last("no address", 0);
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = lastSystemError();
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            return std::make_unique<PosixConnection>(fd);
        }
        last = lastSystemError();
        ::close(fd);
    }
    throw last;
}

} // namespace telmorax::platform
