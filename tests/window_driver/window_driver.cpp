// telmorax-window-driver: a console helper for the GUI tests. It runs next to the program under
// test (same Wine prefix or Windows session), reads the state of its top-level window, its
// controls and its message boxes through the Win32 API, and drives them by posting messages.
// Every record is one UTF-8 line on stdout; errors go to stderr. The driver is DPI aware: it
// reports rectangles in the screen's pixels.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

#include <commctrl.h>

namespace {

constexpr DWORD defaultTimeoutMs = 20000;
// How long a click waits for its window when it is not there at once.
constexpr DWORD clickWaitMs = 5000;
constexpr DWORD pollIntervalMs = 100;
constexpr UINT answerTimeoutMs = 5000;
constexpr DWORD iconSettleMs = 2000;
constexpr int messageBoxTextId = 0xFFFF;
constexpr std::wstring_view messageBoxClass = L"#32770";

// An operation that failed or a window that did not turn up: exit code 1.
struct Failure {
    std::string message;
};

// A command line the driver does not understand: exit code 2.
struct UsageError {};

// Owns one GDI handle, released by `release` when it goes out of scope.
template <typename Handle, auto release> class Owned {
public:
    // Takes over `handle`; a null handle means that `what` failed.
    Owned(Handle handle, const char* what) : handle_(handle) {
        if (handle_ == nullptr) {
            throw Failure{std::string(what) + " failed"};
        }
    }
    // Releases the handle.
    ~Owned() { release(handle_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    // Returns the handle.
    [[nodiscard]] Handle get() const noexcept { return handle_; }

private:
    Handle handle_;
};

// The screen DC from GetDC(nullptr), a memory DC and a bitmap.
using ScreenDc = Owned<HDC, [](HDC dc) { ReleaseDC(nullptr, dc); }>;
using MemoryDc = Owned<HDC, [](HDC dc) { DeleteDC(dc); }>;
using Bitmap = Owned<HBITMAP, [](HBITMAP bitmap) { DeleteObject(bitmap); }>;

// Creates a 32-bit top-down DIB section and stores where its pixels are.
HBITMAP createDib(int width, int height, const std::uint32_t*& pixels) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels = static_cast<const std::uint32_t*>(bits);
    return bitmap;
}

// A DIB section selected into a memory DC, to draw into and read back. The DC is deleted
// before the bitmap.
class Canvas {
public:
    // Creates a canvas of width x height pixels.
    Canvas(int width, int height)
        : bitmap_(createDib(width, height, pixels_), "CreateDIBSection"),
          dc_(CreateCompatibleDC(nullptr), "CreateCompatibleDC"),
          size_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        SelectObject(dc_.get(), bitmap_.get());
    }

    // Returns the DC to draw with.
    [[nodiscard]] HDC dc() const noexcept { return dc_.get(); }
    // Returns the number of pixels.
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // Returns pixel `index` (row by row) as 0x00RRGGBB; call GdiFlush after drawing.
    [[nodiscard]] std::uint32_t pixel(std::size_t index) const { return pixels_[index] & 0xFFFFFF; }

private:
    const std::uint32_t* pixels_ = nullptr;
    Bitmap bitmap_;
    MemoryDc dc_;
    std::size_t size_;
};

// Converts UTF-16 text to UTF-8.
std::string toUtf8(std::wstring_view text) {
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
    return result;
}

// Quotes text for a record: `"` and `\` escaped with a backslash, control characters as \xNN.
std::string quoted(std::wstring_view text) {
    std::string result = "\"";
    for (const char c : toUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            result += escape;
        } else {
            result += c;
        }
    }
    return result + '"';
}

// Formats a style word as 0x followed by eight hex digits.
std::string hex32(LONG_PTR value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value & 0xFFFFFFFF));
    return text;
}

// Compares two class names as Windows does: ordinal, ignoring case.
bool sameClass(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Returns the class name of a window, or an empty name when the window has gone.
std::wstring className(HWND hwnd) {
    wchar_t name[257];
    return {name, static_cast<std::size_t>(GetClassNameW(hwnd, name, 257))};
}

// Sends a query message without hanging on a program that stopped answering.
LRESULT query(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG, answerTimeoutMs,
                            &result) == 0) {
        throw Failure{"the window did not answer message " + std::to_string(message)};
    }
    return static_cast<LRESULT>(result);
}

