// Prints the seconds that the Keccak-256 digest text of a file's bytes takes once they are in
// memory (the file is read first, not timed): the digest part of an install, for comparison.
// Usage: telmorax-digest-in-memory FILE

#include "platform/filesystem.h"
#include "platform/startup.h"
#include "signature/digest_text.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: telmorax-digest-in-memory FILE\n", stderr);
        return 2;
    }
    telmorax::platform::bindLibraries();
    const std::string bytes = telmorax::platform::readWholeFile(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    const std::string digest = telmorax::signature::digestText(bytes);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f %s\n", took.count(), digest.c_str());
    return 0;
}
