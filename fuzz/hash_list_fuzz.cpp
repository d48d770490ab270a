// The reader of hash_liste.txt.

#include "core/errors.h"
#include "fuzz_support.h"
#include "hashVergleich/hash_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto list =
            telmorax::hashVergleich::parseHashList(telmorax::fuzz::asText(data, size));
        for (const auto& [name, digest] : list) {
            // Names and texts come from fields between tabs: neither can hold one.
            if (name.find('\t') != std::string::npos || digest.find('\t') != std::string::npos) {
                __builtin_trap();
            }
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
