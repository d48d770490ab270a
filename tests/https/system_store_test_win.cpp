// The Windows certificate store as the trust beyond cacert.pem: the fixture's other CA, which
// cacert.pem does not hold, added to the current user's root store for a while (as a company
// rolls out its proxy's root) and removed again; and the company CA of the fixture's proxy that
// inspects TLS, trusted through that store alone.

// wincrypt.h before OpenSSL's headers, which take back its macros.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace telmorax::downloader {
namespace {

using telmorax::testing::httpsFixture;
using telmorax::testing::proxyLogLines;
using telmorax::testing::Published;

void closeStore(HCERTSTORE store) noexcept {
    CertCloseStore(store, 0);
}
void freeCertificate(PCCERT_CONTEXT certificate) noexcept {
    CertFreeCertificateContext(certificate);
}
using StoreHandle = ScopedHandle<PointerHandleTraits<HCERTSTORE, closeStore>>;
using CertificateHandle = ScopedHandle<PointerHandleTraits<PCCERT_CONTEXT, freeCertificate>>;

// Returns the current user's root store, opened for writing; throws when it cannot be opened.
StoreHandle userRootStore() {
    StoreHandle store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT"));
    if (!store.valid()) {
        throw std::runtime_error("CertOpenStore(ROOT) failed: " + std::to_string(GetLastError()));
    }
    return store;
}

// Returns the DER bytes of the first certificate of a PEM file; throws when there is none.
std::string derOfPemFile(const std::string& file) {
    const std::string pem = platform::readWholeFile(file);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
        throw std::runtime_error("no certificate in " + file);
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    der.resize(size);
    return der;
}

// The certificate of a PEM file in the current user's root store for the object's lifetime
// (written to the registry at once, removed at the end).
class ScopedUserRoot {
public:
    explicit ScopedUserRoot(const std::string& pemFile) : der_(derOfPemFile(pemFile)) {
        change(CERT_STORE_ADD_REPLACE_EXISTING, false);
    }
    ~ScopedUserRoot() {
        try {
            change(CERT_STORE_ADD_USE_EXISTING, true);
        } catch (...) {
            ADD_FAILURE() << "the certificate could not be removed from the user's root store";
        }
    }
    ScopedUserRoot(const ScopedUserRoot&) = delete;
    ScopedUserRoot& operator=(const ScopedUserRoot&) = delete;

private:
    // Adds the certificate (or finds it, when it is there) and deletes it when `remove` says so,
    // then commits the store.
    void change(DWORD disposition, bool remove) {
        const StoreHandle store = userRootStore();
        PCCERT_CONTEXT context = nullptr;
        if (!CertAddEncodedCertificateToStore(
                store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                static_cast<DWORD>(der_.size()), disposition, &context)) {
            throw std::runtime_error("CertAddEncodedCertificateToStore failed: " +
                                     std::to_string(GetLastError()));
        }
        CertificateHandle certificate(context);
        if (remove) {
            // CertDeleteCertificateFromStore frees the context, also when it fails.
            if (!CertDeleteCertificateFromStore(certificate.release())) {
                throw std::runtime_error("CertDeleteCertificateFromStore failed: " +
                                         std::to_string(GetLastError()));
            }
        }
        CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }

