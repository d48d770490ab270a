#pragma once

// The window's two status lines during a run and at start-up, in the window's language: the entry
// at hand, its bytes and the time left, the load of the list, no Allplan found.

#include "veri/run_progress.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace telmorax::texts {

// Returns the first status line of a run that goes, Windows-1252, in the language of code ("de",
// "fr", "it"; German for any other): the list's load while number is 0 ("Signaturliste wird
// geladen..."), else "N/M" and the file name (a long one cut in its middle).
std::string progressStatusText(const veri::RunProgress& progress, std::string_view code);

// Returns the second status line of a run that goes, Windows-1252, in the language of code: the
// bytes of the entry's transfer so far and of its size when known ("18,8 von 40,0 MB"; only the
// bytes while the size is unknown) and the time left once estimatedSecondsLeft gives one
// ("noch 21 s"), joined by " - "; empty while the list loads and before the entry's first
// byte.
std::string progressBytesText(const veri::RunProgress& progress, std::string_view code);

// Returns the status line when no Allplan version is found ("Kein Allplan gefunden.");
// Windows-1252, in the language of code (German for any other).
std::string noAllplanText(std::string_view code);

// Returns the line below it that names the versions looked for ("Gesucht: Allplan 2025 und
// 2026."); Windows-1252, in the language of code (German for any other).
std::string noAllplanSearchedText(std::string_view code);

} // namespace telmorax::texts
