#include "app/install_action.h"

#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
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

std::string progressTitle(std::string_view windowTitle, std::string_view version,
                          std::int64_t number, std::int64_t count) {
    // The progress comes first: the caption of the narrow window cuts off its end.
    std::string title =
        number == 0 ? std::string("...") : std::to_string(number) + "/" + std::to_string(count);
    title += " - ";
    title += windowTitle;
    title += version;
    return title;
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
    system.setWindowText(state.mainWindow,
                         progressTitle(state.texts.windowTitle, version_, 0, 0).c_str());
    worker_.start(context_, {version_, static_cast<std::size_t>(destinationItem)}, system,
                  state.mainWindow);
    enableAgain.dismiss();
}

void InstallAction::requestStop(WindowState& state, WindowSystem& system) {
    worker_.requestStop();
    system.enableWindow(state.cancelButton, false);
}

bool InstallAction::handlePosted(WindowState& state, WindowSystem& system, unsigned message,
                                 std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == wmRunProgress) {
        if (worker_.running()) {
            system.setWindowText(state.mainWindow, progressTitle(state.texts.windowTitle, version_,
                                                                 static_cast<std::int64_t>(wParam),
                                                                 static_cast<std::int64_t>(lParam))
                                                       .c_str());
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
    system.setWindowText(state.mainWindow, state.texts.windowTitle);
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
