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
// temporary files of earlier writers that were killed removed), so that a reader finds the old
// or the new states whatever happens to the writer; raises OSError (also for an empty path). Not
// locked: see recordListState.
void writeListStates(std::string_view path, const ListStates& states);

// Returns the state of root after merging record into what is stored for it: the higher version,
// and signed once either was.
AcceptedLists mergedState(const AcceptedLists& stored, const AcceptedLists& record) noexcept;

// Keeps record for root in the state file at path: under the file's lock (path + ".lock"; other
// runs wait for it), re-reads the file, merges record into the stored state of root (a run never
// lowers what another run wrote meanwhile), keeps every other root as stored, and replaces the
// file in one step (a file that cannot be read is taken as empty without a line: the caller's own
// read reported it). Raises OSError when path is empty, the file cannot be written or its lock is
// not had within about ten seconds.
void recordListState(std::string_view path, const std::string& root, const AcceptedLists& record);

} // namespace telmorax::veri
