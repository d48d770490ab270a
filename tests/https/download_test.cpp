/*
 * Checks downloads, the logo probe and the loading of the signature list over HTTPS by comparing
 * log lines, error kinds, messages and causes word for word. A test usually puts files below the
 * server's document root, runs an action through runWith and compares the Outcome it gets back.
 * Served files stay in place until unserve removes them, so a test can meet what an earlier one
 * left. run makes a new context for its action, while the refusal test and the Init tests keep one
 * context over several actions, because they check what carries over from one to the next.
 */
#include "capturing_log.h"
#include "core/errors.h"
#include "downloader/download.h"
#include "files.h"
#include "gzip/gzip.h"
#include "https_fixture.h"
#include "lists/signature_list.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "veri/list_loading.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

using telmorax::testing::httpsFixture;
using Lines = std::vector<std::string>;

// Frames the URL line in the log. The tests compare whole lines, so the length has to match the
// logged one exactly.
const std::string separator(47, '*');

std::filesystem::path docroot() {
    return telmorax::testing::utf8Path(platform::displayPath(httpsFixture().docroot));
}

// Places a file on the server, below its root.
void serve(const std::string& relative, std::string_view bytes) {
    // The bytes are stored as given. A file meant for download needs .gz at the end of its name,
    // because download adds that ending to the path it is asked for. The name goes through
    // utf8Path so that one like "Neu Teil+1 ü~.pyd.gz" is read as UTF-8 on every system.
    telmorax::testing::writeFile(docroot() / telmorax::testing::utf8Path(relative), bytes);
}

// Removing a file that is not there is no error for std::filesystem::remove, so a test can call
// this without knowing whether an earlier one served the name.
void unserve(const std::string& relative) {
    std::filesystem::remove(docroot() / telmorax::testing::utf8Path(relative));
}

// Ends in a slash, because paths are appended to it directly.
std::string root() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}
// Used for expected URLs. The context is given root(), and download adds software/allplan/ to it
// by itself.
std::string base() {
    return root() + "software/allplan/";
}

// The lines a fetch logs before its result is known. They also come first when the server answers
// 404 or the connection is refused, so the expected lines of those failures start with them.
Lines urlLines(const std::string& url) {
    return {separator, "URL " + url, separator};
}

