// The reader of signaturen.json.

#include "core/errors.h"
#include "fuzz_support.h"
#include "veri/signature_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    telmorax::fuzz::quietLog();
    try {
        const auto list = telmorax::veri::parseSignatureList(telmorax::fuzz::asText(data, size));
        (void)list;
    } catch (const telmorax::Error&) {
    }
    return 0;
}
