/*
 * Counts the outcomes of a run by scanning its entries and words the failure line.
 */
#include "veri/run_report.h"

#include <algorithm>

namespace telmorax::veri {

std::int64_t RunReport::count(EntryOutcome outcome) const {
    return std::count_if(entries.begin(), entries.end(),
                         [outcome](const EntryResult& entry) { return entry.outcome == outcome; });
}

// An outcome missing from this sum isn't a failure, so a new failing one must be added here.
// Entries current, refused and inUse give 2.
std::int64_t RunReport::failures() const {
    return count(EntryOutcome::signatureWrong) + count(EntryOutcome::writeFailed) +
           count(EntryOutcome::refused) + count(EntryOutcome::downloadFailed) +
           count(EntryOutcome::inUse);
}

// Zero takes the plural form.
std::string failuresLine(std::int64_t failures) {
    return failures == 1 ? "1 Datei konnte nicht installiert werden."
                         : std::to_string(failures) + " Dateien konnten nicht installiert werden.";
}

} // namespace telmorax::veri
