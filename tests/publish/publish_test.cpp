#include "capturing_log.h"
#include "core/errors.h"
#include "files.h"
#include "publish/publish.h"
#include "signing.h"
#include "signature/digest_text.h"
#include "signature/signature.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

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
    EXPECT_TRUE(veri::verifySignature(publicKey, veri::digestText(content), signature, log));
    std::string changed = content;
    changed[100] = 'y';
    EXPECT_FALSE(veri::verifySignature(publicKey, veri::digestText(changed), signature, log));
    const std::string byOther = signContent(telmorax::testing::otherPrivateKeyPath(), content);
    EXPECT_FALSE(veri::verifySignature(publicKey, veri::digestText(content), byOther, log));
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

} // namespace
} // namespace telmorax::publish
