#pragma once

// The set of public keys that the programs trust: one PEM key or several one after another (while
// the signing key changes), its pieces (publicKeyTexts) and their SHA-256 fingerprints
// (publicKeyFingerprint), which `telmorax-cli --version` and `telmorax-publish keygen` print (the
// digits that the configure step prints for every built-in key).

#include <string>
#include <string_view>
#include <vector>

namespace telmorax::signature {

// The marker that begins each key of a set of public keys (SubjectPublicKeyInfo PEM).
inline constexpr std::string_view publicKeyBegin = "-----BEGIN PUBLIC KEY-----";

// Returns the keys of a PEM text that holds one public key or several one after another: the
// text as it is when it holds the begin marker at most once, else one piece per marker, each
// from its marker up to the next one (the first also with what comes before it). A signature
// verifies when it verifies under any of them. Raises nothing; an empty text is one empty piece.
std::vector<std::string_view> publicKeyTexts(std::string_view pemText);

// Returns the SHA-256 fingerprint of a public key (a PEM text, SubjectPublicKeyInfo of an RSA
// key): the digest of the key's DER bytes as 64 lower-case hexadecimal digits, as
// `openssl pkey -pubin -outform DER | sha256sum` prints it. Raises ValueError when the text holds
// no RSA public key.
std::string publicKeyFingerprint(std::string_view publicKeyPem);

// Returns the fingerprints of every key of a set (publicKeyTexts), in their order. Raises
// ValueError naming the key's position when one of them holds no RSA public key.
std::vector<std::string> publicKeyFingerprints(std::string_view pemText);

} // namespace telmorax::signature
