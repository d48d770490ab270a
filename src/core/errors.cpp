#include "core/errors.h"

namespace telmorax {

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
