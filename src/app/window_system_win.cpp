#include "app/window_system_win.h"

#include "platform/library_binding_win.h"

#include <cstddef>
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>

namespace telmorax::app {
namespace {

static_assert(win32::wmDestroy == WM_DESTROY && win32::wmCommand == WM_COMMAND &&
              win32::wmCtlColorStatic == WM_CTLCOLORSTATIC && win32::wmClose == WM_CLOSE &&
              win32::wmApp == WM_APP);
static_assert(win32::wsSysMenu == WS_SYSMENU && win32::wsChild == WS_CHILD &&
              win32::wsVisible == WS_VISIBLE && win32::wsTabStop == WS_TABSTOP &&
              win32::bsDefPushButton == BS_DEFPUSHBUTTON &&
              win32::cbsDropDownList == CBS_DROPDOWNLIST && win32::ssLeft == SS_LEFT &&
              win32::wsExTransparent == WS_EX_TRANSPARENT && win32::wsOverlapped == WS_OVERLAPPED);
static_assert(win32::classStyleRedraw == (CS_HREDRAW | CS_VREDRAW) &&
              win32::cwUseDefault == CW_USEDEFAULT && win32::colorWindow == COLOR_WINDOW &&
              win32::transparentBackground == TRANSPARENT && win32::swShowNormal == SW_SHOWNORMAL &&
              win32::mbOk == MB_OK && win32::mbIconInformation == MB_ICONINFORMATION);
static_assert(win32::wmDpiChanged == 0x02E0 && win32::swpNoMove == SWP_NOMOVE &&
              win32::swpNoZOrder == SWP_NOZORDER && win32::swpNoActivate == SWP_NOACTIVATE);
static_assert(sizeof(ScreenRect) == sizeof(RECT) && offsetof(RECT, left) == 0 &&
              offsetof(RECT, top) == 4 && offsetof(RECT, right) == 8 &&
              offsetof(RECT, bottom) == 12);
static_assert(win32::ssEndEllipsis == SS_ENDELLIPSIS && win32::pbmSetPos == PBM_SETPOS &&
              win32::pbmSetRange32 == PBM_SETRANGE32);
static_assert(cbAddString == CB_ADDSTRING && cbSetCurSel == CB_SETCURSEL &&
              cbGetCurSel == CB_GETCURSEL);

// The DPI functions of Windows 10 1607 and later, bound where the system has them.
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetDpiForSystemFunction = UINT(WINAPI*)();

struct WindowFunctions {
    decltype(&GetModuleHandleA) getModuleHandle = nullptr;
    decltype(&SetBkMode) setBkMode = nullptr;
    decltype(&GetDeviceCaps) getDeviceCaps = nullptr;
    decltype(&SetBkColor) setBkColor = nullptr;
    decltype(&GetSysColor) getSysColor = nullptr;
    decltype(&GetSysColorBrush) getSysColorBrush = nullptr;
    decltype(&EnableWindow) enableWindow = nullptr;
    decltype(&SendMessageA) sendMessage = nullptr;
    decltype(&PostMessageA) postMessage = nullptr;
    decltype(&SetWindowTextA) setWindowText = nullptr;
    decltype(&MessageBoxA) messageBox = nullptr;
    decltype(&DestroyWindow) destroyWindow = nullptr;
    decltype(&PostQuitMessage) postQuitMessage = nullptr;
    decltype(&DefWindowProcA) defWindowProc = nullptr;
    decltype(&LoadCursorA) loadCursor = nullptr;
    decltype(&RegisterClassA) registerClass = nullptr;
    decltype(&CreateWindowExA) createWindowEx = nullptr;
    decltype(&ShowWindow) showWindow = nullptr;
    decltype(&UpdateWindow) updateWindow = nullptr;
    decltype(&GetMessageA) getMessage = nullptr;
    decltype(&TranslateMessage) translateMessage = nullptr;
    decltype(&DispatchMessageA) dispatchMessage = nullptr;
    decltype(&SetWindowPos) setWindowPos = nullptr;
    decltype(&GetDC) getDc = nullptr;
    decltype(&ReleaseDC) releaseDc = nullptr;
    GetDpiForWindowFunction getDpiForWindow = nullptr; // absent before Windows 10 1607
    GetDpiForSystemFunction getDpiForSystem = nullptr; // absent before Windows 10 1607
    decltype(&InitCommonControlsEx) initCommonControlsEx = nullptr;
    decltype(&CoInitializeEx) coInitializeEx = nullptr;
    decltype(&CoCreateInstance) coCreateInstance = nullptr;
};

// The taskbar list object and its interface with progress (the system's GUIDs, stated here so
// that no GUID library is needed).
constexpr CLSID taskbarListClass = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID taskbarList3Interface = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

struct WindowLibraries {
    platform::LibraryHandle kernel32;
    platform::LibraryHandle gdi32;
    platform::LibraryHandle user32;
    platform::LibraryHandle comctl32;
    platform::LibraryHandle ole32;
    WindowFunctions functions;
};

// A function-local static is built on first use, so the table exists however early binding starts.
WindowLibraries& libraries() noexcept {
    static WindowLibraries instance;
    return instance;
}

const WindowFunctions& api() noexcept {
    return libraries().functions;
}

// The one window system whose state receives the main window's messages.
Win32WindowSystem* activeSystem = nullptr;
// Win32 calls a window procedure without a pointer to any object of the program, so the state has
// to be reachable from file level.
WindowState* activeState = nullptr;

LRESULT CALLBACK mainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before a Win32WindowSystem exists or after it is destroyed get the
    // default handling.
    if (activeSystem == nullptr || activeState == nullptr) {
        return api().defWindowProc(window, message, wParam, lParam);
    }
    return mainWindowProc(*activeState, *activeSystem, reinterpret_cast<Handle>(window), message,
                          wParam, lParam);
}

// Binds an optional function: it stays null when the library lacks it.
template <typename Function>
void bindOptional(const platform::LibraryHandle& library, const char* name, Function& target) {
    try {
        platform::bindFunction(library, name, target);
    } catch (const LibraryError&) {
        target = nullptr;
    }
}

// Handle holds the same bits as the Win32 handle, so these casts convert nothing and 0 becomes a
// null handle.
HWND hwnd(Handle handle) {
    return reinterpret_cast<HWND>(handle);
}
HDC hdc(Handle handle) {
    return reinterpret_cast<HDC>(handle);
}

} // namespace

