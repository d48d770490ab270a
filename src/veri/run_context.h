#pragma once

#include "core/progress_log.h"
#include "downloader/fetch_context.h"
#include "downloader/tls/ca_search.h"
#include "lists/signature_list.h"
#include "settings/settings.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::veri {

// What the last load of the signature list learnt of the list it fetched, whether it was taken
// or not (for the run's report).
struct ListFacts {
    bool fetched = false;  // the list arrived whole
    bool signedList = false; // its own signature verified with the context's key
    bool accepted = false; // it became the held list
    std::optional<std::int64_t> listVersion;            // "Listenversion", when read
    std::optional<std::chrono::sys_seconds> validUntil; // "GueltigBis", when read
};

// What the load of the list, the update run and the removal of outdated versions work with: the
// settings, the public key of the signature check, whether only signed lists are taken, the
// fetches' shared state (TLS context, kept connection), the held signature list and the sink of
// the progress lines. The window and telmorax-cli make one for the process, the tests one for
// each case. Used by one thread at a time.
class RunContext {
public:
    // Makes the context of program (its name as the user agent of the fetches gives it: "telmorax"
    // for the window, "telmorax-cli"), whose fetches take their proxy from the environment's in
    // settings; log must outlive it or be replaced by useLog before it ends.
    RunContext(settings::Settings settings, std::string publicKeyPem, bool requireSignedList,
               downloader::CaSearch caSearch, LogSink& log, std::string_view program = "telmorax");
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    // Returns the settings the context was made with.
    [[nodiscard]] const settings::Settings& settings() const noexcept { return settings_; }

    // Returns the PEM text of the public keys that every signature is checked with (one key, or
    // several one after another: a signature verifies under any of them).
    [[nodiscard]] const std::string& publicKey() const noexcept { return publicKey_; }

    // Returns true when an unsigned signature list is refused.
    [[nodiscard]] bool requireSignedList() const noexcept { return requireSignedList_; }

    // Returns the state of the fetches.
    [[nodiscard]] downloader::FetchContext& fetch() noexcept { return fetch_; }

    // Returns the held list (empty until the first successful load).
    [[nodiscard]] const lists::SignatureList& heldList() const noexcept { return heldList_; }

    // Makes list the held list, replacing the earlier one as a whole.
    void replaceHeldList(lists::SignatureList list) noexcept { heldList_ = std::move(list); }

    // Empties the held list.
    void releaseHeldList() noexcept { heldList_.clear(); }

    // Returns what the last load of the list learnt of it (nothing before the first load).
    [[nodiscard]] const ListFacts& listFacts() const noexcept { return listFacts_; }

    // Keeps facts as what the last load learnt of its list.
    void recordListFacts(ListFacts facts) noexcept { listFacts_ = facts; }

    // Returns how the update run spreads its work (settings::runParallelism unless changed).
    [[nodiscard]] const settings::RunParallelism& parallelism() const noexcept {
        return parallelism_;
    }

    // Makes the update runs from now on fetch over parallelism.fetchConnections connections and
    // digest on parallelism.digestThreads threads (each at least 1).
    void useParallelism(settings::RunParallelism parallelism) noexcept {
        parallelism_ = {std::max(parallelism.fetchConnections, 1),
                        std::max(parallelism.digestThreads, 1)};
    }

    // Returns the sink of the progress lines.
    [[nodiscard]] LogSink& log() const noexcept { return fetch_.log(); }

    // Sends the progress lines from now on to log.
    void useLog(LogSink& log) noexcept { fetch_.useLog(log); }

private:
    settings::Settings settings_;
    std::string publicKey_;
    bool requireSignedList_;
    downloader::FetchContext fetch_;
    lists::SignatureList heldList_;
    ListFacts listFacts_;
    settings::RunParallelism parallelism_;
};

// Sends a context's progress lines to another sink for the lifetime of the object, then back to
// the one before.
class ScopedRunLog {
public:
    ScopedRunLog(RunContext& context, LogSink& log) noexcept;
    ~ScopedRunLog();
    ScopedRunLog(const ScopedRunLog&) = delete;
    ScopedRunLog& operator=(const ScopedRunLog&) = delete;

private:
    RunContext& context_;
    LogSink& previous_;
};

// Returns the checks of the registry's settings by the downloader's rules: an update server root
// as downloader::updateServerRoot takes it, a proxy URL as --proxy takes it.
settings::SettingChecks settingChecks();

// Writes to the context's log the line of each malformed registry value that its settings
// skipped (the start of each run); returns nothing.
void logIgnoredSettings(const RunContext& context);

// Returns the context of the shipped program named program ("telmorax", "telmorax-cli"): the
// settings in force (settings::currentSettings), the built-in public keys and rule for unsigned
// lists, the CA bundle looked for beside the program and along PATH, and log as the sink.
RunContext programRunContext(LogSink& log, std::string_view program);

} // namespace telmorax::veri
