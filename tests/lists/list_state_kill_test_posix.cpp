// The state file of the accepted signature lists under writers that are killed at any moment or
// write at once, each a process of its own, and with a FIFO at its path.

#include "core/paths.h"
#include "files.h"
#include "lists/list_state.h"
#include "platform/filesystem.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace telmorax::lists {
namespace {

// States large enough that writing them takes a while: a writer is killed mid-write often.
ListStates manyStates(std::int64_t version) {
    // Every record carries the same version, so a file put together from two writes shows up as
    // differing versions.
    ListStates states;
    for (int i = 0; i < 3000; ++i) {
        states["https://mirror" + std::to_string(i) + ".example/"] = {version, true};
    }
    return states;
}

TEST(ListStateFile, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewStatesAndTheNextWriteSweeps) {
    const telmorax::testing::TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "TELMORAX\\signaturlisten.json");
    // The parent writes version 0 first, so a complete file exists even if the first writer dies
    // before finishing anything.
    writeListStates(file, manyStates(0));
    // The fixed seed repeats the same delays in each run; where a kill lands still depends on
    // scheduling.
    std::mt19937 random(20261221);
    std::int64_t lastSeen = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The child writes rising versions without end. It leaves only by the kill or, when a
            // write throws, by code 3; _exit keeps it from running on into the parent's test code.
            for (std::int64_t version = lastSeen + 1;; ++version) {
                try {
                    writeListStates(file, manyStates(version));
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        // The delay runs from 500 to 20499 microseconds, so kills fall at varying points of a
        // write or between two writes.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        // A child that ended with code 3 was not signalled, so a failed write is told apart from
        // the intended kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
        ListStates states;
        ASSERT_NO_THROW(states = parseListStates(platform::readWholeFile(file)))
            << "round " << round << ": the file is broken";
        ASSERT_EQ(states.size(), 3000u);
        // Any record can stand for the file, since the loop below holds all the others to it. The
        // version may equal lastSeen when the writer died before completing a write.
        const std::int64_t version = states.begin()->second.highestVersion;
        EXPECT_GE(version, lastSeen) << "never older than what was there";
        for (const auto& [root, state] : states) {
            ASSERT_EQ(state.highestVersion, version) << "one write, never a mix: " << root;
        }
        lastSeen = version;
    }
    // Killed writers can't clean up after themselves, so this undisturbed write has to remove what
    // they left before the directory is listed.
    writeListStates(file, manyStates(lastSeen + 1));
    for (const std::string& name : platform::listDirectory(std::string(directoryPart(file)))) {
        EXPECT_FALSE(platform::isTemporaryFileName(name)) << "left over: " << name;
    }
}

TEST(ListStateFile, TwentyWritersAtOnceLoseNoRecordAndNeverLowerAVersion) {
    const telmorax::testing::TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "TELMORAX\\signaturlisten.json");
    // Twenty processes, started together behind one pipe: each records a root of its own, and
    // all of them record versions 1 to 20 of one shared root in an order of their own.
    int gate[2];
    // Nobody writes to this pipe. A read on it returns only at end of file, once every copy of the
    // write end is closed; that is why each child closes its inherited copy before reading and the
    // parent closes its own after the last fork.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int i = 0; i < 20; ++i) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(gate[1]);
            char go = 0;
            (void)!::read(gate[0], &go, 1);
            try {
                recordListState(file, "https://mirror" + std::to_string(i) + ".example/",
                                {i + 1, true});
                // As 7 and 20 share no factor, the twenty writers cover each version once: i = 0,
                // 1, 2, 3 give 1, 8, 15, 2. Version 20 comes from i = 17, which is odd and so
                // records it as unsigned.
                recordListState(file, "https://shared.example/", {(i * 7) % 20 + 1, i % 2 == 0});
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        writers.push_back(writer);
    }
    ::close(gate[0]);
    ::close(gate[1]); // every writer goes at once
    for (const pid_t writer : writers) {
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
    }
    const ListStates states = parseListStates(platform::readWholeFile(file));
    // Twenty roots of their own and the shared one. A writer that saved over another's change from
    // a stale reading would leave fewer.
    ASSERT_EQ(states.size(), 21u) << "every root kept";
    for (int i = 0; i < 20; ++i) {
        const auto state = states.find("https://mirror" + std::to_string(i) + ".example/");
        ASSERT_NE(state, states.end()) << i;
        EXPECT_EQ(state->second, (AcceptedLists{i + 1, true})) << i;
    }
    // The signed flag can't come from the record with version 20, which was unsigned. Version and
    // flag must therefore each be kept on their own, whatever order the writers ran in.
    EXPECT_EQ(states.at("https://shared.example/"), (AcceptedLists{20, true}))
        << "the highest version written, and signed once any was";
    for (const std::string& name : platform::listDirectory(std::string(directoryPart(file)))) {
        EXPECT_FALSE(platform::isTemporaryFileName(name)) << "left over: " << name;
    }
}

