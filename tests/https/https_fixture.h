#pragma once

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace telmorax::testing {

// The servers that tests/https/https-fixture.sh started: nginx with HTTPS (a certificate for
// localhost from the test CA, one for another host name, one from another CA), plain HTTP, and the
// scripted server with its crafted answers.
struct HttpsFixture {
    int goodPort = 0;
    int wrongHostPort = 0;
    int otherCaPort = 0;
    int plainPort = 0;
    int scriptedPort = 0;
    int stuckPort = 0;        // never accepts: a connection attempt waits
    int mutePort = 0;         // accepts and never sends a byte
    int scriptedTlsPort = 0;  // the scripted cases over TLS (/case/NAME/... as /NAME)
    std::string caDirectory;  // holds cacert.pem of the test CA (core path form)
    std::string caBundle;     // that file
    std::string brokenBundle; // a file that does not load as a bundle
    std::string docroot;
};

// Returns the fixture's ports and files, read from its env file; throws when it is not running.
const HttpsFixture& httpsFixture();

// Returns the URL of path on the scripted server.
std::string scriptedUrl(const std::string& path);

// Runs action on a new thread, which gets a TLS context of its own, and rethrows its exception.
void onFreshThread(const std::function<void()>& action);

} // namespace telmorax::testing
