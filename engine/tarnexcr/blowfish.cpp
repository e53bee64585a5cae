/*
 * Blowfish cipher over one context buffer: the P-array at BLOWFISH_P_OFFSET, four 256-word S-boxes
 * at BLOWFISH_S_OFFSET, an IV and a chaining block. BlowfishInit must run first; it mixes the key
 * into the P-array and then rebuilds P and the S-boxes by repeated enciphering.
 * BlowfishEncryptBlock and BlowfishDecryptBlock transform one block in place in CBC mode and
 * update the chain. BlowfishReset copies the IV into the chain, so each run of blocks starts from
 * the same state.
 */
#include "engine/tarnexcr/blowfish.h"

#include <cstring>

namespace tarnex {

namespace {

// Table words are kept in host byte order through memcpy; only block data goes through GetBE and
// PutBE.
inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

inline uint32_t GetBE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void PutBE(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

inline uint32_t P(const uint8_t* data, int i) { return LoadWord(data + BLOWFISH_P_OFFSET + 4 * i); }

// S-box k starts 1024*k bytes into s, and each byte of x, high byte first, picks one 4-byte word.
inline uint32_t F(const uint8_t* s, uint32_t x) {
  uint32_t a = LoadWord(s + 4 * (x >> 24));
  uint32_t b = LoadWord(s + 1024 + 4 * ((x >> 16) & 0xFF));
  uint32_t c = LoadWord(s + 2048 + 4 * ((x >> 8) & 0xFF));
  uint32_t d = LoadWord(s + 3072 + 4 * (x & 0xFF));
  return ((a + b) ^ c) + d;
}

}  // namespace

void BlowfishEncipher(const uint8_t* data, uint32_t& left, uint32_t& right) {
  const uint8_t* s = data + BLOWFISH_S_OFFSET;
  uint32_t l = left, r = right;
  // Two Feistel rounds per pass, so BLOWFISH_ROUNDS is used in pairs; the crossed assignment at
  // the end undoes the last swap.
  for (int i = 0; i < BLOWFISH_ROUNDS; i += 2) {
    l ^= P(data, i);
    r ^= F(s, l);
    r ^= P(data, i + 1);
    l ^= F(s, r);
  }
  l ^= P(data, BLOWFISH_ROUNDS);
  r ^= P(data, BLOWFISH_ROUNDS + 1);
  left = r;
  right = l;
}

void BlowfishDecipher(const uint8_t* data, uint32_t& left, uint32_t& right) {
  const uint8_t* s = data + BLOWFISH_S_OFFSET;
  uint32_t l = left, r = right;
  // The P entries are used in reverse, from BLOWFISH_ROUNDS + 1 down to 2, then 1 and 0, which
  // mirrors the enciphering order.
  for (int i = BLOWFISH_ROUNDS + 1; i > 1; i -= 2) {
    l ^= P(data, i);
    r ^= F(s, l);
    r ^= P(data, i - 1);
    l ^= F(s, r);
  }
  l ^= P(data, 1);
  r ^= P(data, 0);
  left = r;
  right = l;
}

void BlowfishInit(uint8_t* data, const uint8_t* key, size_t keyLength) {
  std::memset(data, 0, BLOWFISH_S_OFFSET);
  std::memcpy(data + BLOWFISH_S_OFFSET, blowfish_detail::INITIAL_S, 4 * 256 * 4);
  size_t k = 0;
  for (int i = 0; i < BLOWFISH_ROUNDS + 2; ++i) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) {
      // The key repeats cyclically: with a 3-byte key "abc" the words are "abca", "bcab" and so
      // on. An empty key contributes zero words.
      w = w << 8 | (keyLength ? key[k] : 0);
      if (keyLength && ++k == keyLength) k = 0;
    }
    StoreWord(data + BLOWFISH_P_OFFSET + 4 * i, blowfish_detail::INITIAL_P[i] ^ w);
  }
  // Enciphering starts from an all-zero block, and each result replaces the next two table words,
  // so later calls already use the partly rebuilt table.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < BLOWFISH_ROUNDS + 2; i += 2) {
    BlowfishEncipher(data, l, r);
    StoreWord(data + BLOWFISH_P_OFFSET + 4 * i, l);
    StoreWord(data + BLOWFISH_P_OFFSET + 4 * (i + 1), r);
  }
  // The four S-boxes hold 1024 words, two per call, which makes 512 more encipherings.
  for (size_t i = 0; i < 4 * 256; i += 2) {
    BlowfishEncipher(data, l, r);
    StoreWord(data + BLOWFISH_S_OFFSET + 4 * i, l);
    StoreWord(data + BLOWFISH_S_OFFSET + 4 * (i + 1), r);
  }
}

void BlowfishEncryptBlock(uint8_t* data, uint8_t* block) {
  uint8_t* chain = data + BLOWFISH_CHAIN_OFFSET;
  // CBC: the plaintext is XORed with the previous ciphertext, or with the IV after a reset, before
  // enciphering; the ciphertext then becomes the new chain.
  uint32_t l = GetBE(block) ^ GetBE(chain);
  uint32_t r = GetBE(block + 4) ^ GetBE(chain + 4);
  BlowfishEncipher(data, l, r);
  PutBE(block, l);
  PutBE(block + 4, r);
  std::memcpy(chain, block, BLOWFISH_BLOCK_SIZE);
}

void BlowfishDecryptBlock(uint8_t* data, uint8_t* block) {
  uint8_t* chain = data + BLOWFISH_CHAIN_OFFSET;
  uint8_t cipherText[BLOWFISH_BLOCK_SIZE];
  // The ciphertext is saved before the block is overwritten in place, because it becomes the next
  // chain value.
  std::memcpy(cipherText, block, BLOWFISH_BLOCK_SIZE);
  uint32_t l = GetBE(block), r = GetBE(block + 4);
  BlowfishDecipher(data, l, r);
  PutBE(block, l ^ GetBE(chain));
  PutBE(block + 4, r ^ GetBE(chain + 4));
  std::memcpy(chain, cipherText, BLOWFISH_BLOCK_SIZE);
}

void BlowfishReset(uint8_t* data) {
  std::memcpy(data + BLOWFISH_CHAIN_OFFSET, data + BLOWFISH_IV_OFFSET, BLOWFISH_BLOCK_SIZE);
}

}  // namespace tarnex
