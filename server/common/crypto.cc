/*
 * Implements the crypto helpers: random bytes and SHA-256 through OpenSSL, plus hand-written hex
 * and strict Base64 codecs. The Base64 encoder and decoder share kAlphabet and its inverse
 * DecodeChar. Every decoder failure names the offset of the first byte it rejects, through
 * Illegal.
 */
#include "common/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet; '=', white space and any other byte give -1.
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Status Illegal(size_t at) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // For n == 0 the random source is not called and the empty string is returned.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Status::Error("random source failed");
  }
  return out;
}

std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Two characters per byte, high nibble first, so 0xA7 gives "a7".
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four output characters per started 3-byte group: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte gives two characters and "=="; two give three characters and "=". For
  // example, "M" (0x4D) gives indices 19 and 16, which is "TQ==".
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    // A tail shorter than four characters fails at its first undecodable character, or else at
    // text.size(): "QUJDQQ" fails at 6.
    if (text.size() - i < 4) {
      // Find the first position the short quantum cannot be completed at.
      for (size_t j = i; j < text.size(); ++j) {
        if (DecodeChar(text[j]) < 0) return Illegal(j);
      }
      return Illegal(text.size());
    }
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // '=' is accepted only in the last two positions, and a '=' in the third must be followed by
      // a fourth; a '=' in the first two positions fails through DecodeChar.
      if (c == '=' && k >= 2) {
        d[k] = 0;
        ++pad;
        if (k == 2 && text[i + 3] != '=') return Illegal(i + 3);
        continue;
      }
      if (pad > 0) return Illegal(i + k);
      d[k] = DecodeChar(c);
      if (d[k] < 0) return Illegal(i + k);
    }
    unsigned v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    // A padded quantum must end the text.
    if (pad > 0 && i + 4 != text.size()) return Illegal(i + 4);
    // Stray bits in the last character before the padding make the text non-canonical.
    if (pad == 2 && (d[1] & 15) != 0) return Illegal(i + 1);
    if (pad == 1 && (d[2] & 3) != 0) return Illegal(i + 2);
    // The pad count fixes the output size: no pad gives 3 bytes, one pad 2, two pads 1.
    out.push_back(static_cast<char>((v >> 16) & 255));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 255));
    if (pad < 1) out.push_back(static_cast<char>(v & 255));
    i += 4;
  }
  return out;
}

}  // namespace common
