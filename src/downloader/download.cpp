#include "downloader/download.h"

#include "core/errors.h"
#include "core/progress_log.h"
#include "downloader/gzip.h"
#include "downloader/http_client.h"
#include "downloader/url.h"
#include "platform/settings.h"

#include <new>
#include <optional>

namespace telmorax::downloader {
namespace {

const std::string separatorLine(47, '*');
constexpr const char* networkError = "Netzwerkfehler: Verbindung wurde verweigert.";
constexpr const char* unexpectedError = "Ein unerwarteter Fehler ist aufgetreten.";
constexpr const char* unpackError = "Fehler beim Entpacken: Kompression fehlgeschlagen.";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string updateServerRoot() {
    const std::string root = platform::currentSettings().updateServerRoot;
    const Url url = parseUrl(root);
    const bool portOk =
        url.port.empty() ||
        (url.port.find_first_not_of("0123456789") == std::string::npos && url.port.size() <= 5);
    if (url.scheme != "https" || root.rfind("https://", 0) != 0 || url.host.empty() ||
        !url.userInfo.empty() || !portOk || url.path.empty() || url.path.back() != '/' ||
        root.find_first_of("?#") != std::string::npos) {
        throw ValueError("invalid update server root: " + root);
    }
    return root;
}

std::string downloadBaseUrl() {
    return updateServerRoot() + "software/allplan/";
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

// The fetch of asyncProc; with absentIsNothing, a final 404 Not Found or 410 Gone gives nothing
// instead of the error.
// Returns the client of the calling thread, made at its first fetch: its connection is kept from
// one fetch to the next (the fetches of a load and its update run share it) while the server
// keeps it open; it ends with the thread.
HttpClient& keptClient() {
    thread_local std::optional<HttpClient> client;
    if (!client) {
        client.emplace();
    }
    return *client;
}

std::optional<std::string> fetch(std::string_view path, std::string_view baseUrl, bool addGzSuffix,
                                 bool absentIsNothing) {
    HttpClient& client = keptClient(); // before any line: its TLS context may fail
    try {
        const std::string url = requestUrl(path, baseUrl, addGzSuffix);
        logLine(separatorLine);
        logLine("URL " + url);
        logLine(separatorLine);
        return client.get(url);
    } catch (const HttpRequestError& error) {
        if (absentIsNothing && (error.status() == 404 || error.status() == 410)) {
            return std::nullopt;
        }
        logLine("HttpRequestError");
        throw OSError("HttpRequestError");
    }
}

// The download of download; with absentIsNothing, a file the server does not have gives nothing.
std::optional<std::string> fetchFile(std::string_view path, bool absentIsNothing) {
    std::string slashed(path);
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
        }
    }
    try {
        std::optional<std::string> body = fetch(slashed, downloadBaseUrl(), true, absentIsNothing);
        if (!body || body->empty() || !isGzip(*body)) {
            return body;
        }
        try {
            return gunzip(*body);
        } catch (const DecompressionError&) {
            logLine(unpackError);
            throw DecompressionError(unpackError);
        }
    } catch (const OSError&) {
        logLine(networkError);
        throw OSError(networkError);
    } catch (const Error& error) {
        logLine(std::string(unexpectedError) + error.message());
        throw ValueError(unexpectedError);
    } catch (const std::bad_alloc&) {
        logLine(std::string(unexpectedError) + "not enough memory");
        throw ValueError(unexpectedError);
    }
}

} // namespace

std::string asyncProc(std::string_view path, std::string_view baseUrl, bool addGzSuffix) {
    return *fetch(path, baseUrl, addGzSuffix, false);
}

std::string download(std::string_view path) {
    return *fetchFile(path, false);
}

std::optional<std::string> downloadIfPresent(std::string_view path) {
    return fetchFile(path, true);
}

void logoCheck() {
    const std::string body = asyncProc(logoPath, updateServerRoot(), false);
    if (!body.empty()) {
        logLine("Updater wird verwendet");
    }
}

} // namespace telmorax::downloader
