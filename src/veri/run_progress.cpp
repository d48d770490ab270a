/*
 * Turns the figures of a run into a time left and a share done, from its arguments alone and
 * without any state.
 */
#include "veri/run_progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telmorax::veri {

std::int64_t estimatedSecondsLeft(std::int64_t bytes, std::int64_t size, double seconds) noexcept {
    // Written as a negation so that a NaN is refused too. With 300 of 1000 bytes in 2 seconds, 700
    // * 2 / 300 = 4.67 gives 5.
    if (size < 0 || bytes <= 0 || !(seconds >= 1.0)) {
        return -1;
    }
    if (bytes >= size) {
        return 0;
    }
    const double left = static_cast<double>(size - bytes) * seconds / static_cast<double>(bytes);
    return static_cast<std::int64_t>(std::ceil(left));
}

int progressPermille(const RunProgress& progress) noexcept {
    if (progress.count <= 0 || progress.number <= 0) {
        return 0;
    }
    const std::int64_t number = std::min(progress.number, progress.count);
    // The thousandths of the entry at hand, 1000 only once all of its transfer has come.
    std::int64_t part = 0;
    // An empty file of known size 0 counts as whole here, which also keeps 0 out of the divisions
    // below.
    if (progress.fileSize >= 0 && progress.fileBytes >= progress.fileSize) {
        part = 1000;
    } else if (progress.fileSize > 0 && progress.fileBytes > 0) {
        const std::int64_t size = progress.fileSize;
        // Multiplying by 1000 would overflow for such sizes, so the size is divided instead; its
        // rounding can yield 1000 early, hence the cap at 999.
        part = size > std::numeric_limits<std::int64_t>::max() / 1000
                   ? progress.fileBytes / (size / 1000)
                   : progress.fileBytes * 1000 / size;
        part = std::min<std::int64_t>(part, 999);
    }
    // Entry 3 of 4, half transferred, gives (2 * 1000 + 500) / 4 = 625.
    return static_cast<int>(((number - 1) * 1000 + part) / progress.count);
}

} // namespace telmorax::veri
