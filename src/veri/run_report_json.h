#pragma once

// The run's report as one JSON document for admins and their scripts: RunRecord, what a run of
// telmorax-cli or the window knows at its end, runReportText, the document built from it alone,
// and writeRunReport, which writes it whole or not at all. The schema is
// docs/run-report.schema.json.

#include "core/errors.h"
#include "veri/run_context.h"
#include "veri/run_report.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace telmorax::veri {

// How a run ended, as the report names it.
enum class RunOutcome {
    success,          // every file current or installed (check-only: every file current)
    updatesAvailable, // check-only: files missing or outdated
    failures,         // the run went through its entries, some could not be installed
    cancelled,        // stopped by the user (Cancel, Ctrl-C)
    busy,             // another run of the destination went on
    serverBusy,       // the update server was busy (429, 503) beyond what the run waits for
    unusableList,     // the signature list could not be fetched or was not taken
    nothingToInstall, // the list holds no file for the year and language
    error,            // any other failure
};

// What a run knows at its end, all that its report holds.
struct RunRecord {
    std::string program;        // "telmorax-cli" or "telmorax"
    std::string programVersion; // the build's version
    std::string command;        // "install" or "update"
    std::chrono::sys_seconds start{};
    std::chrono::sys_seconds end{};
    std::string destination; // as given (UTF-8)
    std::int64_t year = 0;
    std::string language;
    std::string serverRoot;
    bool checkOnly = false;
    ListFacts list;
    RunOutcome outcome = RunOutcome::error;
    int exitCode = 1;
    FailureClass failureClass = FailureClass::unknown; // of a run that did not succeed
    std::string cause;                                 // of a run that did not succeed, one line
    RunReport report;
};

// Returns the outcome of a run that error ended: busy when another run held the destination,
// cancelled when a stop was asked for (or the run recorded one), unusableList when the list was
// not taken (listTaken false) unless the server was busy (serverBusy for an error of that class,
// after the list or during the run), nothingToInstall for that class of error, failures when the run
// went through its entries and some failed, else error.
RunOutcome failedRunOutcome(const Error& error, bool destinationBusy, bool stopped,
                            bool listTaken, const RunReport& report) noexcept;

// Returns the exit code of telmorax-cli for outcome: 0 success, 3 updatesAvailable, 4 busy,
// 5 serverBusy, 130 cancelled, 1 otherwise.
int exitCodeOf(RunOutcome outcome) noexcept;

// Returns the report's name of outcome: "success", "updates-available", "failures",
// "cancelled", "busy", "server-busy", "unusable-list", "nothing-to-install" or "error".
std::string_view outcomeName(RunOutcome outcome) noexcept;

// Returns the report's lower-case name of a failure class: "unreachable", "untrusted-server",
// "proxy-refused", "server-busy", "list-rejected", "file-in-use", "no-write-access",
// "nothing-to-install", "destination-busy", else "other" (unknown too).
std::string_view failureClassName(FailureClass failureClass) noexcept;

// Returns the report's action of an entry that was not current: "installed", "would-install" or
// "failed"; empty for a current one.
std::string_view entryActionName(EntryOutcome outcome) noexcept;

// Returns the report's class of an entry that could not be installed: "file-in-use" (inUse),
// "no-write-access" (writeFailed), "signature-wrong", "entry-refused", and for downloadFailed
// "server-busy" when the server answered 429 or 503, else "download-failed"; empty for any
// other outcome.
std::string_view entryFailureClassName(const EntryResult& entry) noexcept;

// Returns the report's document of record as JSON text (UTF-8, indented, ending in a newline):
// its fields are those of docs/run-report.schema.json. Causes are written as shownText shows
// them (escaped, bounded); other texts that are not UTF-8 get the replacement character.
std::string runReportText(const RunRecord& record);

// Writes the report of record to path, whole or not at all (a temporary file beside it replaces
// it in one step; an earlier report is replaced). Raises OSError when it cannot be written (the
// file at path then stays as it was).
void writeRunReport(std::string_view path, const RunRecord& record);

} // namespace telmorax::veri
