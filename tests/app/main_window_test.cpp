#include "allplan/allplan.h"
#include "app/install_action.h"
#include "app/main_window.h"
#include "app/window_scale.h"
#include "files.h"
#include "scoped_environment.h"
#include "scripted_window_system.h"
#include "test_registry.h"

#include <array>
#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::ScriptedWindowSystem;
using Items = std::vector<std::string>;

constexpr unsigned long buttonStyle = 0x40000000 | 0x10000000 | 0x00010000 | 0x1;
constexpr unsigned long labelStyle = 0x40000000 | 0x10000000;
constexpr unsigned long comboStyle = 0x40000000 | 0x10000000 | 0x00010000 | 0x3;
constexpr unsigned long statusStyle = 0x40000000 | 0x10000000 | 0x4000; // SS_ENDELLIPSIS
constexpr unsigned long progressBarStyle = 0x40000000 | 0x10000000;

ScriptedWindowSystem::Step click(std::intptr_t id) {
    return [id](ScriptedWindowSystem& s) {
        s.deliver(s.windows.at(0).handle, win32::wmCommand, static_cast<std::uintptr_t>(id),
                  static_cast<std::intptr_t>(s.byId(id).handle));
    };
}

ScriptedWindowSystem::Step closeBox() {
    return [](ScriptedWindowSystem& s) { s.deliver(s.windows.at(0).handle, win32::wmClose); };
}

class MainWindow : public ::testing::Test {
protected:
    void install(const std::string& version) {
        registry.setText(allplan::installRootKey(version), "ProgramDataDrive", "C:");
    }

    int run() { return runMainWindow(state, system); }

    telmorax::testing::TestRegistry registry;
    ScopedEnvironmentVariable lang{"LANG", "de_DE.UTF-8"};
    ScopedEnvironmentVariable language{"LANGUAGE", std::nullopt};
    ScopedEnvironmentVariable locale{"LOCALE", std::nullopt};
    WindowState state;
    ScriptedWindowSystem system{state};
};

struct ExpectedWindow {
    std::string_view className;
    std::optional<std::string_view> text;
    std::intptr_t id;
    int x, y, width, height;
    unsigned long style, exStyle;
};

void expectWindows(const ScriptedWindowSystem& system, std::string_view title,
                   std::string_view install, std::string_view cancel,
                   std::string_view destination, std::string_view status = "",
                   std::string_view below = "") {
    const int useDefault = static_cast<int>(0x80000000);
    const ExpectedWindow expected[] = {
        {"TELMORAXMainWin", title, 0, useDefault, useDefault, 325, 240, 0x00080000, 0},
        {"BUTTON", install, 1001, 25, 90, 125, 30, buttonStyle, 0},
        {"BUTTON", cancel, 1002, 175, 90, 125, 30, buttonStyle, 0},
        {"STATIC", "Allplan Version:", 0, 25, 27, 125, 20, labelStyle, 0x20},
        {"COMBOBOX", std::nullopt, 2001, 150, 25, 150, 60, comboStyle, 0},
        {"STATIC", destination, 0, 25, 52, 125, 20, labelStyle, 0x20},
        {"COMBOBOX", std::nullopt, 2002, 150, 50, 150, 60, comboStyle, 0},
        // Below the seven, in the height the window gained: the status line, the bar and the
        // line of the bytes.
        {"STATIC", status, 3001, 25, 130, 275, 20, statusStyle, 0x20},
        {"msctls_progress32", std::nullopt, 3002, 25, 152, 275, 16, progressBarStyle, 0},
        {"STATIC", below, 3003, 25, 172, 275, 20, statusStyle, 0x20},
    };
    ASSERT_EQ(system.windows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& w = system.windows[i];
        const auto& e = expected[i];
        SCOPED_TRACE("window " + std::to_string(i + 1));
        EXPECT_EQ(w.className, e.className);
        EXPECT_EQ(w.text.has_value(), e.text.has_value());
        if (e.text) {
            EXPECT_EQ(w.text.value_or(""), *e.text);
        }
        EXPECT_EQ(w.id, e.id);
        EXPECT_EQ(w.x, e.x);
        EXPECT_EQ(w.y, e.y);
        EXPECT_EQ(w.width, e.width);
        EXPECT_EQ(w.height, e.height);
        EXPECT_EQ(w.style, e.style);
        EXPECT_EQ(w.exStyle, e.exStyle);
        EXPECT_EQ(w.parent, i == 0 ? 0 : system.windows[0].handle);
        EXPECT_EQ(w.instance, system.moduleValue);
    }
}

