// The seal on saved connection profiles: AES-256-GCM under a key derived from the
// installation's uuid, so the local database holds no connection field in the clear and is
// useless with another installation's identity.
//
// Stored text = Base64(nonce(12) || ciphertext || tag(16)); the plain text is a JSON object of
// text values.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_map.h"
#include "common/status.h"

namespace store {

using common::ConnectionMap;

// PBKDF2-HMAC-SHA-256 over uuid with the program's fixed salt, 100000 rounds, 32 bytes.
// Deliberately slow: derive once per operation, not once per row.
std::string DeriveProfileKey(std::string_view uuid);

// Seals map under a key from DeriveProfileKey; a fresh nonce every time.
common::Result<std::string> SealConnectionMap(const std::string& key, const ConnectionMap& map);
// Opens a stored text: the Base64 decoder's error, "ciphertext too short",
// "decryption failed: invalid key or corrupted data", or the JSON reader's error.
common::Result<ConnectionMap> OpenConnectionMap(const std::string& key, std::string_view text);

common::Result<std::string> EncryptConnectionData(std::string_view uuid, const ConnectionMap& map);
common::Result<ConnectionMap> DecryptConnectionData(std::string_view uuid, std::string_view text);

}  // namespace store
