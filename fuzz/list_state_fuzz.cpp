// The state file of accepted lists, record by record, and the key of a server root: what is read
// is written and read again unchanged, a record that cannot be read stays as it was and protects
// its key, nothing deeper than the nesting bound is read, and a key is its own key.

#include "core/errors.h"
#include "fuzz_support.h"
#include "json_depth.h"
#include "lists/list_state.h"
#include "lists/list_state_key.h"
#include "lists/signature_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telmorax::lists;
    const std::string_view text = telmorax::fuzz::asText(data, size);
    const std::string key = listStateKey(text);
    if (listStateKey(key) != key) {
        __builtin_trap(); // a key is its own key
    }
    try {
        const ListStateFile file = parseListStateFile(text);
        if (telmorax::fuzz::deepestNesting(text) > maxListDepth) {
            __builtin_trap(); // a file beyond the nesting bound was read
        }
        const ListStateFile again =
            parseListStateFile(listStateFileText(file));
        bool overlap = false;
        for (const auto& [root, value] : file.unreadableRecords) {
            overlap = overlap || file.records.contains(root);
            if (!storedState(file, listStateKey(root)).unreadable) {
                __builtin_trap(); // an unreadable record left its key unprotected
            }
        }
        // Written back, every record reads as it was (an unreadable one that shares its
        // spelling with a key wins, and the writer refuses to write such a file).
        if (!overlap && again != file) {
            __builtin_trap();
        }
        for (const auto& [stored, state] : file.records) {
            if (listStateKey(stored) != stored || state.unreadable) {
                __builtin_trap(); // records are kept under their keys
            }
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
