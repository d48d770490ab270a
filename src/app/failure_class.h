#pragma once

// The class of a failed install, decided from what the run knows: the error that ended it and
// the outcomes of its entries.

#include "core/errors.h"
#include "veri/run_report.h"

namespace telmorax::app {

// Returns the class of an install that error ended with report as far as it came:
// destinationBusy when another install held the destination, fileInUse when an entry's old file
// was held by another program, noWriteAccess when an entry's file could not be written, else the
// error's own class (failureClassOf), other when it has none.
FailureClass installFailureClass(const Error& error, bool destinationBusy,
                                 const veri::RunReport& report) noexcept;

} // namespace telmorax::app
