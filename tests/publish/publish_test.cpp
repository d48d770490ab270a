#include "capturing_log.h"
#include "core/errors.h"
#include "files.h"
#include "publish/publish.h"
#include "signature/digest_text.h"
#include "signature/signature.h"
#include "signing.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace telmorax::publish {
namespace {

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Publish, KeygenWritesAnOwnerOnlyPrivateKeyAndTheBuiltInKeyForm) {
    const telmorax::testing::TemporaryDirectory dir;
    makeKeyPair(dir.path().string());
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "private.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string publicKey = read(dir.path() / "public.pem");
    EXPECT_EQ(publicKey.size(), 451u);
    EXPECT_EQ(publicKey.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_THROW(makeKeyPair(dir.path().string()), IOError) << "a key pair is never overwritten";
}

TEST(Publish, ASignedFileVerifiesAndTheSameSignatureFailsForAChangedByte) {
    const telmorax::testing::TemporaryDirectory dir;
    makeKeyPair(dir.path().string());
    const std::string publicKey = read(dir.path() / "public.pem");
    const std::string content = "Skript.pyd \x01\x02\x03" + std::string(5000, 'z');
    telmorax::testing::writeFile(dir.path() / "Skript.pyd", content);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(runPublish({"sign", "--key", (dir.path() / "private.pem").string(),
                          (dir.path() / "Skript.pyd").string()}),
              0);
    std::string signature = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ(signature.back(), '\n');
    signature.pop_back();

    telmorax::testing::CapturingLog log;
    EXPECT_TRUE(
        signature::verifySignature(publicKey, signature::digestText(content), signature, log));
    std::string changed = content;
    changed[100] = 'y';
    EXPECT_FALSE(
        signature::verifySignature(publicKey, signature::digestText(changed), signature, log));
    const std::string byOther = signContent(telmorax::testing::otherPrivateKeyPath(), content);
    EXPECT_FALSE(
        signature::verifySignature(publicKey, signature::digestText(content), byOther, log));
    EXPECT_EQ(log.lines.back(), "RSA signature verification failed!");
}

TEST(Publish, UsageAndFailures) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"sign", "FILE"}, {"keygen", "DIR"}, {"verify"}}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(runPublish(arguments), 2);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("usage: telmorax-publish"),
                  std::string::npos);
    }
    const telmorax::testing::TemporaryDirectory dir;
    telmorax::testing::writeFile(dir.path() / "not-a-key.pem", "hello\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runPublish({"sign", "--key", (dir.path() / "not-a-key.pem").string(),
                          (dir.path() / "not-a-key.pem").string()}),
              1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "telmorax-publish: no RSA private key in " + (dir.path() / "not-a-key.pem").string() +
                  "\n");
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& arguments) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.code = runPublish(arguments);
    outcome.out = ::testing::internal::GetCapturedStdout();
    outcome.err = ::testing::internal::GetCapturedStderr();
    return outcome;
}

