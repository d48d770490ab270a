// Throughput of the HTTPS client against the local nginx of the test fixture, beside curl
// fetching the same URLs in the same run: one large file, and many small files with a new
// connection each (curl as one process given all URLs, with Connection: close and no session
// reuse, so that it too opens a new TCP and TLS connection per file).
//
// scripts/bench.sh starts the fixture, writes the files and passes the fixture's env file in
// TELMORAX_BENCH_FIXTURE_ENV.

#include "bench_support.h"
#include "downloader/http_client.h"
#include "platform/openssl.h"
#include "platform/startup.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace {

constexpr int smallFiles = 1000;
constexpr std::size_t largeSize = 100'000'000;

struct Fixture {
    std::string base; // https://localhost:PORT/
    std::string caBundle;
    std::string docroot;
};

const Fixture& fixture() {
    static const Fixture loaded = [] {
        const char* file = std::getenv("TELMORAX_BENCH_FIXTURE_ENV");
        if (file == nullptr) {
            throw std::runtime_error(
                "TELMORAX_BENCH_FIXTURE_ENV is not set (use scripts/bench.sh)");
        }
        std::ifstream in(file);
        std::map<std::string, std::string> values;
        for (std::string line; std::getline(in, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) {
                values[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return Fixture{"https://localhost:" + values.at("good_port") + "/", values.at("ca_bundle"),
                       values.at("docroot")};
    }();
    return loaded;
}

void runCurl(const std::string& arguments) {
    const std::string command = "curl -s -f --cacert '" + fixture().caBundle + "' " + arguments;
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("curl failed: " + command);
    }
}

// The TLS side of the benchmark's clients: the CA bundle is found along PATH, as the program
// finds it.
telmorax::downloader::TlsContext& tls() {
    static telmorax::downloader::TlsContext context(telmorax::downloader::processCaSearch());
    return context;
}

void clientLargeFile(benchmark::State& state) {
    for (auto _ : state) {
        telmorax::downloader::HttpClient client(tls());
        const std::string body = client.get(fixture().base + "bench/large.bin");
        if (body.size() != largeSize) {
            state.SkipWithError("short body");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeSize));
}

void curlLargeFile(benchmark::State& state) {
    for (auto _ : state) {
        runCurl("-o /dev/null '" + fixture().base + "bench/large.bin'");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeSize));
}

void clientSmallFiles(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < smallFiles; ++i) {
            telmorax::downloader::HttpClient client(tls()); // a new connection for every file
            benchmark::DoNotOptimize(
                client.get(fixture().base + "bench/small/" + std::to_string(i) + ".txt"));
        }
    }
    state.SetItemsProcessed(state.iterations() * smallFiles);
}

void curlSmallFiles(benchmark::State& state) {
    const std::string config = fixture().docroot + "/../curl-small.cfg";
    {
        std::ofstream out(config);
        for (int i = 0; i < smallFiles; ++i) {
            out << "url = \"" << fixture().base << "bench/small/" << i << ".txt\"\n"
                << "output = \"/dev/null\"\n";
        }
    }
    for (auto _ : state) {
        runCurl("-H 'Connection: close' --no-sessionid -K '" + config + "'");
    }
    state.SetItemsProcessed(state.iterations() * smallFiles);
}

} // namespace

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    benchmark::RegisterBenchmark("https_large_file/client", clientLargeFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("https_large_file/curl", curlLargeFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("https_1000_small_files/client", clientSmallFiles)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("https_1000_small_files/curl", curlSmallFiles)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return telmorax::bench::runBenchmarks(argc, argv);
}
