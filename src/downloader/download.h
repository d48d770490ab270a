#pragma once

// Module downloader itself: asyncProc, download, downloadIfPresent, downloadTo and
// downloadToIfPresent (whose content may refuse what arrives with ContentRefusedError, which
// reaches the caller unchanged), logoCheck, the request URL and its percent-encoding, the update
// server root. Each takes the FetchContext (fetch_context.h), so a load and its update run share
// one connection.

#include "downloader/fetch_context.h"

#include "core/errors.h"
#include "downloader/http/request.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// Returns true for the statuses of a server that asks to be left alone for a while: 429 Too Many
// Requests and 503 Service Unavailable.
constexpr bool isBusyStatus(int status) noexcept { return status == 429 || status == 503; }

// Returns host[:port] of the update server root root as written there ("localhost:8443"), for
// the lines that name the server; root itself when it has no host.
std::string serverNameOf(std::string_view root);

// Returns the line of a busy answer of server: "Server ausgelastet: SERVER bittet, es in N
// Sekunden erneut zu versuchen." with the wait that its Retry-After asked for, else "Server
// ausgelastet: SERVER.".
std::string serverBusyLine(std::string_view server, std::optional<std::chrono::seconds> retryAfter);

// The OSError of a fetch whose server answered with an error status (400-599), with the request
// URL, the status line and, for a busy server, the wait its Retry-After asks for beside its
// message.
class ErrorStatusError final : public OSError {
public:
    ErrorStatusError(std::string message, std::string url, std::string statusText, int status = 0,
                     std::optional<std::chrono::seconds> retryAfter = std::nullopt)
        : OSError(std::move(message)), url_(std::move(url)), statusText_(std::move(statusText)),
          status_(status), retryAfter_(retryAfter) {}

    // Returns the URL that was asked for.
    [[nodiscard]] const std::string& url() const noexcept { return url_; }

    // Returns the status line's code and text, for example "404 Not Found".
    [[nodiscard]] const std::string& statusText() const noexcept { return statusText_; }

    // Returns the status code, for example 404 (0 when not known).
    [[nodiscard]] int status() const noexcept { return status_; }

    // Returns true when the server said it is busy (isBusyStatus).
    [[nodiscard]] bool busy() const noexcept { return isBusyStatus(status_); }

    // Returns the wait that the answer's Retry-After asked for (nothing when it gave none or a
    // malformed one).
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const noexcept {
        return retryAfter_;
    }

private:
    std::string url_;
    std::string statusText_;
    int status_;
    std::optional<std::chrono::seconds> retryAfter_;
};

// The ValueError that the content of downloadTo raises to refuse what arrives (more of it than the
// caller takes, say): it ends the download and reaches the caller unchanged, without a line.
class ContentRefusedError final : public ValueError {
public:
    using ValueError::ValueError;
};

// Returns true when root is an update server root: an absolute https URL with a host, an
// optional port and a path ending in "/", no user, query or fragment; never throws.
bool isUpdateServerRoot(std::string_view root);

// Returns the update server's root URL of fetch, checked: an absolute https URL with a host, an
// optional port and a path ending in "/", no user, query or fragment; raises ValueError otherwise.
std::string updateServerRoot(const FetchContext& fetch);

// Returns updateServerRoot(fetch) followed by "software/allplan/", below which every file lies.
std::string downloadBaseUrl(const FetchContext& fetch);

// The image that logoCheck fetches, relative to the server root.
inline constexpr std::string_view logoPath = "fileadmin/user_upload/Logo_Pythonparts_web.png";

// Returns path percent-encoded byte by byte ("A"-"Z", "a"-"z", "0"-"9", "-", ".", "_", "~" stay,
// a space becomes "%20", every other byte "%XX"), with "%2F" turned back into "/".
std::string percentEncodePath(std::string_view path);

// Returns the request URL: baseUrl and the percent-encoded path, with ".gz" appended to the path
// when addGzSuffix is true.
std::string requestUrl(std::string_view path, std::string_view baseUrl, bool addGzSuffix);

// Returns the body of a GET for the request URL of path below baseUrl, after writing the URL
// between two separator lines to fetch's log, with fetch's kept client (a failed fetch closes its
// connection); raises ErrorStatusError "HttpRequestError", after its line, for a status of
// 400-599 (with the wait of its Retry-After read at the time of the answer), and every other
// error of the client unchanged.
std::string asyncProc(FetchContext& fetch, std::string_view path, std::string_view baseUrl,
                      bool addGzSuffix);

// Returns the file at path below downloadBaseUrl (asked for with ".gz"), unpacked when the body
// is gzip data; raises OSError for a failure of the network (ErrorStatusError for an error
// status, whose line for 429 and 503 is serverBusyLine in place of the network line; a failure
// of the proxy adds the proxy's own line after the network line) and ValueError
// for every other failure, each after its line in fetch's log, and CancelledError, without a line,
// when fetch's stop flag ends the transfer.
std::string download(FetchContext& fetch, std::string_view path);

// The same download for a file that the server may not have: returns nothing, without a line of
// its own, when the final answer is 404 Not Found or 410 Gone; every other outcome as download.
std::optional<std::string> downloadIfPresent(FetchContext& fetch, std::string_view path);

// The same download with the content handed to content in pieces as it arrives and unpacks
// (valid only during the call; none of it kept): the same lines and errors as download, raised
// when they are met, so that content may have had pieces of a download that then fails. What
// content raises ends the download as one of its failures, but for ContentRefusedError, which
// reaches the caller unchanged and without a line.
void downloadTo(FetchContext& fetch, std::string_view path,
                const std::function<void(std::string_view)>& content);

// The same download to content for a file that the server may not have: returns false, without a
// line of its own, when the final answer is 404 Not Found or 410 Gone (content then had nothing),
// true once the whole file has reached content; every other outcome as downloadTo.
bool downloadToIfPresent(FetchContext& fetch, std::string_view path,
                         const std::function<void(std::string_view)>& content);

// What a conditional download (downloadToConditional) came to.
struct ConditionalDownload {
    enum class Outcome {
        absent,      // 404 Not Found or 410 Gone, when the file may be absent: content had nothing
        fetched,     // the whole file has reached content
        notModified, // 304 to the validators given: the kept copy is current, content had nothing
    };
    Outcome outcome = Outcome::fetched;
    // The validators of a fetched file (those that keptValidator keeps; none for the others).
    Validators validators;
};

// The download to content of downloadTo (absentIsNothing: of downloadToIfPresent) asked with the
// validators of a kept copy: returns notModified, without a line of its own, when the server
// answers 304 Not Modified, fetched with the answer's validators once the whole file has reached
// content, absent as downloadToIfPresent; every other outcome as downloadTo.
ConditionalDownload downloadToConditional(FetchContext& fetch, std::string_view path,
                                          const Validators& validators, bool absentIsNothing,
                                          const std::function<void(std::string_view)>& content);

// Fetches the logo below the server root and logs that the updater is used when its body is not
// empty; a failure of the proxy is the network error of download (its line, then the proxy's),
// a busy answer (429, 503) raises the ErrorStatusError of serverBusyLine after that line, every
// other error of the fetch reaches the caller unchanged.
void logoCheck(FetchContext& fetch);

// The same check asked with kept, the validators of the logo that an earlier run found (kept
// only for a logo that was not empty): a 304 Not Modified logs that the updater is used as a
// body that is not empty does. Returns the validators to keep: kept for a 304, the answer's for
// a logo that is not empty, none otherwise; raises as logoCheck does.
Validators logoCheckConditional(FetchContext& fetch, const Validators& kept);

} // namespace telmorax::downloader
