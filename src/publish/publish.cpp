#include "publish/publish.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/scoped_handle.h"
#include "core/standard_streams.h"
#include "platform/filesystem.h"
#include "platform/openssl_handles.h"
#include "publish/release.h"
#include "publish/release_guard.h"
#include "signature/digest_text.h"
#include "signature/public_keys.h"
#include "telmorax/version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <openssl/evp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace telmorax::publish {
namespace {

void freeKey(EVP_PKEY* key) noexcept {
    EVP_PKEY_free(key);
}

// Owns an EVP_PKEY (EVP_PKEY_free).
using KeyHandle = ScopedHandle<PointerHandleTraits<EVP_PKEY*, freeKey>>;

std::string memoryText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Writes a new file with the given permissions; an existing file is an error.
void writeNewFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw IOError("cannot create: " + path + " (" + std::strerror(errno) + ")");
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            throw IOError("cannot write: " + path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
        throw IOError("cannot write: " + path);
    }
}

// The passphrase handed to OpenSSL's reader of an encrypted private key, and whether it asked.
struct PassphraseRequest {
    const std::optional<std::string>* passphrase = nullptr;
    bool asked = false;
};

// OpenSSL's passphrase callback: copies the passphrase of the request, never prompting; -1 when
// there is none or it does not fit.
int passphraseCallback(char* buffer, int size, int, void* data) {
    auto* request = static_cast<PassphraseRequest*>(data);
    request->asked = true;
    const std::optional<std::string>& passphrase = *request->passphrase;
    if (!passphrase || passphrase->size() > static_cast<std::size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, passphrase->data(), passphrase->size());
    return static_cast<int>(passphrase->size());
}

