#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/tarnexcr/blowfish.h"
#include "engine/tarnexcr/secure_wipe.h"

namespace tarnex {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

uint32_t BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Enciphers one block in ECB mode; returns the cipher text and checks that
// deciphering gives the plain text back.
std::string EncipherHex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> data(BLOWFISH_DATA_SIZE);
  BlowfishInit(data.data(), key.data(), key.size());
  uint32_t l = BE(plain.data()), r = BE(plain.data() + 4);
  BlowfishEncipher(data.data(), l, r);
  uint8_t out[8] = {uint8_t(l >> 24), uint8_t(l >> 16), uint8_t(l >> 8), uint8_t(l),
                    uint8_t(r >> 24), uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)};
  BlowfishDecipher(data.data(), l, r);
  EXPECT_EQ(l, BE(plain.data()));
  EXPECT_EQ(r, BE(plain.data() + 4));
  return ToHex(out, 8);
}

TEST(Blowfish, PublishedEcbVectors) {
  // From the published Blowfish test vectors (key, plain text, cipher text).
  struct Case {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncipherHex(FromHex(c.Key), FromHex(c.Plain)), c.Cipher) << c.Key;
}

TEST(Blowfish, PublishedVariableKeyLengthVectors) {
  // Keys of 1 to 24 bytes taken from the front of one long key; our table key
  // is 16 bytes long, so that length matters most.
  const std::vector<uint8_t> longKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const std::vector<uint8_t> plain = FromHex("FEDCBA9876543210");
  struct Case {
    size_t Length;
    const char* Cipher;
  } cases[] = {{1, "F9AD597C49DB005E"},  {2, "E91D21C1D961A6D6"},  {8, "E87A244E2CC85E82"},
               {9, "15750E7A4F4EC577"},  {15, "79D9373A714CA34F"}, {16, "93142887EE3BE15C"},
               {17, "03429E838CE2D14B"}, {24, "05044B62FA52D080"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> key(longKey.begin(), longKey.begin() + static_cast<std::ptrdiff_t>(c.Length));
    EXPECT_EQ(EncipherHex(key, plain), c.Cipher) << c.Length;
  }
}

TEST(Blowfish, TextKeys) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(EncipherHex(bytes("abcdefghijklmnopqrstuvwxyz"), bytes("BLOWFISH")), "324ED0FEF413A203");
  EXPECT_EQ(EncipherHex(bytes("Who is John Galt?"), FromHex("FEDCBA9876543210")), "CC91732B8022F684");
}

TEST(Blowfish, PublishedCbcVectorAndChainReset) {
  // The published CBC vector: a 16-byte key, IV FEDCBA9876543210, the text
  // "7654321 Now is the time for " with its terminating zero, zero-padded.
  std::vector<uint8_t> data(BLOWFISH_DATA_SIZE);
  std::vector<uint8_t> key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  BlowfishInit(data.data(), key.data(), key.size());
  std::vector<uint8_t> iv = FromHex("FEDCBA9876543210");
  std::memcpy(data.data() + BLOWFISH_IV_OFFSET, iv.data(), 8);
  BlowfishReset(data.data());
  uint8_t text[32] = "7654321 Now is the time for ";
  uint8_t buffer[32];
  std::memcpy(buffer, text, 32);
  for (int i = 0; i < 32; i += 8) BlowfishEncryptBlock(data.data(), buffer + i);
  EXPECT_EQ(ToHex(buffer, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

  // Without a reset the chain continues from the last block: a second run
  // differs. After a reset it starts over and deciphers back.
  uint8_t again[32];
  std::memcpy(again, text, 32);
  BlowfishEncryptBlock(data.data(), again);
  EXPECT_NE(std::memcmp(again, buffer, 8), 0);
  BlowfishReset(data.data());
  for (int i = 0; i < 32; i += 8) BlowfishDecryptBlock(data.data(), buffer + i);
  EXPECT_EQ(std::memcmp(buffer, text, 32), 0);
}

TEST(Blowfish, InitStartsWithZeroIVAndChain) {
  std::vector<uint8_t> data(BLOWFISH_DATA_SIZE, 0xAA);
  uint8_t key[16] = {1, 2, 3};
  BlowfishInit(data.data(), key, sizeof key);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(data[i], 0) << i;
}

TEST(SecureWipe, ZeroesTheArea) {
  std::vector<uint8_t> bytes(100, 0x5A);
  SecureWipe(bytes.data() + 10, 80);
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i < 10 || i >= 90 ? 0x5A : 0) << i;
}

}  // namespace
}  // namespace tarnex
