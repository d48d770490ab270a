#pragma once

#include "core/errors.h"
#include "downloader/connection.h"
#include "platform/network.h"
#include "platform/openssl.h"

#include <memory>
#include <string>

namespace telmorax::downloader {

// Returns the TLS client context of the calling thread, created at the first call: the
// version-flexible method, the cipher lists, peer verification against the CA bundle that
// loadCaBundle finds, auto-retry mode, no client certificate. A failed creation stores nothing
// and raises IOError "No SSL/TLS CA certificates found.", SslError or LibraryError.
SSL_CTX* defaultTlsContext();

// Returns the SslError for a failed TLS operation with SSL_get_error code `code`.
SslError sslError(int code);

// Returns a TLS client connection over tcp for host and port: SNI unless host is an IP literal,
// and the certificate checked against host. The handshake runs with the first write; it offers
// the session that the calling thread's previous connection to host and port left (TLS session
// resumption, where OpenSSL 1.1.1 or later is loaded), and the connection leaves its own when it
// ends.
std::unique_ptr<Connection> tlsConnection(std::unique_ptr<platform::TcpConnection> tcp,
                                          const std::string& host, int port);

} // namespace telmorax::downloader
