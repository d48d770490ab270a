/*
 * Ranks what is known of a failed install: the busy destination, then the entry outcomes, then the
 * error itself.
 */
#include "app/failure_class.h"

namespace telmorax::app {

FailureClass installFailureClass(const Error& error, bool destinationBusy,
                                 const veri::RunReport& report) noexcept {
    if (destinationBusy) {
        return FailureClass::destinationBusy;
    }
    // With 1 inUse and 5 writeFailed entries the class is fileInUse.
    if (report.count(veri::EntryOutcome::inUse) > 0) {
        return FailureClass::fileInUse;
    }
    if (report.count(veri::EntryOutcome::writeFailed) > 0) {
        return FailureClass::noWriteAccess;
    }
    const FailureClass known = failureClassOf(error);
    return known == FailureClass::unknown ? FailureClass::other : known;
}

} // namespace telmorax::app
