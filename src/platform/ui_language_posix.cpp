#include "platform/ui_language.h"

namespace telmorax::platform {

std::string userInterfaceLanguage() {
    return {};
}

} // namespace telmorax::platform
