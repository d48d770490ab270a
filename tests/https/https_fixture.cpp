/*
 * Gives the HTTPS tests the ports, paths and credentials of the running servers, and reads back
 * from the servers' logs what a client really asked for. The env file is parsed on first use into
 * one shared, constant fixture, from which the URLs, CA search, server entries and log paths here
 * are taken. For checks on traffic, a test takes loggedRequestCount before its requests and hands
 * that number to loggedRequests afterwards, then condenses the result with connectionCount,
 * targetsAndStatus or runRequests. Log readers that wait poll the whole file again on each
 * attempt, because a server may write its line after the client has its answer. FixtureRun ties
 * the fixture's CA, settings below the test's state directory and a capturing log into one run
 * context.
 */
#include "https_fixture.h"

#include "core/paths.h"
#include "files.h"
#include "platform/environment.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace telmorax::testing {
namespace {

// A Unix path of the fixture in the core's path form as this test program opens it (under Wine
// the Unix root is Z:).
std::string localPath(const std::string& unixPath) {
    return withSeparators(std::string(TELMORAX_TEST_PATH_PREFIX) + unixPath, '\\');
}

HttpsFixture load() {
    std::ifstream in(std::string(TELMORAX_TEST_PATH_PREFIX) + TELMORAX_HTTPS_FIXTURE_ENV);
    if (!in) {
        throw std::runtime_error("the HTTPS fixture is not running: no " +
                                 std::string(TELMORAX_HTTPS_FIXTURE_ENV));
    }
    std::map<std::string, std::string> values;
    // The first '=' splits a line, so a value may hold further ones: "proxy_password=a=b" gives
    // "a=b". Lines without '=' are skipped, and a repeated key keeps its last value.
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    // Looks a key up without inserting it, so that a missing entry fails with its name instead of
    // reaching std::stoi as an empty string.
    const auto value = [&](const char* key) {
        const auto found = values.find(key);
        if (found == values.end()) {
            throw std::runtime_error(std::string("the fixture's env file lacks ") + key);
        }
        return found->second;
    };
    HttpsFixture fixture;
    fixture.goodPort = std::stoi(value("good_port"));
    fixture.wrongHostPort = std::stoi(value("wrong_host_port"));
    fixture.otherCaPort = std::stoi(value("other_ca_port"));
    fixture.plainPort = std::stoi(value("plain_port"));
    fixture.scriptedPort = std::stoi(value("scripted_port"));
    fixture.stuckPort = std::stoi(value("stuck_port"));
    fixture.mutePort = std::stoi(value("mute_port"));
    fixture.scriptedTlsPort = std::stoi(value("scripted_tls_port"));
    fixture.limitedTlsPort = std::stoi(value("limited_tls_port"));
    fixture.oneTunnelProxyPort = std::stoi(value("one_tunnel_proxy_port"));
    fixture.proxyPort = std::stoi(value("proxy_port"));
    fixture.proxyAuthPort = std::stoi(value("proxy_auth_port"));
    fixture.proxyUser = value("proxy_user");
    fixture.proxyPassword = value("proxy_password");
    // Only the prefix is added, without localPath's change of separators, because the tests open
    // the logs themselves rather than through the core.
    fixture.proxyAccessLog = std::string(TELMORAX_TEST_PATH_PREFIX) + value("proxy_access_log");
    fixture.proxyAgentLog = std::string(TELMORAX_TEST_PATH_PREFIX) + value("proxy_agent_log");
    fixture.bumpProxyPort = std::stoi(value("bump_proxy_port"));
    fixture.ntlmProxyPort = std::stoi(value("ntlm_proxy_port"));
    fixture.companyBundle = localPath(value("company_bundle"));
    fixture.storeBundle = localPath(value("store_bundle"));
    fixture.storeGoodPort = std::stoi(value("store_good_port"));
    fixture.storeNamedPort = std::stoi(value("store_named_port"));
    fixture.storeConstrainedPort = std::stoi(value("store_constrained_port"));
    fixture.storeRsa1024Port = std::stoi(value("store_rsa1024_port"));
    fixture.storeSha1Port = std::stoi(value("store_sha1_port"));
    fixture.caBundle = localPath(value("ca_bundle"));
    // Derived from caBundle, which must therefore be set first.
    fixture.caDirectory = std::string(directoryPart(fixture.caBundle));
    fixture.otherBundle = localPath(value("other_bundle"));
    fixture.brokenBundle = localPath(value("broken_bundle"));
    fixture.docroot = localPath(value("docroot"));
    fixture.apachePort = std::stoi(value("apache_port"));
    fixture.apachePlainClosePort = std::stoi(value("apache_plain_close_port"));
    fixture.lighttpdPort = std::stoi(value("lighttpd_port"));
    const auto logPath = [&](const char* key) {
        return std::string(TELMORAX_TEST_PATH_PREFIX) + value(key);
    };
    // Copies ports out of the fixture, so this has to follow their assignments above.
    fixture.webServers = {
        {"nginx", fixture.goodPort, true, logPath("nginx_connection_log")},
        {"apache-deflate", fixture.apachePort, true, logPath("apache_connection_log")},
        {"apache-close", fixture.apachePlainClosePort, false,
         logPath("apache_plain_close_connection_log")},
        {"lighttpd", fixture.lighttpdPort, true, logPath("lighttpd_connection_log")}};
    fixture.scriptedH2Port = std::stoi(value("scripted_h2_port"));
    fixture.scriptedH2Log = logPath("scripted_h2_log");
    // Kept out of webServers, so webServer("nginx-goaway") throws and loops over the common
    // servers do not meet its early connection ends.
    fixture.goawayServer = {"nginx-goaway", std::stoi(value("goaway_port")), true,
                            logPath("goaway_connection_log")};
    return fixture;
}

} // namespace

