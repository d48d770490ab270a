#include "downloader/download.h"

#include "core/cause_log.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "downloader/fetch_context.h"
#include "downloader/http/response.h"
#include "downloader/http/retry_after.h"
#include "downloader/http/url.h"
#include "downloader/http_client.h"
#include "gzip/gzip.h"

#include <new>
#include <optional>

namespace telmorax::downloader {
namespace {

const std::string separatorLine(47, '*');
constexpr const char* networkError = "Netzwerkfehler: Verbindung wurde verweigert.";
constexpr const char* unpackError = "Fehler beim Entpacken: Kompression fehlgeschlagen.";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Logs the network line and the line with the proxy's own error and raises the network error.
[[noreturn]] void proxyFailed(LogSink& log, const ProxyError& error) {
    logLine(log, networkError);
    logCause(log, error);
    throw withCauseOf(OSError(networkError), error, FailureClass::proxyRefused);
}

// Logs the busy line of error's server (with the cause line) and returns the error of it.
ErrorStatusError busyFailure(FetchContext& fetch, const ErrorStatusError& error) {
    const std::string line =
        serverBusyLine(serverNameOf(fetch.serverRootSetting()), error.retryAfter());
    logLine(fetch.log(), line);
    logCause(fetch.log(), error);
    return withCauseOf(
        ErrorStatusError(line, error.url(), error.statusText(), error.status(), error.retryAfter()),
        error, FailureClass::serverBusy);
}

} // namespace

std::string serverNameOf(std::string_view root) {
    const Url url = parseUrl(root);
    if (url.host.empty()) {
        return std::string(root);
    }
    const std::string host =
        url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    return url.port.empty() ? host : host + ":" + url.port;
}

std::string serverBusyLine(std::string_view server, std::optional<std::chrono::seconds> retryAfter) {
    std::string line = "Server ausgelastet: " + std::string(server);
    if (!retryAfter) {
        return line + ".";
    }
    const long long seconds = retryAfter->count();
    return line + " bittet, es in " + std::to_string(seconds) +
           (seconds == 1 ? " Sekunde" : " Sekunden") + " erneut zu versuchen.";
}

bool isUpdateServerRoot(std::string_view root) {
    const Url url = parseUrl(root);
    const bool portOk =
        url.port.empty() ||
        (url.port.find_first_not_of("0123456789") == std::string::npos && url.port.size() <= 5);
    return url.scheme == "https" && root.rfind("https://", 0) == 0 && !url.host.empty() &&
           url.userInfo.empty() && portOk && !url.path.empty() && url.path.back() == '/' &&
           root.find_first_of("?#") == std::string_view::npos;
}

std::string updateServerRoot(const FetchContext& fetch) {
    const std::string& root = fetch.serverRootSetting();
    if (!isUpdateServerRoot(root)) {
        throw ValueError("invalid update server root: " + root);
    }
    return root;
}

std::string downloadBaseUrl(const FetchContext& fetch) {
    return updateServerRoot(fetch) + "software/allplan/";
}

std::string percentEncodePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size() * 3);
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += "%20";
        } else if (byte == '/') {
            encoded += '/'; // "%2F" turned back into "/"
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string requestUrl(std::string_view path, std::string_view baseUrl, bool addGzSuffix) {
    std::string withSuffix(path);
    if (addGzSuffix) {
        withSuffix += ".gz";
    }
    return std::string(baseUrl) + percentEncodePath(withSuffix);
}

namespace {

// The fetch of asyncProc, with the body handed to sink; with absentIsNothing, a final 404 Not
// Found or 410 Gone returns false instead of the error.
// A conditional fetch (answer not null) sends the validators and tells answer of the outcome.
bool fetchInto(FetchContext& fetch, std::string_view path, std::string_view baseUrl,
               bool addGzSuffix, bool absentIsNothing, BodySink& sink,
               ConditionalAnswer* answer = nullptr, const Validators& validators = {}) {
    HttpClient& client = fetch.client(); // before any line: its TLS context may fail
    LogSink& log = fetch.log();
    const std::string url = requestUrl(path, baseUrl, addGzSuffix);
    try {
        logLine(log, separatorLine);
        logLine(log, "URL " + url);
        logLine(log, separatorLine);
        if (answer != nullptr) {
            *answer = client.getConditional(url, validators, sink);
        } else {
            client.get(url, sink);
        }
        return true;
    } catch (const HttpRequestError& error) {
        if (absentIsNothing && (error.status() == 404 || error.status() == 410)) {
            return false;
        }
        logLine(log, "HttpRequestError");
        std::optional<std::chrono::seconds> retryAfter;
        if (isBusyStatus(error.status())) {
            retryAfter = retryAfterDelay(
                error.retryAfter(),
                std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        }
        throw withCauseOf(
            ErrorStatusError("HttpRequestError", url, error.message(), error.status(), retryAfter),
            error, FailureClass::other);
    }
}

// The body of a download as it arrives: unpacked when it is gzip data (decided on its first three
// bytes), passed on as it is otherwise, to content.
class UnpackingSink final : public BodySink {
public:
    UnpackingSink(const std::function<void(std::string_view)>& content, LogSink& log)
        : content_(content), log_(log) {}

    void take(std::string_view piece) override {
        if (!decided_) {
            head_.append(piece);
            if (head_.size() < 3) {
                return;
            }
            decide();
            return;
        }
        pass(piece);
    }

    // Ends the body: a short one is passed on as it is, a gzip member must have ended.
    void finish() {
        if (!decided_) {
            decide();
        }
        if (gunzip_) {
            unpacking([&] { gunzip_->finish(); });
        }
    }

private:
    void decide() {
        decided_ = true;
        if (gzip::isGzip(head_)) {
            gunzip_.emplace(content_);
        }
        const std::string head = std::move(head_);
        if (!head.empty()) {
            pass(head);
        }
    }

    void pass(std::string_view piece) {
        if (gunzip_) {
            unpacking([&] { gunzip_->feed(piece); });
        } else {
            content_(piece);
        }
    }

    // Runs a step of the unpacking; its failure is the one line of a download that cannot be
    // unpacked.
    template <typename Step> void unpacking(Step step) {
        try {
            step();
        } catch (const DecompressionError& error) {
            logLine(log_, unpackError);
            throw withCause(DecompressionError(unpackError), causeOf(error));
        }
    }

    const std::function<void(std::string_view)>& content_;
    LogSink& log_;
    std::string head_;
    bool decided_ = false;
    std::optional<gzip::GunzipStream> gunzip_;
};

// The download of download, with the content handed to content as it arrives; with
// absentIsNothing, a file the server does not have returns false.
bool fetchFileInto(FetchContext& fetch, std::string_view path, bool absentIsNothing,
                   const std::function<void(std::string_view)>& content,
                   ConditionalAnswer* answer = nullptr, const Validators& validators = {}) {
    std::string slashed(path);
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
        }
    }
    LogSink& log = fetch.log();
    try {
        UnpackingSink body(content, log);
        if (!fetchInto(fetch, slashed, downloadBaseUrl(fetch), true, absentIsNothing, body, answer,
                       validators)) {
            return false;
        }
        if (answer != nullptr && answer->notModified) {
            return true; // no body: nothing to unpack
        }
        body.finish();
        return true;
    } catch (const CancelledError&) {
        throw; // a stop, not a failure of the download
    } catch (const ContentRefusedError&) {
        throw; // the caller's own refusal, which it reports
    } catch (const ErrorStatusError& error) {
        if (error.busy()) {
            throw busyFailure(fetch, error);
        }
        logLine(log, networkError);
        logCause(log, error);
        throw withCauseOf(ErrorStatusError(networkError, error.url(), error.statusText(),
                                           error.status()),
                          error, FailureClass::other);
    } catch (const ProxyError& error) {
        proxyFailed(log, error);
    } catch (const OSError& error) {
        logLine(log, networkError);
        logCause(log, error);
        // A failure of the network layer: the server cannot be reached (or is lost).
        throw withCauseOf(OSError(networkError, error.code()), error, FailureClass::unreachable);
    } catch (const DecompressionError& error) {
        // The unpack line came first; the cause names what was fetched and what zlib said.
        logLine(log, std::string(unexpectedErrorLine) + error.message());
        const std::string cause = requestUrl(slashed, downloadBaseUrl(fetch), true) + ": " +
                                  causeOf(error);
        const ValueError failure = withCause(ValueError(unexpectedErrorLine), cause);
        logCause(log, failure);
        throw failure;
    } catch (const Error& error) {
        logLine(log, std::string(unexpectedErrorLine) + error.message());
        logFurtherCause(log, error);
        throw withCauseOf(ValueError(unexpectedErrorLine), error, FailureClass::other);
    } catch (const std::bad_alloc&) {
        logLine(log, std::string(unexpectedErrorLine) + "not enough memory");
        throw ValueError(unexpectedErrorLine);
    }
}

} // namespace

