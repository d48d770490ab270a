// What the look-up of the user's proxy settings (downloader::systemProxyFor: WinHTTP's user
// settings and, for an auto-config script or automatic detection, WinHttpGetProxyForUrl) adds to
// a run, under whatever DefaultConnectionSettings the user has. A run looks up once, in a process
// that has not loaded winhttp.dll yet: the program starts itself anew for each such look-up and
// times it there, then times more look-ups in its own process, and with --fetch whole fetches of
// the URL, each by a new client that looks the proxy up once as a run does.
//
// Google Benchmark is not built for Windows here, so the program times with std::chrono and
// prints median, minimum and maximum. bench/system_proxy_bench.sh writes each case's settings
// into the Wine registry and runs it; it checks nothing about the figures.
//
// Usage: telmorax-proxy-bench.exe --url URL [--processes P] [--runs N] [--fetch --ca-dir DIR]

#include "core/errors.h"
#include "core/text.h"
#include "downloader/http_client.h"
#include "downloader/proxy/system_proxy.h"
#include "platform/openssl.h"
#include "platform/startup.h"
#include "platform/wide_text_win.h"
#include "platform/win_handles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using telmorax::platform::KernelHandle;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Prints one line: what was timed, then the median, minimum and maximum of values and how many.
void printSummary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%s: median %.3f ms, min %.3f ms, max %.3f ms over %zu\n", what, median,
                values.front(), values.back(), n);
    std::fflush(stdout);
}

// The system's answer as the program's lines show it.
std::string answerText(const std::optional<telmorax::downloader::SystemProxySetting>& proxy) {
    if (!proxy) {
        return "no system setting";
    }
    if (proxy->proxyList.empty()) {
        return "direct";
    }
    return proxy->proxyList +
           (proxy->bypassList.empty() ? "" : " (bypass " + proxy->bypassList + ")");
}

// One look-up, timed: the milliseconds and the answer.
struct Timed {
    double milliseconds = 0;
    std::string answer;
};

Timed timedLookUp(const std::string& url) {
    const Clock::time_point start = Clock::now();
    const auto proxy = telmorax::downloader::systemProxyFor(url);
    const double elapsed = millisecondsSince(start);
    return {elapsed, answerText(proxy)};
}

std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        throw std::runtime_error("GetModuleFileNameW failed");
    }
    path.resize(length);
    return path;
}

// Starts the program anew for one look-up of url in that process and returns what it timed
// (its one line: the milliseconds, a TAB, the answer).
Timed lookUpInANewProcess(const std::string& url) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed: " + std::to_string(GetLastError()));
    }
    KernelHandle reader(readEnd);
    KernelHandle writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

    std::wstring command = L"\"" + ownPath() + L"\" --one-look-up \"" +
                           telmorax::platform::toWide(url).c_str() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writer.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    }
    const KernelHandle child(process.hProcess);
    const KernelHandle thread(process.hThread);
    writer.reset(); // the child holds the only write end: the read ends with it

    std::string output;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        output.append(buffer, got);
    }
    WaitForSingleObject(child.get(), INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(child.get(), &exitCode);
    const auto tab = output.find('\t');
    if (exitCode != 0 || tab == std::string::npos) {
        throw std::runtime_error("the look-up in a new process failed: " + output);
    }
    std::string answer = output.substr(tab + 1);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
        answer.pop_back();
    }
    return {std::stod(output.substr(0, tab)), answer};
}

// Returns the answer that every look-up gave; throws when they differ (the settings changed
// while the benchmark ran).
std::string commonAnswer(const std::vector<Timed>& runs) {
    for (const Timed& run : runs) {
        if (run.answer != runs.front().answer) {
            throw std::runtime_error("the look-ups answered differently: " + runs.front().answer +
                                     ", " + run.answer);
        }
    }
    return runs.front().answer;
}

