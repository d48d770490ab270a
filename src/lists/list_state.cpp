#include "lists/list_state.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "lists/json_nesting.h"
#include "lists/list_state_key.h"
#include "lists/signature_list.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace telmorax::lists {
namespace {

// How long a writer of the state file waits for another one.
constexpr auto stateLockWait = std::chrono::seconds(10);

constexpr const char* unreadableLine =
    "Der Zustand der Signaturlisten ist unlesbar und wird als leer genommen: ";

// A sink that keeps nothing.
class DroppedLines final : public LogSink {
public:
    void writeLine(std::string_view, LogColour) noexcept override {}
};

// A state file beyond maxListStateFileBytes, met while it is read.
class StateFileTooLarge {};


// Raises OSError when there is no place for the state file (no local application data): its lock
// and the sweep of leftovers would otherwise go to the current directory.
void requireStatePath(std::string_view path) {
    if (path.empty()) {
        throw OSError("Kein Ort f\xC3\xBCr den Zustand der Signaturlisten");
    }
}

// Returns the record that value holds, or nothing when it is of another form.
std::optional<AcceptedLists> recordOf(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto version = value.find("Listenversion");
    const auto signedList = value.find("Signiert");
    if (version == value.end() || !version->is_number_integer() ||
        signedList == value.end() || !signedList->is_boolean()) {
        return std::nullopt;
    }
    // "-0" reads as a signed 0: the same version as "0", as it would be once written back.
    if (version->is_number_unsigned()
            ? version->get<std::uint64_t>() >
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            : version->get<std::int64_t>() < 0) {
        return std::nullopt;
    }
    return AcceptedLists{version->is_number_unsigned()
                             ? static_cast<std::int64_t>(version->get<std::uint64_t>())
                             : version->get<std::int64_t>(),
                         signedList->get<bool>()};
}

// Returns the document of text, its nesting bounded as the signature list's is; raises
// ValueError.
nlohmann::json parseBounded(std::string_view text) {
    if (nestsDeeperThan(text, maxListDepth)) {
        throw ValueError("nested deeper than " + std::to_string(maxListDepth) + " levels");
    }
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw ValueError(std::string("not JSON: ") + error.what());
    }
}

// Returns the text of the file at path, read in pieces; raises StateFileTooLarge as soon as it
// passes maxListStateFileBytes (it may grow while it is read), IOError when it cannot be read.
std::string boundedRead(std::string_view path) {
    std::string text;
    platform::readFileInPieces(path, [&text](std::string_view piece) {
        if (text.size() + piece.size() > maxListStateFileBytes) {
            throw StateFileTooLarge{};
        }
        text.append(piece);
    });
    return text;
}

} // namespace

ListStateFile parseListStateFile(std::string_view text) {
    const nlohmann::json document = parseBounded(text);
    if (!document.is_object() || !document.contains("Server") || !document["Server"].is_object()) {
        throw ValueError("no \"Server\" object");
    }
    ListStateFile file;
    for (const auto& [root, value] : document["Server"].items()) {
        if (const std::optional<AcceptedLists> record = recordOf(value)) {
            const std::string key = listStateKey(root);
            const auto stored = file.records.find(key);
            file.records[key] =
                stored != file.records.end() ? mergedState(stored->second, *record) : *record;
        } else {
            file.unreadableRecords[root] = value.dump();
        }
    }
    return file;
}

ListStates parseListStates(std::string_view text) {
    return parseListStateFile(text).records;
}

std::string listStateFileText(const ListStateFile& file) {
    nlohmann::json servers = nlohmann::json::object();
    for (const auto& [key, state] : file.records) {
        servers[key] = {{"Listenversion", state.highestVersion}, {"Signiert", state.signedSeen}};
    }
    // An unreadable record goes back as it was, also where its spelling is a key of the above.
    for (const auto& [root, value] : file.unreadableRecords) {
        servers[root] = nlohmann::json::parse(value);
    }
    return nlohmann::json{{"Server", servers}}.dump(2) + "\n";
}

std::string listStatesText(const ListStates& states) {
    ListStateFile file;
    file.records = states;
    return listStateFileText(file);
}

