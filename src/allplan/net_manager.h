#pragma once

// The NetManager.xml reader.

#include "core/progress_log.h"

#include <optional>
#include <string>
#include <string_view>

namespace telmorax::allplan {

// Returns the value of the first line of text whose stripped form begins with <tag> and that
// holds </tag> at least one character after it, stripped of white space; nothing when no line
// qualifies. The text is read line by line, not parsed as XML.
std::optional<std::string> netManagerTagValue(std::string_view text, std::string_view tag);

// Returns the directory that `tag` names in <dataDir>\ETC\NetManager.xml (UTF-16LE), with "Std"
// appended, normalized and absolute; the empty text when no line names it. Raises IOError when
// the file can't be read; a system error is logged to log and gives the empty text.
std::string readNetManagerDir(std::string_view dataDir, std::string_view tag, LogSink& log);

} // namespace telmorax::allplan
