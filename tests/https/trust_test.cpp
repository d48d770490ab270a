// The trust beyond the CA bundle: a server's chain that cacert.pem refuses is judged by the
// system's trust, which these tests replace by a PEM file of their choice (natively the system's
// store cannot be written by a test).

#include "core/base64.h"
#include "core/errors.h"
#include "core/paths.h"
#include "downloader/http_client.h"
#include "downloader/tls/chain_floor.h"
#include "downloader/tls/system_trust.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/openssl_handles.h"
#include "scoped_environment.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace telmorax::downloader {
namespace {

using telmorax::testing::httpsFixture;

// Passed to caFileTrust as the source's display name. It comes back in the refusal after ", then
// ", as in ", then the test's system certificates: hostname mismatch)", so the expected messages
// are built from this same constant.
constexpr const char* testSystemName = "the test's system certificates";

// The trust beyond the bundle as the tests give it: the certificates of a PEM file, counting how
// often it is asked.
class CountingTrust final : public downloader::TrustSource {
public:
    // The counter is kept by reference because the source itself is moved into the TLS context,
    // where the test can no longer reach it. The caller's int must therefore outlive that context;
    // the tests declare it first.
    CountingTrust(const std::string& file, int& checks)
        : inner_(downloader::caFileTrust(file, testSystemName)), checks_(checks) {}

    [[nodiscard]] std::string name() const override { return inner_->name(); }

    [[nodiscard]] downloader::TrustVerdict verify(X509_STORE_CTX* refusedCheck,
                                                  const std::string& host) noexcept override {
        // Counted before the inner source answers, so a refusal or a file that could not be loaded
        // counts as a check too. The plain int has no lock, which is enough while one thread
        // fetches; the test with several threads uses GatheringTrust instead.
        ++checks_;
        return inner_->verify(refusedCheck, host);
    }

private:
    std::unique_ptr<downloader::TrustSource> inner_;
    int& checks_;
};

// The trust beyond the bundle held back until `callers` connections ask it (or ten seconds have
// passed), so that they all ask the source behind it, fresh, at the same time.
class GatheringTrust final : public downloader::TrustSource {
public:
    // callers should be the number of connections that will really ask: with fewer, each one waits
    // out the full ten seconds before it goes on to the inner source.
    GatheringTrust(std::unique_ptr<downloader::TrustSource> inner, int callers)
        : inner_(std::move(inner)), callers_(callers) {}

    [[nodiscard]] std::string name() const override { return inner_->name(); }

    [[nodiscard]] downloader::TrustVerdict verify(X509_STORE_CTX* refusedCheck,
                                                  const std::string& host) noexcept override {
        {
            // The lock lives in a block of its own, so it is released before inner_->verify runs.
            // Held any longer, it would let the callers through one after the other, and the inner
            // source would never see them at the same time.
            std::unique_lock<std::mutex> lock(mutex_);
            ++arrived_;
            // Each arrival wakes the sleepers, which check the count again: with 8 callers the
            // first 7 go back to sleep, and the eighth finds 8 >= 8, passes at once and has woken
            // the others. The count never falls, so a later caller does not wait at all.
            all_.notify_all();
            all_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_ >= callers_; });
        }
        return inner_->verify(refusedCheck, host);
    }

    // Takes the same mutex as verify, since connections may still be counting themselves in on
    // other threads. It cannot be const, because locking changes mutex_.
    [[nodiscard]] int arrived() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return arrived_;
    }

private:
    std::unique_ptr<downloader::TrustSource> inner_;
    const int callers_;
    std::mutex mutex_;
    std::condition_variable all_;
    int arrived_ = 0;
};

// Selects one of the fixture's two CAs: test stands for caBundle and other for otherBundle. The
// fixture class below maps each value either to a directory or to a file.
enum class Ca { test, other };

// One fetch and its expected outcome. The two reasons are set together or are both null: the loop
// looks at bundleReason alone to choose the branch, and then appends both to a std::string, which
// must not be given a null pointer.
struct TrustCase {
    const char* what;
    Ca bundle;        // the CA whose certificate is cacert.pem
    Ca system;        // the CA that the system's trust holds
    int port;         // of the fixture
    const char* host; // of the URL
    int checks;       // how often the system's trust is asked
    // When the fetch fails: the reasons of the bundle and of the system's trust.
    const char* bundleReason;
    const char* systemReason;
};

