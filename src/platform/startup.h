#pragma once

namespace telmorax::platform {

// Loads every library that the program binds by name and binds its functions; raises
// LibraryError "could not load: " + library or "could not import: " + function on failure.
// Natively every function is linked normally and nothing can fail.
void bindLibraries();

} // namespace telmorax::platform
