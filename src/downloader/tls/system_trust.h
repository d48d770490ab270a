#pragma once

// Trust in TLS servers beyond the CA bundle: the sources that judge a server's chain once the
// bundle has refused it. On Windows the system's source is the chain engine of crypt32 with the
// certificate stores (so that a company root rolled out to them counts); natively OpenSSL's
// default verify paths stand in for the system's store.

#include "platform/openssl.h"

#include <memory>
#include <string>
#include <utility>

namespace telmorax::downloader {

// What a trust source said of a server's chain.
struct TrustVerdict {
    TrustVerdict() = default;
    // A verdict, with the part of the source that holds the chain's root when one is named.
    TrustVerdict(bool isTrusted, std::string why, std::string part = {})
        : trusted(isTrusted), reason(std::move(why)), source(std::move(part)) {}

    bool trusted = false;
    std::string reason; // why the chain is not trusted (empty when it is)
    std::string source; // the part of the source that holds the chain's root, named as name()
                        // names the source, when it says more; empty otherwise
};

// A source of trust that the TLS client asks when the CA bundle refused a server's chain.
class TrustSource {
public:
    TrustSource() = default;
    virtual ~TrustSource() = default;
    TrustSource(const TrustSource&) = delete;
    TrustSource& operator=(const TrustSource&) = delete;

    // Returns how failure messages name the source, e.g. "the Windows certificate store".
    [[nodiscard]] virtual std::string name() const = 0;

    // Returns whether the chain that the server sent (the leaf and the other certificates of
    // refusedCheck, the bundle's check that failed) is trusted for a TLS server named host (a
    // DNS name or an IP literal), under the parameters of refusedCheck (host, purpose, security
    // level); never throws: what keeps the check from running is a verdict that does not trust.
    [[nodiscard]] virtual TrustVerdict verify(X509_STORE_CTX* refusedCheck,
                                              const std::string& host) noexcept = 0;
};

// Returns the source that trusts the CA certificates of a PEM file (loaded at the first check;
// a file that does not load trusts nothing), named `name` in messages.
std::unique_ptr<TrustSource> caFileTrust(std::string file, std::string name);

// Returns the source of OpenSSL's default verify paths (the system's certificates, as
// SSL_CERT_FILE and SSL_CERT_DIR may redirect them), named after its file (when it is configured
// or there) and its directory, each with the variable that configured it; a verdict on a chain
// whose root it found names the file or the directory that holds the root.
std::unique_ptr<TrustSource> defaultPathsTrust();

// Returns the system's trust: on Windows the chain engine of crypt32 with the certificate stores
// (crypt32.dll bound at the first check, its absence a verdict that does not trust), natively
// defaultPathsTrust().
std::unique_ptr<TrustSource> systemTrust();

} // namespace telmorax::downloader