std::vector<double> millisecondsOf(const std::vector<Timed>& runs) {
    std::vector<double> values;
    for (const Timed& run : runs) {
        values.push_back(run.milliseconds);
    }
    return values;
}

struct Options {
    std::string url;
    int processes = 15;
    int runs = 30;
    bool fetch = false;
    std::string caDirectory;
};

int positive(const std::string& text, const char* option) {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used != text.size() || value < 1) {
        throw std::invalid_argument(std::string(option) + " needs a whole number from 1 up");
    }
    return value;
}

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 == arguments.size()) {
                throw std::invalid_argument(argument + " needs a value");
            }
            return arguments[++i];
        };
        if (argument == "--url") {
            options.url = value();
        } else if (argument == "--processes") {
            options.processes = positive(value(), "--processes");
        } else if (argument == "--runs") {
            options.runs = positive(value(), "--runs");
        } else if (argument == "--fetch") {
            options.fetch = true;
        } else if (argument == "--ca-dir") {
            options.caDirectory = value();
        } else {
            throw std::invalid_argument("unknown option: " + argument);
        }
    }
    if (options.url.empty() || (options.fetch && options.caDirectory.empty())) {
        throw std::invalid_argument(
            "usage: telmorax-proxy-bench --url URL [--processes P] [--runs N] "
            "[--fetch --ca-dir DIR]");
    }
    return options;
}

// Fetches the URL runs times, each time with a new client whose system source looks the proxy up
// once, as a run's does, and the same TLS context (as a run keeps one).
std::vector<double> timedFetches(const Options& options) {
    telmorax::downloader::TlsContext tls(
        telmorax::downloader::CaSearch{options.caDirectory, "", ';'});
    std::vector<double> values;
    for (int i = 0; i < options.runs; ++i) {
        const Clock::time_point start = Clock::now();
        telmorax::downloader::HttpClient client(tls);
        client.useProxies(
            {std::nullopt, "", "",
             telmorax::downloader::lookedUpOnce(
                 [](const std::string& url, const telmorax::downloader::SystemProxyAsk&) {
                     const auto system = telmorax::downloader::systemProxyFor(url);
                     return system.value_or(telmorax::downloader::SystemProxySetting{});
                 })});
        const std::string body = client.get(options.url);
        values.push_back(millisecondsSince(start));
        if (body.empty()) {
            throw std::runtime_error("the fetch of " + options.url + " gave an empty body");
        }
    }
    return values;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "--one-look-up") {
        const Timed timed = timedLookUp(arguments[1]);
        std::printf("%.6f\t%s\n", timed.milliseconds, timed.answer.c_str());
        return 0;
    }
    const Options options = parse(arguments);
    std::vector<Timed> cold;
    for (int i = 0; i < options.processes; ++i) {
        cold.push_back(lookUpInANewProcess(options.url));
    }
    printSummary("look-up in a new process (a run's one look-up)", millisecondsOf(cold));

    std::vector<Timed> warm;
    for (int i = 0; i < options.runs; ++i) {
        warm.push_back(timedLookUp(options.url));
    }
    printSummary("look-up again in the same process", millisecondsOf(warm));
    cold.insert(cold.end(), warm.begin(), warm.end());
    std::printf("answer: %s\n", commonAnswer(cold).c_str());

    if (options.fetch) {
        printSummary("fetch with a new client and its look-up", timedFetches(options));
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout),
             _O_BINARY); // lines end in a line feed alone, as the script reads them
    try {
        telmorax::platform::bindLibraries();
        telmorax::platform::initialiseOpenSsl();
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) {
            arguments.push_back(telmorax::utf16ToUtf8(telmorax::platform::asUtf16(argv[i])));
        }
        return run(arguments);
    } catch (const telmorax::Error& error) {
        std::fprintf(stderr, "telmorax-proxy-bench: %s\n", error.message().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "telmorax-proxy-bench: %s\n", error.what());
    }
    return 1;
}
