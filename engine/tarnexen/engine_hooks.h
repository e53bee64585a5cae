// The engine's replaceable hooks for encryption and compression. An unset
// hook costs nothing: the built-in behaviour applies (Blowfish, zlib).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tarnex {

struct TTARNEXEngineHooks {
  // Prepares the key data (the whole cipher state, chaining included) for a
  // key; the size of data is the size of the state. Built in: the Blowfish
  // key schedule, 4184 bytes.
  std::function<void(std::span<const uint8_t> key, std::vector<uint8_t>& data)> OnCryptoInit;
  // One chained step on an 8-byte block in place.
  std::function<void(std::span<uint8_t> data, std::span<uint8_t, 8> block)> OnEncryptBlock;
  std::function<void(std::span<uint8_t> data, std::span<uint8_t, 8> block)> OnDecryptBlock;
  // Restarts the chain; called after every unit.
  std::function<void(std::span<uint8_t> data)> OnCryptoReset;
  // A whole buffer into a self-contained compressed form at level 1..9.
  std::function<void(std::span<const uint8_t> in, std::vector<uint8_t>& out, int level)> OnCompress;
  // Back again; the result may not exceed maxOutBytes (the engine checks).
  std::function<void(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t maxOutBytes)> OnDecompress;
};

}  // namespace tarnex
