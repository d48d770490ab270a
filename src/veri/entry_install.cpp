// One entry of the update run fetched and put in place: the download streamed into a temporary
// file beside its target, digested as it arrives, verified, and only then moved in (moving aside
// an old file that another process holds).

#include "veri/entry_install.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "downloader/download.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"
#include "signature/concurrent_digest.h"
#include "signature/digest_text.h"
#include "signature/signature.h"
#include "veri/fetch_backoff.h"

#include <optional>

namespace telmorax::veri {

// Where the content of one download goes while it arrives: a temporary file (in the target's
// directory, or its nearest existing ancestor), or, when none can be made there, memory, to be
// written through replaceFile after the check. A failed write of the temporary file is kept as
// the outcome of the write, reported only after the check.
class ArrivingContent {
public:
    explicit ArrivingContent(const std::string& stagingDirectory) {
        if (!stagingDirectory.empty()) {
            try {
                staged_.emplace(stagingDirectory);
                return;
            } catch (const OSError&) {
                // No temporary file there: the content waits in memory.
            }
        }
        inMemory_ = true;
    }

    void take(std::string_view piece) {
        digest_.update(piece);
        if (inMemory_) {
            memory_.append(piece);
        } else if (staged_ && !writeError_) {
            try {
                staged_->write(piece);
            } catch (const Error& error) {
                writeError_ = error.message();
                staged_.reset(); // the temporary file goes at once
            }
        }
    }

    // Returns the digest text of all content taken (once).
    std::string digestText() { return signature::digestText(digest_.finish()); }

