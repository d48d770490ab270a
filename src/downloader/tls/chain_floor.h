#pragma once

// The floor of keys and signatures that a server's chain must meet, as OpenSSL sets it for a
// security level: every key (the root's too) at least as strong as the level asks, every signature
// but the root's own over itself too. The TLS client's checks through OpenSSL apply it themselves;
// a source of trust that judges a chain by other means (the Windows chain engine) applies it here.

#include "platform/openssl.h"

#include <string>
#include <vector>

namespace telmorax::downloader {

// What the floor looks at in one certificate, as OpenSSL rates it.
struct CertificateStrength {
    std::string keyType;           // "RSA", "DSA", "EC", another algorithm's name; empty: unread
    int keyBits = 0;               // the key's size in bits
    int keySecurityBits = 0;       // the key's strength in bits of security
    std::string signatureDigest;   // "SHA256", "SHA1", "MD5", ...; empty: none of its own or unread
    int signatureSecurityBits = 0; // the certificate's signature's strength in bits of security
};

// Returns the bits of security that OpenSSL's security level asks of keys and signatures: 0 for
// level 0 and below (no floor), 80, 112, 128, 192 and 256 for levels 1 to 5 (and above 5).
int securityLevelBits(int level) noexcept;

// Returns why a chain (the server's certificate first, the root last) falls below the floor of
// security level `level`, naming the first certificate that does and what of it ("the server's
// certificate has a 1024-bit RSA key, below 2048 bits"), or the empty text when it meets the
// floor; the root's signature is not judged. Throws only std::bad_alloc.
std::string chainFloorFault(const std::vector<CertificateStrength>& chain, int level);

// Returns the strength of certificate as OpenSSL rates it (its key through EVP_PKEY security bits,
// its signature through X509_get_signature_info); what cannot be read stays empty and 0, which no
// floor above level 0 lets pass. Throws only std::bad_alloc.
CertificateStrength certificateStrength(X509* certificate);

} // namespace telmorax::downloader
