#include "app/window_scale.h"

#include <cstdint>

namespace telmorax::app {

int scaledToDpi(int value, unsigned dpi) {
    if (dpi == 0) {
        return value;
    }
    const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
    const std::int64_t half = baseDpi / 2;
    const std::int64_t rounded =
        product >= 0 ? (product + half) / baseDpi : -((-product + half) / baseDpi);
    return static_cast<int>(rounded);
}

WindowSpec scaledSpec(const WindowSpec& spec, unsigned dpi) {
    const auto scale = [dpi](int value) {
        return value == win32::cwUseDefault ? value : scaledToDpi(value, dpi);
    };
    WindowSpec scaled = spec;
    scaled.x = scale(spec.x);
    scaled.y = scale(spec.y);
    scaled.width = scale(spec.width);
    scaled.height = scale(spec.height);
    return scaled;
}

} // namespace telmorax::app
