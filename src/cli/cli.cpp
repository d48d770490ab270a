#include "cli/cli.h"

#include "allplan/allplan.h"
#include "app/failure_class.h"
#include "app/install_action.h"
#include "app/run_log.h"
#include "cli/console_progress.h"
#include "cli/start_jitter.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "core/standard_streams.h"
#include "core/text.h"
#include "downloader/proxy/proxy.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "settings/settings.h"
#include "signature/public_keys.h"
#include "telmorax/version.h"
#include "texts/ui_texts.h"
#include "veri/list_loading.h"
#include "veri/run_report_json.h"
#include "veri/update_run.h"

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <random>

namespace telmorax::cli {
namespace {

// The options of a command: flags with a value, flags alone, and the year they give (install:
// of --version, update: --year).
struct Options {
    std::map<std::string, std::string> values;
    bool checkOnly = false;
    bool noProgress = false;
    long long year = 0;
};

// A usage error of the command line: the line that names it, without the program's name.
struct UsageError {
    std::string line;
};

// Returns the options of arguments after the command: each of valueFlags followed by its value,
// and "--check-only" and "--no-progress" when runFlagsKnown. Raises UsageError for another
// argument, an option given twice or one that lacks its value.
Options parseOptions(const std::vector<std::string>& arguments,
                     std::initializer_list<std::string_view> valueFlags, bool runFlagsKnown) {
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (runFlagsKnown && flag == "--no-progress") {
            if (options.noProgress) {
                throw UsageError{"option given twice: " + flag};
            }
            options.noProgress = true;
            continue;
        }
        const bool checkOnly = runFlagsKnown && flag == "--check-only";
        bool known = checkOnly;
        for (const std::string_view name : valueFlags) {
            known = known || flag == name;
        }
        if (!known) {
            const char* kind = flag.starts_with('-') ? "unknown option: " : "unexpected argument: ";
            throw UsageError{kind + flag};
        }
        if (checkOnly ? options.checkOnly : options.values.count(flag) != 0) {
            throw UsageError{"option given twice: " + flag};
        }
        if (checkOnly) {
            options.checkOnly = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            throw UsageError{"option needs a value: " + flag};
        }
        options.values[flag] = arguments[++i];
    }
    return options;
}

// Returns the value of a required option; raises UsageError when it was not given.
const std::string& required(const Options& options, const std::string& flag) {
    const auto value = options.values.find(flag);
    if (value == options.values.end()) {
        throw UsageError{"missing option: " + flag};
    }
    return value->second;
}

// Checks the value of --proxy, "none" or a proxy URL; raises UsageError naming it (without its
// user information) when it is neither.
void checkProxyOption(const Options& options) {
    const auto proxy = options.values.find("--proxy");
    if (proxy == options.values.end() || proxy->second == "none") {
        return;
    }
    try {
        downloader::parseProxyUrl(proxy->second);
    } catch (const ValueError& error) {
        throw UsageError{"not a proxy URL: " + downloader::notAProxyUrlText(proxy->second, error)};
    }
}

// Checks the value of --jitter, a whole number of seconds from 0 to 3600; raises UsageError
// naming it when it is none.
void checkJitterOption(const Options& options) {
    const auto jitter = options.values.find("--jitter");
    if (jitter != options.values.end() && !settings::parseStartJitter(jitter->second)) {
        throw UsageError{"--jitter must be a whole number of seconds from 0 to " +
                         std::to_string(settings::maxStartJitterSeconds) + ": " + jitter->second};
    }
}

// Returns the options of the install command with the year of its version; raises UsageError.
Options installOptions(const std::vector<std::string>& arguments) {
    Options options = parseOptions(arguments,
                                   {"--version", "--target", "--dir", "--language", "--log",
                                    "--proxy", "--report", "--jitter"},
                                   true);
    checkProxyOption(options);
    checkJitterOption(options);
    const std::string& version = required(options, "--version");
    const auto target = options.values.find("--target");
    const bool hasDir = options.values.count("--dir") != 0;
    if (target == options.values.end() && !hasDir) {
        throw UsageError{"missing option: --target or --dir"};
    }
    if (target != options.values.end() && hasDir) {
        throw UsageError{"--target and --dir exclude each other"};
    }
    if (target != options.values.end() && target->second != "private" &&
        target->second != "office") {
        throw UsageError{"--target must be private or office: " + target->second};
    }
    try {
        options.year = app::versionYear(version);
    } catch (const ValueError&) {
        // versionYear reads the text before the first ".".
        throw UsageError{"not a year: " + version.substr(0, version.find('.'))};
    }
    return options;
}

// Returns the options of the update command with its year; raises UsageError.
Options updateOptions(const std::vector<std::string>& arguments) {
    Options options = parseOptions(
        arguments, {"--dir", "--year", "--language", "--log", "--proxy", "--report", "--jitter"},
        true);
    checkProxyOption(options);
    checkJitterOption(options);
    required(options, "--dir");
    const std::string& year = required(options, "--year");
    try {
        options.year = parseDecimal(year);
    } catch (const ValueError&) {
        throw UsageError{"not a year: " + year};
    }
    return options;
}

// Returns the options of a command line (not empty, and not "--help" alone); raises UsageError
// for an unknown command, an argument after "--help" and the usage errors of the options.
Options commandOptions(const std::vector<std::string>& arguments) {
    const std::string& command = arguments[0];
    if ((command == "--help" || command == "-h" || command == "--version") &&
        arguments.size() > 1) {
        throw UsageError{"unexpected argument: " + arguments[1]};
    }
    if (command == "versions") {
        return parseOptions(arguments, {}, false);
    }
    if (command == "install") {
        return installOptions(arguments);
    }
    if (command == "update") {
        return updateOptions(arguments);
    }
    throw UsageError{(command.starts_with('-') ? "unknown option: " : "unknown command: ") +
                     command};
}

// Returns what standard error shows of an error that ended a command: the program's name and the
// error's message.
std::string errorReport(const Error& error) {
    return "telmorax-cli: " + error.message() + "\n";
}

// Lists each supported version found with its private and office directory, tab-separated; with
// none found, one line on standard error and 1.
int listVersions(const veri::RunContext& context) {
    const std::vector<std::string> versions = allplan::findAllplanVersions();
    if (versions.empty()) {
        std::string searched;
        for (const std::string_view version : allplan::supportedVersions) {
            searched += (searched.empty() ? "" : " oder ") +
                        std::string(version.substr(0, version.find('.')));
        }
        writeStandardError("Kein Allplan " + searched + " gefunden.\n");
        return 1;
    }
    int exitCode = 0;
    for (const std::string& version : versions) {
        try {
            const allplan::AllplanTargets targets = allplan::allplanTargets(version, context.log());
            writeStandardOutput(version + "\t" + platform::displayPath(targets.privateDir) + "\t" +
                                platform::displayPath(targets.officeDir) + "\n");
        } catch (const IOError& error) {
            writeStandardError("telmorax-cli: " + version + ": " + error.message() + "\n");
            exitCode = 1;
        }
    }
    return exitCode;
}

// The exit code of a check-only run that found files missing or outdated.
constexpr int exitUpdatesAvailable = 3;
// The exit code of a run that found another run of its directory going on.
constexpr int exitDestinationBusy = 4;
// The exit code of a run whose update server was busy (429, 503) beyond what the run waits for.
constexpr int exitServerBusy = 5;
// The exit code of a run stopped by Ctrl-C or the end of its console (128 + SIGINT, as shells do).
constexpr int exitStopped = 130;

// Waits the start jitter of the run, a random time up to --jitter's seconds (else the settings'),
// with its line; raises CancelledError when the context's stop flag is set meanwhile.
void startJitterOfRun(veri::RunContext& context, const Options& options) {
    const auto option = options.values.find("--jitter");
    const int seconds = option != options.values.end()
                            ? settings::parseStartJitter(option->second).value_or(0)
                            : context.settings().startJitterSeconds;
    if (seconds <= 0) {
        return;
    }
    std::random_device device;
    std::mt19937_64 source(static_cast<std::mt19937_64::result_type>(device()) << 32 ^ device());
    const std::chrono::seconds bound(seconds);
    const std::chrono::milliseconds delay = drawStartJitter(bound, source);
    logLine(context.log(), startJitterLine(delay, bound));
    waitStartJitter(delay, context.fetch().stopFlag());
}

// Loads the list and runs the update; returns the exit code (a failed run raises). With --log
// FILE the lines go to that file too, after a header line; a file that cannot be written is
// reported on standard error and changes nothing else. record takes what the run's report
// holds of it: the destination, year, language, the list, the entries.
int runUpdate(veri::RunContext& context, const std::string& directory, const Options& options,
              long long year, bool installMode, const std::string& allplanVersion,
              veri::RunRecord& record) {
    record.destination = directory;
    record.year = year;
    if (const auto proxy = options.values.find("--proxy"); proxy != options.values.end()) {
        downloader::ProxySources sources = context.fetch().proxies();
        sources.commandLine = proxy->second;
        context.fetch().useProxies(std::move(sources));
    }
    // On a console the progress line goes to standard error, cleared before each log line; it
    // is never part of the log file, which takes the lines from here on.
    std::optional<ConsoleProgress> progress;
    std::optional<veri::ScopedRunLog> aroundTheProgress;
    if (!options.noProgress && platform::standardErrorIsConsole()) {
        progress.emplace(context.log(), platform::writeStandardErrorAsIs);
        aroundTheProgress.emplace(context, *progress);
    }
    std::optional<app::RunLogFile> log;
    std::optional<veri::ScopedRunLog> toTheLog;
    if (const auto file = options.values.find("--log"); file != options.values.end()) {
        log.emplace(file->second,
                    app::logHeaderLine(std::chrono::system_clock::now(), allplanVersion, directory),
                    context.log(), [](const std::string& message) {
                        writeStandardError(
                            "telmorax-cli: the log file cannot be written: " + message + "\n");
                    });
        toTheLog.emplace(context, *log);
    }
    const auto language = options.values.find("--language");
    record.language = language != options.values.end() ? language->second : texts::languageCode();
    try {
        try {
            // A scheduled run waits its start jitter before the first request of the run.
            startJitterOfRun(context, options);
            // A run that only checks reads what was accepted before and keeps nothing new.
            veri::init(context, "signaturen.json",
                       options.checkOnly ? veri::ListStateUse::readOnly
                                         : veri::ListStateUse::readAndWrite);
        } catch (const CancelledError&) {
            logLine(context.log(), veri::cancelledLine(0, 0));
            throw;
        }
        veri::RunControl control;
        control.stop = context.fetch().stopFlag();
        if (progress) {
            control.progress = [&progress](const veri::RunProgress& at) { progress->show(at); };
        }
        record.list = context.listFacts();
        const std::int64_t changed =
            veri::check(context, directory, record.language, year, options.checkOnly,
                        installMode, record.report, control);
        return options.checkOnly && changed > 0 ? exitUpdatesAvailable : 0;
    } catch (const Error& error) {
        // The load of the list came first in this run: what it learnt is this run's.
        record.list = context.listFacts();
        // What runCli writes to standard error goes into the log file as well.
        if (log) {
            log->appendStandardError(errorReport(error));
        }
        throw;
    }
}

int installCommand(veri::RunContext& context, const Options& options, veri::RunRecord& record) {
    const auto version = options.values.find("--version");
    const auto target = options.values.find("--target");
    const auto dir = options.values.find("--dir");
    std::string directory;
    if (dir != options.values.end()) {
        directory = dir->second;
    } else {
        const allplan::AllplanTargets targets =
            allplan::allplanTargets(version->second, context.log());
        directory = target->second == "private" ? targets.privateDir : targets.officeDir;
        if (directory.empty()) {
            writeStandardError("telmorax-cli: the " + target->second + " directory of Allplan " +
                               version->second + " could not be determined\n");
            return 1;
        }
    }
    return runUpdate(context, directory, options, options.year, true, version->second, record);
}

int updateCommand(veri::RunContext& context, const Options& options, veri::RunRecord& record) {
    return runUpdate(context, options.values.at("--dir"), options, options.year, false,
                     options.values.at("--year"), record);
}

// Returns the time now in whole seconds.
std::chrono::sys_seconds nowInSeconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Writes the report of record, ended now with exitCode, to the file of --report when given;
// a report that cannot be written is said in one line on standard error and changes nothing
// else.
void writeReportOption(const Options& options, veri::RunRecord& record, int exitCode) {
    const auto file = options.values.find("--report");
    if (file == options.values.end()) {
        return;
    }
    record.exitCode = exitCode;
    record.end = nowInSeconds();
    try {
        veri::writeRunReport(file->second, record);
    } catch (const Error& error) {
        writeStandardError("telmorax-cli: the report cannot be written: " + error.message() +
                           "\n");
    }
}

} // namespace

