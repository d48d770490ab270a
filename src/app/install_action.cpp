#include "app/install_action.h"

#include "allplan/allplan.h"
#include "app/run_log.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "veri/signature_list.h"
#include "veri/update_run.h"

#include <array>
#include <chrono>

namespace telmorax::app {

long long versionYear(std::string_view version) {
    return parseDecimal(version.substr(0, version.find('.')));
}

bool install(std::string_view version, std::string_view destination) {
    try {
        veri::init("signaturen.json");
        const long long year = versionYear(version);
        const std::string language = texts::languageCode();
        veri::check(destination, language, year, false, true);
        return true;
    } catch (const Error&) {
        return false;
    }
}

namespace {

// Enables the Install button again when the install handler ends, whatever the outcome.
class EnableAgain {
public:
    EnableAgain(WindowState& state, WindowSystem& system) noexcept
        : state_(state), system_(system) {}
    ~EnableAgain() {
        try {
            system_.enableWindow(state_.installButton, true);
        } catch (...) {
            // A destructor never throws; the button then stays as it is.
        }
    }
    EnableAgain(const EnableAgain&) = delete;
    EnableAgain& operator=(const EnableAgain&) = delete;

private:
    WindowState& state_;
    WindowSystem& system_;
};

} // namespace

void InstallAction::install(WindowState& state, WindowSystem& system) {
    system.enableWindow(state.installButton, false);
    const EnableAgain enableAgain(state, system);
    const auto versionItem = static_cast<int>(system.send(state.versionCombo, cbGetCurSel, 0, 0));
    const auto destinationItem = system.send(state.destinationCombo, cbGetCurSel, 0, 0);
    const auto version = state.versionByItem.find(versionItem);
    if (version == state.versionByItem.end()) {
        throw KeyError("key not found: " + std::to_string(versionItem));
    }
    // A NetManager.xml that cannot be read fails the install like any other cause: the failure
    // box at once, the reason in the log.
    std::string destination;
    std::string cause;
    try {
        const allplan::AllplanTargets targets = allplan::allplanTargets(version->second);
        const std::array<const std::string*, 2> directories{&targets.privateDir,
                                                            &targets.officeDir};
        destination = *directories.at(static_cast<std::size_t>(destinationItem));
    } catch (const IOError& error) {
        cause = "Fehler: " + error.message();
    }
    RunLogFile log(defaultLogFile(),
                   logHeaderLine(std::chrono::system_clock::now(), version->second, destination),
                   {});
    bool ok = false;
    {
        const ScopedLogSink toTheLog(log);
        if (!cause.empty()) {
            logLine(cause);
        } else if (destination.empty()) {
            // Never the current directory: an empty destination is refused.
            logLine("Das Zielverzeichnis konnte nicht bestimmt werden.");
        } else {
            ok = app::install(version->second, destination);
        }
    }
    std::string failureText = state.texts.errorText;
    if (log.intact()) {
        failureText += "\n\n" + texts::windows1252(platform::displayPath(log.path()));
    }
    system.messageBox(0, ok ? state.texts.successText : failureText.c_str(),
                      ok ? state.texts.successCaption : state.texts.errorCaption,
                      win32::mbOk | win32::mbIconInformation);
}

} // namespace telmorax::app
