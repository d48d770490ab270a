/*
 * Takes an install from the window's button to its closing message box, and holds the run itself.
 * InstallAction::install() reads the two combo boxes and starts the worker; messages posted back
 * reach handlePosted(), which moves the progress display or, at the end, collects the result and
 * picks one of three boxes. The free install() does the run against a RunContext and turns errors
 * and cancels into a FailureCause, which the box texts are built from, and a RunRecord.
 */
#include "app/install_action.h"

#include "app/failure_class.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "texts/progress_texts.h"
#include "platform/filesystem.h"
#include "texts/failure_texts.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

namespace telmorax::app {

// Parses the part before the first ".": "2025.0" gives 2025. Without a "." find() returns npos and
// the whole text is parsed.
long long versionYear(std::string_view version) {
    return parseDecimal(version.substr(0, version.find('.')));
}

namespace {

// Returns the languages of the held list's entries of year, each once in list order, ", " apart.
std::string languagesOfYear(const veri::RunContext& context, long long year) {
    std::vector<std::string> languages;
    for (const lists::SignatureEntry& entry : context.heldList()) {
        if (entry.Jahr == year &&
            std::find(languages.begin(), languages.end(), entry.Sprache) == languages.end()) {
            languages.push_back(entry.Sprache);
        }
    }
    std::string text;
    for (const std::string& language : languages) {
        text += (text.empty() ? "" : ", ") + language;
    }
    return text;
}

// Writes the German sentence of the failure's class to log, then the cause line when known:
// the last lines of a failed install.
void logFailureClass(LogSink& log, const FailureCause& cause) noexcept {
    try {
        const std::string sentence = texts::failureLogSentence(cause.kind);
        // A class without a sentence ends here, so its cause line is not written either.
        if (sentence.empty()) {
            return;
        }
        logLine(log, sentence);
        if (!cause.line.empty()) {
            logLine(log, causeLinePrefix + cause.line);
        }
    } catch (...) {
        // Without memory for the lines the run's own lines stand alone.
    }
}

} // namespace

// Returns true only when check() came back without throwing; cause is then left untouched. An
// Error or a cancel gives false with cause and record filled in, while other exceptions pass to
// the caller. Both pointers may be null.
bool install(veri::RunContext& context, std::string_view version, std::string_view destination,
             const veri::RunControl& control, FailureCause* cause, veri::RunRecord* record) {
    const downloader::ScopedStopFlag watching(context.fetch(), control.stop);
    veri::RunRecord localRecord;
    veri::RunRecord& run = record != nullptr ? *record : localRecord;
    veri::RunReport& report = run.report;
    // A caller's record may hold an earlier run, whose entries would otherwise count towards this
    // run's failure class.
    report = veri::RunReport{};
    run.destination = std::string(destination);
    run.serverRoot = context.fetch().serverRootSetting();
    run.language = texts::languageCode();
    FailureCause found;
    // Stays 0 when init() or versionYear() throws; declared out here because the error handler
    // looks up the languages of this year.
    long long year = 0;
    try {
        // The inner try keeps a cancel during init() off the error path: it is noted in found, and
        // the list facts are still recorded below.
        try {
            veri::init(context, "signaturen.json");
        } catch (const CancelledError&) {
            found.cancelled = true;
            found.line = veri::cancelledLine(0, 0);
            logLine(context.log(), found.line);
        }
        // Catches a stop requested while init() ran to its end, before check() starts on the
        // destination.
        if (!found.cancelled && control.stopRequested()) {
            found.cancelled = true;
            found.line = veri::cancelledLine(0, 0);
            logLine(context.log(), found.line);
        }
        run.list = context.listFacts();
        if (!found.cancelled) {
            year = versionYear(version);
            run.year = year;
            veri::check(context, destination, run.language, year, false, true, report, control);
            run.outcome = veri::RunOutcome::success;
            run.exitCode = 0;
            return true;
        }
        run.outcome = veri::RunOutcome::cancelled;
        run.failureClass = FailureClass::other;
    } catch (const veri::DestinationBusyError& error) {
        // found.line stays empty, so the log gets the class sentence alone; the error's own text
        // goes to the record.
        found.kind = installFailureClass(error, true, report);
        run.outcome = veri::failedRunOutcome(error, true, false, true, report);
        run.failureClass = found.kind;
        run.cause = causeOf(error);
    } catch (const Error& error) {
        // Taken again because an error in init() skips the assignment above; the accepted flag
        // also feeds the outcome below.
        run.list = context.listFacts();
        run.outcome = veri::failedRunOutcome(error, false, control.stopRequested(),
                                             run.list.accepted, report);
        run.failureClass = installFailureClass(error, false, report);
        run.cause = causeOf(error);
        found.line = causeOf(error);
        // A stop noticed inside check() shows as report.cancelled; found.kind then keeps its
        // default, since the cancel box does not use it.
        found.cancelled = report.cancelled;
        if (!found.cancelled) {
            found.kind = installFailureClass(error, false, report);
        }
        for (const veri::EntryResult& entry : report.entries) {
            if (entry.outcome == veri::EntryOutcome::inUse) {
                found.path = entry.target;
                break;
            }
        }
        if (found.kind == FailureCause::Kind::nothingToInstall) {
            found.languages = languagesOfYear(context, year);
        }
    }
    // Overrides the outcome set by the handler: a cancel, wherever it was noticed, ends as
    // cancelled and gets no failure sentence in the log.
    if (found.cancelled) {
        run.outcome = veri::RunOutcome::cancelled;
        run.cause = found.line;
    } else {
        logFailureClass(context.log(), found);
    }
    run.exitCode = veri::exitCodeOf(run.outcome);
    if (cause != nullptr) {
        *cause = std::move(found);
    }
    return false;
}

// Builds paragraphs set apart by blank lines: the error text, what the cause's kind calls for,
// then the log path if there is one. A busy destination or a held file shows its own paragraph
// without the cause line; other kinds show sentence and advice, then the cause line.
std::string failureBoxText(const char* errorText, const FailureCause& cause, std::string_view code,
                           const std::string& logPath) {
    std::string text = errorText;
    const texts::FailureTexts paragraphs = texts::failureTextsFor(code);
    const texts::FailureParagraph paragraph = texts::failureParagraphFor(code, cause.kind);
    if (cause.kind == FailureCause::Kind::destinationBusy) {
        text += std::string("\n\n") + paragraphs.destinationBusy;
    } else if (cause.kind == FailureCause::Kind::fileInUse) {
        text += std::string("\n\n") + paragraphs.fileInUse + "\n" +
                texts::windows1252(sinkText(platform::displayPath(cause.path)));
    } else {
        if (*paragraph.sentence != '\0') {
            text += std::string("\n\n") + paragraph.sentence + " " + paragraph.advice;
            if (cause.kind == FailureCause::Kind::nothingToInstall && !cause.languages.empty()) {
                text += std::string(" ") + texts::listLanguagesLabelFor(code) +
                        texts::windows1252(shownText(cause.languages, maxSinkLineChars)) + ".";
            }
        }
        if (!cause.line.empty()) {
            // The cause may hold outside text: shown escaped, on one line within its bound.
            text += "\n\n" + texts::windows1252(shownText(cause.line, maxSinkLineChars));
        }
    }
    if (!logPath.empty()) {
        text += "\n\n" + texts::windows1252(sinkText(platform::displayPath(logPath)));
    }
    return text;
}

// Unlike the failure box it has no class paragraph or advice; cause line and log path appear only
// when not empty.
std::string cancelBoxText(const FailureCause& cause, std::string_view code,
                          const std::string& logPath) {
    std::string text = texts::cancelTextsFor(code).firstLine;
    if (!cause.line.empty()) {
        text += "\n\n" + texts::windows1252(shownText(cause.line, maxSinkLineChars));
    }
    if (!logPath.empty()) {
        text += "\n\n" + texts::windows1252(sinkText(platform::displayPath(logPath)));
    }
    return text;
}

// Doubles as the reset before a run, when install() passes a default RunProgress. One permille
// value feeds both the bar and the taskbar.
void showProgress(WindowState& state, WindowSystem& system, const veri::RunProgress& progress) {
    system.setWindowText(state.statusLine,
                         texts::progressStatusText(progress, state.language).c_str());
    system.setWindowText(state.bytesLine,
                         texts::progressBytesText(progress, state.language).c_str());
    const int permille = veri::progressPermille(progress);
    system.send(state.progressBar, win32::pbmSetPos, static_cast<std::uintptr_t>(permille), 0);
    system.setTaskbarProgress(state.mainWindow, permille);
}

namespace {

// Enables the Install button again when the start of an install fails, whatever the cause.
class EnableAgain {
public:
    EnableAgain(WindowState& state, WindowSystem& system) noexcept
        : state_(state), system_(system) {}
    ~EnableAgain() {
        // handlePosted() never dismisses its guard, so the button comes back once the box is
        // answered or if a step throws; install() dismisses its own after the worker has started.
        if (dismissed_) {
            return;
        }
        try {
            system_.enableWindow(state_.installButton, true);
        } catch (...) {
            // A destructor never throws; the button then stays as it is.
        }
    }
    EnableAgain(const EnableAgain&) = delete;
    EnableAgain& operator=(const EnableAgain&) = delete;

