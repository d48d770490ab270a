#include "core/errors.h"
#include "gzip/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace telmorax::gzip {
namespace {

std::string sample() {
    std::string data;
    for (int i = 0; i < 100000; ++i) {
        // The values run through all of 0 to 250 and repeat every 251 bytes, starting 0, 138, 25.
        // Zero bytes occur, so the data must be handled by length; the product stays below the
        // range of int.
        data += static_cast<char>((i * 7919) % 251);
    }
    return data;
}

// Returns data compressed in the zlib wrapper (not gzip).
std::string zlibWrapped(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    // size goes in as the room available and comes back as the length written, hence the resize
    // after it.
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

TEST(Gzip, RoundTripAndOneMember) {
    const std::string data = sample();
    const std::string packed = gzip(data);
    ASSERT_TRUE(isGzip(packed));
    EXPECT_EQ(gunzip(packed), data);
    EXPECT_EQ(gunzip(gzip("")), "");
    EXPECT_EQ(gunzip(gzip("first") + gzip("second")), "first") << "only the first member counts";
}

TEST(Gzip, IsGzipNeedsThreeBytesOfMagicAndDeflate) {
    EXPECT_FALSE(isGzip(""));
    EXPECT_FALSE(isGzip("\x1F\x8B"));
    EXPECT_FALSE(isGzip(std::string("\x1F\x8B\x07", 3)));
    EXPECT_TRUE(isGzip(std::string("\x1F\x8B\x08", 3)));
}

TEST(Gzip, EveryBrokenFormFailsAsDecompression) {
    const std::string packed = gzip(sample());
    std::string badCrc = packed;
    // A gzip member ends in four bytes of CRC and four of length, low byte first. This flips a bit
    // in the first CRC byte; badLength changes the top length byte, turning 100000 into 16877216.
    badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 0x01);
    std::string badLength = packed;
    badLength[badLength.size() - 1] = static_cast<char>(badLength[badLength.size() - 1] ^ 0x01);
    std::string badMethod = packed;
    badMethod[2] = 0x07;
    std::string badStream = packed;
    // Offset 20 lies behind the ten header bytes, inside the deflate data.
    badStream[20] = static_cast<char>(badStream[20] ^ 0xFF);
    const std::string cases[] = {
        badCrc,
        badLength,
        badMethod,
        badStream,
        packed.substr(0, packed.size() - 4), // trailer cut short
        packed.substr(0, 10),                // header only
        std::string("\x1F\x8B\x08", 3),      // too short for anything
        zlibWrapped(sample()),               // not the gzip container
        "plain text",
    };
    int index = 0;
    for (const std::string& data : cases) {
        EXPECT_THROW(gunzip(data), DecompressionError) << "case " << index;
        ++index;
    }
}

TEST(Gzip, UnpackingStopsAtTheLimit) {
    const std::string bomb = gzip(std::string(10 << 20, '\0')); // 10 MiB of zeros, about 10 KiB
    EXPECT_LT(bomb.size(), 20000u);
    // The limit is inclusive: 10 MiB fails against 1 MiB but passes against exactly 10 MiB.
    EXPECT_THROW(gunzip(bomb, 1 << 20), DecompressionError);
    EXPECT_EQ(gunzip(bomb, 10 << 20).size(), std::size_t{10} << 20);
}

} // namespace
} // namespace telmorax::gzip
