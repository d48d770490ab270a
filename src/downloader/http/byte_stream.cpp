/*
 * Turns a source that delivers bytes in runs of its own size into lines and counted runs. The
 * unread bytes are those of buffer_ from start_ on; line reading refills them through fill, while
 * the two byte-run readers empty them first and then read the source past the buffer. Whichever
 * method meets a read of 0 bytes sets ended_, and the source is not asked again after that.
 */
#include "downloader/http/byte_stream.h"

#include <algorithm>

namespace telmorax::downloader {
namespace {

constexpr std::size_t readSize = 64 * 1024;

} // namespace

bool BufferedReader::fill() {
    if (ended_) {
        return false;
    }
    // Moving the unread bytes to offset 0 makes earlier views of buffer_ stale, but positions
    // counted from start_ still hold.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + readSize);
    const std::size_t got = source_.readSome(buffer_.data() + old, readSize);
    received_ += got;
    buffer_.resize(old + got);
    if (got == 0) {
        ended_ = true;
    }
    return got > 0;
}

std::optional<std::string> BufferedReader::readLine(std::size_t maxLength) {
    std::size_t i = 0; // how far the pending bytes have been searched for a line break
    for (;;) {
        const std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
        while (i < pending.size() && i < maxLength && pending[i] != '\n' && pending[i] != '\r') {
            ++i;
        }
        // A break right after maxLength characters stays unread: with maxLength 4, "abcd\r\n"
        // gives "abcd" and then an empty line.
        if (i == maxLength) {
            std::string line(pending.substr(0, maxLength));
            start_ += maxLength;
            return line;
        }
        if (i < pending.size()) {
            // A CR at the end of what is buffered may be the first half of CR LF.
            if (pending[i] == '\r' && i + 1 == pending.size() && fill()) {
                continue;
            }
            // A fill that brought nothing may still have moved the buffer's bytes, so the view is
            // taken anew; i counts from start_ and still fits.
            const std::string_view now(buffer_.data() + start_, buffer_.size() - start_);
            const bool crlf = now[i] == '\r' && i + 1 < now.size() && now[i + 1] == '\n';
            std::string line(now.substr(0, i));
            start_ += i + (crlf ? 2 : 1);
            return line;
        }
        if (!fill()) {
            return std::nullopt;
        }
    }
}

std::size_t BufferedReader::readInto(std::string& out, std::size_t count) {
    std::size_t done = 0;
    const std::size_t buffered = std::min(count, buffer_.size() - start_);
    out.append(buffer_, start_, buffered);
    start_ += buffered;
    done += buffered;
    char piece[readSize];
    while (done < count && !ended_) {
        const std::size_t got = source_.readSome(piece, std::min(count - done, readSize));
        received_ += got;
        if (got == 0) {
            ended_ = true;
        }
        out.append(piece, got);
        done += got;
    }
    return done;
}

std::size_t BufferedReader::readSomeInto(std::string& out, std::size_t count) {
    // A count of 0 must not reach the source, whose answer of 0 would be taken for its end.
    if (start_ < buffer_.size() || count == 0 || ended_) {
        const std::size_t buffered = std::min(count, buffer_.size() - start_);
        out.append(buffer_, start_, buffered);
        start_ += buffered;
        return buffered;
    }
    char piece[readSize];
    const std::size_t got = source_.readSome(piece, std::min(count, readSize));
    received_ += got;
    if (got == 0) {
        ended_ = true;
    }
    out.append(piece, got);
    return got;
}

bool BufferedReader::atEnd() {
    return start_ == buffer_.size() && !fill();
}

} // namespace telmorax::downloader
