/*
 * Turns the command line into one of three commands and an exit code. runCli picks the flags a
 * command allows and has parseOptions collect them. The install and update commands check which
 * flags are present, settle directory and year, and meet in runUpdate, which loads the list before
 * it checks the directory. Usage errors return 2 on the way, while failures travel as Error
 * exceptions to runCli, which prints the message and returns 1.
 */
#include "app/cli.h"

#include "allplan/allplan.h"
#include "app/install_action.h"
#include "app/run_log.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "core/standard_streams.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "texts/ui_texts.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <chrono>
#include <map>
#include <optional>

namespace telmorax::app {
namespace {

// The options of a command: flags with a value, and flags alone.
struct Options {
    // Keyed by the flag with its dashes, such as --dir. A flag that was not given has no entry,
    // which differs from an empty value.
    std::map<std::string, std::string> values;
    bool checkOnly = false;
};

// Returns the options of arguments after the command, or nothing for a usage error.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments,
                                    std::initializer_list<std::string_view> valueFlags) {
    Options options;
    // Index 0 is the command. For update --dir D --check-only, --dir takes D and moves i to 2, so
    // the loop goes on at 3 with --check-only.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (flag == "--check-only") {
            options.checkOnly = true;
            continue;
        }
        bool known = false;
        for (const std::string_view name : valueFlags) {
            known = known || flag == name;
        }
        // Refuses an unknown flag, a flag with no argument after it and a repeated one;
        // --check-only is handled above and may be repeated. The value itself isn't inspected, so
        // a following flag is taken as the value.
        if (!known || i + 1 >= arguments.size() || options.values.count(flag) != 0) {
            return std::nullopt;
        }
        options.values[flag] = arguments[++i];
    }
    return options;
}

// Lists each supported version found with its private and office directory, tab-separated.
int listVersions(const veri::RunContext& context) {
    int exitCode = 0;
    for (const std::string& version : allplan::findAllplanVersions()) {
        try {
            const allplan::AllplanTargets targets = allplan::allplanTargets(version, context.log());
            writeStandardOutput(version + "\t" + platform::displayPath(targets.privateDir) + "\t" +
                                platform::displayPath(targets.officeDir) + "\n");
        } catch (const IOError& error) {
            // This version gets no line on standard output, but the loop goes on, and exit code 1
            // is kept even when later versions succeed.
            writeStandardError("telmorax-cli: " + version + ": " + error.message() + "\n");
            exitCode = 1;
        }
    }
    return exitCode;
}

// The exit code of a check-only run that found files missing or outdated.
constexpr int exitUpdatesAvailable = 3;

// Loads the list and runs the update; returns the exit code (a failed run raises). With --log
// FILE the lines go to that file too, after a header line; a file that cannot be written is
// reported on standard error and changes nothing else.
int runUpdate(veri::RunContext& context, const std::string& directory, const Options& options,
              long long year, bool installMode, const std::string& allplanVersion) {
    // The order of these two matters at the end: toTheLog is handed the file object and declared
    // after it, so it is destroyed first, also when a step below raises.
    std::optional<RunLogFile> log;
    std::optional<veri::ScopedRunLog> toTheLog;
    if (const auto file = options.values.find("--log"); file != options.values.end()) {
        log.emplace(file->second,
                    logHeaderLine(std::chrono::system_clock::now(), allplanVersion, directory),
                    context.log(), [](const std::string& message) {
                        writeStandardError(
                            "telmorax-cli: the log file cannot be written: " + message + "\n");
                    });
        toTheLog.emplace(context, *log);
    }
    const auto language = options.values.find("--language");
    // A run that only checks reads what was accepted before and keeps nothing new.
    veri::init(context, "signaturen.json",
               options.checkOnly ? veri::ListStateUse::readOnly : veri::ListStateUse::readAndWrite);
    const std::int64_t changed =
        veri::check(context, directory,
                    language != options.values.end() ? language->second : texts::languageCode(),
                    year, options.checkOnly, installMode);
    // A count above 0 gives 3 in a check-only run alone. A run that installs returns 0 whatever
    // the count, and its failures leave as exceptions, not through this value.
    return options.checkOnly && changed > 0 ? exitUpdatesAvailable : 0;
}

