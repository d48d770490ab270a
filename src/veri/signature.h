#pragma once

#include <string_view>

namespace telmorax::veri {

// Returns true when the Base64 signature text verifies with the built-in public key (RSA,
// PKCS #1 v1.5 signature padding) and the signed message begins with expectedText; false
// otherwise, a signature that decodes to no bytes included. Logs "signatur " and the signature
// text first, and its own error lines. Raises ValueError when the signature is not Base64.
bool verifySignature(std::string_view expectedText, std::string_view signatureText);

// The same check with another public key (a PEM text); verifySignature uses the built-in one.
bool verifySignatureWithKey(const char* publicKeyPem, std::string_view expectedText,
                            std::string_view signatureText);

} // namespace telmorax::veri