// Returns the exit code and the standard output of a shell command line.
std::pair<int, std::string> shell(const std::string& command,
                                  const std::filesystem::path& output) {
    const int status = std::system((command + " >'" + output.string() + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(output)};
}

TEST(Publish, KeygenMakesAMissingDirectoryAndPrintsTheFingerprintThatOpensslTells) {
    const telmorax::testing::TemporaryDirectory dir;
    const std::filesystem::path keys = dir.path() / "neu" / "schluessel";
    const Outcome made = run({"keygen", "--out", keys.string()});
    ASSERT_EQ(made.code, 0) << made.err;
    const auto [rc, digest] = shell("openssl pkey -pubin -in '" + (keys / "public.pem").string() +
                                        "' -outform DER | sha256sum",
                                    dir.path() / "digest.txt");
    ASSERT_EQ(rc, 0) << digest;
    EXPECT_EQ(made.out, "wrote " + keys.string() + "/private.pem and " + keys.string() +
                            "/public.pem\npublic key SHA-256: " + digest.substr(0, 64) + "\n");
    EXPECT_EQ(read(keys / "private.pem").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::stat((keys / "private.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A key pair whose private half is encrypted with the passphrase in a file, and a one-file
// release manifest to sign with it.
class EncryptedKey : public ::testing::Test {
protected:
    void SetUp() override {
        telmorax::testing::writeFile(passphrase, passphraseText + "\nsecond line\n");
        telmorax::testing::writeFile(dir.path() / "Skript.pyd", "print('x')\n");
        telmorax::testing::writeFile(manifest, "Skript.pyd\tPythonPartsScripts\t\tde\t2025\t2025/de\n");
        const Outcome made =
            run({"keygen", "--out", keys.string(), "--passphrase-file", passphrase.string()});
        ASSERT_EQ(made.code, 0) << made.err;
        ASSERT_EQ(made.out.find(passphraseText), std::string::npos);
    }

    [[nodiscard]] std::vector<std::string> withKey(std::vector<std::string> arguments,
                                                   const std::string& passphraseFile) const {
        arguments.insert(arguments.begin() + 1, {"--key", (keys / "private.pem").string()});
        if (!passphraseFile.empty()) {
            arguments.insert(arguments.begin() + 3, {"--passphrase-file", passphraseFile});
        }
        return arguments;
    }

    [[nodiscard]] std::vector<std::string> release(const std::string& passphraseFile) const {
        return withKey({"release", "--manifest", manifest.string(), "--out", tree.string(),
                        "--list-version", "1", "--valid-days", "30", "--first-release"},
                       passphraseFile);
    }

    const telmorax::testing::TemporaryDirectory dir;
    const std::string passphraseText = "Schl\xC3\xBCssel mit Leerzeichen ";
    const std::filesystem::path passphrase = dir.path() / "passphrase.txt";
    const std::filesystem::path keys = dir.path() / "keys";
    const std::filesystem::path manifest = dir.path() / "manifest.txt";
    const std::filesystem::path tree = dir.path() / "tree";
};

TEST_F(EncryptedKey, ThePrivateKeyIsEncryptedPkcs8ThatOpensslReadsWithThePassphrase) {
    const std::string pem = read(keys / "private.pem");
    EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u) << pem;
    struct stat info {};
    ASSERT_EQ(::stat((keys / "private.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string key = (keys / "private.pem").string();
    const auto [rc, text] = shell("openssl pkey -in '" + key + "' -passin 'file:" +
                                      passphrase.string() + "' -noout -text",
                                  dir.path() / "openssl.txt");
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("Private-Key: (2048 bit, 2 primes)"), std::string::npos) << text;
    const auto [asn1rc, asn1] =
        shell("openssl asn1parse -in '" + key + "'", dir.path() / "asn1.txt");
    EXPECT_EQ(asn1rc, 0);
    EXPECT_NE(asn1.find("aes-256-cbc"), std::string::npos) << asn1;
    EXPECT_NE(asn1.find("PBKDF2"), std::string::npos) << asn1;
    telmorax::testing::writeFile(dir.path() / "wrong.txt", "falsch\n");
    EXPECT_NE(shell("openssl pkey -in '" + key + "' -passin 'file:" +
                        (dir.path() / "wrong.txt").string() + "' -noout",
                    dir.path() / "openssl.txt")
                  .first,
              0)
        << "the key is not readable without its passphrase";
}

TEST_F(EncryptedKey, SignAndReleaseReadTheKeyWithThePassphraseAndRefuseOtherwiseWritingNothing) {
    const Outcome signedFile =
        run(withKey({"sign", (dir.path() / "Skript.pyd").string()}, passphrase.string()));
    ASSERT_EQ(signedFile.code, 0) << signedFile.err;
    telmorax::testing::CapturingLog log;
    EXPECT_TRUE(
        signature::verifySignature(read(keys / "public.pem"), signature::digestText("print('x')\n"),
                                   signedFile.out.substr(0, signedFile.out.size() - 1), log));
    const Outcome released = run(release(passphrase.string()));
    ASSERT_EQ(released.code, 0) << released.err;
    EXPECT_EQ(run({"verify", tree.string(), "--key", (keys / "public.pem").string()}).code, 0);
    std::filesystem::remove_all(tree);

    telmorax::testing::writeFile(dir.path() / "wrong.txt", passphraseText + "x\n");
    telmorax::testing::writeFile(dir.path() / "empty.txt", "\nnot the first line\n");
    const std::string key = (keys / "private.pem").string();
    struct Case {
        std::string passphraseFile; // empty: without --passphrase-file
        std::string line;
    };
    const std::vector<Case> cases = {
        {(dir.path() / "wrong.txt").string(),
         "telmorax-publish: the passphrase does not decrypt the private key in " + key + "\n"},
        {"", "telmorax-publish: the private key in " + key +
                 " is encrypted: give its passphrase with --passphrase-file\n"},
        {(dir.path() / "empty.txt").string(), "telmorax-publish: the passphrase file " +
                                                  (dir.path() / "empty.txt").string() +
                                                  " begins with an empty line\n"},
        {(dir.path() / "missing.txt").string(),
         "telmorax-publish: cannot read the passphrase file " +
             (dir.path() / "missing.txt").string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphraseFile);
        for (const std::vector<std::string>& arguments :
             {withKey({"sign", (dir.path() / "Skript.pyd").string()}, c.passphraseFile),
              release(c.passphraseFile)}) {
            const Outcome refused = run(arguments);
            EXPECT_EQ(refused.code, 1) << arguments[0];
            EXPECT_EQ(refused.err, c.line) << arguments[0];
            EXPECT_EQ(refused.out, "") << arguments[0];
            EXPECT_FALSE(std::filesystem::exists(tree)) << "nothing written";
        }
    }
    const Outcome noKey = run({"keygen", "--out", (dir.path() / "more").string(),
                               "--passphrase-file", (dir.path() / "empty.txt").string()});
    EXPECT_EQ(noKey.code, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "more" / "private.pem"));
}

} // namespace
} // namespace telmorax::publish
