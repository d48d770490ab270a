#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace telmorax::testing {

// A fresh directory below the system's temporary directory, removed with everything in it when
// the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // Returns the directory as a file system path.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // Returns the directory in the core's path form.
    [[nodiscard]] std::string corePath() const;

private:
    std::filesystem::path path_;
};

// Returns a file system path in the core's path form (backslash separators).
std::string corePath(const std::filesystem::path& path);

// Returns a file system path from UTF-8 text (narrow strings are not UTF-8 on Windows).
std::filesystem::path utf8Path(std::string_view text);

// Returns the whole content of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// Writes bytes to a file, creating its parent directories.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Returns UTF-8 text as UTF-16LE bytes, optionally with a byte order mark.
std::string utf16LeBytes(std::string_view utf8, bool byteOrderMark = false);

// Makes the process's current directory another one for the lifetime of the object.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& directory);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

} // namespace telmorax::testing
