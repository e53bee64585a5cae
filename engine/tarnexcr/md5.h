// MD5 message digest (RFC 1321). Digests define the engine's file format
// (signatures, record hashes, password check values), so the code is our own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnex {

struct TMD5Digest {
  std::array<uint8_t, 16> v{};

  // The digest as four little-endian int32 words.
  int32_t A() const { return Word(0); }
  int32_t B() const { return Word(1); }
  int32_t C() const { return Word(2); }
  int32_t D() const { return Word(3); }
  bool IsZero() const;
  std::string ToHex() const;
  bool operator==(const TMD5Digest&) const = default;

 private:
  int32_t Word(int i) const {
    return static_cast<int32_t>(uint32_t(v[4 * i]) | uint32_t(v[4 * i + 1]) << 8 |
                                uint32_t(v[4 * i + 2]) << 16 | uint32_t(v[4 * i + 3]) << 24);
  }
};

class TMD5Context {
 public:
  TMD5Context();
  void Update(const void* data, size_t size);
  TMD5Digest Final();

 private:
  void Transform(const uint8_t block[64]);
  uint32_t FState[4];
  uint64_t FCount = 0;  // bytes hashed so far
  uint8_t FBuffer[64];
};

TMD5Digest MD5Buffer(const void* data, size_t size);
TMD5Digest MD5String(std::string_view text);

}  // namespace tarnex
