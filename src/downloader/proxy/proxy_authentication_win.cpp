#include "core/errors.h"
#include "core/scoped_handle.h"
#include "core/text.h"
#include "downloader/proxy/proxy_authentication.h"
#include "platform/library_binding_win.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"

#include <cstdio>
#include <string>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

namespace telmorax::downloader {
namespace {

// The functions of secur32.dll that a handshake calls, bound at the first handshake, so that a
// system without the library still starts (it then offers no such scheme).
struct SspiFunctions {
    decltype(&AcquireCredentialsHandleW) acquireCredentials = nullptr;
    decltype(&InitializeSecurityContextW) initializeContext = nullptr;
    decltype(&CompleteAuthToken) completeToken = nullptr;
    decltype(&DeleteSecurityContext) deleteContext = nullptr;
    decltype(&FreeCredentialsHandle) freeCredentials = nullptr;
    decltype(&FreeContextBuffer) freeBuffer = nullptr;
};

const platform::LazyLibrary<SspiFunctions>& sspi() noexcept {
    static const auto binding = platform::bindLazyLibrary<SspiFunctions>(
        "secur32.dll", [](const platform::LibraryHandle& library, SspiFunctions& f) {
            platform::bindFunction(library, "AcquireCredentialsHandleW", f.acquireCredentials);
            platform::bindFunction(library, "InitializeSecurityContextW", f.initializeContext);
            platform::bindFunction(library, "CompleteAuthToken", f.completeToken);
            platform::bindFunction(library, "DeleteSecurityContext", f.deleteContext);
            platform::bindFunction(library, "FreeCredentialsHandle", f.freeCredentials);
            platform::bindFunction(library, "FreeContextBuffer", f.freeBuffer);
        });
    return binding;
}

bool holdsSecHandle(const SecHandle& handle) noexcept {
    return handle.dwLower != static_cast<ULONG_PTR>(-1) ||
           handle.dwUpper != static_cast<ULONG_PTR>(-1);
}

SecHandle noSecHandle() noexcept {
    SecHandle handle;
    handle.dwLower = static_cast<ULONG_PTR>(-1);
    handle.dwUpper = static_cast<ULONG_PTR>(-1);
    return handle;
}

// Credentials acquired with AcquireCredentialsHandleW, freed with FreeCredentialsHandle.
struct CredentialsTraits {
    using Type = CredHandle;
    static Type none() noexcept { return noSecHandle(); }
    static bool holds(Type handle) noexcept { return holdsSecHandle(handle); }
    static void close(Type handle) noexcept { sspi().functions.freeCredentials(&handle); }
};

// A security context made by InitializeSecurityContextW, deleted with DeleteSecurityContext.
struct ContextTraits {
    using Type = CtxtHandle;
    static Type none() noexcept { return noSecHandle(); }
    static bool holds(Type handle) noexcept { return holdsSecHandle(handle); }
    static void close(Type handle) noexcept { sspi().functions.deleteContext(&handle); }
};

namespace handle_release {
void contextBuffer(void* buffer) noexcept {
    sspi().functions.freeBuffer(buffer);
}
} // namespace handle_release

using CredentialsHandle = ScopedHandle<CredentialsTraits>;
using ContextHandle = ScopedHandle<ContextTraits>;
// A token that the security package allocated for its caller.
using ContextBuffer = ScopedHandle<PointerHandleTraits<void*, handle_release::contextBuffer>>;

// Returns the OSError of an SSPI status: what the call was, the status in hex and the system's
// text for it where it has one.
OSError sspiError(const char* call, SECURITY_STATUS status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
    const std::string text = platform::systemError(static_cast<long>(status)).message();
    std::string message = std::string(call) + " failed with " + hex;
    if (text.rfind("Windows error ", 0) != 0) {
        message += " (" + text + ")";
    }
    return OSError(message, static_cast<long>(status));
}

// Wide text that is wiped when it goes (a password's).
class WipedWide {
public:
    explicit WipedWide(std::string_view utf8) : text_(platform::toWide(utf8)) {}
    ~WipedWide() { SecureZeroMemory(text_.data(), text_.size() * sizeof(wchar_t)); }
    WipedWide(const WipedWide&) = delete;
    WipedWide& operator=(const WipedWide&) = delete;
    [[nodiscard]] unsigned short* data() noexcept {
        return reinterpret_cast<unsigned short*>(text_.data());
    }
    [[nodiscard]] unsigned long size() const noexcept {
        return static_cast<unsigned long>(text_.size());
    }

private:
    std::wstring text_;
};

class SspiHandshake final : public ProxyHandshake {
public:
    SspiHandshake(std::wstring package, std::wstring target, const std::optional<ProxyLogin>& login,
                  NegotiatePackages packages)
        : target_(std::move(target)) {
        SEC_WINNT_AUTH_IDENTITY_W identity{};
        std::string user = login ? login->user : std::string();
        std::string domain;
        if (const std::size_t slash = user.find('\\'); slash != std::string::npos) {
            domain = user.substr(0, slash);
            user.erase(0, slash + 1);
        }
        WipedWide wideUser(user);
        WipedWide wideDomain(domain);
        WipedWide widePassword(login ? login->password : std::string());
        identity.User = wideUser.data();
        identity.UserLength = wideUser.size();
        identity.Domain = wideDomain.data();
        identity.DomainLength = wideDomain.size();
        identity.Password = widePassword.data();
        identity.PasswordLength = widePassword.size();
        identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
        void* authData = login ? &identity : nullptr;
        // Negotiate without NTLM: the same credentials (none given: the signed-in user's), with
        // the package list that excludes NTLM.
        std::wstring packageList = L"!ntlm";
        SEC_WINNT_AUTH_IDENTITY_EXW restricted{};
        if (packages == NegotiatePackages::withoutNtlm) {
            restricted.Version = SEC_WINNT_AUTH_IDENTITY_VERSION;
            restricted.Length = sizeof restricted;
            if (login) {
                restricted.User = identity.User;
                restricted.UserLength = identity.UserLength;
                restricted.Domain = identity.Domain;
                restricted.DomainLength = identity.DomainLength;
                restricted.Password = identity.Password;
                restricted.PasswordLength = identity.PasswordLength;
            }
            restricted.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
            restricted.PackageList = reinterpret_cast<unsigned short*>(packageList.data());
            restricted.PackageListLength = static_cast<unsigned long>(packageList.size());
            authData = &restricted;
        }
        CredHandle credentials = noSecHandle();
        TimeStamp expiry{};
        const SECURITY_STATUS status = sspi().functions.acquireCredentials(
            nullptr, package.data(), SECPKG_CRED_OUTBOUND, nullptr, authData, nullptr, nullptr,
            &credentials, &expiry);
        if (status != SEC_E_OK) {
            throw sspiError("AcquireCredentialsHandle", status);
        }
        credentials_.reset(credentials);
    }

