// The NetManager.xml reader: UTF-16LE bytes, converted as readNetManagerDir does, tag "Path".

#include "allplan/net_manager.h"
#include "core/errors.h"
#include "core/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const std::string text = telmorax::utf16ToUtf8(
            telmorax::utf16FromLittleEndian(telmorax::fuzz::asText(data, size)));
        const auto value = telmorax::allplan::netManagerTagValue(text, "Path");
        // The value is a stripped piece of one line of text, so it can't be longer than text. A
        // missing tag gives no value and passes, as does input that raises an Error.
        if (value && value->size() > text.size()) {
            __builtin_trap();
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