void bindWindowFunctions() {
    using platform::bindFunction;
    WindowLibraries& l = libraries();
    WindowFunctions& f = l.functions;
    l.kernel32 = platform::loadLibrary("kernel32");
    bindFunction(l.kernel32, "GetModuleHandleA", f.getModuleHandle);
    l.gdi32 = platform::loadLibrary("gdi32");
    bindFunction(l.gdi32, "SetBkMode", f.setBkMode);
    bindFunction(l.gdi32, "SetBkColor", f.setBkColor);
    bindFunction(l.gdi32, "GetDeviceCaps", f.getDeviceCaps);
    l.user32 = platform::loadLibrary("user32");
    bindFunction(l.user32, "GetSysColor", f.getSysColor);
    bindFunction(l.user32, "GetSysColorBrush", f.getSysColorBrush);
    bindFunction(l.user32, "EnableWindow", f.enableWindow);
    bindFunction(l.user32, "SendMessageA", f.sendMessage);
    bindFunction(l.user32, "PostMessageA", f.postMessage);
    bindFunction(l.user32, "SetWindowTextA", f.setWindowText);
    bindFunction(l.user32, "MessageBoxA", f.messageBox);
    bindFunction(l.user32, "DestroyWindow", f.destroyWindow);
    bindFunction(l.user32, "PostQuitMessage", f.postQuitMessage);
    bindFunction(l.user32, "DefWindowProcA", f.defWindowProc);
    bindFunction(l.user32, "LoadCursorA", f.loadCursor);
    bindFunction(l.user32, "RegisterClassA", f.registerClass);
    bindFunction(l.user32, "CreateWindowExA", f.createWindowEx);
    bindFunction(l.user32, "ShowWindow", f.showWindow);
    bindFunction(l.user32, "UpdateWindow", f.updateWindow);
    bindFunction(l.user32, "GetMessageA", f.getMessage);
    bindFunction(l.user32, "TranslateMessage", f.translateMessage);
    bindFunction(l.user32, "DispatchMessageA", f.dispatchMessage);
    bindFunction(l.user32, "SetWindowPos", f.setWindowPos);
    bindFunction(l.user32, "GetDC", f.getDc);
    bindFunction(l.user32, "ReleaseDC", f.releaseDc);
    bindOptional(l.user32, "GetDpiForWindow", f.getDpiForWindow);
    bindOptional(l.user32, "GetDpiForSystem", f.getDpiForSystem);
    l.comctl32 = platform::loadLibrary("comctl32");
    bindFunction(l.comctl32, "InitCommonControlsEx", f.initCommonControlsEx);
    l.ole32 = platform::loadLibrary("ole32");
    bindFunction(l.ole32, "CoInitializeEx", f.coInitializeEx);
    bindFunction(l.ole32, "CoCreateInstance", f.coCreateInstance);
}

