#pragma once

// The local digests of the update run on several threads, ahead of the entries' turns.

#include "core/buffered_log.h"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

namespace telmorax::veri {

// One local file that the update run checks before its downloads: its path and the signature
// that its digest must verify against.
struct LocalCheckJob {
    std::string path;
    std::string signature;
};

// What the check of one local file found: whether it verified, the lines the check wrote, or the
// failure (an unreadable file) that checking it at its turn would have raised.
struct LocalCheckResult {
    bool verified = false;
    BufferedLog lines;
    std::exception_ptr error;
    bool done = false; // false when a stop came first
};

// Digests the files of jobs on threads threads (at least 1; each file read in pieces through one
// buffer per thread) and verifies each against its signature with publicKeyPem; returns one
// result per job in the order of jobs. Once stop (may be null) is set, no further file begins.
std::vector<LocalCheckResult> checkLocalFiles(const std::vector<LocalCheckJob>& jobs,
                                              const std::string& publicKeyPem, int threads,
                                              const std::atomic<bool>* stop);

} // namespace telmorax::veri
