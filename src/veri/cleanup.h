#pragma once

// The removal of outdated versions: cleanupOldVersions, also in a mode that only reports.

#include "core/progress_log.h"
#include "lists/signature_list.h"
#include "platform/file_identity.h"
#include "veri/run_context.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::veri {

// One entry of the program's directory as the removal judges it.
struct DirectoryEntry {
    std::string name;                               // as the directory's listing gives it
    bool regularFile = false;                       // not a directory, a device or the like
    std::optional<platform::FileIdentity> identity; // nothing when it could not be opened
};

// Returns the names of the entries that the removal deletes, in the order of entries: regular
// files whose name ends in ".dll", ".pyd" or ".exe" (case-sensitive) and holds no "\", "/" or
// ":", whose identity is known and is none of kept (the running program, the modules loaded
// into it, the files that the hash list and the signature list name beside it). Names are not
// compared: a file that kept reaches under another spelling is kept, one whose identity is
// unknown too.
std::vector<std::string> outdatedEntries(const std::vector<DirectoryEntry>& entries,
                                         std::vector<platform::FileIdentity> kept);

// Removes outdated program files (".dll", ".pyd", ".exe", case-sensitive) beside the running
// program that context's held list does not name, when the directory's hash_liste.txt names at
// least one file and matches and the list is not empty. A file is told by its identity, not by
// its name: never a candidate is the program, a module loaded into the process, a file that
// hash_liste.txt or the list names beside the program in any spelling that opens it, a
// directory, a name holding "\", "/" or ":". reportOnly names each path that would go instead
// of deleting. Logs its progress and its errors to context's log and never raises.
void cleanupOldVersions(const RunContext& context, bool reportOnly = false) noexcept;

// The same for a given program file and list, logging to log (cleanupOldVersions passes the
// running program's path and the held list).
void cleanupOldVersionsOf(std::string_view programFile, const lists::SignatureList& list,
                          LogSink& log, bool reportOnly = false) noexcept;

} // namespace telmorax::veri