bool initialiseWindowClasses() {
    // COM may refuse (another mode on this thread): then the taskbar button shows no progress.
    api().coInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    return api().initCommonControlsEx(&classes) != FALSE;
}

// One object at a time: a second one would take over the messages of the first, and either
// destructor clears both pointers. The state must outlive the object, as only its address is kept.
Win32WindowSystem::Win32WindowSystem(WindowState& state) noexcept : state_(state) {
    activeSystem = this;
    activeState = &state_;
}

Win32WindowSystem::~Win32WindowSystem() {
    if (taskbar_ != nullptr) {
        static_cast<ITaskbarList3*>(taskbar_)->Release();
    }
    activeSystem = nullptr;
    activeState = nullptr;
}

Handle Win32WindowSystem::moduleHandle() {
    // A null name asks for the module of the running program itself.
    return reinterpret_cast<Handle>(api().getModuleHandle(nullptr));
}

bool Win32WindowSystem::registerClass(const WindowClassSpec& spec) {
    WNDCLASSA windowClass{};
    windowClass.style = spec.style;
    windowClass.lpfnWndProc = mainWindowProcedure;
    windowClass.hInstance = reinterpret_cast<HINSTANCE>(spec.instance);
    // A null instance selects the system's own cursors, and MAKEINTRESOURCEA passes the number in
    // place of a name.
    windowClass.hCursor = api().loadCursor(nullptr, MAKEINTRESOURCEA(spec.cursorId));
    // Win32 accepts a system colour index plus 1 in place of a brush; the 1 keeps index 0 from
    // looking like no brush. colorWindow, 5, is thus passed as 6.
    windowClass.hbrBackground =
        reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(spec.backgroundColor + 1));
    windowClass.lpszClassName = spec.className;
    return api().registerClass(&windowClass) != 0;
}

// Creating a main window sends its first messages before the call returns, so mainWindowProc
// already runs while the caller has no handle yet. For a child window the menu argument carries
// the control id, which comes back in its WM_COMMAND messages.
Handle Win32WindowSystem::createWindow(const WindowSpec& spec) {
    return reinterpret_cast<Handle>(api().createWindowEx(
        spec.exStyle, spec.className, spec.text, spec.style, spec.x, spec.y, spec.width,
        spec.height, hwnd(spec.parent), reinterpret_cast<HMENU>(spec.id),
        reinterpret_cast<HINSTANCE>(spec.instance), nullptr));
}

std::intptr_t Win32WindowSystem::sendText(Handle window, unsigned message, const char* text) {
    // SendMessageA returns only after the message was handled, so text need not outlive the call
    // unless the receiver keeps the pointer.
    return api().sendMessage(hwnd(window), message, 0, reinterpret_cast<LPARAM>(text));
}

std::intptr_t Win32WindowSystem::send(Handle window, unsigned message, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
    return api().sendMessage(hwnd(window), message, wParam, lParam);
}

bool Win32WindowSystem::postMessage(Handle window, unsigned message, std::uintptr_t wParam,
                                    std::intptr_t lParam) noexcept {
    // Reads nothing but the table, so other threads may call it once binding is complete.
    return api().postMessage(hwnd(window), message, wParam, lParam) != FALSE;
}

