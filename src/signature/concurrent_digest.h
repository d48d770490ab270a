#pragma once

#include "signature/keccak256.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace telmorax::signature {

// The Keccak-256 of content given in pieces, computed beside the one who gives them: the first
// bytes inline, and once the content passes concurrentFromBytes, on a thread of its own that
// takes copies of the pieces through a short queue (at most a few MiB held), so that the giver
// goes on receiving, unpacking and writing while the digest is computed. The result equals
// keccak256 of the whole content.
class ConcurrentDigest {
public:
    // The size from which the digest moves to its own thread; smaller content costs no thread.
    static constexpr std::uint64_t concurrentFromBytes = 4u << 20;

    ConcurrentDigest() noexcept;
    // Stops and waits for the thread of a digest that was not finished.
    ~ConcurrentDigest();
    ConcurrentDigest(const ConcurrentDigest&) = delete;
    ConcurrentDigest& operator=(const ConcurrentDigest&) = delete;

    // Adds the next piece (copied when it goes to the thread; waits while the queue is full).
    void update(std::string_view piece);

    // Returns the digest of all pieces given; call once.
    std::array<std::uint8_t, 32> finish();

private:
    struct Worker;
    Keccak256 inline_;
    std::uint64_t given_ = 0;
    std::unique_ptr<Worker> worker_;
};

} // namespace telmorax::signature
