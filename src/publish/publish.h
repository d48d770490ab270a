#pragma once

// The publisher's tool (native): key pairs (the private key optionally encrypted with a
// passphrase read from a file) and signatures, hash lists. It links the signature check, the
// lists, gzip and the hash list, and no HTTPS client.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::publish {

// The longest passphrase that OpenSSL's reader of an encrypted key takes (its buffer less one).
inline constexpr std::size_t maxPassphraseBytes = 1023;

// Returns the passphrase in file: its first line without the line end (LF or CR LF). Raises
// IOError "cannot read the passphrase file FILE" when it cannot be read, ValueError when that
// line is empty or longer than maxPassphraseBytes; no message holds the passphrase.
std::string readPassphrase(const std::string& file);

// Makes a 2048-bit RSA key pair in directory, which is created with its parents when missing:
// private.pem (PKCS #8, readable by the owner only; with passphrase encrypted with AES-256-CBC,
// "-----BEGIN ENCRYPTED PRIVATE KEY-----") and public.pem (SubjectPublicKeyInfo, the form the
// program builds in). Returns the public key's SHA-256 fingerprint
// (signature::publicKeyFingerprint). Raises IOError when the directory cannot be made or written or
// a key file already exists there (no key is ever overwritten).
std::string makeKeyPair(const std::string& directory,
                        const std::optional<std::string>& passphrase = std::nullopt);

// Returns the Base64 signature of the digest text of content, made with the private key in the
// PEM file: PKCS #1 v1.5 signature padding (block type 1) over the 64 characters, without a
// DigestInfo. An encrypted key is decrypted with passphrase (never asked for on the terminal).
// Raises IOError for a key file that cannot be read, ValueError for one that holds no RSA
// private key, for an encrypted one without a passphrase and for a passphrase that does not
// decrypt it.
std::string signContent(const std::string& privateKeyFile, const std::string& content,
                        const std::optional<std::string>& passphrase = std::nullopt);

// Runs the publisher's tool with its arguments (program name excluded) and returns the exit code:
// 0 success, 1 failure (reported on standard error), 2 usage error.
int runPublish(const std::vector<std::string>& arguments);

} // namespace telmorax::publish
