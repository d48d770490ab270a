#include "app/main_window.h"

#include "allplan/allplan.h"
#include "app/window_scale.h"
#include "texts/progress_texts.h"

namespace telmorax::app {
namespace {

using namespace win32;

constexpr unsigned long buttonStyle = wsChild | wsVisible | wsTabStop | bsDefPushButton;
constexpr unsigned long labelStyle = wsChild | wsVisible | ssLeft;
constexpr unsigned long comboStyle = wsChild | wsVisible | wsTabStop | cbsDropDownList;
constexpr unsigned long statusStyle = wsChild | wsVisible | ssLeft | ssEndEllipsis;
constexpr unsigned long progressBarStyle = wsChild | wsVisible;

// Returns the low word of a WM_COMMAND wParam: the control id.
std::uintptr_t lowWord(std::uintptr_t value) {
    // The high word holds the notification code, which would spoil the comparison: 0x000103E9
    // becomes 0x03E9, the Install button's 1001.
    return value & 0xFFFF;
}

// Takes the parent from state, so state.mainWindow must be set before the first call.
WindowSpec child(const char* className, const char* text, std::intptr_t id, int x, int y, int width,
                 int height, unsigned long style, unsigned long exStyle, const WindowState& state,
                 Handle module) {
    return {exStyle, className, text, style, x, y, width, height, state.mainWindow, id, module};
}

void showUnhandled(WindowSystem& system, const Error& error) {
    const std::string text = unhandledErrorText(error);
    system.messageBox(0, text.c_str(), nullptr, mbOk);
}

// Keeps the first error that escapes a handler of the window procedure.
void keepPending(WindowState& state, const Error& error) {
    // Later errors are dropped, so the box after the loop shows the one that came first.
    if (!state.pendingError) {
        state.pendingError.emplace(error);
    }
}

// The same for a fault of the C++ library: no exception may leave the window procedure through
// DispatchMessage.
void keepPending(WindowState& state, const std::exception& fault) {
    if (!state.pendingError) {
        state.pendingError.emplace(fault);
    }
}

int mainBody(WindowState& state, WindowSystem& system) {
    state.language = texts::languageCode();
    state.texts = texts::uiTextsFor(state.language);
    state.versionByItem.clear();
    state.children.clear();

    const Handle module = system.moduleHandle();
    if (!system.registerClass({classStyleRedraw, module, idcArrow, colorWindow, mainWindowClass})) {
        return 1;
    }

    state.mainWindow =
        createScaledWindow(state, system,
                           {0, mainWindowClass, state.texts.windowTitle, wsOverlapped | wsSysMenu,
                            cwUseDefault, cwUseDefault, 325, 240, 0, 0, module});
    state.installButton =
        createScaledWindow(state, system,
                           child("BUTTON", state.texts.installButton, installButtonId, 25, 90, 125,
                                 30, buttonStyle, 0, state, module));
    state.cancelButton =
        createScaledWindow(state, system,
                           child("BUTTON", state.texts.cancelButton, cancelButtonId, 175, 90, 125,
                                 30, buttonStyle, 0, state, module));
    createScaledWindow(state, system,
                       child("STATIC", versionLabel, 0, 25, 27, 125, 20, labelStyle,
                             wsExTransparent, state, module));
    state.versionCombo = createScaledWindow(
        state, system,
        child("COMBOBOX", nullptr, versionComboId, 150, 25, 150, 60, comboStyle, 0, state, module));

    fillVersionList(state);
    for (const std::string& slot : state.versionSlots) {
        if (!slot.empty()) {
            system.sendText(state.versionCombo, cbAddString, slot.c_str());
            ++state.versionCount;
        }
    }
    if (state.versionCount == 0) {
        system.enableWindow(state.installButton, false);
    }
    system.send(state.versionCombo, cbSetCurSel, 0, 0);

    createScaledWindow(state, system,
                       child("STATIC", state.texts.destinationLabel, 0, 25, 52, 125, 20, labelStyle,
                             wsExTransparent, state, module));
    state.destinationCombo = createScaledWindow(state, system,
                                                child("COMBOBOX", nullptr, destinationComboId, 150,
                                                      50, 150, 60, comboStyle, 0, state, module));
    system.sendText(state.destinationCombo, cbAddString, state.texts.privateChoice);
    system.sendText(state.destinationCombo, cbAddString, state.texts.officeChoice);
    system.send(state.destinationCombo, cbSetCurSel, 0, 0);

    // Without a version the two lines say so, and which versions were looked for.
    const bool none = state.versionCount == 0;
    const std::string status = none ? texts::noAllplanText(state.language) : "";
    const std::string searched = none ? texts::noAllplanSearchedText(state.language) : "";
    state.statusLine = createScaledWindow(state, system,
                                          child("STATIC", status.c_str(), statusLineId, 25, 130,
                                                275, 20, statusStyle, wsExTransparent, state,
                                                module));
    state.progressBar = createScaledWindow(state, system,
                                           child(progressBarClass, nullptr, progressBarId, 25, 152,
                                                 275, 16, progressBarStyle, 0, state, module));
    system.send(state.progressBar, pbmSetRange32, 0, progressBarRange);
    state.bytesLine = createScaledWindow(state, system,
                                         child("STATIC", searched.c_str(), bytesLineId, 25, 172, 275, 20,
                                               statusStyle, wsExTransparent, state, module));

    system.showWindow(state.mainWindow, swShowNormal);
    system.updateWindow(state.mainWindow);

    system.runMessageLoop();

    if (state.installer != nullptr) {
        state.installer->abandon(); // a run outlives its window only until here
    }
    state.versionByItem.clear();
    if (state.pendingError) {
        showUnhandled(system, *state.pendingError);
        return 1;
    }
    return 0;
}

// Returns the DPI, 96 where it is unknown (0).
unsigned knownDpi(unsigned dpi) {
    return dpi == 0 ? baseDpi : dpi;
}

} // namespace

Handle createScaledWindow(WindowState& state, WindowSystem& system, const WindowSpec& spec) {
    if (spec.parent != 0) {
        const Handle window = system.createWindow(scaledSpec(spec, state.dpi));
        if (window != 0) {
            // Only the layout is kept: the text may not outlive the call.
            WindowSpec layout = spec;
            layout.text = nullptr;
            state.children.emplace_back(window, layout);
        }
        return window;
    }
    state.dpi = knownDpi(system.dpi(0));
    const Handle window = system.createWindow(scaledSpec(spec, state.dpi));
    const unsigned landed = window == 0 ? 0 : system.dpi(window);
    if (landed != 0 && landed != state.dpi) {
        // Placed on a screen of another DPI than the system's: the size follows that screen.
        state.dpi = landed;
        const WindowSpec resized = scaledSpec(spec, landed);
        system.setWindowPos(window, 0, 0, resized.width, resized.height,
                            swpNoMove | swpNoZOrder | swpNoActivate);
    }
    return window;
}

void fillVersionList(WindowState& state) {
    state.versionSlots = {};
    state.versionByItem.clear();
    int n = 0;
    for (const std::string& version : allplan::findAllplanVersions()) {
        // The year may stand anywhere in the text. With "2024", "2025" and "2026" found in that
        // order, the first is skipped without using up a slot, and items 0 and 1 become "2025" and
        // "2026".
        if (version.find("2025") == std::string::npos &&
            version.find("2026") == std::string::npos) {
            continue;
        }
        // Tested before the access, since at() would throw for index 2.
        if (static_cast<std::size_t>(n) == state.versionSlots.size()) {
            break; // the window has two slots; further versions are not listed
        }
        state.versionSlots.at(static_cast<std::size_t>(n)) = version;
        state.versionByItem[n] = version;
        ++n;
    }
}

std::intptr_t mainWindowProc(WindowState& state, WindowSystem& system, Handle window,
                             unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
    case wmCommand:
        if (lowWord(wParam) == static_cast<std::uintptr_t>(installButtonId)) {
            try {
                if (state.installer != nullptr) {
                    state.installer->install(state, system);
                }
            } catch (const Error& error) {
                keepPending(state, error);
            } catch (const std::exception& fault) {
                keepPending(state, fault);
            }
        } else if (lowWord(wParam) == static_cast<std::uintptr_t>(cancelButtonId)) {
            if (state.installer != nullptr && state.installer->running()) {
                state.installer->requestStop(state, system);
            } else {
                system.destroyWindow(window);
            }
        }
        return 0;
    case wmClose:
        if (state.installer != nullptr && state.installer->running()) {
            state.closeAfterRun = true;
            state.installer->requestStop(state, system);
            return 0;
        }
        return system.defaultProcedure(window, message, wParam, lParam);
    case wmCtlColorStatic:
        system.setBackgroundMode(static_cast<Handle>(wParam), transparentBackground);
        system.setBackgroundColor(static_cast<Handle>(wParam), system.systemColor(colorWindow));
        return static_cast<std::intptr_t>(system.systemColorBrush(colorWindow));
    case wmDpiChanged:
        // wParam carries the new DPI (x in the low word, y in the high word, the same), lParam
        // points to the rectangle the system suggests for the main window.
        state.dpi = knownDpi(static_cast<unsigned>(lowWord(wParam)));
        if (lParam != 0) {
            const ScreenRect& suggested = *reinterpret_cast<const ScreenRect*>(lParam);
            system.setWindowPos(window, suggested.left, suggested.top,
                                suggested.right - suggested.left, suggested.bottom - suggested.top,
                                swpNoZOrder | swpNoActivate);
        }
        for (const auto& [child, layout] : state.children) {
            const WindowSpec scaled = scaledSpec(layout, state.dpi);
            system.setWindowPos(child, scaled.x, scaled.y, scaled.width, scaled.height,
                                swpNoZOrder | swpNoActivate);
        }
        return 0;
    case wmDestroy:
        system.postQuitMessage(0);
        return 0;
    default:
        if (message >= wmApp && state.installer != nullptr) {
            bool handled = false;
            try {
                handled = state.installer->handlePosted(state, system, message, wParam, lParam);
            } catch (const Error& error) {
                keepPending(state, error);
                handled = true;
            } catch (const std::exception& fault) {
                keepPending(state, fault);
                handled = true;
            }
            if (handled) {
                if (state.closeAfterRun && !state.installer->running()) {
                    state.closeAfterRun = false;
                    system.destroyWindow(window);
                }
                return 0;
            }
        }
        return system.defaultProcedure(window, message, wParam, lParam);
    }
}

int runMainWindow(WindowState& state, WindowSystem& system) {
    try {
        return mainBody(state, system);
    } catch (const Error& error) {
        showUnhandled(system, error);
        return 1;
    } catch (const std::exception& fault) {
        // showUnhandled takes an Error, so the library's exception is wrapped in a RecordedError
        // first.
        showUnhandled(system, RecordedError(fault));
        return 1;
    }
}

} // namespace telmorax::app
