#include "downloader/tls/tls.h"

#include "core/paths.h"
#include "core/scoped_handle.h"
#include "downloader/http/url.h"
#include "downloader/http2/session.h"
#include "downloader/tls/ca_search.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/openssl_handles.h"

#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace telmorax::downloader {
namespace {

constexpr const char* cipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:ECDHE-ECDSA-"
    "AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-"
    "GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-"
    "SHA256:DHE-RSA-AES256-GCM-SHA384";
constexpr const char* tls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

constexpr int tlsSecurityLevel = 2;
constexpr int ctrlSetEcdhAuto = 94;
constexpr int ctrlMode = 33;
constexpr long modeAutoRetry = 4;
constexpr int ctrlSetTlsextHostname = 55;
constexpr long nameTypeHostName = 0;

template <typename Function> Function requiredOptional(const char* name) {
    const auto function = platform::optionalOpenSslFunction<Function>(name);
    if (function == nullptr) {
        throw LibraryError(std::string("could not find symbol: ") + name);
    }
    return function;
}

unsigned long libraryVersion() {
    using Version = unsigned long (*)();
    if (const auto version = platform::optionalOpenSslFunction<Version>("OpenSSL_version_num")) {
        return version();
    }
    return requiredOptional<Version>("SSLeay")();
}

// The index of the SSL objects' application data, which holds the connection's ChainCheck.
constexpr int chainCheckIndex = 0;

// What the check of a connection's server chain found, for the connection's failure message.
struct ChainCheck {
    std::string host;
    bool refused = false;     // neither the bundle nor the trust beyond it verified the chain
    std::string bundleReason; // why the bundle refused it
    std::string beyondReason; // why the trust beyond the bundle refused it
    std::string beyondSource; // the part of that trust that judged, when it names one
};

// The check of the server's chain (SSL_CTX_set_cert_verify_callback): OpenSSL's own check against
// the CA bundle with the connection's host; when it fails, the trust beyond the bundle
// (`source`), whose acceptance clears the check's error, so that the handshake goes on and the
// session records a verified peer.
int checkServerChain(X509_STORE_CTX* check, void* source) noexcept {
    const auto& f = platform::openSsl();
    if (f.X509_verify_cert(check) == 1) {
        return 1;
    }
    auto* const ssl = static_cast<SSL*>(
        f.X509_STORE_CTX_get_ex_data(check, f.SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* const record = ssl != nullptr
                             ? static_cast<ChainCheck*>(f.SSL_get_ex_data(ssl, chainCheckIndex))
                             : nullptr;
    if (record == nullptr || f.X509_STORE_CTX_get0_cert(check) == nullptr) {
        return 0;
    }
    const int bundleError = f.X509_STORE_CTX_get_error(check);
    TrustVerdict verdict = static_cast<TrustSource*>(source)->verify(check, record->host);
    if (verdict.trusted) {
        f.X509_STORE_CTX_set_error(check, X509_V_OK);
        return 1;
    }
    record->refused = true;
    try {
        record->bundleReason = f.X509_verify_cert_error_string(bundleError);
        record->beyondReason = std::move(verdict.reason);
        record->beyondSource = std::move(verdict.source);
    } catch (...) {
        // The message then lacks the reasons.
    }
    return 0;
}

// Adds the certificates of each file of the roots folder that rootFileNames chooses to the store
// of context, the folder and each file only when administrators alone may change them (a file
// that does not load whole adds nothing); returns one line for the folder or each file skipped.
std::vector<std::string> loadFurtherRoots(SSL_CTX* context, const std::string& directory) {
    std::vector<std::string> skipped;
    if (directory.empty() || !platform::pathExists(directory)) {
        return skipped;
    }
    if (std::string refusal = rootsFolderRefusal(directory); !refusal.empty()) {
        skipped.push_back(std::move(refusal));
        return skipped;
    }
    std::vector<std::string> names;
    try {
        names = platform::listDirectory(directory);
    } catch (const Error& error) {
        skipped.push_back("Ordner der Stammzertifikate nicht lesbar, \xC3\xBC"
                          "bersprungen: " +
                          platform::displayPath(directory) + ": " + error.message());
        return skipped;
    }
    const auto& ssl = platform::openSsl();
    for (const std::string& name : rootFileNames(std::move(names))) {
        const std::string file = joinPath(directory, name);
        if (std::string refusal = rootFileRefusal(file); !refusal.empty()) {
            skipped.push_back(std::move(refusal));
            continue;
        }
        const std::string native = platform::displayPath(file);
        // PEM_X509_INFO_read_bio reads the whole file before it adds a certificate: a file that
        // does not load adds none.
        const bool ok = ssl.SSL_CTX_load_verify_locations(context, native.c_str(), nullptr) == 1;
        ssl.ERR_clear_error();
        if (!ok) {
            skipped.push_back("Stammzertifikat \xC3\xBC"
                              "bersprungen, die Datei l\xC3\xA4sst sich nicht laden: " +
                              native);
        }
    }
    return skipped;
}

TlsContext::ContextHandle createContext(const CaSearch& search, TrustSource& beyond,
                                        std::string& loadedBundle,
                                        std::vector<std::string>& notices) {
    const auto& ssl = platform::openSsl();
    using Method = const SSL_METHOD* (*)();
    auto method = platform::optionalOpenSslFunction<Method>("TLS_method");
    if (method == nullptr) {
        method = platform::optionalOpenSslFunction<Method>("SSLv23_method");
    }
    if (method == nullptr) {
        throw LibraryError("Could not load TLS_method nor SSLv23_method");
    }
    TlsContext::ContextHandle context(ssl.SSL_CTX_new(method()));
    if (context.get() == nullptr) {
        throw SslError("Failed to create TLS context");
    }
    // Security level 2 whatever the library was built with (Debian's has it, OpenSSL's own
    // default, as in the Windows DLLs, is 1): keys of at least 2048 bits (EC: 224), no
    // signatures with SHA-1 or MD5. The trust beyond the bundle applies the same floor.
    ssl.SSL_CTX_set_security_level(context.get(), tlsSecurityLevel);
    if (ssl.SSL_CTX_set_cipher_list(context.get(), cipherList) != 1) {
        throw sslError(SSL_ERROR_SSL);
    }
    const unsigned long version = libraryVersion();
    if (version > 0x10100FFFul && version != 0x20000000ul) {
        using Suites = int (*)(SSL_CTX*, const char*);
        if (requiredOptional<Suites>("SSL_CTX_set_ciphersuites")(context.get(), tls13Suites) != 1) {
            throw sslError(SSL_ERROR_SSL);
        }
    }
    if (version <= 0x100FFFFFul || version == 0x20000000ul) {
        if (ssl.SSL_CTX_ctrl(context.get(), ctrlSetEcdhAuto, 1, nullptr) != 1) {
            throw sslError(SSL_ERROR_SSL);
        }
    }
    ssl.SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    ssl.SSL_CTX_set_cert_verify_callback(context.get(), checkServerChain, &beyond);
    ssl.SSL_CTX_ctrl(context.get(), ctrlMode, modeAutoRetry, nullptr);

    const std::string loaded = loadCaBundle(
        search.programDirectory, search.pathVariable, search.separator,
        [](const std::string& file) { return platform::isFile(file); },
        [&](const std::string& file) {
            const std::string native = platform::displayPath(file);
            const bool ok =
                ssl.SSL_CTX_load_verify_locations(context.get(), native.c_str(), nullptr) == 1;
            ssl.ERR_clear_error();
            return ok;
        });
    if (loaded.empty()) {
        throw IOError("No SSL/TLS CA certificates found.");
    }
    loadedBundle = platform::displayPath(loaded);
    notices = loadFurtherRoots(context.get(), search.rootsDirectory);
    return context;
}

// The optional functions of session resumption (OpenSSL 1.1.1 and later); resumption is left out
// when any is missing.
struct SessionFunctions {
    decltype(&::SSL_get1_session) get1 =
        platform::optionalOpenSslFunction<decltype(&::SSL_get1_session)>("SSL_get1_session");
    decltype(&::SSL_set_session) set =
        platform::optionalOpenSslFunction<decltype(&::SSL_set_session)>("SSL_set_session");
    decltype(&::SSL_SESSION_free) free =
        platform::optionalOpenSslFunction<decltype(&::SSL_SESSION_free)>("SSL_SESSION_free");
    decltype(&::SSL_SESSION_is_resumable) resumable =
        platform::optionalOpenSslFunction<decltype(&::SSL_SESSION_is_resumable)>(
            "SSL_SESSION_is_resumable");
    decltype(&::SSL_set_shutdown) setShutdown =
        platform::optionalOpenSslFunction<decltype(&::SSL_set_shutdown)>("SSL_set_shutdown");
    [[nodiscard]] bool available() const noexcept {
        return get1 != nullptr && set != nullptr && free != nullptr && resumable != nullptr &&
               setShutdown != nullptr;
    }
};

const SessionFunctions& sessionFunctions() noexcept {
    static const SessionFunctions functions;
    return functions;
}

// A TLS client connection through memory BIOs: the TLS library reads what the socket received
// and its output is written to the socket. It offers the session that the context's previous
// connection to the same host and port left, and leaves its own session for the next one.
class TlsConnection final : public Connection {
    // How many times hasPendingInput takes records without data before it gives up on a
    // connection that keeps sending them.
    static constexpr int maxPendingRounds = 16;

public:
    TlsConnection(TlsContext& tls, std::unique_ptr<platform::TcpConnection> tcp,
                  const std::string& host, int port)
        : tls_(tls), tcp_(std::move(tcp)), sslObject_(platform::openSsl().SSL_new(tls.get())),
          ssl_(sslObject_.get()), sessionKey_(host + ":" + std::to_string(port)) {
        chainCheck_.host = host;
        // From here on sslObject_ frees the SSL object (and the BIOs handed to it) also when
        // the setup below fails.
        const auto& f = platform::openSsl();
        if (ssl_ == nullptr) {
            throw sslError(SSL_ERROR_SSL);
        }
        platform::BioHandle in(f.BIO_new(f.BIO_s_mem()));
        platform::BioHandle out(f.BIO_new(f.BIO_s_mem()));
        if (in.get() == nullptr || out.get() == nullptr) {
            throw sslError(SSL_ERROR_SSL);
        }
        f.SSL_set_bio(ssl_, in.get(), out.get()); // the SSL object owns both from here on
        in_ = in.release();
        out_ = out.release();
        if (isIpLiteral(host)) {
            if (f.X509_VERIFY_PARAM_set1_ip_asc(f.SSL_get0_param(ssl_), host.c_str()) != 1) {
                throw sslError(SSL_ERROR_SSL);
            }
        } else {
            f.SSL_ctrl(ssl_, ctrlSetTlsextHostname, nameTypeHostName,
                       const_cast<char*>(host.c_str()));
            if (f.SSL_set1_host(ssl_, host.c_str()) != 1) {
                throw sslError(SSL_ERROR_SSL);
            }
        }
        if (f.SSL_set_ex_data(ssl_, chainCheckIndex, &chainCheck_) != 1) {
            throw sslError(SSL_ERROR_SSL);
        }
        f.SSL_set_connect_state(ssl_);
        offerProtocols();
        const SessionFunctions& sessions = sessionFunctions();
        if (sessions.available()) {
            tls_.offerSession(sessionKey_, [&](SSL_SESSION* cached) {
                sessions.set(ssl_, cached); // a refused one means a full handshake
            });
        }
    }

    // Leaves the session of a connection that ended without a failure, when it can be resumed,
    // for the next connection.
    ~TlsConnection() override {
        const SessionFunctions& sessions = sessionFunctions();
        if (failed_ || !sessions.available()) {
            return;
        }
        TlsContext::SessionHandle session(sessions.get1(ssl_));
        if (session.get() != nullptr && sessions.resumable(session.get()) == 1) {
            // Closed by us after a whole answer: without this mark the library would take the
            // connection for a broken one and spoil its session when it is freed.
            sessions.setShutdown(ssl_, SSL_SENT_SHUTDOWN);
            tls_.keepSession(sessionKey_, std::move(session));
        }
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    std::size_t readSome(char* buffer, std::size_t size) override {
        failed_ = true; // until the read has succeeded
        const std::size_t got = readOnce(buffer, size);
        failed_ = false;
        return got;
    }

    void writeAll(std::string_view bytes) override {
        failed_ = true; // until the write has succeeded
        writeOnce(bytes);
        failed_ = false;
    }

    // Data that the library holds, or records that arrived in the socket and hold data, the
    // server's close or a failure, is pending input; records without data (a session ticket, a
    // key update) are taken by the library and leave the connection as it was.
    bool hasPendingInput() override {
        const auto& f = platform::openSsl();
        try {
            for (int round = 0; round < maxPendingRounds; ++round) {
                if (f.SSL_pending(ssl_) > 0) {
                    return true;
                }
                if (f.BIO_ctrl_pending(in_) == 0) {
                    if (!tcp_->hasPendingInput()) {
                        return false;
                    }
                    if (!receive()) {
                        return true; // the server closed the connection
                    }
                }
                char byte = 0;
                const int got = f.SSL_read(ssl_, &byte, 1);
                if (got > 0) {
                    return true;
                }
                const int code = f.SSL_get_error(ssl_, got);
                if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
                    // The server's close_notify, or a failure: its session is not kept, and its
                    // errors are no later connection's.
                    failed_ = failed_ || code != SSL_ERROR_ZERO_RETURN;
                    f.ERR_clear_error();
                    return true;
                }
                flush(); // what the library answers to what it took
                if (code == SSL_ERROR_WANT_READ && f.BIO_ctrl_pending(in_) > 0) {
                    return true; // a record that has begun to arrive
                }
            }
        } catch (const Error&) {
            failed_ = true;
        }
        return true;
    }

    bool holdsInput() noexcept override {
        const auto& f = platform::openSsl();
        return f.SSL_pending(ssl_) > 0 || f.BIO_ctrl_pending(in_) > 0;
    }

    bool awaitInput(int milliseconds) noexcept override { return tcp_->awaitInput(milliseconds); }

    void useStop(const std::atomic<bool>* stop) noexcept override { tcp_->useStop(stop); }

    std::string applicationProtocol() override {
        failed_ = true; // until the handshake has succeeded
        handshake();
        failed_ = false;
        using Selected = void (*)(const SSL*, const unsigned char**, unsigned int*);
        const auto selected = platform::optionalOpenSslFunction<Selected>("SSL_get0_alpn_selected");
        if (selected == nullptr) {
            return {};
        }
        const unsigned char* name = nullptr;
        unsigned int length = 0;
        selected(ssl_, &name, &length);
        return name == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(name), length);
    }

private:
    // Offers the protocols of alpnOffer by ALPN, where the build has HTTP/2 and the library
    // can (OpenSSL 1.0.2 and later); otherwise the server chooses as without ALPN.
    void offerProtocols() {
        const std::string_view protocols = alpnOffer();
        if (protocols.empty()) {
            return;
        }
        using SetProtocols = int (*)(SSL*, const unsigned char*, unsigned int);
        const auto set = platform::optionalOpenSslFunction<SetProtocols>("SSL_set_alpn_protos");
        if (set != nullptr &&
            set(ssl_, reinterpret_cast<const unsigned char*>(protocols.data()),
                static_cast<unsigned int>(protocols.size())) != 0) {
            throw sslError(SSL_ERROR_SSL);
        }
    }

    // Runs the handshake when it has not run yet.
    void handshake() {
        using Handshake = int (*)(SSL*);
        const auto run = requiredOptional<Handshake>("SSL_do_handshake");
        const auto& f = platform::openSsl();
        for (;;) {
            const int done = run(ssl_);
            if (done == 1) {
                flush();
                return;
            }
            awaitProgress(f.SSL_get_error(ssl_, done));
        }
    }

    // Moves a call of the library that wants the network on: its bytes sent, and for
    // SSL_ERROR_WANT_READ more received (a connection closed meanwhile raises); raises failure
    // for any other code.
    void awaitProgress(int code) {
        if (code == SSL_ERROR_WANT_READ) {
            flush();
            if (!receive()) {
                throw sslError(SSL_ERROR_ZERO_RETURN);
            }
        } else if (code == SSL_ERROR_WANT_WRITE) {
            flush();
        } else {
            throw failure(code);
        }
    }

    std::size_t readOnce(char* buffer, std::size_t size) {
        const auto& f = platform::openSsl();
        const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        for (;;) {
            const int got = f.SSL_read(ssl_, buffer, want);
            if (got > 0) {
                return static_cast<std::size_t>(got);
            }
            const int code = f.SSL_get_error(ssl_, got);
            if (code == SSL_ERROR_WANT_READ) {
                flush();
                if (!receive()) {
                    return 0;
                }
            } else if (code == SSL_ERROR_WANT_WRITE) {
                flush();
            } else if (code == SSL_ERROR_ZERO_RETURN) {
                return 0;
            } else {
                throw failure(code);
            }
        }
    }

    void writeOnce(std::string_view bytes) {
        const auto& f = platform::openSsl();
        while (!bytes.empty()) {
            const int want = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
            const int sent = f.SSL_write(ssl_, bytes.data(), want);
            if (sent > 0) {
                flush();
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            awaitProgress(f.SSL_get_error(ssl_, sent));
        }
    }

    // Returns the error of a TLS operation that failed with SSL_get_error code `code`: for a
    // server's chain that no source of trust verified, the host and port and what each source
    // said.
    SslError failure(int code) {
        if (!chainCheck_.refused) {
            return sslError(code);
        }
        platform::openSsl().ERR_clear_error();
        SslError refused("certificate verify failed for " + sessionKey_ + " (cacert.pem: " +
                         tls_.caBundle() + ": " + chainCheck_.bundleReason + ", then " +
                         (chainCheck_.beyondSource.empty() ? tls_.beyondBundle().name()
                                                           : chainCheck_.beyondSource) +
                         ": " + chainCheck_.beyondReason + ")");
        refused.setCause(refused.message()); // names the host and port itself
        refused.setFailureClass(FailureClass::untrustedServer);
        return refused;
    }

    // Hands what the socket received to the TLS library; false when the peer has closed.
    bool receive() {
        char buffer[64 * 1024];
        const std::size_t got = tcp_->readSome(buffer, sizeof buffer);
        if (got == 0) {
            return false;
        }
        platform::openSsl().BIO_write(in_, buffer, static_cast<int>(got));
        return true;
    }

    // Sends what the TLS library wrote.
    void flush() {
        const auto& f = platform::openSsl();
        char buffer[16 * 1024];
        while (f.BIO_ctrl_pending(out_) > 0) {
            const int got = f.BIO_read(out_, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            tcp_->writeAll(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }

    TlsContext& tls_;
    std::unique_ptr<platform::TcpConnection> tcp_;
    platform::SslHandle sslObject_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    std::string sessionKey_; // host:port
    ChainCheck chainCheck_;  // the SSL object's application data
    bool failed_ = false;    // a read or write failed: the session is not kept
};

} // namespace

SslError sslError(int code) {
    const auto& f = platform::openSsl();
    switch (code) {
    case SSL_ERROR_SSL:
    case SSL_ERROR_SYSCALL: {
        const unsigned long error = f.ERR_peek_last_error();
        std::string text = error == 0 ? "No error reported." : f.ERR_error_string(error, nullptr);
        if (error == 0x14077410ul || error == 0x1407742Eul) {
            text = "Please upgrade your OpenSSL library, it does not support the necessary "
                   "protocols. OpenSSL error is: " +
                   text;
        }
        f.ERR_clear_error();
        return SslError(text);
    }
    case SSL_ERROR_ZERO_RETURN:
        return SslError("TLS/SSL connection failed to initiate, socket closed prematurely.");
    case SSL_ERROR_WANT_X509_LOOKUP:
        return SslError("Function for x509 lookup has been called.");
    default:
        return SslError("Unknown Error");
    }
}

void freeTlsContext(SSL_CTX* context) noexcept {
    using Free = void (*)(SSL_CTX*);
    if (const auto free = platform::optionalOpenSslFunction<Free>("SSL_CTX_free")) {
        free(context);
    }
}

void freeTlsSession(SSL_SESSION* session) noexcept {
    sessionFunctions().free(session);
}

TlsContext::TlsContext(CaSearch search) : TlsContext(std::move(search), systemTrust()) {}

TlsContext::TlsContext(CaSearch search, std::unique_ptr<TrustSource> beyondBundle)
    : search_(std::move(search)), beyondBundle_(std::move(beyondBundle)) {}

TlsContext::~TlsContext() = default;

SSL_CTX* TlsContext::get() {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!context_.valid()) {
        context_ = createContext(search_, *beyondBundle_, caBundle_, rootNotices_);
    }
    return context_.get();
}

std::vector<std::string> TlsContext::takeRootNotices() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(rootNotices_, {});
}

const std::string& TlsContext::caBundle() const noexcept {
    return caBundle_;
}

TrustSource& TlsContext::beyondBundle() const noexcept {
    return *beyondBundle_;
}

void TlsContext::offerSession(const std::string& hostAndPort,
                              const std::function<void(SSL_SESSION*)>& use) const {
    const std::lock_guard<std::mutex> guard(mutex_);
    const auto kept = sessions_.find(hostAndPort);
    if (kept != sessions_.end() && kept->second.get() != nullptr) {
        use(kept->second.get());
    }
}

void TlsContext::keepSession(const std::string& hostAndPort, SessionHandle session) noexcept {
    try {
        const std::lock_guard<std::mutex> guard(mutex_);
        sessions_[hostAndPort] = std::move(session);
    } catch (...) {
        // Without a kept session the next connection makes a full handshake.
    }
}

std::unique_ptr<Connection> tlsConnection(TlsContext& tls,
                                          std::unique_ptr<platform::TcpConnection> tcp,
                                          const std::string& host, int port) {
    return std::make_unique<TlsConnection>(tls, std::move(tcp), host, port);
}

} // namespace telmorax::downloader
