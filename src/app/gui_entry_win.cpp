#include "app/install_action.h"
#include "app/main_window.h"
#include "app/startup_failure.h"
#include "app/window_system_win.h"
#include "core/progress_log.h"
#include "core/standard_streams.h"
#include "platform/console.h"
#include "platform/openssl.h"
#include "platform/startup.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Binds every library and function by name; false after reporting a failure.
bool bindEverything() {
    try {
        telmorax::platform::bindLibraries();
        telmorax::app::bindWindowFunctions();
        // Without the progress bar's class the window lacks its bar; the rest still works.
        telmorax::app::initialiseWindowClasses();
        return true;
    } catch (const telmorax::LibraryError& error) {
        const auto report = telmorax::app::startupFailureReport(error);
        telmorax::writeStandardError(report.standardError);
        if (!report.boxText.empty()) {
            MessageBoxA(nullptr, report.boxText.c_str(), nullptr, MB_OK);
        }
        telmorax::writeStandardError(report.trailer);
        return false;
    }
}

} // namespace

// The window program: binds its libraries, initialises the TLS library and runs the main window
// until it is closed. The arguments are not used.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Lines end in a line feed alone, as in the progress log; without a console nothing fails.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (!bindEverything()) {
        return 1;
    }
    telmorax::veri::RunContext context =
        telmorax::veri::programRunContext(telmorax::platform::consoleSink(), "telmorax");
    telmorax::app::WindowState state;
    telmorax::app::InstallAction installer(context);
    state.installer = &installer;
    telmorax::app::Win32WindowSystem system(state);
    try {
        telmorax::platform::initialiseOpenSsl();
    } catch (const telmorax::Error& error) {
        const std::string text = telmorax::unhandledErrorText(error);
        system.messageBox(0, text.c_str(), nullptr, telmorax::app::win32::mbOk);
        return 1;
    }
    return telmorax::app::runMainWindow(state, system);
}