// Lets each case combine either CA as cacert.pem with either CA as the system's trust. The bundle
// is looked up by directory and the system's trust is given as a file, hence the two separate
// mappings from Ca.
class TrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The other CA as a cacert.pem of its own beside a "program".
        telmorax::testing::writeFile(otherCaDirectory.path() / "cacert.pem",
                                     platform::readWholeFile(httpsFixture().otherBundle));
    }

    // Returns the directory and not the file, as CaSearch takes it. The tests append "cacert.pem"
    // to the same value to get the path that a refusal must name.
    [[nodiscard]] std::string bundleDirectory(Ca ca) const {
        return ca == Ca::test ? httpsFixture().caDirectory : otherCaDirectory.corePath();
    }

    [[nodiscard]] static std::string caFile(Ca ca) {
        return ca == Ca::test ? httpsFixture().caBundle : httpsFixture().otherBundle;
    }

    // Returns a TLS context with cacert.pem of `bundle` and the system's trust of `system`.
    TlsContext context(Ca bundle, Ca system, int& checks) const {
        // The returned context owns the counting source, which still refers to the caller's
        // checks. It is built directly in the caller's variable, so TlsContext need not be
        // movable.
        return TlsContext(CaSearch{bundleDirectory(bundle), "", platform::pathListSeparator()},
                          std::make_unique<CountingTrust>(caFile(system), checks));
    }

    // A member, so that the directory lasts for the whole test body, longer than the contexts made
    // there. GoogleTest creates a new fixture object per test, so SetUp writes the file anew each
    // time.
    telmorax::testing::TemporaryDirectory otherCaDirectory;
};

// The reasons show how far each check came. For wrongHostPort with the other CA as bundle and the
// test CA as system, the bundle finds no issuer and says "unable to get local issuer certificate",
// while the system finds the issuer, goes on to the name and says "hostname mismatch". The last
// case swaps the CAs, and the reasons swap with them.
TEST_F(TrustTest, TheBundleFirstThenTheSystemsTrustEachWithTheHostCheck) {
    const auto& f = httpsFixture();
    const char* const untrusted = "unable to get local issuer certificate";
    const char* const otherName = "hostname mismatch";
    const std::vector<TrustCase> cases = {
        {"the bundle verifies: the system is not asked", Ca::test, Ca::other, f.goodPort,
         "localhost", 0, nullptr, nullptr},
        {"the bundle refuses, the system verifies", Ca::test, Ca::other, f.otherCaPort, "localhost",
         1, nullptr, nullptr},
        {"the same by IP address", Ca::test, Ca::other, f.otherCaPort, "127.0.0.1", 1, nullptr,
         nullptr},
        {"the system alone holds the server's CA", Ca::other, Ca::test, f.goodPort, "localhost", 1,
         nullptr, nullptr},
        {"neither verifies", Ca::test, Ca::test, f.otherCaPort, "localhost", 1, untrusted,
         untrusted},
        {"the system trusts the CA, but the certificate names another host", Ca::other, Ca::test,
         f.wrongHostPort, "localhost", 1, untrusted, otherName},
        {"the bundle trusts the CA of a certificate for another host, the system does not",
         Ca::test, Ca::other, f.wrongHostPort, "localhost", 1, otherName, untrusted},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter and the context are new for each case, so that no session or verdict of an
        // earlier case can answer for this one and the count starts at 0.
        int checks = 0;
        TlsContext tls = context(c.bundle, c.system, checks);
        const std::string hostAndPort = std::string(c.host) + ":" + std::to_string(c.port);
        std::string body;
        std::string error;
        // Only SslError is caught: an exception of another type leaves the test body and fails the
        // test, instead of being compared as a refusal.
        try {
            HttpClient client(tls);
            body = client.get("https://" + hostAndPort + "/hello.txt");
        } catch (const SslError& failure) {
            error = failure.message();
        }
        EXPECT_EQ(checks, c.checks);
        if (c.bundleReason == nullptr) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(body, "Hallo TELMORAX\n");
        } else {
            const std::string bundle =
                platform::displayPath(joinPath(bundleDirectory(c.bundle), "cacert.pem"));
            EXPECT_EQ(error, "certificate verify failed for " + hostAndPort +
                                 " (cacert.pem: " + bundle + ": " + c.bundleReason + ", then " +
                                 testSystemName + ": " + c.systemReason + ")");
            EXPECT_EQ(body, "");
        }
    }
}