TEST_F(MainWindow, BothVersionsInGermanAndCancelEndsWithZero) {
    install("2025.0");
    install("2026.0");
    system.script = {[this](ScriptedWindowSystem& s) {
                         for (const auto& [item, version] : state.versionByItem) {
                             s.versionByItemSeen.push_back(std::to_string(item) + "=" + version);
                         }
                     },
                     click(cancelButtonId)};
    EXPECT_EQ(run(), 0);

    ASSERT_TRUE(system.registered);
    EXPECT_EQ(system.registered->style, 3u);
    EXPECT_EQ(system.registered->instance, system.moduleValue);
    EXPECT_EQ(system.registered->cursorId, 32512);
    EXPECT_EQ(system.registered->backgroundColor + 1, 6);
    EXPECT_EQ(system.registeredClassName, "TELMORAXMainWin");
    expectWindows(system, "TELMORAX 2.0 Installation f\xFCr Allplan ", "&Installieren",
                  "&Abbrechen", "installieren in:");
    EXPECT_EQ(system.byId(versionComboId).items, (Items{"2025.0", "2026.0"}));
    EXPECT_EQ(system.byId(versionComboId).selection, 0);
    EXPECT_EQ(system.byId(destinationComboId).items, (Items{"Privat", "B\xFCro"}));
    EXPECT_EQ(system.byId(destinationComboId).selection, 0);
    EXPECT_EQ(system.byId(progressBarId).rangeLow, 0);
    EXPECT_EQ(system.byId(progressBarId).rangeHigh, 1000);
    EXPECT_EQ(system.byId(progressBarId).position, 0);
    EXPECT_TRUE(system.byId(installButtonId).enabled);
    EXPECT_EQ(system.versionByItemSeen, (Items{"0=2025.0", "1=2026.0"}));
    EXPECT_TRUE(state.versionByItem.empty()); // released after the loop
    EXPECT_TRUE(system.boxes.empty());
    EXPECT_TRUE(system.windows[0].destroyed);

    const auto& calls = system.calls;
    const auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    const std::string main = std::to_string(system.windows[0].handle);
    EXPECT_LT(at("ShowWindow " + main + " 1"), at("UpdateWindow " + main));
    EXPECT_LT(at("UpdateWindow " + main), at("message loop"));
    EXPECT_LT(at("message loop"), at("DestroyWindow " + main));
    EXPECT_LT(at("DestroyWindow " + main), at("PostQuitMessage 0"));
}

TEST_F(MainWindow, OnlyAllplan2026IsItemZeroAndSelected) {
    install("2026.0");
    system.script = {[this](ScriptedWindowSystem& s) {
                         s.versionByItemSeen.push_back(state.versionByItem.at(0));
                         EXPECT_EQ(state.versionByItem.count(1), 0u);
                     },
                     closeBox()};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(system.byId(versionComboId).items, Items{"2026.0"});
    EXPECT_EQ(system.byId(versionComboId).selection, 0);
    EXPECT_EQ(system.versionByItemSeen, Items{"2026.0"});
}