    std::string next(std::string_view challenge) override {
        SecBuffer input{static_cast<unsigned long>(challenge.size()), SECBUFFER_TOKEN,
                        const_cast<char*>(challenge.data())};
        SecBufferDesc inputs{SECBUFFER_VERSION, 1, &input};
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
        CredHandle credentials = credentials_.get();
        CtxtHandle context = context_.get();
        const bool first = !context_.valid();
        ULONG attributes = 0;
        TimeStamp expiry{};
        const SECURITY_STATUS status = sspi().functions.initializeContext(
            &credentials, first ? nullptr : &context, target_.data(),
            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP,
            first ? nullptr : &inputs, 0, &context, &outputs, &attributes, &expiry);
        const ContextBuffer token(output.pvBuffer);
        if (first && holdsSecHandle(context)) {
            context_.reset(context);
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED &&
            status != SEC_I_COMPLETE_NEEDED && status != SEC_I_COMPLETE_AND_CONTINUE) {
            throw sspiError("InitializeSecurityContext", status);
        }
        if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
            if (const SECURITY_STATUS completed =
                    sspi().functions.completeToken(&context, &outputs);
                completed != SEC_E_OK) {
                throw sspiError("CompleteAuthToken", completed);
            }
        }
        finished_ = status == SEC_E_OK || status == SEC_I_COMPLETE_NEEDED;
        return token.valid() ? std::string(static_cast<const char*>(token.get()), output.cbBuffer)
                             : std::string();
    }

    [[nodiscard]] bool finished() const noexcept override { return finished_; }

private:
    std::wstring target_;
    CredentialsHandle credentials_;
    ContextHandle context_;
    bool finished_ = false;
};

} // namespace

std::unique_ptr<ProxyHandshake> startProxyHandshake(std::string_view scheme,
                                                    const std::string& host,
                                                    const std::optional<ProxyLogin>& login,
                                                    NegotiatePackages packages) {
    std::wstring package;
    if (equalsIgnoringAsciiCase(scheme, "negotiate")) {
        package = L"Negotiate";
    } else if (equalsIgnoringAsciiCase(scheme, "ntlm") &&
               packages != NegotiatePackages::withoutNtlm) {
        package = L"NTLM";
    } else {
        return nullptr;
    }
    if (!sspi().bound()) {
        return nullptr;
    }
    return std::make_unique<SspiHandshake>(std::move(package), L"HTTP/" + platform::toWide(host),
                                           login, packages);
}

} // namespace telmorax::downloader
