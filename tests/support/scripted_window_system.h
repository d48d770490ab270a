#pragma once

#include "app/main_window.h"
#include "app/window_system.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::testing {

// A double of the window functions: it records every window and call, keeps the combo boxes'
// items and selection as Windows does, and runs a script of steps as the message loop.
class ScriptedWindowSystem final : public app::WindowSystem {
public:
    struct Window {
        app::Handle handle;
        unsigned long exStyle;
        std::string className;
        std::optional<std::string> text;
        unsigned long style;
        int x, y, width, height;
        app::Handle parent;
        std::intptr_t id;
        app::Handle instance;
        bool enabled = true;
        bool destroyed = false;
        std::vector<std::string> items;
        int selection = -1;
        // A progress bar's range (PBM_SETRANGE32) and position (PBM_SETPOS).
        int rangeLow = 0, rangeHigh = 100, position = 0;
        // Every text given with SetWindowTextA, in order.
        std::vector<std::string> texts;
    };
    struct Box {
        app::Handle owner;
        std::string text;
        std::optional<std::string> caption;
        unsigned type;
    };
    using Step = std::function<void(ScriptedWindowSystem&)>;

    explicit ScriptedWindowSystem(app::WindowState& state) : state_(state) {}

    // Delivers a message to the main window procedure and returns its result.
    std::intptr_t deliver(app::Handle window, unsigned message, std::uintptr_t wParam = 0,
                          std::intptr_t lParam = 0);
    // Delivers the messages posted to the main window, in their order, as they come (waiting for
    // them), until one with the given number has been delivered; false when none came within
    // the time-out.
    bool deliverPostedUntil(unsigned message,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Returns the window state that the double delivers to.
    app::WindowState& state() noexcept { return state_; }
    // Returns the window created with a control id (or the main window for id 0 and class).
    Window& byId(std::intptr_t id);

    app::Handle moduleHandle() override { return moduleValue; }
    bool registerClass(const app::WindowClassSpec& spec) override;
    app::Handle createWindow(const app::WindowSpec& spec) override;
    std::intptr_t sendText(app::Handle window, unsigned message, const char* text) override;
    std::intptr_t send(app::Handle window, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam) override;
    bool postMessage(app::Handle window, unsigned message, std::uintptr_t wParam,
                     std::intptr_t lParam) noexcept override;
    unsigned dpi(app::Handle window) override;
    void setWindowPos(app::Handle window, int x, int y, int width, int height,
                      unsigned flags) override;
    void setWindowText(app::Handle window, const char* text) override;
    void enableWindow(app::Handle window, bool enabled) override;
    void showWindow(app::Handle window, int showCommand) override;
    void updateWindow(app::Handle window) override;
    void destroyWindow(app::Handle window) override;
    void postQuitMessage(int exitCode) override;
    std::intptr_t defaultProcedure(app::Handle window, unsigned message, std::uintptr_t wParam,
                                   std::intptr_t lParam) override;
    void setBackgroundMode(app::Handle deviceContext, int mode) override;
    void setBackgroundColor(app::Handle deviceContext, std::uint32_t color) override;
    std::uint32_t systemColor(int index) override { return 0x00F0F0F0u + index; }
    app::Handle systemColorBrush(int index) override { return 0xB000 + index; }
    int messageBox(app::Handle owner, const char* text, const char* caption,
                   unsigned type) override;
    void runMessageLoop() override;
    void setTaskbarProgress(app::Handle window, int permille) noexcept override;

    app::Handle moduleValue = 0x400000;
    bool registerFails = false;
    std::optional<app::WindowClassSpec> registered;
    std::string registeredClassName;
    std::vector<Window> windows;
    std::vector<Box> boxes;
    std::vector<std::string> calls;
    std::vector<Step> script;
    // Looked at by steps: the window state while the loop runs.
    std::vector<std::string> versionByItemSeen;
    // The DPI of the system, and of the main window once it exists (0: the system's).
    unsigned systemDpi = 96;
    unsigned mainWindowDpi = 0;
    // Every caption the main window was given with SetWindowTextA, in order.
    std::vector<std::string> titles;
    // Every value given to the taskbar button's progress, in order (-1: none).
    std::vector<int> taskbar;

private:
    struct Posted {
        app::Handle window;
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    Window& find(app::Handle handle);

    app::WindowState& state_;
    bool quit_ = false;
    // The queue of posted messages, filled from any thread.
    std::mutex postedMutex_;
    std::condition_variable postedArrived_;
    std::deque<Posted> posted_;
};

} // namespace telmorax::testing
