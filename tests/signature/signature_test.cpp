/*
 * Checks verifySignature by its result and by the exact lines it writes to the log. The fixture
 * signs the digest text of some content with the build pair's private key, and the tests vary one
 * part at a time: content, signing key, encoding, message length, or the set of public keys. The
 * log lines tell two kinds of refusal apart: a signature from which no key recovers a message adds
 * a failure line, while a recovered message that differs adds none.
 */
#include "capturing_log.h"
#include "core/base64.h"
#include "core/errors.h"
#include "settings/settings.h"
#include "signature/digest_text.h"
#include "signature/signature.h"
#include "signing.h"

#include <gtest/gtest.h>

namespace telmorax::signature {
namespace {

using Lines = std::vector<std::string>;

class Signature : public ::testing::Test {
protected:
    bool check(std::string_view expected, std::string_view signatureText) {
        return verifySignature(publicKey, expected, signatureText, log);
    }

    // Members are initialised in the order of declaration: digest needs content, and signature
    // needs digest.
    const std::string publicKey = telmorax::testing::buildPublicKeyText();
    const std::string content = "PythonPart\r\n\x00\xFF payload" + std::string(300, 'x');
    const std::string digest = digestText(content);
    const std::string signature =
        telmorax::testing::signMessage(telmorax::testing::buildPrivateKeyPath(), digest);
    telmorax::testing::CapturingLog log;
};

TEST_F(Signature, ASignatureOfTheDigestTextVerifies) {
    EXPECT_TRUE(check(digest, signature));
    EXPECT_EQ(log.lines, Lines{"signatur " + signature});
}

TEST_F(Signature, BytesThatDifferInOneByteDoNotVerifyAndPrintNothingMore) {
    std::string changed = content;
    // Flipping the lowest bit turns the n at index 5 into an o.
    changed[5] = static_cast<char>(changed[5] ^ 0x01);
    EXPECT_FALSE(check(digestText(changed), signature));
    EXPECT_EQ(log.lines, Lines{"signatur " + signature});
}

TEST_F(Signature, ASignatureByAnotherKeyFailsTheKeyOperation) {
    const std::string other =
        telmorax::testing::signMessage(telmorax::testing::otherPrivateKeyPath(), digest);
    EXPECT_FALSE(check(digest, other));
    EXPECT_EQ(log.lines, (Lines{"signatur " + other, "RSA signature verification failed!"}));
}

TEST_F(Signature, SpacingAndMissingPaddingAndTheUrlSafeAlphabetDecodeAlike) {
    std::string spaced;
    for (std::size_t i = 0; i < signature.size(); i += 4) {
        // Groups of four are parted by blanks; the sixteenth group, at i = 60, ends a line of 64
        // signature characters with CR LF instead.
        spaced += signature.substr(i, 4) + (i % 64 == 60 ? "\r\n" : " ");
    }
    std::string unpadded = signature;
    while (unpadded.back() == '=') {
        unpadded.pop_back();
    }
    std::string urlSafe = signature;
    for (char& c : urlSafe) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    ASSERT_NE(urlSafe, signature) << "the signature holds no + or /; pick other content";
    for (const std::string& text : {spaced, unpadded, urlSafe}) {
        EXPECT_TRUE(check(digest, text)) << text;
    }
}

TEST_F(Signature, OnlyTheBeginningOfTheSignedMessageIsCompared) {
    // The recovered text of 69 characters begins with the 64 digits and passes; the one of 63
    // below cannot hold them and fails.
    const std::string longer =
        telmorax::testing::signMessage(telmorax::testing::buildPrivateKeyPath(), digest + "-more");
    EXPECT_TRUE(check(digest, longer));
    const std::string shorter = telmorax::testing::signMessage(
        telmorax::testing::buildPrivateKeyPath(), digest.substr(0, 63));
    EXPECT_FALSE(check(digest, shorter));
}

TEST_F(Signature, ASignatureOfNoBytesNeverVerifies) {
    for (const std::string_view empty : {"", " \r\n ", "====", "\n=\n"}) {
        // The log gathers lines across calls; emptied here, it holds two lines from each of the
        // two checks, four together, and index 1 is the failure line of the first.
        log.lines.clear();
        EXPECT_FALSE(check(digest, empty));
        // An empty text is the beginning of any message, so the refusal must come before the
        // comparison.
        EXPECT_FALSE(check("", empty)) << "an empty expected text must not make it true";
        ASSERT_EQ(log.lines.size(), 4u);
        EXPECT_EQ(log.lines[1], "RSA signature verification failed!");
    }
}

TEST_F(Signature, BrokenPaddingAndOverlongSignaturesFailTheKeyOperation) {
    // Raw RSA takes a block as long as the 256-byte modulus and numerically below it, which the
    // leading 0x01 ensures; the key then recovers a block without signature padding.
    const std::string raw = telmorax::testing::signWithoutPadding(
        telmorax::testing::buildPrivateKeyPath(), std::string(255, '\x01') + std::string(1, 'A'));
    EXPECT_FALSE(check(digest, raw));
    // Decoding, appending five bytes and encoding again keeps the Base64 valid, so that the length
    // is what fails the key operation.
    const std::string overlong = encodeBase64(decodeBase64(signature) + "extra");
    EXPECT_FALSE(check(digest, overlong));
    EXPECT_EQ(log.lines, (Lines{"signatur " + raw, "RSA signature verification failed!",
                                "signatur " + overlong, "RSA signature verification failed!"}));
}

TEST_F(Signature, ASignatureThatIsNotBase64RaisesAfterTheFirstLine) {
    // Ten valid characters precede the asterisk, so the zero-based location is 10; 42 is its ASCII
    // code.
    const std::string bad = signature.substr(0, 10) + "*" + signature.substr(10);
    try {
        check(digest, bad);
        FAIL() << "no error";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), "Invalid base64 format character `*` (ord 42) at location 10.");
    }
    EXPECT_EQ(log.lines, Lines{"signatur " + bad});
}

