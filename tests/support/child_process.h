#pragma once

// A program that a test starts in a process of its own, natively and under Wine alike: its
// arguments and environment, its standard input fed and its standard output and error read while
// it runs, Ctrl-C or a signal sent to it, and its end waited for within a bound.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::testing {

// What to start: the program (a path, or natively a bare name looked up along PATH), its
// arguments after its name (UTF-8), the changes to the test's own environment (a value sets the
// variable, nothing removes it; on Windows, whose names have no case, the removals go first),
// the working directory (empty: the test's own) and the bytes of
// its standard input, which is closed after them.
struct ChildProgram {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::map<std::string, std::optional<std::string>> environment;
    std::filesystem::path workingDirectory;
    std::string input;
    bool errorIntoOutput = false;           // standard error into the pipe of standard output
    std::uint64_t addressSpaceLimit = 0;    // bytes (0: none); natively only (RLIMIT_AS)
    bool ownConsole = false; // on Windows a console of its own without a window, which Ctrl-C
                             // needs (its standard streams stay the pipes); natively nothing
};

// How a run ended.
struct ChildResult {
    int exitCode = -1;     // -1 when a signal ended it
    int signal = 0;        // the signal that ended it natively, else 0
    std::string output;    // standard output (and error, when merged)
    std::string error;     // standard error
    long peakResidentKiB = 0; // the largest resident set of the process
};

// What can be sent to a running program.
enum class ChildSignal {
    interrupt, // Ctrl-C: SIGINT natively, the Ctrl-C event of its own console on Windows
    terminate, // SIGTERM (natively only)
    hangUp,    // SIGHUP (natively only)
    kill,      // SIGKILL, TerminateProcess on Windows
};

// A started program. The destructor kills it when it still runs and waits for its end.
class ChildProcess {
public:
    // Starts the program; throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const ChildProgram& program);
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Returns whether the signal was sent (false for one the platform has not, or after the end).
    bool send(ChildSignal signal);

    // Returns how the program ended once it has and its pipes are read to their end; nothing
    // when it still runs after bound (it goes on running).
    std::optional<ChildResult> wait(std::chrono::milliseconds bound);

    // Returns whether the program is still running.
    [[nodiscard]] bool running();

    // The state of the platform's process, pipes and reading threads.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// Starts the program, waits for its end within bound (then kills it) and returns the result;
// nothing when it had to be killed. Throws std::runtime_error when it cannot be started.
std::optional<ChildResult> runChild(const ChildProgram& program,
                                    std::chrono::milliseconds bound = std::chrono::minutes(5));

// Returns the words of a command line written as a shell takes it apart: blanks between words,
// '...' quoting (also within a word), no other escapes.
std::vector<std::string> shellWords(const std::string& text);

} // namespace telmorax::testing
