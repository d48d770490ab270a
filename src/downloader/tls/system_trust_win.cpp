// The chain engine of crypt32 is included before OpenSSL: wincrypt.h defines names such as
// X509_NAME as macros, which OpenSSL's headers take back.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "downloader/tls/chain_floor.h"
#include "downloader/tls/system_trust.h"
#include "platform/library_binding_win.h"
#include "platform/openssl_handles.h"
#include "platform/wide_text_win.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace telmorax::downloader {
namespace {

// The functions of crypt32.dll that the check calls, bound at its first use, so that a system
// without the library still starts (the check then trusts nothing).
struct CryptFunctions {
    decltype(&CertOpenStore) openStore = nullptr;
    decltype(&CertCloseStore) closeStore = nullptr;
    decltype(&CertAddEncodedCertificateToStore) addEncodedCertificate = nullptr;
    decltype(&CertFreeCertificateContext) freeCertificate = nullptr;
    decltype(&CertCreateCertificateChainEngine) createEngine = nullptr;
    decltype(&CertFreeCertificateChainEngine) freeEngine = nullptr;
    decltype(&CertGetCertificateChain) getChain = nullptr;
    decltype(&CertFreeCertificateChain) freeChain = nullptr;
    decltype(&CertVerifyCertificateChainPolicy) verifyChainPolicy = nullptr;
};

// Returns the binding, made once, at the first check: the lanes of a run check their servers on
// threads of their own, and the initialisation of a static local is once-only, the threads that
// come meanwhile waiting for it (the build keeps GCC's thread-safe statics, with the POSIX thread
// model); after it the binding is only read.
const platform::LazyLibrary<CryptFunctions>& crypt32() noexcept {
    static const auto binding = platform::bindLazyLibrary<CryptFunctions>(
        "crypt32.dll", [](const platform::LibraryHandle& library, CryptFunctions& f) {
            platform::bindFunction(library, "CertOpenStore", f.openStore);
            platform::bindFunction(library, "CertCloseStore", f.closeStore);
            platform::bindFunction(library, "CertAddEncodedCertificateToStore",
                                   f.addEncodedCertificate);
            platform::bindFunction(library, "CertFreeCertificateContext", f.freeCertificate);
            platform::bindFunction(library, "CertCreateCertificateChainEngine", f.createEngine);
            platform::bindFunction(library, "CertFreeCertificateChainEngine", f.freeEngine);
            platform::bindFunction(library, "CertGetCertificateChain", f.getChain);
            platform::bindFunction(library, "CertFreeCertificateChain", f.freeChain);
            platform::bindFunction(library, "CertVerifyCertificateChainPolicy",
                                   f.verifyChainPolicy);
        });
    return binding;
}

namespace handle_release {
void store(HCERTSTORE store) noexcept {
    crypt32().functions.closeStore(store, 0);
}
void certificate(PCCERT_CONTEXT certificate) noexcept {
    crypt32().functions.freeCertificate(certificate);
}
void chain(PCCERT_CHAIN_CONTEXT chain) noexcept {
    crypt32().functions.freeChain(chain);
}
void engine(HCERTCHAINENGINE engine) noexcept {
    crypt32().functions.freeEngine(engine);
}
} // namespace handle_release

using StoreHandle = ScopedHandle<PointerHandleTraits<HCERTSTORE, handle_release::store>>;
using CertificateHandle =
    ScopedHandle<PointerHandleTraits<PCCERT_CONTEXT, handle_release::certificate>>;
using ChainHandle = ScopedHandle<PointerHandleTraits<PCCERT_CHAIN_CONTEXT, handle_release::chain>>;
using EngineHandle = ScopedHandle<PointerHandleTraits<HCERTCHAINENGINE, handle_release::engine>>;

constexpr DWORD certificateEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Returns the DER encoding of certificate (empty when it cannot be encoded).
std::string derOf(X509* certificate) {
    const auto& f = platform::openSsl();
    const int size = f.i2d_X509(certificate, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string der(static_cast<std::size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    return f.i2d_X509(certificate, &out) == size ? der : std::string();
}

// Returns the code as eight hexadecimal digits, after its name where it is one the chain policy
// reports often.
std::string policyErrorText(DWORD code) {
    struct Named {
        DWORD code;
        const char* name;
    };
    static constexpr Named names[] = {
        {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), "CERT_E_UNTRUSTEDROOT"},
        {static_cast<DWORD>(CERT_E_CHAINING), "CERT_E_CHAINING"},
        {static_cast<DWORD>(CERT_E_CN_NO_MATCH), "CERT_E_CN_NO_MATCH"},
        {static_cast<DWORD>(CERT_E_EXPIRED), "CERT_E_EXPIRED"},
        {static_cast<DWORD>(CERT_E_WRONG_USAGE), "CERT_E_WRONG_USAGE"},
        {static_cast<DWORD>(CERT_E_ROLE), "CERT_E_ROLE"},
        {static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT), "CERT_E_UNTRUSTEDTESTROOT"},
        {static_cast<DWORD>(CRYPT_E_REVOKED), "CRYPT_E_REVOKED"},
        {static_cast<DWORD>(TRUST_E_CERT_SIGNATURE), "TRUST_E_CERT_SIGNATURE"},
        {static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS), "TRUST_E_BASIC_CONSTRAINTS"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    for (const Named& named : names) {
        if (named.code == code) {
            return std::string(named.name) + " (" + hex + ")";
        }
    }
    return std::string("error ") + hex;
}

// The bits of a chain's trust status that are no fault of the chain's for this check: revocation
// is not asked for (its status unknown or offline says only that), nor an issuance policy; and
// validity periods that do not nest (a bit Windows no longer sets) are no fault as long as each
// certificate is valid now, as OpenSSL judges them.
constexpr DWORD notFaults = CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                            CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY |
                            CERT_TRUST_IS_NOT_TIME_NESTED;

// Returns "trust status 0x0000NNNN" for bits.
std::string trustStatusText(DWORD bits) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(bits));
    return std::string("trust status ") + hex;
}

