/*
 * Runs a child program on POSIX with fork and exec, pipes for its standard streams and a thread
 * for each pipe end the parent keeps. Feeding input and reading output at the same time keeps
 * either side from blocking on a full pipe. The constructor starts the child and the threads; wait
 * polls for the end, stores status and memory use once, joins the threads and from then on returns
 * the stored result. The ended flag it sets also governs send and the destructor.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace telmorax::testing {

// The reading threads hold references into result, so a State must stay where it is; ChildProcess
// moves by handing over the pointer.
struct ChildProcess::State {
    pid_t pid = -1;
    bool ended = false;
    ChildResult result;
    std::thread output, error, input;
};

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reads fd to its end into text and closes it.
void readAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // read returns 0 once every write end is closed, in the parent as well as in the child.
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
}

// Writes bytes to fd (as far as the reader takes them) and closes it.
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A child that closed its input makes write fail with EPIPE, as SIGPIPE is ignored; the
        // rest of the bytes is dropped.
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

// Returns the environment of the test with the changes, as NAME=VALUE texts.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Names to be changed and names to be removed are both left out here; the loop below adds
        // back those with a value, so a changed name does not occur twice.
        if (changes.find(name) == changes.end()) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

} // namespace

ChildProcess::ChildProcess(const ChildProgram& program) : state_(std::make_unique<State>()) {
    // A program that ends before it has read its input must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of other programs started meanwhile, whose copy of a write
    // end would hold back the end of file; the copies that dup2 makes on 0, 1 and 2 lack the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        (!program.errorIntoOutput && ::pipe2(err, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    // Everything the child needs is made before the fork: it only calls async-signal-safe
    // functions until exec.
    const std::string file = program.program.string();
    std::vector<std::string> words = {file};
    words.insert(words.end(), program.arguments.begin(), program.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> entries = environmentWith(program.environment);
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string directory = program.workingDirectory.string();
    const rlimit limit{program.addressSpaceLimit, program.addressSpaceLimit};

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(program.errorIntoOutput ? out[1] : err[1], 2);
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        if (program.addressSpaceLimit != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(127);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Reached by the parent alone; it closes its copies of the child's ends, or readAll would
    // never see the end of the output.
    state_->pid = pid;
    ::close(in[0]);
    ::close(out[1]);
    closeQuietly(err[1]);
    // std::thread copies the input, so program may be gone before it is written; the result texts
    // are passed by reference.
    state_->input = std::thread(writeAll, in[1], program.input);
    state_->output = std::thread(readAll, out[0], std::ref(state_->result.output));
    if (err[0] >= 0) {
        state_->error = std::thread(readAll, err[0], std::ref(state_->result.error));
    }
}

ChildProcess::~ChildProcess() {
    if (state_ && !state_->ended) {
        send(ChildSignal::kill);
        wait(std::chrono::minutes(1));
    }
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

bool ChildProcess::send(ChildSignal signal) {
    // After the end the process id has been given back to the system and may name another process.
    if (state_->ended) {
        return false;
    }
    const int number = signal == ChildSignal::interrupt   ? SIGINT
                       : signal == ChildSignal::terminate ? SIGTERM
                       : signal == ChildSignal::hangUp    ? SIGHUP
                                                          : SIGKILL;
    return ::kill(state_->pid, number) == 0;
}

bool ChildProcess::running() {
    // A bound of 0 polls once, and if the program has ended this call already collects it; a later
    // wait returns the stored result.
    return !wait(std::chrono::milliseconds(0));
}

std::optional<ChildResult> ChildProcess::wait(std::chrono::milliseconds bound) {
    if (!state_->ended) {
        const auto until = std::chrono::steady_clock::now() + bound;
        int status = 0;
        rusage usage{};
        for (;;) {
            const pid_t done = ::wait4(state_->pid, &status, WNOHANG, &usage);
            if (done == state_->pid) {
                break;
            }
            if (done < 0 && errno != EINTR) {
                throw std::runtime_error("wait4: " + std::string(std::strerror(errno)));
            }
            if (std::chrono::steady_clock::now() >= until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state_->ended = true;
        state_->result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        state_->result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        state_->result.peakResidentKiB = usage.ru_maxrss;
        // Joined before the result is copied, so output and error are complete; the error thread
        // is not joinable when the streams are merged.
        for (std::thread* thread : {&state_->input, &state_->output, &state_->error}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }
    return state_->result;
}

} // namespace telmorax::testing