TEST_F(MainWindow, NoVersionDisablesInstallAndTheCloseBoxEndsWithZero) {
    system.script = {click(installButtonId), closeBox()};
    EXPECT_EQ(run(), 0);
    expectWindows(system, "TELMORAX 2.0 Installation f\xFCr Allplan ", "&Installieren",
                  "&Abbrechen", "installieren in:", "Kein Allplan gefunden.",
                  "Gesucht: Allplan 2025 und 2026.");
    EXPECT_TRUE(system.byId(versionComboId).items.empty());
    EXPECT_EQ(system.byId(versionComboId).selection, -1);
    EXPECT_FALSE(system.byId(installButtonId).enabled);
    EXPECT_EQ(system.byId(destinationComboId).items.size(), 2u);
    EXPECT_EQ(system.byId(destinationComboId).selection, 0);
    EXPECT_TRUE(system.boxes.empty());
}

TEST_F(MainWindow, FrenchTexts) {
    install("2025.0");
    const ScopedEnvironmentVariable french("LANG", "fr_CH.UTF-8");
    system.script = {closeBox()};
    EXPECT_EQ(run(), 0);
    expectWindows(system, "TELMORAX 2.0 Installation pour Allplan ", "&Installer", "&Annuler",
                  "Installer dans:");
    EXPECT_EQ(system.byId(destinationComboId).items, (Items{"Priv\xE9", "Bureau"}));
}