    std::string der_;
};

struct Fetched {
    std::string body;
    std::string error;
};

// Fetches from the port of the other CA with a new TLS context that has the fixture's cacert.pem
// and the system's trust of the shipped programs.
Fetched fetchFromTheOtherCa() {
    Fetched fetched;
    try {
        TlsContext tls(telmorax::testing::fixtureCaSearch());
        HttpClient client(tls);
        fetched.body = client.get(
            "https://localhost:" + std::to_string(httpsFixture().otherCaPort) + "/hello.txt");
    } catch (const Error& error) {
        fetched.error = error.message();
    }
    return fetched;
}

TEST(WindowsCertificateStoreTest, ARootInTheUsersStoreIsTrustedWhileItIsThere) {
    const std::string refused =
        "certificate verify failed for localhost:" + std::to_string(httpsFixture().otherCaPort) +
        " (cacert.pem: " + platform::displayPath(httpsFixture().caBundle) +
        ": unable to get local issuer certificate, then the Windows certificate store: "
        "CERT_E_CHAINING (0x800B010A))";

    const Fetched before = fetchFromTheOtherCa();
    EXPECT_EQ(before.body, "");
    EXPECT_EQ(before.error, refused) << "the other CA is found in no store";
    {
        const ScopedUserRoot root(httpsFixture().otherBundle);
        const Fetched trusted = fetchFromTheOtherCa();
        EXPECT_EQ(trusted.error, "");
        EXPECT_EQ(trusted.body, "Hallo TELMORAX\n");
    }
    const Fetched after = fetchFromTheOtherCa();
    EXPECT_EQ(after.body, "");
    EXPECT_EQ(after.error, refused) << "the store no longer holds the other CA";
}

TEST(WindowsCertificateStoreTest, TheStoresRootDoesNotMakeAnotherHostsCertificateFit) {
    // cacert.pem is the other CA's here, so that the test CA, which signed the certificate for
    // otherhost.invalid, is trusted through the user's store alone.
    const telmorax::testing::TemporaryDirectory program;
    telmorax::testing::writeFile(program.path() / "cacert.pem",
                                 platform::readWholeFile(httpsFixture().otherBundle));
    const ScopedUserRoot root(httpsFixture().caBundle);
    const auto fetch = [&](int port) {
        Fetched fetched;
        try {
            TlsContext tls(CaSearch{program.corePath(), "", ';'});
            HttpClient client(tls);
            fetched.body = client.get("https://localhost:" + std::to_string(port) + "/hello.txt");
        } catch (const Error& error) {
            fetched.error = error.message();
        }
        return fetched;
    };
    const Fetched good = fetch(httpsFixture().goodPort);
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.body, "Hallo TELMORAX\n");
    const int port = httpsFixture().wrongHostPort;
    const Fetched other = fetch(port);
    EXPECT_EQ(other.body, "");
    EXPECT_EQ(other.error,
              "certificate verify failed for localhost:" + std::to_string(port) +
                  " (cacert.pem: " + platform::displayPath(program.corePath() + "\\cacert.pem") +
                  ": unable to get local issuer certificate, then the Windows certificate store: "
                  "CERT_E_CN_NO_MATCH (0x800B010F))");
}

struct StoreFloorCase {
    const char* what;
    int port;
    const char* reason; // of the Windows certificate store; nullptr: trusted
    // cacert.pem's (which does not hold the store CA); OpenSSL judges a leaf's key before it
    // looks for the issuer.
    const char* bundleReason = "unable to get local issuer certificate";
};

// With the store CA only in the user's root store, the chain engine builds each chain below it;
// what OpenSSL refuses with cacert.pem the store refuses too, with its reason: a chain outside
// its name constraints, a key below 2048 bits, a signature with SHA-1.
TEST(WindowsCertificateStoreTest, ChainsOutsideTheirNameConstraintsOrBelowTheFloorAreRefused) {
    const auto& f = httpsFixture();
    const std::vector<StoreFloorCase> cases = {
        {"a sound chain", f.storeGoodPort, nullptr},
        {"name constraints that permit the server", f.storeNamedPort, nullptr},
        {"name constraints that permit another domain", f.storeConstrainedPort,
         "the chain's name constraints do not permit the certificate's names (trust status "
         "0x00004000)"},
        {"a 1024-bit RSA key", f.storeRsa1024Port,
         "the server's certificate has a 1024-bit RSA key, below 2048 bits",
         "EE certificate key too weak"},
        {"a signature with SHA-1", f.storeSha1Port,
         "the server's certificate is signed with SHA-1, below 112 bits of security"},
    };
    const ScopedUserRoot root(f.storeBundle);
    for (const StoreFloorCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fetched fetched;
        try {
            TlsContext tls(telmorax::testing::fixtureCaSearch());
            fetched.body = HttpClient(tls).get("https://localhost:" + std::to_string(c.port) +
                                               "/files/hello.txt");
        } catch (const Error& error) {
            fetched.error = error.message();
        }
        if (c.reason == nullptr) {
            EXPECT_EQ(fetched.error, "");
            EXPECT_EQ(fetched.body, "Hallo TELMORAX\n");
        } else {
            EXPECT_EQ(fetched.body, "");
            EXPECT_EQ(fetched.error,
                      "certificate verify failed for localhost:" + std::to_string(c.port) +
                          " (cacert.pem: " + platform::displayPath(f.caBundle) +
                          ": " + c.bundleReason + ", then the Windows certificate store: " +
                          c.reason + ")");
        }
    }
}

