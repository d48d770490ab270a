#include "child_process.h"

#include "platform/wide_text_win.h"
#include "windows_command_line.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <windows.h>
#include <psapi.h>

namespace telmorax::testing {

struct ChildProcess::State {
    HANDLE process = nullptr;
    DWORD id = 0;
    bool ended = false;
    bool ownConsole = false;
    ChildResult result;
    std::thread output, error, input;
};

namespace {

std::wstring upper(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return text;
}

// Returns the environment block of the test with the changes (names compared without case, as
// Windows compares them), sorted as Windows keeps it.
std::wstring environmentBlock(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::wstring, std::wstring> entries; // by the upper-case name: NAME=VALUE
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        // Names of the drives' current directories begin with "=".
        const std::size_t equals = text.find(L'=', 1);
        entries[upper(text.substr(0, equals))] = text;
    }
    FreeEnvironmentStringsW(strings);
    // The removals first: a name removed in one case and set in another is set.
    for (const auto& [name, value] : changes) {
        if (!value) {
            entries.erase(upper(platform::toWide(name)));
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            const std::wstring wide = platform::toWide(name);
            entries[upper(wide)] = wide + L"=" + platform::toWide(*value);
        }
    }
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry.second;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// Reads the pipe to its end into text and closes it.
void readAll(HANDLE pipe, std::string& text) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    CloseHandle(pipe);
}

// Writes bytes to the pipe (as far as the reader takes them) and closes it.
void writeAll(HANDLE pipe, const std::string& bytes) {
    std::size_t done = 0;
    DWORD put = 0;
    while (done < bytes.size() &&
           WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put,
                     nullptr) &&
           put > 0) {
        done += put;
    }
    CloseHandle(pipe);
}

// Makes a pipe whose end for the child is inherited and whose own end is not.
void makePipe(HANDLE& childEnd, HANDLE& ownEnd, bool childReads) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherited, 0)) {
        throw std::runtime_error("CreatePipe failed: " + std::to_string(GetLastError()));
    }
    childEnd = childReads ? read : write;
    ownEnd = childReads ? write : read;
    SetHandleInformation(ownEnd, HANDLE_FLAG_INHERIT, 0);
}

// No two starts at once: each child inherits only the pipe ends made for it.
std::mutex starting;

} // namespace

ChildProcess::ChildProcess(const ChildProgram& program) : state_(std::make_unique<State>()) {
    if (program.addressSpaceLimit != 0) {
        throw std::runtime_error("a limit of the address space is not supported on Windows");
    }
    const std::wstring file = program.program.wstring();
    std::wstring commandLine = quotedCommandLineArgument(file);
    for (const std::string& argument : program.arguments) {
        commandLine += L" " + quotedCommandLineArgument(platform::toWide(argument));
    }
    std::wstring environment = environmentBlock(program.environment);
    const std::wstring directory = program.workingDirectory.wstring();

    const std::lock_guard<std::mutex> lock(starting);
    HANDLE inChild = nullptr, inOwn = nullptr, outChild = nullptr, outOwn = nullptr;
    HANDLE errChild = nullptr, errOwn = nullptr;
    makePipe(inChild, inOwn, true);
    makePipe(outChild, outOwn, false);
    if (!program.errorIntoOutput) {
        makePipe(errChild, errOwn, false);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inChild;
    startup.hStdOutput = outChild;
    startup.hStdError = program.errorIntoOutput ? outChild : errChild;
    PROCESS_INFORMATION process{};
    // A console of its own, so that a Ctrl-C event on it reaches the program and not the test.
    // Only when asked: Wine's host of that console inherits the pipes, and one that outlives a
    // program killed while it starts would keep them open.
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR that a second try does not meet:
    // a few tries, a moment apart, for that error alone.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            Sleep(200);
        }
        started = CreateProcessW(
            file.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | (program.ownConsole ? CREATE_NO_WINDOW : 0),
            environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup,
            &process);
        error = GetLastError();
        if (started || error != ERROR_INTERNAL_ERROR) {
            break;
        }
    }
    CloseHandle(inChild);
    CloseHandle(outChild);
    if (errChild != nullptr) {
        CloseHandle(errChild);
    }
    if (!started) {
        CloseHandle(inOwn);
        CloseHandle(outOwn);
        if (errOwn != nullptr) {
            CloseHandle(errOwn);
        }
        throw std::runtime_error("CreateProcessW " + program.program.string() +
                                 " failed: " + std::to_string(error));
    }
    CloseHandle(process.hThread);
    state_->process = process.hProcess;
    state_->ownConsole = program.ownConsole;
    state_->id = process.dwProcessId;
    state_->input = std::thread(writeAll, inOwn, program.input);
    state_->output = std::thread(readAll, outOwn, std::ref(state_->result.output));
    if (errOwn != nullptr) {
        state_->error = std::thread(readAll, errOwn, std::ref(state_->result.error));
    }
}

ChildProcess::~ChildProcess() {
    if (!state_) {
        return;
    }
    if (!state_->ended) {
        send(ChildSignal::kill);
        wait(std::chrono::minutes(1));
    }
    CloseHandle(state_->process);
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

namespace {

// Takes the Ctrl-C that the test sends to a program's console, which reaches the test too.
BOOL WINAPI takeCtrlC(DWORD event) {
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

} // namespace

bool ChildProcess::send(ChildSignal signal) {
    if (state_->ended) {
        return false;
    }
    switch (signal) {
    case ChildSignal::interrupt: {
        // Ctrl-C goes to every process of a console: the test joins the program's for the
        // event, taking the event itself with a handler of its own from then on (the event
        // reaches it after this returns), and goes back to its own. A handler, not the
        // attribute of ignoring Ctrl-C, which the programs started later would inherit.
        if (!state_->ownConsole) {
            return false;
        }
        const std::lock_guard<std::mutex> lock(starting);
        FreeConsole();
        if (!AttachConsole(state_->id)) {
            return false;
        }
        SetConsoleCtrlHandler(takeCtrlC, TRUE);
        const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        FreeConsole();
        // Back on the console it was started on, if any, which the next programs share.
        AttachConsole(ATTACH_PARENT_PROCESS);
        return sent;
    }
    case ChildSignal::kill:
        return TerminateProcess(state_->process, 137) != FALSE;
    default:
        return false;
    }
}

bool ChildProcess::running() {
    return !wait(std::chrono::milliseconds(0));
}

std::optional<ChildResult> ChildProcess::wait(std::chrono::milliseconds bound) {
    if (!state_->ended) {
        // The peak working set is read while the program runs, every 10 ms: Wine knows none of
        // a process that has ended.
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            PROCESS_MEMORY_COUNTERS counters{};
            counters.cb = sizeof counters;
            if (K32GetProcessMemoryInfo(state_->process, &counters, sizeof counters)) {
                state_->result.peakResidentKiB =
                    std::max(state_->result.peakResidentKiB,
                             static_cast<long>(counters.PeakWorkingSetSize / 1024));
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            const DWORD slice = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 10));
            if (WaitForSingleObject(state_->process, slice) == WAIT_OBJECT_0) {
                break;
            }
            if (left.count() <= 0) {
                return std::nullopt;
            }
        }
        state_->ended = true;
        DWORD code = 0;
        GetExitCodeProcess(state_->process, &code);
        state_->result.exitCode = static_cast<int>(code);
        for (std::thread* thread : {&state_->input, &state_->output, &state_->error}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }
    return state_->result;
}

} // namespace telmorax::testing