TEST_F(MainWindow, NoVersionSaysSoInTheStatusLineInTheWindowsLanguage) {
    const struct {
        const char* lang;
        std::string_view status;
        std::string_view below;
    } cases[] = {
        {"de_DE.UTF-8", "Kein Allplan gefunden.", "Gesucht: Allplan 2025 und 2026."},
        {"fr_CH.UTF-8", "Aucun Allplan trouv\xE9.", "Recherch\xE9 : Allplan 2025 et 2026."},
        {"it_CH.UTF-8", "Nessun Allplan trovato.", "Cercati: Allplan 2025 e 2026."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        const ScopedEnvironmentVariable chosen("LANG", c.lang);
        WindowState fresh;
        ScriptedWindowSystem window{fresh};
        window.script = {closeBox()};
        EXPECT_EQ(runMainWindow(fresh, window), 0);
        EXPECT_EQ(window.byId(statusLineId).text, std::string(c.status));
        EXPECT_EQ(window.byId(bytesLineId).text, std::string(c.below));
        EXPECT_FALSE(window.byId(installButtonId).enabled);
    }
    // With a version found, the status line is empty.
    install("2026.0");
    system.script = {closeBox()};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(system.byId(statusLineId).text, "");
}

TEST_F(MainWindow, ALookAtTheRunSetsTheStatusLineTheBarAndTheTaskbarButtonNotTheCaption) {
    install("2025.0");
    veri::RunProgress halfway;
    halfway.number = 2;
    halfway.count = 4;
    halfway.fileName = "Beispiel.pyd";
    halfway.fileBytes = 18'800'000;
    halfway.fileSize = 40'000'000;
    halfway.fileSeconds = 18.6;
    halfway.runBytes = 30'000'000;
    halfway.runSize = 120'000'000;
    const veri::RunProgress at2 = halfway;
    const struct {
        const char* lang;
        std::string_view title, loading, bytes;
    } cases[] = {
        {"de_DE.UTF-8", "TELMORAX 2.0 Installation f\xFCr Allplan ", "Signaturliste wird geladen...",
         "18,8 von 40,0 MB - noch 21 s"},
        {"fr_CH.UTF-8", "TELMORAX 2.0 Installation pour Allplan ",
         "Chargement de la liste des signatures...", "18,8 sur 40,0 Mo - encore 21 s"},
        {"it_CH.UTF-8", "Installazione di TELMORAX 2.0 per Allplan ",
         "Caricamento dell'elenco delle firme...", "18,8 di 40,0 MB - ancora 21 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        const ScopedEnvironmentVariable chosen("LANG", c.lang);
        WindowState fresh;
        ScriptedWindowSystem window{fresh};
        window.script = {[&](ScriptedWindowSystem& s) {
                             showProgress(s.state(), s, veri::RunProgress{});
                             EXPECT_EQ(s.byId(statusLineId).text, std::string(c.loading));
                             EXPECT_EQ(s.byId(bytesLineId).text, "");
                             EXPECT_EQ(s.byId(progressBarId).position, 0);
                             showProgress(s.state(), s, halfway);
                             EXPECT_EQ(s.byId(statusLineId).text, "2/4 Beispiel.pyd");
                             EXPECT_EQ(s.byId(bytesLineId).text, std::string(c.bytes));
                             // The bar by the entries, and within the second by its bytes:
                             // (1 + 18.8 / 40) of 4, whatever the run's bytes say.
                             EXPECT_EQ(s.byId(progressBarId).position, 367);
                             halfway.fileBytes = 40'000'000; // its transfer has ended
                             showProgress(s.state(), s, halfway);
                             EXPECT_EQ(s.byId(progressBarId).position, 500);
                             halfway.number = 3; // the next one, its size not known yet
                             halfway.fileBytes = 0;
                             halfway.fileSize = -1;
                             showProgress(s.state(), s, halfway);
                             EXPECT_EQ(s.byId(progressBarId).position, 500);
                             EXPECT_EQ(s.byId(statusLineId).text, "3/4 Beispiel.pyd");
                             EXPECT_EQ(s.byId(bytesLineId).text, "") << "no byte yet";
                             halfway = at2;
                         },
                         closeBox()};
        EXPECT_EQ(runMainWindow(fresh, window), 0);
        EXPECT_EQ(window.taskbar, (std::vector<int>{0, 367, 500, 500}));
        EXPECT_TRUE(window.titles.empty()) << "the caption stays the window title";
        EXPECT_EQ(window.windows[0].text, std::string(c.title));
    }
}

TEST_F(MainWindow, AFailedClassRegistrationEndsAtOnceWithOne) {
    system.registerFails = true;
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(system.windows.empty());
    EXPECT_TRUE(system.boxes.empty());
}

class FailingInstall final : public InstallHandler {
public:
    void install(WindowState& state, WindowSystem& system) override {
        ++calls;
        system.enableWindow(state.installButton, false);
        throw IOError("cannot open: C:\\ProgramData\\ETC\\NetManager.xml");
    }
    int calls = 0;
};

TEST_F(MainWindow, AnErrorEscapingAHandlerIsShownAfterTheLoopAndEndsWithOne) {
    install("2025.0");
    FailingInstall failing;
    state.installer = &failing;
    system.script = {click(installButtonId),
                     [](ScriptedWindowSystem& s) {
                         // The window goes on answering messages.
                         EXPECT_TRUE(s.boxes.empty());
                         EXPECT_FALSE(s.windows[0].destroyed);
                         EXPECT_EQ(s.deliver(s.windows[0].handle, win32::wmCtlColorStatic, 0xDC),
                                   0xB000 + 5);
                     },
                     closeBox()};
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(failing.calls, 1);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].owner, 0u);
    EXPECT_EQ(system.boxes[0].caption, std::nullopt);
    EXPECT_EQ(system.boxes[0].type, 0u);
    EXPECT_EQ(system.boxes[0].text, "Error: unhandled exception: cannot open: "
                                    "C:\\ProgramData\\ETC\\NetManager.xml [IOError]\n");
}

class FaultingInstall final : public InstallHandler {
public:
    void install(WindowState&, WindowSystem&) override {
        const std::array<int, 2> two{};
        (void)two.at(2); // a fault of the C++ library, as an index outside a table gives
    }
};

TEST_F(MainWindow, AFaultOfTheCppLibraryNeverLeavesTheWindowProcedure) {
    install("2025.0");
    FaultingInstall faulting;
    state.installer = &faulting;
    system.script = {click(installButtonId), closeBox()};
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text.rfind("Error: unhandled exception: ", 0), 0u);
    EXPECT_NE(system.boxes[0].text.find(" [IndexError]\n"), std::string::npos)
        << system.boxes[0].text;
}

