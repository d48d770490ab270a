#pragma once

#include "core/progress_log.h"

#include <string_view>

namespace telmorax::veri {

// Returns true when the Base64 signature text verifies with the public key (a PEM text: RSA,
// PKCS #1 v1.5 signature padding) and the signed message begins with expectedText; false
// otherwise, a signature that decodes to no bytes and a key that cannot be read included. Writes
// the signature text and its own error lines to log. Raises ValueError when the signature is not
// Base64.
bool verifySignature(std::string_view publicKeyPem, std::string_view expectedText,
                     std::string_view signatureText, LogSink& log);

} // namespace telmorax::veri