AcceptedLists storedState(const ListStateFile& file, const std::string& key) {
    const auto stored = file.records.find(key);
    AcceptedLists state = stored != file.records.end() ? stored->second : AcceptedLists{};
    for (const auto& [root, value] : file.unreadableRecords) {
        if (listStateKey(root) == key) {
            state.unreadable = true;
        }
    }
    return state;
}

ListStateFile readListStates(std::string_view path, LogSink& log) noexcept {
    ListStateFile unknown;
    unknown.replaceable = false;
    try {
        if (path.empty() || !platform::pathExists(path)) {
            return {};
        }
        const std::string shown = platform::displayPath(path);
        if (!platform::isFile(path)) {
            logLine(log, unreadableLine + shown + ": not a regular file");
            return unknown;
        }
        const std::string tooLarge = "Der Zustand der Signaturlisten ist gr\xC3\xB6\xC3\x9F"
                                     "er als 4 MiB; er wird als leer genommen und nicht "
                                     "\xC3\xBC"
                                     "berschrieben: " +
                                     shown;
        const std::optional<std::uint64_t> size = platform::fileSize(path);
        if (size && *size > maxListStateFileBytes) {
            logLine(log, tooLarge);
            return unknown;
        }
        try {
            ListStateFile file = parseListStateFile(boundedRead(path));
            for (const auto& [root, value] : file.unreadableRecords) {
                logLine(log, "Der Zustand der Signaturlisten f\xC3\xBCr " + root +
                                 " ist unlesbar und bleibt, wie er ist: " + shown);
            }
            return file;
        } catch (const StateFileTooLarge&) {
            logLine(log, tooLarge);
            return unknown;
        } catch (const Error& error) {
            logLine(log, unreadableLine + shown + ": " + error.message());
        }
    } catch (...) {
        logLine(log, "Der Zustand der Signaturlisten ist unlesbar und wird als leer genommen.");
    }
    return {};
}

void writeListStates(std::string_view path, const ListStateFile& file) {
    requireStatePath(path);
    const std::string directory(directoryPart(path));
    if (!directory.empty() && !platform::isDirectory(directory)) {
        platform::createDirectories(directory);
    }
    // What writers killed earlier may have left: their temporary files (never one of a writer
    // that still runs, never a file of another name).
    platform::removeLeftovers(directory);
    platform::replaceFileAtomically(path, listStateFileText(file));
}

void writeListStates(std::string_view path, const ListStates& states) {
    ListStateFile file;
    file.records = states;
    writeListStates(path, file);
}

AcceptedLists mergedState(const AcceptedLists& stored, const AcceptedLists& record) noexcept {
    return {std::max(stored.highestVersion, record.highestVersion),
            stored.signedSeen || record.signedSeen, stored.unreadable || record.unreadable};
}

void recordListState(std::string_view path, const std::string& root, const AcceptedLists& record) {
    requireStatePath(path);
    const std::optional<platform::FileLock> lock =
        platform::lockFile(std::string(path) + ".lock", stateLockWait);
    if (!lock) {
        throw OSError("Der Zustand der Signaturlisten ist gesperrt: " + platform::displayPath(path));
    }
    DroppedLines dropped;
    ListStateFile file = readListStates(path, dropped);
    if (!file.replaceable) {
        throw OSError("Der Zustand der Signaturlisten wird nicht \xC3\xBC"
                      "berschrieben: " +
                      platform::displayPath(path));
    }
    const std::string key = listStateKey(root);
    const bool overlaps = std::any_of(
        file.unreadableRecords.begin(), file.unreadableRecords.end(),
        [&file](const auto& unreadable) { return file.records.contains(unreadable.first); });
    if (storedState(file, key).unreadable || overlaps) {
        // Replacing it would drop what cannot be read, or a record that an unreadable one of the
        // same spelling would write over.
        throw OSError("Der Zustand der Signaturlisten f\xC3\xBCr " + key +
                      " ist unlesbar und wird nicht \xC3\xBC"
                      "berschrieben: " +
                      platform::displayPath(path));
    }
    AcceptedLists merged = mergedState(storedState(file, key), record);
    merged.unreadable = false;
    file.records[key] = merged;
    writeListStates(path, file);
}

} // namespace telmorax::lists
