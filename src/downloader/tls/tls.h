#pragma once

// TLS through memory BIOs: TlsContext, the client context made for a CaSearch and a source of trust
// beyond the bundle, by default the system's (tls/system_trust.h), which judges a chain that
// the bundle refused; the sessions kept for resumption.

#include "core/errors.h"
#include "core/scoped_handle.h"
#include "downloader/http/connection.h"
#include "downloader/tls/ca_search.h"
#include "downloader/tls/system_trust.h"
#include "platform/network.h"
#include "platform/openssl.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telmorax::downloader {

// Frees a TLS client context (nothing when the library is gone).
void freeTlsContext(SSL_CTX* context) noexcept;

// Frees a TLS session.
void freeTlsSession(SSL_SESSION* session) noexcept;

// The TLS side of the fetches that share it: the client context, made at its first use, and the
// session that the last connection to each host and port left (for resumption). The connections
// of several threads may share it (the client context's creation and the kept sessions are
// guarded by a mutex); it must outlive the connections made with it.
class TlsContext {
public:
    using ContextHandle = ScopedHandle<PointerHandleTraits<SSL_CTX*, freeTlsContext>>;
    using SessionHandle = ScopedHandle<PointerHandleTraits<SSL_SESSION*, freeTlsSession>>;

    // Makes the context that trusts the CA bundle that search finds (made at the first get) and,
    // for a server's chain that the bundle refuses, the system's trust (systemTrust).
    explicit TlsContext(CaSearch search);
    // Makes the context that trusts the CA bundle that search finds and, for a server's chain
    // that the bundle refuses, beyondBundle (which must not be null).
    TlsContext(CaSearch search, std::unique_ptr<TrustSource> beyondBundle);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Returns the client context, created at the first call: the version-flexible method, the
    // cipher lists, peer verification against the CA bundle that loadCaBundle finds together with
    // the files of search's roots folder that rootFileNames chooses (a file that does not load
    // is skipped: takeRootNotices) and, for a chain that they refuse, against the trust beyond
    // the bundle (with the same host check), auto-retry mode, no client certificate. A failed
    // creation keeps nothing and raises IOError, SslError or LibraryError.
    SSL_CTX* get();

    // Returns the lines of the files of the roots folder that the context's creation skipped, once
    // (the next call returns none).
    std::vector<std::string> takeRootNotices();

    // Returns the CA bundle file that the context loaded, in the system's form (empty before the
    // first get).
    [[nodiscard]] const std::string& caBundle() const noexcept;

    // Returns the source of trust that is asked when the CA bundle refuses a server's chain.
    [[nodiscard]] TrustSource& beyondBundle() const noexcept;

    // Hands the session kept for host:port, if any, to use while no other thread can replace it
    // (use must take its own reference, as SSL_set_session does); returns nothing.
    void offerSession(const std::string& hostAndPort,
                      const std::function<void(SSL_SESSION*)>& use) const;

    // Keeps session for host:port in place of the one before.
    void keepSession(const std::string& hostAndPort, SessionHandle session) noexcept;

private:
    CaSearch search_;
    std::unique_ptr<TrustSource> beyondBundle_;
    std::string caBundle_;                 // the file loaded, in the system's form
    std::vector<std::string> rootNotices_; // the roots folder's files skipped, not yet taken
    ContextHandle context_;
    std::map<std::string, SessionHandle> sessions_;
    mutable std::mutex mutex_; // guards context_, caBundle_, rootNotices_ and sessions_
};

// Returns the SslError for a failed TLS operation with SSL_get_error code `code`.
SslError sslError(int code);

// Returns a TLS client connection of tls over tcp for host and port: SNI unless host is an IP
// literal, and the certificate checked against host. A chain that neither the CA bundle nor the
// trust beyond it verifies fails the handshake with the SslError "certificate verify failed for
// host:port (cacert.pem: FILE: REASON, then SOURCE: REASON)". The handshake runs with the first
// write; it offers the session that tls keeps for host and port (TLS session resumption, where
// OpenSSL 1.1.1 or later is loaded), and the connection leaves its own there when it ends whole.
// Where the build has HTTP/2 it offers "h2" and "http/1.1" by ALPN (alpnOffer), and
// applicationProtocol runs the handshake and tells which the server chose.
std::unique_ptr<Connection> tlsConnection(TlsContext& tls,
                                          std::unique_ptr<platform::TcpConnection> tcp,
                                          const std::string& host, int port);

} // namespace telmorax::downloader