TEST_F(TrustTest, ASessionThatTheSystemsTrustVerifiedIsResumed) {
    int checks = 0;
    // The bundle is the CA that did not sign the server's certificate, so a full handshake has to
    // ask the system's trust. That makes the count tell a full handshake (1) from a resumed one
    // (no further check).
    TlsContext tls = context(Ca::other, Ca::test, checks);
    const std::string url =
        "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/session-reused";
    // Both fetches use this one client and its context, so that what the first handshake left
    // behind is there for the second.
    HttpClient client(tls);
    EXPECT_EQ(client.get(url), "no") << "the first connection makes a full handshake";
    EXPECT_EQ(client.get(url), "yes") << "the next one resumes the session";
    EXPECT_EQ(checks, 1) << "a resumed session checks no certificate";
}

// The bundle holds the test CA and the port presents the other CA's certificate, so the bundle
// refuses first and the broken file is then asked. The source is built outside the try block: the
// load failure has to arrive as the reason of a refusal, not as an exception from the constructor.
TEST_F(TrustTest, AFileThatDoesNotLoadTrustsNothing) {
    int checks = 0;
    TlsContext tls(CaSearch{httpsFixture().caDirectory, "", platform::pathListSeparator()},
                   std::make_unique<CountingTrust>(httpsFixture().brokenBundle, checks));
    const std::string port = std::to_string(httpsFixture().otherCaPort);
    try {
        HttpClient(tls).get("https://localhost:" + port + "/hello.txt");
        // Needed because a fetch that succeeds skips the handler and its comparison; without this
        // line the message would go unchecked and the test could still pass.
        ADD_FAILURE() << "the fetch succeeded";
    } catch (const SslError& failure) {
        EXPECT_EQ(failure.message(),
                  "certificate verify failed for localhost:" + port +
                      " (cacert.pem: " + platform::displayPath(httpsFixture().caBundle) +
                      ": unable to get local issuer certificate, then " + testSystemName +
                      ": could not load " + platform::displayPath(httpsFixture().brokenBundle) +
                      ")");
    }
    EXPECT_EQ(checks, 1);
}

TEST_F(TrustTest, TheProgramsOwnContextNamesTheSystemsTrustWhenBothRefuse) {
    // The fixture's other CA is in none of the system's stores.
    TlsContext tls(telmorax::testing::fixtureCaSearch());
    const std::string port = std::to_string(httpsFixture().otherCaPort);
    try {
        HttpClient(tls).get("https://localhost:" + port + "/hello.txt");
        ADD_FAILURE() << "the fetch succeeded";
    } catch (const SslError& failure) {
        const std::string begin =
            "certificate verify failed for localhost:" + port +
            " (cacert.pem: " + platform::displayPath(httpsFixture().caBundle) +
            ": unable to get local issuer certificate, then " + downloader::systemTrust()->name() +
            ": ";
        // Only the beginning is compared, because the name and the reason of the system's trust
        // depend on the platform. substr accepts a message shorter than begin and then simply
        // compares unequal.
        EXPECT_EQ(failure.message().substr(0, begin.size()), begin);
        // The + 1 stands for the closing bracket: if begin has 200 characters, a message with an
        // empty reason has 201, so more than 201 means that at least one character of reason is
        // there.
        EXPECT_GT(failure.message().size(), begin.size() + 1) << "the system's reason follows";
    }
}

// A single reason is enough for both sources, since both are OpenSSL checks against the same CA at
// the same security level; the expected message repeats it.
struct FloorCase {
    const char* what;
    int port;
    const char* reason; // OpenSSL's, of the bundle and of the trust beyond it; nullptr: trusted
};