TEST_F(MainWindow, AnErrorEscapingTheMainBodyIsShownAndEndsWithOne) {
    if (!telmorax::testing::TestRegistry::isExportFile()) {
        GTEST_SKIP() << "only a registry export file can be unreadable";
    }
    const telmorax::testing::TemporaryDirectory dir;
    const auto file = dir.path() / "broken.reg";
    telmorax::testing::writeFile(file, "not a registry export\n");
    const ScopedEnvironmentVariable broken("TELMORAX_REGISTRY_FILE", file.string());
    system.script = {closeBox()};
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(
        system.boxes[0].text,
        "Error: unhandled exception: " + file.string() +
            ":1: expected the header \"Windows Registry Editor Version 5.00\" [ValueError]\n");
    EXPECT_TRUE(system.windows.size() == 5u) << "the error came while filling the version list";
}

TEST_F(MainWindow, TheWindowProcedureTable) {
    system.script = {[](ScriptedWindowSystem& s) {
        const Handle main = s.windows[0].handle;
        s.calls.clear();
        EXPECT_EQ(s.deliver(main, win32::wmCtlColorStatic, 0xDC, 0x77), 0xB005);
        EXPECT_EQ(s.calls,
                  (Items{"SetBkMode 220 1", "SetBkColor 220 " + std::to_string(0xF0F0F5)}));
        s.calls.clear();
        EXPECT_EQ(s.deliver(main, win32::wmCommand, 2001 | (1u << 16), 0), 0);
        EXPECT_EQ(s.deliver(main, win32::wmCommand, 2002 | (9u << 16), 0), 0);
        EXPECT_TRUE(s.calls.empty());
        EXPECT_EQ(s.deliver(main, 0x000F /* WM_PAINT */, 1, 2), 0x5A);
        EXPECT_EQ(s.calls, Items{"DefWindowProcA 15"});
        // The high word of wParam does not matter for Cancel.
        s.deliver(main, win32::wmCommand, 1002 | (0xFFFFu << 16), 0);
    }};
    EXPECT_EQ(run(), 0);
}

// The windows that one run of the main window creates with the system at a DPI (closed at once).
std::vector<ScriptedWindowSystem::Window> windowsAt(unsigned dpi) {
    WindowState state;
    ScriptedWindowSystem system{state};
    system.systemDpi = dpi;
    system.script = {closeBox()};
    EXPECT_EQ(runMainWindow(state, system), 0);
    EXPECT_EQ(state.dpi, dpi);
    return system.windows;
}

// Expects every window to have the position and size of the same window at 96 DPI scaled to dpi
// (a default position stays), and everything else the same.
void expectScaled(const std::vector<ScriptedWindowSystem::Window>& windows,
                  const std::vector<ScriptedWindowSystem::Window>& at96, unsigned dpi) {
    ASSERT_EQ(windows.size(), at96.size());
    const auto scale = [dpi](int value) {
        return value == win32::cwUseDefault ? value : scaledToDpi(value, dpi);
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& w = windows[i];
        const auto& base = at96[i];
        SCOPED_TRACE("window " + std::to_string(i + 1) + " at " + std::to_string(dpi) + " DPI");
        EXPECT_EQ(w.x, scale(base.x));
        EXPECT_EQ(w.y, scale(base.y));
        EXPECT_EQ(w.width, scale(base.width));
        EXPECT_EQ(w.height, scale(base.height));
        EXPECT_EQ(w.className, base.className);
        EXPECT_EQ(w.text, base.text);
        EXPECT_EQ(w.id, base.id);
        EXPECT_EQ(w.style, base.style);
        EXPECT_EQ(w.exStyle, base.exStyle);
    }
}

