#pragma once

// The report of an update run: one outcome per entry, the counters, the line of a run with
// failures.

#include <cstdint>
#include <string>
#include <vector>

namespace telmorax::veri {

// What the update run did with one entry of the year and language.
enum class EntryOutcome {
    current,        // the local file verified (or is the running program, left alone)
    written,        // the download verified and replaced or created the file
    wouldBeWritten, // missing or outdated, in a run that only reports
    signatureWrong, // the download did not verify; nothing written
    writeFailed,    // the download verified, but the file could not be written
    refused,        // the entry would leave the destination; nothing fetched or written
    downloadFailed, // the server answered with an error status for the file; nothing written
    inUse,          // another process holds the old file, which could not be replaced
};

// One entry's outcome, with the entry's path below the destination (Ort, Unterverzeichnis,
// Dateiname joined by backslashes).
struct EntryResult {
    std::string relativePath;
    EntryOutcome outcome;
    std::string target = {};     // the full target path (empty for a refused entry)
    std::string cause = {};      // for an entry that could not be installed: why, in one line
    std::string statusText = {}; // downloadFailed: the server's status, "503 Service Unavailable"
};

// The outcome of one update run, filled as the run goes (so that a caller has it also when the
// run raises): the two counters of the summary line and one result per entry in list order.
struct RunReport {
    std::int64_t total = 0;
    std::int64_t changed = 0;
    std::vector<EntryResult> entries;
    bool ranToTheEnd = false; // the summary line was printed
    bool cancelled = false;   // its caller stopped it between two entries

    // Returns the number of entries with the given outcome.
    [[nodiscard]] std::int64_t count(EntryOutcome outcome) const;

    // Returns the number of entries that could not be installed: a wrong signature, a failed
    // write, a refusal, an error status of the server, or a file held by another process.
    [[nodiscard]] std::int64_t failures() const;
};

// Returns the line that a run with failures ends with: "1 Datei konnte nicht installiert
// werden." or "N Dateien konnten nicht installiert werden.".
std::string failuresLine(std::int64_t failures);

} // namespace telmorax::veri
