/*
 * Takes a directory out of NetManager.xml by looking for a tag at the start of a line.
 * readNetManagerDir reads and converts the file, has netManagerTagValue search the lines, and
 * completes the value to an absolute path.
 */
#include "allplan/net_manager.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/text_conversion.h"

namespace telmorax::allplan {

std::optional<std::string> netManagerTagValue(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    for (const std::string_view line : splitLines(text)) {
        if (strip(line).substr(0, open.size()) != open) {
            continue;
        }
        const std::size_t from = line.find(open) + open.size();
        const std::size_t to = line.find(close);
        // For the tag Path and the value X in an unindented line, from is 6 and to is 7. With
        // nothing between the tags both are 6, and the search moves on to the next line.
        if (to == std::string_view::npos || from >= to) {
            continue;
        }
        return std::string(strip(line.substr(from, to - from)));
    }
    return std::nullopt;
}

std::string readNetManagerDir(std::string_view dataDir, std::string_view tag, LogSink& log) {
    const std::string file = joinPath(dataDir, "ETC\\NetManager.xml");
    // Stays outside the try block, whose handler is meant for failures of the conversion and the
    // path steps.
    const std::string bytes = platform::readWholeFile(file);
    try {
        const std::string text = platform::systemUtf16ToUtf8(utf16FromLittleEndian(bytes));
        const auto value = netManagerTagValue(text, tag);
        if (!value) {
            return {};
        }
        return absolutePath(joinPath(*value, "Std"), platform::currentDirectory());
    } catch (const OSError& error) {
        logLine(log, "Fehler: " + error.message());
        return {};
    }
}

} // namespace telmorax::allplan