// Returns true when the PEM text holds an encrypted private key (PKCS #8 or the traditional
// form's encryption header).
bool isEncryptedKey(std::string_view pem) {
    return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
           pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

std::string usage() {
    return "usage: telmorax-publish keygen --out DIR [--passphrase-file FILE]\n"
           "       telmorax-publish sign --key PRIVATE.pem [--passphrase-file FILE] FILE\n"
           "       telmorax-publish release --manifest MANIFEST --key PRIVATE.pem --out TREE "
           "[--logo PNG]\n"
           "                                (--list-version N | --next-version) --valid-days D\n"
           "                                [--current DIR | --first-release]\n"
           "                                [--passphrase-file FILE] [--replace-unreadable-list]\n"
           "       telmorax-publish release ... --unsigned [--unsigned-after-signed]\n"
           "       telmorax-publish verify TREE --key PUBLIC.pem\n"
           "       telmorax-publish hashlist DIR\n"
           "       telmorax-publish --version\n"
           "\n"
           "keygen    make a 2048-bit RSA key pair in DIR (created when missing): private.pem\n"
           "          (owner-only) and public.pem (the public key a release build is given with\n"
           "          TELMORAX_PUBLIC_KEY_FILE), and print the public key's SHA-256 fingerprint;\n"
           "          with --passphrase-file private.pem is encrypted (PKCS #8, AES-256-CBC)\n"
           "          with the first line of FILE\n"
           "sign      print the Base64 signature of FILE's digest text for the signature list\n"
           "release   sign and gzip the files that MANIFEST lists into the update server's TREE\n"
           "          with the signature list and the logo (a 1x1 PNG without --logo); the list\n"
           "          carries Listenversion N (raise it with every release) and GueltigBis (D days\n"
           "          from now) and is signed (signaturen.json.sig.gz)\n"
           "          --next-version instead of --list-version takes the Listenversion of TREE's\n"
           "          current list + 1; a signed release must raise it. Into a TREE without a list\n"
           "          it needs --current DIR (a copy of the served tree or a folder with its\n"
           "          signaturen.json.gz and signaturen.json.sig.gz: the list that clients have\n"
           "          now, also judged beside TREE's) or --first-release (no client has a list)\n"
           "          --unsigned releases an unsigned list, which programs built for release\n"
           "          refuse; over a signed list it needs --unsigned-after-signed, and a release\n"
           "          over a current list that cannot be read --replace-unreadable-list. It ends\n"
           "          with the order of the upload\n"
           "verify    check TREE's signature list, its own signature, validity and version, and\n"
           "          every file it names with PUBLIC.pem (one public key, or several one after\n"
           "          another: a signature verifies under any of them)\n"
           "          (a warning when fewer than 14 days of the validity are left)\n"
           "hashlist  write DIR/hash_liste.txt with the MD5 text of every file in DIR\n"
           "\n"
           "An encrypted private key is read with --passphrase-file FILE (sign, release): the\n"
           "passphrase is the first line of FILE without its line end.\n";
}

// Returns count followed by the singular or the plural noun.
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Returns the values of the options when arguments, from index first on, are options of names
// each followed by its value and flags of flagNames (kept with an empty value), each at most
// once; nothing otherwise.
std::optional<std::map<std::string, std::string>>
options(const std::vector<std::string>& arguments, std::size_t first,
        std::initializer_list<std::string_view> names,
        std::initializer_list<std::string_view> flagNames = {}) {
    std::map<std::string, std::string> values;
    for (std::size_t i = first; i < arguments.size();) {
        const bool flag =
            std::find(flagNames.begin(), flagNames.end(), arguments[i]) != flagNames.end();
        if (!flag && (i + 1 == arguments.size() ||
                      std::find(names.begin(), names.end(), arguments[i]) == names.end())) {
            return std::nullopt;
        }
        if (!values.emplace(arguments[i], flag ? std::string() : arguments[i + 1]).second) {
            return std::nullopt;
        }
        i += flag ? 1 : 2;
    }
    return values;
}

// Returns the passphrase of the file that --passphrase-file names among values, or none.
std::optional<std::string> passphraseOption(const std::map<std::string, std::string>& values) {
    const auto file = values.find("--passphrase-file");
    if (file == values.end()) {
        return std::nullopt;
    }
    return readPassphrase(file->second);
}

// The last line of a release: the order of its upload.
std::string uploadOrder() {
    return "upload in this order: the files, then " + std::string(listSignaturePath) + ", then " +
           std::string(signatureListPath) + " (or the whole tree in one step)\n";
}

// Writes the line that names the fault of release's options and the usage; returns 2.
int releaseUsageError(const std::string& fault) {
    writeStandardError("telmorax-publish release: " + fault + "\n" + usage());
    return 2;
}

// Returns the fault of release's options (the first line of its usage error), or nothing: the
// manifest, the key and the tree are required; a signed release (the default) takes
// --list-version N or --next-version, and --valid-days D; --unsigned takes none of them.
std::optional<std::string> releaseOptionFault(const std::map<std::string, std::string>& values) {
    for (const char* required : {"--manifest", "--key", "--out"}) {
        if (!values.contains(required)) {
            return std::string(required) + " is missing";
        }
    }
    const bool listVersion = values.contains("--list-version");
    const bool nextVersion = values.contains("--next-version");
    const bool validDays = values.contains("--valid-days");
    if (values.contains("--current") && values.contains("--first-release")) {
        return std::string("--current and --first-release exclude each other");
    }
    if (values.contains("--unsigned")) {
        for (const char* signing : {"--list-version", "--next-version", "--valid-days"}) {
            if (values.contains(signing)) {
                return "--unsigned excludes " + std::string(signing);
            }
        }
        return std::nullopt;
    }
    if (listVersion && nextVersion) {
        return std::string("--list-version and --next-version exclude each other");
    }
    if (listVersion && !validDays) {
        return std::string("--list-version needs --valid-days D");
    }
    if (nextVersion && !validDays) {
        return std::string("--next-version needs --valid-days D");
    }
    if (validDays && !listVersion && !nextVersion) {
        return std::string("--valid-days needs --list-version N or --next-version");
    }
    if (!listVersion && !nextVersion) {
        return std::string("a signed release needs --list-version N or --next-version, and "
                           "--valid-days D (--unsigned releases an unsigned list, which "
                           "programs built for release refuse)");
    }
    return std::nullopt;
}

// Runs release with its options; returns its exit code.
int runRelease(const std::map<std::string, std::string>& values) {
    if (const std::optional<std::string> fault = releaseOptionFault(values)) {
        return releaseUsageError(*fault);
    }
    const bool nextVersion = values.contains("--next-version");
    const bool signs = !values.contains("--unsigned");
    const std::string& tree = values.at("--out");
    const std::string& key = values.at("--key");
    const auto logo = values.find("--logo");
    std::optional<ListSigningOptions> signing;
    if (signs) {
        signing = listSigningOptions(nextVersion ? "0" : values.at("--list-version"),
                                     values.at("--valid-days"), std::chrono::system_clock::now());
    }
    ReleaseRequest request;
    request.signing = signing.has_value();
    request.listVersion = signing ? signing->listVersion : 0;
    request.nextVersion = nextVersion;
    request.unsignedAfterSigned = values.contains("--unsigned-after-signed");
    request.replaceUnreadable = values.contains("--replace-unreadable-list");
    request.firstRelease = values.contains("--first-release");
    const std::optional<std::string> passphrase = passphraseOption(values);
    std::vector<CurrentList> currents;
    const auto copy = values.find("--current");
    if (copy != values.end()) {
        currents.push_back(readCurrentCopy(copy->second, key, passphrase));
    }
    currents.push_back(readCurrentList(tree, key, passphrase));
    const GuardVerdict verdict = judgeRelease(currents, request);
    if (!verdict.refusal.empty()) {
        writeStandardError("telmorax-publish: " + verdict.refusal + "\n");
        return 1;
    }
    if (signing) {
        signing->listVersion = verdict.listVersion;
    }
    // Built before any warning, so that a refused manifest is one line.
    const Release release =
        buildRelease(values.at("--manifest"), key,
                     logo == values.end() ? std::string() : logo->second, signing, passphrase);
    for (const std::string& warning : verdict.warnings) {
        writeStandardError(warning + "\n");
    }
    if (!signing) {
        writeStandardError(std::string(unsignedListWarning) + "\n");
    }
    writeRelease(tree, release);
    writeStandardOutput("released " + counted(release.entries, "entry", "entries") + " to " + tree +
                        (signing ? ", list version " + std::to_string(signing->listVersion) +
                                       " signed, valid until " + validUntilText(*signing)
                                 : std::string()) +
                        "\n");
    if (signing) {
        writeStandardOutput(uploadOrder());
    }
    return 0;
}

// Runs one command; returns its exit code, or nothing for arguments that are not a command.
std::optional<int> runCommand(const std::vector<std::string>& arguments) {
    const std::string command = arguments.empty() ? std::string() : arguments[0];
    if (command == "--version" && arguments.size() == 1) {
        writeStandardOutput(std::string("telmorax-publish ") + generated::programVersion + "\n");
        return 0;
    }
    if (command == "keygen") {
        const auto values = options(arguments, 1, {"--out", "--passphrase-file"});
        if (!values || !values->contains("--out")) {
            return std::nullopt;
        }
        const std::string& directory = values->at("--out");
        const std::string fingerprint = makeKeyPair(directory, passphraseOption(*values));
        writeStandardOutput("wrote " + directory + "/private.pem and " + directory +
                            "/public.pem\n" + "public key SHA-256: " + fingerprint + "\n");
        return 0;
    }
    if (command == "sign" && arguments.size() >= 4) {
        // The options, then the file.
        const std::vector<std::string> leading(arguments.begin(), arguments.end() - 1);
        const auto values = options(leading, 1, {"--key", "--passphrase-file"});
        if (!values || !values->contains("--key")) {
            return std::nullopt;
        }
        const std::optional<std::string> passphrase = passphraseOption(*values);
        writeStandardOutput(signContent(values->at("--key"),
                                        platform::readWholeFile(arguments.back()), passphrase) +
                            "\n");
        return 0;
    }
    if (command == "release") {
        const auto values =
            options(arguments, 1,
                    {"--manifest", "--key", "--out", "--logo", "--list-version", "--valid-days",
                     "--passphrase-file", "--current"},
                    {"--next-version", "--unsigned", "--unsigned-after-signed",
                     "--replace-unreadable-list", "--first-release"});
        if (!values) {
            return std::nullopt;
        }
        return runRelease(*values);
    }
    if (command == "verify" && arguments.size() == 4 && arguments[2] == "--key") {
        const VerifyReport report = verifyRelease(arguments[1], arguments[3]);
        for (const std::string& problem : report.problems) {
            writeStandardError(problem + "\n");
        }
        for (const std::string& warning : report.warnings) {
            writeStandardError(warning + "\n");
        }
        if (!report.problems.empty()) {
            return 1;
        }
        writeStandardOutput("verified: " + std::to_string(report.entries) + " entries" +
                            (report.listSummary.empty() ? "" : "; " + report.listSummary) + "\n");
        return 0;
    }
    if (command == "hashlist" && arguments.size() == 2) {
        const std::size_t count = writeHashList(arguments[1]);
        writeStandardOutput("wrote " + platform::displayPath(joinPath(arguments[1], hashListName)) +
                            ": " + counted(count, "file", "files") + "\n");
        return 0;
    }
    return std::nullopt;
}

} // namespace