// Takes the first list by value, so the appending works on a copy.
Lines plus(Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// An empty kind means that the action returned without an error. After an error, body stays empty
// and the three texts come from the error.
struct Outcome {
    std::string body;
    std::string kind;
    std::string message;
    std::string cause; // what the error records as its cause
    Lines lines;
};

// Runs action with the fetches of a new context, the fixture as update server and its CA trusted;
// returns what it gave and the lines of the action alone.
Outcome runWith(telmorax::testing::FixtureRun& fixture,
                const std::function<std::string(FetchContext&)>& action) {
    Outcome outcome;
    // One fixture can serve several actions. Without this, the second Outcome of the refusal test
    // would also hold the lines of the first.
    fixture.log.lines.clear();
    try {
        outcome.body = action(fixture.context.fetch());
    } catch (const Error& error) {
        // Errors derived from Error become part of the Outcome. Another exception passes through
        // runWith and fails the test.
        outcome.kind = std::string(error.kind());
        outcome.message = error.message();
        outcome.cause = error.cause();
    }
    outcome.lines = fixture.log.lines;
    return outcome;
}

// The fixture lives for this one call, so nothing its context keeps, such as an open connection,
// reaches the next call. Tests that need such a carry-over hold a FixtureRun themselves and use
// runWith.
Outcome run(const std::function<std::string(FetchContext&)>& action,
            const std::string& serverRoot = root()) {
    telmorax::testing::FixtureRun fixture(serverRoot);
    return runWith(fixture, action);
}

Outcome runDownload(const std::string& path, const std::string& serverRoot = root()) {
    return run([&](FetchContext& fetch) { return download(fetch, path); }, serverRoot);
}

TEST(Download, TheSignatureListIsAskedForCompressed) {
    serve("software/allplan/signaturen.json.gz", gzip::gzip("{\"Dateien\": []}"));
    const Outcome outcome = runDownload("signaturen.json");
    EXPECT_EQ(outcome.kind, "") << outcome.message;
    EXPECT_EQ(outcome.body, "{\"Dateien\": []}");
    EXPECT_EQ(outcome.lines, urlLines(base() + "signaturen.json.gz"));
}

TEST(Download, ARefusalOfTheContentEndsTheFetchWithoutALineAndTheNextFetchWorks) {
    // Unpacks to 1048578 bytes, 1 MiB of spaces and the two braces, so a reading that stops early
    // shows in the count of bytes taken.
    serve("software/allplan/signaturen.json.gz", gzip::gzip(std::string(1u << 20, ' ') + "{}"));
    telmorax::testing::FixtureRun fixture(root());
    std::size_t taken = 0;
    const Outcome refused = runWith(fixture, [&](FetchContext& fetch) {
        // The sink counts the piece before it throws. A count above zero proves that content
        // arrived, and one below 1 MiB that no further pieces were handed on after the refusal.
        downloadTo(fetch, "signaturen.json", [&](std::string_view piece) {
            taken += piece.size();
            throw ContentRefusedError("genug");
        });
        return std::string();
    });
    EXPECT_EQ(refused.kind, "ValueError");
    EXPECT_EQ(refused.message, "genug");
    EXPECT_EQ(refused.lines, urlLines(base() + "signaturen.json.gz")) << "no line of its own";
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, 1u << 20) << "the reading stopped at the refusal";
    // The connection of the refused fetch is not used again half read.
    const Outcome next =
        runWith(fixture, [](FetchContext& fetch) { return download(fetch, "signaturen.json"); });
    EXPECT_EQ(next.kind, "") << next.message;
    EXPECT_EQ(next.body, std::string(1u << 20, ' ') + "{}");
}

TEST(Download, AFileThatMayBeAbsentIsHandedOnInPiecesOrIsNothing) {
    serve("software/allplan/da.txt.gz", gzip::gzip("vorhanden"));
    unserve("software/allplan/fehlt.txt.gz");
    struct Case {
        const char* path;
        bool present;
        std::string content;
    };
    for (const Case& c : {Case{"da.txt", true, "vorhanden"}, Case{"fehlt.txt", false, ""}}) {
        std::string content;
        bool present = false;
        const Outcome outcome = run([&](FetchContext& fetch) {
            // The results go to variables outside the action, since run hands back just a string.
            // For the absent file the call returns false, the sink gets nothing and no error line
            // follows the URL lines, unlike a plain download that meets a 404.
            present = downloadToIfPresent(fetch, c.path,
                                          [&](std::string_view piece) { content += piece; });
            return std::string();
        });
        EXPECT_EQ(outcome.kind, "") << outcome.message;
        EXPECT_EQ(present, c.present) << c.path;
        EXPECT_EQ(content, c.content) << c.path;
        EXPECT_EQ(outcome.lines, urlLines(base() + c.path + ".gz")) << c.path;
    }
}

TEST(Download, AnEndlessBodyOfAFileEndsAtTheBodysBound) {
    // The list has a bound of its own; a file's body goes on to the client's 1 GiB.
    std::uint64_t taken = 0;
    const Outcome outcome = run(
        [&](FetchContext& fetch) {
            // Adds up the sizes and drops the bytes, so the test does not hold a gigabyte in
            // memory.
            downloadTo(fetch, "2025/de/a.pyd",
                       [&](std::string_view piece) { taken += piece.size(); });
            return std::string();
        },
        "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) +
            "/case/endless-close/");
    EXPECT_EQ(outcome.kind, "ValueError");
    ASSERT_GE(outcome.lines.size(), 2u);
    // Compares the last two lines. The catch-all text is joined to the error's own text without a
    // space, and the cause then repeats that text behind the host and port.
    EXPECT_EQ(Lines(outcome.lines.end() - 2, outcome.lines.end()),
              (Lines{"Ein unerwarteter Fehler ist aufgetreten.response body larger than 1 GiB",
                     "Ursache: localhost:" + std::to_string(httpsFixture().scriptedTlsPort) +
                         ": response body larger than 1 GiB"}));
    // The sink may get less than the bound, but by less than 1 MiB: taken must lie above
    // 1073741824 - 1048576 = 1072693248 and must not exceed 1073741824.
    EXPECT_LE(taken, std::uint64_t{1} << 30);
    EXPECT_GT(taken, (std::uint64_t{1} << 30) - (1u << 20));
}

