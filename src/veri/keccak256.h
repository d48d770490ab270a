#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace telmorax::veri {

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

} // namespace telmorax::veri
