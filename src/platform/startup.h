#pragma once

namespace telmorax::platform {

// Loads every library that the program binds by name and binds its functions, in this order:
// the registry and text conversion functions, the OpenSSL libraries, the console functions;
// then the standard streams write through writeStandardStream (console.h), so that a console is
// given UTF-16.
// Raises LibraryError "could not load: " + library (or library pattern) or "could not import: "
// + function on failure. Natively every function is linked normally and nothing can fail.
void bindLibraries();

} // namespace telmorax::platform