const HttpsFixture& httpsFixture() {
    // Initialised by the first call, even when several threads arrive together. If load throws,
    // nothing is kept and the next call tries again.
    static const HttpsFixture fixture = load();
    return fixture;
}

std::string WebServer::root() const {
    return "https://localhost:" + std::to_string(port) + "/";
}

// The reference points into the static fixture and so stays valid after the call.
const WebServer& webServer(const std::string& name) {
    for (const WebServer& server : httpsFixture().webServers) {
        if (server.name == name) {
            return server;
        }
    }
    throw std::runtime_error("the fixture runs no web server " + name);
}

namespace {

// The requests of the connection log: lines of the form
//   CLIENT_PORT FIELD "METHOD TARGET VERSION" STATUS ...
std::vector<LoggedRequest> readConnectionLog(const WebServer& server) {
    std::vector<LoggedRequest> requests;
    std::istringstream log(readFile(server.connectionLog));
    for (std::string line; std::getline(log, line);) {
        const auto open = line.find('"');
        // Without an opening quote close becomes npos too, so the one check below covers both
        // missing quotes.
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) {
            throw std::runtime_error("not a line of a connection log: " + line);
        }
        if (const std::string_view preface = "\"PRI * HTTP/2.0\"";
            line.compare(open, preface.size(), preface) == 0) {
            continue; // lighttpd's line of an HTTP/2 connection's preface, no request
        }
        // For example, 50412 7 "GET /a HTTP/1.1" 200 512 gives clientPort "50412", target "/a",
        // protocol "HTTP/1.1", status 200 and bodyBytes 512.
        LoggedRequest request;
        request.clientPort = line.substr(0, line.find(' '));
        std::istringstream requestLine(line.substr(open + 1, close - open - 1));
        std::string method;
        requestLine >> method >> request.target >> request.protocol;
        // A log with no number after the status leaves bodyBytes at 0; the failed extraction is no
        // error here.
        std::istringstream(line.substr(close + 1)) >> request.status >> request.bodyBytes;
        requests.push_back(request);
    }
    return requests;
}

} // namespace

