#pragma once

#include <string>
#include <string_view>

namespace telmorax::testing {

// The key pairs that the build made for its tests (the build pair is the built-in key unless the
// build was given the publisher's key).
std::string buildPrivateKeyPath();
std::string buildPublicKeyText();
std::string otherPrivateKeyPath();
std::string otherPublicKeyText();

// Returns the path of a file of the build's key pairs (build-public.pem, other-private.pem, ...)
// as the test program opens it.
std::string testKeyPath(std::string_view fileName);

// Returns the Base64 signature of message made with a private key file, with PKCS #1 v1.5
// signature padding (block type 1), as the publisher signs.
std::string signMessage(const std::string& privateKeyPath, std::string_view message);

// Returns the Base64 text of a raw RSA operation on a block of the key's size without padding,
// so that the result carries no valid padding.
std::string signWithoutPadding(const std::string& privateKeyPath, std::string_view block);

} // namespace telmorax::testing
