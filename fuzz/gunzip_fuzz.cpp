// The gzip unpacking of downloads, bounded at 64 MiB.

#include "core/errors.h"
#include "fuzz_support.h"
#include "gzip/gzip.h"

// Feeds the raw input to gunzip and traps if the text returned is longer than the limit passed in;
// a thrown Error counts as a proper refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t limit = std::size_t{64} << 20;
    try {
        const std::string unpacked =
            telmorax::gzip::gunzip(telmorax::fuzz::asText(data, size), limit);
        if (unpacked.size() > limit) {
            __builtin_trap();
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
