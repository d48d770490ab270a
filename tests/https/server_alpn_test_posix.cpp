// The fixture's web servers as an HTTP/2 client meets them: each TLS server of nginx, Apache httpd
// (mod_http2) and lighttpd picks h2 by ALPN when the client offers it and then speaks HTTP/2 (its
// first frame is SETTINGS), and HTTP/1.1 when the client offers http/1.1 alone or nothing; Apache
// httpd with KeepAlive Off stays at HTTP/1.1. OpenSSL's client directly, natively.
#include "https_fixture.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace telmorax::testing {
namespace {

// What ALPN picked on one connection, and the first bytes the server sent after the client's
// first words in that protocol.
struct Exchange {
    std::string protocol; // empty: ALPN picked nothing
    std::string firstBytes;
};

std::string opensslError() {
    const unsigned long code = ERR_get_error();
    char text[256] = "";
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Connects to 127.0.0.1:PORT over TLS offering the protocols OFFER (ALPN wire form, empty: no
// ALPN), sends the connection preface with an empty SETTINGS frame when h2 was picked and a
// GET of /hello.txt otherwise, and reads what the server answers first (at most 64 bytes, 10 s).
Exchange exchange(int port, const std::vector<std::string>& offer) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                    &SSL_CTX_free);
    if (!context) {
        throw std::runtime_error("SSL_CTX_new: " + opensslError());
    }
    // The servers' certificates are the point of other tests; here only the protocol counts.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);

    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) {
        throw std::runtime_error("socket failed");
    }
    const std::unique_ptr<int, void (*)(int*)> closer(new int(socket), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    timeval bound{10, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }

    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    SSL_set_fd(ssl.get(), socket);
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    std::string wire;
    for (const std::string& protocol : offer) {
        wire += static_cast<char>(protocol.size());
        wire += protocol;
    }
    if (!wire.empty() &&
        SSL_set_alpn_protos(ssl.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned int>(wire.size())) != 0) {
        throw std::runtime_error("SSL_set_alpn_protos failed");
    }
    if (SSL_connect(ssl.get()) != 1) {
        throw std::runtime_error("TLS handshake with port " + std::to_string(port) +
                                 " failed: " + opensslError());
    }

    Exchange result;
    const unsigned char* picked = nullptr;
    unsigned int pickedLength = 0;
    SSL_get0_alpn_selected(ssl.get(), &picked, &pickedLength);
    result.protocol.assign(reinterpret_cast<const char*>(picked), pickedLength);

    std::string words;
    if (result.protocol == "h2") {
        // The client's connection preface, then a SETTINGS frame without settings.
        words = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
        words += std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
    } else {
        words = "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    }
    if (SSL_write(ssl.get(), words.data(), static_cast<int>(words.size())) !=
        static_cast<int>(words.size())) {
        throw std::runtime_error("cannot write to port " + std::to_string(port));
    }
    char buffer[64];
    while (result.firstBytes.size() < 9) {
        const int read = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (read <= 0) {
            break;
        }
        result.firstBytes.append(buffer, static_cast<std::size_t>(read));
    }
    return result;
}

// True when BYTES begin with the header of a SETTINGS frame (type 4) on stream 0, without ACK:
// the server's connection preface.
bool beginsWithServerSettings(const std::string& bytes) {
    if (bytes.size() < 9) {
        return false;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const bool streamZero = (byte(5) & 0x7f) == 0 && byte(6) == 0 && byte(7) == 0 && byte(8) == 0;
    return byte(3) == 0x04 && (byte(4) & 0x01) == 0 && streamZero;
}

struct AlpnCase {
    const char* server;          // a name of webServers, or "nginx-wrong-host", "nginx-other-ca"
    std::vector<std::string> offer;
    const char* picked;          // what ALPN picks: "h2", "http/1.1" or "" (nothing)
};

// Names the case in a failure's message.
void PrintTo(const AlpnCase& c, std::ostream* out) {
    *out << c.server << " offered {";
    for (const std::string& protocol : c.offer) {
        *out << ' ' << protocol;
    }
    *out << " }";
}

int portOf(const std::string& server) {
    if (server == "nginx-wrong-host") {
        return httpsFixture().wrongHostPort;
    }
    if (server == "nginx-other-ca") {
        return httpsFixture().otherCaPort;
    }
    return webServer(server).port;
}

class ServerAlpn : public ::testing::TestWithParam<AlpnCase> {};

TEST_P(ServerAlpn, PicksTheProtocolAndSpeaksIt) {
    const AlpnCase& c = GetParam();
    const Exchange result = exchange(portOf(c.server), c.offer);
    EXPECT_EQ(result.protocol, c.picked);
    if (result.protocol == "h2") {
        EXPECT_TRUE(beginsWithServerSettings(result.firstBytes))
            << "the first bytes after the preface are no SETTINGS frame: "
            << ::testing::PrintToString(result.firstBytes);
    } else {
        EXPECT_EQ(result.firstBytes.substr(0, 9), "HTTP/1.1 ")
            << ::testing::PrintToString(result.firstBytes);
    }
}

const std::vector<std::string> h2First{"h2", "http/1.1"};
const std::vector<std::string> http11Alone{"http/1.1"};
const std::vector<std::string> nothing{};

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerAlpn,
    ::testing::Values(AlpnCase{"nginx", h2First, "h2"}, AlpnCase{"nginx", http11Alone, "http/1.1"},
                      AlpnCase{"nginx", nothing, ""},
                      AlpnCase{"nginx-wrong-host", h2First, "h2"},
                      AlpnCase{"nginx-other-ca", h2First, "h2"},
                      AlpnCase{"apache-deflate", h2First, "h2"},
                      AlpnCase{"apache-deflate", http11Alone, "http/1.1"},
                      AlpnCase{"apache-deflate", nothing, ""},
                      AlpnCase{"apache-close", h2First, "http/1.1"},
                      AlpnCase{"apache-close", nothing, ""},
                      AlpnCase{"lighttpd", h2First, "h2"},
                      AlpnCase{"lighttpd", http11Alone, "http/1.1"},
                      AlpnCase{"lighttpd", nothing, ""}),
    [](const ::testing::TestParamInfo<AlpnCase>& info) {
        std::string name = info.param.server;
        name += info.param.offer.empty() ? "_NoAlpn"
                : info.param.offer.size() == 1 ? "_Http11Alone"
                                               : "_H2Offered";
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

} // namespace
} // namespace telmorax::testing
