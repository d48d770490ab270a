/*
 * Parses the signature list, has it judged and holds the last accepted one for the process. init
 * drives this: it fetches the list and its optional signature, parses the text, lets judge weigh
 * it against the stored state of the server root, and only then replaces the held list. A failure
 * in an earlier step therefore leaves the held list as it was. The held list is one shared object,
 * so callers on several threads must order their calls themselves.
 */
#include "veri/signature_list.h"

#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "core/utc_time.h"
#include "downloader/download.h"
#include "platform/settings.h"
#include "veri/digest_text.h"
#include "veri/list_document.h"
#include "veri/list_state.h"
#include "veri/signature.h"

#include <chrono>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

namespace telmorax::veri {
namespace {

constexpr const char* unreadable = "Signatur-Datei konnte nicht gelesen werden!";

// A function-local static is made at first use, so it doesn't depend on the initialisation order
// of other globals.
SignatureList& held() noexcept {
    static SignatureList list;
    return list;
}

// The reference points into object, which must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw KeyError(std::string("key not found: ") + name);
    }
    return *found;
}

// A missing member raises KeyError, but one of another type, such as null or a number, reads as
// empty text.
std::string text(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member(object, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Values that don't fit or aren't integers become 0: 2024 stays 2024, while "2024", 2024.0 and
// 9223372036854775808 all give 0. Only a missing member raises.
std::int64_t integer(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member(object, name);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(number)
                   : 0;
    }
    return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

} // namespace

nlohmann::json parseListDocument(std::string_view json) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& error) {
        throw ValueError(std::string("the signature list is not JSON: ") + error.what());
    }
    // Valid JSON such as [] or 5 gets this far and is refused here, so callers can look up members
    // straight away.
    if (!document.is_object()) {
        throw ValueError("the signature list is not a JSON object");
    }
    return document;
}

SignatureList parseSignatureList(std::string_view json) {
    const nlohmann::json document = parseListDocument(json);
    const nlohmann::json& files = member(document, "Dateien");
    if (!files.is_array()) {
        throw ValueError("\"Dateien\" is not an array");
    }
    // The list is built locally, so an element that raises halfway leaves no partial list behind.
    SignatureList list;
    list.reserve(files.size());
    for (const nlohmann::json& file : files) {
        if (!file.is_object()) {
            throw ValueError("an element of \"Dateien\" is not an object");
        }
        SignatureEntry entry;
        entry.Dateiname = text(file, "Dateiname");
        entry.Signatur = text(file, "Signatur");
        entry.Ort = text(file, "Ort");
        entry.Unterverzeichnis = text(file, "Unterverzeichnis");
        entry.Sprache = text(file, "Sprache");
        entry.Speicherort = text(file, "Speicherort");
        entry.Jahr = integer(file, "Jahr");
        list.push_back(std::move(entry));
    }
    return list;
}

namespace {

// A list that arrived whole but is not to be trusted; its message is the German line that says
// why.
class ListRefused {
public:
    explicit ListRefused(std::string reason) : reason_(std::move(reason)) {}
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// Judges the list's bytes with its signature (when the server has one) and the state of the
// server root; keeps what was accepted unless use is readOnly. Raises ListRefused.
void judge(const std::string& json, const std::optional<std::string>& signature, ListStateUse use) {
    ListEvidence evidence;
    evidence.signaturePresent = signature.has_value();
    if (signature) {
        try {
            // The signed text is the digest of the list's exact bytes, not the list itself. strip
            // removes surrounding white space, such as a line feed at the end of the signature
            // file, before decoding.
            evidence.signatureVerified = verifySignature(digestText(json), strip(*signature));
        } catch (const ValueError&) {
            evidence.signatureVerified = false; // not even Base64
        }
        evidence.members = parseListMembers(json);
    }
    const std::string stateFile = platform::currentSettings().listStateFile;
    const std::string root = downloader::updateServerRoot();
    ListStates states = readListStates(stateFile);
    // A root without a record is judged against a default AcceptedLists. before is kept as a copy,
    // so the comparison below still sees the old state.
    const AcceptedLists before = states.count(root) != 0 ? states[root] : AcceptedLists{};
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const ListVerdict verdict = judgeList(evidence, before, platform::requireSignedList(), now);
    if (!verdict.accepted) {
        throw ListRefused(verdict.reason);
    }
    // Both members are read without a check, which relies on judgeList accepting no signed list
    // that lacks one of them.
    if (evidence.signaturePresent) {
        logLine("Signaturliste signiert: Listenversion " +
                std::to_string(*evidence.members.listVersion) + ", g\xC3\xBCltig bis " +
                utcTimestamp(*evidence.members.validUntil));
    }
    // An unchanged record causes no write, so loading the same list again leaves the state file
    // alone.
    if (use == ListStateUse::readAndWrite && verdict.record != before) {
        try {
            states[root] = verdict.record;
            writeListStates(stateFile, states);
        } catch (const Error& error) {
            // The list itself is sound; the next run only knows less of what came before.
            logLine("Der Zustand der Signaturlisten konnte nicht gespeichert werden: " +
                    error.message());
        }
    }
}

} // namespace

void init(std::string_view name) {
    init(name, ListStateUse::readAndWrite);
}

void init(std::string_view name, ListStateUse use) {
    SignatureList fresh;
    try {
        downloader::logoCheck();
        const std::string json = downloader::download(name);
        const std::optional<std::string> signature =
            downloader::downloadIfPresent(std::string(name) + ".sig");
        // Parsing comes before judge, because judge may store the list's record: a list that can't
        // be parsed must not raise the stored version.
        fresh = parseSignatureList(json);
        judge(json, signature, use);
    } catch (const ListRefused& refused) {
        logLine(unreadable);
        logLine(refused.reason());
        throw ValueError(std::string(unreadable) + "\n" + refused.reason());
    } catch (const Error& error) {
        logLine(unreadable);
        throw ValueError(std::string(unreadable) + "\n" + error.message());
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported like any other failed load, so callers only have
        // ValueError to handle for it.
        logLine(unreadable);
        throw ValueError(std::string(unreadable) + "\nnot enough memory");
    }
    // Reached only after each step has succeeded; the move can't raise, so the held list is never
    // left half replaced.
    replaceHeldSignatureList(std::move(fresh));
}

void replaceHeldSignatureList(SignatureList list) noexcept {
    held() = std::move(list);
}

// The reference stays valid for the process, but references to single entries end with the next
// replacement or release.
const SignatureList& heldSignatureList() noexcept {
    return held();
}

void releaseSignatureList() noexcept {
    held().clear();
}

} // namespace telmorax::veri
