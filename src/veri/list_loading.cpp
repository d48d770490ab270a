#include "veri/list_loading.h"

#include "core/cause_log.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "core/utc_time.h"
#include "downloader/download.h"
#include "lists/list_expiry.h"
#include "lists/list_state.h"
#include "lists/list_state_key.h"
#include "lists/list_trust.h"
#include "lists/signature_list.h"
#include "signature/digest_text.h"
#include "signature/signature.h"
#include "veri/busy_wait.h"
#include "veri/run_context.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

namespace telmorax::veri {
namespace {

constexpr const char* unreadable = "Signatur-Datei konnte nicht gelesen werden!";

// The bound of the list's own signature, unpacked: Base64 of a 2048-bit signature is 344 bytes.
constexpr std::uint64_t maxListSignatureBytes = 64u << 10;

// A list that is not to be trusted or not to be read; its reason is the German line that says
// why, its cause (when there is one) what the cause line adds.
class ListRefused {
public:
    explicit ListRefused(std::string reason, std::string cause = {})
        : reason_(std::move(reason)), cause_(std::move(cause)) {}
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
    [[nodiscard]] const std::string& cause() const noexcept { return cause_; }

private:
    std::string reason_;
    std::string cause_;
};

// Returns bytes as the reason lines name a bound: "64 MiB", "64 KiB", else "N Bytes".
std::string boundText(std::uint64_t bytes) {
    if (bytes % (1u << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes % (1u << 10) == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + " Bytes";
}

// Returns the unpacked file `path` of fetch's server, or nothing when absentIsNothing and the
// server does not have it; stops reading as soon as it would pass maxBytes and raises ListRefused
// with `reason`. The pieces wait as they came and are joined once the whole file is there, so
// that a file beyond the bound never costs more than the bound. Every other failure as
// downloadIfPresent.
std::optional<std::string> boundedDownload(downloader::FetchContext& fetch, const std::string& path,
                                           std::uint64_t maxBytes, const std::string& reason,
                                           bool absentIsNothing) {
    std::vector<std::string> pieces;
    std::uint64_t total = 0;
    const auto take = [&](std::string_view piece) {
        if (total + piece.size() > maxBytes) {
            throw downloader::ContentRefusedError(reason);
        }
        total += piece.size();
        // Pieces of 1 MiB at least, however small the pieces that arrive.
        constexpr std::size_t chunkBytes = 1u << 20;
        if (pieces.empty() || pieces.back().size() + piece.size() > pieces.back().capacity()) {
            pieces.emplace_back().reserve(std::max(chunkBytes, piece.size()));
        }
        pieces.back().append(piece);
    };
    try {
        if (absentIsNothing) {
            if (!downloader::downloadToIfPresent(fetch, path, take)) {
                return std::nullopt;
            }
        } else {
            downloader::downloadTo(fetch, path, take);
        }
    } catch (const downloader::ContentRefusedError&) {
        throw ListRefused(reason, downloader::requestUrl(path, downloader::downloadBaseUrl(fetch),
                                                         true) +
                                      ": more than " + std::to_string(maxBytes) +
                                      " bytes unpacked");
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(total));
    for (std::string& piece : pieces) {
        content += piece;
        std::string().swap(piece);
    }
    return content;
}

// Returns the reading of text by read; a list nested too deep is refused with its line.
template <typename Read> auto readList(Read read, const std::string& text) {
    try {
        return read(text);
    } catch (const lists::ListTooDeepError& error) {
        throw ListRefused("Die Signaturliste ist tiefer als " +
                              std::to_string(lists::maxListDepth) +
                              " Ebenen verschachtelt: sie wird nicht gelesen.",
                          error.message());
    }
}

// Judges the list's bytes with its signature (when the server has one) and the state of the
// server root, and reads its entries only once nothing refused it without reading; keeps what
// was accepted unless use is readOnly. Returns the entries; raises ListRefused, and the errors of
// reading the list.
lists::SignatureList judgedList(RunContext& context, const std::string& json,
                                const std::optional<std::string>& signature, ListStateUse use) {
    LogSink& log = context.log();
    lists::ListEvidence evidence;
    evidence.signaturePresent = signature.has_value();
    if (signature) {
        try {
            evidence.signatureVerified = signature::verifySignature(
                context.publicKey(), signature::digestText(json), strip(*signature), log);
        } catch (const ValueError&) {
            evidence.signatureVerified = false; // not even Base64
        }
    }
    ListFacts facts;
    facts.fetched = true;
    facts.signedList = evidence.signaturePresent && evidence.signatureVerified;
    context.recordListFacts(facts);
    const std::string& stateFile = context.settings().listStateFile;
    const std::string root = downloader::updateServerRoot(context.fetch());
    const lists::AcceptedLists before =
        lists::storedState(lists::readListStates(stateFile, log), lists::listStateKey(root));
    // What needs nothing of the text refuses the list before a byte of it is parsed.
    if (const std::optional<std::string> refusal =
            lists::refusalBeforeReading(evidence, before, context.requireSignedList())) {
        throw ListRefused(*refusal);
    }
    if (evidence.signaturePresent) {
        evidence.members = readList(lists::parseListMembers, json);
        facts.listVersion = evidence.members.listVersion;
        facts.validUntil = evidence.members.validUntil;
        context.recordListFacts(facts);
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const lists::ListVerdict verdict =
        lists::judgeList(evidence, before, context.requireSignedList(), now);
    if (!verdict.accepted) {
        throw ListRefused(verdict.reason);
    }
    lists::SignatureList entries = readList(lists::parseSignatureList, json);
    if (evidence.signaturePresent) {
        logLine(log, "Signaturliste signiert: Listenversion " +
                         std::to_string(*evidence.members.listVersion) + ", g\xC3\xBCltig bis " +
                         utcTimestamp(*evidence.members.validUntil));
        if (const std::optional<std::string> notice =
                lists::expiryNotice(*evidence.members.validUntil, now)) {
            logLine(log, *notice);
        }
    }
    if (use == ListStateUse::readAndWrite && verdict.record != before) {
        try {
            lists::recordListState(stateFile, root, verdict.record);
        } catch (const Error& error) {
            // The list itself is sound; the next run only knows less of what came before.
            logLine(log, "Der Zustand der Signaturlisten konnte nicht gespeichert werden: " +
                             error.message());
        }
    }
    return entries;
}

// The load of init, once: the list taken, or the failure raised; a busy server's answer (429,
// 503) is raised as its ErrorStatusError after its line alone.
void loadList(RunContext& context, std::string_view name, ListStateUse use) {
    LogSink& log = context.log();
    downloader::FetchContext& fetch = context.fetch();
    lists::SignatureList fresh;
    context.recordListFacts({});
    try {
        downloader::logoCheck(fetch);
        const std::optional<std::string> json =
            boundedDownload(fetch, std::string(name), lists::maxListBytes,
                            "Die Signaturliste ist entpackt gr\xC3\xB6\xC3\x9F"
                            "er als " +
                                boundText(lists::maxListBytes) + ": sie wird nicht gelesen.",
                            false);
        const std::optional<std::string> signature = boundedDownload(
            fetch, std::string(name) + ".sig", maxListSignatureBytes,
            "Die Signatur der Signaturliste ist entpackt gr\xC3\xB6\xC3\x9F"
            "er als " +
                boundText(maxListSignatureBytes) + ": sie wird nicht gelesen.",
            true);
        fresh = judgedList(context, *json, signature, use);
    } catch (const CancelledError&) {
        throw; // a stop, not a list that could not be read
    } catch (const ListRefused& refused) {
        logLine(log, unreadable);
        logLine(log, refused.reason());
        if (!refused.cause().empty()) {
            logLine(log, causeLinePrefix + refused.cause());
        }
        throw classed(withCause(ValueError(std::string(unreadable) + "\n" + refused.reason()),
                                refused.cause().empty() ? refused.reason() : refused.cause()),
                      FailureClass::listRejected);
    } catch (const Error& error) {
        if (const auto* status = dynamic_cast<const downloader::ErrorStatusError*>(&error);
            status != nullptr && status->busy()) {
            throw; // the server asks to wait: init decides, the list is not unreadable
        }
        logLine(log, unreadable);
        logCause(log, error);
        // A failure of the network keeps its class; any other leaves the list unread.
        const FailureClass known = failureClassOf(error);
        throw classed(
            withCause(ValueError(std::string(unreadable) + "\n" + error.message()), causeOf(error)),
            known == FailureClass::unknown || known == FailureClass::other
                ? FailureClass::listRejected
                : known);
    } catch (const std::bad_alloc&) {
        logLine(log, unreadable);
        logLine(log, std::string(causeLinePrefix) + "not enough memory");
        throw withCause(ValueError(std::string(unreadable) + "\nnot enough memory"),
                        "not enough memory");
    }
    context.replaceHeldList(std::move(fresh));
    ListFacts facts = context.listFacts();
    facts.accepted = true;
    context.recordListFacts(facts);
}

} // namespace

void init(RunContext& context, std::string_view name, ListStateUse use) {
    logIgnoredSettings(context);
    // A busy server is waited for once, when it asks for no more than maxBusyWait, and asked
    // again; busy once more, or asking for longer, it ends the run.
    for (bool waited = false;; waited = true) {
        try {
            loadList(context, name, use);
            return;
        } catch (const downloader::ErrorStatusError& busy) {
            const std::optional<std::chrono::seconds> wait = busyWaitOf(busy.retryAfter());
            if (waited || !wait) {
                endBusyRun(context.log(), causeOf(busy));
            }
            waitForBusyServer(context.log(), *wait, context.fetch().stopFlag());
        }
    }
}

} // namespace telmorax::veri
