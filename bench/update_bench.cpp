// The update run on a destination that is already current (1,000 files, 256 MB in all) beside
// reading those files and computing their digests alone, and beside the digests of the same
// bytes in memory (the program's Keccak-256 and OpenSSL's SHA3-256), in the same run: what
// reading, the signature checks, the key parsing and the log add. Also the peak memory.

#include "bench_support.h"
#include "core/progress_log.h"
#include "lists/signature_list.h"
#include "platform/filesystem.h"
#include "platform/openssl.h"
#include "platform/startup.h"
#include "publish/publish.h"
#include "signature/digest_text.h"
#include "veri/run_context.h"
#include "veri/update_run.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
constexpr int fileCount = 1000;
constexpr std::size_t fileSize = 256 * 1024 * 1024 / fileCount;

// The destination: files of fixed pseudo-random content, and a list that signs each of them.
struct Destination {
    fs::path directory = fs::temp_directory_path() / "telmorax-update-bench";
    std::vector<std::string> paths;
    telmorax::bench::DroppedLog dropped;
    telmorax::veri::RunContext context = telmorax::veri::programRunContext(dropped);

    Destination() {
        fs::remove_all(directory);
        fs::create_directories(directory / "Skripte");
        telmorax::lists::SignatureList list;
        std::uint64_t x = 0x9E3779B97F4A7C15;
        std::string content(fileSize, '\0');
        for (int i = 0; i < fileCount; ++i) {
            for (char& byte : content) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                byte = static_cast<char>(x);
            }
            const std::string name = "file" + std::to_string(i) + ".pyd";
            const fs::path path = directory / "Skripte" / name;
            std::ofstream(path, std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(content.size()));
            paths.push_back(path.string());
            telmorax::lists::SignatureEntry entry;
            entry.Dateiname = name;
            entry.Signatur = telmorax::publish::signContent(
                TELMORAX_BENCH_KEY_DIR "/build-private.pem", content);
            entry.Ort = "Skripte";
            entry.Sprache = "de";
            entry.Speicherort = "2025/de";
            entry.Jahr = 2025;
            list.push_back(entry);
        }
        context.replaceHeldList(std::move(list));
    }
    ~Destination() { fs::remove_all(directory); }
};

Destination& destination() {
    static Destination instance;
    return instance;
}

// The files' contents, read once for the benchmarks of digests in memory.
const std::vector<std::string>& contentsInMemory() {
    static const std::vector<std::string> contents = [] {
        std::vector<std::string> read;
        for (const std::string& path : destination().paths) {
            read.push_back(telmorax::platform::readWholeFile(path));
        }
        return read;
    }();
    return contents;
}

void readAndDigest(benchmark::State& state) {
    const Destination& d = destination();
    for (auto _ : state) {
        for (const std::string& path : d.paths) {
            benchmark::DoNotOptimize(
                telmorax::signature::digestText(telmorax::platform::readWholeFile(path)));
        }
    }
    state.SetBytesProcessed(state.iterations() * fileCount * static_cast<std::int64_t>(fileSize));
}

// The same bytes in memory, digested with OpenSSL's SHA3-256 (the yardstick of the check).
void openSslSha3InMemory(benchmark::State& state) {
    const std::vector<std::string>& contents = contentsInMemory();
    unsigned char digest[32];
    unsigned int length = 0;
    for (auto _ : state) {
        for (const std::string& content : contents) {
            EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha3_256(), nullptr);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetBytesProcessed(state.iterations() * fileCount * static_cast<std::int64_t>(fileSize));
}

// The same bytes in memory, digested with the program's Keccak-256.
void keccakInMemory(benchmark::State& state) {
    const std::vector<std::string>& contents = contentsInMemory();
    for (auto _ : state) {
        for (const std::string& content : contents) {
            benchmark::DoNotOptimize(telmorax::signature::digestText(content));
        }
    }
    state.SetBytesProcessed(state.iterations() * fileCount * static_cast<std::int64_t>(fileSize));
}

void checkCurrentDestination(benchmark::State& state) {
    Destination& d = destination();
    for (auto _ : state) {
        if (telmorax::veri::check(d.context, d.directory.string(), "de", 2025, false, true) != 0) {
            state.SkipWithError("the destination was not current");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileCount * static_cast<std::int64_t>(fileSize));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    destination();
    benchmark::RegisterBenchmark("read_and_digest_256MB", readAndDigest)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("openssl_sha3_256_in_memory_256MB", openSslSha3InMemory)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("keccak256_in_memory_256MB", keccakInMemory)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("check_current_256MB", checkCurrentDestination)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return telmorax::bench::runBenchmarks(argc, argv);
}
