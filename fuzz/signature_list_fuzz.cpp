// The readers of signaturen.json (its entries and its two members of a signed list, each within
// the nesting bound), of the state file of accepted lists, and of the UTC time form.

#include "core/errors.h"
#include "core/utc_time.h"
#include "fuzz_support.h"
#include "json_depth.h"
#include "lists/list_state.h"
#include "lists/list_trust.h"
#include "lists/signature_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = telmorax::fuzz::asText(data, size);
    using telmorax::lists::maxListDepth;
    const int depth = telmorax::fuzz::deepestNesting(text);
    try {
        const auto list = telmorax::lists::parseSignatureList(text);
        (void)list;
        if (depth > maxListDepth) {
            __builtin_trap(); // a list beyond the bound was read
        }
    } catch (const telmorax::lists::ListTooDeepError&) {
        if (depth <= maxListDepth) {
            __builtin_trap(); // a list within the bound was refused for its depth
        }
    } catch (const telmorax::Error&) {
    }
    try {
        const auto members = telmorax::lists::parseListMembers(text);
        (void)members;
        if (depth > maxListDepth) {
            __builtin_trap();
        }
    } catch (const telmorax::lists::ListTooDeepError&) {
        if (depth <= maxListDepth) {
            __builtin_trap();
        }
    } catch (const telmorax::Error&) {
    }
    try {
        const auto states = telmorax::lists::parseListStates(text);
        // What is read back must be written and read again unchanged.
        if (telmorax::lists::parseListStates(telmorax::lists::listStatesText(states)) != states) {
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
