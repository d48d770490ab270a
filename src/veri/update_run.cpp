#include "veri/update_run.h"

#include "core/cause_log.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "veri/cleanup.h"
#include "veri/destination_lock.h"
#include "veri/digest_text.h"
#include "veri/entry_install.h"
#include "veri/keccak256.h"
#include "veri/run_context.h"
#include "veri/signature.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <vector>

namespace telmorax::veri {
namespace {

// Returns the number of entries of the year and language: those the run goes through.
std::int64_t entriesOfRun(const SignatureList& list, std::int64_t year, std::string_view language) {
    std::int64_t count = 0;
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr == year && entry.Sprache == language) {
            ++count;
        }
    }
    return count;
}

bool hasEntryOfYear(const SignatureList& list, std::int64_t year) {
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr == year) {
            return true;
        }
    }
    return false;
}

// Returns the languages of the list's entries of year, each once, in the order of the list.
std::vector<std::string> languagesOfYear(const SignatureList& list, std::int64_t year) {
    std::vector<std::string> languages;
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr == year &&
            std::find(languages.begin(), languages.end(), entry.Sprache) == languages.end()) {
            languages.push_back(entry.Sprache);
        }
    }
    return languages;
}

// How long a run waits for another run of the same destination to end.
constexpr auto destinationLockWait = std::chrono::seconds(5);

} // namespace

bool fileWritable(std::string_view path) {
    return !platform::isFile(path) || platform::canOpenForAppend(path);
}

bool targetsWritable(const RunContext& context, std::string_view destination, std::int64_t year) {
    LogSink& log = context.log();
    const std::string programName(fileNamePart(platform::programPath()));
    bool result = false;
    bool failed = false;
    for (const SignatureEntry& entry : context.heldList()) {
        try {
            if (entry.Dateiname == programName || entry.Jahr != year || !entryAllowed(entry)) {
                continue;
            }
            if (fileWritable(targetPath(destination, entry))) {
                result = !failed;
            } else {
                logLine(log, "Datei ist nicht schreibbar: " + entry.Dateiname);
                failed = true;
                result = false;
            }
        } catch (const Error& error) {
            logLine(log, std::string(unexpectedErrorLine) + error.message());
            logFurtherCause(log, error);
            failed = true;
            result = false;
        }
    }
    return result;
}

std::string destinationBusyLine(std::string_view destination) {
    return "Eine andere Installation in dieses Verzeichnis l\xC3\xA4uft bereits: " +
           platform::displayPath(destination);
}

std::string nothingToInstallLine(const SignatureList& list, std::int64_t year,
                                 std::string_view language) {
    std::string line = "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das Jahr " +
                       std::to_string(year) + " und die Sprache " + std::string(language) + ".";
    const std::vector<std::string> languages = languagesOfYear(list, year);
    if (!languages.empty()) {
        line += " Sprachen der Dateien dieses Jahres: ";
        for (std::size_t i = 0; i < languages.size(); ++i) {
            line += (i == 0 ? "" : ", ") + languages[i];
        }
        line += ".";
    }
    return line;
}

std::string fileDigestText(std::string_view path) {
    Keccak256 digest;
    platform::readFileInPieces(path, [&digest](std::string_view piece) { digest.update(piece); });
    return digestText(digest.finish());
}

