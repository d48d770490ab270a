#pragma once

// The run's report as the tests read it: parsed and checked against docs/run-report.schema.json.

#include <filesystem>
#include <nlohmann/json.hpp>

namespace telmorax::testing {

// Returns the documented schema of the run's report.
const nlohmann::json& reportSchema();

// Returns the report at path; adds a test failure for a missing or unparsable file and for each
// place where it breaks the schema.
nlohmann::json conformingReport(const std::filesystem::path& path);

} // namespace telmorax::testing
