/*
 * Gives tests temporary directories, whole-file reading and writing, and conversions of paths and
 * text. The two scope classes undo in their destructors what their constructors did, and ignore
 * errors there because a destructor must not throw. A test that enters a TemporaryDirectory should
 * declare the ScopedCurrentDirectory after it, so that the directory is left before it is removed.
 */
#include "files.h"

#include "core/paths.h"
#include "core/text.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telmorax::testing {

TemporaryDirectory::TemporaryDirectory() {
    // Separates directories made within one clock tick; the stamp separates runs of the program.
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("telmorax-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
    // canonical needs an existing path, so it follows the creation. It resolves links, so that the
    // path matches what the system reports.
    path_ = std::filesystem::canonical(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryDirectory::corePath() const {
    // The qualified name reaches the free function; the unqualified one would find this member.
    return testing::corePath(path_);
}

std::string corePath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return withSeparators(std::string(text.begin(), text.end()), '\\');
}

std::filesystem::path utf8Path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write test file " + path.string());
    }
}

std::string utf16LeBytes(std::string_view utf8, bool byteOrderMark) {
    std::string bytes = byteOrderMark ? std::string("\xFF\xFE", 2) : std::string();
    for (const char16_t unit : utf8ToUtf16(utf8)) {
        // Low byte first: U+20AC becomes AC 20. A character beyond U+FFFF gives two units, so four
        // bytes.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

} // namespace telmorax::testing