TEST(Download, BackslashesAndPercentEncoding) {
    serve("software/allplan/Skripte/Sub/a.pyd.gz", gzip::gzip("A"));
    const Outcome backslashed = runDownload("Skripte\\Sub\\a.pyd");
    EXPECT_EQ(backslashed.body, "A");
    EXPECT_EQ(backslashed.lines, runDownload("Skripte/Sub/a.pyd").lines);
    EXPECT_EQ(backslashed.lines, urlLines(base() + "Skripte/Sub/a.pyd.gz"));

    serve("software/allplan/Neu Teil+1 \xC3\xBC~.pyd.gz", gzip::gzip("encoded"));
    const Outcome encoded = runDownload("Neu Teil+1 \xC3\xBC~.pyd");
    EXPECT_EQ(encoded.body, "encoded") << encoded.message;
    // The space becomes %20, the plus %2B and the two UTF-8 bytes of ü %C3%BC, while the tilde
    // stays as it is.
    EXPECT_EQ(encoded.lines, urlLines(base() + "Neu%20Teil%2B1%20%C3%BC~.pyd.gz"));

    // The URL line, at index 1 between the separators, is all that matters here, so nothing is
    // served. Left unencoded, the question mark would begin a query and the hash a fragment, and
    // .gz would no longer belong to the path.
    const Outcome special = runDownload("x%?#");
    EXPECT_EQ(special.lines.at(1), "URL " + base() + "x%25%3F%23.gz");
}

TEST(Download, BodiesThatAreNotGzipDataAreReturnedUnchanged) {
    // 1F 8B are the two bytes that open gzip data. Half of them, or both with nothing behind,
    // still count as plain content, whereas the three bytes 1F 8B 08 in the next test are reported
    // as gzip data cut short.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "not compressed"}, {"one.bin", "\x1F"}, {"two.bin", "\x1F\x8B"}};
    for (const auto& [name, bytes] : cases) {
        serve("software/allplan/" + name + ".gz", bytes);
        const Outcome outcome = runDownload(name);
        EXPECT_EQ(outcome.body, bytes) << name;
        EXPECT_EQ(outcome.kind, "") << name;
    }
    serve("software/allplan/empty.bin.gz", "");
    EXPECT_EQ(runDownload("empty.bin").body, "");
}

TEST(Download, BrokenGzipDataLogsTwoLinesAndRaisesTheCatchAll) {
    const std::string packed = gzip::gzip(std::string(5000, 'p'));
    std::string wrongCrc = packed;
    // Gzip data ends with a four-byte CRC and a four-byte length, so the eighth byte from the end
    // is the first of the CRC. Flipping one bit there leaves the packed data and the length right,
    // and the checksum alone fails.
    wrongCrc[wrongCrc.size() - 8] = static_cast<char>(wrongCrc[wrongCrc.size() - 8] ^ 0x10);
    const std::pair<std::string, std::string> cases[] = {
        {"truncated.pyd", packed.substr(0, packed.size() / 2)},
        {"crc.pyd", wrongCrc},
        {"short.pyd", std::string("\x1F\x8B\x08", 3)}};
    for (const auto& [name, bytes] : cases) {
        serve("software/allplan/" + name + ".gz", bytes);
        const Outcome outcome = runDownload(name);
        EXPECT_EQ(outcome.kind, "ValueError") << name;
        EXPECT_EQ(outcome.message, "Ein unerwarteter Fehler ist aufgetreten.");
        // The cause names what was fetched and what zlib found.
        const std::string cause = base() + name + ".gz: " +
                                  (name == "crc.pyd" ? "incorrect data check" : "gzip data cut short");
        // The unpacking logs its own line first, the catch-all line repeats that text behind its
        // own, and the cause comes last. The error's message holds the catch-all text alone.
        EXPECT_EQ(outcome.lines,
                  plus(urlLines(base() + name + ".gz"),
                       {"Fehler beim Entpacken: Kompression fehlgeschlagen.",
                        "Ein unerwarteter Fehler ist aufgetreten.Fehler beim Entpacken: "
                        "Kompression fehlgeschlagen.",
                        "Ursache: " + cause}))
            << name;
        EXPECT_EQ(outcome.cause, cause);
    }
}

