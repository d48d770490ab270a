#include "core/text.h"
#include "platform/text_conversion.h"

namespace telmorax::platform {

std::string systemUtf16ToUtf8(std::u16string_view units) {
    return utf16ToUtf8(units);
}

} // namespace telmorax::platform
