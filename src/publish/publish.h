#pragma once

// The publisher's tool (native): key pairs and signatures, hash lists. It links the signature
// check, the lists, gzip and the hash list, and no HTTPS client.

#include <string>
#include <vector>

namespace telmorax::publish {

// Makes a 2048-bit RSA key pair in directory: private.pem (PKCS #8, readable by the owner only)
// and public.pem (SubjectPublicKeyInfo, the form the program builds in). Raises IOError when the
// directory cannot be written or a key file already exists there (no key is ever overwritten).
void makeKeyPair(const std::string& directory);

// Returns the Base64 signature of the digest text of content, made with the private key in the
// PEM file: PKCS #1 v1.5 signature padding (block type 1) over the 64 characters, without a
// DigestInfo. Raises IOError for a key file that cannot be read, ValueError for one that holds
// no RSA private key.
std::string signContent(const std::string& privateKeyFile, const std::string& content);

// Runs the publisher's tool with its arguments (program name excluded) and returns the exit code:
// 0 success, 1 failure (reported on standard error), 2 usage error.
int runPublish(const std::vector<std::string>& arguments);

} // namespace telmorax::publish
