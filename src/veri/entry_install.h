#pragma once

#include "veri/entry_paths.h"
#include "veri/run_context.h"
#include "veri/run_report.h"
#include "veri/signature_list.h"

#include <set>
#include <string>
#include <string_view>

namespace telmorax::veri {

// What one update run remembers across its entries: the directories already swept for leftovers.
struct SweptDirectories {
    std::set<std::string> directories;
};

// Removes, once per directory and run, what earlier runs left in directory: temporary files of
// runs that were killed while writing, and old files moved aside that nothing holds any more.
// Never a file of a live run, never a file of another name; failures are ignored.
void removeLeftoversOnce(SweptDirectories& swept, const std::string& directory) noexcept;

// Returns the line of an entry whose old file another process holds so that it can neither be
// replaced nor moved aside; it names target and asks to close Allplan.
std::string fileInUseLine(std::string_view target);

// Fetches entry as it arrives into a temporary file (beside target, or in the nearest existing
// directory below destination), verifies the content and only then puts it in place at target,
// logging what happens. Returns what became of the entry: written (the line after "Datei
// ersetzt/angelegt" says when the old file, held by another process, was moved aside),
// signatureWrong, writeFailed (also for a file where a folder must be, or a target that is no
// regular file), downloadFailed (an error status of the server) or inUse. Any other failure of
// the download is tried once more over a new connection and then raised; CancelledError passes.
EntryOutcome fetchAndInstall(RunContext& context, SweptDirectories& swept,
                             std::string_view destination, const SignatureEntry& entry,
                             const std::string& target);

} // namespace telmorax::veri