// With the store CA in cacert.pem and in the trust beyond it, both OpenSSL's checks at the TLS
// context's security level, which the Windows store's check matches: a chain below the floor of
// keys and digests, or outside its name constraints, is refused by both for that reason.
TEST_F(TrustTest, ChainsBelowTheFloorOfTheSecurityLevelAreRefusedByTheBundleAndTheTrustBeyond) {
    const auto& f = httpsFixture();
    const std::vector<FloorCase> cases = {
        {"a sound chain", f.storeGoodPort, nullptr},
        {"name constraints that permit the server", f.storeNamedPort, nullptr},
        {"name constraints that permit another domain", f.storeConstrainedPort,
         "permitted subtree violation"},
        {"a 1024-bit RSA key", f.storeRsa1024Port, "EE certificate key too weak"},
        {"a signature with SHA-1", f.storeSha1Port, "CA signature digest algorithm too weak"},
    };
    // The store CA serves as cacert.pem here and, from the fixture's own file, as the trust beyond
    // it. Both sides can thus find the issuer, and a refusal has to come from the chain's own
    // defect and not from an unknown CA.
    const telmorax::testing::TemporaryDirectory program;
    telmorax::testing::writeFile(program.path() / "cacert.pem",
                                 platform::readWholeFile(f.storeBundle));
    for (const FloorCase& c : cases) {
        SCOPED_TRACE(c.what);
        int checks = 0;
        TlsContext tls(CaSearch{program.corePath(), "", platform::pathListSeparator()},
                       std::make_unique<CountingTrust>(f.storeBundle, checks));
        const std::string hostAndPort = "localhost:" + std::to_string(c.port);
        std::string body;
        std::string error;
        try {
            body = HttpClient(tls).get("https://" + hostAndPort + "/files/hello.txt");
        } catch (const SslError& failure) {
            error = failure.message();
        }
        if (c.reason == nullptr) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(body, "Hallo TELMORAX\n");
            // A sound chain is settled by the bundle, so the trust beyond it is not asked; a
            // refused chain asks it exactly once, as the other branch expects.
            EXPECT_EQ(checks, 0);
        } else {
            EXPECT_EQ(error, "certificate verify failed for " + hostAndPort + " (cacert.pem: " +
                                 platform::displayPath(joinPath(program.corePath(), "cacert.pem")) +
                                 ": " + c.reason + ", then " + testSystemName + ": " + c.reason +
                                 ")");
            EXPECT_EQ(body, "");
            EXPECT_EQ(checks, 1);
        }
    }
}

// Returns the first certificate of a PEM file, read through the bound OpenSSL functions.
platform::X509Handle certificateOfPemFile(const std::string& file) {
    // Cuts the text between the PEM markers, decodes it to DER and has OpenSSL parse that. A
    // missing marker or bytes that do not parse throw, so a returned handle always holds a
    // certificate.
    const std::string pem = platform::readWholeFile(file);
    const std::string_view begin = "-----BEGIN CERTIFICATE-----";
    const std::size_t from = pem.find(begin);
    const std::size_t to = pem.find("-----END CERTIFICATE-----");
    if (from == std::string::npos || to == std::string::npos) {
        throw std::runtime_error("no certificate in " + file);
    }
    std::string base64;
    // The begin marker is 27 characters long: with the marker at 0 and the end marker at 1000,
    // substr(27, 973) gives just the text between them. Both kinds of line break are dropped
    // before decoding, so files with CRLF line ends work too.
    for (const char c : pem.substr(from + begin.size(), to - from - begin.size())) {
        if (c != '\n' && c != '\r') {
            base64 += c;
        }
    }
    const std::string der = decodeBase64(base64);
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets the address of
    // this separate variable. The bytes stay owned by der, which has to live until the call
    // returns; the parsed certificate does not refer to them.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    platform::X509Handle certificate(
        platform::openSsl().d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    // d2i_X509 returns null when the bytes are no certificate; without this check the null would
    // pass on to certificateStrength, which accepts it, and the test would fail far from the
    // cause.
    if (!certificate.valid()) {
        throw std::runtime_error("the certificate of " + file + " does not decode");
    }
    return certificate;
}

// The expected rating is written in the order of key type, key bits, security bits of the key,
// signature digest and security bits of the signature.
struct StrengthCase {
    const char* file; // in the fixture's CA directory
    downloader::CertificateStrength strength;
};

