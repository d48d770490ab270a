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
#include "veri/side_fetch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>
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

// A file of the list as boundedDownload fetched it.
struct FetchedFile {
    std::optional<std::string> content; // nothing: absent, or not modified
    bool notModified = false;           // a 304 to the validators sent: the kept copy is current
    downloader::Validators validators;  // of the answer that brought content
};

// Returns the unpacked file `path` of fetch's server asked with validators (none: as any fetch),
// nothing when absentIsNothing and the server does not have it, notModified for a 304; stops
// reading as soon as it would pass maxBytes and raises ListRefused with `reason`. The pieces wait
// as they came and are joined once the whole file is there, so that a file beyond the bound
// never costs more than the bound. Every other failure as downloadIfPresent.
FetchedFile boundedDownload(downloader::FetchContext& fetch, const std::string& path,
                            std::uint64_t maxBytes, const std::string& reason,
                            bool absentIsNothing, const downloader::Validators& validators = {}) {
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
    FetchedFile fetched;
    try {
        const downloader::ConditionalDownload answer =
            downloader::downloadToConditional(fetch, path, validators, absentIsNothing, take);
        using Outcome = downloader::ConditionalDownload::Outcome;
        if (answer.outcome != Outcome::fetched) {
            fetched.notModified = answer.outcome == Outcome::notModified;
            return fetched;
        }
        fetched.validators = answer.validators;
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
    fetched.content = std::move(content);
    return fetched;
}

// A sink that keeps nothing: the state file's lines come once, with the judging of the list.
class NoLines final : public LogSink {
public:
    void writeLine(std::string_view, LogColour) noexcept override {}
};

// What the state file keeps of a root's last accepted list: the record's copy and the bytes of
// it that match their digests.
struct KeptState {
    lists::KeptCopy stored;                // as the record names it (none: empty)
    std::optional<std::string> list;       // the kept list's bytes, when sound
    std::optional<std::string> signature;  // the kept signature's bytes, when sound
    bool broken = false; // the record names bytes that are missing or changed: none are used
};

// Returns the kept copy of root in the state file at stateFile.
KeptState keptStateOf(const std::string& stateFile, const std::string& root) {
    NoLines none;
    const lists::ListStateFile file = lists::readListStates(stateFile, none);
    const std::string key = lists::listStateKey(root);
    KeptState kept;
    const auto copy = file.copies.find(key);
    if (copy == file.copies.end() || lists::storedState(file, key).unreadable) {
        return kept;
    }
    kept.stored = copy->second;
    if (kept.stored.list) {
        kept.list = lists::readKeptBytes(lists::keptFilePath(stateFile, key, lists::keptListSuffix),
                                         kept.stored.list->digest, lists::maxListBytes);
        kept.broken = !kept.list;
    }
    if (kept.stored.signature && !kept.broken) {
        kept.signature = lists::readKeptBytes(
            lists::keptFilePath(stateFile, key, lists::keptSignatureSuffix),
            kept.stored.signature->digest, maxListSignatureBytes);
        kept.broken = !kept.signature;
    }
    if (kept.broken) {
        kept.list.reset();
        kept.signature.reset();
    }
    return kept;
}

// Returns the validators of file, or none.
downloader::Validators validatorsOf(const std::optional<lists::KeptFile>& file) {
    return file ? downloader::Validators{file->etag, file->lastModified} : downloader::Validators{};
}

// The list and its signature as they came for a run: fresh, or the kept copy after a 304.
struct ListFiles {
    std::string json;
    std::optional<std::string> signature;
    downloader::Validators listValidators;      // to keep with the list; none: not kept
    downloader::Validators signatureValidators; // to keep with the signature; none: not kept
    bool usedKept = false;                      // a 304 made a kept file one of these
};

// Fetches the list `name`, asked with the validators of its sound kept file (none when kept is
// null).
FetchedFile listDownload(downloader::FetchContext& fetch, std::string_view name,
                         const KeptState* kept) {
    const bool useList = kept != nullptr && kept->list.has_value();
    return boundedDownload(
        fetch, std::string(name), lists::maxListBytes,
        "Die Signaturliste ist entpackt gr\xC3\xB6\xC3\x9F"
        "er als " +
            boundText(lists::maxListBytes) + ": sie wird nicht gelesen.",
        false, useList ? validatorsOf(kept->stored.list) : downloader::Validators{});
}

// Fetches the signature of the list `name`, asked as listDownload asks the list.
FetchedFile signatureDownload(downloader::FetchContext& fetch, std::string_view name,
                              const KeptState* kept) {
    const bool useSignature = kept != nullptr && kept->signature.has_value();
    return boundedDownload(
        fetch, std::string(name) + ".sig", maxListSignatureBytes,
        "Die Signatur der Signaturliste ist entpackt gr\xC3\xB6\xC3\x9F"
        "er als " +
            boundText(maxListSignatureBytes) + ": sie wird nicht gelesen.",
        true, useSignature ? validatorsOf(kept->stored.signature) : downloader::Validators{});
}

// The list and its signature fetched side by side with the probe, where the build has HTTP/2:
// each goes as a stream of the connection that the probe opens, when its server speaks HTTP/2.
// What they fetched is taken at their turns, in the order of a run that fetches them one after
// the other.
struct ListAhead {
    ListAhead(downloader::FetchContext& fetch, std::string_view name, const KeptState& kept)
        : listFetch(std::in_place, fetch,
                    [this, name, &kept](downloader::FetchContext& lane) {
                        list = listDownload(lane, name, &kept);
                    }),
          signatureFetch(std::in_place, fetch, [this, name, &kept](downloader::FetchContext& lane) {
              signature = signatureDownload(lane, name, &kept);
          }) {}

    FetchedFile list;
    FetchedFile signature;
    std::optional<SideFetch> listFetch; // after what they fill: they end first
    std::optional<SideFetch> signatureFetch;
};

// Fetches the list `name` and its signature, asked with the validators of the sound files of
// kept (none when kept is null); a 304 takes the kept file, the list's with its line. What ahead
// (may be null) fetched is taken in place of a fetch.
ListFiles fetchListFiles(downloader::FetchContext& fetch, std::string_view name,
                         const KeptState* kept, LogSink& log, ListAhead* ahead = nullptr) {
    const bool useList = kept != nullptr && kept->list.has_value();
    const bool useSignature = kept != nullptr && kept->signature.has_value();
    ListFiles files;
    FetchedFile list = ahead != nullptr && ahead->listFetch->take() ? std::move(ahead->list)
                                                                     : listDownload(fetch, name, kept);
    if (list.notModified && useList) {
        logLine(log, "Signaturliste unver\xC3\xA4ndert (304), die gespeicherte Kopie wird "
                     "gepr\xC3\xBC"
                     "ft.");
        files.json = *kept->list;
        files.listValidators = validatorsOf(kept->stored.list);
        files.usedKept = true;
    } else {
        files.json = std::move(list.content).value_or(std::string());
        files.listValidators = list.validators;
    }
    FetchedFile signature = ahead != nullptr && ahead->signatureFetch->take()
                                ? std::move(ahead->signature)
                                : signatureDownload(fetch, name, kept);
    if (signature.notModified && useSignature) {
        files.signature = kept->signature;
        files.signatureValidators = validatorsOf(kept->stored.signature);
        files.usedKept = true;
    } else {
        files.signature = std::move(signature.content);
        files.signatureValidators = signature.validators;
    }
    return files;
}

// Returns what a run keeps of files and the logo's validators (digests left to judgedList), with
// what kept found sound on disk.
lists::KeptListWrite keptWriteOf(const ListFiles& files, const downloader::Validators& logo,
                                 const KeptState& kept) {
    lists::KeptListWrite write;
    write.listFileSound = kept.list.has_value();
    write.signatureFileSound = kept.signature.has_value();
    write.copy.logo = {logo.etag, logo.lastModified, {}};
    if (!files.listValidators.empty()) {
        write.copy.list = lists::KeptFile{files.listValidators.etag,
                                          files.listValidators.lastModified, {}};
        write.listBytes = files.json;
        if (files.signature && !files.signatureValidators.empty()) {
            write.copy.signature = lists::KeptFile{files.signatureValidators.etag,
                                                   files.signatureValidators.lastModified, {}};
            write.signatureBytes = *files.signature;
        }
    }
    return write;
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
// was accepted (and the kept copy write, when it differs from stored) unless use is readOnly.
// Returns the entries; raises ListRefused, and the errors of reading the list.
lists::SignatureList judgedList(RunContext& context, const std::string& json,
                                const std::optional<std::string>& signature, ListStateUse use,
                                lists::KeptListWrite write, const lists::KeptCopy& stored) {
    LogSink& log = context.log();
    lists::ListEvidence evidence;
    evidence.signaturePresent = signature.has_value();
    const std::string digest = signature::digestText(json);
    if (signature) {
        try {
            evidence.signatureVerified = signature::verifySignature(
                context.publicKey(), digest, strip(*signature), log);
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
    if (!facts.signedList) {
        // Only a verified list is kept, as its record is.
        write = {};
    }
    if (write.copy.list) {
        write.copy.list->digest = digest;
    }
    if (write.copy.signature) {
        write.copy.signature->digest = signature::digestText(write.signatureBytes);
    }
    write.listVersion = evidence.members.listVersion.value_or(0);
    if (use == ListStateUse::readAndWrite && (verdict.record != before || write.copy != stored)) {
        try {
            lists::recordListState(stateFile, root, verdict.record, write);
        } catch (const Error& error) {
            // The list itself is sound; the next run only knows less of what came before.
            logLine(log, "Der Zustand der Signaturlisten konnte nicht gespeichert werden: " +
                             error.message());
        }
    }
    return entries;
}

// Logs that the kept copy did not verify and is dropped.
void dropKept(LogSink& log) {
    logLine(log, "Die gespeicherte Kopie der Signaturliste wird verworfen, die Liste wird ganz "
                 "geladen.");
}

// The load of init, once: the list taken, or the failure raised; a busy server's answer (429,
// 503) is raised as its ErrorStatusError after its line alone.
void loadList(RunContext& context, std::string_view name, ListStateUse use) {
    LogSink& log = context.log();
    downloader::FetchContext& fetch = context.fetch();
    lists::SignatureList fresh;
    context.recordListFacts({});
    try {
        const std::string root = downloader::updateServerRoot(fetch);
        const KeptState kept = keptStateOf(context.settings().listStateFile, root);
        std::optional<ListAhead> ahead;
        if (!downloader::alpnOffer().empty()) {
            try {
                ahead.emplace(fetch, name, kept);
            } catch (const std::system_error&) {
                ahead.reset(); // no thread for it: the list is fetched at its turn
            } catch (const Error&) {
                ahead.reset(); // the client cannot be made: the probe raises it as it would
            }
        }
        const downloader::Validators logo = downloader::logoCheckConditional(
            fetch, downloader::Validators{kept.stored.logo.etag, kept.stored.logo.lastModified});
        if (kept.broken) {
            logLine(log, "Die gespeicherte Kopie der Signaturliste fehlt oder ist ver\xC3\xA4ndert, "
                         "die Liste wird ganz geladen.");
        }
        ListFiles files = fetchListFiles(fetch, name, &kept, log, ahead ? &*ahead : nullptr);
        ahead.reset();
        // A copy whose files are missing or changed is written anew whatever the record says.
        const lists::KeptCopy stored = kept.broken ? lists::KeptCopy{} : kept.stored;
        // A kept copy that is refused (ListRefused) or cannot be read (ValueError) is dropped and
        // the list fetched whole, once.
        bool refusedKept = false;
        try {
            fresh = judgedList(context, files.json, files.signature, use,
                               keptWriteOf(files, logo, kept), stored);
        } catch (const ListRefused&) {
            if (!files.usedKept) {
                throw;
            }
            refusedKept = true;
        } catch (const ValueError&) {
            if (!files.usedKept) {
                throw;
            }
            refusedKept = true;
        }
        if (refusedKept) {
            dropKept(log);
            files = fetchListFiles(fetch, name, nullptr, log);
            fresh = judgedList(context, files.json, files.signature, use,
                               keptWriteOf(files, logo, kept), stored);
        }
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
