// The plan of each entry of the update run, made once before the walk.

#include "veri/entry_plan.h"

#include "core/errors.h"
#include "core/text.h"
#include "lists/entry_paths.h"
#include "platform/filesystem.h"

#include <set>

namespace telmorax::veri {

std::string sameTargetKey(std::string_view target) {
    return asciiLower(target);
}

std::vector<const lists::SignatureEntry*>
entriesOfRun(const lists::SignatureList& list, std::int64_t year, std::string_view language) {
    std::vector<const lists::SignatureEntry*> entries;
    for (const lists::SignatureEntry& entry : list) {
        if (entry.Jahr == year && entry.Sprache == language) {
            entries.push_back(&entry);
        }
    }
    return entries;
}

std::vector<EntryPlan> planEntries(const std::vector<const lists::SignatureEntry*>& entries,
                                   std::string_view destination, std::string_view program) {
    std::vector<EntryPlan> plans(entries.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EntryPlan& plan = plans[i];
        plan.entry = entries[i];
        plan.allowed = lists::entryAllowed(*plan.entry);
        if (!plan.allowed) {
            continue;
        }
        try {
            plan.target = lists::targetPath(destination, *plan.entry);
            plan.key = sameTargetKey(plan.target);
        } catch (const Error&) {
            plan.failure = std::current_exception();
            plan.atTurn = true;
            continue;
        }
        plan.isProgram = plan.target == program;
        plan.atTurn = !seen.insert(plan.key).second;
        if (!plan.atTurn) {
            try {
                plan.exists = platform::isFile(plan.target);
            } catch (const Error&) {
                plan.atTurn = true; // its turn meets the same failure
            }
        }
    }
    return plans;
}

AheadWork workAhead(const EntryPlan& plan, bool checkOnly) {
    if (!plan.allowed || plan.atTurn || plan.isProgram) {
        return AheadWork::none;
    }
    if (plan.exists) {
        return AheadWork::digest;
    }
    return checkOnly ? AheadWork::none : AheadWork::fetch;
}

AheadWork workAfterCheck(bool done, bool failed, bool verified, bool checkOnly) {
    return done && !failed && !verified && !checkOnly ? AheadWork::fetch : AheadWork::none;
}

} // namespace telmorax::veri
