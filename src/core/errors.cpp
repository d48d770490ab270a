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
    if (dynamic_cast<const std::bad_alloc*>(&fault) != nullptr) {
        return "MemoryError";
    }
    return "RuntimeError";
}

} // namespace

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
