#include "platform/system_trust.h"

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/openssl_handles.h"

#include <mutex>
#include <utility>

namespace telmorax::platform {
namespace {

// A store of OpenSSL's that checks the chain again with the refused check's parameters: the
// certificates of a PEM file, or OpenSSL's default verify paths when the file is empty. The
// store is loaded at the first check, once, however many connections check at the same time (the
// lanes of a run share one TLS context and with it this source).
class OpenSslStoreTrust final : public TrustSource {
public:
    OpenSslStoreTrust(std::string file, std::string name)
        : file_(std::move(file)), name_(std::move(name)) {}

    [[nodiscard]] std::string name() const override { return name_; }

    [[nodiscard]] TrustVerdict verify(X509_STORE_CTX* refusedCheck,
                                      [[maybe_unused]] const std::string& host) noexcept override {
        // The host is a parameter of refusedCheck already (SSL_set1_host or the IP literal),
        // which the new check takes over.
        const auto& f = openSsl();
        try {
            X509_STORE* const store = loadedStore();
            if (store == nullptr) {
                return {false, "could not load " + displayPath(file_)};
            }
            X509StoreContextHandle check(f.X509_STORE_CTX_new());
            if (!check.valid() ||
                f.X509_STORE_CTX_init(check.get(), store, f.X509_STORE_CTX_get0_cert(refusedCheck),
                                      f.X509_STORE_CTX_get0_untrusted(refusedCheck)) != 1 ||
                f.X509_STORE_CTX_set_default(check.get(), "ssl_server") != 1 ||
                f.X509_VERIFY_PARAM_set1(f.X509_STORE_CTX_get0_param(check.get()),
                                         f.X509_STORE_CTX_get0_param(refusedCheck)) != 1) {
                f.ERR_clear_error();
                return {false, "the check could not be set up"};
            }
            if (f.X509_verify_cert(check.get()) == 1) {
                return {true, ""};
            }
            TrustVerdict verdict{
                false, f.X509_verify_cert_error_string(f.X509_STORE_CTX_get_error(check.get()))};
            f.ERR_clear_error();
            return verdict;
        } catch (...) {
            f.ERR_clear_error();
            return {false, "the check could not be set up"};
        }
    }

private:
    // Returns the store, loaded at the first call (the callers that come meanwhile wait for it),
    // or nullptr when the file does not load.
    X509_STORE* loadedStore() {
        std::call_once(loaded_, [this] {
            const auto& f = openSsl();
            X509StoreHandle store(f.X509_STORE_new());
            if (store.valid()) {
                const bool ok = file_.empty()
                                    ? f.X509_STORE_set_default_paths(store.get()) == 1
                                    : f.X509_STORE_load_locations(
                                          store.get(), displayPath(file_).c_str(), nullptr) == 1;
                f.ERR_clear_error();
                if (ok) {
                    store_ = std::move(store);
                }
            }
        });
        return store_.get();
    }

    std::string file_; // core path form; empty: the default verify paths
    std::string name_;
    X509StoreHandle store_; // written once, under loaded_; only read after it
    std::once_flag loaded_;
};

} // namespace

std::unique_ptr<TrustSource> caFileTrust(std::string file, std::string name) {
    return std::make_unique<OpenSslStoreTrust>(std::move(file), std::move(name));
}

std::unique_ptr<TrustSource> defaultPathsTrust() {
    std::string directory =
        environmentVariable("SSL_CERT_DIR").value_or(openSsl().X509_get_default_cert_dir());
    return std::make_unique<OpenSslStoreTrust>("", "the system's certificates in " + directory);
}

} // namespace telmorax::platform
