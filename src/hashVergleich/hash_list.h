#pragma once

// Module hashVergleich: md5Text, md5Datei, the hash list reader and hashListMatches.

#include <map>
#include <string>
#include <string_view>

namespace telmorax::hashVergleich {

// File names of hash_liste.txt and their MD5 texts; a name listed twice keeps its last text.
using HashList = std::map<std::string, std::string>;

// Returns the MD5 digest of bytes as 32 lowercase hexadecimal characters.
std::string md5Text(std::string_view bytes);

// Returns md5Text of the whole file at path; raises ValueError "Fehler md5", a line feed and the
// read error's message ("cannot open: " + path) when the file cannot be read.
std::string md5Datei(std::string_view path);

// Returns the entries of a hash list text: lines beginning with "Dateiname" are skipped, the
// others trimmed and split at every tab; exactly two fields make an entry.
HashList parseHashList(std::string_view text);

// Returns the entries of the hash list file at path; raises IOError "cannot open: " + path.
HashList readHashList(std::string_view path);

// Returns true when every file that the hash list names exists under directory with its listed
// MD5 text; the first missing or differing file gives false. Errors of readHashList and
// md5Datei pass through.
bool hashListMatches(std::string_view directory, std::string_view hashListPath);

// The same for a hash list already read; errors of md5Datei pass through.
bool hashListMatches(std::string_view directory, const HashList& list);

} // namespace telmorax::hashVergleich
