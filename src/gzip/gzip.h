#pragma once

// The gzip unpacking and packing with zlib, a target of its own (telmorax_gzip) that the downloads
// and the publisher's tool both use: GunzipStream in pieces, gunzip, bounded at 1 GiB unpacked.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace telmorax::gzip {

// The most that one download may unpack to: far above any real file, so that a hostile server
// cannot exhaust memory with a small gzip bomb.
inline constexpr std::size_t maxUnpackedSize = std::size_t{1} << 30; // 1 GiB

// Returns true when data is longer than 2 bytes and begins with 0x1F 0x8B 0x08 (gzip, deflate).
bool isGzip(std::string_view data) noexcept;

// Unpacks the first member of gzip data given in pieces and hands the unpacked bytes on as they
// come, through one buffer of 64 KiB; the same checks as gunzip.
class GunzipStream {
public:
    // Starts a member whose unpacked bytes go to out (valid only during the call), at most limit
    // of them; raises DecompressionError when zlib cannot be set up.
    explicit GunzipStream(std::function<void(std::string_view)> out,
                          std::size_t limit = maxUnpackedSize);
    ~GunzipStream();
    GunzipStream(const GunzipStream&) = delete;
    GunzipStream& operator=(const GunzipStream&) = delete;

    // Unpacks the next piece of the gzip data (nothing once the member has ended: what follows
    // it is not read); raises DecompressionError for a bad header, an error in the deflate
    // stream, a trailer mismatch or more than limit bytes unpacked, and what out raises.
    void feed(std::string_view data);

    // Raises DecompressionError unless the member has ended.
    void finish();

private:
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    std::function<void(std::string_view)> out_;
    std::size_t limit_;
    std::size_t unpacked_ = 0;
    bool ended_ = false;
};

// Returns the first member of gzip data unpacked, its CRC-32 and length checked; raises
// DecompressionError for anything else (zlib-wrapped or raw deflate data, a bad header, an error
// in the deflate stream, data cut short, a trailer mismatch, or more than limit bytes unpacked).
std::string gunzip(std::string_view data, std::size_t limit = maxUnpackedSize);

// Returns data compressed as one gzip member (for the tests and the publisher's tool).
std::string gzip(std::string_view data);

} // namespace telmorax::gzip