std::string cliUsage() {
    return "usage: telmorax-cli versions\n"
           "       telmorax-cli install --version V (--target private|office | --dir DIR)\n"
           "                            [--language LL] [--check-only] [--log FILE]\n"
           "                            [--proxy URL|none] [--no-progress] [--report FILE]\n"
           "                            [--jitter SECONDS]\n"
           "       telmorax-cli update --dir DIR --year YYYY [--language LL] [--check-only]\n"
           "                           [--log FILE] [--proxy URL|none] [--no-progress]\n"
           "                           [--report FILE] [--jitter SECONDS]\n"
           "       telmorax-cli --help\n"
           "       telmorax-cli --version\n"
           "\n"
           "versions  list the supported Allplan versions found on this machine, one line each:\n"
           "          version, private directory and office directory, separated by tabs\n"
           "          (a directory that cannot be determined is left empty)\n"
           "install   bring the private or office directory of Allplan version V (for example\n"
           "          2025.0), or DIR, up to date from the update server, as the window does\n"
           "update    bring DIR up to date for the Allplan year YYYY, then remove outdated "
           "program\n"
           "          files beside this program when its hash_liste.txt matches\n"
           "--version print the program's version, the SHA-256 fingerprint of each built-in\n"
           "          public key, the update server root, the network time-outs and whether\n"
           "          only signed signature lists are taken, one line each\n"
           "\n"
           "LL is the two-letter language of the files (default: from LANG, LANGUAGE, LOCALE;\n"
           "when none is set, on Windows from the user's interface language: fr, it, else de);\n"
           "--check-only reports what would change (and, for update, what would be removed) and\n"
           "writes and deletes nothing. --log FILE appends the lines to FILE as well, after a\n"
           "header line with the time (UTC), the version and the directory.\n"
           "--proxy URL fetches through that HTTP proxy (http://[user:password@]host[:port],\n"
           "port 1080 when none is named), --proxy none connects directly; without it the\n"
           "proxy is https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY unless no_proxy or\n"
           "NO_PROXY names the host.\n"
           "On a console, standard error shows the file at hand with its bytes, the rate and\n"
           "the time left on one line rewritten in place (never in the log file, never when\n"
           "standard error is a file or a pipe); --no-progress turns it off.\n"
           "--report FILE writes the run's report to FILE at its end, one JSON document\n"
           "(outcome, exit code, counters, the files not current), whole or not at all.\n"
           "--jitter SECONDS (0 to 3600) waits a random time up to SECONDS before the first\n"
           "request, so that scheduled runs of many machines do not reach the server at once;\n"
           "without it the wait is TELMORAX_START_JITTER's or the policy StartJitter's (else 0).\n"
           "Ctrl-C ends the wait at once.\n"
           "\n"
           "Ctrl-C (Ctrl-Break, closing the console; natively SIGINT, SIGTERM, SIGHUP) stops the\n"
           "run at once: the file at hand is not written and no temporary file is left; a second\n"
           "Ctrl-C ends the program without waiting.\n"
           "\n"
           "Exit codes: 0 the run succeeded (with --check-only: the directory is current);\n"
           "1 the run failed, or some files could not be installed (the log lines say which),\n"
           "or versions found no Allplan;\n"
           "2 a usage error; 3 with --check-only: files are missing or outdated; 4 another\n"
           "install of the same directory is running (waited for a few seconds); 5 the update\n"
           "server is busy (it answered 429 or 503 and asked to wait more than 30 seconds, or\n"
           "was busy again after one wait): try again later; 130 stopped by Ctrl-C or the end\n"
           "of the console.\n";
}

