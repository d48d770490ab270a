#include "downloader/tls/system_trust.h"

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/openssl_handles.h"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace telmorax::downloader {
namespace {

// An OpenSSL store loaded at its first use, once, however many connections ask at the same time
// (the lanes of a run share one TLS context and with it the sources of trust).
class LazyStore {
public:
    // load fills a new store and returns whether it loaded.
    explicit LazyStore(std::function<bool(X509_STORE*)> load) : load_(std::move(load)) {}

    // Returns the store, loaded at the first call (the callers that come meanwhile wait for it),
    // or nullptr when it does not load.
    X509_STORE* get() {
        std::call_once(loaded_, [this] {
            const auto& f = platform::openSsl();
            platform::X509StoreHandle store(f.X509_STORE_new());
            if (store.valid()) {
                const bool ok = load_(store.get());
                f.ERR_clear_error();
                if (ok) {
                    store_ = std::move(store);
                }
            }
        });
        return store_.get();
    }

private:
    std::function<bool(X509_STORE*)> load_;
    platform::X509StoreHandle store_; // written once, under loaded_; only read after it
    std::once_flag loaded_;
};

// What a check of a chain against one store found.
struct Judgement {
    bool ran = false;     // the check could be set up and ran
    bool trusted = false; // the chain verified
    int error = 0;        // the error of the check that ran
};

// Returns the check of the chain of refusedCheck against store, with the refused check's
// parameters (host, purpose, security level).
Judgement judgeChain(X509_STORE* store, X509_STORE_CTX* refusedCheck) {
    const auto& f = platform::openSsl();
    Judgement judgement;
    platform::X509StoreContextHandle check(f.X509_STORE_CTX_new());
    if (!check.valid() ||
        f.X509_STORE_CTX_init(check.get(), store, f.X509_STORE_CTX_get0_cert(refusedCheck),
                              f.X509_STORE_CTX_get0_untrusted(refusedCheck)) != 1 ||
        f.X509_STORE_CTX_set_default(check.get(), "ssl_server") != 1 ||
        f.X509_VERIFY_PARAM_set1(f.X509_STORE_CTX_get0_param(check.get()),
                                 f.X509_STORE_CTX_get0_param(refusedCheck)) != 1) {
        f.ERR_clear_error();
        return judgement;
    }
    judgement.ran = true;
    judgement.trusted = f.X509_verify_cert(check.get()) == 1;
    judgement.error = judgement.trusted ? X509_V_OK : f.X509_STORE_CTX_get_error(check.get());
    f.ERR_clear_error();
    return judgement;
}

// Returns whether a check that ended with error found a trusted root for the chain: OpenSSL
// builds the chain up to a root of its store first, and only a chain without one ends so.
bool rootFound(int error) {
    return error != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT &&
           error != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY &&
           error != X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN &&
           error != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
}

// The certificates of a PEM file: a store that checks the chain again with the refused check's
// parameters.
class CaFileTrust final : public TrustSource {
public:
    CaFileTrust(std::string file, std::string name)
        : file_(std::move(file)), name_(std::move(name)), store_([this](X509_STORE* store) {
              return platform::openSsl().X509_STORE_load_locations(
                         store, platform::displayPath(file_).c_str(), nullptr) == 1;
          }) {}

    [[nodiscard]] std::string name() const override { return name_; }

    [[nodiscard]] TrustVerdict verify(X509_STORE_CTX* refusedCheck,
                                      [[maybe_unused]] const std::string& host) noexcept override {
        // The host is a parameter of refusedCheck already (SSL_set1_host or the IP literal),
        // which the new check takes over.
        try {
            X509_STORE* const store = store_.get();
            if (store == nullptr) {
                return {false, "could not load " + platform::displayPath(file_)};
            }
            const Judgement judgement = judgeChain(store, refusedCheck);
            if (!judgement.ran) {
                return {false, "the check could not be set up"};
            }
            if (judgement.trusted) {
                return {true, ""};
            }
            return {false, platform::openSsl().X509_verify_cert_error_string(judgement.error)};
        } catch (...) {
            platform::openSsl().ERR_clear_error();
            return {false, "the check could not be set up"};
        }
    }

private:
    std::string file_; // core path form
    std::string name_;
    LazyStore store_;
};

// OpenSSL's default verify paths: the certificates of a file (SSL_CERT_FILE, else OpenSSL's
// default file) and of a hashed directory (SSL_CERT_DIR, else OpenSSL's default directory). The
// chain is checked against both together, as X509_STORE_set_default_paths loads them; a verdict
// on a chain whose root one of them holds names that one, and a chain without a root both.
class DefaultPathsTrust final : public TrustSource {
public:
    DefaultPathsTrust()
        : all_([](X509_STORE* store) {
              return platform::openSsl().X509_STORE_set_default_paths(store) == 1;
          }),
          fileAlone_([this](X509_STORE* store) {
              return platform::openSsl().X509_STORE_load_locations(store, file_.c_str(), nullptr) ==
                     1;
          }) {
        const auto& f = platform::openSsl();
        const std::optional<std::string> file = platform::environmentVariable("SSL_CERT_FILE");
        const std::optional<std::string> directory = platform::environmentVariable("SSL_CERT_DIR");
        file_ = file.value_or(f.X509_get_default_cert_file());
        const std::string shownDirectory =
            directory ? *directory + " (SSL_CERT_DIR)" : f.X509_get_default_cert_dir();
        const std::string shownFile = file ? file_ + " (SSL_CERT_FILE)" : file_;
        fileName_ = "the system's certificates in " + shownFile;
        directoryName_ = "the system's certificates in " + shownDirectory;
        // The default file counts where it is there; a configured one always.
        name_ =
            file || platform::isFile(file_) ? fileName_ + " and " + shownDirectory : directoryName_;
    }

    [[nodiscard]] std::string name() const override { return name_; }

    [[nodiscard]] TrustVerdict verify(X509_STORE_CTX* refusedCheck,
                                      [[maybe_unused]] const std::string& host) noexcept override {
        try {
            X509_STORE* const store = all_.get();
            if (store == nullptr) {
                return {false, "could not load the default verify paths"};
            }
            const Judgement judgement = judgeChain(store, refusedCheck);
            if (!judgement.ran) {
                return {false, "the check could not be set up"};
            }
            if (judgement.trusted) {
                return {true, ""};
            }
            TrustVerdict verdict(
                false, platform::openSsl().X509_verify_cert_error_string(judgement.error));
            if (rootFound(judgement.error)) {
                // The root is in the file when the file alone finds it too, else in the
                // directory.
                X509_STORE* const file = fileAlone_.get();
                const bool inFile = file != nullptr && [&] {
                    const Judgement alone = judgeChain(file, refusedCheck);
                    return alone.ran && (alone.trusted || rootFound(alone.error));
                }();
                verdict.source = inFile ? fileName_ : directoryName_;
            }
            return verdict;
        } catch (...) {
            platform::openSsl().ERR_clear_error();
            return {false, "the check could not be set up"};
        }
    }

private:
    LazyStore all_;
    LazyStore fileAlone_;
    std::string file_; // as OpenSSL takes it
    std::string fileName_;
    std::string directoryName_;
    std::string name_;
};

} // namespace

std::unique_ptr<TrustSource> caFileTrust(std::string file, std::string name) {
    return std::make_unique<CaFileTrust>(std::move(file), std::move(name));
}

std::unique_ptr<TrustSource> defaultPathsTrust() {
    return std::make_unique<DefaultPathsTrust>();
}

} // namespace telmorax::downloader
