// The readers of signaturen.json (its entries and its two members of a signed list), of the
// state file of accepted lists, and of the UTC time form.

#include "core/errors.h"
#include "core/utc_time.h"
#include "fuzz_support.h"
#include "veri/list_state.h"
#include "veri/list_trust.h"
#include "veri/signature_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = telmorax::fuzz::asText(data, size);
    try {
        const auto list = telmorax::veri::parseSignatureList(text);
        (void)list;
    } catch (const telmorax::Error&) {
    }
    try {
        const auto members = telmorax::veri::parseListMembers(text);
        (void)members;
    } catch (const telmorax::Error&) {
    }
    try {
        const auto states = telmorax::veri::parseListStates(text);
        // What is read back must be written and read again unchanged.
        if (telmorax::veri::parseListStates(telmorax::veri::listStatesText(states)) != states) {
            __builtin_trap();
        }
    } catch (const telmorax::Error&) {
    }
    if (const auto time = telmorax::parseUtcTimestamp(text)) {
        if (telmorax::utcTimestamp(*time) != text) {
            __builtin_trap(); // the one form reads back as written
        }
    }
    return 0;
}
