#pragma once

// Buffered reading.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// A source of bytes: a connection, or a text in the tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Returns the number of bytes read into buffer (at least one), or 0 when the source has ended.
    virtual std::size_t readSome(char* buffer, std::size_t size) = 0;
};

// Buffered reading of lines and byte runs from a source.
class BufferedReader {
public:
    explicit BufferedReader(ByteSource& source) : source_(source) {}

    // Returns the next line without its break (CR LF, LF or a lone CR), at most maxLength
    // characters of it (the rest stays for the next call); nothing when the source ends before a
    // line break.
    std::optional<std::string> readLine(std::size_t maxLength = 1'000'000);

    // Appends up to count bytes to out, fewer only when the source ends; returns how many.
    std::size_t readInto(std::string& out, std::size_t count);

    // Appends up to count bytes to out: those buffered, or else what one read of the source
    // brings (as they arrive, without waiting for count); returns how many, 0 only when count is
    // 0 or the source has ended.
    std::size_t readSomeInto(std::string& out, std::size_t count);

    // Returns true when the source has ended and nothing is buffered.
    bool atEnd();

    // Returns the number of bytes taken from the source and not yet read from the buffer.
    [[nodiscard]] std::size_t buffered() const noexcept { return buffer_.size() - start_; }

    // Returns the number of bytes taken from the source so far (buffered ones included).
    [[nodiscard]] std::uint64_t received() const noexcept { return received_; }

private:
    bool fill();

    ByteSource& source_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
    std::uint64_t received_ = 0;
};

} // namespace telmorax::downloader
