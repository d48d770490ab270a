// telmorax-holder: a console helper for the Windows tests. It plays the other processes of an
// office PC that the update run meets: one that has a module loaded, one that keeps a file open
// without letting anyone delete or rename it, and the user who presses Ctrl-C or Ctrl-Break
// (or closes the console) while a run goes.
//
//   telmorax-holder load PATH [--ready FILE] [--until FILE]
//       loads PATH with LoadLibraryW and keeps it loaded, with a handle beside it that shares
//       reading and deleting alone: Windows refuses to open a loaded module for writing (and
//       lets it be renamed), Wine refuses only with that handle;
//   telmorax-holder open PATH [--ready FILE] [--until FILE]
//       opens PATH with CreateFileW for reading, sharing it for reading only, and keeps it open;
//   telmorax-holder ctrl c|break|close [--by-thread] [--when PATTERN] [--within S] [--after S]
//                   [--limit S] -- PROGRAM [ARGUMENTS...]
//       starts itself again on a console of its own without a window (a program started from a
//       script need not have a console that takes events), starts PROGRAM there with the
//       holder's standard handles, waits until a file matching PATTERN exists (FindFirstFileW
//       wildcards in the last component) or the program has run --within seconds (60), waits
//       --after seconds (0) more, then sends the event and waits at most --limit seconds (10)
//       for the program's end. Ctrl-C and Ctrl-Break go out by GenerateConsoleCtrlEvent to every
//       process of the console (the holder ignores them); with --by-thread, and always for the
//       console's close, the event is delivered as the Windows console delivers it, by a thread
//       of the program that runs kernelbase's CtrlRoutine.
//
// A holder prints "ready" on standard output once it holds the file (and creates the --ready
// file, empty), then stays until the --until file exists or it is ended from outside; it exits
// with 0. `ctrl` prints "sent" once the event is out and exits with the program's exit code.
// Failures: a message on standard error and exit code 120 (the file could not be held, the
// program not started, no file matched PATTERN, the program ended before the event), 121 (the
// event could not be sent), 122 (the program still ran --limit seconds after the event; it is
// then ended), 2 for a command line the holder does not understand.

#include "windows_command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using telmorax::testing::quotedCommandLineArgument;

constexpr DWORD pollIntervalMs = 50;
constexpr int failedExit = 120;
constexpr int eventFailedExit = 121;
constexpr int stillRunningExit = 122;
constexpr int usageExit = 2;

// The text of a wide string in UTF-8, for messages.
std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// Prints MESSAGE and the last error's number on standard error.
int failure(const std::string& message, DWORD error = GetLastError(), int code = failedExit) {
    std::fprintf(stderr, "telmorax-holder: %s (error %lu)\n", message.c_str(), error);
    return code;
}

int usage() {
    std::fputs("usage: telmorax-holder load|open PATH [--ready FILE] [--until FILE]\n"
               "       telmorax-holder ctrl c|break [--when PATTERN] [--within S] [--after S]"
               " [--limit S] -- PROGRAM [ARGUMENTS...]\n",
               stderr);
    return usageExit;
}

// Whether a file matching PATTERN exists.
bool matches(const std::wstring& pattern) {
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(find);
    return true;
}

// Reports readiness: "ready" on standard output and, when one is named, the ready file.
bool announceReady(const std::wstring& readyFile) {
    if (!readyFile.empty()) {
        const HANDLE file = CreateFileW(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        CloseHandle(file);
    }
    std::puts("ready");
    std::fflush(stdout);
    return true;
}

// Stays until the until file exists, or for good without one.
void stay(const std::wstring& untilFile) {
    if (untilFile.empty()) {
        Sleep(INFINITE);
    }
    while (GetFileAttributesW(untilFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Sleep(pollIntervalMs);
    }
}

// A number of seconds from the command line, as milliseconds; -1 when it is not one.
long long milliseconds(const wchar_t* text) {
    wchar_t* end = nullptr;
    const double seconds = std::wcstod(text, &end);
    if (end == text || *end != L'\0' || seconds < 0 || seconds > 3600) {
        return -1;
    }
    return static_cast<long long>(seconds * 1000);
}

// load and open: takes hold of PATH and keeps it.
int hold(bool load, int argc, wchar_t** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::wstring path = argv[2];
    std::wstring readyFile;
    std::wstring untilFile;
    for (int i = 3; i < argc; i += 2) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        if (option == L"--ready") {
            readyFile = argv[i + 1];
        } else if (option == L"--until") {
            untilFile = argv[i + 1];
        } else {
            return usage();
        }
    }
    if (load) {
        const HMODULE module = LoadLibraryW(path.c_str());
        if (module == nullptr) {
            return failure("LoadLibraryW " + utf8(path) + " failed");
        }
        // On Windows the image of a loaded module refuses every open for writing, while the
        // module may be renamed; Wine's does not refuse. A handle that shares reading and
        // deleting alone makes Wine refuse such opens as Windows does.
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return failure("CreateFileW " + utf8(path) + " failed");
        }
    } else {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return failure("CreateFileW " + utf8(path) + " failed");
        }
    }
    if (!announceReady(readyFile)) {
        return failure("the ready file " + utf8(readyFile) + " could not be created");
    }
    stay(untilFile);
    return 0;
}

// Ignores Ctrl-Break (and whatever else reaches it) in the holder; the program it started
// handles the event itself.
BOOL WINAPI ignoreEvent(DWORD) {
    return TRUE;
}

// The handles of this process's standard input, output and error, made inheritable, in the
// startup information of a process to start.
STARTUPINFOW inheritedStandardHandles() {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    return startup;
}

