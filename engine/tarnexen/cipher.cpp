/*
 * Builds key data from a key and enciphers whole units with it, through the engine's crypto hooks
 * when they are set and with the built-in Blowfish routines otherwise. CryptoInit produces the key
 * data that a table cipher copies for itself. CryptoEncrypt and CryptoDecrypt walk a unit block by
 * block and then reset the chain, so each unit starts again from the IV whatever the previous unit
 * left behind. Key data wipes its old bytes before it takes new ones and before it is freed.
 */
#include "engine/tarnexen/cipher.h"

#include "engine/tarnexcr/blowfish.h"
#include "engine/tarnexcr/secure_wipe.h"
#include "engine/tarnexen/password.h"

namespace tarnex {

// Clear runs first so the old key bytes are wiped before their storage is replaced.
// Self-assignment is skipped because Clear would wipe the source as well.
TTARNEXKeyData& TTARNEXKeyData::operator=(const TTARNEXKeyData& other) {
  if (this != &other) {
    Clear();
    FBytes = other.FBytes;
  }
  return *this;
}

TTARNEXKeyData& TTARNEXKeyData::operator=(TTARNEXKeyData&& other) noexcept {
  if (this != &other) {
    Clear();
    FBytes = std::move(other.FBytes);
    // The moved-from object is emptied explicitly, so its own later Clear has nothing left to wipe
    // and its state is a defined empty one.
    other.FBytes.clear();
  }
  return *this;
}

void TTARNEXKeyData::Clear() {
  SecureWipe(FBytes.data(), FBytes.size());
  FBytes.clear();
  // The storage is released only after the wipe, so no unwiped copy of the key is handed back to
  // the allocator.
  FBytes.shrink_to_fit();
}

namespace {

// The built-in cipher only works on key data of its own making; key data
// from a replaced OnCryptoInit with the block hooks left unset is unusable.
uint8_t* BuiltInState(TTARNEXEngineManager& engine, TTARNEXKeyData& data) {
  // The built-in routines need a state of exactly BLOWFISH_DATA_SIZE bytes. Key data of any other
  // size was made by an OnCryptoInit hook and cannot be used here.
  if (data.size() != BLOWFISH_DATA_SIZE) engine.RaiseError(TARNEX_INVALIDPASSWORD);
  return data.data();
}

template <bool Encrypt>
void CryptUnit(TTARNEXEngineManager& engine, TTARNEXKeyData& data, uint8_t* buffer, size_t size) {
  const auto& hook = Encrypt ? engine.FHooks.OnEncryptBlock : engine.FHooks.OnDecryptBlock;
  // Only whole blocks are processed. For example, size 20 gives 16, and the last 4 bytes stay as
  // they are.
  size_t whole = size / BLOWFISH_BLOCK_SIZE * BLOWFISH_BLOCK_SIZE;
  try {
    if (hook) {
      for (size_t i = 0; i < whole; i += BLOWFISH_BLOCK_SIZE) hook(data.span(), std::span<uint8_t, 8>(buffer + i, 8));
    } else {
      uint8_t* state = BuiltInState(engine, data);
      for (size_t i = 0; i < whole; i += BLOWFISH_BLOCK_SIZE) {
        if constexpr (Encrypt) BlowfishEncryptBlock(state, buffer + i);
        else BlowfishDecryptBlock(state, buffer + i);
      }
    }
  } catch (...) {
    // The next unit must start a fresh chain whatever happened here.
    try {
      CryptoReset(engine, data);
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  // The reset also runs after a successful pass, so the next unit starts a fresh chain.
  CryptoReset(engine, data);
}

}  // namespace

TTARNEXKeyData CryptoInit(TTARNEXEngineManager& engine, std::span<const uint8_t> key) {
  if (engine.FHooks.OnCryptoInit) {
    std::vector<uint8_t> bytes;
    bool ok = true;
    try {
      // An exception from the hook is caught so that it surfaces as the invalid-password error.
      // Whatever bytes the hook produced are still wrapped in key data, so they are wiped when
      // discarded.
      engine.FHooks.OnCryptoInit(key, bytes);
    } catch (...) {
      ok = false;
    }
    TTARNEXKeyData data(std::move(bytes));
    if (!ok || data.empty()) engine.RaiseError(TARNEX_INVALIDPASSWORD);
    return data;
  }
  // The built-in key schedule refuses an empty key.
  if (key.empty()) engine.RaiseError(TARNEX_INVALIDPASSWORD);
  TTARNEXKeyData data(BLOWFISH_DATA_SIZE);
  BlowfishInit(data.data(), key.data(), key.size());
  return data;
}

void CryptoEncryptBlock(TTARNEXEngineManager& engine, TTARNEXKeyData& data, std::span<uint8_t, 8> block) {
  if (engine.FHooks.OnEncryptBlock) engine.FHooks.OnEncryptBlock(data.span(), block);
  else BlowfishEncryptBlock(BuiltInState(engine, data), block.data());
}

void CryptoDecryptBlock(TTARNEXEngineManager& engine, TTARNEXKeyData& data, std::span<uint8_t, 8> block) {
  if (engine.FHooks.OnDecryptBlock) engine.FHooks.OnDecryptBlock(data.span(), block);
  else BlowfishDecryptBlock(BuiltInState(engine, data), block.data());
}

void CryptoReset(TTARNEXEngineManager& engine, TTARNEXKeyData& data) {
  if (engine.FHooks.OnCryptoReset) engine.FHooks.OnCryptoReset(data.span());
  else BlowfishReset(BuiltInState(engine, data));
}

void CryptoEncrypt(TTARNEXEngineManager& engine, TTARNEXKeyData& data, uint8_t* buffer, size_t size) {
  CryptUnit<true>(engine, data, buffer, size);
}

void CryptoDecrypt(TTARNEXEngineManager& engine, TTARNEXKeyData& data, uint8_t* buffer, size_t size) {
  CryptUnit<false>(engine, data, buffer, size);
}

TTARNEXTableCipher::TTARNEXTableCipher(TTARNEXEngineManager& engine, const TTARNEXPassword& password)
    : FEngine(engine), FData(password.GetKeyData()) {}

void TTARNEXTableCipher::EncryptUnit(uint8_t* data, size_t size) { CryptoEncrypt(FEngine, FData, data, size); }

void TTARNEXTableCipher::DecryptUnit(uint8_t* data, size_t size) { CryptoDecrypt(FEngine, FData, data, size); }

}  // namespace tarnex
