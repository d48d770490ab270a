/*
 * Checks how public key texts are fingerprinted and split into keys. The expected fingerprints
 * come from the openssl tool, run at build time over the same two public keys, so the hash and the
 * DER encoding are compared with a separate program's result. The splitting test needs no real
 * keys, as it compares text alone.
 */
#include "core/errors.h"
#include "files.h"
#include "signature/public_keys.h"
#include "signing.h"

#include <gtest/gtest.h>
#include <sstream>

namespace telmorax::signature {
namespace {

// What `openssl pkey -pubin -in KEY -outform DER | sha256sum` printed at build time for the
// build pair's and the other pair's public key: the digits of the first and the second line.
std::vector<std::string> opensslFingerprints() {
    std::istringstream lines(telmorax::testing::readFile(
        telmorax::testing::utf8Path(TELMORAX_KEY_FINGERPRINTS_FILE)));
    std::vector<std::string> fingerprints;
    for (std::string line; std::getline(lines, line);) {
        // sha256sum puts blanks and a file name after the digest; the cut at the first blank
        // leaves the 64 digits.
        fingerprints.push_back(line.substr(0, line.find(' ')));
    }
    return fingerprints;
}

TEST(PublicKeys, TheFingerprintIsOpensslsSha256OfTheDerKey) {
    const std::vector<std::string> expected = opensslFingerprints();
    ASSERT_EQ(expected.size(), 2u);
    const std::string build = telmorax::testing::buildPublicKeyText();
    const std::string other = telmorax::testing::otherPublicKeyText();
    EXPECT_EQ(publicKeyFingerprint(build), expected[0]);
    EXPECT_EQ(publicKeyFingerprint(other), expected[1]);
    EXPECT_EQ(expected[0].size(), 64u);
    EXPECT_NE(expected[0], expected[1]);
    EXPECT_EQ(publicKeyFingerprints(build + other), expected);
    // The fingerprints follow the order of the keys in the text, not a sorted one.
    EXPECT_EQ(publicKeyFingerprints(other + build),
              (std::vector<std::string>{expected[1], expected[0]}));
    EXPECT_EQ(publicKeyFingerprints(build), std::vector<std::string>{expected[0]});
}

TEST(PublicKeys, TextThatHoldsNoKeyHasNoFingerprintAndTheBadKeyOfASetIsNamed) {
    const std::string build = telmorax::testing::buildPublicKeyText();
    std::string broken = build;
    // The BEGIN line and its newline take 27 characters, so index 40 lies in the Base64 body,
    // whose alphabet has no exclamation mark.
    broken[40] = '!';
    for (const std::string& text : {std::string(), std::string("not a key\n"), broken}) {
        EXPECT_THROW(publicKeyFingerprint(text), ValueError) << text;
    }
    try {
        publicKeyFingerprints(build + broken + build);
        FAIL() << "no error";
    } catch (const ValueError& error) {
        // Keys are counted from 1, and the readable keys before and after the bad one do not hide
        // it.
        EXPECT_EQ(error.message(), "key 2 of 3 is no RSA public key");
    }
}

TEST(PublicKeys, ATextSplitsAtEachBeginLineAndOneKeyStaysWhole) {
    const std::string key = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    const std::string other = "-----BEGIN PUBLIC KEY-----\nBBBB\n-----END PUBLIC KEY-----\n";
    using Texts = std::vector<std::string_view>;
    struct Case {
        std::string text;
        Texts keys;
    };
    const std::string leading = "comment\n" + key;
    const std::string three = leading + other + key;
    // A text without a BEGIN line, even the empty one, comes back as one entry, not as none.
    const std::vector<Case> cases = {
        {"", {""}},
        {"no key\n", {"no key\n"}},
        {key, {key}},
        {leading, {leading}},
        {key + other, {key, other}},
        // What comes before the first key stays with it.
        {three, {leading, other, key}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(publicKeyTexts(c.text), c.keys) << c.text;
    }
}

} // namespace
} // namespace telmorax::signature
