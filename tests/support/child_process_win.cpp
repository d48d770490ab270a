#include "child_process.h"

#include "platform/wide_text_win.h"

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
    ChildResult result;
    std::thread output, error, input;
};

namespace {

// Returns argument quoted as the C runtime's parser of a command line takes it back: in quotes
// when it is empty or holds a blank or a quote, each quote after its backslashes doubled and
// escaped, the backslashes before the closing quote doubled.
std::wstring quotedArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring upper(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return text;
}

// Returns the environment block of the test with the changes (names compared without case),
// sorted as Windows keeps it.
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
    for (const auto& [name, value] : changes) {
        const std::wstring wide = platform::toWide(name);
        if (value) {
            entries[upper(wide)] = wide + L"=" + platform::toWide(*value);
        } else {
            entries.erase(upper(wide));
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
    std::wstring commandLine = quotedArgument(file);
    for (const std::string& argument : program.arguments) {
        commandLine += L" " + quotedArgument(platform::toWide(argument));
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
    // A console of its own without a window, so that a Ctrl-C event on it reaches the program
    // and not the test (its standard streams stay the pipes).
    const BOOL started = CreateProcessW(
        file.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
        directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    const DWORD error = GetLastError();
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

bool ChildProcess::send(ChildSignal signal) {
    if (state_->ended) {
        return false;
    }
    switch (signal) {
    case ChildSignal::interrupt: {
        // Ctrl-C goes to every process of a console: the test joins the program's for the
        // event, ignoring the event itself from then on (the event reaches it after this
        // returns), and leaves that console again.
        const std::lock_guard<std::mutex> lock(starting);
        FreeConsole();
        if (!AttachConsole(state_->id)) {
            return false;
        }
        SetConsoleCtrlHandler(nullptr, TRUE);
        const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        FreeConsole();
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
        if (WaitForSingleObject(state_->process, static_cast<DWORD>(bound.count())) !=
            WAIT_OBJECT_0) {
            return std::nullopt;
        }
        state_->ended = true;
        DWORD code = 0;
        GetExitCodeProcess(state_->process, &code);
        state_->result.exitCode = static_cast<int>(code);
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (K32GetProcessMemoryInfo(state_->process, &counters, sizeof counters)) {
            state_->result.peakResidentKiB = static_cast<long>(counters.PeakWorkingSetSize / 1024);
        }
        for (std::thread* thread : {&state_->input, &state_->output, &state_->error}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }
    return state_->result;
}

} // namespace telmorax::testing