TEST_F(MainWindow, EveryWindowTakesItsLayoutScaledToTheSystemDpi) {
    install("2025.0");
    const auto at96 = windowsAt(96);
    ASSERT_GE(at96.size(), 10u);
    for (const unsigned dpi : {120u, 144u, 168u, 192u}) {
        expectScaled(windowsAt(dpi), at96, dpi);
    }
    // At 144 DPI, one and a half times the layout, halves rounded up.
    const auto at144 = windowsAt(144);
    const int useDefault = static_cast<int>(0x80000000);
    const std::array<std::array<int, 4>, 10> expected{{{useDefault, useDefault, 488, 360},
                                                      {38, 135, 188, 45},
                                                      {263, 135, 188, 45},
                                                      {38, 41, 188, 30},
                                                      {225, 38, 225, 90},
                                                      {38, 78, 188, 30},
                                                      {225, 75, 225, 90},
                                                      {38, 195, 413, 30},
                                                      {38, 228, 413, 24},
                                                      {38, 258, 413, 30}}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(i + 1));
        EXPECT_EQ((std::array<int, 4>{at144[i].x, at144[i].y, at144[i].width, at144[i].height}),
                  expected[i]);
    }
}

TEST_F(MainWindow, AMainWindowPlacedAtAnotherDpiTakesItsSizeAndItsChildrenFollow) {
    install("2025.0");
    const auto at96 = windowsAt(96);
    system.systemDpi = 96;
    system.mainWindowDpi = 120;
    system.script = {closeBox()};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(state.dpi, 120u);
    const auto& main = system.windows.at(0);
    EXPECT_EQ(main.x, static_cast<int>(0x80000000)); // the place stays the system's choice
    EXPECT_EQ(main.width, 406);
    EXPECT_EQ(main.height, 300);
    const std::string resize =
        "SetWindowPos " + std::to_string(main.handle) + " 0,0 406x300 " +
        std::to_string(win32::swpNoMove | win32::swpNoZOrder | win32::swpNoActivate);
    EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), resize), 1);
    const std::vector children(system.windows.begin() + 1, system.windows.end());
    expectScaled(children, {at96.begin() + 1, at96.end()}, 120);
}

TEST_F(MainWindow, DpiChangedMovesTheWindowToTheSuggestedRectangleAndRescalesEveryChild) {
    install("2025.0");
    install("2026.0");
    const auto at96 = windowsAt(96);
    const std::vector childrenAt96(at96.begin() + 1, at96.end());
    system.script = {
        [&](ScriptedWindowSystem& s) {
            const Handle main = s.windows.at(0).handle;
            const std::vector<ScriptedWindowSystem::Window> before = s.windows;
            const struct {
                unsigned dpi;
                ScreenRect suggested;
            } changes[] = {{144, {200, 100, 700, 380}},
                           {192, {-1900, 40, -1250, 400}},
                           {96, {10, 20, 335, 195}},
                           {120, {0, 0, 406, 219}}};
            for (const auto& change : changes) {
                SCOPED_TRACE("to " + std::to_string(change.dpi) + " DPI");
                s.calls.clear();
                const std::uintptr_t both = change.dpi | (change.dpi << 16);
                EXPECT_EQ(s.deliver(main, win32::wmDpiChanged, both,
                                    reinterpret_cast<std::intptr_t>(&change.suggested)),
                          0);
                const auto& r = change.suggested;
                EXPECT_EQ((std::array<int, 4>{s.windows[0].x, s.windows[0].y, s.windows[0].width,
                                              s.windows[0].height}),
                          (std::array<int, 4>{r.left, r.top, r.right - r.left, r.bottom - r.top}));
                const std::vector children(s.windows.begin() + 1, s.windows.end());
                expectScaled(children, childrenAt96, change.dpi);
                EXPECT_EQ(s.calls.size(), s.windows.size()) << "one move per window";
                EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "DefWindowProcA 736"), 0);
                EXPECT_EQ(s.state().dpi, change.dpi);
            }
            // Nothing else changed: texts, items, selection, enabled state.
            for (std::size_t i = 0; i < before.size(); ++i) {
                EXPECT_EQ(s.windows[i].text, before[i].text);
                EXPECT_EQ(s.windows[i].items, before[i].items);
                EXPECT_EQ(s.windows[i].selection, before[i].selection);
                EXPECT_EQ(s.windows[i].enabled, before[i].enabled);
            }
        },
        closeBox()};
    EXPECT_EQ(run(), 0);
}

} // namespace
} // namespace telmorax::app