// Makes up to 100 attempts, 100 ms apart. Only requests after the first `from` are searched for
// `last`, so an earlier request for the same target does not end the wait. On a timeout it returns
// what has been logged so far without throwing, and the caller's comparison has to notice the gap.
std::vector<LoggedRequest> loggedRequests(const WebServer& server, std::size_t from,
                                          const std::string& last) {
    std::vector<LoggedRequest> since;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::vector<LoggedRequest> all = readConnectionLog(server);
        // The clamp keeps the start within the log: with from = 5 and three requests logged, the
        // result is empty.
        since.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                     all.end());
        for (const LoggedRequest& request : since) {
            if (request.target == last) {
                return since;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return since;
}

std::size_t loggedRequestCount(const WebServer& server) {
    return readConnectionLog(server).size();
}

// Counts distinct client ports: requests from 50412, 50412 and 50414 make two connections.
std::size_t connectionCount(const std::vector<LoggedRequest>& requests) {
    std::set<std::string> ports;
    for (const LoggedRequest& request : requests) {
        ports.insert(request.clientPort);
    }
    return ports.size();
}

std::vector<std::string> targetsAndStatus(const std::vector<LoggedRequest>& requests) {
    std::vector<std::string> list;
    for (const LoggedRequest& request : requests) {
        // The status stays behind the last space; runRequests relies on that to cut it off again.
        list.push_back(request.target + " " + std::to_string(request.status));
    }
    return list;
}

std::vector<std::string> runRequests(const std::vector<LoggedRequest>& requests) {
    std::vector<std::string> lines = targetsAndStatus(requests);
    // The rank of a request among the three that go side by side; 3: none of them.
    const auto rank = [](const std::string& line) {
        const std::string target = line.substr(0, line.rfind(' '));
        // The size is compared first, because the unsigned subtraction would wrap for a target
        // shorter than the ending.
        const auto endsWith = [&](std::string_view end) {
            return target.size() >= end.size() &&
                   target.compare(target.size() - end.size(), end.size(), end) == 0;
        };
        return endsWith("/Logo_Pythonparts_web.png") ? 0
               : endsWith("/signaturen.json.gz")     ? 1
               : endsWith("/signaturen.json.sig.gz") ? 2
                                                     : 3;
    };
    const std::size_t first = std::min<std::size_t>(3, lines.size());
    // Sorts only when each of the leading lines is one of the three, so an unexpected request
    // among them stays where the log has it and shows up in the test. Signature, logo, list have
    // the ranks 2, 0, 1 and come out as logo, list, signature. Later lines are never moved.
    if (std::all_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first),
                    [&](const std::string& line) { return rank(line) < 3; })) {
        std::stable_sort(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first),
                         [&](const std::string& a, const std::string& b) {
                             return rank(a) < rank(b);
                         });
    }
    return lines;
}

std::string scriptedUrl(const std::string& path) {
    // Nothing is put between port and path, so path has to begin with "/".
    return "http://127.0.0.1:" + std::to_string(httpsFixture().scriptedPort) + path;
}

std::size_t proxyLogLines(const std::vector<std::string>& parts, std::size_t least) {
    std::size_t count = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Starts again from zero, since each attempt reads the log from its beginning and would
        // otherwise count earlier lines twice.
        count = 0;
        std::istringstream log(readFile(httpsFixture().proxyAccessLog));
        for (std::string line; std::getline(log, line);) {
            // A line counts when it holds all the parts, in any order; with no parts, every line
            // counts.
            bool all = true;
            for (const std::string& part : parts) {
                all = all && line.find(part) != std::string::npos;
            }
            count += all ? 1 : 0;
        }
        // With least = 0 the first reading is enough, which gives the present count without
        // waiting. The result may exceed least.
        if (count >= least) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return count;
}

downloader::CaSearch fixtureCaSearch() {
    return {httpsFixture().caDirectory, "", platform::pathListSeparator()};
}

settings::Settings fixtureSettings(const std::string& serverRoot) {
    settings::Settings settings;
    settings.updateServerRoot = serverRoot;
    settings.listStateFile = joinPath(testStateDirectory(), "TELMORAX\\signaturlisten.json");
    settings.windowLogFile = joinPath(testStateDirectory(), "TELMORAX\\telmorax.log");
    return settings;
}

FixtureRun::FixtureRun(const std::string& serverRoot, bool requireSignedList)
    : FixtureRun(fixtureSettings(serverRoot), requireSignedList) {}

// log is declared before context in the struct and is therefore constructed by the time context
// receives it; the order of those two members must stay.
FixtureRun::FixtureRun(settings::Settings settings, bool requireSignedList)
    : context(std::move(settings), settings::builtInPublicKey(), requireSignedList,
              fixtureCaSearch(), log) {}

} // namespace telmorax::testing
