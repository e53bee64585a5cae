/*
 * Checks MD5 three ways: against the RFC 1321 suite, by showing that feeding data in pieces of
 * several sizes gives the same digest as one call, and by testing the little-endian word view and
 * the zero test of a digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/tarnexcr/md5.h"

namespace tarnex {
namespace {

TEST(MD5, KnownAnswers) {
  // The test suite of RFC 1321.
  struct Case {
    const char* Text;
    const char* Hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(MD5String(c.Text).ToHex(), c.Hex) << c.Text;
}

TEST(MD5, PiecewiseUpdateEqualsWhole) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  TMD5Digest whole = MD5String(data);
  // The steps cross the 64-byte block size at different points: 63, 64 and 65 sit around one
  // block, while 1 and 3 leave partial blocks on almost every call.
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 200u}) {
    TMD5Context c;
    for (size_t i = 0; i < data.size(); i += step) c.Update(data.data() + i, std::min(step, data.size() - i));
    EXPECT_EQ(c.Final(), whole) << step;
  }
}

TEST(MD5, WordsAreLittleEndian) {
  TMD5Digest d = MD5String("abc");  // 90 01 50 98 ...
  // The first four digest bytes 90 01 50 98, read little-endian, give 0x98500190.
  EXPECT_EQ(d.A(), 0x98500190);
  EXPECT_FALSE(d.IsZero());
  EXPECT_TRUE(TMD5Digest{}.IsZero());
}

}  // namespace
}  // namespace tarnex