// What an install through the fixture's proxy that inspects TLS gave.
struct BumpedInstall {
    std::int64_t changed = -1; // the files written; -1: the run failed
    std::string error;         // the run's error when it failed
    // What the run showed: its progress lines, then the lines of its error.
    std::vector<std::string> lines;
};

// Loads the list and installs the private directory of 2025 ("de") into destination from the
// fixture's nginx through the bumping port of squid, named as the proxy of the command line
// would be, with the fixture's cacert.pem and the Windows certificate store as the trust.
BumpedInstall installThroughTheBumpingProxy(const std::string& destination) {
    telmorax::testing::FixtureRun run(
        "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/");
    run.context.fetch().useProxies(
        {"http://127.0.0.1:" + std::to_string(httpsFixture().bumpProxyPort), "", ""});
    BumpedInstall result;
    try {
        veri::init(run.context, "signaturen.json");
        result.changed = veri::check(run.context, destination, "de", 2025, false, true);
    } catch (const Error& error) {
        result.error = error.message();
    }
    result.lines = run.log.lines;
    std::istringstream error(result.error);
    for (std::string line; std::getline(error, line);) {
        result.lines.push_back(line);
    }
    return result;
}

// Returns the first line of lines that holds part, or the empty text.
std::string lineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) {
            return line;
        }
    }
    return "";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A proxy that inspects TLS shows the program certificates of the company CA for the update
// server: cacert.pem does not hold that CA, so the install goes through only while the company
// root is in the user's root store, as group policy puts it there.
TEST(WindowsCertificateStoreTest, ThroughAProxyThatInspectsTlsOnlyWhileTheCompanyRootIsInTheStore) {
    const std::vector<Published> files = {
        {"teil1.pyd", "Skripte", "", "de", "2025/de", 2025, "Teil 1 hinter dem Firmenproxy", ""},
        {"teil2.pyd", "", "", "de", "2025/de", 2025, "Teil 2 hinter dem Firmenproxy", ""}};
    telmorax::testing::publish(files);
    const std::string server = "localhost:" + std::to_string(httpsFixture().goodPort);
    // squid's line of each request that it read inside a bumped connection and answered: the
    // list and the files (the logo lies elsewhere, the list's signature is not there).
    const std::vector<std::string> bumped = {"TCP_MISS/200 ",
                                             " GET https://" + server + "/software/allplan/"};
    const auto expectRefused = [&](const char* when) {
        const telmorax::testing::TemporaryDirectory destination;
        const std::size_t before = proxyLogLines(bumped, 0);
        const BumpedInstall refused = installThroughTheBumpingProxy(destination.corePath());
        EXPECT_EQ(refused.changed, -1) << when;
        EXPECT_NE(refused.error, "") << when;
        // The line names the server and both sources of trust, each with what it said.
        const std::string line =
            lineWith(refused.lines, "certificate verify failed for " + server + " ");
        EXPECT_NE(line, "") << when << ":\n" << joined(refused.lines);
        EXPECT_NE(line.find("cacert.pem: " + platform::displayPath(httpsFixture().caBundle) + ": "),
                  std::string::npos)
            << when << ": " << line;
        EXPECT_NE(line.find("the Windows certificate store: "), std::string::npos)
            << when << ": " << line;
        EXPECT_TRUE(std::filesystem::is_empty(destination.path())) << when;
        EXPECT_EQ(proxyLogLines(bumped, before), before) << when << ": nothing was fetched";
    };

    expectRefused("before the company root is in the store");
    {
        const ScopedUserRoot root(httpsFixture().companyBundle);
        const telmorax::testing::TemporaryDirectory destination;
        const std::size_t before = proxyLogLines(bumped, 0);
        const BumpedInstall installed = installThroughTheBumpingProxy(destination.corePath());
        EXPECT_EQ(installed.error, "") << joined(installed.lines);
        EXPECT_EQ(installed.changed, 2) << joined(installed.lines);
        for (const Published& f : files) {
            const std::filesystem::path target = destination.path() / f.ort / f.name;
            EXPECT_EQ(telmorax::testing::readFile(target), f.content) << target;
        }
        // squid read the list and both files inside the bumped connection: the program trusted
        // the company's certificate, not the server's own.
        EXPECT_EQ(proxyLogLines(bumped, before + 3), before + 3);
    }
    expectRefused("after the company root has left the store");
}

} // namespace
} // namespace telmorax::downloader