TEST_F(Signature, AKeyThatCannotBeReadPrintsLibcryptosText) {
    std::string broken = publicKey;
    broken[40] = '!';
    EXPECT_FALSE(verifySignature(broken, digest, signature, log));
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[1], "ERROR: Could not load PUBLIC KEY!");
    EXPECT_EQ(log.lines[2].rfind("error:", 0), 0u) << log.lines[2];
}

TEST_F(Signature, UnderSeveralKeysASignatureVerifiesByAnyAndOtherwiseWritesTheLinesOfOneKey) {
    using telmorax::testing::buildPrivateKeyPath;
    using telmorax::testing::otherPrivateKeyPath;
    const std::string keyA = publicKey;
    const std::string keyB = telmorax::testing::otherPublicKeyText();
    const std::string changedDigest = digestText(content + "!");
    struct Made {
        const char* name;
        std::string signature;
        char signer;   // the key that recovers a message from it: 'A', 'B' or none
        bool ofDigest; // made over the digest that is checked
    };
    const std::vector<Made> signatures = {
        {"by A", signature, 'A', true},
        {"by B", telmorax::testing::signMessage(otherPrivateKeyPath(), digest), 'B', true},
        {"by A over other bytes", telmorax::testing::signMessage(buildPrivateKeyPath(), changedDigest),
         'A', false},
        {"by B over other bytes", telmorax::testing::signMessage(otherPrivateKeyPath(), changedDigest),
         'B', false},
        {"without padding",
         telmorax::testing::signWithoutPadding(buildPrivateKeyPath(), std::string(256, '\x01')),
         ' ', false},
    };
    struct KeySet {
        const char* name;
        std::string pem;
        std::string holds;
    };
    // The sets as a key file holds them: one key, or several one after another.
    const std::vector<KeySet> sets = {{"A", keyA, "A"},
                                      {"B", keyB, "B"},
                                      {"A then B", keyA + keyB, "AB"},
                                      {"B then A", keyB + keyA, "AB"},
                                      {"B, A, B", keyB + keyA + keyB, "AB"}};
    for (const KeySet& set : sets) {
        for (const Made& made : signatures) {
            SCOPED_TRACE(std::string(made.name) + " under " + set.name);
            log.lines.clear();
            // The blank signer of the unpadded signature is in no set's holds, so it counts as not
            // recovered under each of them.
            const bool recovered = set.holds.find(made.signer) != std::string::npos;
            EXPECT_EQ(verifySignature(set.pem, digest, made.signature, log),
                      recovered && made.ofDigest);
            Lines expected{"signatur " + made.signature};
            // One failure line is expected however many keys were tried. The signature by B over
            // other bytes, under A then B, is recovered but not of the digest: false, with no
            // failure line; under A alone the line is added.
            if (!recovered) {
                expected.push_back("RSA signature verification failed!");
            }
            EXPECT_EQ(log.lines, expected);
        }
    }
    log.lines.clear();
    std::string broken = keyB;
    broken[40] = '!';
    // keyA alone would verify this signature, so the refusal comes from the unreadable second key.
    EXPECT_FALSE(verifySignature(keyA + broken, digest, signature, log))
        << "a set with a key that cannot be read verifies nothing";
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[1], "ERROR: Could not load PUBLIC KEY!");
}

TEST_F(Signature, TheTestProgramsVerifyWithTheBuildPairWhateverKeyIsConfigured) {
    const std::string builtIn = settings::builtInPublicKey();
    EXPECT_EQ(builtIn, publicKey);
    EXPECT_TRUE(verifySignature(builtIn, digest, signature, log));
}

} // namespace
} // namespace telmorax::signature
