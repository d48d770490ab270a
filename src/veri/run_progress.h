#pragma once

// What an update run tells its caller of its progress while it goes: the entry at hand, the bytes
// of its transfer and of the run's downloads, and the estimate of the time left.

#include <cstdint>
#include <string>

namespace telmorax::veri {

// One look at a run that goes. Sizes not known yet are -1.
struct RunProgress {
    std::int64_t number = 0;      // the entry at hand, from 1; 0 while the list loads
    std::int64_t count = 0;       // the entries of the year and language (0 while the list loads)
    std::string fileName;         // the entry's file name (its last path part, UTF-8); may be empty
    std::int64_t fileBytes = 0;   // bytes of the entry's transfer received so far
    std::int64_t fileSize = -1;   // the size of that transfer when known (its Content-Length)
    double fileSeconds = 0;       // seconds since the entry's transfer began (0 before it)
    std::int64_t runBytes = 0;    // bytes of the run's downloads received so far
    std::int64_t runSize = -1;    // the sum of the run's download sizes known so far, -1 for none
    double runSeconds = 0;        // seconds since the run's first transfer began
};

// Returns the seconds left until size bytes have come, at the rate of bytes in seconds, rounded
// up; -1 while it cannot be estimated (size unknown, less than a second or no byte seen yet).
std::int64_t estimatedSecondsLeft(std::int64_t bytes, std::int64_t size, double seconds) noexcept;

// Returns the thousandths of the run that are done, by its entries: the entries before the one
// at hand (number - 1 of count) and of that one the share of its transfer that has come
// (fileBytes of fileSize; none while its size is not known), rounded down. It never goes back
// while the run goes (an entry starts where the one before it ended) and reaches 1000 only when
// the last entry's transfer has ended; 0 while the list loads.
int progressPermille(const RunProgress& progress) noexcept;

} // namespace telmorax::veri
