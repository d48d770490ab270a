#include "veri/run_progress.h"

#include <algorithm>
#include <cmath>

namespace telmorax::veri {

std::int64_t estimatedSecondsLeft(std::int64_t bytes, std::int64_t size, double seconds) noexcept {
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
    if (progress.runSize > 0) {
        const std::int64_t bytes = std::clamp<std::int64_t>(progress.runBytes, 0, progress.runSize);
        return static_cast<int>(bytes * 1000 / progress.runSize);
    }
    if (progress.count > 0 && progress.number > 0) {
        const std::int64_t done = std::clamp<std::int64_t>(progress.number - 1, 0, progress.count);
        return static_cast<int>(done * 1000 / progress.count);
    }
    return 0;
}

} // namespace telmorax::veri