    // Puts the checked content in the place of target and returns how; raises the write's error
    // (FileInUseError when another process holds the old file).
    platform::Replacement install(const std::string& target) {
        if (writeError_) {
            throw OSError(*writeError_);
        }
        if (inMemory_) {
            platform::replaceFile(target, memory_);
            return platform::Replacement::direct;
        }
        return staged_->commit(target);
    }

private:
    signature::ConcurrentDigest digest_;
    std::optional<platform::StagedFile> staged_;
    std::optional<std::string> writeError_;
    bool inMemory_ = false;
    std::string memory_;
};

FetchedEntry::FetchedEntry() noexcept = default;
FetchedEntry::FetchedEntry(std::unique_ptr<ArrivingContent> content) noexcept
    : content_(std::move(content)) {}
FetchedEntry::FetchedEntry(EntryFailure failure) noexcept : failure_(std::move(failure)) {}
FetchedEntry::FetchedEntry(FetchedEntry&&) noexcept = default;
FetchedEntry& FetchedEntry::operator=(FetchedEntry&&) noexcept = default;
FetchedEntry::~FetchedEntry() = default;

SweptDirectories sweepOfRun(const lists::SignatureList& list, std::string_view destination) {
    SweptDirectories swept;
    for (const lists::SignatureEntry& entry : list) {
        // A release may name a file like the program's own leftovers; it is the release's file.
        std::string target = asciiLower(lists::targetPath(destination, entry));
        if (platform::isLeftoverFileName(fileNamePart(target))) {
            swept.listed.insert(std::move(target));
        }
    }
    return swept;
}

void removeLeftoversOnce(SweptDirectories& swept, const std::string& directory) noexcept {
    try {
        if (swept.directories.insert(directory).second && platform::isDirectory(directory)) {
            platform::removeLeftovers(directory, [&](std::string_view name) {
                return swept.listed.count(asciiLower(joinPath(directory, name))) > 0;
            });
        }
    } catch (...) {
        // A leftover that stays does not stop the update.
    }
}

namespace {

// Returns the deepest existing directory on the way from the destination to directory (the
// directory itself when it exists; empty when none is known to exist, the current directory of
// an empty destination included): where a download waits for its check while its own directory
// is not made yet. Looked for from the destination down, so that an entry whose directories do
// not exist costs one look however deep it is.
std::string nearestExistingDirectory(std::string_view destination, const std::string& directory) {
    const std::string top = normalizePath(destination);
    std::string deepest;
    std::size_t end = 0; // where the walk down begins
    if (!top.empty()) {
        const bool below = directory.size() > top.size() &&
                           directory.compare(0, top.size(), top) == 0 &&
                           (top.back() == '\\' || directory[top.size()] == '\\');
        if (!below || !platform::isDirectory(top)) {
            return platform::isDirectory(directory) ? directory : std::string();
        }
        deepest = top;
        end = top.size();
    } else if (isAbsolutePath(directory)) {
        return platform::isDirectory(directory) ? directory : std::string();
    }
    while (end < directory.size()) {
        end = directory.find('\\', end + 1);
        std::string candidate = directory.substr(0, end);
        if (!platform::isDirectory(candidate)) {
            break;
        }
        deepest = std::move(candidate);
    }
    return deepest;
}

} // namespace

std::string fileInUseLine(std::string_view target) {
    return "Datei in Verwendung und nicht ersetzbar, bitte Allplan (oder das Programm, das sie "
           "ge\xC3\xB6"
           "ffnet hat) schlie\xC3\x9F"
           "en und die Installation wiederholen: " +
           platform::displayPath(target);
}

std::string stagingDirectory(std::string_view destination, const std::string& target) {
    return nearestExistingDirectory(destination, std::string(directoryPart(target)));
}

FetchedEntry fetchEntryOnce(downloader::FetchContext& fetch, const lists::SignatureEntry& entry,
                            const std::string& staging) {
    auto content = std::make_unique<ArrivingContent>(staging);
    try {
        downloader::downloadTo(fetch, lists::serverPath(entry),
                               [&content](std::string_view piece) { content->take(piece); });
    } catch (const downloader::ErrorStatusError& error) {
        logLine(fetch.log(), "Datei konnte nicht geladen werden: " + entry.Dateiname + " (HTTP " +
                                 error.statusText() + ", " + error.url() + ")");
        return FetchedEntry(EntryFailure{"HTTP " + error.statusText() + ": " + error.url(),
                                         error.statusText(), error.busy(), error.retryAfter()});
    }
    return FetchedEntry(std::move(content));
}

EntryOutcome installFetched(RunContext& context, FetchedEntry& fetched,
                            const lists::SignatureEntry& entry, const std::string& target,
                            EntryFailure* failure) {
    LogSink& log = context.log();
    const auto why = [failure](std::string cause) {
        if (failure != nullptr) {
            failure->cause = std::move(cause);
        }
    };
    ArrivingContent* const content = fetched.content();
    if (content == nullptr) {
        if (failure != nullptr) {
            *failure = fetched.failure();
        }
        return EntryOutcome::downloadFailed;
    }
    const std::string directory(directoryPart(target));
    const std::string digest = content->digestText();
    if (!signature::verifySignature(context.publicKey(), digest, entry.Signatur, log)) {
        logLine(log, "Fehler: " + entry.Dateiname + " Signatur falsch!");
        logLine(log, "Signatur: " + entry.Signatur);
        logLine(log, "Hash: " + digest);
        logLine(log, entry.Sprache + "  " + std::to_string(entry.Jahr));
        why("the download's digest " + digest + " does not verify under the entry's signature");
        return EntryOutcome::signatureWrong;
    }
    if (!directory.empty() && !platform::isDirectory(directory)) {
        try {
            platform::createDirectories(directory);
        } catch (const OSError& error) {
            if (error.code() != platform::errorAlreadyExists) {
                throw;
            }
            // A file where a folder of the entry must be: this entry fails, the run goes on.
            logLine(log, "Fehler beim Schreiben: Ordner kann nicht angelegt werden, dort "
                         "liegt eine Datei: " +
                             platform::displayPath(directory));
            why("a file lies where a folder must be: " + platform::displayPath(directory));
            return EntryOutcome::writeFailed;
        }
    }
    try {
        const platform::Replacement how = content->install(target);
        logLine(log, "Datei ersetzt/angelegt " + entry.Dateiname);
        if (how == platform::Replacement::oldMovedAside) {
            logLine(log, "Alte Datei noch in Verwendung, die neue Version wirkt nach einem "
                         "Neustart von Allplan: " +
                             entry.Dateiname);
        }
        return EntryOutcome::written;
    } catch (const platform::FileInUseError& error) {
        logLine(log, fileInUseLine(target));
        why(causeOf(error));
        return EntryOutcome::inUse;
    } catch (const Error& error) {
        logLine(log, "Fehler beim Schreiben: " + error.message());
        why(causeOf(error));
        return EntryOutcome::writeFailed;
    }
}

EntryOutcome fetchAndInstall(RunContext& context, SweptDirectories& swept,
                             std::string_view destination, const lists::SignatureEntry& entry,
                             const std::string& target, EntryFailure* failure) {
    const std::string staging = stagingDirectory(destination, target);
    if (!staging.empty()) {
        removeLeftoversOnce(swept, staging);
    }
    for (int attempt = 1;; ++attempt) {
        FetchedEntry fetched;
        try {
            fetched = fetchEntryOnce(context.fetch(), entry, staging);
        } catch (const CancelledError&) {
            throw;
        } catch (const Error& error) {
            // The connection failed (refused, reset, dropped, TLS) or its answer did (cut
            // short): again over a new one, after a connection's failure after a pause.
            const bool connection = isConnectionFailure(error);
            if (attempt >= (connection ? connectionTriesPerEntry : answerTriesPerEntry)) {
                throw;
            }
            context.fetch().closeConnection();
            if (connection && !pauseUnlessStopped(backoffPause(attempt, backoffDraw()),
                                                  context.fetch().stopFlag())) {
                throw CancelledError("cancelled");
            }
            continue;
        }
        return installFetched(context, fetched, entry, target, failure);
    }
}

} // namespace telmorax::veri
