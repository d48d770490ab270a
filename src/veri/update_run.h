#pragma once

// The update run: check, targetsWritable, fileWritable, fileDigestText over pieces. The work ahead
// of the entries' turns lies in local_check.h (the local digests on several threads) and
// fetch_pool.h (the downloads over a pool of kept connections); docs/architecture.md, Threads.

#include "lists/entry_paths.h"
#include "lists/signature_list.h"
#include "veri/run_context.h"
#include "veri/run_control.h"
#include "veri/run_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::veri {

// The failure of a run whose destination another run is bringing up to date (after a wait).
class DestinationBusyError final : public ValueError {
public:
    using ValueError::ValueError;
};

// Returns the line of a run that found another run of destination going on.
std::string destinationBusyLine(std::string_view destination);

// Returns the line of an install for which list holds no entry of year and language, naming the
// languages that it holds for year, if any.
std::string nothingToInstallLine(const lists::SignatureList& list, std::int64_t year,
                                 std::string_view language);

// Returns true when no file exists at path (a directory counts as none) or the existing file can
// be opened for appending.
bool fileWritable(std::string_view path);

// Returns true when at least one entry of the year in context's held list (other than the
// running program's file) was tested and every tested target can be written; logs the targets
// that cannot.
bool targetsWritable(const RunContext& context, std::string_view destination, std::int64_t year);

// Returns digestText of the whole file at path, read in pieces through one buffer (never whole
// into memory); raises IOError when it cannot be read.
std::string fileDigestText(std::string_view path);

// The update run: brings destination up to date with the entries of year and language in
// context's held list, records each entry's outcome in report, and returns the number of missing
// or outdated files. checkOnly reports only; installMode creates a missing destination and skips
// the removal of outdated versions (which otherwise follows a run without failures, and in a
// checkOnly run only reports). A run that writes holds the lock of its destination (in the state
// file's directory) until it returns. Raises ValueError, after logging it: in installMode when the
// list has no entry of year and language (nothingToInstallLine), DestinationBusyError when another
// run holds the destination for a few seconds more, when the destination cannot be written, for
// an unexpected error while an entry is handled (a failed connection is tried once more first),
// or (failuresLine) when any entry could not be installed: a wrong signature, a failed write, a
// refusal, an error status of the server, or an old file held by another process; each such
// entry fails alone and the run goes on. control sees each entry start; when its stop flag is set,
// the run stops (before the next entry, or ending the transfer at hand) with cancelledLine,
// logged and raised as ValueError, without the summary and without the removal. A busy server
// (429 or 503 for a file) starts no further fetch: the run waits once as its Retry-After asks
// (busyWaitOf; the stop flag ends the wait as a stop) and asks each file that answered busy once
// more; a wait beyond maxBusyWait or a busy answer after the wait ends the run with
// ServerBusyError (endBusyRun), without the summary and without the removal.
std::int64_t check(RunContext& context, std::string_view destination, std::string_view language,
                   std::int64_t year, bool checkOnly, bool installMode, RunReport& report,
                   const RunControl& control = {});

// The same run for a caller that does not read the report.
std::int64_t check(RunContext& context, std::string_view destination, std::string_view language,
                   std::int64_t year, bool checkOnly, bool installMode);

} // namespace telmorax::veri
