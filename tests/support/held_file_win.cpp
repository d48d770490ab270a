/*
 * Keeps one read handle open from construction to destruction; a failed open, as of a missing
 * file, throws, so the destructor runs only with a valid handle to close.
 */
#include "held_file.h"

#include <stdexcept>
#include <windows.h>

namespace telmorax::testing {

HeldFile::HeldFile(std::filesystem::path path) : path_(std::move(path)) {
    const HANDLE file = CreateFileW(path_.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot hold " + path_.string());
    }
    handle_ = file;
}

HeldFile::~HeldFile() {
    CloseHandle(static_cast<HANDLE>(handle_));
}

} // namespace telmorax::testing
