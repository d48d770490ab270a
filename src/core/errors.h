#pragma once

// The error kinds of the program, raised with a kind and a message and caught by kind. Each error
// may carry its cause in one line (Error::cause(), handed on with withCause), which causeOf gives
// on one line.

#include <exception>
#include <string>
#include <string_view>

namespace telmorax {

// What kind of failure an error is, as far as the place that raised or first caught it knows; the
// failure box says one sentence per kind. unknown: nothing more than the message is known.
enum class FailureClass {
    unknown,          // not recorded
    other,            // known to be none of the kinds below
    unreachable,      // the server (or the proxy) cannot be reached: name, refusal, time-out
    untrustedServer,  // no source of trust verified the server's certificate chain
    proxyRefused,     // the proxy refused the tunnel or asks for credentials it did not take
    serverBusy,       // the server answered 429 or 503
    listRejected,     // the signature list is unreadable, unsigned, older or expired
    fileInUse,        // a file is held by another program
    noWriteAccess,    // a file or the destination cannot be written (no right, disk full)
    nothingToInstall, // the list has nothing for the year and language
    destinationBusy,  // another install of the same directory goes on
};

// Base of every recoverable error kind. Handlers catch by kind; index, range and overflow faults
// (std::out_of_range, std::overflow_error, ...) are deliberately not of this hierarchy.
class Error {
public:
    virtual ~Error() = default;

    // Returns the error's kind name as shown to the user, for example "IOError".
    [[nodiscard]] virtual std::string_view kind() const noexcept { return "Error"; }

    // Returns the error's message text (UTF-8).
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    // Returns what led to the error in one line where the message does not say it (the
    // system's text with host and port, the URL with the HTTP status, the proxy, the TLS
    // failure with the sources of trust); empty when nothing more is known.
    [[nodiscard]] const std::string& cause() const noexcept { return cause_; }

    // Records the cause (line feeds become spaces); an empty text leaves the cause unknown.
    void setCause(std::string cause);

    // Returns what kind of failure the error is (FailureClass::unknown when not recorded).
    [[nodiscard]] FailureClass failureClass() const noexcept { return class_; }

    // Records what kind of failure the error is.
    void setFailureClass(FailureClass failureClass) noexcept { class_ = failureClass; }

protected:
    explicit Error(std::string message) : message_(std::move(message)) {}

private:
    std::string message_;
    std::string cause_;
    FailureClass class_ = FailureClass::unknown;
};

#define TELMORAX_ERROR_KIND(Name, Base)                                                            \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        [[nodiscard]] std::string_view kind() const noexcept override { return #Name; }            \
    }

// Operating-system and network failure; carries the system's error code (0 when none applies).
class OSError : public Error {
public:
    explicit OSError(std::string message, long code = 0) : Error(std::move(message)), code_(code) {}
    [[nodiscard]] std::string_view kind() const noexcept override { return "OSError"; }

    // Returns the system's error code (a Windows error code in both builds; see docs/platform.md).
    [[nodiscard]] long code() const noexcept { return code_; }

private:
    long code_;
};

// A library or one of its functions could not be loaded or bound.
TELMORAX_ERROR_KIND(LibraryError, OSError);

// A failure of the proxy that a fetch goes through: the proxy cannot be reached, or it refused
// the tunnel; the message names the proxy (never its credentials) and the cause.
TELMORAX_ERROR_KIND(ProxyError, OSError);

// A file that cannot be opened, read or written; also the base of the HTTP client's errors.
class IOError : public Error {
public:
    explicit IOError(std::string message) : Error(std::move(message)) {}
    [[nodiscard]] std::string_view kind() const noexcept override { return "IOError"; }
};

// The HTTP server answered with a status of 400-599; carries that status (0 when not known).
class HttpRequestError : public IOError {
public:
    explicit HttpRequestError(std::string message, int status = 0)
        : IOError(std::move(message)), status_(status) {}
    [[nodiscard]] std::string_view kind() const noexcept override { return "HttpRequestError"; }

    // Returns the status code of the answer, for example 404.
    [[nodiscard]] int status() const noexcept { return status_; }

