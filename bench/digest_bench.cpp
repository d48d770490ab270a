// Throughput of the signature check's building blocks, each beside the reference that it is
// measured against. Every group registers its benchmarks in one function called from main, in
// the order in which they are printed.

#include "bench_support.h"
#include "core/base64.h"
#include "core/progress_log.h"
#include "lists/signature_list.h"
#include "platform/openssl.h"
#include "publish/publish.h"
#include "settings/settings.h"
#include "signature/digest_text.h"
#include "signature/keccak256.h"
#include "signature/signature.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <openssl/evp.h>
#include <string>

namespace {

using telmorax::signature::KeccakCodePath;

constexpr std::size_t digestSizes[] = {16 * 1024, 4 * 1024 * 1024};

// Returns size bytes of fixed pseudo-random content (xorshift64).
std::string benchContent(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15;
    for (char& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

// Returns the name of a code path as the benchmark names show it.
const char* codePathName(KeccakCodePath path) {
    return path == KeccakCodePath::bmi ? "bmi" : "portable";
}

// --- Digest: Keccak-256 against OpenSSL's SHA3-256 (the same permutation, other padding). ---

void digestText(benchmark::State& state, std::size_t size) {
    const std::string content = benchContent(size);
    for (auto _ : state) {
        std::string text = telmorax::signature::digestText(content);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void keccak256(benchmark::State& state, std::size_t size, KeccakCodePath path) {
    const std::string content = benchContent(size);
    for (auto _ : state) {
        auto digest = telmorax::signature::keccak256(content, path);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void openSslSha3_256(benchmark::State& state, std::size_t size) {
    const std::string content = benchContent(size);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (md == nullptr || context == nullptr) {
        state.SkipWithError("OpenSSL has no SHA3-256");
    } else {
        for (auto _ : state) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (EVP_DigestInit_ex2(context, md, nullptr) != 1 ||
                EVP_DigestUpdate(context, content.data(), content.size()) != 1 ||
                EVP_DigestFinal_ex(context, digest, &length) != 1) {
                state.SkipWithError("EVP_Digest failed");
                break;
            }
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
}

// Registers, for each buffer size, digestText, keccak256 by each code path this processor runs,
// and OpenSSL's EVP SHA3-256, one after the other.
void registerDigestBenchmarks() {
    for (const std::size_t size : digestSizes) {
        const std::string suffix = "/" + std::to_string(size / 1024) + "KiB";
        benchmark::RegisterBenchmark(("digestText" + suffix).c_str(), digestText, size);
        for (const KeccakCodePath path : {KeccakCodePath::portable, KeccakCodePath::bmi}) {
            if (telmorax::signature::keccakCodePathAvailable(path)) {
                const std::string name = std::string("keccak256/") + codePathName(path) + suffix;
                benchmark::RegisterBenchmark(name.c_str(), keccak256, size, path);
            }
        }
        benchmark::RegisterBenchmark(("openssl_sha3_256" + suffix).c_str(), openSslSha3_256, size);
    }
}

// verifySignature with the built-in key (read from its text once per process) on a valid
// signature of a digest text, as the update run calls it once for every file.
void verifySignature(benchmark::State& state) {
    const std::string digest = telmorax::signature::digestText(benchContent(4096));
    const std::string signature = telmorax::publish::signContent(
        TELMORAX_BENCH_KEY_DIR "/build-private.pem", benchContent(4096));
    telmorax::bench::DroppedLog dropped;
    const std::string_view key = telmorax::settings::builtInPublicKey();
    if (!telmorax::signature::verifySignature(key, digest, signature, dropped)) {
        state.SkipWithError("the built-in key is not the build's key (TELMORAX_PUBLIC_KEY_FILE)");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            telmorax::signature::verifySignature(key, digest, signature, dropped));
    }
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The yardstick of verifySignature: OpenSSL's own calls of the check (PEM read of the key, RSA
// public-key operation, release) on the same signature, without Base64, logging or comparison.
void openSslRsaCheck(benchmark::State& state) {
    const std::string signature = telmorax::decodeBase64(telmorax::publish::signContent(
        TELMORAX_BENCH_KEY_DIR "/build-private.pem", benchContent(4096)));
    const char* key = telmorax::settings::builtInPublicKey();
    unsigned char out[512];
    for (auto _ : state) {
        BIO* bio = BIO_new_mem_buf(key, -1);
        RSA* rsa = PEM_read_bio_RSA_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        benchmark::DoNotOptimize(RSA_public_decrypt(
            static_cast<int>(signature.size()),
            reinterpret_cast<const unsigned char*>(signature.data()), out, rsa, RSA_PKCS1_PADDING));
        RSA_free(rsa);
    }
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void registerSignatureBenchmarks() {
    benchmark::RegisterBenchmark("verifySignature", verifySignature);
    benchmark::RegisterBenchmark("openssl_rsa_check", openSslRsaCheck);
}

// --- The signature list: the reading of its entries, which must grow with the list alone. ---

// Returns a list of count entries as the publisher writes them.
std::string listOf(std::size_t count) {
    std::string text = "{\"Listenversion\": 1, \"GueltigBis\": \"2099-12-31T23:59:59Z\", "
                       "\"Dateien\": [";
    for (std::size_t i = 0; i < count; ++i) {
        text += std::string(i ? ", " : "") + "{\"Dateiname\": \"teil" + std::to_string(i) +
                ".pyd\", \"Signatur\": \"" + std::string(344, 'A') +
                "\", \"Ort\": \"Skripte\", \"Unterverzeichnis\": \"\", \"Sprache\": \"de\", "
                "\"Speicherort\": \"2025/de\", \"Jahr\": 2025}";
    }
    return text + "]}";
}

void parseSignatureList(benchmark::State& state, std::size_t count) {
    const std::string text = listOf(count);
    for (auto _ : state) {
        benchmark::DoNotOptimize(telmorax::lists::parseSignatureList(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["entries"] = static_cast<double>(count);
}

void registerListBenchmarks() {
    // Ten times the entries should take about ten times as long (a reading that walked its
    // entries at every entry would take a hundred times).
    for (const std::size_t count : {1000u, 10000u, 100000u}) {
        benchmark::RegisterBenchmark(("parseSignatureList/" + std::to_string(count)).c_str(),
                                     parseSignatureList, count);
    }
}

} // namespace

int main(int argc, char** argv) {
    registerDigestBenchmarks();
    registerSignatureBenchmarks();
    registerListBenchmarks();
    return telmorax::bench::runBenchmarks(argc, argv);
}