std::string asyncProc(FetchContext& fetch, std::string_view path, std::string_view baseUrl,
                      bool addGzSuffix) {
    BodyText body;
    fetchInto(fetch, path, baseUrl, addGzSuffix, false, body);
    return std::move(body.text);
}

std::string download(FetchContext& fetch, std::string_view path) {
    // Grows as the body does (powers of two within the 1 GiB bound), never to twice the bound.
    BodyText content;
    fetchFileInto(fetch, path, false, [&content](std::string_view piece) { content.take(piece); });
    return std::move(content.text);
}

std::optional<std::string> downloadIfPresent(FetchContext& fetch, std::string_view path) {
    BodyText content;
    if (!fetchFileInto(fetch, path, true,
                       [&content](std::string_view piece) { content.take(piece); })) {
        return std::nullopt;
    }
    return std::move(content.text);
}

void downloadTo(FetchContext& fetch, std::string_view path,
                const std::function<void(std::string_view)>& content) {
    fetchFileInto(fetch, path, false, content);
}

bool downloadToIfPresent(FetchContext& fetch, std::string_view path,
                         const std::function<void(std::string_view)>& content) {
    return fetchFileInto(fetch, path, true, content);
}

ConditionalDownload downloadToConditional(FetchContext& fetch, std::string_view path,
                                          const Validators& validators, bool absentIsNothing,
                                          const std::function<void(std::string_view)>& content) {
    ConditionalAnswer answer;
    if (!fetchFileInto(fetch, path, absentIsNothing, content, &answer, validators)) {
        return {ConditionalDownload::Outcome::absent, {}};
    }
    if (answer.notModified) {
        return {ConditionalDownload::Outcome::notModified, {}};
    }
    return {ConditionalDownload::Outcome::fetched, std::move(answer.validators)};
}