TEST(Download, A404GivesItsFiveLinesAndTheNetworkError) {
    const Outcome outcome = runDownload("missing.pyd");
    EXPECT_EQ(outcome.kind, "OSError");
    EXPECT_EQ(outcome.message, "Netzwerkfehler: Verbindung wurde verweigert.");
    const std::string cause = "HTTP 404 Not Found: " + base() + "missing.pyd.gz";
    // HttpRequestError is logged here because the server answered with a failing status. A refused
    // connection, in the next test, gives the network line without it.
    EXPECT_EQ(outcome.lines,
              plus(urlLines(base() + "missing.pyd.gz"),
                   {"HttpRequestError", "Netzwerkfehler: Verbindung wurde verweigert.",
                    "Ursache: " + cause}));
    EXPECT_EQ(outcome.cause, cause);
}

TEST(Download, ARefusedConnection) {
    // The test relies on nothing listening on port 1 of the local machine.
    const std::string refused = "https://127.0.0.1:1/";
    // The probe passes the system's error as it is ("Connection refused" and its like).
    const Outcome logo = run(
        [](FetchContext& fetch) {
            logoCheck(fetch);
            return std::string();
        },
        refused);
    EXPECT_EQ(logo.kind, "OSError");
    EXPECT_NE(logo.message, "Netzwerkfehler: Verbindung wurde verweigert.");
    // The system's wording differs between platforms, so the probe's message serves as the
    // expected text here and for the download below.
    EXPECT_EQ(logo.cause, "127.0.0.1:1: " + logo.message);
    // A download gives the network line, then the system's text with the host and port.
    const Outcome outcome = runDownload("a.pyd", refused);
    EXPECT_EQ(outcome.kind, "OSError");
    EXPECT_EQ(outcome.message, "Netzwerkfehler: Verbindung wurde verweigert.");
    EXPECT_EQ(outcome.lines, plus(urlLines(refused + "software/allplan/a.pyd.gz"),
                                  {"Netzwerkfehler: Verbindung wurde verweigert.",
                                   "Ursache: 127.0.0.1:1: " + logo.message}));
    EXPECT_EQ(outcome.cause, "127.0.0.1:1: " + logo.message);
}

TEST(Download, NoCaBundleAndABadServerRootAreReportedByTheCatchAll) {
    const telmorax::testing::TemporaryDirectory empty;
    Outcome outcome;
    {
        // This test builds its FetchContext by hand, because a FixtureRun would trust the
        // fixture's CA. The log belongs to the block, so its lines are copied out before the block
        // ends.
        telmorax::testing::CapturingLog log;
        // No CA bundle beside the program nor along the path.
        FetchContext fetch(
            root(), {empty.corePath(), empty.corePath(), platform::pathListSeparator()}, log);
        try {
            download(fetch, "a.pyd");
        } catch (const ValueError& error) {
            outcome.message = error.message();
        }
        // The probe lets the IOError out with its own text and logs nothing, so the lines compared
        // below hold just the one from the download.
        try {
            logoCheck(fetch);
        } catch (const IOError& error) {
            outcome.kind = std::string(error.kind()) + ": " + error.message();
        }
        outcome.lines = log.lines;
    }
    EXPECT_EQ(outcome.message, "Ein unerwarteter Fehler ist aufgetreten.");
    // No URL lines: the missing CA bundle ends the fetch before the address is logged.
    EXPECT_EQ(outcome.lines,
              Lines{"Ein unerwarteter Fehler ist aufgetreten.No SSL/TLS CA certificates found."});
    EXPECT_EQ(outcome.kind, "IOError: No SSL/TLS CA certificates found.");

    // The fixture is made outside the try block of runWith and accepts this root. The download is
    // what rejects it, again before any URL line.
    const Outcome bad = runDownload("a.pyd", "http://plain.example/");
    EXPECT_EQ(bad.kind, "ValueError");
    EXPECT_EQ(bad.lines,
              Lines{"Ein unerwarteter Fehler ist aufgetreten.invalid update server root: "
                    "http://plain.example/"});
}

