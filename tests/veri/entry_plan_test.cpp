#include "files.h"
#include "veri/entry_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace telmorax::veri {
namespace {

lists::SignatureEntry entry(std::string ort, std::string name) {
    lists::SignatureEntry e;
    e.Ort = std::move(ort);
    e.Dateiname = std::move(name);
    e.Sprache = "de";
    e.Jahr = 2025;
    return e;
}

TEST(EntryPlan, SameTargetKeyFoldsAsciiCapitalsOnly) {
    EXPECT_EQ(sameTargetKey("C:\\Std\\Skripte\\A.PYD"), "c:\\std\\skripte\\a.pyd");
    EXPECT_EQ(sameTargetKey("D:\\\xC3\x84rger.pyd"), "d:\\\xC3\x84rger.pyd")
        << "letters beyond ASCII stay as they are";
}

TEST(EntryPlan, TheRunGoesThroughTheEntriesOfItsYearAndLanguageInListOrder) {
    lists::SignatureList list = {entry("", "a.pyd"), entry("", "b.pyd"), entry("", "c.pyd"),
                                 entry("", "d.pyd")};
    list[1].Sprache = "en";
    list[2].Jahr = 2024;
    const std::vector<const lists::SignatureEntry*> entries = entriesOfRun(list, 2025, "de");
    EXPECT_EQ(entries, (std::vector<const lists::SignatureEntry*>{&list[0], &list[3]}));
    EXPECT_TRUE(entriesOfRun(list, 2023, "de").empty());
}

// One case of the work ahead: the plan's facts, whether the run only reports, the work.
struct WorkCase {
    bool allowed;
    bool atTurn;
    bool isProgram;
    bool exists;
    bool checkOnly;
    AheadWork work;
};

TEST(EntryPlan, WorkAheadFollowsTheFactsOfThePlan) {
    const WorkCase cases[] = {
        {true, false, false, true, false, AheadWork::digest},
        {true, false, false, true, true, AheadWork::digest},
        {true, false, false, false, false, AheadWork::fetch},
        {true, false, false, false, true, AheadWork::none},
        {false, false, false, false, false, AheadWork::none},
        {false, false, false, true, false, AheadWork::none},
        {true, true, false, false, false, AheadWork::none},
        {true, true, false, true, false, AheadWork::none},
        {true, false, true, true, false, AheadWork::none},
        {true, false, true, false, false, AheadWork::none},
    };
    for (const WorkCase& c : cases) {
        EntryPlan plan;
        plan.allowed = c.allowed;
        plan.atTurn = c.atTurn;
        plan.isProgram = c.isProgram;
        plan.exists = c.exists;
        EXPECT_EQ(workAhead(plan, c.checkOnly), c.work)
            << "allowed " << c.allowed << ", at turn " << c.atTurn << ", program "
            << c.isProgram << ", exists " << c.exists << ", check only " << c.checkOnly;
    }
}

TEST(EntryPlan, OnlyALocalFileCheckedAndFoundOutdatedIsFetchedAhead) {
    // {done, failed, verified, checkOnly} -> fetched ahead
    const std::pair<std::vector<bool>, bool> cases[] = {
        {{true, false, false, false}, true},  {{true, false, false, true}, false},
        {{true, false, true, false}, false},  {{true, true, false, false}, false},
        {{false, false, false, false}, false}, {{false, false, true, true}, false},
    };
    for (const auto& [facts, fetched] : cases) {
        EXPECT_EQ(workAfterCheck(facts[0], facts[1], facts[2], facts[3]),
                  fetched ? AheadWork::fetch : AheadWork::none)
            << facts[0] << facts[1] << facts[2] << facts[3];
    }
}

TEST(EntryPlan, EachEntryIsPlannedOnceWithWhatLiesAtItsTarget) {
    const telmorax::testing::TemporaryDirectory dir;
    telmorax::testing::writeFile(dir.path() / "Skripte" / "there.pyd", "old");
    telmorax::testing::writeFile(dir.path() / "Skripte" / "program.exe", "running");
    const lists::SignatureList list = {
        entry("Skripte", "there.pyd"),   entry("Skripte", "missing.pyd"),
        entry("..", "outside.pyd"),      entry("skripte", "THERE.pyd"),
        entry("Skripte", "program.exe"), entry("Skripte", "missing.pyd"),
    };
    std::vector<const lists::SignatureEntry*> entries;
    for (const lists::SignatureEntry& e : list) {
        entries.push_back(&e);
    }
    const std::string destination = dir.corePath();
    const std::string program = destination + "\\Skripte\\program.exe";
    const std::vector<EntryPlan> plans = planEntries(entries, destination, program);
    ASSERT_EQ(plans.size(), list.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(plans[i].entry, &list[i]);
    }
    EXPECT_TRUE(plans[0].allowed);
    EXPECT_EQ(plans[0].target, destination + "\\Skripte\\there.pyd");
    EXPECT_EQ(plans[0].key, sameTargetKey(plans[0].target));
    EXPECT_TRUE(plans[0].exists);
    EXPECT_FALSE(plans[0].atTurn);
    EXPECT_FALSE(plans[1].exists);
    EXPECT_FALSE(plans[1].atTurn);
    EXPECT_FALSE(plans[2].allowed) << "its path leaves the destination";
    EXPECT_TRUE(plans[2].target.empty());
    EXPECT_TRUE(plans[3].atTurn) << "the first entry names its target in another case";
    EXPECT_TRUE(plans[4].isProgram);
    EXPECT_TRUE(plans[4].exists);
    EXPECT_FALSE(plans[4].atTurn);
    EXPECT_TRUE(plans[5].atTurn) << "it must see what the second entry wrote";
    for (const EntryPlan& plan : plans) {
        EXPECT_FALSE(plan.failure);
        EXPECT_FALSE(plan.localCheck);
        EXPECT_FALSE(plan.fetchJob);
    }
    EXPECT_EQ(workAhead(plans[0], false), AheadWork::digest);
    EXPECT_EQ(workAhead(plans[1], false), AheadWork::fetch);
    EXPECT_EQ(workAhead(plans[3], false), AheadWork::none);
    EXPECT_EQ(workAhead(plans[4], false), AheadWork::none);
}

} // namespace
} // namespace telmorax::veri
