// Thin wrappers over OpenSSL used across modules: random bytes, SHA-256, hex and Base64.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace common {

// n bytes from the cryptographic random source.
Result<std::string> RandomBytes(size_t n);
// The 32-byte SHA-256 digest of data.
std::string Sha256(std::string_view data);
std::string HexLower(std::string_view bytes);
// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string Base64Encode(std::string_view bytes);
// Strict standard Base64: padding required, no white space, no stray bits.
// Fails with "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace common
