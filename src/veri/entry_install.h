#pragma once

// The fetch of one entry: fetchAndInstall, made of fetchEntryOnce and installFetched so that a lane
// fetches and the run's thread installs; the download streamed into a temporary file that replaces
// its target only once verified, or moves the old file aside when another process holds it; the
// sweep of leftovers once per directory and run, which spares the files that the list names.

#include "lists/entry_paths.h"
#include "lists/signature_list.h"
#include "veri/run_context.h"
#include "veri/run_report.h"

#include "downloader/fetch_context.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace telmorax::veri {

// What one update run remembers across its entries: the directories already swept for leftovers,
// and the targets of the signature list that bear a leftover's name, which no sweep removes.
struct SweptDirectories {
    std::set<std::string> directories;
    std::set<std::string> listed; // such targets, ASCII letters in lower case
};

// Returns what a run of list into destination starts with: no directory swept yet, and as listed
// the target of every entry (of any year and language) whose file name, in any ASCII case, is a
// leftover's (platform::isLeftoverFileName), composed as the run composes its targets.
SweptDirectories sweepOfRun(const lists::SignatureList& list, std::string_view destination);

// Removes, once per directory and run, what earlier runs left in directory: temporary files of
// runs that were killed while writing, and old files moved aside that nothing holds any more.
// Never a file of a live run, never a file of another name, never a file that swept holds as
// listed (its path compared without regard to ASCII case, as the run compares its targets);
// failures are ignored.
void removeLeftoversOnce(SweptDirectories& swept, const std::string& directory) noexcept;

// Returns the line of an entry whose old file another process holds so that it can neither be
// replaced nor moved aside; it names target and asks to close Allplan.
std::string fileInUseLine(std::string_view target);

class ArrivingContent;

// Why an entry could not be installed, as far as its fetch and install know it.
struct EntryFailure {
    std::string cause;      // in one line: the write's error, the URL with the server's status
    std::string statusText; // the server's status of an error answer ("404 Not Found")
    bool busy = false;      // the server answered 429 or 503
    std::optional<std::chrono::seconds> retryAfter = {}; // what a busy answer's Retry-After asked
};

// The download of one entry once it has ended: its content waiting for the check in a temporary
// file (or in memory when no temporary file could be made), or nothing when the server answered
// with an error status. The temporary file goes with the object unless the content was put in
// place.
class FetchedEntry {
public:
    FetchedEntry() noexcept;
    explicit FetchedEntry(std::unique_ptr<ArrivingContent> content) noexcept;
    // Makes the result of an error answer, with the server's status and the URL asked for.
    explicit FetchedEntry(EntryFailure failure) noexcept;
    FetchedEntry(FetchedEntry&&) noexcept;
    FetchedEntry& operator=(FetchedEntry&&) noexcept;
    ~FetchedEntry();

    // Returns the content, or null after an error status.
    [[nodiscard]] ArrivingContent* content() const noexcept { return content_.get(); }

    // Returns the error answer of the server when there is no content.
    [[nodiscard]] const EntryFailure& failure() const noexcept { return failure_; }

private:
    std::unique_ptr<ArrivingContent> content_;
    EntryFailure failure_;
};

// Returns the directory where a download for target waits for its check: target's directory when
// it exists, else its nearest existing ancestor below destination (empty when none exists).
std::string stagingDirectory(std::string_view destination, const std::string& target);

// Makes one attempt at entry's download over fetch into a temporary file in staging (memory when
// staging is empty or refuses it), digested as it arrives, with its lines in fetch's log. Returns
// the content, or an empty FetchedEntry after the line "Datei konnte nicht geladen werden" for an
// error status of the server; raises every other failure of the download (CancelledError too).
FetchedEntry fetchEntryOnce(downloader::FetchContext& fetch, const lists::SignatureEntry& entry,
                            const std::string& staging);

// Checks fetched (the result of fetchEntryOnce for entry) against entry's signature and puts it
// in place at target, creating target's directory, with the lines of fetchAndInstall in
// context's log. Returns the outcome as fetchAndInstall does (downloadFailed for an empty
// fetched); raises the failure to create a directory other than a file in its way. For an
// outcome other than written, failure (when given) takes why.
EntryOutcome installFetched(RunContext& context, FetchedEntry& fetched,
                            const lists::SignatureEntry& entry, const std::string& target,
                            EntryFailure* failure = nullptr);

// Fetches entry as it arrives into a temporary file (beside target, or in the nearest existing
// directory below destination), verifies the content and only then puts it in place at target,
// logging what happens. Returns what became of the entry: written (the line after "Datei
// ersetzt/angelegt" says when the old file, held by another process, was moved aside),
// signatureWrong, writeFailed (also for a file where a folder must be, or a target that is no
// regular file), downloadFailed (an error status of the server) or inUse. Any other failure of
// the download is tried again over a new connection and then raised: a failure of the connection
// (isConnectionFailure) up to connectionTriesPerEntry tries with a pause before each
// (backoffPause, ended by the fetch's stop flag with CancelledError), any other once more at
// once; CancelledError passes.
// For an outcome other than written, failure (when given) takes why.
EntryOutcome fetchAndInstall(RunContext& context, SweptDirectories& swept,
                             std::string_view destination, const lists::SignatureEntry& entry,
                             const std::string& target, EntryFailure* failure = nullptr);

} // namespace telmorax::veri
