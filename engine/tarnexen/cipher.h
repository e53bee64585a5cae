// The engine's cipher service: key data built from a key, whole units
// enciphered in cipher-block chaining that restarts with a zero IV for every
// unit, and the cipher a table manager uses for its files. The built-in
// cipher is Blowfish; the engine's crypto hooks replace it block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/tarnexen/buffered_file.h"
#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

// A prepared cipher state ("key data"). Its memory is wiped when freed or
// replaced; copies are deep.
class TTARNEXKeyData {
 public:
  TTARNEXKeyData() = default;
  explicit TTARNEXKeyData(size_t size) : FBytes(size) {}
  // Takes over bytes (no copy of the key material is left behind in them).
  explicit TTARNEXKeyData(std::vector<uint8_t>&& bytes) : FBytes(std::move(bytes)) {}
  TTARNEXKeyData(const TTARNEXKeyData& other) : FBytes(other.FBytes) {}
  TTARNEXKeyData(TTARNEXKeyData&& other) noexcept : FBytes(std::move(other.FBytes)) {}
  TTARNEXKeyData& operator=(const TTARNEXKeyData& other);
  TTARNEXKeyData& operator=(TTARNEXKeyData&& other) noexcept;
  ~TTARNEXKeyData() { Clear(); }

  void Clear();
  uint8_t* data() { return FBytes.data(); }
  const uint8_t* data() const { return FBytes.data(); }
  size_t size() const { return FBytes.size(); }
  bool empty() const { return FBytes.empty(); }
  std::span<uint8_t> span() { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
};

// Key data for a key (OnCryptoInit, else the Blowfish key schedule). An
// empty result of the hook, or a hook failure, raises 10015.
TTARNEXKeyData CryptoInit(TTARNEXEngineManager& engine, std::span<const uint8_t> key);
// One chained step on an 8-byte block in place.
void CryptoEncryptBlock(TTARNEXEngineManager& engine, TTARNEXKeyData& data, std::span<uint8_t, 8> block);
void CryptoDecryptBlock(TTARNEXEngineManager& engine, TTARNEXKeyData& data, std::span<uint8_t, 8> block);
// The chaining block becomes the IV again.
void CryptoReset(TTARNEXEngineManager& engine, TTARNEXKeyData& data);
// One unit: its whole 8-byte blocks in order (bytes after the last whole
// block stay as they are), then the chain restarts, also when interrupted.
void CryptoEncrypt(TTARNEXEngineManager& engine, TTARNEXKeyData& data, uint8_t* buffer, size_t size);
void CryptoDecrypt(TTARNEXEngineManager& engine, TTARNEXKeyData& data, uint8_t* buffer, size_t size);

class TTARNEXPassword;

// The cipher of one open table. It works on its own copy of the password's
// key data, so the chaining state is the table's alone while the password
// object stays untouched and may be shared.
class TTARNEXTableCipher : public TTARNEXUnitCipher {
 public:
  TTARNEXTableCipher(TTARNEXEngineManager& engine, const TTARNEXPassword& password);
  void EncryptUnit(uint8_t* data, size_t size) override;
  void DecryptUnit(uint8_t* data, size_t size) override;

 private:
  TTARNEXEngineManager& FEngine;
  TTARNEXKeyData FData;
};

}  // namespace tarnex
