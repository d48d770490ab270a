#pragma once

// What was accepted per server root: the state file, bounded at 4 MiB and read record by record, a
// record that cannot be read kept as it was and protecting its root, changed only under its lock by
// merging a run's record into what is stored, and replaced in one step. A record may also name
// the root's kept copy (kept_list.h), whose bytes lie in files beside the state file.

#include "core/progress_log.h"
#include "lists/kept_list.h"
#include "lists/list_trust.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::lists {

// What was accepted, per server root (keyed by listStateKey of the root).
using ListStates = std::map<std::string, AcceptedLists>;

// The bound of the state file: a larger file is never read, and never replaced.
inline constexpr std::uint64_t maxListStateFileBytes = 4u << 20;

// The state file as read: its records that could be read, merged per key, and those that could
// not, kept as they were.
struct ListStateFile {
    ListStates records;
    // The records that could not be read: each root as the file spells it, with the record's
    // JSON text; written back unchanged, and their keys accept no list (storedState).
    std::map<std::string, std::string> unreadableRecords;
    // False when the file is there but must not be replaced: it is larger than
    // maxListStateFileBytes, or not a regular file. What it holds is then unknown.
    bool replaceable = true;
    // The kept copies of the records that name one (never empty ones), by key.
    std::map<std::string, KeptCopy> copies;

    friend bool operator==(const ListStateFile&, const ListStateFile&) = default;
};

// Returns the state file that text holds: {"Server": {ROOT: {"Listenversion": N, "Signiert":
// true|false}, ...}}, record by record: each root under its listStateKey, spellings of one key
// merged (mergedState); a record of another form is one of unreadableRecords. A record may hold
// its kept copy, "Kopie": {"Liste": FILE, "Signatur": FILE, "Logo": {"ETag": T, "Last-Modified":
// T}}, FILE being {"ETag": T, "Last-Modified": T, "Keccak256": DIGEST}, each part optional; a copy
// of another form (a validator beyond the bound or with control bytes, a digest of another form,
// a signature without a list) is no copy, and its record is read by its other fields alone.
// Raises ValueError for text that is not JSON, nested deeper than maxListDepth, or of another
// form around the records.
ListStateFile parseListStateFile(std::string_view text);

// Returns the records of parseListStateFile(text) that could be read; raises as it does.
ListStates parseListStates(std::string_view text);

// Returns the state file's text for file (the form parseListStateFile reads: the records under
// their keys, the unreadable ones as they were), ending in a line feed.
std::string listStateFileText(const ListStateFile& file);

// Returns the state file's text for states alone.
std::string listStatesText(const ListStates& states);

// Returns what is stored for key: the merged record, unreadable when a record of one of the
// key's spellings could not be read; the empty record when nothing is stored.
AcceptedLists storedState(const ListStateFile& file, const std::string& key);

// Returns the state file at path: empty when path is empty or there is nothing at path. Reported
// in one line each to log: a file that cannot be read or parsed (taken as empty), a record that
// cannot be read (kept as it was), and a file larger than maxListStateFileBytes or a path that is
// no regular file (taken as empty, and not replaceable). Never raises.
ListStateFile readListStates(std::string_view path, LogSink& log) noexcept;

// Replaces the file at path with the text of file in one step (its directory created when
// missing, the temporary files of earlier writers that were killed removed), so that a reader
// finds the old or the new states whatever happens to the writer; raises OSError (also for an
// empty path). Not locked: see recordListState.
void writeListStates(std::string_view path, const ListStateFile& file);

// The same for states alone.
void writeListStates(std::string_view path, const ListStates& states);

// Returns the state of root after merging record into what is stored for it: the higher version,
// signed once either was, and unreadable once either was.
AcceptedLists mergedState(const AcceptedLists& stored, const AcceptedLists& record) noexcept;

// Keeps record for root (under listStateKey(root)) in the state file at path: under the file's
// lock (path + ".lock"; other runs wait for it), re-reads the file, merges record into the stored
// state of the key (a run never lowers what another run wrote meanwhile), keeps every other
// record as stored, the unreadable ones as they were, and replaces the file in one step (a file
// that cannot be parsed is taken as empty without a line: the caller's own read reported it).
// Raises OSError when path is empty, the lock is not had within about ten seconds, the file
// cannot be written, or it must not be replaced: it is not replaceable, or the key's stored
// record cannot be read.
void recordListState(std::string_view path, const std::string& root, const AcceptedLists& record);

// What a run keeps of the list it accepted from a root: the copy's validators and digests (an
// empty digest is computed from its bytes), the bytes they name and the list's Listenversion (0
// for an unsigned list).
struct KeptListWrite {
    KeptCopy copy;
    std::string listBytes;      // kept when copy.list is given
    std::string signatureBytes; // kept when copy.signature is given
    std::int64_t listVersion = 0;
    // The files of the stored copy were read and matched their digests in this run: a file whose
    // stored digest is that of the bytes is then not written again.
    bool listFileSound = false;
    bool signatureFileSound = false;
};

// recordListState that also keeps kept for root, in the same step under the same lock: unless
// another run has meanwhile accepted a higher Listenversion from the root (whose copy then
// stays), the bytes go to their files (keptFilePath beside path, each replaced in one step, the
// files that the copy no longer names removed) before the record names them; an empty copy
// removes the root's copy. Raises as recordListState does.
void recordListState(std::string_view path, const std::string& root, const AcceptedLists& record,
                     const KeptListWrite& kept);

} // namespace telmorax::lists