std::string cliVersionText(const veri::RunContext& context) {
    std::string text = std::string("telmorax-cli ") + generated::programVersion + "\n";
    for (const std::string& fingerprint : signature::publicKeyFingerprints(context.publicKey())) {
        text += "public key SHA-256: " + fingerprint + "\n";
    }
    const settings::NetworkTimeouts timeouts = settings::networkTimeouts();
    text += "update server root: " + context.settings().updateServerRoot + "\n";
    text += "connect time-out (seconds): " + std::to_string(timeouts.connectSeconds) + "\n";
    text += "stall time-out (seconds): " + std::to_string(timeouts.stallSeconds) + "\n";
    text += std::string("only signed signature lists: ") +
            (context.requireSignedList() ? "yes" : "no") + "\n";
    // Each setting in force with where it came from.
    const settings::Settings& settings = context.settings();
    text += "update server root: " + settings.updateServerRoot + " (" +
            settings.updateServerRootSource + ")\n";
    if (!settings.httpsProxy.empty()) {
        text += "proxy: " + downloader::redactedProxyText(settings.httpsProxy) + " (environment " +
                settings.httpsProxyVariable + ")\n";
    } else if (settings.registryProxy) {
        text += "proxy: " + downloader::redactedProxyText(*settings.registryProxy) + " (" +
                settings.registryProxySource + ")\n";
    } else {
        text += "proxy: system setting (built-in)\n";
    }
    const texts::LanguageChoice language = texts::languageChoice();
    text += "language: " + language.code + " (" + language.source + ")\n";
    text += "start jitter (seconds): " + std::to_string(settings.startJitterSeconds) + " (" +
            settings.startJitterSource + ")\n";
    return text;
}

