// Little-endian access to byte buffers. Everything that reaches disk is
// encoded field by field through these, never by copying a C++ struct.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <string>
#include <string_view>

namespace tarnex {

template <typename T>
inline T GetLE(const uint8_t* p) {
  static_assert(sizeof(T) <= 8);
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  T result;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&result, &v, 8);
  } else {
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
                                 std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>>;
    U u = static_cast<U>(v);
    std::memcpy(&result, &u, sizeof(T));
  }
  return result;
}

template <typename T>
inline void PutLE(uint8_t* p, T value) {
  static_assert(sizeof(T) <= 8);
  uint64_t v = 0;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&v, &value, 8);
  } else {
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
                                 std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>>;
    U u;
    std::memcpy(&u, &value, sizeof(T));
    v = u;
  }
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline int16_t GetInt16(const uint8_t* p) { return GetLE<int16_t>(p); }
inline uint16_t GetUInt16(const uint8_t* p) { return GetLE<uint16_t>(p); }
inline int32_t GetInt32(const uint8_t* p) { return GetLE<int32_t>(p); }
inline int64_t GetInt64(const uint8_t* p) { return GetLE<int64_t>(p); }
inline double GetDouble(const uint8_t* p) { return GetLE<double>(p); }
inline void PutInt16(uint8_t* p, int16_t v) { PutLE(p, v); }
inline void PutUInt16(uint8_t* p, uint16_t v) { PutLE(p, v); }
inline void PutInt32(uint8_t* p, int32_t v) { PutLE(p, v); }
inline void PutInt64(uint8_t* p, int64_t v) { PutLE(p, v); }
inline void PutDouble(uint8_t* p, double v) { PutLE(p, v); }

// string[n]: one length byte, then n bytes; unused bytes zero. A stored length
// above n is clamped to n so a damaged header never reads past the field.
inline std::string GetShortString(const uint8_t* p, size_t capacity) {
  size_t len = p[0];
  if (len > capacity) len = capacity;
  return std::string(reinterpret_cast<const char*>(p + 1), len);
}

// Writes at most capacity bytes; the cut never splits a UTF-8 sequence.
inline void PutShortString(uint8_t* p, size_t capacity, std::string_view text) {
  size_t len = text.size() < capacity ? text.size() : capacity;
  if (len < text.size()) {
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
  }
  std::memset(p, 0, capacity + 1);
  p[0] = static_cast<uint8_t>(len);
  std::memcpy(p + 1, text.data(), len);
}

}  // namespace tarnex
