#include "app/install_action.h"

#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "texts/progress_texts.h"
#include "platform/filesystem.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <atomic>
#include <stdexcept>

namespace telmorax::app {

long long versionYear(std::string_view version) {
    return parseDecimal(version.substr(0, version.find('.')));
}

bool install(veri::RunContext& context, std::string_view version, std::string_view destination,
             const veri::RunControl& control, FailureCause* cause) {
    const downloader::ScopedStopFlag watching(context.fetch(), control.stop);
    veri::RunReport report;
    try {
        try {
            veri::init(context, "signaturen.json");
        } catch (const CancelledError&) {
            logLine(context.log(), veri::cancelledLine(0, 0));
            return false;
        }
        if (control.stopRequested()) {
            logLine(context.log(), veri::cancelledLine(0, 0));
            return false;
        }
        const long long year = versionYear(version);
        const std::string language = texts::languageCode();
        veri::check(context, destination, language, year, false, true, report, control);
        return true;
    } catch (const veri::DestinationBusyError&) {
        if (cause != nullptr) {
            cause->kind = FailureCause::Kind::destinationBusy;
        }
        return false;
    } catch (const Error& error) {
        if (cause != nullptr) {
            cause->line = causeOf(error);
        }
        for (const veri::EntryResult& entry : report.entries) {
            if (cause != nullptr && entry.outcome == veri::EntryOutcome::inUse) {
                cause->kind = FailureCause::Kind::fileInUse;
                cause->path = entry.target;
                break;
            }
        }
        return false;
    }
}

std::string failureBoxText(const char* errorText, const FailureCause& cause, std::string_view code,
                           const std::string& logPath) {
    std::string text = errorText;
    const texts::FailureTexts paragraphs = texts::failureTextsFor(code);
    if (cause.kind == FailureCause::Kind::destinationBusy) {
        text += std::string("\n\n") + paragraphs.destinationBusy;
    } else if (cause.kind == FailureCause::Kind::fileInUse) {
        text += std::string("\n\n") + paragraphs.fileInUse + "\n" +
                texts::windows1252(sinkText(platform::displayPath(cause.path)));
    } else if (!cause.line.empty()) {
        // The cause may hold outside text: shown escaped, on one line within its bound.
        text += "\n\n" + texts::windows1252(shownText(cause.line, maxSinkLineChars));
    }
    if (!logPath.empty()) {
        text += "\n\n" + texts::windows1252(sinkText(platform::displayPath(logPath)));
    }
    return text;
}

void showProgress(WindowState& state, WindowSystem& system, const veri::RunProgress& progress) {
    system.setWindowText(state.statusLine,
                         texts::progressStatusText(progress, state.language).c_str());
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
    EnableAgain enableAgain(state, system);
    const auto versionItem = static_cast<int>(system.send(state.versionCombo, cbGetCurSel, 0, 0));
    const auto destinationItem = system.send(state.destinationCombo, cbGetCurSel, 0, 0);
    const auto version = state.versionByItem.find(versionItem);
    if (version == state.versionByItem.end()) {
        throw KeyError("key not found: " + std::to_string(versionItem));
    }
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

void InstallAction::requestStop(WindowState& state, WindowSystem& system) {
    worker_.requestStop();
    system.enableWindow(state.cancelButton, false);
}

bool InstallAction::handlePosted(WindowState& state, WindowSystem& system, unsigned message,
                                 std::uintptr_t, std::intptr_t) {
    if (message == wmRunProgress) {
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
    system.send(state.progressBar, win32::pbmSetPos, 0, 0);
    system.setTaskbarProgress(state.mainWindow, -1);
    if (stopped) {
        system.enableWindow(state.cancelButton, true);
    }
    const std::string failureText =
        failureBoxText(state.texts.errorText, result.cause, texts::languageCode(),
                       result.logIntact ? result.logPath : std::string());
    const EnableAgain enableAgain(state, system);
    system.messageBox(0, result.ok ? state.texts.successText : failureText.c_str(),
                      result.ok ? state.texts.successCaption : state.texts.errorCaption,
                      win32::mbOk | (result.ok ? win32::mbIconInformation : win32::mbIconError));
    return true;
}

void InstallAction::abandon() {
    worker_.requestStop();
    worker_.finish();
}

} // namespace telmorax::app
