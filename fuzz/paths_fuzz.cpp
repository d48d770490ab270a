// Path normalization and joining: normalizePath is idempotent, and joinPath with an empty head
// is normalizePath of the tail. The input is head, a 0 byte and tail (no 0 byte: head alone).

#include "core/errors.h"
#include "core/paths.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = telmorax::fuzz::asText(data, size);
    const std::size_t zero = input.find('\0');
    const std::string_view head = input.substr(0, zero);
    const std::string_view tail =
        zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);
    try {
        const std::string once = telmorax::normalizePath(head);
        if (telmorax::normalizePath(once) != once) {
            __builtin_trap();
        }
        if (telmorax::joinPath("", tail) != telmorax::normalizePath(tail)) {
            __builtin_trap();
        }
        (void)telmorax::joinPath(head, tail);
        (void)telmorax::absolutePath(tail, "C:\\Daten");
    } catch (const telmorax::Error&) {
    }
    return 0;
}
