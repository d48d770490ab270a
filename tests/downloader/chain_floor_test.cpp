// The floor of keys and signatures of a server's chain at OpenSSL's security levels.

#include "downloader/tls/chain_floor.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::downloader {
namespace {

const CertificateStrength rsa2048Sha256{"RSA", 2048, 112, "SHA256", 128};
const CertificateStrength rsa4096Sha384{"RSA", 4096, 152, "SHA384", 192};
const CertificateStrength ecP256Sha256{"EC", 256, 128, "SHA256", 128};
const CertificateStrength rsa1024Sha256{"RSA", 1024, 80, "SHA256", 128};
const CertificateStrength ecP192Sha256{"EC", 192, 96, "SHA256", 128};
const CertificateStrength dsa1024Sha256{"DSA", 1024, 80, "SHA256", 128};
const CertificateStrength ecP256Sha1{"EC", 256, 128, "SHA1", 63};
const CertificateStrength rsa2048Sha1{"RSA", 2048, 112, "SHA1", 63};
const CertificateStrength rsa2048Md5{"RSA", 2048, 112, "MD5", 39};
const CertificateStrength rsa2048Sha224{"RSA", 2048, 112, "SHA224", 112};
const CertificateStrength ed25519{"ED25519", 253, 128, "", 128};
const CertificateStrength unread{};

struct FloorCase {
    const char* what;
    std::vector<CertificateStrength> chain; // the server's first, the root last
    int level;
    std::string fault; // empty: the chain meets the floor
};

TEST(ChainFloorTest, EveryKeyAndEverySignatureButTheRootsOwnMeetTheLevel) {
    const std::vector<FloorCase> cases = {
        {"sound chain", {ecP256Sha256, rsa2048Sha256, rsa4096Sha384}, 2, ""},
        {"an Ed25519 leaf", {ed25519, rsa2048Sha256}, 2, ""},
        {"SHA-224 is strong enough at level 2", {rsa2048Sha224, rsa2048Sha256}, 2, ""},
        {"a root signed over itself with SHA-1", {ecP256Sha256, rsa2048Sha1}, 2, ""},
        {"a root signed over itself with MD5", {ecP256Sha256, rsa2048Sha256, rsa2048Md5}, 2, ""},
        {"a 1024-bit RSA leaf",
         {rsa1024Sha256, rsa2048Sha256},
         2,
         "the server's certificate has a 1024-bit RSA key, below 2048 bits"},
        {"a 1024-bit DSA leaf",
         {dsa1024Sha256, rsa2048Sha256},
         2,
         "the server's certificate has a 1024-bit DSA key, below 2048 bits"},
        {"a P-192 leaf",
         {ecP192Sha256, rsa2048Sha256},
         2,
         "the server's certificate has a 192-bit EC key, below 224 bits"},
        {"a leaf signed with SHA-1",
         {ecP256Sha1, rsa2048Sha256},
         2,
         "the server's certificate is signed with SHA-1, below 112 bits of security"},
        {"an intermediate signed with MD5",
         {ecP256Sha256, rsa2048Md5, rsa2048Sha256},
         2,
         "the chain's certificate 2 is signed with MD5, below 112 bits of security"},
        {"an intermediate with a 1024-bit key",
         {ecP256Sha256, rsa1024Sha256, rsa2048Sha256},
         2,
         "the chain's certificate 2 has a 1024-bit RSA key, below 2048 bits"},
        {"a root with a 1024-bit key",
         {ecP256Sha256, rsa1024Sha256},
         2,
         "the root has a 1024-bit RSA key, below 2048 bits"},
        {"the first fault of the chain is named",
         {ecP256Sha1, rsa1024Sha256, rsa2048Sha256},
         2,
         "the server's certificate is signed with SHA-1, below 112 bits of security"},
        {"a key that cannot be read",
         {unread, rsa2048Sha256},
         2,
         "the server's certificate has a key that cannot be read"},
        {"a signature that cannot be read",
         {CertificateStrength{"EC", 256, 128, "", 0}, rsa2048Sha256},
         2,
         "the server's certificate has a signature that cannot be read"},
        {"level 1 takes a 1024-bit key", {rsa1024Sha256, rsa2048Sha256}, 1, ""},
        {"level 1 refuses SHA-1 all the same",
         {ecP256Sha1, rsa2048Sha256},
         1,
         "the server's certificate is signed with SHA-1, below 80 bits of security"},
        {"level 0 takes anything", {rsa1024Sha256, rsa2048Md5, unread}, 0, ""},
        {"no level set (-1) takes anything", {rsa1024Sha256, unread}, -1, ""},
        {"level 3 asks for 3072 bits",
         {rsa2048Sha256, rsa4096Sha384},
         3,
         "the server's certificate has a 2048-bit RSA key, below 3072 bits"},
        {"level 3 refuses SHA-224",
         {ecP256Sha256, CertificateStrength{"RSA", 4096, 152, "SHA224", 112}, rsa4096Sha384},
         3,
         "the chain's certificate 2 is signed with SHA-224, below 128 bits of security"},
        {"level 4 refuses Ed25519",
         {ed25519, rsa4096Sha384},
         4,
         "the server's certificate has an ED25519 key of 128 bits of security, below 192"},
        {"levels above 5 ask what 5 asks",
         {ecP256Sha256, rsa2048Sha256},
         9,
         "the server's certificate has a 256-bit EC key, below 512 bits"},
    };
    for (const FloorCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chainFloorFault(c.chain, c.level), c.fault);
    }
}

TEST(ChainFloorTest, TheLevelsBitsAreOpenSsls) {
    const std::vector<std::pair<int, int>> levels = {{-1, 0},  {0, 0},   {1, 80},  {2, 112},
                                                     {3, 128}, {4, 192}, {5, 256}, {6, 256}};
    for (const auto& [level, bits] : levels) {
        EXPECT_EQ(securityLevelBits(level), bits) << level;
    }
}

} // namespace
} // namespace telmorax::downloader
