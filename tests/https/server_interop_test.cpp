// The same releases installed from each web server of the fixture: nginx, Apache httpd with
// mod_deflate and keep-alive, Apache httpd with KeepAlive Off ("Connection: close" on every
// answer) and lighttpd, all serving one document root. What counts is seen from outside: the
// files on disk, the run's lines, and the server's own log of requests and connections.

#include "capturing_log.h"
#include "core/errors.h"
#include "files.h"
#include "https_fixture.h"
#include "lists/signature_list.h"
#include "published_release.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::veri {
namespace {

using telmorax::testing::LoggedRequest;
using telmorax::testing::Published;
using telmorax::testing::readFile;
using telmorax::testing::runRequests;
using telmorax::testing::WebServer;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string logoTarget = "/fileadmin/user_upload/Logo_Pythonparts_web.png";
const std::string listTarget = "/software/allplan/signaturen.json.gz";
const std::string listSignatureTarget = "/software/allplan/signaturen.json.sig.gz";

// Bytes that do not compress: the gzip file is as large as they are, many TLS records.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The path a file is fetched from: below its Speicherort, whatever its place in the destination.
std::string target(const Published& file) {
    return "/software/allplan/" + file.speicherort + "/" + file.name + ".gz";
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct InstallRun {
    std::int64_t changed = -1;
    std::string error;
    Lines lines;
    std::vector<LoggedRequest> requests; // what the server logged of this run
};

class ServerInterop : public ::testing::TestWithParam<const char*> {
protected:
    const WebServer& server() const { return telmorax::testing::webServer(GetParam()); }

    fs::path at(const Published& file) const {
        return destination.path() / file.ort / file.sub / file.name;
    }

    // Loads the list from the server and installs from it, with a context of its own (as one
    // start of the program); `last` is the last request the run makes.
    InstallRun install(const std::string& last) {
        const std::size_t before = telmorax::testing::loggedRequestCount(server());
        telmorax::testing::FixtureRun fixture(server().root());
        InstallRun run;
        try {
            init(fixture.context, "signaturen.json");
            run.changed = check(fixture.context, destination.corePath(), "de", 2025, false, true);
        } catch (const Error& error) {
            run.error = error.message();
        }
        run.lines = fixture.log.lines;
        run.requests = telmorax::testing::loggedRequests(server(), before, last);
        return run;
    }

    // The connections a run of these requests takes: one kept for all where the server keeps
    // it, one per request where it closes after every answer.
    void expectConnections(const std::vector<LoggedRequest>& requests) const {
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(telmorax::testing::connectionCount(requests),
                  server().keepsConnections ? 1u : requests.size())
            << server().name << (server().keepsConnections ? " keeps its connections"
                                                           : " closes after every answer");
    }

    telmorax::testing::TemporaryDirectory destination;
};

TEST_P(ServerInterop, AFreshInstallFromASignedListThenARunThatFindsEverythingCurrent) {
    const std::vector<Published> release{
        {"klein.pyd", "Skripte", "", "de", "2025/de", 2025, "kleine Datei\n", ""},
        {"gross.pyd", "Bibliothek", "", "de", "2025/de", 2025, noise(300000), ""},
        {"leer.pyd", "Skripte", "", "de", "2025/de", 2025, "", ""},
        // JSON text, which Apache's mod_deflate would compress as such; here inside its gzip file.
        {"json.pyd", "Skripte", "Neu", "de", "2025/de", 2025,
         "{\"text\": \"" + std::string(5000, 't') + "\"}", ""},
        {"andere.pyd", "Skripte", "", "fr", "2025/fr", 2025, "pas pour nous", ""}};
    telmorax::testing::ListSigning signing;
    signing.listVersion = "7";
    telmorax::testing::publish(release, signing);
    const std::string lastFile = target(release[3]);

    const InstallRun first = install(lastFile);
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.changed, 4);
    EXPECT_TRUE(contains(first.lines, "Signaturliste signiert: Listenversion 7, g\xC3\xBCltig bis "
                                      "2099-12-31T23:59:59Z"))
        << ::testing::PrintToString(first.lines);
    for (const Published& file : release) {
        if (file.language != "de") {
            EXPECT_FALSE(fs::exists(at(file))) << file.name;
            continue;
        }
        EXPECT_TRUE(contains(first.lines, "Datei ersetzt/angelegt " + file.name)) << file.name;
        EXPECT_TRUE(readFile(at(file)) == file.content) << file.name << " holds other bytes";
    }
    Lines expected{logoTarget + " 200", listTarget + " 200", listSignatureTarget + " 200"};
    for (std::size_t i = 0; i < 4; ++i) {
        expected.push_back(target(release[i]) + " 200");
    }
    EXPECT_EQ(runRequests(first.requests), expected);
    expectConnections(first.requests);

    const InstallRun second = install(listSignatureTarget);
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.changed, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(contains(second.lines, "Datei ist aktuell: " + release[i].name))
            << release[i].name;
        EXPECT_TRUE(readFile(at(release[i])) == release[i].content) << release[i].name;
    }
    EXPECT_EQ(std::count_if(second.lines.begin(), second.lines.end(),
                            [](const std::string& line) {
                                return line.rfind("Datei ersetzt/angelegt", 0) == 0;
                            }),
              0);
    // The second run asks with the validators of its kept copy: each server answers 304.
    EXPECT_EQ(runRequests(second.requests),
              (Lines{logoTarget + " 304", listTarget + " 304", listSignatureTarget + " 304"}))
        << "a current file is not fetched, the list not sent again";
    expectConnections(second.requests);
}

TEST_P(ServerInterop, AFileTheServerDoesNotHaveFailsAloneWithItsNotFoundAndTheRunGoesOn) {
    const std::vector<Published> release{
        {"erste.pyd", "", "", "de", "2025/de", 2025, "erste", ""},
        {"fehlt.pyd", "", "", "de", "2025/de", 2025, "fehlt", "", false},
        {"danach.pyd", "", "", "de", "2025/de", 2025, noise(70000), ""}};
    telmorax::testing::publish(release);
    const InstallRun run = install(target(release[2]));
    EXPECT_EQ(run.error, "1 Datei konnte nicht installiert werden.");
    EXPECT_TRUE(contains(run.lines, "Datei konnte nicht geladen werden: fehlt.pyd (HTTP 404 Not "
                                    "Found, " +
                                        server().root() + "software/allplan/2025/de/fehlt.pyd.gz)"))
        << ::testing::PrintToString(run.lines);
    EXPECT_FALSE(fs::exists(at(release[1])));
    EXPECT_EQ(readFile(at(release[0])), "erste");
    EXPECT_TRUE(readFile(at(release[2])) == release[2].content)
        << "the answer after the error page is read whole";
    // The list is unsigned: the question for its signature is answered with 404 too.
    EXPECT_EQ(runRequests(run.requests),
              (Lines{logoTarget + " 200", listTarget + " 200", listSignatureTarget + " 404",
                     target(release[0]) + " 200", target(release[1]) + " 404",
                     target(release[2]) + " 200"}));
    expectConnections(run.requests);
}

INSTANTIATE_TEST_SUITE_P(WebServers, ServerInterop,
                         ::testing::Values("nginx", "apache-deflate", "apache-close", "lighttpd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace telmorax::veri