// Starts COMMAND_LINE with FLAGS and the holder's standard handles; false when it cannot start.
bool startProcess(const std::wstring& commandLine, DWORD flags, PROCESS_INFORMATION& process) {
    STARTUPINFOW startup = inheritedStandardHandles();
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    return true;
}

// The exit code of a process that has ended.
int exitCodeOf(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

// Delivers EVENT to PROCESS the way the console does on Windows: a new thread of the process
// runs kernelbase's CtrlRoutine with the event, which calls the process's handlers. The system
// DLLs lie at the same address in every process of a session.
bool deliverByThread(HANDLE process, DWORD event) {
    const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    const FARPROC routine =
        kernelbase == nullptr ? nullptr : GetProcAddress(kernelbase, "CtrlRoutine");
    if (routine == nullptr) {
        return false;
    }
    const HANDLE thread = CreateRemoteThread(
        process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
        reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    return true;
}

// ctrl: starts the holder again on a console of its own without a window, in a process group of
// its own (which GenerateConsoleCtrlEvent needs for group 0), and returns what it returns.
int ctrl(int argc, wchar_t** argv) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) {
            return failure("GetModuleFileNameW failed");
        }
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    std::wstring commandLine = quotedCommandLineArgument(self) + L" ctrl-in-console";
    for (int k = 2; k < argc; ++k) {
        commandLine += L" " + quotedCommandLineArgument(argv[k]);
    }
    PROCESS_INFORMATION process{};
    if (!startProcess(commandLine, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, process)) {
        return failure("the holder could not start itself on a console of its own");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    return exitCodeOf(process.hProcess);
}

// ctrl-in-console: starts the program on this console, sends the event at the moment asked for,
// returns the program's exit code.
int ctrlInConsole(int argc, wchar_t** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::wstring kind = argv[2];
    DWORD event = 0;
    if (kind == L"c") {
        event = CTRL_C_EVENT;
    } else if (kind == L"break") {
        event = CTRL_BREAK_EVENT;
    } else if (kind == L"close") {
        event = CTRL_CLOSE_EVENT;
    } else {
        return usage();
    }
    std::wstring pattern;
    long long withinMs = 60000;
    long long afterMs = 0;
    long long limitMs = 10000;
    bool byThread = event == CTRL_CLOSE_EVENT;
    int i = 3;
    for (; i < argc && std::wstring(argv[i]) != L"--"; i += 2) {
        const std::wstring option = argv[i];
        if (option == L"--by-thread") {
            byThread = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        if (option == L"--when") {
            pattern = argv[i + 1];
            continue;
        }
        const long long value = milliseconds(argv[i + 1]);
        if (value < 0) {
            return usage();
        }
        if (option == L"--within") {
            withinMs = value;
        } else if (option == L"--after") {
            afterMs = value;
        } else if (option == L"--limit") {
            limitMs = value;
        } else {
            return usage();
        }
    }
    if (i + 1 >= argc) {
        return usage();
    }
    std::wstring commandLine;
    for (int k = i + 1; k < argc; ++k) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quotedCommandLineArgument(argv[k]);
    }

    // The program must not inherit the holder's indifference to Ctrl-C (a new process group
    // starts with Ctrl-C ignored); the holder takes it up again once the program runs, and it
    // ignores Ctrl-Break by its handler.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(ignoreEvent, TRUE);
    PROCESS_INFORMATION process{};
    if (!startProcess(commandLine, 0, process)) {
        return failure("CreateProcessW " + utf8(commandLine) + " failed");
    }
    SetConsoleCtrlHandler(nullptr, TRUE);

    if (!pattern.empty()) {
        bool found = false;
        for (long long waited = 0; waited <= withinMs; waited += pollIntervalMs) {
            if (matches(pattern)) {
                found = true;
                break;
            }
            if (WaitForSingleObject(process.hProcess, pollIntervalMs) == WAIT_OBJECT_0) {
                break;
            }
        }
        if (!found) {
            TerminateProcess(process.hProcess, failedExit);
            WaitForSingleObject(process.hProcess, INFINITE);
            return failure("no file matched " + utf8(pattern) + "; nothing sent", 0);
        }
    }
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(afterMs)) == WAIT_OBJECT_0) {
        return failure("the program ended before the event, exit code " +
                           std::to_string(exitCodeOf(process.hProcess)),
                       0);
    }
    const bool sent = byThread ? deliverByThread(process.hProcess, event)
                               : GenerateConsoleCtrlEvent(event, 0) != FALSE;
    if (!sent) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, eventFailedExit);
        WaitForSingleObject(process.hProcess, INFINITE);
        return failure(byThread ? "the event could not be delivered by a thread"
                                : "GenerateConsoleCtrlEvent failed",
                       error, eventFailedExit);
    }
    std::puts("sent");
    std::fflush(stdout);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limitMs)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, stillRunningExit);
        WaitForSingleObject(process.hProcess, INFINITE);
        return failure("the program still ran " + std::to_string(limitMs) + " ms after the event",
                       0, stillRunningExit);
    }
    return exitCodeOf(process.hProcess);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // "ready" and "sent" end in a line feed alone, as the lines of the programs beside them.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        return usage();
    }
    const std::wstring command = argv[1];
    if (command == L"load" || command == L"open") {
        return hold(command == L"load", argc, argv);
    }
    if (command == L"ctrl") {
        return ctrl(argc, argv);
    }
    if (command == L"ctrl-in-console") {
        return ctrlInConsole(argc, argv);
    }
    return usage();
}
