#pragma once

#include "capturing_log.h"
#include "core/progress_log.h"
#include "downloader/tls/ca_search.h"
#include "settings/settings.h"
#include "veri/run_context.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telmorax::testing {

// One of the web servers that serve the document root over HTTPS with the localhost certificate
// from the test CA, and the log where it writes a line per request.
struct WebServer {
    std::string name;             // nginx, apache-deflate, apache-close, lighttpd
    int port = 0;
    bool keepsConnections = true; // false: every answer says "Connection: close"
    std::string connectionLog;    // a line per request: the client's port, a field of the
                                  // server's own, the request line in quotes, the status (as
                                  // the test program opens it)

    // https://localhost:PORT/
    std::string root() const;
};

// The servers that tests/https/https-fixture.sh started: nginx with HTTPS (a certificate for
// localhost from the test CA, one for another host name, one from another CA), plain HTTP, Apache
// httpd and lighttpd beside it, and the scripted server with its crafted answers.
struct HttpsFixture {
    int goodPort = 0;         // below /ohne-validatoren/ the document root without validators
    int wrongHostPort = 0;
    int otherCaPort = 0;
    int plainPort = 0;
    int scriptedPort = 0;
    int stuckPort = 0;        // never accepts: a connection attempt waits
    int mutePort = 0;         // accepts and never sends a byte
    int scriptedTlsPort = 0;  // the scripted cases over TLS (/case/NAME/... as /NAME)
    int limitedTlsPort = 0;   // the document root over TLS to two connections open at once;
                              // every further one accepted and never answered
    int oneTunnelProxyPort = 0; // a proxy that tunnels the first CONNECT of each proxy user
                                // name and never answers the further ones
    int proxyPort = 0;        // squid: CONNECT tunnels to this machine for anyone
    int proxyAuthPort = 0;    // the same squid, asking for Basic credentials
    std::string proxyUser;
    std::string proxyPassword;  // holds "@", ":" and "%"
    std::string proxyAccessLog; // squid's access log, a line per tunnel once it has ended (as the
                                // test program opens it, not in the core's path form)
    std::string proxyAgentLog;  // squid's log of the user agents, "METHOD TARGET USER-AGENT" a
                                // line per tunnel once it has ended (opened like proxyAccessLog)
    int ntlmProxyPort = 0;      // the same squid, asking for NTLM alone (any authenticate message
                                // naming a user is accepted and logged as DOMAIN\\user)
    int bumpProxyPort = 0;      // the same squid inspecting TLS: every CONNECT is bumped and the
                                // server is shown a certificate of the company CA
    std::string companyBundle;  // the company CA as a PEM file (core path form)
    std::string storeBundle;    // the store CA as a PEM file (core path form), a root for the
                                // system's trust; the scripted server serves these chains below
                                // it, each with a localhost certificate (/files/hello.txt):
    int storeGoodPort = 0;        // EC P-256 and SHA-256, signed by the store CA
    int storeNamedPort = 0;       // from an intermediate whose name constraints permit localhost
                                  // and 127.0.0.0/8
    int storeConstrainedPort = 0; // from an intermediate whose name constraints permit only
                                  // permitted.invalid
    int storeRsa1024Port = 0;     // a 1024-bit RSA key
    int storeSha1Port = 0;        // signed with SHA-1
    std::string caDirectory;  // holds cacert.pem of the test CA (core path form)
    std::string caBundle;     // that file
    std::string otherBundle;  // the other CA as a PEM file (core path form)
    std::string brokenBundle; // a file that does not load as a bundle
    std::string docroot;
    int apachePort = 0;           // Apache httpd with mod_deflate and keep-alive
    int apachePlainClosePort = 0; // Apache httpd without mod_deflate, KeepAlive Off
    int lighttpdPort = 0;         // lighttpd with keep-alive
    int scriptedH2Port = 0;       // HTTP/2 alone (ALPN h2, a client without it is closed on):
                                  // the document root below /files/, and below /stall/NAME/,
                                  // /stall-pinging/NAME/, /stall-head/NAME/, /reset/NAME/,
                                  // /refused/TAG/ and /goaway/K/TAG/ with the misbehaving streams
                                  // of tests/https/scripted_h2_server.py
    std::string scriptedH2Log;    // its requests, "CONNECTION STREAM TARGET" a line each (as the
                                  // test program opens it)
    // nginx's good port, the two Apache servers and lighttpd, all with the same document root.
    std::vector<WebServer> webServers;
    // nginx on the same document root, ending each connection after 15 requests (GOAWAY on
    // HTTP/2, the connection closed on HTTP/1.1).
    WebServer goawayServer;
};

// Returns the fixture's ports and files, read from its env file; throws when it is not running.
const HttpsFixture& httpsFixture();

// Returns the web server of that name among httpsFixture().webServers; throws for another name.
const WebServer& webServer(const std::string& name);

// A request as a web server's connection log records it.
struct LoggedRequest {
    std::string clientPort; // one per connection
    std::string target;     // the path as requested
    std::string protocol;   // "HTTP/1.1", "HTTP/2.0"
    int status = 0;
    std::uint64_t bodyBytes = 0; // the body's bytes as sent (nginx's log alone names them)
};

// Returns the requests that server has logged after the first `from` ones, once one of them asks
// for `last` or ten seconds have passed (a server may write a request's line just after the
// client has read the answer).
std::vector<LoggedRequest> loggedRequests(const WebServer& server, std::size_t from,
                                          const std::string& last);

// Returns the number of requests in server's connection log.
std::size_t loggedRequestCount(const WebServer& server);

// Returns the number of connections that requests came over.
std::size_t connectionCount(const std::vector<LoggedRequest>& requests);

// Returns "TARGET STATUS" for each request, in the log's order.
std::vector<std::string> targetsAndStatus(const std::vector<LoggedRequest>& requests);

// Returns targetsAndStatus(requests) with the update run's first requests, the probe (the logo),
// the list and its signature, in that order where they are the first three: over HTTP/2 the
// three go side by side, and the server may log them in any order.
std::vector<std::string> runRequests(const std::vector<LoggedRequest>& requests);

// Returns the URL of path on the scripted server.
std::string scriptedUrl(const std::string& path);

// Returns the number of lines of squid's access log that hold every one of parts, once there are
// at least `least` of them or ten seconds have passed (squid writes a tunnel's line when the
// tunnel ends, and a bumped request's line when it has been answered, which may be just after
// the client has gone on).
std::size_t proxyLogLines(const std::vector<std::string>& parts, std::size_t least);

// Returns the running test's own local application data directory (core path form), made for
// each test and removed after it, so that the state of accepted lists and the window's log of one
// test never reach another, nor the user's own.
const std::string& testStateDirectory();

// Returns the CA search that finds the fixture's test CA (its directory in the program's place)
// and nothing else.
downloader::CaSearch fixtureCaSearch();

// Returns the settings of a run against serverRoot: the state file and the window's log below
// testStateDirectory(), no registry export.
settings::Settings fixtureSettings(const std::string& serverRoot);

// A run against serverRoot as a test makes it: the context with fixtureSettings, the build's
// test key and the fixture's CA, whose lines log records.
struct FixtureRun {
    explicit FixtureRun(const std::string& serverRoot, bool requireSignedList = false);
    // The same with settings of the test's own.
    explicit FixtureRun(settings::Settings settings, bool requireSignedList = false);
    FixtureRun(const FixtureRun&) = delete;
    FixtureRun& operator=(const FixtureRun&) = delete;

    CapturingLog log;
    veri::RunContext context;
};

} // namespace telmorax::testing