std::int64_t check(RunContext& context, std::string_view destination, std::string_view language,
                   std::int64_t year, bool checkOnly, bool installMode, RunReport& report,
                   const RunControl& control) {
    report = RunReport{};
    LogSink& log = context.log();
    const SignatureList& list = context.heldList();
    const std::int64_t count = entriesOfRun(list, year, language);
    if (installMode && count == 0) {
        // An install that would install nothing is no success.
        const std::string message = nothingToInstallLine(list, year, language);
        logLine(log, message);
        throw ValueError(message);
    }
    // One run per destination: a second one waits for the first a while, then gives up. A run
    // that only reports writes nothing and takes no lock.
    std::optional<platform::FileLock> lock;
    const std::string stateDirectory(directoryPart(context.settings().listStateFile));
    if (!checkOnly && !stateDirectory.empty()) {
        bool asked = false;
        try {
            lock = lockDestination(stateDirectory, destination, destinationLockWait);
            asked = true;
        } catch (const OSError& error) {
            // Without the lock file (a state directory that cannot be written) the run goes on,
            // as it would have before there was a lock.
            logLine(log, "Die Sperre des Zielverzeichnisses konnte nicht angelegt werden: " +
                             error.message());
        }
        if (asked && !lock) {
            const std::string message = destinationBusyLine(destination);
            logLine(log, message);
            throw DestinationBusyError(message);
        }
    }
    if (!targetsWritable(context, destination, year) && !checkOnly) {
        if (!hasEntryOfYear(list, year)) {
            logLine(log, "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das Jahr " +
                             std::to_string(year) + ".");
        }
        const std::string message = "Kein Schreibzugriff auf: " + std::string(destination);
        logLine(log, message);
        throw ValueError(message);
    }
    const downloader::ScopedStopFlag watching(context.fetch(), control.stop);
    const std::string program = platform::programPath();
    SweptDirectories swept;
    std::int64_t number = 0;
    const auto stopHere = [&](std::int64_t handled) {
        report.cancelled = true;
        const std::string message = cancelledLine(handled, count);
        logLine(log, message);
        throw ValueError(message);
    };
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr != year || entry.Sprache != language) {
            continue;
        }
        if (control.stopRequested()) {
            stopHere(number);
        }
        ++number;
        if (control.entryStarting) {
            control.entryStarting(number, count);
        }
        const std::string relative = entryRelativePath(entry);
        const auto record = [&](EntryOutcome outcome, std::string target = {}) {
            report.entries.push_back({relative, outcome, std::move(target)});
        };
        if (!entryAllowed(entry)) {
            logLine(log, "Eintrag au\xC3\x9F"
                         "erhalb des Zielverzeichnisses abgelehnt: " +
                             relative);
            record(EntryOutcome::refused);
            continue;
        }
        try {
            if (!platform::isDirectory(destination)) {
                if (!installMode) {
                    continue;
                }
                if (!checkOnly) {
                    platform::createDirectories(destination);
                }
            }
            ++report.total;
            const std::string target = targetPath(destination, entry);
            if (!checkOnly) {
                // Old files moved aside at an earlier run go once nothing holds them.
                removeLeftoversOnce(swept, std::string(directoryPart(target)));
            }
            const auto fetched = [&]() {
                const EntryOutcome outcome =
                    fetchAndInstall(context, swept, destination, entry, target);
                record(outcome, outcome == EntryOutcome::inUse ? target : std::string());
            };
            if (platform::isFile(target)) {
                if (target == program) {
                    record(EntryOutcome::current);
                    continue;
                }
                if (verifySignature(context.publicKey(), fileDigestText(target), entry.Signatur,
                                    log)) {
                    logLine(log, "Datei ist aktuell: " + entry.Dateiname, LogColour::green);
                    record(EntryOutcome::current);
                    continue;
                }
                if (checkOnly) {
                    record(EntryOutcome::wouldBeWritten);
                } else {
                    fetched();
                }
                ++report.changed;
                logLine(log, "neuere Datei vorhanden: " + entry.Dateiname, LogColour::cyan);
            } else {
                logLine(log, "Datei nicht vorhanden: " + entry.Dateiname, LogColour::magenta);
                if (checkOnly) {
                    record(EntryOutcome::wouldBeWritten);
                } else {
                    fetched();
                }
                ++report.changed;
            }
        } catch (const CancelledError&) {
            stopHere(number - 1); // the transfer at hand ended; its target stays as it was
        } catch (const Error& error) {
            logLine(log, std::string(unexpectedErrorLine) + error.message());
            logFurtherCause(log, error);
            throw withCause(ValueError(unexpectedErrorLine), causeOf(error));
        } catch (const std::bad_alloc&) {
            logLine(log, std::string(unexpectedErrorLine) + "not enough memory");
            throw ValueError(unexpectedErrorLine);
        }
    }
    logLine(log, std::string(54, '-'));
    logLine(log, "Dateien gesamt: " + std::to_string(report.total) +
                     (checkOnly ? "   update vorhanden f\xC3\xBCr: " : "   ge\xC3\xA4ndert: ") +
                     std::to_string(report.changed));
    report.ranToTheEnd = true;
    if (const std::int64_t failures = report.failures(); failures > 0) {
        const std::string message = failuresLine(failures);
        logLine(log, message);
        throw ValueError(message);
    }
    if (!installMode) {
        cleanupOldVersions(context, checkOnly);
    }
    return report.changed;
}

std::int64_t check(RunContext& context, std::string_view destination, std::string_view language,
                   std::int64_t year, bool checkOnly, bool installMode) {
    RunReport report;
    return check(context, destination, language, year, checkOnly, installMode, report);
}

} // namespace telmorax::veri
