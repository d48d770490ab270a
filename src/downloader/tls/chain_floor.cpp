/*
 * Judges a certificate chain against the strength that an OpenSSL security level asks, and words
 * the first shortfall as a sentence. certificateStrength reads one certificate through OpenSSL
 * into plain values; chainFloorFault takes these for the whole chain, turns the level into bits
 * and joins the failing certificate's place with the text of its key or signature fault. A key
 * that could not be read keeps an empty type, and so fails every level above 0.
 */
#include "downloader/tls/chain_floor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace telmorax::downloader {
namespace {

// Returns how the message names certificate `index` of a chain of `count`.
std::string certificateName(std::size_t index, std::size_t count) {
    if (index == 0) {
        return "the server's certificate";
    }
    // Index 0 is named first, so the only certificate of a chain of one is called the server's,
    // not the root.
    if (index + 1 == count) {
        return "the root";
    }
    return "the chain's certificate " + std::to_string(index + 1);
}

// Returns the smallest size in bits that a key of this type needs for `bits` of security, or 0
// when its size does not say its strength so plainly.
int smallestKeyBits(const std::string& type, int bits) {
    if (type == "RSA" || type == "RSA-PSS" || type == "DSA" || type == "DH") {
        // The sizes of NIST SP 800-57 that OpenSSL rates at the levels' bits.
        switch (bits) {
        case 80:
            return 1024;
        case 112:
            return 2048;
        case 128:
            return 3072;
        case 192:
            return 7680;
        // 256 bits, the one value left: level 0 has no floor, and chainFloorFault returns before
        // it gets here.
        default:
            return 15360;
        }
    }
    if (type == "EC") {
        // A curve gives about half its size in strength, so 128 bits ask for a 256-bit key.
        return 2 * bits;
    }
    return 0;
}

// Returns the digest's name as the messages write it: "SHA-1", "SHA-256", "MD5", "SHA3-256".
std::string digestName(const std::string& shortName) {
    // The digit test turns SHA256 into SHA-256; SHA3-256 has a digit at that place too and needs
    // its own exclusion to stay as it is.
    if (shortName.size() > 3 && shortName.compare(0, 3, "SHA") == 0 && shortName[3] >= '0' &&
        shortName[3] <= '9' && shortName.compare(0, 5, "SHA3-") != 0) {
        return "SHA-" + shortName.substr(3);
    }
    return shortName;
}

// Called once the key has failed, so it compares nothing itself: RSA of 1024 bits at 112 gives
// "has a 1024-bit RSA key, below 2048 bits". Types without a size rule, such as Ed25519, are
// described by their security bits.
std::string keyFault(const CertificateStrength& c, int bits) {
    if (c.keyType.empty()) {
        return "has a key that cannot be read";
    }
    const std::string article = c.keyType[0] == 'E' || c.keyType[0] == 'R' ? "an " : "a ";
    if (const int smallest = smallestKeyBits(c.keyType, bits); smallest != 0) {
        return "has a " + std::to_string(c.keyBits) + "-bit " + c.keyType + " key, below " +
               std::to_string(smallest) + " bits";
    }
    return "has " + article + c.keyType + " key of " + std::to_string(c.keySecurityBits) +
           " bits of security, below " + std::to_string(bits);
}

// An empty digest has two meanings, told apart by the security bits: 0 is a signature that was not
// read, while Ed25519 has bits but no separate digest.
std::string signatureFault(const CertificateStrength& c, int bits) {
    if (c.signatureDigest.empty()) {
        if (c.signatureSecurityBits == 0) {
            return "has a signature that cannot be read";
        }
        return "has a signature of " + std::to_string(c.signatureSecurityBits) +
               " bits of security, below " + std::to_string(bits);
    }
    return "is signed with " + digestName(c.signatureDigest) + ", below " + std::to_string(bits) +
           " bits of security";
}

// Returns the first of the names that the libraries export (OpenSSL 3 renamed some functions of
// 1.1, whose old names are macros in its headers), or nullptr.
template <typename Function> Function firstFunction(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const auto function = platform::optionalOpenSslFunction<Function>(name)) {
            return function;
        }
    }
    return nullptr;
}

} // namespace

int securityLevelBits(int level) noexcept {
    static constexpr int bits[] = {80, 112, 128, 192, 256};
    if (level <= 0) {
        return 0;
    }
    // Level 2 reads index 1, which is 112; level 7 is held to 5 and reads 256.
    return bits[std::min(level, 5) - 1];
}

std::string chainFloorFault(const std::vector<CertificateStrength>& chain, int level) {
    const int bits = securityLevelBits(level);
    if (bits == 0) {
        return "";
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const CertificateStrength& c = chain[i];
        if (c.keyType.empty() || c.keySecurityBits < bits) {
            return certificateName(i, chain.size()) + " " + keyFault(c, bits);
        }
        // The root's signature over itself is not what makes it trusted.
        if (i + 1 < chain.size() && c.signatureSecurityBits < bits) {
            return certificateName(i, chain.size()) + " " + signatureFault(c, bits);
        }
    }
    return "";
}

CertificateStrength certificateStrength(X509* certificate) {
    using KeyProperty = int (*)(const EVP_PKEY*);
    // Looked up once per process; when neither name is exported the pointer stays null, and the
    // key below counts as unread.
    static const auto baseId =
        firstFunction<KeyProperty>({"EVP_PKEY_get_base_id", "EVP_PKEY_base_id"});
    static const auto keyBits = firstFunction<KeyProperty>({"EVP_PKEY_get_bits", "EVP_PKEY_bits"});
    static const auto securityBits =
        firstFunction<KeyProperty>({"EVP_PKEY_get_security_bits", "EVP_PKEY_security_bits"});
    const auto& f = platform::openSsl();
    CertificateStrength strength;
    // Borrowed from the certificate, so it is not freed here.
    const EVP_PKEY* const key = certificate != nullptr ? f.X509_get0_pubkey(certificate) : nullptr;
    if (key != nullptr && baseId != nullptr && keyBits != nullptr && securityBits != nullptr) {
        const int type = baseId(key);
        switch (type) {
        case EVP_PKEY_RSA:
            strength.keyType = "RSA";
            break;
        case EVP_PKEY_RSA_PSS:
            strength.keyType = "RSA-PSS";
            break;
        case EVP_PKEY_DSA:
            strength.keyType = "DSA";
            break;
        case EVP_PKEY_EC:
            strength.keyType = "EC";
            break;
        default:
            if (const char* name = f.OBJ_nid2sn(type)) {
                strength.keyType = name;
            }
        }
        strength.keyBits = keyBits(key);
        strength.keySecurityBits = securityBits(key);
    }
    int digest = NID_undef;
    int signatureBits = 0;
    if (certificate != nullptr &&
        f.X509_get_signature_info(certificate, &digest, nullptr, &signatureBits, nullptr) == 1) {
        strength.signatureSecurityBits = signatureBits;
        if (digest != NID_undef) {
            if (const char* name = f.OBJ_nid2sn(digest)) {
                strength.signatureDigest = name;
            }
        }
    }
    // A failed read can leave entries in the thread's error queue, which a later SSL_get_error on
    // this thread would take for its own.
    f.ERR_clear_error();
    return strength;
}

} // namespace telmorax::downloader
