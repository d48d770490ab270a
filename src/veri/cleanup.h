#pragma once

#include "veri/signature_list.h"

#include <string_view>

namespace telmorax::veri {

// Removes outdated program files (".dll", ".pyd", ".exe", case-sensitive) beside the running
// program that the held signature list does not name, when the directory's hash_liste.txt names
// at least one file and matches and the list is not empty. Never a candidate: the program, a
// module loaded into the process, a directory, a name holding "\", "/" or ":". reportOnly logs
// "Würde löschen: " and each path instead of deleting. Logs its progress and its errors and
// never raises.
void cleanupOldVersions(bool reportOnly = false) noexcept;

// The same for a given program file and list (cleanupOldVersions passes the running program's
// path and the held list).
void cleanupOldVersionsOf(std::string_view programFile, const SignatureList& list,
                          bool reportOnly = false) noexcept;

} // namespace telmorax::veri