TEST(LogoCheck, EmptyAndNonEmptyLogo) {
    const std::string logo = "fileadmin/user_upload/Logo_Pythonparts_web.png";
    serve(logo, "");
    // The probe gives no result, while an action has to return a string.
    const auto check = [](FetchContext& fetch) {
        logoCheck(fetch);
        return std::string();
    };
    // An empty logo is no error. It merely lacks the line that a logo with content adds.
    EXPECT_EQ(run(check).lines, urlLines(root() + logo));
    serve(logo, "\x89PNG");
    EXPECT_EQ(run(check).lines, plus(urlLines(root() + logo), {"Updater wird verwendet"}));
    // The logo stays removed after this test, so a later test that needs it has to serve it again,
    // as the SetUp of Init does.
    unserve(logo);
    const Outcome missing = run(check);
    EXPECT_EQ(missing.kind, "OSError");
    EXPECT_EQ(missing.message, "HttpRequestError");
    EXPECT_EQ(missing.lines, plus(urlLines(root() + logo), {"HttpRequestError"}));
}

// Builds a list whose entries differ in their file name alone. A comma goes before each entry but
// the first, and no names give an empty array. The names are inserted without escaping, so they
// must not contain quotes or backslashes.
std::string listJson(const std::vector<std::string>& names) {
    std::string json = "{\"Dateien\": [";
    for (std::size_t i = 0; i < names.size(); ++i) {
        json += (i ? "," : "") + std::string("{\"Dateiname\": \"") + names[i] +
                "\", \"Signatur\": \"s\", \"Ort\": \"\", \"Unterverzeichnis\": \"\", \"Sprache\": "
                "\"de\", \"Speicherort\": \"2025\", \"Jahr\": 2025}";
    }
    return json + "]}";
}

// GoogleTest makes a new object for each test, so a test starts with a new context and an empty
// held list, whatever the tests before it loaded.
class Init : public ::testing::Test {
protected:
    void SetUp() override {
        // The load probes the logo before it asks for the list, so without a logo on the server it
        // would fail early.
        serve(logo, "\x89PNG");
        // The lists served here are unsigned: no signature of an earlier test's list stays.
        unserve("software/allplan/signaturen.json.sig.gz");
    }

    // Loads the list with the test's one context, which holds it from one load to the next.
    Outcome load() {
        // The action ignores the fetch context it is given, because veri::init needs the whole
        // context. runWith still clears the log and catches the error.
        return runWith(fixture, [this](FetchContext&) {
            veri::init(fixture.context, "signaturen.json");
            return std::string();
        });
    }

    std::vector<std::string> heldNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fixture.context.heldList()) {
            names.push_back(entry.Dateiname);
        }
        return names;
    }

    telmorax::testing::FixtureRun fixture{root()};

    const std::string logo = "fileadmin/user_upload/Logo_Pythonparts_web.png";
    const std::string list = "software/allplan/signaturen.json.gz";
};

