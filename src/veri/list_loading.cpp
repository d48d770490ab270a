#include "veri/list_loading.h"

#include "core/cause_log.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "core/utc_time.h"
#include "downloader/download.h"
#include "veri/digest_text.h"
#include "veri/list_state.h"
#include "veri/list_trust.h"
#include "veri/run_context.h"
#include "veri/signature.h"
#include "veri/signature_list.h"

#include <chrono>
#include <new>
#include <optional>

namespace telmorax::veri {
namespace {

constexpr const char* unreadable = "Signatur-Datei konnte nicht gelesen werden!";

// A list that arrived whole but is not to be trusted; its message is the German line that says
// why.
class ListRefused {
public:
    explicit ListRefused(std::string reason) : reason_(std::move(reason)) {}
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// Judges the list's bytes with its signature (when the server has one) and the state of the
// server root; keeps what was accepted unless use is readOnly. Raises ListRefused.
void judge(RunContext& context, const std::string& json,
           const std::optional<std::string>& signature, ListStateUse use) {
    LogSink& log = context.log();
    ListEvidence evidence;
    evidence.signaturePresent = signature.has_value();
    if (signature) {
        try {
            evidence.signatureVerified =
                verifySignature(context.publicKey(), digestText(json), strip(*signature), log);
        } catch (const ValueError&) {
            evidence.signatureVerified = false; // not even Base64
        }
        evidence.members = parseListMembers(json);
    }
    const std::string& stateFile = context.settings().listStateFile;
    const std::string root = downloader::updateServerRoot(context.fetch());
    ListStates states = readListStates(stateFile, log);
    const AcceptedLists before = states.count(root) != 0 ? states[root] : AcceptedLists{};
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const ListVerdict verdict = judgeList(evidence, before, context.requireSignedList(), now);
    if (!verdict.accepted) {
        throw ListRefused(verdict.reason);
    }
    if (evidence.signaturePresent) {
        logLine(log, "Signaturliste signiert: Listenversion " +
                         std::to_string(*evidence.members.listVersion) + ", g\xC3\xBCltig bis " +
                         utcTimestamp(*evidence.members.validUntil));
    }
    if (use == ListStateUse::readAndWrite && verdict.record != before) {
        try {
            recordListState(stateFile, root, verdict.record);
        } catch (const Error& error) {
            // The list itself is sound; the next run only knows less of what came before.
            logLine(log, "Der Zustand der Signaturlisten konnte nicht gespeichert werden: " +
                             error.message());
        }
    }
}

} // namespace

void init(RunContext& context, std::string_view name, ListStateUse use) {
    LogSink& log = context.log();
    downloader::FetchContext& fetch = context.fetch();
    SignatureList fresh;
    try {
        downloader::logoCheck(fetch);
        const std::string json = downloader::download(fetch, name);
        const std::optional<std::string> signature =
            downloader::downloadIfPresent(fetch, std::string(name) + ".sig");
        fresh = parseSignatureList(json);
        judge(context, json, signature, use);
    } catch (const CancelledError&) {
        throw; // a stop, not a list that could not be read
    } catch (const ListRefused& refused) {
        logLine(log, unreadable);
        logLine(log, refused.reason());
        throw withCause(ValueError(std::string(unreadable) + "\n" + refused.reason()),
                        refused.reason());
    } catch (const Error& error) {
        logLine(log, unreadable);
        logCause(log, error);
        throw withCause(ValueError(std::string(unreadable) + "\n" + error.message()),
                        causeOf(error));
    } catch (const std::bad_alloc&) {
        logLine(log, unreadable);
        logLine(log, std::string(causeLinePrefix) + "not enough memory");
        throw withCause(ValueError(std::string(unreadable) + "\nnot enough memory"),
                        "not enough memory");
    }
    context.replaceHeldList(std::move(fresh));
}

} // namespace telmorax::veri
