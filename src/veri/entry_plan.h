#pragma once

// The plan of each entry of the update run, made once before the walk: whether it is refused, its
// target and same-target key, what lies there, and the work done for it ahead of its turn (its
// local digest, its download in the fetch pool); the walk in list order consumes the plans.

#include "lists/signature_list.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::veri {

// The work that the run does for an entry ahead of its turn.
enum class AheadWork {
    none,   // everything at its turn
    digest, // the local file's digest checked against the signature
    fetch,  // the download in the fetch pool
};

// What the run knows of one of its entries before its turn, and what it has begun for it.
struct EntryPlan {
    const lists::SignatureEntry* entry = nullptr; // in the held list, which outlives the run
    bool allowed = false;                  // false: refused, its path leaves the destination
    std::string target;                    // where its file goes (allowed entries)
    std::string key;                       // sameTargetKey(target)
    std::exception_ptr failure;            // what composing target raised, met at its turn
    // What lies at target is found at its turn: an earlier entry of the run names the same
    // target (it must see what that one wrote), or looking there failed (its turn meets it).
    bool atTurn = false;
    bool exists = false;    // a file lies at target (unless atTurn)
    bool isProgram = false; // target is the running program's own file
    std::optional<std::size_t> localCheck; // its digest among the checks ahead
    std::optional<std::size_t> fetchJob;   // its download among the pool's jobs
};

// Returns the key under which two targets of one run count as one file (conservatively: ASCII
// letters without regard to case, as on Windows).
std::string sameTargetKey(std::string_view target);

// Returns the entries of list that a run of year and language goes through, in list order.
std::vector<const lists::SignatureEntry*>
entriesOfRun(const lists::SignatureList& list, std::int64_t year, std::string_view language);

// Returns the plans of entries (list order) into destination, program being the running program's
// path: each entry's refusal, target, key and what lies there now; a plan whose key an earlier
// allowed entry has, or whose target could not be looked at, is left to its turn. Raises only
// what entryAllowed raises.
std::vector<EntryPlan> planEntries(const std::vector<const lists::SignatureEntry*>& entries,
                                   std::string_view destination, std::string_view program);

// Returns the work that a run may do ahead of plan's turn: none for a refused entry, one left to
// its turn or the running program's file; digest for a file at its target; fetch when none is
// there, unless the run only reports (checkOnly).
AheadWork workAhead(const EntryPlan& plan, bool checkOnly);

// Returns the work ahead that follows the local check of an entry: fetch when the check ended
// (done) without failure and did not verify and the run writes (not checkOnly), else none.
AheadWork workAfterCheck(bool done, bool failed, bool verified, bool checkOnly);

} // namespace telmorax::veri
