/*
 * Runs mount and umount through the shell to bind the file for the object's lifetime; when
 * mounting fails the constructor throws, and no unmount follows.
 */
#include "held_file.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace telmorax::testing {

HeldFile::HeldFile(std::filesystem::path path) : path_(std::move(path)) {
    const std::string quoted = "'" + path_.string() + "'";
    if (std::system(("mount --bind " + quoted + " " + quoted).c_str()) != 0) {
        throw std::runtime_error("mount --bind failed on " + path_.string());
    }
}

HeldFile::~HeldFile() {
    std::system(("umount '" + path_.string() + "'").c_str());
}

} // namespace telmorax::testing
