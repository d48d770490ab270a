/*
 * Walks a schema and a value side by side and collects a line of text for each mismatch. The
 * recursion descends through object members and array elements, extending the path that starts
 * each message, while one vector shared by all levels gathers the results in the order found.
 * Mismatches of the value are returned, whereas a keyword or type name that the checker meets and
 * does not know is thrown as an error of the schema.
 */
#include "json_schema.h"
#include "std_regex.h"

#include <set>
#include <stdexcept>

namespace telmorax::testing {
namespace {

bool hasType(const nlohmann::json& value, const std::string& type) {
    if (type == "object") {
        return value.is_object();
    }
    if (type == "array") {
        return value.is_array();
    }
    if (type == "string") {
        return value.is_string();
    }
    if (type == "integer") {
        return value.is_number_integer();
    }
    if (type == "number") {
        return value.is_number();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "null") {
        return value.is_null();
    }
    throw std::invalid_argument("unknown type in the schema: " + type);
}

// Appends to violations and never clears it, so nested calls add to the same list. For {"a": [1,
// "x"]} with integer items, where grows from $ to $.a to $.a[1], and the message reads: $.a[1]:
// not of type "integer".
void check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& where,
           std::vector<std::string>& violations) {
    static const std::set<std::string> known = {
        "$schema", "$id", "title", "description", "type", "required", "enum", "properties",
        "additionalProperties", "items", "minimum", "pattern"};
    // Runs before the value is looked at, so an unknown keyword throws even where the value would
    // conform.
    for (const auto& [keyword, _] : schema.items()) {
        if (known.count(keyword) == 0) {
            throw std::invalid_argument("keyword the checker does not know: " + keyword);
        }
    }
    if (const auto type = schema.find("type"); type != schema.end()) {
        bool matches = false;
        // A single name is wrapped into a list of one, so "string" and ["string", "null"] take the
        // same loop; matching one name is enough.
        for (const auto& name : type->is_array() ? *type : nlohmann::json::array({*type})) {
            matches = matches || hasType(value, name.get<std::string>());
        }
        if (!matches) {
            violations.push_back(where + ": not of type " + type->dump());
            // A value of the wrong type gets this one message; the checks below would only add
            // consequences of it. They do not return themselves, so a value of the right type can
            // collect several.
            return;
        }
    }
    if (const auto values = schema.find("enum"); values != schema.end()) {
        bool found = false;
        for (const auto& allowed : *values) {
            found = found || allowed == value;
        }
        if (!found) {
            violations.push_back(where + ": " + value.dump() + " is not one of the enum");
        }
    }
    // The bound itself is allowed: with a minimum of 0, 0 passes and -1 is reported. Values that
    // are not numbers are passed over.
    if (const auto least = schema.find("minimum"); least != schema.end() && value.is_number() &&
                                                   value.get<double>() < least->get<double>()) {
        violations.push_back(where + ": below the minimum " + least->dump());
    }
    // The search accepts a match anywhere in the text, so "b" accepts "abc"; a pattern for the
    // whole text needs ^ and $.
    if (const auto pattern = schema.find("pattern"); pattern != schema.end() && value.is_string() &&
                                                     !std::regex_search(value.get<std::string>(),
                                                                        std::regex(pattern->get<std::string>()))) {
        violations.push_back(where + ": " + value.dump() + " does not match " + pattern->dump());
    }
    if (value.is_object()) {
        if (const auto required = schema.find("required"); required != schema.end()) {
            for (const auto& name : *required) {
                if (!value.contains(name.get<std::string>())) {
                    violations.push_back(where + ": lacks " + name.get<std::string>());
                }
            }
        }
        const auto properties = schema.find("properties");
        const auto additional = schema.find("additionalProperties");
        for (const auto& [name, member] : value.items()) {
            // A named member is checked against its own schema. One without a name there is
            // reported only if additionalProperties is false, and is otherwise let through
            // unchecked.
            if (properties != schema.end() && properties->contains(name)) {
                check((*properties)[name], member, where + "." + name, violations);
            } else if (additional != schema.end() && *additional == false) {
                violations.push_back(where + ": has " + name + ", which the schema does not name");
            }
        }
    }
    if (value.is_array()) {
        if (const auto items = schema.find("items"); items != schema.end()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                check(*items, value[i], where + "[" + std::to_string(i) + "]", violations);
            }
        }
    }
}

} // namespace

std::vector<std::string> schemaViolations(const nlohmann::json& schema,
                                          const nlohmann::json& value) {
    std::vector<std::string> violations;
    check(schema, value, "$", violations);
    return violations;
}

} // namespace telmorax::testing
