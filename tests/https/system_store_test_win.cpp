// The Windows certificate store as the trust beyond cacert.pem: the fixture's other CA, which
// cacert.pem does not hold, added to the current user's root store for a while (as a company
// rolls out its proxy's root) and removed again.

// wincrypt.h before OpenSSL's headers, which take back its macros.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace telmorax::downloader {
namespace {

using telmorax::testing::httpsFixture;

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

} // namespace
} // namespace telmorax::downloader