    // The install has started: the button stays disabled until its end.
    void dismiss() noexcept { dismissed_ = true; }

private:
    WindowState& state_;
    WindowSystem& system_;
    bool dismissed_ = false;
};

} // namespace

void InstallAction::install(WindowState& state, WindowSystem& system) {
    if (worker_.running()) {
        return; // one run at a time
    }
    system.enableWindow(state.installButton, false);
    // Placed right after the button is disabled, so that a bad selection or a failed start, both
    // of which throw, leaves the window ready for another try.
    EnableAgain enableAgain(state, system);
    const auto versionItem = static_cast<int>(system.send(state.versionCombo, cbGetCurSel, 0, 0));
    const auto destinationItem = system.send(state.destinationCombo, cbGetCurSel, 0, 0);
    const auto version = state.versionByItem.find(versionItem);
    if (version == state.versionByItem.end()) {
        throw KeyError("key not found: " + std::to_string(versionItem));
    }
    // This also refuses -1, the answer of a combo box with no selection, which the cast to
    // std::size_t below would turn into a huge index.
    if (destinationItem != 0 && destinationItem != 1) {
        throw std::out_of_range("destination item " + std::to_string(destinationItem) +
                                " is neither 0 nor 1");
    }
    version_ = version->second;
    showProgress(state, system, veri::RunProgress{});
    worker_.start(context_, {version_, static_cast<std::size_t>(destinationItem)}, system,
                  state.mainWindow);
    enableAgain.dismiss();
}

// The run's end still arrives as wmRunEnded in handlePosted(), which then enables the Cancel
// button again.
void InstallAction::requestStop(WindowState& state, WindowSystem& system) {
    worker_.requestStop();
    system.enableWindow(state.cancelButton, false);
}

bool InstallAction::handlePosted(WindowState& state, WindowSystem& system, unsigned message,
                                 std::uintptr_t, std::intptr_t) {
    if (message == wmRunProgress) {
        // A progress message may still be queued when its run has been collected; it is swallowed
        // without touching the display.
        if (worker_.running()) {
            showProgress(state, system, worker_.takeProgress());
        }
        return true;
    }
    if (message != wmRunEnded) {
        return false;
    }
    if (!worker_.running()) {
        return true;
    }
    const bool stopped = worker_.stopRequested();
    const InstallResult result = worker_.finish();
    system.setWindowText(state.statusLine, "");
    system.setWindowText(state.bytesLine, "");
    system.send(state.progressBar, win32::pbmSetPos, 0, 0);
    system.setTaskbarProgress(state.mainWindow, -1);
    if (stopped) {
        system.enableWindow(state.cancelButton, true);
    }
    const std::string code = texts::languageCode();
    // An empty path makes both box texts leave out the log paragraph, so a log that is not intact
    // is not pointed to.
    const std::string shownLog = result.logIntact ? result.logPath : std::string();
    const EnableAgain enableAgain(state, system);
    if (result.ok) {
        system.messageBox(0, state.texts.successText, state.texts.successCaption,
                          win32::mbOk | win32::mbIconInformation);
    } else if (result.cause.cancelled) {
        // A Cancel is no error: an information box of its own.
        const std::string text = cancelBoxText(result.cause, code, shownLog);
        system.messageBox(0, text.c_str(), texts::cancelTextsFor(code).caption,
                          win32::mbOk | win32::mbIconInformation);
    } else {
        const std::string text =
            failureBoxText(state.texts.errorText, result.cause, code, shownLog);
        system.messageBox(0, text.c_str(), state.texts.errorCaption,
                          win32::mbOk | win32::mbIconError);
    }
    return true;
}

// Asks for the stop before finish(), so that a run still going is not left to complete its install
// first; the result is dropped and no box appears.
void InstallAction::abandon() {
    worker_.requestStop();
    worker_.finish();
}

} // namespace telmorax::app