// The key and the signature are rated apart, and one can be weak while the other is not.
// store-rsa1024.pem has a key worth 80 bits under a signature worth 128, and store-sha1.pem has a
// key worth 128 under a signature worth 63. Against a floor of 112 bits each fails on one side
// only, while the 2048-bit key of store-ca.pem just reaches it.
TEST(CertificateStrengthTest, KeysAndSignaturesAsOpenSslRatesThem) {
    const std::vector<StrengthCase> cases = {
        {"store-good.pem", {"EC", 256, 128, "SHA256", 128}},
        {"store-rsa1024.pem", {"RSA", 1024, 80, "SHA256", 128}},
        {"store-sha1.pem", {"EC", 256, 128, "SHA1", 63}},
        {"store-ca.pem", {"RSA", 2048, 112, "SHA256", 128}},
    };
    for (const StrengthCase& c : cases) {
        SCOPED_TRACE(c.file);
        const platform::X509Handle certificate =
            certificateOfPemFile(joinPath(httpsFixture().caDirectory, c.file));
        const downloader::CertificateStrength strength =
            downloader::certificateStrength(certificate.get());
        EXPECT_EQ(strength.keyType, c.strength.keyType);
        EXPECT_EQ(strength.keyBits, c.strength.keyBits);
        EXPECT_EQ(strength.keySecurityBits, c.strength.keySecurityBits);
        EXPECT_EQ(strength.signatureDigest, c.strength.signatureDigest);
        EXPECT_EQ(strength.signatureSecurityBits, c.strength.signatureSecurityBits);
    }
    // A null certificate is accepted input: it gives an empty key type and 0 security bits, a
    // rating below any floor, so it cannot pass for a strong one.
    const downloader::CertificateStrength none = downloader::certificateStrength(nullptr);
    EXPECT_EQ(none.keyType, "");
    EXPECT_EQ(none.signatureSecurityBits, 0);
}

// The system's trust of the native build, OpenSSL's default verify paths, as SSL_CERT_FILE and
// SSL_CERT_DIR set them: a refusal names the file or the directory that holds the chain's root,
// and both when neither holds it.
TEST_F(TrustTest, TheDefaultPathsNameThePlaceThatHoldsTheRoot) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build's system trust is the chain engine";
#else
    // Every case sets both variables, with this empty directory where the directory is to hold
    // nothing. OpenSSL falls back to its built-in path for a variable that is not set, and the
    // machine's own certificates would then take part in the check.
    const telmorax::testing::TemporaryDirectory empty;
    const telmorax::testing::TemporaryDirectory hashed; // the test CA as a hashed directory
    telmorax::testing::writeFile(hashed.path() / "test-ca.pem",
                                 platform::readWholeFile(httpsFixture().caBundle));
    // OpenSSL finds a certificate in a directory by a file name made from the hash of its subject,
    // so test-ca.pem alone would not be found; rehash adds the links with those names. The openssl
    // program has to be on the PATH, and the test stops here if it fails, since the directory
    // cases depend on the links.
    ASSERT_EQ(std::system(("openssl rehash '" + hashed.path().string() + "'").c_str()), 0);
    const auto& f = httpsFixture();
    const std::string testCa = platform::displayPath(f.caBundle);
    const std::string otherCa = platform::displayPath(f.otherBundle);
    const std::string emptyDir = empty.path().string();
    const std::string hashedDir = hashed.path().string();
    struct Case {
        const char* what;
        std::string file, directory; // SSL_CERT_FILE, SSL_CERT_DIR
        int port;
        std::string source; // empty: the fetch succeeds
        std::string reason;
    };
    // "hostname mismatch" can only be the reason once the root has been found, so these cases tell
    // the places apart. With otherCa as the file and hashedDir as the directory, the root comes
    // from the directory and the message names that alone; when neither holds it, the message
    // names both, joined by " and ".
    const std::vector<Case> cases = {
        {"the file holds the root, the certificate names another host", testCa, emptyDir,
         f.wrongHostPort, "the system's certificates in " + testCa + " (SSL_CERT_FILE)",
         "hostname mismatch"},
        {"the directory holds the root, the certificate names another host", otherCa, hashedDir,
         f.wrongHostPort, "the system's certificates in " + hashedDir + " (SSL_CERT_DIR)",
         "hostname mismatch"},
        {"neither holds the root", otherCa, emptyDir, f.wrongHostPort,
         "the system's certificates in " + otherCa + " (SSL_CERT_FILE) and " + emptyDir +
             " (SSL_CERT_DIR)",
         "unable to get local issuer certificate"},
        {"the file holds the root of a sound certificate", testCa, emptyDir, f.goodPort, "", ""},
        {"the directory holds the root of a sound certificate", otherCa, hashedDir, f.goodPort, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set before the trust is created and, being declared before tls, are
        // restored only after it is destroyed. The paths therefore hold for the case whether they
        // are read at creation or at the first check.
        const telmorax::testing::ScopedEnvironmentVariable file("SSL_CERT_FILE", c.file);
        const telmorax::testing::ScopedEnvironmentVariable directory("SSL_CERT_DIR", c.directory);
        // cacert.pem of the other CA refuses the fixture's servers.
        TlsContext tls(CaSearch{otherCaDirectory.corePath(), "", platform::pathListSeparator()},
                       downloader::defaultPathsTrust());
        const std::string hostAndPort = "localhost:" + std::to_string(c.port);
        std::string body;
        std::string error;
        try {
            body = HttpClient(tls).get("https://" + hostAndPort + "/hello.txt");
        } catch (const SslError& failure) {
            error = failure.message();
        }
        if (c.source.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(body, "Hallo TELMORAX\n");
        } else {
            EXPECT_EQ(error, "certificate verify failed for " + hostAndPort + " (cacert.pem: " +
                                 platform::displayPath(
                                     joinPath(otherCaDirectory.corePath(), "cacert.pem")) +
                                 ": unable to get local issuer certificate, then " + c.source +
                                 ": " + c.reason + ")");
        }
    }
#endif
}

