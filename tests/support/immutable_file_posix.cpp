/*
 * Sets and clears the immutable flag by running chattr through the shell and judging its exit
 * status. When setting it fails the constructor throws, so no destructor runs.
 */
#include "immutable_file.h"

#include <cstdlib>
#include <stdexcept>

namespace telmorax::testing {
namespace {

int chattr(const char* flag, const std::filesystem::path& path) {
    return std::system(("chattr " + std::string(flag) + " '" + path.string() + "'").c_str());
}

} // namespace

ImmutableFile::ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
    if (chattr("+i", path_) != 0) {
        throw std::runtime_error("chattr +i failed on " + path_.string());
    }
}

ImmutableFile::~ImmutableFile() {
    chattr("-i", path_);
}

} // namespace telmorax::testing
