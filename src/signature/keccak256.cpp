/*
 * Computes Keccak-256 as a sponge: update XORs the input into the state in blocks of 136 bytes and
 * holds back a partial block in pending_, and finish pads that remainder, absorbs it and reads the
 * digest from the first lanes. The constructor picks one of two compiled forms of the same block
 * loop, one for processors with BMI instructions and a portable one, and later calls go through
 * the stored function pointer. Both forms leave plain lanes in the state between calls, so they
 * give the same digest. After finish the object is back at its empty state.
 */
#include "signature/keccak256.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>

// Keccak-f[1600] keeps its 25 lanes in local variables, lane (x, y) in variable x + 5 * y. Two
// rounds run per loop iteration, the second one reading the variables that the first one wrote,
// so no lane is copied between rounds; unrolling all 24 rounds measured a fifth slower (the code
// outgrows the processor's cache of decoded instructions). Each round computes theta's column
// parities of the next round while it writes its lanes.
//
// Chi comes in two forms. With a three-operand AND-NOT instruction (BMI1) it is written as
// defined, b0 ^ (~b1 & b2). Without one, every NOT would cost a register copy and an
// instruction, so the portable path holds the lanes 1, 2, 8, 12, 17 and 20 complemented inside
// the permutation: theta, rho and pi carry this set of complemented lanes onto a fixed set of
// positions, and with these chi is written with AND and OR and needs one NOT per plane instead
// of five. The lanes are complemented on entry to and exit from the block loop, so the state
// outside always holds the plain lanes.

