#pragma once

#include "core/progress_log.h"
#include "veri/list_trust.h"

#include <map>
#include <string>
#include <string_view>

namespace telmorax::veri {

// What was accepted, per server root (the root URL exactly as configured).
using ListStates = std::map<std::string, AcceptedLists>;

// Returns the states that the state file's text holds: {"Server": {ROOT: {"Listenversion": N,
// "Signiert": true|false}, ...}}. Raises ValueError for text of any other form.
ListStates parseListStates(std::string_view text);

// Returns the state file's text for states (the form parseListStates reads), ending in a line
// feed.
std::string listStatesText(const ListStates& states);

// Returns the states kept in the file at path: none when path is empty or there is no file. A
// file that cannot be read or parsed is reported in one line to log and taken as empty; never
// raises.
ListStates readListStates(std::string_view path, LogSink& log) noexcept;

// Replaces the file at path with states in one step (its directory created when missing, the
// temporary files of an earlier writer that was killed removed), so that a reader finds the old
// or the new states whatever happens to the writer; raises OSError.
void writeListStates(std::string_view path, const ListStates& states);

} // namespace telmorax::veri
