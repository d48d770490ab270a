// The state file of the accepted signature lists under a writer that is killed at any moment.

#include "core/paths.h"
#include "files.h"
#include "platform/filesystem.h"
#include "veri/list_state.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace telmorax::veri {
namespace {

// States large enough that writing them takes a while: a writer is killed mid-write often.
ListStates manyStates(std::int64_t version) {
    ListStates states;
    for (int i = 0; i < 3000; ++i) {
        // Every entry carries the same version, which lets a reader recognise a file mixed from
        // two writes.
        states["https://mirror" + std::to_string(i) + ".example/"] = {version, true};
    }
    return states;
}

TEST(ListStateFile, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewStatesAndTheNextWriteSweeps) {
    const telmorax::testing::TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "TELMORAX\\signaturlisten.json");
    writeListStates(file, manyStates(0));
    // The fixed seed repeats the same delays in each run; where in a write the kill lands still
    // varies.
    std::mt19937 random(20261221);
    std::int64_t lastSeen = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The child counts on from the last version seen and never leaves this loop by itself.
            // On an exception it calls _exit, which skips the destructors and exit handlers copied
            // from the parent by fork.
            for (std::int64_t version = lastSeen + 1;; ++version) {
                try {
                    writeListStates(file, manyStates(version));
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        // Sleeps 500 to 20499 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        // A writer that ended through _exit(3) was not signalled, so a failed write is told apart
        // from the kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
        ListStates states;
        ASSERT_NO_THROW(states = parseListStates(platform::readWholeFile(file)))
            << "round " << round << ": the file is broken";
        ASSERT_EQ(states.size(), 3000u);
        const std::int64_t version = states.begin()->second.highestVersion;
        // Equality is allowed: the writer may die before its first write is complete.
        EXPECT_GE(version, lastSeen) << "never older than what was there";
        for (const auto& [root, state] : states) {
            ASSERT_EQ(state.highestVersion, version) << "one write, never a mix: " << root;
        }
        lastSeen = version;
    }
    // The killed writers may have left temporary files behind; one write that runs to its end must
    // remove them.
    writeListStates(file, manyStates(lastSeen + 1));
    for (const std::string& name : platform::listDirectory(std::string(directoryPart(file)))) {
        EXPECT_FALSE(platform::isTemporaryFileName(name)) << "left over: " << name;
    }
}

} // namespace
} // namespace telmorax::veri
