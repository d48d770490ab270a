/*
 * Holds the parts of the error types that need more than a getter: bringing a cause onto one line,
 * finding the failure class and naming faults of the C++ library. What was recorded on an error
 * goes before what its type or message would give.
 */
#include "core/errors.h"

#include <new>
#include <stdexcept>

namespace telmorax {

namespace {

std::string_view faultKind(const std::exception& fault) {
    if (dynamic_cast<const std::out_of_range*>(&fault) != nullptr ||
        dynamic_cast<const std::length_error*>(&fault) != nullptr) {
        return "IndexError";
    }
    if (dynamic_cast<const std::overflow_error*>(&fault) != nullptr) {
        return "OverflowError";
    }
    // The cast takes derived classes too, so std::bad_array_new_length also counts as a
    // MemoryError.
    if (dynamic_cast<const std::bad_alloc*>(&fault) != nullptr) {
        return "MemoryError";
    }
    return "RuntimeError";
}

// Returns text on one line: every line feed (with a carriage return before it) as one space.
std::string oneLine(std::string text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips only the carriage return; the line feed after it then gives the one space of the
        // pair.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    }
    return line;
}

} // namespace

void Error::setCause(std::string cause) {
    cause_ = oneLine(std::move(cause));
}

FailureClass failureClassOf(const Error& error) noexcept {
    // A recorded "other" returns here as well, so an answer of 503 marked that way is not turned
    // into serverBusy.
    if (error.failureClass() != FailureClass::unknown) {
        return error.failureClass();
    }
    if (const auto* status = dynamic_cast<const HttpRequestError*>(&error)) {
        return status->status() == 429 || status->status() == 503 ? FailureClass::serverBusy
                                                                  : FailureClass::unknown;
    }
    if (dynamic_cast<const ProxyError*>(&error) != nullptr) {
        return FailureClass::proxyRefused;
    }
    return FailureClass::unknown;
}

std::string causeOf(const Error& error) {
    // Only the message needs oneLine here, since setCause has already put the cause on one line.
    return error.cause().empty() ? oneLine(error.message()) : error.cause();
}

RecordedError::RecordedError(const std::exception& fault)
    : Error(fault.what()), kind_(faultKind(fault)) {}

IOError cannotOpen(std::string_view path) {
    return IOError("cannot open: " + std::string(path));
}

std::string unhandledErrorText(const Error& error) {
    std::string text = "Error: unhandled exception: ";
    text += error.message();
    text += " [";
    text += error.kind();
    text += "]\n";
    return text;
}

} // namespace telmorax
