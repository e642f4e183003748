/*
 * Seals and opens saved connection profiles. A key is stretched from an installation identifier
 * with PBKDF2. The profile map, written as compact JSON, is encrypted with AES-256-GCM and stored
 * as Base64 of nonce, ciphertext and tag. OpenConnectionMap reverses each step and accepts only a
 * JSON object whose values are all text. The uuid wrappers derive a new key on each call, so
 * callers working over many rows derive once and pass the key to the Seal and Open functions.
 */
#include "store/cipher.h"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "common/free.h"

namespace store {
namespace {

// Fixed for the life of the format: profiles sealed under one salt open only under it.
constexpr char kSalt[] = "db-tarnlight/profiles/v1.";
// The key depends on the salt's exact bytes; sizeof counts the terminating NUL, hence the minus
// one here and in the PBKDF2 call.
static_assert(sizeof(kSalt) - 1 == 25);
constexpr int kIterations = 100000;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, common::Free<EVP_CIPHER_CTX_free>>;

// Views a string's bytes as the unsigned char pointers OpenSSL takes; the non-const form lets the
// cipher write straight into a presized string.
const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string DeriveProfileKey(std::string_view uuid) {
  std::string key(kKeySize, '\0');
  PKCS5_PBKDF2_HMAC(uuid.data(), static_cast<int>(uuid.size()),
                    reinterpret_cast<const unsigned char*>(kSalt), sizeof(kSalt) - 1, kIterations,
                    EVP_sha256(), static_cast<int>(kKeySize), U(key));
  return key;
}

common::Result<std::string> SealConnectionMap(const std::string& key, const ConnectionMap& map) {
  // Invalid UTF-8 in a value is replaced rather than making dump throw, so producing the plain
  // text cannot fail.
  const std::string plain =
      nlohmann::json(map).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto nonce = common::RandomBytes(kNonceSize);
  if (!nonce.ok()) return nonce.status();

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The record starts with the nonce and is sized in full up front. GCM adds no padding, so the
  // ciphertext is exactly as long as the plain text and the tag follows it.
  std::string out = *nonce;
  out.resize(kNonceSize + plain.size() + kTagSize);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), U(out) + kNonceSize, &len, U(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), U(out) + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          U(out) + kNonceSize + plain.size()) != 1) {
    return common::Status::Error("AES-GCM encryption failed");
  }
  return common::Base64Encode(out);
}

common::Result<ConnectionMap> OpenConnectionMap(const std::string& key, std::string_view text) {
  auto sealed = common::Base64Decode(text);
  if (!sealed.ok()) return sealed.status();
  if (sealed->size() < kNonceSize) return common::Status::Error("ciphertext too short");

  const std::string& s = *sealed;
  const auto fail = [] {
    return common::Status::Error("decryption failed: invalid key or corrupted data");
  };
  // Anything shorter than nonce plus tag cannot be a sealed record; exactly 28 bytes gives an
  // empty body, which then fails as JSON.
  if (s.size() < kNonceSize + kTagSize) return fail();
  const size_t body = s.size() - kNonceSize - kTagSize;
  std::string nonce = s.substr(0, kNonceSize);
  std::string tag = s.substr(s.size() - kTagSize);
  std::string plain(body, '\0');

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The expected tag is set before the final call, which fails when key, nonce, ciphertext or tag
  // do not match, so only authenticated bytes reach the JSON reader.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), U(plain), &len,
                        reinterpret_cast<const unsigned char*>(s.data()) + kNonceSize,
                        static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, U(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), U(plain) + len, &len) != 1) {
    return fail();
  }

  nlohmann::json j;
  try {
    j = nlohmann::json::parse(plain);
  } catch (const nlohmann::json::exception& e) {
    return common::Status::Error(e.what());
  }
  ConnectionMap out;
  if (!j.is_object()) return common::Status::Error("profile content is not a JSON object");
  // One non-text value rejects the whole profile rather than being skipped.
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string()) return common::Status::Error("profile value of " + k + " is not a text");
    out[k] = v.get<std::string>();
  }
  return out;
}

common::Result<std::string> EncryptConnectionData(std::string_view uuid, const ConnectionMap& map) {
  return SealConnectionMap(DeriveProfileKey(uuid), map);
}

common::Result<ConnectionMap> DecryptConnectionData(std::string_view uuid, std::string_view text) {
  return OpenConnectionMap(DeriveProfileKey(uuid), text);
}

}  // namespace store