int runCli(const std::vector<std::string>& arguments, veri::RunContext& context) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        writeStandardOutput(cliUsage());
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        writeStandardOutput(cliVersionText(context));
        return 0;
    }
    if (arguments.empty()) {
        writeStandardError(cliUsage());
        return 2;
    }
    const std::string& command = arguments[0];
    std::optional<Options> options;
    try {
        options = commandOptions(arguments);
    } catch (const UsageError& error) {
        writeStandardError("telmorax-cli: " + error.line + "\n" + cliUsage());
        return 2;
    }
    veri::RunRecord record;
    record.program = "telmorax-cli";
    record.programVersion = generated::programVersion;
    record.command = command;
    record.start = nowInSeconds();
    record.serverRoot = context.fetch().serverRootSetting();
    record.checkOnly = options->checkOnly;
    try {
        if (command == "versions") {
            return listVersions(context);
        }
        const int exitCode = command == "install" ? installCommand(context, *options, record)
                                                  : updateCommand(context, *options, record);
        record.outcome = exitCode == 0                       ? veri::RunOutcome::success
                         : exitCode == exitUpdatesAvailable ? veri::RunOutcome::updatesAvailable
                                                             : veri::RunOutcome::error;
        if (exitCode != 0 && exitCode != exitUpdatesAvailable) {
            record.failureClass = FailureClass::other;
        }
        writeReportOption(*options, record, exitCode);
        return exitCode;
    } catch (const veri::DestinationBusyError& error) {
        writeStandardError(errorReport(error));
        record.outcome = veri::RunOutcome::busy;
        record.failureClass = app::installFailureClass(error, true, record.report);
        record.cause = causeOf(error);
        writeReportOption(*options, record, exitDestinationBusy);
        return exitDestinationBusy;
    } catch (const Error& error) {
        writeStandardError(errorReport(error));
        const std::atomic<bool>* stop = context.fetch().stopFlag();
        const bool stopped = stop != nullptr && stop->load();
        record.outcome =
            veri::failedRunOutcome(error, false, stopped, record.list.accepted, record.report);
        record.failureClass = app::installFailureClass(error, false, record.report);
        record.cause = causeOf(error);
        const int exitCode = stopped                                          ? exitStopped
                             : record.outcome == veri::RunOutcome::serverBusy ? exitServerBusy
                                                                              : 1;
        writeReportOption(*options, record, exitCode);
        return exitCode;
    }
}

} // namespace telmorax::cli
