#pragma once

#include "core/errors.h"

#include <string>

namespace telmorax::app {

// How a failed start-up binding is reported before any window exists.
struct StartupFailureReport {
    std::string standardError; // written first
    std::string boxText;       // shown in a message box without owner and caption when not empty
    std::string trailer;       // written to standard error after the box
};

// Returns the report of a LibraryError of the start-up binding: a library that could not be
// loaded is written, shown in a box and followed by a line feed; a function that could not be
// imported is written with its line feed and shown nowhere else.
StartupFailureReport startupFailureReport(const LibraryError& error);

} // namespace telmorax::app