TEST_F(Init, AListThatReadsReplacesTheEarlierOneAndAFailedLoadLeavesIt) {
    serve(list, gzip::gzip(listJson({"a.pyd", "b.pyd"})));
    EXPECT_EQ(load().kind, "");
    EXPECT_EQ(heldNames(), (std::vector<std::string>{"a.pyd", "b.pyd"}));
    serve(list, gzip::gzip(listJson({"c.pyd"})));
    EXPECT_EQ(load().kind, "");
    EXPECT_EQ(heldNames(), std::vector<std::string>{"c.pyd"});

    unserve(list);
    const Outcome failed = load();
    EXPECT_EQ(failed.kind, "ValueError");
    // The message has two parts, the text of the load and, after a line break, the message of the
    // error that stopped it. The cause of the failed fetch is passed on unchanged.
    EXPECT_EQ(failed.message, "Signatur-Datei konnte nicht gelesen werden!\n"
                              "Netzwerkfehler: Verbindung wurde verweigert.");
    const std::string cause = "HTTP 404 Not Found: " + root() + list;
    EXPECT_EQ(failed.lines.back(), "Ursache: " + cause);
    EXPECT_EQ(failed.lines.end()[-2], "Signatur-Datei konnte nicht gelesen werden!");
    EXPECT_EQ(failed.cause, cause);
    EXPECT_EQ(heldNames(), std::vector<std::string>{"c.pyd"});

    // This is valid JSON whose entry lacks Signatur, so the failure comes while the entries are
    // read. The new list may replace the held one only after it has been read completely.
    serve(list, gzip::gzip(R"({"Dateien": [{"Dateiname": "d"}]})"));
    EXPECT_EQ(load().message,
              "Signatur-Datei konnte nicht gelesen werden!\nkey not found: Signatur");
    EXPECT_EQ(heldNames(), std::vector<std::string>{"c.pyd"}) << "never half-replaced";
}

TEST_F(Init, AFailedProbeStopsTheLoadBeforeTheList) {
    serve(list, gzip::gzip(listJson({"a.pyd"})));
    unserve(logo);
    const Outcome failed = load();
    EXPECT_EQ(failed.message, "Signatur-Datei konnte nicht gelesen werden!\nHttpRequestError");
    // The URL of the list does not appear, which shows that the list was never asked for, although
    // the server has a good one.
    EXPECT_EQ(failed.lines,
              plus(urlLines(root() + logo),
                   {"HttpRequestError", "Signatur-Datei konnte nicht gelesen werden!",
                    "Ursache: HTTP 404 Not Found: " + root() + logo}));
    EXPECT_TRUE(heldNames().empty());
}

TEST_F(Init, AnHtmlPageInsteadOfTheListIsAnUnreadableListAndTheHeldListStays) {
    serve(list, gzip::gzip(listJson({"a.pyd"})));
    EXPECT_EQ(load().kind, "");
    // The plain page is not gzip data and passes through unchanged, and the packed one unpacks to
    // the same text, so both reach the JSON reader.
    for (const std::string& page : {std::string("<html><body>Bitte anmelden</body></html>"),
                                    gzip::gzip("<html><body>Bitte anmelden</body></html>")}) {
        serve(list, page);
        const Outcome outcome = load();
        EXPECT_EQ(outcome.kind, "ValueError");
        // rfind with position 0 tests for a beginning. What follows the prefix is the detail of
        // the JSON error, which the test leaves open.
        EXPECT_EQ(outcome.message.rfind("Signatur-Datei konnte nicht gelesen werden!\n"
                                        "the signature list is not JSON: ",
                                        0),
                  0u)
            << outcome.message;
        // Guards against the text of the load being logged twice for one failure.
        EXPECT_EQ(std::count(outcome.lines.begin(), outcome.lines.end(),
                             "Signatur-Datei konnte nicht gelesen werden!"),
                  1);
        EXPECT_EQ(outcome.lines.end()[-2], "Signatur-Datei konnte nicht gelesen werden!");
        EXPECT_EQ(outcome.lines.back().rfind("Ursache: the signature list is not JSON: ", 0), 0u)
            << outcome.lines.back();
        EXPECT_EQ(heldNames(), std::vector<std::string>{"a.pyd"});
    }
}

} // namespace
} // namespace telmorax::downloader
