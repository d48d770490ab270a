#pragma once

// The target and server paths of an entry of the signature list, and the refusal of entries that
// would leave the destination or hold names Windows cannot hold.

#include "lists/signature_list.h"

#include <string>
#include <string_view>

namespace telmorax::lists {

// Returns the entry's path below its destination: Ort, Unterverzeichnis and Dateiname joined by
// backslashes (empty parts left out).
std::string entryRelativePath(const SignatureEntry& entry);

// Returns destination joined with the entry's Ort, Unterverzeichnis and Dateiname, normalized
// (an empty destination contributes nothing).
std::string targetPath(std::string_view destination, const SignatureEntry& entry);

// Returns the entry's Speicherort joined with its Dateiname, normalized: its path on the server.
std::string serverPath(const SignatureEntry& entry);

// Returns true when the entry's file stays inside its destination: Ort, Unterverzeichnis and
// Dateiname hold no drive, no root, no ":" and no ".." that climbs above the destination.
bool staysInsideDestination(const SignatureEntry& entry);

// Returns true when every component of the entry's Ort, Unterverzeichnis and Dateiname is a name
// that Windows can hold as a file or directory (isSafeWindowsName): no device name, no control
// character, no trailing dot or space.
bool hasSafeWindowsNames(const SignatureEntry& entry);

// Returns true when the entry may be installed: it stays inside its destination and its names are
// safe on Windows (the files are meant for Windows, so the rule holds natively too).
bool entryAllowed(const SignatureEntry& entry);

} // namespace telmorax::lists
