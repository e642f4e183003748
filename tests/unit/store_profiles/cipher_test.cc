/*
 * Tests the profile cipher. EncryptConnectionData turns a ConnectionMap into base64 text, sealed
 * with a key from DeriveProfileKey(uuid). DecryptConnectionData reverses this only for the same
 * uuid and unaltered text. The password holds quotes, a blank and non-ASCII text, so the JSON
 * round trip is exercised.
 */
#include "store/cipher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/crypto.h"

namespace store {
namespace {

const char kUuid[] = "0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b";
const ConnectionMap kProfile = {{"dbType", "postgresql"},
                                {"host", "127.0.0.1"},
                                {"password", "p@ss 'word' 库"},
                                {"nickname", "dev"}};

TEST(ProfileCipher, SealsFreshlyAndOpensBack) {
  auto a = EncryptConnectionData(kUuid, kProfile);
  auto b = EncryptConnectionData(kUuid, kProfile);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);  // a fresh nonce per seal
  for (const std::string& sealed : {*a, *b}) {
    auto opened = DecryptConnectionData(kUuid, sealed);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_EQ(*opened, kProfile);
  }
  // Nothing of the content shows in the stored text.
  std::string raw = *common::Base64Decode(*a);
  EXPECT_EQ(raw.find("p@ss"), std::string::npos);
  // Decoded layout: a 12-byte prefix, then ciphertext as long as the map's JSON dump, then 16 more
  // bytes. The failure cases below cut into exactly these parts.
  EXPECT_EQ(raw.size(), 12 + nlohmann::json(kProfile).dump().size() + 16);
}

TEST(ProfileCipher, RejectsEveryDamagedText) {
  auto sealed = EncryptConnectionData(kUuid, kProfile);
  ASSERT_TRUE(sealed.ok());
  std::string raw = *common::Base64Decode(*sealed);
  // A wrong uuid and every kind of tampering give this same message. Only input that is too short
  // or not base64 gets its own message.
  const std::string kBad = "decryption failed: invalid key or corrupted data";

  struct Case {
    const char* name;
    std::string uuid, text, error;
  };
  std::vector<Case> cases = {
      {"other installation", "11111111-2222-4333-8444-555555555555", *sealed, kBad},
      {"eleven bytes", kUuid, common::Base64Encode(raw.substr(0, 11)), "ciphertext too short"},
      {"nonce only", kUuid, common::Base64Encode(raw.substr(0, 12)), kBad},
      {"tag cut off", kUuid, common::Base64Encode(raw.substr(0, raw.size() - 1)), kBad},
      {"not base64", kUuid, "not*base64", "illegal base64 data at input byte 3"},
  };
  // Flips the lowest bit of the first byte, the first byte after the 12-byte prefix, the middle
  // byte and the last byte; each change must be rejected.
  for (size_t at : {size_t{0}, size_t{12}, raw.size() / 2, raw.size() - 1}) {
    std::string flipped = raw;
    flipped[at] ^= 0x01;
    cases.push_back({"byte flipped", kUuid, common::Base64Encode(flipped), kBad});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = DecryptConnectionData(c.uuid, c.text);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.status().message(), c.error);
  }
}

TEST(ProfileCipher, KeyDependsOnlyOnTheUuid) {
  // Fixed by the salt: if this changes, every saved profile stops opening.
  EXPECT_EQ(common::HexLower(DeriveProfileKey(kUuid)),
            "9e30445b53f5e5465dc0196b605f634e88e0357f6d254266a39962a5c36f2d22");
  // A uuid that differs only in its last character must give a different key.
  EXPECT_NE(DeriveProfileKey(kUuid), DeriveProfileKey("0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2c"));
}

}  // namespace
}  // namespace store
