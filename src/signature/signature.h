#pragma once

// The RSA check of a signature: verifySignature with the public keys it is given (one PEM key or
// several one after another: a signature verifies under any of them).

#include "core/progress_log.h"

#include <string_view>

namespace telmorax::signature {

// Returns true when the Base64 signature text verifies with the public key (a PEM text: RSA,
// PKCS #1 v1.5 signature padding) and the signed message begins with expectedText; false
// otherwise, a signature that decodes to no bytes and a key that cannot be read included. The
// PEM text may hold several keys one after another (publicKeyTexts): the signature verifies when
// it verifies under any of them, and one that verifies under none writes the lines that its
// signer's key alone writes (the failure line when no key recovers a message). Writes the
// signature text and its own error lines to log. Raises ValueError when the signature is not
// Base64.
bool verifySignature(std::string_view publicKeyPem, std::string_view expectedText,
                     std::string_view signatureText, LogSink& log);

} // namespace telmorax::signature