namespace telmorax::signature {
namespace {

// The 200 bytes of state less twice the digest size: 200 - 64 = 136. A block thus covers the lanes
// 0 to 16, and input does not touch the other eight directly. absorbBlocks spells out these 17
// loads, so this number cannot be changed on its own.
constexpr std::size_t rateBytes = 136;
// Four lanes of eight bytes; less than the rate, so finish reads the whole digest after a single
// permutation.
constexpr std::size_t digestBytes = 32;

// One constant per round, in round order. The block loop takes them in pairs: the even index for
// the round from a to e, the odd one for the round back.
constexpr std::uint64_t roundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// This set and the places of AND, OR and NOT in the complementedChi branches of the round macro
// depend on each other; changing one alone breaks the portable digests. Take E0: b0 and b2 arrive
// complemented and b1 plain, so b0 ^ (b1 | b2) has the same value as b0 ^ (~b1 & b2) on plain
// lanes, and lane 0 comes out plain, as its absence from this set demands.
constexpr std::size_t complementedLanes[] = {1, 2, 8, 12, 17, 20};

// Returns the little-endian 64-bit word at p.
inline std::uint64_t loadLittleEndian(const unsigned char* p) noexcept {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // A copy instead of a pointer cast, because p may have any alignment: pieces start
        // wherever the caller's data does.
        std::memcpy(&word, p, sizeof word);
    } else {
        // Goes from the highest byte down, so that p[0] ends up in the low eight bits: the bytes
        // 01 02 followed by six zeros give 0x0201.
        for (int i = 7; i >= 0; --i) {
            word = (word << 8) | p[i];
        }
    }
    return word;
}

// One round from the lanes A0..A24 to the lanes E0..E24, with the column parities c0..c4 of the
// A lanes on entry and of the E lanes on exit: theta's differences d, then for each output plane
// its five lanes b after theta, rho and pi, chi (complemented when complementedChi is true) and
// iota's round constant rc on lane 0.
#define TELMORAX_KECCAK_ROUND(A, E, rc)                                                            \
    do {                                                                                           \
        const std::uint64_t d0 = c4 ^ std::rotl(c1, 1);                                            \
        const std::uint64_t d1 = c0 ^ std::rotl(c2, 1);                                            \
        const std::uint64_t d2 = c1 ^ std::rotl(c3, 1);                                            \
        const std::uint64_t d3 = c2 ^ std::rotl(c4, 1);                                            \
        const std::uint64_t d4 = c3 ^ std::rotl(c0, 1);                                            \
        {                                                                                          \
            const std::uint64_t b0 = A##0 ^ d0;                                                    \
            const std::uint64_t b1 = std::rotl(A##6 ^ d1, 44);                                     \
            const std::uint64_t b2 = std::rotl(A##12 ^ d2, 43);                                    \
            const std::uint64_t b3 = std::rotl(A##18 ^ d3, 21);                                    \
            const std::uint64_t b4 = std::rotl(A##24 ^ d4, 14);                                    \
            if constexpr (complementedChi) {                                                       \
                E##0 = b0 ^ (b1 | b2) ^ (rc);                                                      \
                E##1 = b1 ^ (~b2 | b3);                                                            \
                E##2 = b2 ^ (b3 & b4);                                                             \
                E##3 = b3 ^ (b4 | b0);                                                             \
                E##4 = b4 ^ (b0 & b1);                                                             \
            } else {                                                                               \
                E##0 = b0 ^ (~b1 & b2) ^ (rc);                                                     \
                E##1 = b1 ^ (~b2 & b3);                                                            \
                E##2 = b2 ^ (~b3 & b4);                                                            \
                E##3 = b3 ^ (~b4 & b0);                                                            \
                E##4 = b4 ^ (~b0 & b1);                                                            \
            }                                                                                      \
            c0 = E##0, c1 = E##1, c2 = E##2, c3 = E##3, c4 = E##4;                                 \
        }                                                                                          \
        {                                                                                          \
            const std::uint64_t b0 = std::rotl(A##3 ^ d3, 28);                                     \
            const std::uint64_t b1 = std::rotl(A##9 ^ d4, 20);                                     \
            const std::uint64_t b2 = std::rotl(A##10 ^ d0, 3);                                     \
            const std::uint64_t b3 = std::rotl(A##16 ^ d1, 45);                                    \
            const std::uint64_t b4 = std::rotl(A##22 ^ d2, 61);                                    \
            if constexpr (complementedChi) {                                                       \
                E##5 = b0 ^ (b1 | b2);                                                             \
                E##6 = b1 ^ (b2 & b3);                                                             \
                E##7 = b2 ^ (b3 | ~b4);                                                            \
                E##8 = b3 ^ (b4 | b0);                                                             \
                E##9 = b4 ^ (b0 & b1);                                                             \
            } else {                                                                               \
                E##5 = b0 ^ (~b1 & b2);                                                            \
                E##6 = b1 ^ (~b2 & b3);                                                            \
                E##7 = b2 ^ (~b3 & b4);                                                            \
                E##8 = b3 ^ (~b4 & b0);                                                            \
                E##9 = b4 ^ (~b0 & b1);                                                            \
            }                                                                                      \
            c0 ^= E##5, c1 ^= E##6, c2 ^= E##7, c3 ^= E##8, c4 ^= E##9;                            \
        }                                                                                          \
        {                                                                                          \
            const std::uint64_t b0 = std::rotl(A##1 ^ d1, 1);                                      \
            const std::uint64_t b1 = std::rotl(A##7 ^ d2, 6);                                      \
            const std::uint64_t b2 = std::rotl(A##13 ^ d3, 25);                                    \
            const std::uint64_t b3 = std::rotl(A##19 ^ d4, 8);                                     \
            const std::uint64_t b4 = std::rotl(A##20 ^ d0, 18);                                    \
            if constexpr (complementedChi) {                                                       \
                const std::uint64_t notB3 = ~b3;                                                   \
                E##10 = b0 ^ (b1 | b2);                                                            \
                E##11 = b1 ^ (b2 & b3);                                                            \
                E##12 = b2 ^ (notB3 & b4);                                                         \
                E##13 = notB3 ^ (b4 | b0);                                                         \
                E##14 = b4 ^ (b0 & b1);                                                            \
            } else {                                                                               \
                E##10 = b0 ^ (~b1 & b2);                                                           \
                E##11 = b1 ^ (~b2 & b3);                                                           \
                E##12 = b2 ^ (~b3 & b4);                                                           \
                E##13 = b3 ^ (~b4 & b0);                                                           \
                E##14 = b4 ^ (~b0 & b1);                                                           \
            }                                                                                      \
            c0 ^= E##10, c1 ^= E##11, c2 ^= E##12, c3 ^= E##13, c4 ^= E##14;                       \
        }                                                                                          \
        {                                                                                          \
            const std::uint64_t b0 = std::rotl(A##4 ^ d4, 27);                                     \
            const std::uint64_t b1 = std::rotl(A##5 ^ d0, 36);                                     \
            const std::uint64_t b2 = std::rotl(A##11 ^ d1, 10);                                    \
            const std::uint64_t b3 = std::rotl(A##17 ^ d2, 15);                                    \
            const std::uint64_t b4 = std::rotl(A##23 ^ d3, 56);                                    \
            if constexpr (complementedChi) {                                                       \
                const std::uint64_t notB3 = ~b3;                                                   \
                E##15 = b0 ^ (b1 & b2);                                                            \
                E##16 = b1 ^ (b2 | b3);                                                            \
                E##17 = b2 ^ (notB3 | b4);                                                         \
                E##18 = notB3 ^ (b4 & b0);                                                         \
                E##19 = b4 ^ (b0 | b1);                                                            \
            } else {                                                                               \
                E##15 = b0 ^ (~b1 & b2);                                                           \
                E##16 = b1 ^ (~b2 & b3);                                                           \
                E##17 = b2 ^ (~b3 & b4);                                                           \
                E##18 = b3 ^ (~b4 & b0);                                                           \
                E##19 = b4 ^ (~b0 & b1);                                                           \
            }                                                                                      \
            c0 ^= E##15, c1 ^= E##16, c2 ^= E##17, c3 ^= E##18, c4 ^= E##19;                       \
        }                                                                                          \
        {                                                                                          \
            const std::uint64_t b0 = std::rotl(A##2 ^ d2, 62);                                     \
            const std::uint64_t b1 = std::rotl(A##8 ^ d3, 55);                                     \
            const std::uint64_t b2 = std::rotl(A##14 ^ d4, 39);                                    \
            const std::uint64_t b3 = std::rotl(A##15 ^ d0, 41);                                    \
            const std::uint64_t b4 = std::rotl(A##21 ^ d1, 2);                                     \
            if constexpr (complementedChi) {                                                       \
                const std::uint64_t notB1 = ~b1;                                                   \
                E##20 = b0 ^ (notB1 & b2);                                                         \
                E##21 = notB1 ^ (b2 | b3);                                                         \
                E##22 = b2 ^ (b3 & b4);                                                            \
                E##23 = b3 ^ (b4 | b0);                                                            \
                E##24 = b4 ^ (b0 & b1);                                                            \
            } else {                                                                               \
                E##20 = b0 ^ (~b1 & b2);                                                           \
                E##21 = b1 ^ (~b2 & b3);                                                           \
                E##22 = b2 ^ (~b3 & b4);                                                           \
                E##23 = b3 ^ (~b4 & b0);                                                           \
                E##24 = b4 ^ (~b0 & b1);                                                           \
            }                                                                                      \
            c0 ^= E##20, c1 ^= E##21, c2 ^= E##22, c3 ^= E##23, c4 ^= E##24;                       \
        }                                                                                          \
    } while (false)

// Absorbs whole blocks of rateBytes bytes into state, running Keccak-f[1600] after each; inlined
// into each code path so that it is compiled for that path's instructions.
template <bool complementedChi>
[[gnu::always_inline]] inline void
absorbBlocks(std::uint64_t (&state)[25], const unsigned char* data, std::size_t blocks) noexcept {
    // The lanes are flipped once per call, not per block. Input can be XORed into a complemented
    // lane as it is, since ~a ^ m equals ~(a ^ m). When blocks is 0, the flips on entry and exit
    // cancel out and the state keeps its value.
    if constexpr (complementedChi) {
        for (const std::size_t lane : complementedLanes) {
            state[lane] = ~state[lane];
        }
    }
    // The lanes live in these locals for all blocks of the call; the state array is stale until
    // they are written back after the loop.
    std::uint64_t a0 = state[0], a1 = state[1], a2 = state[2], a3 = state[3], a4 = state[4];
    std::uint64_t a5 = state[5], a6 = state[6], a7 = state[7], a8 = state[8], a9 = state[9];
    std::uint64_t a10 = state[10], a11 = state[11], a12 = state[12], a13 = state[13],
                  a14 = state[14];
    std::uint64_t a15 = state[15], a16 = state[16], a17 = state[17], a18 = state[18],
                  a19 = state[19];
    std::uint64_t a20 = state[20], a21 = state[21], a22 = state[22], a23 = state[23],
                  a24 = state[24];
    // Left without values on purpose: the first round of each pair writes every e lane before the
    // second one reads it.
    std::uint64_t e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17,
        e18, e19, e20, e21, e22, e23, e24;
    // Declared outside the loops because they carry information from one round to the next: each
    // round reads the parities of its input lanes here and leaves those of its output lanes.
    std::uint64_t c0, c1, c2, c3, c4;

    // The caller must provide blocks * rateBytes readable bytes, as nothing here checks the
    // length. When blocks is 0, data is not read at all.
    for (; blocks > 0; --blocks, data += rateBytes) {
        // XOR rather than assignment keeps what the earlier blocks left in the state. The last of
        // these loads starts at byte 128 and ends with byte 135, the end of the block.
        a0 ^= loadLittleEndian(data);
        a1 ^= loadLittleEndian(data + 8);
        a2 ^= loadLittleEndian(data + 16);
        a3 ^= loadLittleEndian(data + 24);
        a4 ^= loadLittleEndian(data + 32);
        a5 ^= loadLittleEndian(data + 40);
        a6 ^= loadLittleEndian(data + 48);
        a7 ^= loadLittleEndian(data + 56);
        a8 ^= loadLittleEndian(data + 64);
        a9 ^= loadLittleEndian(data + 72);
        a10 ^= loadLittleEndian(data + 80);
        a11 ^= loadLittleEndian(data + 88);
        a12 ^= loadLittleEndian(data + 96);
        a13 ^= loadLittleEndian(data + 104);
        a14 ^= loadLittleEndian(data + 112);
        a15 ^= loadLittleEndian(data + 120);
        a16 ^= loadLittleEndian(data + 128);
        // Computed afresh for each block, because the input just changed the lanes and the
        // parities left by the previous block's last round no longer fit. In the portable form c0
        // to c3 come out complemented, each having an odd number of complemented lanes (c2 has 2,
        // 12 and 17), while c4 has none and comes out plain. The differences d0 and d3 are then
        // complemented and d1, d2 and d4 plain.
        c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
        c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
        c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
        c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
        c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
        // Twelve passes of two rounds. The number of rounds per pass must stay even, so that the
        // result is in the a lanes again, where the next block and the write-back expect it.
        for (std::size_t round = 0; round < 24; round += 2) {
            // The macro takes all five differences from c0 to c4 before its first output plane
            // overwrites these with new parities. Since it reads only a lanes and writes only e
            // lanes, no plane destroys the input of a later one.
            TELMORAX_KECCAK_ROUND(a, e, roundConstants[round]);
            // The same round with the roles swapped, going on from the parities just left. The
            // index stays in range, as round is at most 22 here.
            TELMORAX_KECCAK_ROUND(e, a, roundConstants[round + 1]);
        }
    }

    // All 25 lanes go back, also those that input does not reach directly, because the next call
    // continues from the full state.
    state[0] = a0, state[1] = a1, state[2] = a2, state[3] = a3, state[4] = a4;
    state[5] = a5, state[6] = a6, state[7] = a7, state[8] = a8, state[9] = a9;
    state[10] = a10, state[11] = a11, state[12] = a12, state[13] = a13, state[14] = a14;
    state[15] = a15, state[16] = a16, state[17] = a17, state[18] = a18, state[19] = a19;
    state[20] = a20, state[21] = a21, state[22] = a22, state[23] = a23, state[24] = a24;
    // Must mirror the flip on entry. Other code expects plain lanes: finish reads the lanes 0 to 3
    // directly, and lanes 1 and 2, the source of the digest bytes 8 to 23, belong to the
    // complemented set.
    if constexpr (complementedChi) {
        for (const std::size_t lane : complementedLanes) {
            state[lane] = ~state[lane];
        }
    }
}

#undef TELMORAX_KECCAK_ROUND

using AbsorbFunction = void (*)(std::uint64_t (&)[25], const unsigned char*, std::size_t);

// The form is fixed by the template argument at compile time, so the block loop holds no test for
// it at run time.
void absorbPortable(std::uint64_t (&state)[25], const unsigned char* data,
                    std::size_t blocks) noexcept {
    absorbBlocks<true>(state, data, blocks);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The target attribute and the processor query below are compiler extensions for this
// architecture. absorbFunction and keccakCodePathAvailable test this macro too, so that elsewhere
// the code still builds, with the portable path alone.
#define TELMORAX_KECCAK_BMI 1

// The attribute allows BMI instructions in this function whatever the flags for the rest of the
// program. On a processor without them it can stop the program with an illegal instruction, so
// absorbFunction hands it out only after keccakCodePathAvailable has agreed.
__attribute__((target("bmi,bmi2"))) void
absorbBmi(std::uint64_t (&state)[25], const unsigned char* data, std::size_t blocks) noexcept {
    absorbBlocks<false>(state, data, blocks);
}

bool processorHasBmi() noexcept {
    // Makes the query below valid even when a digest is created very early, during static
    // initialisation.
    __builtin_cpu_init();
    // Both sets are required because absorbBmi is compiled for both: the AND-NOT instruction comes
    // from the first, a rotation that writes to another register from the second.
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#endif

// Returns the absorbing function of the code path, or the portable one when the path is not
// available.
AbsorbFunction absorbFunction(KeccakCodePath path) noexcept {
#ifdef TELMORAX_KECCAK_BMI
    // Asking for bmi where it is missing is no error. The digest is the same either way, so a
    // caller who must know which form runs has to ask keccakCodePathAvailable.
    if (path == KeccakCodePath::bmi && keccakCodePathAvailable(KeccakCodePath::bmi)) {
        return absorbBmi;
    }
#else
    (void)path;
#endif
    return absorbPortable;
}

} // namespace

// The answer for bmi depends on the build as well as on the processor: without the macro it is
// false even on a processor that has the instructions.
bool keccakCodePathAvailable(KeccakCodePath path) noexcept {
    switch (path) {
    case KeccakCodePath::portable:
        return true;
    case KeccakCodePath::bmi:
#ifdef TELMORAX_KECCAK_BMI
        return processorHasBmi();
#else
        return false;
#endif
    }
    // Reached for a value that no case names; it counts as unavailable, and absorbFunction
    // likewise answers it with the portable form.
    return false;
}

Keccak256::Keccak256() noexcept {
    // A local static is initialised once, on first use, and safely when several threads arrive
    // together, so later objects skip the processor query. Asking for bmi is enough, since
    // absorbFunction falls back by itself.
    static const AbsorbFunction fastest = absorbFunction(KeccakCodePath::bmi);
    absorb_ = fastest;
}

// Chooses anew for each object instead of using the cached choice, so both forms can run side by
// side in one process.
Keccak256::Keccak256(KeccakCodePath path) noexcept : absorb_(absorbFunction(path)) {}

// How the content is cut into pieces does not change the digest. After a piece of 100 bytes, all
// 100 are pending; a second piece of 100 gives 36 to complete the block, which is absorbed, and
// leaves 64 pending. On return pendingSize_ is below rateBytes, which finish needs in order to
// have room for the padding.
void Keccak256::update(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    if (pendingSize_ > 0) {
        // Bounded by both the piece and the room left in the block: with 10 bytes pending and 5
        // new ones, 5 are taken and 15 are pending.
        const std::size_t taken = std::min(size, rateBytes - pendingSize_);
        std::memcpy(pending_ + pendingSize_, data, taken);
        pendingSize_ += taken;
        data += taken;
        size -= taken;
        // The piece is used up here. Going on would set pendingSize_ to 0 below and lose the bytes
        // held back.
        if (pendingSize_ < rateBytes) {
            return;
        }
        // The completed block has to go in before the rest of the piece, since the digest depends
        // on the order of the blocks.
        absorb_(state_, pending_, 1);
        pendingSize_ = 0;
    }
    // Nothing is pending at this point, so whole blocks are absorbed straight from the caller's
    // memory, without a detour through pending_. Of 300 bytes, two blocks take 272 and 28 stay
    // pending.
    const std::size_t fullBlocks = size / rateBytes;
    absorb_(state_, data, fullBlocks);
    pendingSize_ = size % rateBytes;
    // Copied because the caller's memory need not outlive this call.
    std::memcpy(pending_, data + fullBlocks * rateBytes, pendingSize_);
}

// Pads and absorbs the last block, then resets the object; a second call without new input
// therefore returns the digest of empty content, not the previous result.
std::array<std::uint8_t, 32> Keccak256::finish() noexcept {
    // Starts as zeros because the padding between its two marks is zero, while pending_ may still
    // hold older bytes beyond pendingSize_.
    unsigned char last[rateBytes] = {};
    std::memcpy(last, pending_, pendingSize_);
    // The first padding byte of Keccak as first defined; SHA3-256 has 0x06 here, so its digests
    // differ from these.
    last[pendingSize_] ^= 0x01;
    // XOR, because both marks can meet in one byte: with 135 bytes pending, byte 135 becomes 0x01
    // ^ 0x80 = 0x81. When the content is a multiple of 136 bytes, nothing is pending and the whole
    // block is padding.
    last[rateBytes - 1] ^= 0x80;
    absorb_(state_, last, 1);
    std::array<std::uint8_t, digestBytes> digest{};
    for (std::size_t i = 0; i < digestBytes; ++i) {
        // Takes the low byte of each lane first, whatever the processor's byte order: digest byte
        // 10 is lane 1 shifted right by 16 bits.
        digest[i] = static_cast<std::uint8_t>(state_[i / 8] >> (8 * (i % 8)));
    }
    // Zero lanes and a zero count are enough for a fresh start, as pending_ is read only up to
    // pendingSize_. The chosen absorb_ stays.
    std::fill(std::begin(state_), std::end(state_), 0);
    pendingSize_ = 0;
    return digest;
}

// With the content in one piece, only the bytes after the last whole block are copied into
// pending_.
std::array<std::uint8_t, 32> keccak256(std::string_view bytes) noexcept {
    Keccak256 digest;
    digest.update(bytes);
    return digest.finish();
}

// Takes the same steps on a requested path, which affects the speed but not the result.
std::array<std::uint8_t, 32> keccak256(std::string_view bytes, KeccakCodePath path) noexcept {
    Keccak256 digest(path);
    digest.update(bytes);
    return digest.finish();
}

} // namespace telmorax::signature
