#pragma once

#include <filesystem>

namespace telmorax::testing {

// Makes a file immutable (chattr +i) for the lifetime of the object, so that opening it for
// writing, changing its attributes or deleting it is refused even to root, as a locked or
// read-only file refuses an ordinary user. Under Wine the Unix chattr is started through Wine;
// the constructor returns once the refusal holds. Throws std::runtime_error when it cannot.
class ImmutableFile {
public:
    explicit ImmutableFile(std::filesystem::path path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

private:
    std::filesystem::path path_;
};

} // namespace telmorax::testing
