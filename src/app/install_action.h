#pragma once

// The install action: what Install, Cancel and the close box do during a run, the status line and
// the bar during a run.

#include "app/install_worker.h"
#include "app/main_window.h"
#include "veri/run_context.h"
#include "veri/run_control.h"
#include "veri/run_report_json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace telmorax::app {

// Returns the year of a version text: its text before the first "." read as a decimal integer;
// raises ValueError "invalid integer: " otherwise.
long long versionYear(std::string_view version);

// The install with context: loads the signature list ("signaturen.json") and runs the update
// into destination for the version's year and the interface language, installMode true, steered
// by control (its stop flag also ends a transfer of the list's load at once; a stop asked for
// while the list loads ends the install with cancelledLine before the run). Returns true on
// success; every recoverable error gives false and sets cause (when given): the failure's class
// (installFailureClass), the cause line, the held file, the languages of the version's files,
// or that a stop ended it. A failure of a class with a sentence adds the German sentence and then
// the cause line to the log; a stop adds nothing more. record (when given) takes what the run's
// report holds of the install: the destination, year, language, server root, the list, the
// entries, the outcome with telmorax-cli's exit code for it, the class and cause of a failure.
bool install(veri::RunContext& context, std::string_view version, std::string_view destination,
             const veri::RunControl& control = {}, FailureCause* cause = nullptr,
             veri::RunRecord* record = nullptr);

// Returns the failure box's text: errorText, then for a destination held by another install or
// a held file its paragraph in the language of code (with the file's path), for any other class
// its sentence and advice in that language (with the languages of the version's files when the
// list has nothing for the interface language) and the line of the cause as the log gives it,
// then (when given) the log file's path; Windows-1252.
std::string failureBoxText(const char* errorText, const FailureCause& cause, std::string_view code,
                           const std::string& logPath);

// Shows a look at the run in the window: the status line's text (progressStatusText in the
// window's language), the bytes line's (progressBytesText), the bar's and the taskbar button's
// thousandths (progressPermille).
void showProgress(WindowState& state, WindowSystem& system, const veri::RunProgress& progress);

// Returns the text of the box after a Cancel: its first line in the language of code, the run's
// own line (how many files it handled), then (when given) the log file's path; Windows-1252.
std::string cancelBoxText(const FailureCause& cause, std::string_view code,
                          const std::string& logPath);

// What the Install button does: disables it, takes the two selections and starts the install of
// the chosen version into the chosen directory on the worker (runInstallJob); the window goes on
// answering, its caption stays the window title, and the two status lines and the bar show the
// run (showProgress). At the end of the run the lines and the bar are cleared and the result box
// shown in the interface language: the failure box with the failure's class and the log file,
// after a Cancel an information box; then Install is enabled again. An error raised before the worker starts
// (a version or destination item that does not exist) escapes with Install enabled again. A stop
// asked for disables Cancel until the run has ended.
class InstallAction final : public InstallHandler {
public:
    // Makes the action that installs with context, which must outlive it; the worker alone uses
    // the context while a run goes.
    explicit InstallAction(veri::RunContext& context) : context_(context) {}

    void install(WindowState& state, WindowSystem& system) override;
    [[nodiscard]] bool running() const override { return worker_.running(); }
    void requestStop(WindowState& state, WindowSystem& system) override;
    bool handlePosted(WindowState& state, WindowSystem& system, unsigned message,
                      std::uintptr_t wParam, std::intptr_t lParam) override;
    void abandon() override;

private:
    veri::RunContext& context_;
    InstallWorker worker_;
    std::string version_; // of the run that goes
};

} // namespace telmorax::app
