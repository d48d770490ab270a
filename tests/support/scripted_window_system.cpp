#include "scripted_window_system.h"

#include <stdexcept>

namespace telmorax::testing {

using namespace app;

std::intptr_t ScriptedWindowSystem::deliver(Handle window, unsigned message, std::uintptr_t wParam,
                                            std::intptr_t lParam) {
    return mainWindowProc(state_, *this, window, message, wParam, lParam);
}

// Delivers posted messages in order up to and including the awaited one: with 1, 2 and 3 queued,
// waiting for 2 delivers 1 and 2 and leaves 3. The deadline is fixed once, so the timeout covers
// the whole wait and not each message.
bool ScriptedWindowSystem::deliverPostedUntil(unsigned message, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Posted next{};
        {
            // The lock is held only while a message is taken out. Delivery happens after its
            // release because the window procedure may post again, and postMessage takes the same
            // mutex.
            std::unique_lock lock(postedMutex_);
            if (!postedArrived_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
                return false;
            }
            next = posted_.front();
            posted_.pop_front();
        }
        // A message to a destroyed window is dropped, but it still ends the wait if it is the
        // awaited one.
        if (!find(next.window).destroyed) {
            deliver(next.window, next.message, next.wParam, next.lParam);
        }
        if (next.message == message) {
            return true;
        }
    }
}

ScriptedWindowSystem::Window& ScriptedWindowSystem::byId(std::intptr_t id) {
    for (Window& window : windows) {
        // Top-level windows are passed over, so only a child window can match an id.
        if (window.id == id && window.parent != 0) {
            return window;
        }
    }
    throw std::logic_error("no window with id " + std::to_string(id));
}

ScriptedWindowSystem::Window& ScriptedWindowSystem::find(Handle handle) {
    for (Window& window : windows) {
        if (window.handle == handle) {
            return window;
        }
    }
    throw std::logic_error("no window with handle " + std::to_string(handle));
}

bool ScriptedWindowSystem::registerClass(const WindowClassSpec& spec) {
    calls.push_back("RegisterClassA");
    if (registerFails) {
        return false;
    }
    registered = spec;
    registeredClassName = spec.className;
    return true;
}

Handle ScriptedWindowSystem::createWindow(const WindowSpec& spec) {
    // Handles count up from 0x100 and are never 0, which stands for no parent. They stay unique
    // because destroyWindow marks a window and leaves it in the list.
    const Handle handle = 0x100 + windows.size();
    Window window{};
    window.handle = handle;
    window.exStyle = spec.exStyle;
    window.className = spec.className;
    // Keeps a null text apart from an empty one.
    window.text = spec.text ? std::optional<std::string>(spec.text) : std::nullopt;
    window.style = spec.style;
    window.x = spec.x;
    window.y = spec.y;
    window.width = spec.width;
    window.height = spec.height;
    window.parent = spec.parent;
    window.id = spec.id;
    window.instance = spec.instance;
    // No message reaches the window procedure during creation; a test that needs one delivers it
    // itself.
    windows.push_back(std::move(window));
    calls.push_back("CreateWindowExA " + std::string(spec.className));
    return handle;
}

std::intptr_t ScriptedWindowSystem::sendText(Handle window, unsigned message, const char* text) {
    Window& target = find(window);
    if (message != cbAddString) {
        throw std::logic_error("unexpected text message");
    }
    target.items.emplace_back(text);
    // The index of the new item, 0 for the first, as a combo box reports it.
    return static_cast<std::intptr_t>(target.items.size() - 1);
}

std::intptr_t ScriptedWindowSystem::send(Handle window, unsigned message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
    Window& target = find(window);
    switch (message) {
    case cbSetCurSel:
        // As Windows: an index outside the items clears the selection and reports CB_ERR.
        if (wParam < target.items.size()) {
            target.selection = static_cast<int>(wParam);
            return target.selection;
        }
        target.selection = -1;
        return -1;
    case cbGetCurSel:
        return target.selection;
    case win32::pbmSetRange32: {
        const int previous = target.rangeLow | (target.rangeHigh << 16);
        target.rangeLow = static_cast<int>(wParam);
        target.rangeHigh = static_cast<int>(lParam);
        return previous;
    }
    case win32::pbmSetPos: {
        const int previous = target.position;
        target.position = static_cast<int>(wParam);
        return previous;
    }
    default:
        throw std::logic_error("unexpected message " + std::to_string(message));
    }
}