Validators logoCheckConditional(FetchContext& fetch, const Validators& kept) {
    BodyText body;
    ConditionalAnswer answer;
    try {
        fetchInto(fetch, logoPath, updateServerRoot(fetch), false, false, body, &answer, kept);
    } catch (const ProxyError& error) {
        proxyFailed(fetch.log(), error);
    } catch (OSError& error) {
        // The network layer's failure: the server cannot be reached.
        if (failureClassOf(error) == FailureClass::unknown) {
            error.setFailureClass(FailureClass::unreachable);
        }
        throw;
    }
    if (answer.notModified || !body.text.empty()) {
        logLine(fetch.log(), "Updater wird verwendet");
    }
    if (answer.notModified) {
        return kept;
    }
    return body.text.empty() ? Validators{} : answer.validators;
}

void logoCheck(FetchContext& fetch) {
    std::string body;
    try {
        body = asyncProc(fetch, logoPath, updateServerRoot(fetch), false);
    } catch (const ErrorStatusError& error) {
        if (error.busy()) {
            throw busyFailure(fetch, error);
        }
        throw;
    } catch (const ProxyError& error) {
        proxyFailed(fetch.log(), error);
    } catch (OSError& error) {
        // The network layer's failure: the server cannot be reached.
        if (failureClassOf(error) == FailureClass::unknown) {
            error.setFailureClass(FailureClass::unreachable);
        }
        throw;
    }
    if (!body.empty()) {
        logLine(fetch.log(), "Updater wird verwendet");
    }
}

} // namespace telmorax::downloader
