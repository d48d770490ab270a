#pragma once

// A checker of JSON documents against the subset of JSON Schema that the project's own schemas
// use (docs/run-report.schema.json): type (a name or a list of names), required, enum,
// properties, additionalProperties false, items, minimum, pattern.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace telmorax::testing {

// Returns one line per place where value breaks schema ("$.entries[1].action: not one of the
// enum"), empty when it conforms. Raises std::invalid_argument for a keyword of schema that the
// checker does not know, so that a schema never claims more than is checked.
std::vector<std::string> schemaViolations(const nlohmann::json& schema,
                                          const nlohmann::json& value);

} // namespace telmorax::testing
