#pragma once

// The main window logic: the window state, fillVersionList, mainWindowProc, the main body, over the
// window functions interface (window_system.h).

#include "app/window_system.h"
#include "core/errors.h"
#include "texts/ui_texts.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telmorax::app {

// Control ids of the main window.
inline constexpr std::intptr_t installButtonId = 1001;
inline constexpr std::intptr_t cancelButtonId = 1002;
inline constexpr std::intptr_t versionComboId = 2001;
inline constexpr std::intptr_t destinationComboId = 2002;
inline constexpr std::intptr_t statusLineId = 3001;
inline constexpr std::intptr_t progressBarId = 3002;
inline constexpr std::intptr_t bytesLineId = 3003;

// The progress bar's range: thousandths of the run.
inline constexpr int progressBarRange = 1000;

inline constexpr const char* mainWindowClass = "TELMORAXMainWin";
inline constexpr const char* versionLabel = "Allplan Version:";
inline constexpr const char* progressBarClass = "msctls_progress32";

// Combo box messages.
inline constexpr unsigned cbAddString = 0x0143;
inline constexpr unsigned cbSetCurSel = 0x014E;
inline constexpr unsigned cbGetCurSel = 0x0147;

class InstallHandler;

// The state of the one main window of the run; used on the main thread only.
struct WindowState {
    // What a click on Install runs (not owned).
    InstallHandler* installer = nullptr;
    texts::UiTexts texts{};
    // The language code of texts, for the status line.
    std::string language;
    Handle mainWindow = 0;
    Handle installButton = 0;
    Handle cancelButton = 0;
    Handle versionCombo = 0;
    Handle destinationCombo = 0;
    // The DPI the windows are laid out for, and every child window with its layout at 96 DPI,
    // in the order of creation (the layout is scaled from these when the DPI changes).
    unsigned dpi = 96;
    std::vector<std::pair<Handle, WindowSpec>> children;
    // The status line (the entry at hand), the bar, and the line below it (its bytes and the
    // time left).
    Handle statusLine = 0;
    Handle progressBar = 0;
    Handle bytesLine = 0;
    std::array<std::string, 2> versionSlots;
    std::map<int, std::string> versionByItem;
    int versionCount = 0;
    // An error that escaped a handler of the window procedure, shown when the loop has ended.
    std::optional<RecordedError> pendingError;
    // The close box was used during a run: the window closes when the run has ended.
    bool closeAfterRun = false;
};

// What a click on Install does. An install may go on after install returns (on a worker that
// posts its progress and its end to the main window); all functions are called on the main
// thread.
class InstallHandler {
public:
    virtual ~InstallHandler() = default;
    // Runs or starts the install action on the window state; an error it raises becomes pending.
    virtual void install(WindowState& state, WindowSystem& system) = 0;
    // Returns true while a started install has not ended.
    [[nodiscard]] virtual bool running() const { return false; }
    // Asks a running install to stop after the file at hand; returns at once.
    virtual void requestStop(WindowState&, WindowSystem&) {}
    // Handles a message that the running install posted (wParam and lParam as posted); returns
    // false for a message that is not the install's.
    virtual bool handlePosted(WindowState&, WindowSystem&, unsigned, std::uintptr_t,
                              std::intptr_t) {
        return false;
    }
    // Stops a running install and waits for its end, without a box (the loop has ended).
    virtual void abandon() {}
};

// The handler of a window whose Install button is not wired yet: a click does nothing.
class NoInstall final : public InstallHandler {
public:
    void install(WindowState&, WindowSystem&) override {}
};

// Fills the two version slots and versionByItem from findAllplanVersions: texts holding "2025",
// else "2026", from slot 0 upwards; other texts are skipped.
void fillVersionList(WindowState& state);

// Returns the window created from layout, its position and size given at 96 DPI and created
// scaled to the DPI: a main window (parent 0) takes the system's DPI (and when it lands at
// another DPI, its size follows that one), a child the DPI of the state; a child is kept in
// state.children.
Handle createScaledWindow(WindowState& state, WindowSystem& system, const WindowSpec& layout);

// Returns the main window procedure's result for one message (the table of the main window).
// During a run, Cancel and the close box ask the run to stop instead of closing; after the close
// box the window closes once the run has ended and its box has been closed. WM_DPICHANGED moves
// the main window to the suggested rectangle and every child to its layout at the new DPI.
std::intptr_t mainWindowProc(WindowState& state, WindowSystem& system, Handle window,
                             unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

// Runs the main body (texts, class, the seven windows and then the status line, the progress
// bar and the bytes line, the message loop) and returns the exit code; the status line says when no
// Allplan version is found. The exit code is: 0 after a normal end, 1 when RegisterClassA fails or an error is pending or escapes the
// body; the last two are shown in a message box first.
int runMainWindow(WindowState& state, WindowSystem& system);

} // namespace telmorax::app
