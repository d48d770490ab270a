#pragma once

// The Win32 layer of the window functions: window_system_win.cpp binds the window functions by name
// and only calls the API. The window program's entry, WinMain, is gui_entry_win.cpp.

#include "app/main_window.h"
#include "app/window_system.h"

namespace telmorax::app {

// Binds the window functions by name from "kernel32", "gdi32", "user32", "comctl32" and "ole32",
// in this order; raises LibraryError "could not load: " + library or "could not import: " +
// function (GetDpiForWindow and GetDpiForSystem are bound where user32 has them, never
// required).
void bindWindowFunctions();

// Registers the progress bar class (InitCommonControlsEx with ICC_PROGRESS_CLASS) and joins the
// main thread to COM for the taskbar button; returns false when the class could not be
// registered. Needs bindWindowFunctions.
bool initialiseWindowClasses();

// The window functions of the Win32 API, called through the table that bindWindowFunctions
// filled. Messages of the main window class go to mainWindowProc with the given state.
class Win32WindowSystem final : public WindowSystem {
public:
    explicit Win32WindowSystem(WindowState& state) noexcept;
    ~Win32WindowSystem() override;
    Win32WindowSystem(const Win32WindowSystem&) = delete;
    Win32WindowSystem& operator=(const Win32WindowSystem&) = delete;

    Handle moduleHandle() override;
    bool registerClass(const WindowClassSpec& spec) override;
    Handle createWindow(const WindowSpec& spec) override;
    std::intptr_t sendText(Handle window, unsigned message, const char* text) override;
    std::intptr_t send(Handle window, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam) override;
    bool postMessage(Handle window, unsigned message, std::uintptr_t wParam,
                     std::intptr_t lParam) noexcept override;
    unsigned dpi(Handle window) override;
    void setWindowPos(Handle window, int x, int y, int width, int height, unsigned flags) override;
    void setWindowText(Handle window, const char* text) override;
    void enableWindow(Handle window, bool enabled) override;
    void showWindow(Handle window, int showCommand) override;
    void updateWindow(Handle window) override;
    void destroyWindow(Handle window) override;
    void postQuitMessage(int exitCode) override;
    std::intptr_t defaultProcedure(Handle window, unsigned message, std::uintptr_t wParam,
                                   std::intptr_t lParam) override;
    void setBackgroundMode(Handle deviceContext, int mode) override;
    void setBackgroundColor(Handle deviceContext, std::uint32_t color) override;
    std::uint32_t systemColor(int index) override;
    Handle systemColorBrush(int index) override;
    int messageBox(Handle owner, const char* text, const char* caption, unsigned type) override;
    void runMessageLoop() override;
    void setTaskbarProgress(Handle window, int permille) noexcept override;

private:
    WindowState& state_;
    // The taskbar button's interface (ITaskbarList3), made at its first use; nullptr where the
    // system does not offer it.
    void* taskbar_ = nullptr;
    bool taskbarTried_ = false;
};

} // namespace telmorax::app
