#include "report_schema.h"

#include "files.h"
#include "json_schema.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace telmorax::testing {

const nlohmann::json& reportSchema() {
    static const nlohmann::json schema = [] {
        std::ifstream file(TELMORAX_RUN_REPORT_SCHEMA, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        return nlohmann::json::parse(text);
    }();
    return schema;
}

nlohmann::json conformingReport(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    EXPECT_FALSE(text.empty()) << "no report at " << path;
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << text;
    for (const std::string& violation : schemaViolations(reportSchema(), report)) {
        ADD_FAILURE() << violation << "\n" << text;
    }
    return report;
}

} // namespace telmorax::testing