std::string readPassphrase(const std::string& file) {
    std::string text;
    try {
        text = platform::readWholeFile(file);
    } catch (const Error&) {
        throw IOError("cannot read the passphrase file " + file);
    }
    std::string passphrase = text.substr(0, text.find('\n'));
    if (passphrase.ends_with('\r')) {
        passphrase.pop_back();
    }
    if (passphrase.empty()) {
        throw ValueError("the passphrase file " + file + " begins with an empty line");
    }
    if (passphrase.size() > maxPassphraseBytes) {
        throw ValueError("the passphrase in " + file + " is longer than " +
                         std::to_string(maxPassphraseBytes) + " bytes");
    }
    return passphrase;
}

std::string makeKeyPair(const std::string& directory,
                        const std::optional<std::string>& passphrase) {
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(directory), failure);
    if (failure) {
        throw IOError("cannot create the directory " + directory + " (" + failure.message() + ")");
    }
    const std::string privatePath = directory + "/private.pem";
    const std::string publicPath = directory + "/public.pem";
    for (const std::string& path : {privatePath, publicPath}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            throw IOError("will not overwrite: " + path);
        }
    }
    const KeyHandle key(EVP_RSA_gen(2048));
    if (key.get() == nullptr) {
        throw ValueError("the key pair could not be made");
    }
    platform::BioHandle privateText(BIO_new(BIO_s_mem()));
    platform::BioHandle publicText(BIO_new(BIO_s_mem()));
    // With a passphrase: PKCS #8 encrypted with AES-256-CBC (the key derived with PBKDF2).
    const int privateWritten =
        passphrase ? PEM_write_bio_PKCS8PrivateKey(
                         privateText.get(), key.get(), EVP_aes_256_cbc(), passphrase->data(),
                         static_cast<int>(passphrase->size()), nullptr, nullptr)
                   : PEM_write_bio_PrivateKey(privateText.get(), key.get(), nullptr, nullptr, 0,
                                              nullptr, nullptr);
    if (privateWritten != 1 || PEM_write_bio_PUBKEY(publicText.get(), key.get()) != 1) {
        ERR_clear_error();
        throw ValueError("the key pair could not be written");
    }
    const std::string publicPem = memoryText(publicText.get());
    writeNewFile(privatePath, memoryText(privateText.get()), 0600);
    writeNewFile(publicPath, publicPem, 0644);
    return signature::publicKeyFingerprint(publicPem);
}

