#pragma once

// The removal of outdated versions: cleanupOldVersions, also in a mode that only reports.

#include "core/progress_log.h"
#include "lists/signature_list.h"
#include "veri/run_context.h"

#include <string_view>

namespace telmorax::veri {

// Removes outdated program files (".dll", ".pyd", ".exe", case-sensitive) beside the running
// program that context's held list does not name, when the directory's hash_liste.txt names at
// least one file and matches and the list is not empty. Never a candidate: the program, a module
// loaded into the process, a directory, a name holding "\", "/" or ":". reportOnly names each
// path that would go instead of deleting. Logs its progress and its errors to context's log and
// never raises.
void cleanupOldVersions(const RunContext& context, bool reportOnly = false) noexcept;

// The same for a given program file and list, logging to log (cleanupOldVersions passes the
// running program's path and the held list).
void cleanupOldVersionsOf(std::string_view programFile, const SignatureList& list, LogSink& log,
                          bool reportOnly = false) noexcept;

} // namespace telmorax::veri
