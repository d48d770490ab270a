#include "https_fixture.h"

#include "core/paths.h"
#include "files.h"
#include "platform/environment.h"

#include <chrono>
#include <fstream>
#include <map>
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
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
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
    fixture.proxyPort = std::stoi(value("proxy_port"));
    fixture.proxyAuthPort = std::stoi(value("proxy_auth_port"));
    fixture.proxyUser = value("proxy_user");
    fixture.proxyPassword = value("proxy_password");
    fixture.proxyAccessLog = std::string(TELMORAX_TEST_PATH_PREFIX) + value("proxy_access_log");
    fixture.bumpProxyPort = std::stoi(value("bump_proxy_port"));
    fixture.companyBundle = localPath(value("company_bundle"));
    fixture.caBundle = localPath(value("ca_bundle"));
    fixture.caDirectory = std::string(directoryPart(fixture.caBundle));
    fixture.otherBundle = localPath(value("other_bundle"));
    fixture.brokenBundle = localPath(value("broken_bundle"));
    fixture.docroot = localPath(value("docroot"));
    return fixture;
}

} // namespace

const HttpsFixture& httpsFixture() {
    static const HttpsFixture fixture = load();
    return fixture;
}

std::string scriptedUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(httpsFixture().scriptedPort) + path;
}

std::size_t proxyLogLines(const std::vector<std::string>& parts, std::size_t least) {
    std::size_t count = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        count = 0;
        std::istringstream log(readFile(httpsFixture().proxyAccessLog));
        for (std::string line; std::getline(log, line);) {
            bool all = true;
            for (const std::string& part : parts) {
                all = all && line.find(part) != std::string::npos;
            }
            count += all ? 1 : 0;
        }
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

platform::Settings fixtureSettings(const std::string& serverRoot) {
    platform::Settings settings;
    settings.updateServerRoot = serverRoot;
    settings.listStateFile = joinPath(testStateDirectory(), "TELMORAX\\signaturlisten.json");
    settings.windowLogFile = joinPath(testStateDirectory(), "TELMORAX\\telmorax.log");
    return settings;
}

FixtureRun::FixtureRun(const std::string& serverRoot, bool requireSignedList)
    : FixtureRun(fixtureSettings(serverRoot), requireSignedList) {}

FixtureRun::FixtureRun(platform::Settings settings, bool requireSignedList)
    : context(std::move(settings), platform::builtInPublicKey(), requireSignedList,
              fixtureCaSearch(), log) {}

} // namespace telmorax::testing
