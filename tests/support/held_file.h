#pragma once

#include <filesystem>

namespace telmorax::testing {

// Holds an existing file for the lifetime of the object as another program holds it, for real:
// it can be read and opened for writing, but neither replaced nor moved aside. On Windows (and
// under Wine) a handle open for reading that shares reading alone; natively the file is
// bind-mounted onto itself, so that renaming onto it or away from it fails with EBUSY, the
// POSIX stand-in of the sharing violation. Throws std::runtime_error when it cannot hold it.
class HeldFile {
public:
    explicit HeldFile(std::filesystem::path path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    std::filesystem::path path_;
    void* handle_ = nullptr; // the open handle on Windows; unused natively
};

} // namespace telmorax::testing
