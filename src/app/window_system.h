#pragma once

// The window functions that the main window needs, behind an interface without OS types: the
// Windows build implements it with the Win32 API (window_system_win.cpp), the tests with a
// scripted double.

#include <cstdint>

namespace telmorax::app {

// A window, device context, brush or module handle as an opaque number (0 is none).
using Handle = std::uintptr_t;

// The message and style values of the Win32 API that the main window uses.
namespace win32 {
inline constexpr unsigned wmDestroy = 0x0002;
inline constexpr unsigned wmClose = 0x0010;
inline constexpr unsigned wmCommand = 0x0111;
inline constexpr unsigned wmCtlColorStatic = 0x0138;
inline constexpr unsigned wmDpiChanged = 0x02E0;
inline constexpr unsigned wmApp = 0x8000; // the first message number free for the program
inline constexpr unsigned long wsOverlapped = 0x00000000;
inline constexpr unsigned long wsSysMenu = 0x00080000;
inline constexpr unsigned long wsChild = 0x40000000;
inline constexpr unsigned long wsVisible = 0x10000000;
inline constexpr unsigned long wsTabStop = 0x00010000;
inline constexpr unsigned long bsDefPushButton = 0x00000001;
inline constexpr unsigned long cbsDropDownList = 0x00000003;
inline constexpr unsigned long ssLeft = 0x00000000;
inline constexpr unsigned long ssEndEllipsis = 0x00004000;
inline constexpr unsigned pbmSetPos = 0x0402;     // PBM_SETPOS: wParam the position
inline constexpr unsigned pbmSetRange32 = 0x0406; // PBM_SETRANGE32: wParam low, lParam high
inline constexpr unsigned long wsExTransparent = 0x00000020;
inline constexpr unsigned classStyleRedraw = 0x0003; // CS_HREDRAW | CS_VREDRAW
inline constexpr int cwUseDefault = static_cast<int>(0x80000000);
inline constexpr int colorWindow = 5;
inline constexpr int idcArrow = 32512;
inline constexpr int transparentBackground = 1;
inline constexpr int swShowNormal = 1;
inline constexpr unsigned mbOk = 0x00000000;
inline constexpr unsigned mbIconInformation = 0x00000040;
inline constexpr unsigned mbIconError = 0x00000010;
inline constexpr unsigned swpNoMove = 0x0002;
inline constexpr unsigned swpNoZOrder = 0x0004;
inline constexpr unsigned swpNoActivate = 0x0010;
} // namespace win32

// The fields of the main window class (WNDCLASSA) that the logic decides.
struct WindowClassSpec {
    unsigned style;
    Handle instance;
    int cursorId;        // a system cursor, loaded with LoadCursorA(NULL, id)
    int backgroundColor; // a system colour index; the brush is that index + 1
    const char* className;
};

// One CreateWindowExA call.
struct WindowSpec {
    unsigned long exStyle;
    const char* className;
    const char* text; // nullptr for none
    unsigned long style;
    int x, y, width, height;
    Handle parent;
    std::intptr_t id; // the control id (the menu argument of a child); 0 for none
    Handle instance;
};

// A rectangle in screen coordinates as the system hands it over (RECT): the one that
// WM_DPICHANGED's lParam points to.
struct ScreenRect {
    std::int32_t left, top, right, bottom;
};

// The window functions, each one Win32 call. All but postMessage are called on the main thread
// only.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Returns GetModuleHandleA(NULL).
    virtual Handle moduleHandle() = 0;
    // Registers the window class whose procedure is the main window procedure; returns false
    // when RegisterClassA returns 0.
    virtual bool registerClass(const WindowClassSpec& spec) = 0;
    // Returns the window that CreateWindowExA creates (0 on failure).
    virtual Handle createWindow(const WindowSpec& spec) = 0;
    // Returns SendMessageA's result for a message with a text argument (CB_ADDSTRING).
    virtual std::intptr_t sendText(Handle window, unsigned message, const char* text) = 0;
    // Returns SendMessageA's result for a message with numeric arguments.
    virtual std::intptr_t send(Handle window, unsigned message, std::uintptr_t wParam,
                               std::intptr_t lParam) = 0;
    // Posts a message to a window's queue and returns at once (PostMessageA); false when it could
    // not be posted; never raises. The one function that may be called from any thread.
    virtual bool postMessage(Handle window, unsigned message, std::uintptr_t wParam,
                             std::intptr_t lParam) noexcept = 0;
    // Returns the DPI of a window (GetDpiForWindow) or, for window 0, the system's
    // (GetDpiForSystem); where the system lacks these, LOGPIXELSY of the screen; 0 when unknown.
    virtual unsigned dpi(Handle window) = 0;
    // Moves and sizes a window (SetWindowPos without a window to insert after; flags swp*).
    virtual void setWindowPos(Handle window, int x, int y, int width, int height,
                              unsigned flags) = 0;
    // Sets a window's text: the caption of the main window, a control's text (SetWindowTextA).
    virtual void setWindowText(Handle window, const char* text) = 0;
    // Enables or disables a window (EnableWindow).
    virtual void enableWindow(Handle window, bool enabled) = 0;
    // Shows (ShowWindow) and paints (UpdateWindow) the window.
    virtual void showWindow(Handle window, int showCommand) = 0;
    virtual void updateWindow(Handle window) = 0;
    // Destroys a window (DestroyWindow).
    virtual void destroyWindow(Handle window) = 0;
    // Posts the quit message (PostQuitMessage).
    virtual void postQuitMessage(int exitCode) = 0;
    // Returns DefWindowProcA's result.
    virtual std::intptr_t defaultProcedure(Handle window, unsigned message, std::uintptr_t wParam,
                                           std::intptr_t lParam) = 0;
    // Sets the background mode (SetBkMode) and colour (SetBkColor) of a device context.
    virtual void setBackgroundMode(Handle deviceContext, int mode) = 0;
    virtual void setBackgroundColor(Handle deviceContext, std::uint32_t color) = 0;
    // Returns GetSysColor of a system colour index.
    virtual std::uint32_t systemColor(int index) = 0;
    // Returns the brush of a system colour (kept by the system, never freed).
    virtual Handle systemColorBrush(int index) = 0;
    // Shows a message box and returns when it is closed (MessageBoxA; owner and caption may be
    // 0/nullptr).
    virtual int messageBox(Handle owner, const char* text, const char* caption, unsigned type) = 0;
    // Runs the message loop (GetMessageA, TranslateMessage, DispatchMessageA) until it ends.
    virtual void runMessageLoop() = 0;
    // Shows a run's thousandths done on the window's taskbar button (ITaskbarList3), or no
    // progress for a negative value; does nothing where the system offers no taskbar progress.
    // Never raises.
    virtual void setTaskbarProgress(Handle window, int permille) noexcept = 0;
};

} // namespace telmorax::app