    // Returns the answer's Retry-After header as sent (empty when it had none).
    [[nodiscard]] const std::string& retryAfter() const noexcept { return retryAfter_; }

    // Records the answer's Retry-After header; returns nothing.
    void setRetryAfter(std::string value) { retryAfter_ = std::move(value); }

private:
    int status_;
    std::string retryAfter_;
};
// The HTTP server's answer broke the protocol.
TELMORAX_ERROR_KIND(ProtocolError, IOError);

// A failed check or parse, and the catch-all reports.
class ValueError : public Error {
public:
    explicit ValueError(std::string message) : Error(std::move(message)) {}
    [[nodiscard]] std::string_view kind() const noexcept override { return "ValueError"; }
};

// A missing key.
TELMORAX_ERROR_KIND(KeyError, ValueError);

// A TLS failure.
class SslError : public Error {
public:
    explicit SslError(std::string message) : Error(std::move(message)) {}
    [[nodiscard]] std::string_view kind() const noexcept override { return "SslError"; }
};

// Gzip data that cannot be unpacked.
class DecompressionError : public Error {
public:
    explicit DecompressionError(std::string message) : Error(std::move(message)) {}
    [[nodiscard]] std::string_view kind() const noexcept override { return "DecompressionError"; }
};

// A stop that the user asked for (Cancel, Ctrl-C) ended the work at hand; not a failure of the
// work itself, so the handlers of failures let it pass.
class CancelledError : public Error {
public:
    explicit CancelledError(std::string message = "cancelled") : Error(std::move(message)) {}
    [[nodiscard]] std::string_view kind() const noexcept override { return "CancelledError"; }
};

#undef TELMORAX_ERROR_KIND

// A copy of a caught error that keeps its kind name and message, for an error shown later.
class RecordedError final : public Error {
public:
    explicit RecordedError(const Error& error) : Error(error.message()), kind_(error.kind()) {
        setCause(error.cause());
        setFailureClass(error.failureClass());
    }
    // Records a fault of the C++ library (an index out of range, memory exhausted) under the
    // kind name of its class: IndexError, OverflowError, MemoryError, or RuntimeError.
    explicit RecordedError(const std::exception& fault);
    [[nodiscard]] std::string_view kind() const noexcept override { return kind_; }

private:
    std::string kind_;
};

// The line of an error that its step did not expect, logged with the error's message appended:
// the one text of it for the downloads, the update run and the window's install.
inline constexpr const char* unexpectedErrorLine = "Ein unerwarteter Fehler ist aufgetreten.";

// The text in front of the line that gives the cause of a failure line.
inline constexpr const char* causeLinePrefix = "Ursache: ";

// Returns the cause of error in one line: its recorded cause, else its message (line feeds as
// spaces).
std::string causeOf(const Error& error);

// Returns error with cause recorded as its cause, for a failure raised on behalf of another.
template <typename E> E withCause(E error, std::string cause) {
    error.setCause(std::move(cause));
    return error;
}

// Returns the failure class of error: the one recorded, else serverBusy for an HttpRequestError
// of status 429 or 503, proxyRefused for a ProxyError, unknown otherwise.
FailureClass failureClassOf(const Error& error) noexcept;

// Returns error with the cause of from (causeOf) recorded as its cause and the failure class of
// from (failureClassOf), or fallback when that is unknown: a failure raised on behalf of the one
// caught.
template <typename E>
E withCauseOf(E error, const Error& from, FailureClass fallback = FailureClass::unknown) {
    error.setCause(causeOf(from));
    const FailureClass known = failureClassOf(from);
    error.setFailureClass(known != FailureClass::unknown ? known : fallback);
    return error;
}

// Returns error with failureClass recorded.
template <typename E> E classed(E error, FailureClass failureClass) {
    error.setFailureClass(failureClass);
    return error;
}

// Returns the IOError for a file that cannot be opened or read: "cannot open: " + path.
IOError cannotOpen(std::string_view path);

// Returns the text that reports an error no handler caught:
// "Error: unhandled exception: " + message + " [" + kind + "]\n".
std::string unhandledErrorText(const Error& error);

} // namespace telmorax