bool ScriptedWindowSystem::postMessage(Handle window, unsigned message, std::uintptr_t wParam,
                                       std::intptr_t lParam) noexcept {
    // The function is noexcept, so a failure to queue, such as lack of memory, is reported as
    // false.
    try {
        {
            const std::lock_guard lock(postedMutex_);
            posted_.push_back({window, message, wParam, lParam});
        }
        // Notifies after the lock is released, so the woken thread can take it at once.
        postedArrived_.notify_one();
        return true;
    } catch (...) {
        return false;
    }
}

unsigned ScriptedWindowSystem::dpi(Handle window) {
    if (window == 0) {
        return systemDpi;
    }
    find(window);
    return mainWindowDpi != 0 && window == windows.at(0).handle ? mainWindowDpi : systemDpi;
}

void ScriptedWindowSystem::setWindowPos(Handle window, int x, int y, int width, int height,
                                        unsigned flags) {
    Window& target = find(window);
    if ((flags & win32::swpNoMove) == 0) {
        target.x = x;
        target.y = y;
    }
    target.width = width;
    target.height = height;
    calls.push_back("SetWindowPos " + std::to_string(window) + " " + std::to_string(x) + "," +
                    std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height) +
                    " " + std::to_string(flags));
}

void ScriptedWindowSystem::setWindowText(Handle window, const char* text) {
    Window& target = find(window);
    target.text = text;
    target.texts.emplace_back(text);
    if (target.parent == 0) {
        titles.emplace_back(text);
    }
    calls.push_back("SetWindowTextA " + std::to_string(window) + " " + text);
}

void ScriptedWindowSystem::enableWindow(Handle window, bool enabled) {
    find(window).enabled = enabled;
    calls.push_back(std::string("EnableWindow ") + (enabled ? "TRUE" : "FALSE"));
}

void ScriptedWindowSystem::showWindow(Handle window, int showCommand) {
    calls.push_back("ShowWindow " + std::to_string(window) + " " + std::to_string(showCommand));
}

void ScriptedWindowSystem::updateWindow(Handle window) {
    calls.push_back("UpdateWindow " + std::to_string(window));
}

void ScriptedWindowSystem::destroyWindow(Handle window) {
    calls.push_back("DestroyWindow " + std::to_string(window));
    // Marked before the message goes out, so the window procedure already finds the window
    // destroyed while it handles wmDestroy. The delivery is direct and is finished when this
    // method returns.
    find(window).destroyed = true;
    deliver(window, win32::wmDestroy);
}

void ScriptedWindowSystem::postQuitMessage(int exitCode) {
    calls.push_back("PostQuitMessage " + std::to_string(exitCode));
    // Only sets a flag: the running step finishes, and the loop looks at the flag before the next
    // one.
    quit_ = true;
}

std::intptr_t ScriptedWindowSystem::defaultProcedure(Handle window, unsigned message,
                                                     std::uintptr_t, std::intptr_t) {
    calls.push_back("DefWindowProcA " + std::to_string(message));
    // As in Windows, closing a window by default destroys it, which delivers wmDestroy before this
    // returns.
    if (message == win32::wmClose) {
        destroyWindow(window);
        return 0;
    }
    // A value other than 0 lets a test see that the default result was passed on.
    return 0x5A;
}

void ScriptedWindowSystem::setBackgroundMode(Handle deviceContext, int mode) {
    calls.push_back("SetBkMode " + std::to_string(deviceContext) + " " + std::to_string(mode));
}

void ScriptedWindowSystem::setBackgroundColor(Handle deviceContext, std::uint32_t color) {
    calls.push_back("SetBkColor " + std::to_string(deviceContext) + " " + std::to_string(color));
}

int ScriptedWindowSystem::messageBox(Handle owner, const char* text, const char* caption,
                                     unsigned type) {
    boxes.push_back(
        {owner, text, caption ? std::optional<std::string>(caption) : std::nullopt, type});
    // The value of IDOK, as if the user had pressed OK.
    return 1;
}

void ScriptedWindowSystem::setTaskbarProgress(Handle, int permille) noexcept {
    try {
        taskbar.push_back(permille);
    } catch (...) {
        // The double records what it can, as the system would show what it can.
    }
}

void ScriptedWindowSystem::runMessageLoop() {
    calls.push_back("message loop");
    for (const Step& step : script) {
        // Steps left after the quit are skipped. The flag is not cleared here, so a second run
        // would execute no step.
        if (quit_) {
            break;
        }
        step(*this);
    }
    // A real loop would wait forever at this point; the exception turns that into a test failure.
    if (!quit_) {
        throw std::logic_error("the script ended while the message loop was still waiting");
    }
}

} // namespace telmorax::testing
