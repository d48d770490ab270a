#include "lists/signature_list.h"

#include "core/errors.h"
#include "core/progress_log.h"
#include "lists/json_nesting.h"
#include "lists/list_document.h"

#include <limits>
#include <new>
#include <nlohmann/json.hpp>

namespace telmorax::lists {
namespace {

// The reference points into object, so the document must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw KeyError(std::string("key not found: ") + name);
    }
    return *found;
}

std::string text(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member(object, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::int64_t integer(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member(object, name);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Converting a number above the signed maximum would turn it negative; it becomes 0.
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(number)
                   : 0;
    }
    // Reached by negative integers, which are kept, and by fractions, strings and null, which give
    // 0; the caller cannot tell that from a stored 0.
    return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

} // namespace

nlohmann::json parseListDocument(std::string_view json) {
    // Counted before the reading, which would hold every level it meets.
    if (nestsDeeperThan(json, maxListDepth)) {
        throw ListTooDeepError("the signature list is nested deeper than " +
                               std::to_string(maxListDepth) + " levels");
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& error) {
        // Rethrown as ValueError, so callers need not know the JSON library's exception types.
        throw ValueError(std::string("the signature list is not JSON: ") + error.what());
    }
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
    SignatureList list;
    list.reserve(files.size());
    for (const nlohmann::json& file : files) {
        // One element of another form refuses the whole list; no partial list is returned.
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
        // As with the six members above, the key must exist: an element without it ends the parse
        // with KeyError.
        entry.Jahr = integer(file, "Jahr");
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace telmorax::lists