int installCommand(veri::RunContext& context, const Options& options) {
    const auto version = options.values.find("--version");
    const auto target = options.values.find("--target");
    const auto dir = options.values.find("--dir");
    // Comparing the two absences demands exactly one of --target and --dir: with both the test is
    // false == false, with neither true == true, and either way the command is refused.
    // target->second is read only after target is known to exist.
    if (version == options.values.end() ||
        (target == options.values.end()) == (dir == options.values.end()) ||
        (target != options.values.end() && target->second != "private" &&
         target->second != "office")) {
        writeStandardError(cliUsage());
        return 2;
    }
    const long long year = versionYear(version->second);
    std::string directory;
    if (dir != options.values.end()) {
        directory = dir->second;
    } else {
        const allplan::AllplanTargets targets =
            allplan::allplanTargets(version->second, context.log());
        directory = target->second == "private" ? targets.privateDir : targets.officeDir;
        // allplanTargets reports a directory it could not compute as an empty text, so this check
        // keeps an empty path from reaching runUpdate. Only the chosen directory counts: a missing
        // office directory doesn't block private.
        if (directory.empty()) {
            writeStandardError("telmorax-cli: the " + target->second + " directory of Allplan " +
                               version->second + " could not be determined\n");
            return 1;
        }
    }
    return runUpdate(context, directory, options, year, true, version->second);
}

int updateCommand(veri::RunContext& context, const Options& options) {
    const auto dir = options.values.find("--dir");
    const auto year = options.values.find("--year");
    if (dir == options.values.end() || year == options.values.end()) {
        writeStandardError(cliUsage());
        return 2;
    }
    // There is no --version here, so the year text takes its place in the log header.
    return runUpdate(context, dir->second, options, parseDecimal(year->second), false,
                     year->second);
}

} // namespace

// Repeats by hand what the code decides elsewhere: the flags listed in runCli and the exit codes
// returned here. A change to either has to be made in this text too.
std::string cliUsage() {
    return "usage: telmorax-cli versions\n"
           "       telmorax-cli install --version V (--target private|office | --dir DIR)\n"
           "                            [--language LL] [--check-only] [--log FILE]\n"
           "       telmorax-cli update --dir DIR --year YYYY [--language LL] [--check-only]\n"
           "                           [--log FILE]\n"
           "       telmorax-cli --help\n"
           "\n"
           "versions  list the supported Allplan versions found on this machine, one line each:\n"
           "          version, private directory and office directory, separated by tabs\n"
           "          (a directory that cannot be determined is left empty)\n"
           "install   bring the private or office directory of Allplan version V (for example\n"
           "          2025.0), or DIR, up to date from the update server, as the window does\n"
           "update    bring DIR up to date for the Allplan year YYYY, then remove outdated "
           "program\n"
           "          files beside this program when its hash_liste.txt matches\n"
           "\n"
           "LL is the two-letter language of the files (default: from LANG, LANGUAGE, LOCALE);\n"
           "--check-only reports what would change (and, for update, what would be removed) and\n"
           "writes and deletes nothing. --log FILE appends the lines to FILE as well, after a\n"
           "header line with the time (UTC), the version and the directory.\n"
           "\n"
           "Exit codes: 0 the run succeeded (with --check-only: the directory is current);\n"
           "1 the run failed, or some files could not be installed (the log lines say which);\n"
           "2 a usage error; 3 with --check-only: files are missing or outdated.\n";
}

int runCli(const std::vector<std::string>& arguments, veri::RunContext& context) {
    // Help is recognised only as the sole argument. Next to a command it is an unknown flag and
    // ends as a usage error.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        writeStandardOutput(cliUsage());
        return 0;
    }
    const std::string command = arguments.empty() ? "" : arguments[0];
    // Stays empty for an unknown or missing command, for versions with further arguments and for
    // flags that parseOptions refuses, so the one check below covers all of these.
    std::optional<Options> options;
    if (command == "versions" && arguments.size() == 1) {
        options = Options{};
    } else if (command == "install") {
        options =
            parseOptions(arguments, {"--version", "--target", "--dir", "--language", "--log"});
    } else if (command == "update") {
        options = parseOptions(arguments, {"--dir", "--year", "--language", "--log"});
    }
    if (!options) {
        writeStandardError(cliUsage());
        return 2;
    }
    try {
        if (command == "versions") {
            return listVersions(context);
        }
        return command == "install" ? installCommand(context, *options)
                                    : updateCommand(context, *options);
    } catch (const Error& error) {
        writeStandardError("telmorax-cli: " + error.message() + "\n");
        return 1;
    }
}

} // namespace telmorax::app
