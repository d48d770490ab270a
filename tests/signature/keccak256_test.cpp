/*
 * Checks Keccak-256 as a one-shot call, fed in pieces, on a thread of its own, over a file and as
 * digest text. Two literals and a vector file written at build time give outside answers for each
 * code path the processor runs. The piecewise and threaded tests then take the one-shot result as
 * their reference, and the file test takes digestText. Test content comes from fixed formulas, so
 * a failing length fails again in the next run.
 */
#include "core/errors.h"
#include "files.h"
#include "platform/filesystem.h"
#include "signature/concurrent_digest.h"
#include "signature/digest_text.h"
#include "signature/keccak256.h"
#include "veri/update_run.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef TELMORAX_KECCAK_VECTORS_FILE
#error "the build names the file of Keccak-256 vectors in TELMORAX_KECCAK_VECTORS_FILE"
#endif

namespace telmorax::signature {
namespace {

constexpr KeccakCodePath allCodePaths[] = {KeccakCodePath::portable, KeccakCodePath::bmi};

// Returns the code paths that this processor runs (the portable one always).
std::vector<KeccakCodePath> availableCodePaths() {
    std::vector<KeccakCodePath> paths;
    for (const KeccakCodePath path : allCodePaths) {
        if (keccakCodePathAvailable(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Returns the name of a code path for failure messages.
const char* codePathName(KeccakCodePath path) {
    // A path added to allCodePaths needs a name here, or its failures are reported as portable.
    return path == KeccakCodePath::bmi ? "bmi" : "portable";
}

// Returns the digest bytes as upper-case hexadecimal text, formatted by the C library.
std::string hexOf(const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    for (const std::uint8_t byte : digest) {
        char pair[3];
        // Three chars hold two digits and the terminating zero; %02X keeps a leading zero, so byte
        // 0x0A gives 0A and 32 bytes give 64 characters.
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
        text += pair;
    }
    return text;
}

// Returns the first length bytes of the test content: the little-endian 64-bit words of the
// xorshift sequence that tests/signature/keccak_vectors.py uses for the expected digests.
std::string testContent(std::size_t length) {
    std::string bytes;
    // The loop appends whole words of 8 bytes and overshoots by up to 7: length 10 takes two
    // words, 16 bytes, which resize cuts back to 10. Because the sequence starts afresh in each
    // call, a shorter content is a prefix of a longer one, on which the vector test relies.
    bytes.reserve(length + 8);
    // The state must not start at zero, since shifts and xors would keep it there.
    std::uint64_t x = 0x9E3779B97F4A7C15;
    while (bytes.size() < length) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (int i = 0; i < 8; ++i) {
            bytes += static_cast<char>((x >> (8 * i)) & 0xFF);
        }
    }
    bytes.resize(length);
    return bytes;
}

struct Vector {
    std::size_t length = 0;
    std::string digest;
};

// Returns the cases of the vector file that the build wrote with keccak_vectors.py; fails the
// test when the file cannot be read or holds a malformed line.
std::vector<Vector> readVectors() {
    std::vector<Vector> vectors;
    std::ifstream file(TELMORAX_KECCAK_VECTORS_FILE);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a file
    // that does not open yields no lines, and the caller stops at the empty result.
    EXPECT_TRUE(file.is_open()) << "cannot open " << TELMORAX_KECCAK_VECTORS_FILE;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        Vector vector;
        // A blank line fails the extraction too. The bad line is recorded as a failure and
        // skipped, so that the remaining vectors are still checked.
        if (!(fields >> vector.length >> vector.digest) || vector.digest.size() != 64) {
            ADD_FAILURE() << "malformed line in " << TELMORAX_KECCAK_VECTORS_FILE << ": " << line;
            continue;
        }
        vectors.push_back(vector);
    }
    return vectors;
}

bool isUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

TEST(Keccak256, PublishedVectors) {
    struct Case {
        std::string_view input;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "C5D2460186F7233C927E7DB2DCC703C0E500B653CA82273B7BFAD8045D85A470"},
        {"abc", "4E03657AEA45A94FC7D47BA826C8D667C0D1E6E33A64A036EC44F58FA12D6C45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input \"") + std::string(c.input) + "\"");
        EXPECT_EQ(digestText(c.input), c.digest);
        for (const KeccakCodePath path : availableCodePaths()) {
            EXPECT_EQ(hexOf(keccak256(c.input, path)), c.digest) << codePathName(path);
        }
    }
}

TEST(Keccak256, MatchesAnIndependentImplementation) {
    const std::vector<Vector> vectors = readVectors();
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << TELMORAX_KECCAK_VECTORS_FILE;

    std::set<std::size_t> lengths;
    std::size_t longest = 0;
    for (const Vector& vector : vectors) {
        lengths.insert(vector.length);
        longest = std::max(longest, vector.length);
    }
    // Every length up to 300 bytes: the empty input, a block less one byte, one block, one more
    // byte (135, 136, 137), and the same around the second block edge (271, 272, 273).
    for (std::size_t length = 0; length <= 300; ++length) {
        EXPECT_EQ(lengths.count(length), 1u) << "no vector of length " << length;
    }
    EXPECT_GT(longest, std::size_t{3} << 20) << "no vector of a few MiB";

    // The content once, at an odd address so that no block is aligned; each case a prefix.
    const std::string buffer = " " + testContent(longest);
    const std::string_view content = std::string_view(buffer).substr(1);
    for (const Vector& vector : vectors) {
        SCOPED_TRACE("length " + std::to_string(vector.length));
        EXPECT_EQ(digestText(testContent(vector.length)), vector.digest);
        for (const KeccakCodePath path : availableCodePaths()) {
            EXPECT_EQ(hexOf(keccak256(content.substr(0, vector.length), path)), vector.digest)
                << codePathName(path);
        }
    }
}

TEST(Keccak256, PiecesOfAnyLengthGiveTheDigestOfTheWhole) {
    // 415 bytes: three blocks of 136 and 7 bytes over, the longest length tried below.
    std::string bytes(3 * 136 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131 + 17) & 0xFF);
    }
    for (const KeccakCodePath path : allCodePaths) {
        for (const std::size_t length : {0, 1, 135, 136, 137, 271, 272, 273, 415}) {
            const std::string_view whole(bytes.data(), length);
            const auto expected = keccak256(whole, path);
            for (const std::size_t pieceSize : {1, 7, 135, 136, 137, 300}) {
                Keccak256 digest(path);
                for (std::size_t at = 0; at < length; at += pieceSize) {
                    // substr shortens the last piece: length 137 in pieces of 136 gives 136 and 1.
                    // For length 0 the loop makes no update, so finish on an untouched digest is
                    // checked as well.
                    digest.update(whole.substr(at, pieceSize));
                }
                EXPECT_EQ(digest.finish(), expected) << length << " in pieces of " << pieceSize;
            }
            // A split at every position, and a digest used again after finish.
            Keccak256 reused(path);
            // Both ends are included, so the first piece is empty at split 0 and the second at
            // split length.
            for (std::size_t split = 0; split <= length; ++split) {
                reused.update(whole.substr(0, split));
                reused.update(whole.substr(split));
                // finish must leave the digest as if new, or the next round starts from old state;
                // ASSERT stops at the first such mismatch.
                ASSERT_EQ(reused.finish(), expected) << length << " split at " << split;
            }
        }
    }
}