// Returns the window's text as the window itself reports it. WM_GETTEXT rather than
// GetWindowTextW: for another process's window that only reads the text stored at creation or
// by DefWindowProc, which is empty for Edit and ComboBox controls.
std::wstring windowText(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(query(hwnd, WM_GETTEXTLENGTH, 0, 0)) + 2, L'\0');
    for (;;) {
        const auto copied = static_cast<std::size_t>(
            query(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
        if (copied + 1 < text.size()) {
            text.resize(copied);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// Checks `condition` every 100 ms until it holds (true) or `timeoutMs` has passed (false).
template <typename Condition> bool waitUntil(DWORD timeoutMs, Condition condition) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(pollIntervalMs);
    }
}

// Finds a top-level window of a class (a visible one; with `visibleOnly` false a hidden one
// when no visible one exists), waiting up to `timeoutMs`. Returns nullptr when there is none.
HWND findTopLevel(std::wstring_view wanted, bool visibleOnly, DWORD timeoutMs = 0) {
    const std::wstring name(wanted);
    HWND found = nullptr;
    waitUntil(timeoutMs, [&] {
        HWND hidden = nullptr;
        for (HWND hwnd = FindWindowExW(nullptr, nullptr, name.c_str(), nullptr); hwnd != nullptr;
             hwnd = FindWindowExW(nullptr, hwnd, name.c_str(), nullptr)) {
            if (IsWindowVisible(hwnd)) {
                found = hwnd;
                return true;
            }
            hidden = hidden != nullptr ? hidden : hwnd;
        }
        found = visibleOnly ? nullptr : hidden;
        return found != nullptr;
    });
    return found;
}

// Finds a top-level window of a class like findTopLevel, failing when there is none.
HWND requireTopLevel(std::wstring_view wanted, bool visibleOnly, DWORD timeoutMs = 0) {
    const HWND hwnd = findTopLevel(wanted, visibleOnly, timeoutMs);
    if (hwnd == nullptr) {
        throw Failure{std::string(visibleOnly ? "no visible" : "no") + " window of class " +
                      toUtf8(wanted) +
                      (timeoutMs > 0 ? " within " + std::to_string(timeoutMs) + " ms" : "")};
    }
    return hwnd;
}

// Returns the direct children of a window from the top of the Z order down, which for
// controls created one after the other is their creation order.
std::vector<HWND> childWindows(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr && children.size() < 65536;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

// Formats the record of a top-level window (outer rectangle in screen coordinates, then the
// height of its client area) or, with a parent, of a child window (rectangle relative to the
// parent's client area).
std::string windowRecord(HWND hwnd, HWND parent = nullptr) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    RECT client{};
    GetClientRect(hwnd, &client);
    std::string record =
        std::string(parent == nullptr ? "window" : "child") + " class=" + toUtf8(className(hwnd));
    record +=
        parent == nullptr ? " title=" : " id=" + std::to_string(GetDlgCtrlID(hwnd)) + " text=";
    return record + quoted(windowText(hwnd)) +
           " style=" + hex32(GetWindowLongPtrW(hwnd, GWL_STYLE)) +
           " exstyle=" + hex32(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)) +
           " x=" + std::to_string(rect.left) + " y=" + std::to_string(rect.top) +
           " w=" + std::to_string(rect.right - rect.left) +
           " h=" + std::to_string(rect.bottom - rect.top) +
           (parent == nullptr ? " ch=" + std::to_string(client.bottom - client.top) : "") +
           " enabled=" + (IsWindowEnabled(hwnd) ? "1" : "0") + "\n";
}

// Formats the items record of a combo box: count, selection and every item's text.
std::string comboItemsRecord(HWND combo) {
    const LRESULT count = query(combo, CB_GETCOUNT, 0, 0);
    if (count == CB_ERR) {
        throw Failure{"CB_GETCOUNT failed"};
    }
    std::string values;
    for (LRESULT item = 0; item < count; ++item) {
        const auto index = static_cast<WPARAM>(item);
        const LRESULT length = query(combo, CB_GETLBTEXTLEN, index, 0);
        std::wstring text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
        const LRESULT copied =
            query(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        if (length == CB_ERR || copied == CB_ERR) {
            throw Failure{"reading the text of combo box item " + std::to_string(item) + " failed"};
        }
        text.resize(static_cast<std::size_t>(copied));
        values += (item == 0 ? "" : ",") + quoted(text);
    }
    const LRESULT selected = query(combo, CB_GETCURSEL, 0, 0);
    return "items id=" + std::to_string(GetDlgCtrlID(combo)) + " count=" + std::to_string(count) +
           " selected=" + std::to_string(selected == CB_ERR ? -1 : selected) + " values=[" +
           values + "]\n";
}

// Formats the position record of a progress bar: its position and range (asked without a
// pointer, which would not reach another process).
std::string progressRecord(HWND bar) {
    return "progress id=" + std::to_string(GetDlgCtrlID(bar)) +
           " pos=" + std::to_string(query(bar, PBM_GETPOS, 0, 0)) +
           " low=" + std::to_string(query(bar, PBM_GETRANGE, TRUE, 0)) +
           " high=" + std::to_string(query(bar, PBM_GETRANGE, FALSE, 0)) + "\n";
}

// Returns how well an icon drawn at the shot's size covers the shot: the share of the icon's
// opaque pixels (the same on black and on white) that the shot shows within a small tolerance.
double iconMatch(const Canvas& shot, HICON icon, int width, int height) {
    const Canvas onBlack(width, height);
    const Canvas onWhite(width, height);
    PatBlt(onBlack.dc(), 0, 0, width, height, BLACKNESS);
    PatBlt(onWhite.dc(), 0, 0, width, height, WHITENESS);
    DrawIconEx(onBlack.dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    DrawIconEx(onWhite.dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    GdiFlush();
    std::size_t opaque = 0;
    std::size_t matching = 0;
    for (std::size_t i = 0; i < shot.size(); ++i) {
        const std::uint32_t colour = onBlack.pixel(i);
        if (colour != onWhite.pixel(i)) {
            continue;
        }
        ++opaque;
        const std::uint32_t seen = shot.pixel(i);
        bool close = true;
        for (int shift = 0; shift < 24; shift += 8) {
            const int difference = static_cast<int>((colour >> shift) & 0xFF) -
                                   static_cast<int>((seen >> shift) & 0xFF);
            close = close && difference <= 24 && difference >= -24;
        }
        matching += close ? 1 : 0;
    }
    return opaque * 4 < shot.size() ? 0.0
                                    : static_cast<double>(matching) / static_cast<double>(opaque);
}

// Names the system icon an SS_ICON static shows. Windows shares the system icons between
// processes, so the handle from STM_GETICON equals our LoadIconW handle. Wine loads a copy per
// process, and a foreign icon cannot be read, so then the pixels on screen are compared with
// each system icon drawn here. Returns nullopt when no system icon matches.
std::optional<std::string> iconName(HWND iconStatic, HICON shown) {
    const struct {
        LPCWSTR resource;
        const char* name;
    } candidates[] = {{IDI_INFORMATION, "information"},
                      {IDI_WARNING, "warning"},
                      {IDI_ERROR, "error"},
                      {IDI_QUESTION, "question"}};
    for (const auto& candidate : candidates) {
        if (LoadIconW(nullptr, candidate.resource) == shown) {
            return candidate.name;
        }
    }
    RECT client{};
    GetClientRect(iconStatic, &client);
    MapWindowPoints(iconStatic, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const ScreenDc screen(GetDC(nullptr), "GetDC for the screen");
    const Canvas shot(width, height);
    if (!BitBlt(shot.dc(), 0, 0, width, height, screen.get(), client.left, client.top, SRCCOPY)) {
        throw Failure{"BitBlt from the screen failed"};
    }
    GdiFlush();
    std::optional<std::string> best;
    double bestScore = 0.95;
    for (const auto& candidate : candidates) {
        const double score = iconMatch(shot, LoadIconW(nullptr, candidate.resource), width, height);
        if (score > bestScore) {
            bestScore = score;
            best = candidate.name;
        }
    }
    return best;
}

// Returns the message box's icon name; an icon not painted yet gets two seconds to show.
std::string messageBoxIcon(const std::vector<HWND>& children) {
    for (const HWND child : children) {
        if (sameClass(className(child), L"Static") &&
            (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            const auto shown = reinterpret_cast<HICON>(query(child, STM_GETICON, 0, 0));
            std::optional<std::string> name;
            if (shown != nullptr) {
                waitUntil(iconSettleMs,
                          [&] { return (name = iconName(child, shown)).has_value(); });
            }
            return name.value_or("none");
        }
    }
    return "none";
}

// Returns the message text: the static with id 0xFFFF, else the first static showing text.
std::wstring messageBoxText(HWND box, const std::vector<HWND>& children) {
    if (const HWND text = GetDlgItem(box, messageBoxTextId); text != nullptr) {
        return windowText(text);
    }
    for (const HWND child : children) {
        if (sameClass(className(child), L"Static")) {
            if (std::wstring text = windowText(child); !text.empty()) {
                return text;
            }
        }
    }
    return {};
}

// msgbox: waits for a message box and formats its caption, text, icon and buttons.
std::string messageBoxRecords(DWORD timeoutMs) {
    const HWND box = requireTopLevel(messageBoxClass, true, timeoutMs);
    const std::vector<HWND> children = childWindows(box);
    std::string records = "msgbox caption=" + quoted(windowText(box)) +
                          " text=" + quoted(messageBoxText(box, children)) +
                          " icon=" + messageBoxIcon(children) + "\n";
    for (const HWND child : children) {
        if (sameClass(className(child), L"Button")) {
            records += "button id=" + std::to_string(GetDlgCtrlID(child)) +
                       " text=" + quoted(windowText(child)) + "\n";
        }
    }
    return records;
}

// dump: formats the window, its direct children in creation order, combo box items and
// progress bar positions.
std::string dumpRecords(std::wstring_view wanted) {
    const HWND hwnd = requireTopLevel(wanted, false);
    std::string records = windowRecord(hwnd);
    for (const HWND child : childWindows(hwnd)) {
        records += windowRecord(child, hwnd);
        if (sameClass(className(child), L"ComboBox")) {
            records += comboItemsRecord(child);
        }
        if (sameClass(className(child), PROGRESS_CLASSW)) {
            records += progressRecord(child);
        }
    }
    return records;
}

// Posts a message; posting never waits for a modal loop that the message opens.
void post(HWND hwnd, UINT message, const char* name) {
    if (!PostMessageW(hwnd, message, 0, 0)) {
        throw Failure{std::string("posting ") + name + " failed"};
    }
}

// click/press: posts BM_CLICK to the control with `id` of the window.
void clickControl(HWND hwnd, int id) {
    const HWND control = GetDlgItem(hwnd, id);
    if (control == nullptr) {
        throw Failure{"no control with id " + std::to_string(id)};
    }
    post(control, BM_CLICK, "BM_CLICK");
}

// dpi: the DPI awareness of the window (0 unaware, 1 system aware, 2 per monitor) and the
// system's DPI as the driver sees it, from the functions of Windows 10 1607 where the system has
// them.
std::string dpiRecord(HWND hwnd) {
    using Context = void*;
    const HMODULE user32 = GetModuleHandleW(L"user32");
    const auto bound = [user32](const char* name) {
        return user32 == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(user32, name));
    };
    const auto forSystem = reinterpret_cast<UINT(WINAPI*)()>(bound("GetDpiForSystem"));
    const auto contextOf =
        reinterpret_cast<Context(WINAPI*)(HWND)>(bound("GetWindowDpiAwarenessContext"));
    const auto awarenessOf =
        reinterpret_cast<int(WINAPI*)(Context)>(bound("GetAwarenessFromDpiAwarenessContext"));
    if (forSystem == nullptr || contextOf == nullptr || awarenessOf == nullptr) {
        throw Failure{"the system lacks GetDpiForSystem or the DPI awareness functions"};
    }
    return "dpi awareness=" + std::to_string(awarenessOf(contextOf(hwnd))) +
           " system=" + std::to_string(forSystem()) + "\n";
}

// Parses a decimal number of at most `limit`; anything else is a usage error.
DWORD parseNumber(std::wstring_view text, DWORD limit) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != text.npos ||
        std::stoull(std::wstring(text)) > limit) {
        throw UsageError{};
    }
    return static_cast<DWORD>(std::stoull(std::wstring(text)));
}

// Runs one command; `args` holds the arguments after the command name. Returns the output.
std::string run(std::wstring_view command, const std::vector<std::wstring_view>& args) {
    const auto expect = [&](std::size_t least, std::size_t most) {
        if (args.size() < least || args.size() > most) {
            throw UsageError{};
        }
    };
    const auto timeout = [&](std::size_t index) {
        return args.size() > index ? parseNumber(args[index], ULONG_MAX) : defaultTimeoutMs;
    };
    if (command == L"wait") {
        expect(1, 2);
        requireTopLevel(args[0], true, timeout(1));
        return "found\n";
    }
    if (command == L"dump") {
        expect(1, 1);
        return dumpRecords(args[0]);
    }
    if (command == L"msgbox") {
        expect(0, 1);
        return messageBoxRecords(timeout(0));
    }
    if (command == L"click" || command == L"press") {
        expect(2, 2);
        const int id = static_cast<int>(parseNumber(args[1], INT_MAX));
        const bool box = command == L"press" && sameClass(args[0], messageBoxClass);
        // A window that was found a moment ago may be missing from Wine's list for an instant:
        // the click waits for it as long as a short wait allows.
        clickControl(requireTopLevel(args[0], box, clickWaitMs), id);
        return command == L"click" ? "clicked\n" : "pressed\n";
    }
    if (command == L"select") {
        expect(3, 3);
        const HWND combo = GetDlgItem(requireTopLevel(args[0], false),
                                      static_cast<int>(parseNumber(args[1], INT_MAX)));
        const auto item = static_cast<WPARAM>(parseNumber(args[2], INT_MAX));
        DWORD_PTR result = 0;
        if (combo == nullptr ||
            !SendMessageTimeoutW(combo, CB_SETCURSEL, item, 0, SMTO_ABORTIFHUNG, 5000, &result) ||
            result != item) {
            throw Failure{"selecting item " + std::to_string(item) + " failed"};
        }
        return "selected\n";
    }
    if (command == L"dpi") {
        expect(1, 1);
        return dpiRecord(requireTopLevel(args[0], false));
    }
    if (command == L"close") {
        expect(1, 1);
        post(requireTopLevel(args[0], false), WM_CLOSE, "WM_CLOSE");
        return "closed\n";
    }
    if (command == L"ping") {
        // Whether the window's thread answers: WM_NULL must come back within the time-out.
        expect(2, 2);
        const HWND hwnd = requireTopLevel(args[0], false);
        const DWORD timeoutMs = timeout(1);
        const ULONGLONG started = GetTickCount64();
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeoutMs,
                                 &result)) {
            throw Failure{"the window did not answer WM_NULL within " + std::to_string(timeoutMs) +
                          " ms"};
        }
        return "answered in " + std::to_string(GetTickCount64() - started) + " ms\n";
    }
    if (command == L"gone") {
        expect(1, 2);
        const DWORD timeoutMs = timeout(1);
        if (!waitUntil(timeoutMs, [&] { return findTopLevel(args[0], false) == nullptr; })) {
            throw Failure{"a window of class " + toUtf8(args[0]) + " still exists after " +
                          std::to_string(timeoutMs) + " ms"};
        }
        return "gone\n";
    }
    throw UsageError{};
}

// Writes text to a stream unchanged.
void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

constexpr std::string_view usage = "usage: telmorax-window-driver wait CLASS [TIMEOUT_MS]\n"
                                   "       telmorax-window-driver dump CLASS\n"
                                   "       telmorax-window-driver click CLASS ID\n"
                                   "       telmorax-window-driver msgbox [TIMEOUT_MS]\n"
                                   "       telmorax-window-driver press CLASS|#32770 ID\n"
                                   "       telmorax-window-driver select CLASS ID ITEM\n"
                                   "       telmorax-window-driver close CLASS\n"
                                   "       telmorax-window-driver dpi CLASS\n"
                                   "       telmorax-window-driver gone CLASS [TIMEOUT_MS]\n"
                                   "       telmorax-window-driver ping CLASS TIMEOUT_MS\n";

} // namespace

// Entry point: runs the command and maps the outcome onto the exit code (0, 1 or 2).
int wmain(int argc, wchar_t* argv[]) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Rectangles as the screen shows them, not as a program unaware of the DPI would see them.
    SetProcessDPIAware();
    try {
        if (argc < 2) {
            throw UsageError{};
        }
        write(stdout, run(argv[1], std::vector<std::wstring_view>(argv + 2, argv + argc)));
        return 0;
    } catch (const UsageError&) {
        write(stderr, usage);
        return 2;
    } catch (const Failure& failure) {
        write(stderr, "telmorax-window-driver: " + failure.message + "\n");
        return 1;
    } catch (const std::exception& error) {
        write(stderr, std::string("telmorax-window-driver: ") + error.what() + "\n");
        return 1;
    }
}
