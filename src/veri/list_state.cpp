/*
 * Turns the record of accepted lists per server root into JSON text and back, and keeps it in a
 * file. recordListState is the path for a change: it takes the lock, reads the file through
 * readListStates and parseListStates, merges with mergedState and writes through writeListStates.
 * Reading is lenient and yields no states on failure, while writing raises. writeListStates takes
 * no lock itself, so a read followed by a write is only protected against other runs inside
 * recordListState.
 */
#include "veri/list_state.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <limits>
#include <nlohmann/json.hpp>

namespace telmorax::veri {
namespace {

// How long a writer of the state file waits for another one.
constexpr auto stateLockWait = std::chrono::seconds(10);

// A sink that keeps nothing.
class DroppedLines final : public LogSink {
public:
    void writeLine(std::string_view, LogColour) noexcept override {}
};

// Raises OSError when there is no place for the state file (no local application data): its lock
// and the sweep of leftovers would otherwise go to the current directory.
void requireStatePath(std::string_view path) {
    if (path.empty()) {
        throw OSError("Kein Ort f\xC3\xBCr den Zustand der Signaturlisten");
    }
}

} // namespace

ListStates parseListStates(std::string_view text) {
    nlohmann::json document;
    try {
        // The library's own exception is turned into ValueError here, so callers handle one kind
        // of failure for bad syntax and bad structure alike.
        document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw ValueError(std::string("not JSON: ") + error.what());
    }
    // contains must come before the non-const operator[], which would otherwise insert a null
    // "Server" member instead of reporting its absence.
    if (!document.is_object() || !document.contains("Server") || !document["Server"].is_object()) {
        throw ValueError("no \"Server\" object");
    }
    ListStates states;
    for (const auto& [root, state] : document["Server"].items()) {
        if (!state.is_object()) {
            throw ValueError("the state of " + root + " is not an object");
        }
        const auto version = state.find("Listenversion");
        const auto signedList = state.find("Signiert");
        // The parser stores only integers without a minus sign as unsigned, so -1, 3.0 and "3" are
        // refused here. The limit is 9223372036854775807, which keeps the cast to a signed value
        // below from overflowing. One bad root rejects the whole text, not just that root.
        if (version == state.end() || !version->is_number_unsigned() ||
            version->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            signedList == state.end() || !signedList->is_boolean()) {
            throw ValueError("the state of " + root + " is incomplete");
        }
        states[root] = {static_cast<std::int64_t>(version->get<std::uint64_t>()),
                        signedList->get<bool>()};
    }
    return states;
}

std::string listStatesText(const ListStates& states) {
    // Starting from an explicit object makes an empty map give "Server": {}, which parseListStates
    // accepts; a default null value would be refused on reading. Versions must not be negative,
    // because the reader refuses them.
    nlohmann::json servers = nlohmann::json::object();
    for (const auto& [root, state] : states) {
        servers[root] = {{"Listenversion", state.highestVersion}, {"Signiert", state.signedSeen}};
    }
    return nlohmann::json{{"Server", servers}}.dump(2) + "\n";
}

ListStates readListStates(std::string_view path, LogSink& log) noexcept {
    try {
        if (path.empty() || !platform::isFile(path)) {
            return {};
        }
        try {
            return parseListStates(platform::readWholeFile(path));
        } catch (const Error& error) {
            // The detailed line can itself fail while it is being put together; the outer handler
            // then catches that and writes the fixed line instead.
            logLine(log,
                    "Der Zustand der Signaturlisten ist unlesbar und wird als leer genommen: " +
                        platform::displayPath(path) + ": " + error.message());
        }
    } catch (...) {
        logLine(log, "Der Zustand der Signaturlisten ist unlesbar und wird als leer genommen.");
    }
    return {};
}

void writeListStates(std::string_view path, const ListStates& states) {
    requireStatePath(path);
    const std::string directory(directoryPart(path));
    if (!directory.empty() && !platform::isDirectory(directory)) {
        platform::createDirectories(directory);
    }
    // What writers killed earlier may have left: their temporary files (never one of a writer
    // that still runs, never a file of another name).
    platform::removeLeftovers(directory);
    // The directory has to exist before this step, since the replacement is written below it.
    platform::replaceFileAtomically(path, listStatesText(states));
}

AcceptedLists mergedState(const AcceptedLists& stored, const AcceptedLists& record) noexcept {
    // The two fields are merged independently: stored {7, true} with record {5, false} stays {7,
    // true}, and stored {7, false} with {5, true} becomes {7, true}.
    return {std::max(stored.highestVersion, record.highestVersion),
            stored.signedSeen || record.signedSeen};
}

void recordListState(std::string_view path, const std::string& root, const AcceptedLists& record) {
    requireStatePath(path);
    // The lock lives until the function returns and so covers the read, the merge and the write.
    // Taking it only for the write would let two runs read the same old states and the later one
    // drop the other's record.
    const std::optional<platform::FileLock> lock =
        platform::lockFile(std::string(path) + ".lock", stateLockWait);
    if (!lock) {
        throw OSError("Der Zustand der Signaturlisten ist gesperrt: " + platform::displayPath(path));
    }
    DroppedLines dropped;
    ListStates states = readListStates(path, dropped);
    const auto stored = states.find(root);
    // A root seen for the first time takes the record unmerged. Inserting into a std::map leaves
    // the iterator stored valid.
    states[root] = stored != states.end() ? mergedState(stored->second, record) : record;
    writeListStates(path, states);
}

} // namespace telmorax::veri