TEST(ConcurrentDigestTest, InlineAndOnItsOwnThreadItGivesTheDigestOfTheWhole) {
    constexpr std::size_t from = ConcurrentDigest::concurrentFromBytes;
    std::string bytes(from + 3 * 65536 + 11, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 40503u) >> 7);
    }
    // The lengths straddle concurrentFromBytes by one byte on each side; the longest goes 196619
    // bytes beyond it.
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1000}, from - 1, from, from + 1, bytes.size()}) {
        const std::string_view whole(bytes.data(), length);
        for (const std::size_t pieceSize : {std::size_t{4096}, std::size_t{65536}, from}) {
            ConcurrentDigest digest;
            for (std::size_t at = 0; at < length; at += pieceSize) {
                digest.update(whole.substr(at, pieceSize));
            }
            EXPECT_EQ(digest.finish(), keccak256(whole)) << length << " in pieces of " << pieceSize;
        }
    }
    ConcurrentDigest abandoned; // a download that fails half way: the thread just ends
    // finish is not called, so the digest is destroyed with its input unfinished; nothing is
    // asserted, and the test passes when the scope is left normally.
    abandoned.update(std::string_view(bytes).substr(0, from));
    abandoned.update(std::string_view(bytes).substr(from, 100));
}

TEST(FileDigestText, AFileReadInPiecesHasTheDigestOfItsWholeContent) {
    const telmorax::testing::TemporaryDirectory directory;
    std::string content(3 * platform::readPieceBytes + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // i * 7 alone would repeat every 256 bytes once cut to a char; the xor with i >> 11
        // changes the pattern every 2048 bytes.
        content[i] = static_cast<char>((i * 7) ^ (i >> 11));
    }
    telmorax::testing::writeFile(directory.path() / "big.bin", content);
    EXPECT_EQ(veri::fileDigestText(directory.corePath() + "\\big.bin"), digestText(content));
    telmorax::testing::writeFile(directory.path() / "empty.bin", "");
    EXPECT_EQ(veri::fileDigestText(directory.corePath() + "\\empty.bin"), digestText(""));
    // A missing file must raise an error rather than pass for an empty one, whose digest is a
    // valid text.
    EXPECT_THROW(veri::fileDigestText(directory.corePath() + "\\missing.bin"), IOError);
}

TEST(DigestText, SixtyFourUpperCaseHexDigitsHighHalfFirst) {
    for (const std::size_t length : {0u, 1u, 136u, 1000u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string content = testContent(length);
        const std::string text = digestText(content);
        ASSERT_EQ(text.size(), 64u);
        for (const char c : text) {
            EXPECT_TRUE(isUpperHexDigit(c)) << "character '" << c << "'";
        }
        // Comparing with hexOf fixes the order of the two digits of a byte: 0xC5 must read C5, not
        // 5C, which the digit check alone would accept.
        EXPECT_EQ(text, hexOf(keccak256(content)));
    }
}

} // namespace
} // namespace telmorax::signature