// Returns why the chain's trust status does not trust it (the first fault that it shows), or the
// empty text when it shows none. Every bit of the error status counts but those of notFaults.
// The SSL chain policy checks much of the same on Windows; asking the status as well keeps an
// engine whose policy passes over a chain that ends without any root (its issuer found in no
// store, as Wine's does) or over name constraints that the chain breaks from trusting it.
std::string chainStatusFault(DWORD status) {
    struct Fault {
        DWORD bit;
        HRESULT error;
    };
    static constexpr Fault faults[] = {
        {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
        {CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
    };
    for (const Fault& fault : faults) {
        if ((status & fault.bit) != 0) {
            return policyErrorText(static_cast<DWORD>(fault.error));
        }
    }
    struct Described {
        DWORD bits;
        const char* text;
    };
    static constexpr Described described[] = {
        {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT | CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
         "the chain's name constraints do not permit the certificate's names"},
        {CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT |
             CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT,
         "the chain's name constraints cannot be checked"},
        {CERT_TRUST_IS_EXPLICIT_DISTRUST, "a certificate of the chain is distrusted explicitly"},
        {CERT_TRUST_HAS_WEAK_SIGNATURE, "a certificate of the chain has a weak signature"},
        {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT,
         "a certificate of the chain has a critical extension that the engine does not know"},
        {CERT_TRUST_INVALID_EXTENSION, "a certificate of the chain has an invalid extension"},
        {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "the chain's policy constraints are not met"},
    };
    for (const Described& fault : described) {
        if ((status & fault.bits) != 0) {
            return std::string(fault.text) + " (" + trustStatusText(status & fault.bits) + ")";
        }
    }
    if (const DWORD other = status & ~notFaults) {
        return "the chain's " + trustStatusText(other) + " shows a fault";
    }
    return "";
}

// Returns the strength of each certificate of the chain that the engine built, the server's
// first and the root last (a certificate that cannot be read has none, which fails the floor).
std::vector<CertificateStrength> strengthsOf(const CERT_CHAIN_CONTEXT& chain) {
    const auto& f = platform::openSsl();
    std::vector<CertificateStrength> strengths;
    for (DWORD i = 0; i < chain.cChain; ++i) {
        const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[i];
        for (DWORD j = 0; j < simple.cElement; ++j) {
            const CERT_CONTEXT& certificate = *simple.rgpElement[j]->pCertContext;
            const unsigned char* der = certificate.pbCertEncoded;
            const platform::X509Handle decoded(
                f.d2i_X509(nullptr, &der, static_cast<long>(certificate.cbCertEncoded)));
            strengths.push_back(certificateStrength(decoded.get()));
        }
    }
    f.ERR_clear_error();
    return strengths;
}

// Returns the text of a crypt32 call that failed, with the thread's last error.
std::string failedCall(const char* function) {
    return std::string(function) + " failed: " + policyErrorText(GetLastError());
}

// The system's chain engine: the server's leaf with the certificates it sent in a memory store,
// CertGetCertificateChain for TLS server use, then the SSL chain policy with the host name, so
// that the roots of the Windows certificate stores count and the engine checks the validity
// periods and the name; the chain's own trust status is asked as well, and the chain must meet the
// floor of keys and signatures of the refused check's security level, as OpenSSL's checks do. No
// revocation check is asked for: offline, or behind a proxy whose certificates name no revocation
// list, it could not be done and would refuse every chain.
class WindowsStoreTrust final : public TrustSource {
public:
    [[nodiscard]] std::string name() const override { return "the Windows certificate store"; }

    [[nodiscard]] TrustVerdict verify(X509_STORE_CTX* refusedCheck,
                                      const std::string& host) noexcept override {
        try {
            return check(refusedCheck, host);
        } catch (...) {
            return {false, "the check could not be set up"};
        }
    }

private:
    static TrustVerdict check(X509_STORE_CTX* refusedCheck, const std::string& host) {
        const auto& binding = crypt32();
        if (!binding.bound()) {
            return {false, binding.failure};
        }
        const CryptFunctions& w = binding.functions;
        const auto& f = platform::openSsl();

        StoreHandle sent(w.openStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        if (!sent.valid()) {
            return {false, failedCall("CertOpenStore")};
        }
        const std::string leafDer = derOf(f.X509_STORE_CTX_get0_cert(refusedCheck));
        PCCERT_CONTEXT added = nullptr;
        if (leafDer.empty() ||
            !w.addEncodedCertificate(
                sent.get(), certificateEncoding, reinterpret_cast<const BYTE*>(leafDer.data()),
                static_cast<DWORD>(leafDer.size()), CERT_STORE_ADD_USE_EXISTING, &added)) {
            return {false, failedCall("CertAddEncodedCertificateToStore")};
        }
        const CertificateHandle leaf(added);
        // The other certificates that the server sent (its leaf among them), for the engine to
        // build the chain with; one it cannot read is left out.
        const auto* others =
            reinterpret_cast<const OPENSSL_STACK*>(f.X509_STORE_CTX_get0_untrusted(refusedCheck));
        const int count = others != nullptr ? f.OPENSSL_sk_num(others) : 0;
        for (int i = 0; i < count; ++i) {
            const std::string der = derOf(static_cast<X509*>(f.OPENSSL_sk_value(others, i)));
            if (!der.empty()) {
                w.addEncodedCertificate(
                    sent.get(), certificateEncoding, reinterpret_cast<const BYTE*>(der.data()),
                    static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
            }
        }

        LPSTR serverUse = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
        CERT_CHAIN_PARA chainPara{};
        chainPara.cbSize = sizeof chainPara;
        chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
        chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &serverUse;
        // An engine of the check's own, which opens the stores anew: a root rolled out while the
        // program runs counts at once (an engine kept for the process may see the stores as
        // they were when it was made).
        CERT_CHAIN_ENGINE_CONFIG engineConfig{};
        engineConfig.cbSize = sizeof engineConfig;
        HCERTCHAINENGINE made = nullptr;
        if (!w.createEngine(&engineConfig, &made)) {
            return {false, failedCall("CertCreateCertificateChainEngine")};
        }
        const EngineHandle engine(made);
        PCCERT_CHAIN_CONTEXT built = nullptr;
        if (!w.getChain(engine.get(), leaf.get(), nullptr, sent.get(), &chainPara, 0, nullptr,
                        &built)) {
            return {false, failedCall("CertGetCertificateChain")};
        }
        const ChainHandle chain(built);
        if (std::string fault = chainStatusFault(chain.get()->TrustStatus.dwErrorStatus);
            !fault.empty()) {
            return {false, std::move(fault)};
        }

        std::wstring serverName = platform::toWide(host);
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara{};
        sslPara.cbSize = sizeof sslPara;
        sslPara.dwAuthType = AUTHTYPE_SERVER;
        sslPara.fdwChecks = 0;
        sslPara.pwszServerName = serverName.data();
        CERT_CHAIN_POLICY_PARA policyPara{};
        policyPara.cbSize = sizeof policyPara;
        policyPara.pvExtraPolicyPara = &sslPara;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        if (!w.verifyChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policyPara, &status)) {
            return {false, failedCall("CertVerifyCertificateChainPolicy")};
        }
        if (status.dwError != 0) {
            return {false, policyErrorText(status.dwError)};
        }
        const int level =
            f.X509_VERIFY_PARAM_get_auth_level(f.X509_STORE_CTX_get0_param(refusedCheck));
        if (std::string fault = chainFloorFault(strengthsOf(*chain.get()), level); !fault.empty()) {
            return {false, std::move(fault)};
        }
        return {true, ""};
    }
};

} // namespace

std::unique_ptr<TrustSource> systemTrust() {
    return std::make_unique<WindowsStoreTrust>();
}

} // namespace telmorax::downloader