TEST(ListStateFile, TheTemporaryFileOfALiveWriterStaysAndThatOfAKilledOneGoes) {
    const telmorax::testing::TemporaryDirectory directory;
    // The state file lies directly in the directory where the other writer stages its file, so
    // recording a state sweeps the place where that file is.
    const std::string file = joinPath(directory.corePath(), "signaturlisten.json");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Another writer, its temporary file open, which it never gets to put in place.
        ::close(ready[0]);
        try {
            // The path goes through the pipe only after the file exists and has content. The pause
            // then keeps the object alive, and SIGKILL ends the process without running its
            // destructor, so the file stays behind.
            platform::StagedFile staged(directory.corePath());
            staged.write("in the making");
            (void)!::write(ready[1], staged.path().c_str(), staged.path().size());
            ::close(ready[1]);
            ::pause();
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(ready[1]);
    std::string staged;
    char buffer[512];
    // The loop ends at end of file, which needs both write ends closed: the parent's just above
    // and the child's after sending the path.
    for (ssize_t got; (got = ::read(ready[0], buffer, sizeof buffer)) > 0;) {
        staged.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    // A child that threw before sending closes the pipe by exiting, which arrives here as an empty
    // path.
    ASSERT_FALSE(staged.empty()) << "the other writer made no temporary file";
    ASSERT_TRUE(platform::isFile(staged));
    recordListState(file, "https://a.example/", {1, true});
    EXPECT_TRUE(platform::isFile(staged)) << "the file of a writer that still runs was deleted";
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the other writer failed on its own: " << status;
    // The killed writer has been waited for, so it is certainly gone when this second record
    // sweeps the directory.
    recordListState(file, "https://a.example/", {2, true});
    EXPECT_FALSE(platform::isFile(staged)) << "the leftover of the killed writer stays";
    EXPECT_EQ(parseListStates(platform::readWholeFile(file)),
              (ListStates{{"https://a.example/", {2, true}}}));
}

// A log that keeps its lines.
struct FifoLines final : LogSink {
    // The line is copied into a string, because the view need not outlive the call. The colour is
    // dropped.
    void writeLine(std::string_view line, LogColour) noexcept override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

TEST(ListStateFile, AFifoAtThePathIsUnreadableWithoutWaitingAndNeverReplaced) {
    const telmorax::testing::TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "signaturlisten.json");
    // This is the same file as above, in the native form that the POSIX calls take.
    const std::string fifo = (directory.path() / "signaturlisten.json").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that opened the FIFO would wait for a writer for ever: the test ends in any case.
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::sleep(20);
        // Opening the write end releases a reader stuck in open, and the exit then gives it end of
        // file. If the read returns at once, as it should, the child is killed while still asleep.
        const int end = ::open(fifo.c_str(), O_WRONLY);
        ::_exit(end >= 0 ? 0 : 1);
    }
    FifoLines log;
    const ListStateFile read = readListStates(file, log);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_TRUE(read.records.empty());
    // Empty records alone could also mean that nothing has been recorded yet; this flag tells the
    // caller that what is at the path must stay.
    EXPECT_FALSE(read.replaceable);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Der Zustand der Signaturlisten ist unlesbar und wird als leer "
                             "genommen: " +
                             platform::displayPath(file) + ": not a regular file"}));
    // Recording fails with an error instead of putting a new file over the FIFO, which the check
    // of the file type below confirms.
    EXPECT_THROW(recordListState(file, "https://a.example/", {1, true}), OSError);
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
}

} // namespace
} // namespace telmorax::lists
