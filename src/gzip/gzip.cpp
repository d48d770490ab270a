/*
 * Packs and unpacks single gzip members through zlib, with 64 KiB of output at a time. The zlib
 * state, the running total and the end flag last across calls of feed, so the input may be cut
 * anywhere. The caller ends with finish, since feed alone cannot tell a truncated member from one
 * still arriving. gunzip runs the same path once over a whole buffer.
 */
#include "gzip/gzip.h"

#include "core/errors.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <zlib.h>

namespace telmorax::gzip {
namespace {

// MAX_WBITS alone would select the zlib wrapper; adding 16 makes zlib write or demand a gzip
// header and trailer instead, 16 + 15 = 31 with the usual 32 KiB window.
constexpr int gzipWindow = 16 + MAX_WBITS; // the gzip container only

// Owns a z_stream set up for inflating or deflating.
class ZStream {
public:
    explicit ZStream(bool inflating) : inflating_(inflating) {
        const int status = inflating ? inflateInit2(&stream_, gzipWindow)
                                     : deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED,
                                                    gzipWindow, 9, Z_DEFAULT_STRATEGY);
        if (status != Z_OK) {
            throw DecompressionError("zlib could not be initialised");
        }
    }
    ~ZStream() {
        if (inflating_) {
            inflateEnd(&stream_);
        } else {
            deflateEnd(&stream_);
        }
    }
    // zlib's internal state points back to its z_stream, and a copy would also be ended twice.
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;

    z_stream* get() noexcept { return &stream_; }

private:
    // Zeroed before the constructor's body runs, since zlib reads zalloc, zfree and opaque at
    // initialisation and takes null ones as its default allocators.
    z_stream stream_{};
    bool inflating_;
};

void setInput(z_stream* stream, std::string_view data) {
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream->avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT_MAX));
}

} // namespace

bool isGzip(std::string_view data) noexcept {
    return data.size() > 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
           static_cast<unsigned char>(data[1]) == 0x8B &&
           static_cast<unsigned char>(data[2]) == 0x08;
}

struct GunzipStream::Inflater {
    ZStream stream{true};
};

GunzipStream::GunzipStream(std::function<void(std::string_view)> out, std::size_t limit)
    : inflater_(std::make_unique<Inflater>()), out_(std::move(out)), limit_(limit) {}

GunzipStream::~GunzipStream() = default;

void GunzipStream::feed(std::string_view data) {
    z_stream* stream = inflater_->stream.get();
    char piece[64 * 1024];
    while (!ended_ && !data.empty()) {
        setInput(stream, data); // at most UINT_MAX bytes of it at a time
        const uInt given = stream->avail_in;
        bool needMore = false;
        while (!ended_ && !needMore) {
            stream->next_out = reinterpret_cast<Bytef*>(piece);
            stream->avail_out = sizeof piece;
            const int status = inflate(stream, Z_NO_FLUSH);
            const std::size_t produced = sizeof piece - stream->avail_out;
            // Checked before out_ is called, so the receiver gets no bytes past the limit: with a
            // limit of 100000, a first full piece of 65536 passes and a second raises.
            if (unpacked_ + produced > limit_) {
                throw DecompressionError("unpacked data beyond " + std::to_string(limit_) +
                                         " bytes");
            }
            unpacked_ += produced;
            if (produced > 0) {
                out_(std::string_view(piece, produced));
            }
            if (status == Z_STREAM_END) {
                ended_ = true; // one member; whatever follows it is not read
            } else if (status == Z_BUF_ERROR && stream->avail_in == 0) {
                // The call before filled piece exactly and nothing was pending after all; zlib
                // reports no progress, which is no error here.
                needMore = true;
            } else if (status != Z_OK) {
                throw DecompressionError(stream->msg != nullptr ? stream->msg
                                                                : "gzip data is broken");
            } else if (stream->avail_in == 0 && stream->avail_out != 0) {
                // Room left in piece shows that zlib holds no more output for this input. When
                // piece is full it may, so the loop calls inflate again even with no input left.
                needMore = true;
            }
        }
        data.remove_prefix(given - stream->avail_in);
    }
}

void GunzipStream::finish() {
    if (!ended_) {
        throw DecompressionError("gzip data cut short");
    }
}

std::string gunzip(std::string_view data, std::size_t limit) {
    std::string out;
    GunzipStream stream([&out](std::string_view piece) { out.append(piece); }, limit);
    stream.feed(data);
    stream.finish();
    return out;
}

std::string gzip(std::string_view data) {
    ZStream deflater(false);
    z_stream* stream = deflater.get();
    setInput(stream, data);
    std::string out;
    char piece[64 * 1024];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream->next_out = reinterpret_cast<Bytef*>(piece);
        stream->avail_out = sizeof piece;
        // Z_OK means that piece filled up before the end; the call is repeated with fresh room
        // until Z_STREAM_END.
        status = deflate(stream, Z_FINISH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            throw DecompressionError("gzip compression failed");
        }
        out.append(piece, sizeof piece - stream->avail_out);
    }
    return out;
}

} // namespace telmorax::gzip