unsigned Win32WindowSystem::dpi(Handle window) {
    if (window != 0 && api().getDpiForWindow != nullptr) {
        return api().getDpiForWindow(hwnd(window));
    }
    if (api().getDpiForSystem != nullptr) {
        return api().getDpiForSystem();
    }
    const HDC screen = api().getDc(nullptr);
    if (screen == nullptr) {
        return 0;
    }
    const int pixels = api().getDeviceCaps(screen, LOGPIXELSY);
    api().releaseDc(nullptr, screen);
    return pixels > 0 ? static_cast<unsigned>(pixels) : 0;
}

void Win32WindowSystem::setWindowPos(Handle window, int x, int y, int width, int height,
                                     unsigned flags) {
    api().setWindowPos(hwnd(window), nullptr, x, y, width, height, flags);
}

void Win32WindowSystem::setWindowText(Handle window, const char* text) {
    api().setWindowText(hwnd(window), text);
}

void Win32WindowSystem::enableWindow(Handle window, bool enabled) {
    api().enableWindow(hwnd(window), enabled ? TRUE : FALSE);
}

void Win32WindowSystem::showWindow(Handle window, int showCommand) {
    api().showWindow(hwnd(window), showCommand);
}

void Win32WindowSystem::updateWindow(Handle window) {
    // Sends any pending WM_PAINT straight to the window procedure, so the window is painted before
    // the message loop starts.
    api().updateWindow(hwnd(window));
}

void Win32WindowSystem::destroyWindow(Handle window) {
    // WM_DESTROY reaches mainWindowProcedure inside this call, so the state may have changed when
    // it returns.
    api().destroyWindow(hwnd(window));
}

void Win32WindowSystem::postQuitMessage(int exitCode) {
    api().postQuitMessage(exitCode);
}

std::intptr_t Win32WindowSystem::defaultProcedure(Handle window, unsigned message,
                                                  std::uintptr_t wParam, std::intptr_t lParam) {
    return api().defWindowProc(hwnd(window), message, wParam, lParam);
}

void Win32WindowSystem::setBackgroundMode(Handle deviceContext, int mode) {
    api().setBkMode(hdc(deviceContext), mode);
}

void Win32WindowSystem::setBackgroundColor(Handle deviceContext, std::uint32_t color) {
    // The colour is a COLORREF, red in the lowest byte, the same form systemColor returns, so one
    // can be passed to the other unchanged.
    api().setBkColor(hdc(deviceContext), color);
}

std::uint32_t Win32WindowSystem::systemColor(int index) {
    return api().getSysColor(index);
}

Handle Win32WindowSystem::systemColorBrush(int index) {
    return reinterpret_cast<Handle>(api().getSysColorBrush(index));
}

int Win32WindowSystem::messageBox(Handle owner, const char* text, const char* caption,
                                  unsigned type) {
    // The box runs a message loop of its own, so mainWindowProc can be entered again while the
    // caller waits here.
    return api().messageBox(hwnd(owner), text, caption, type);
}

void Win32WindowSystem::runMessageLoop() {
    MSG message{};
    // GetMessageA returns 0 for WM_QUIT, which postQuitMessage requests. The null window and zero
    // range let messages of all this thread's windows through.
    while (api().getMessage(&message, nullptr, 0, 0) != 0) {
        api().translateMessage(&message);
        api().dispatchMessage(&message);
    }
}

void Win32WindowSystem::setTaskbarProgress(Handle window, int permille) noexcept {
    if (!taskbarTried_) {
        taskbarTried_ = true;
        void* made = nullptr;
        if (api().coCreateInstance(taskbarListClass, nullptr, CLSCTX_INPROC_SERVER,
                                   taskbarList3Interface, &made) == S_OK &&
            made != nullptr) {
            auto* list = static_cast<ITaskbarList3*>(made);
            if (list->HrInit() == S_OK) {
                taskbar_ = list;
            } else {
                list->Release();
            }
        }
    }
    if (taskbar_ == nullptr) {
        return; // the system offers no taskbar progress: nothing else changes
    }
    auto* list = static_cast<ITaskbarList3*>(taskbar_);
    if (permille < 0) {
        list->SetProgressState(hwnd(window), TBPF_NOPROGRESS);
        return;
    }
    list->SetProgressState(hwnd(window), TBPF_NORMAL);
    list->SetProgressValue(hwnd(window), static_cast<ULONGLONG>(permille), progressBarRange);
}

} // namespace telmorax::app