// Holds a function that makes the source rather than a source, so that each case starts with one
// that has not been asked yet. The point is the first use, when several threads may meet while the
// source is still loading.
struct ConcurrentTrustCase {
    const char* what;
    std::function<std::unique_ptr<downloader::TrustSource>()> system;
    bool trusted; // whether the system's trust verifies the fixture's other CA
};

TEST(ConcurrentTrust, ConnectionsThatAskAFreshSourceAtOnceEachGetItsVerdict) {
    // Used both as the number of threads and as the number that GatheringTrust waits for; the two
    // have to agree, or the gate opens only after its time limit.
    constexpr int connections = 8;
    const std::vector<ConcurrentTrustCase> cases = {
        {"a PEM file that holds the server's CA",
         [] { return downloader::caFileTrust(httpsFixture().otherBundle, testSystemName); }, true},
        {"the system's trust, which does not hold it", [] { return downloader::systemTrust(); },
         false},
    };
    const std::string port = std::to_string(httpsFixture().otherCaPort);
    for (const ConcurrentTrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto gathering = std::make_unique<GatheringTrust>(c.system(), connections);
        // Taken before the pointer is moved into the context. The move passes on ownership but
        // leaves the object where it is, so the reference stays valid until tls is destroyed at
        // the end of this round.
        GatheringTrust& trust = *gathering;
        const std::string refusal =
            "certificate verify failed for localhost:" + port +
            " (cacert.pem: " + platform::displayPath(httpsFixture().caBundle) +
            ": unable to get local issuer certificate, then " + trust.name() + ": ";
        TlsContext tls(telmorax::testing::fixtureCaSearch(), std::move(gathering));
        // Sized before the threads start, so that each thread writes only its own element and
        // needs no lock; growing a vector meanwhile would move the elements away under the other
        // threads.
        std::vector<std::string> bodies(connections);
        std::vector<std::string> errors(connections);
        std::vector<std::thread> threads;
        for (int i = 0; i < connections; ++i) {
            // i is copied because the loop goes on changing it while the threads run. The rest is
            // captured by reference and outlives the threads, which are joined below.
            threads.emplace_back([&, i] {
                // An exception that leaves a thread's function ends the whole program through
                // std::terminate, so a refusal has to be caught here and kept as text. The checks
                // follow on the main thread.
                try {
                    HttpClient client(tls);
                    bodies[i] = client.get("https://localhost:" + port + "/hello.txt");
                } catch (const Error& failure) {
                    errors[i] = failure.message();
                }
            });
        }
        // Joining comes before any result is read: it makes sure that each thread's writes are
        // finished and visible here.
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Exactly 8 also means that no connection got by without asking, for instance by resuming
        // a session that another one had just set up.
        EXPECT_EQ(trust.arrived(), connections) << "every connection asked at the same time";
        for (int i = 0; i < connections; ++i) {
            if (c.trusted) {
                EXPECT_EQ(errors[i], "") << i;
                EXPECT_EQ(bodies[i], "Hallo TELMORAX\n") << i;
            } else {
                EXPECT_EQ(bodies[i], "") << i;
                EXPECT_EQ(errors[i].substr(0, refusal.size()), refusal) << i;
                EXPECT_GT(errors[i].size(), refusal.size() + 1) << i << ": the system's reason";
                EXPECT_EQ(errors[i], errors[0]) << i << ": the same reason for each";
            }
        }
    }
}

} // namespace
} // namespace telmorax::downloader
