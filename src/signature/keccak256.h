#pragma once

// Keccak-256, with a portable and a BMI code path chosen at run time, and incremental as Keccak256
// (concurrent_digest.h computes it beside the caller for large content).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace telmorax::signature {

// Returns the 32-byte Keccak-256 digest of bytes: the original Keccak sponge over Keccak-f[1600]
// with a rate of 136 bytes and the padding 0x01 ... 0x80 (not SHA3-256, which pads with 0x06).
std::array<std::uint8_t, 32> keccak256(std::string_view bytes) noexcept;

// The code paths of the permutation. keccak256 takes the fastest one that the processor runs;
// the tests check each one.
enum class KeccakCodePath {
    portable, // plain C++ for any 64-bit processor
    bmi,      // x86-64 with BMI1 and BMI2 (three-operand AND-NOT and rotation)
};

// Returns true when this build and this processor can run the code path.
bool keccakCodePathAvailable(KeccakCodePath path) noexcept;

// Returns the Keccak-256 digest of bytes computed by the given code path; a path that is not
// available (keccakCodePathAvailable) falls back to the portable one.
std::array<std::uint8_t, 32> keccak256(std::string_view bytes, KeccakCodePath path) noexcept;

// An incremental Keccak-256: the bytes given to update, in pieces of any lengths, give the digest
// of their concatenation, which finish returns; the object then starts again empty.
class Keccak256 {
public:
    // Starts with the fastest code path that the processor runs.
    Keccak256() noexcept;
    // Starts with the given code path (the portable one when it is not available).
    explicit Keccak256(KeccakCodePath path) noexcept;

    // Absorbs bytes; full blocks are absorbed straight from bytes, a rest is kept for the next.
    void update(std::string_view bytes) noexcept;

    // Returns the digest of everything given since the start (or the last finish).
    std::array<std::uint8_t, 32> finish() noexcept;

private:
    static constexpr std::size_t rate = 136;
    void (*absorb_)(std::uint64_t (&)[25], const unsigned char*, std::size_t) = nullptr;
    std::uint64_t state_[25] = {};
    unsigned char pending_[rate] = {};
    std::size_t pendingSize_ = 0;
};

} // namespace telmorax::signature
