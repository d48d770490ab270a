#include "lists/list_state.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "lists/json_nesting.h"
#include "lists/list_state_key.h"
#include "lists/signature_list.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "signature/digest_text.h"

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

// The write of recordListState, with the kept copy when kept is not null.
void recordListStateIn(std::string_view path, const std::string& root, const AcceptedLists& record,
                       const KeptListWrite* kept);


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

// Returns the kept file that value holds (with a digest when withDigest), or nothing when it is
// of another form.
std::optional<KeptFile> keptFileOf(const nlohmann::json& value, bool withDigest) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    KeptFile file;
    for (const auto& [name, field] : value.items()) {
        std::string* target = name == "ETag"                     ? &file.etag
                              : name == "Last-Modified"          ? &file.lastModified
                              : (withDigest && name == "Keccak256") ? &file.digest
                                                                 : nullptr;
        if (target == nullptr) {
            continue; // a field of a later form
        }
        if (!field.is_string() || !isKeptValidator(field.get<std::string>())) {
            return std::nullopt;
        }
        *target = field.get<std::string>();
    }
    if (withDigest && (!isKeptDigest(file.digest) ||
                       (file.etag.empty() && file.lastModified.empty()))) {
        return std::nullopt;
    }
    return file;
}

// Returns the kept copy of the record value, or nothing when it has none or one of another form.
std::optional<KeptCopy> keptCopyOf(const nlohmann::json& value) {
    const auto kept = value.find("Kopie");
    if (kept == value.end() || !kept->is_object()) {
        return std::nullopt;
    }
    KeptCopy copy;
    if (const auto list = kept->find("Liste"); list != kept->end()) {
        copy.list = keptFileOf(*list, true);
        if (!copy.list) {
            return std::nullopt;
        }
    }
    if (const auto signature = kept->find("Signatur"); signature != kept->end()) {
        copy.signature = keptFileOf(*signature, true);
        if (!copy.signature || !copy.list) {
            return std::nullopt;
        }
    }
    if (const auto logo = kept->find("Logo"); logo != kept->end()) {
        const std::optional<KeptFile> file = keptFileOf(*logo, false);
        if (!file) {
            return std::nullopt;
        }
        copy.logo = *file;
    }
    if (copy.empty()) {
        return std::nullopt;
    }
    return copy;
}

// Returns the JSON form of file, as keptFileOf reads it.
nlohmann::json keptFileJson(const KeptFile& file) {
    nlohmann::json value = nlohmann::json::object();
    if (!file.etag.empty()) {
        value["ETag"] = file.etag;
    }
    if (!file.lastModified.empty()) {
        value["Last-Modified"] = file.lastModified;
    }
    if (!file.digest.empty()) {
        value["Keccak256"] = file.digest;
    }
    return value;
}

// Returns the JSON form of copy, as keptCopyOf reads it.
nlohmann::json keptCopyJson(const KeptCopy& copy) {
    nlohmann::json value = nlohmann::json::object();
    if (copy.list) {
        value["Liste"] = keptFileJson(*copy.list);
    }
    if (copy.signature) {
        value["Signatur"] = keptFileJson(*copy.signature);
    }
    if (!copy.logo.etag.empty() || !copy.logo.lastModified.empty()) {
        value["Logo"] = keptFileJson(copy.logo);
    }
    return value;
}

// Removes the file at path when there is one; never raises (a file left behind is no copy, its
// record names none or another digest).
void removeKeptFile(const std::string& path) noexcept {
    try {
        if (!path.empty() && platform::isFile(path)) {
            platform::deleteFile(path);
        }
    } catch (...) {
    }
}

// Replaces the kept file at path with bytes in one step (its directory created when missing, the
// temporary files of killed writers removed); raises OSError.
void writeKeptFile(const std::string& path, std::string_view bytes) {
    const std::string directory(directoryPart(path));
    if (!directory.empty() && !platform::isDirectory(directory)) {
        platform::createDirectories(directory);
    }
    platform::removeLeftovers(directory);
    platform::replaceFileAtomically(path, bytes);
}

} // namespace

namespace {

// Writes the bytes of kept for key to their files (those that it names no longer removed) and
// makes it the key's copy in file; an empty copy removes the key's copy. Raises OSError.
void keepCopy(std::string_view path, const std::string& key, const KeptListWrite& kept,
              ListStateFile& file) {
    const std::string listPath = keptFilePath(path, key, keptListSuffix);
    const std::string signaturePath = keptFilePath(path, key, keptSignatureSuffix);
    const auto stored = file.copies.find(key);
    const std::optional<KeptCopy> before =
        stored != file.copies.end() ? std::optional<KeptCopy>(stored->second) : std::nullopt;
    KeptCopy copy = kept.copy;
    if (copy.list) {
        if (copy.list->digest.empty()) {
            copy.list->digest = signature::digestText(kept.listBytes);
        }
        if (!kept.listFileSound || !before || !before->list ||
            before->list->digest != copy.list->digest) {
            writeKeptFile(listPath, kept.listBytes);
        }
    } else {
        copy.signature.reset();
        removeKeptFile(listPath);
    }
    if (copy.signature) {
        if (copy.signature->digest.empty()) {
            copy.signature->digest = signature::digestText(kept.signatureBytes);
        }
        if (!kept.signatureFileSound || !before || !before->signature ||
            before->signature->digest != copy.signature->digest) {
            writeKeptFile(signaturePath, kept.signatureBytes);
        }
    } else {
        removeKeptFile(signaturePath);
    }
    if (copy.empty()) {
        file.copies.erase(key);
    } else {
        file.copies[key] = std::move(copy);
    }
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
            if (std::optional<KeptCopy> copy = keptCopyOf(value)) {
                file.copies[key] = std::move(*copy);
            }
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
        if (const auto copy = file.copies.find(key); copy != file.copies.end() &&
                                                     !copy->second.empty()) {
            servers[key]["Kopie"] = keptCopyJson(copy->second);
        }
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
    recordListStateIn(path, root, record, nullptr);
}

void recordListState(std::string_view path, const std::string& root, const AcceptedLists& record,
                     const KeptListWrite& kept) {
    recordListStateIn(path, root, record, &kept);
}

namespace {

void recordListStateIn(std::string_view path, const std::string& root, const AcceptedLists& record,
                       const KeptListWrite* kept) {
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
    const AcceptedLists stored = storedState(file, key);
    AcceptedLists merged = mergedState(stored, record);
    merged.unreadable = false;
    file.records[key] = merged;
    // Another run that accepted a higher version meanwhile keeps its copy.
    if (kept != nullptr && kept->listVersion >= stored.highestVersion) {
        keepCopy(path, key, *kept, file);
    }
    writeListStates(path, file);
}

} // namespace

} // namespace telmorax::lists