std::string signContent(const std::string& privateKeyFile, const std::string& content,
                        const std::optional<std::string>& passphrase) {
    const std::string pem = platform::readWholeFile(privateKeyFile);
    const bool encrypted = isEncryptedKey(pem);
    if (encrypted && !passphrase) {
        throw ValueError("the private key in " + privateKeyFile +
                         " is encrypted: give its passphrase with --passphrase-file");
    }
    platform::BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PassphraseRequest request{&passphrase};
    const platform::RsaHandle key(
        PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, passphraseCallback, &request));
    if (key.get() == nullptr) {
        ERR_clear_error();
        if (encrypted || request.asked) {
            throw ValueError("the passphrase does not decrypt the private key in " +
                             privateKeyFile);
        }
        throw ValueError("no RSA private key in " + privateKeyFile);
    }
    const std::string digest = signature::digestText(content);
    std::string signature(static_cast<std::size_t>(RSA_size(key.get())), '\0');
    const int length = RSA_private_encrypt(
        static_cast<int>(digest.size()), reinterpret_cast<const unsigned char*>(digest.data()),
        reinterpret_cast<unsigned char*>(signature.data()), key.get(), RSA_PKCS1_PADDING);
    if (length <= 0) {
        throw ValueError("signing failed with the key in " + privateKeyFile);
    }
    signature.resize(static_cast<std::size_t>(length));
    return encodeBase64(signature);
}

int runPublish(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        writeStandardOutput(usage());
        return 0;
    }
    try {
        const std::optional<int> code = runCommand(arguments);
        if (!code) {
            writeStandardError(usage());
            return 2;
        }
        return *code;
    } catch (const Error& error) {
        writeStandardError("telmorax-publish: " + error.message() + "\n");
        return 1;
    }
}

} // namespace telmorax::publish
