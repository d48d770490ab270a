// The child of the child process tests: it writes back what it was started with.
//   telmorax-child-echo [WORD...]
//     each word on a line of its own in brackets on standard output, then for each
//     "env:NAME" word the value of NAME ("NAME=VALUE", "NAME unset"), for "cwd" the working
//     directory, for "stdin" its standard input, for "stderr" "to standard error" on standard
//     error, for "wait" a line "waiting" and then a wait of a minute for Ctrl-C or SIGINT
//     (then "interrupted" and exit code 130); exit code 7 with "exit7", else 0.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::atomic<bool> interrupted{false};

#ifdef _WIN32
BOOL WINAPI onControl(DWORD event) {
    if (event == CTRL_C_EVENT) {
        interrupted = true;
        return TRUE;
    }
    return FALSE;
}

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::string environmentValue(const std::string& name, bool& set) {
    const std::wstring wideName(name.begin(), name.end());
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    set = length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    value.resize(length);
    return utf8(value);
}

void watchInterrupt() {
    // A process group of its own starts with Ctrl-C ignored.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onControl, TRUE);
}
#else
void onSignal(int) {
    interrupted = true;
}

std::string environmentValue(const std::string& name, bool& set) {
    const char* value = std::getenv(name.c_str());
    set = value != nullptr;
    return value != nullptr ? value : "";
}

void watchInterrupt() {
    std::signal(SIGINT, onSignal);
}
#endif

int run(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        std::cout << "[" << word << "]\n";
    }
    int exitCode = 0;
    for (const std::string& word : words) {
        if (word.rfind("env:", 0) == 0) {
            bool set = false;
            const std::string value = environmentValue(word.substr(4), set);
            std::cout << word.substr(4) << (set ? "=" + value : " unset") << "\n";
        } else if (word == "cwd") {
            std::cout << std::filesystem::current_path().string() << "\n";
        } else if (word == "stdin") {
            std::cout << std::string(std::istreambuf_iterator<char>(std::cin), {});
        } else if (word == "stderr") {
            std::cerr << "to standard error\n";
        } else if (word == "exit7") {
            exitCode = 7;
        } else if (word == "wait") {
            watchInterrupt();
            std::cout << "waiting" << std::endl;
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!interrupted && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (interrupted) {
                std::cout << "interrupted" << std::endl;
                return 130;
            }
        }
    }
    std::cout.flush();
    return exitCode;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(utf8(argv[i]));
    }
    return run(words);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
