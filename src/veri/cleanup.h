#pragma once

#include "veri/signature_list.h"

#include <string_view>

namespace telmorax::veri {

// Removes outdated program files (".dll", ".pyd", ".exe", case-sensitive) beside the running
// program that the held signature list does not name, when the directory's hash_liste.txt
// matches. Logs its progress and its errors and never raises.
void cleanupOldVersions() noexcept;

// The same for a given program file and list (cleanupOldVersions passes the running program's
// path and the held list).
void cleanupOldVersionsOf(std::string_view programFile, const SignatureList& list) noexcept;

} // namespace telmorax::veri
