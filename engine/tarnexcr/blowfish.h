// Blowfish (16 rounds, 64-bit blocks) with the standard key schedule, and
// cipher-block chaining over a prepared state. Tables are encrypted with it,
// so the results define the file format: the code is our own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnex {

constexpr int BLOWFISH_ROUNDS = 16;
constexpr size_t BLOWFISH_BLOCK_SIZE = 8;

// The prepared state ("key data") is a plain byte area of this size:
//   offset 0     initialisation vector (8 bytes, zero)
//   offset 8     chaining block (8 bytes)
//   offset 16    four S-boxes of 256 words
//   offset 4112  P-array of 18 words
// Words are held in host order; the state never reaches disk.
constexpr size_t BLOWFISH_IV_OFFSET = 0;
constexpr size_t BLOWFISH_CHAIN_OFFSET = 8;
constexpr size_t BLOWFISH_S_OFFSET = 16;
constexpr size_t BLOWFISH_P_OFFSET = BLOWFISH_S_OFFSET + 4 * 256 * 4;
constexpr size_t BLOWFISH_DATA_SIZE = BLOWFISH_P_OFFSET + (BLOWFISH_ROUNDS + 2) * 4;
static_assert(BLOWFISH_DATA_SIZE == 4184);

// Builds the state from a key of at least one byte (bytes beyond 72 have no
// effect): the key is taken cyclically, four bytes at a time in big-endian
// order, into the P-array, then P and S are replaced by enciphering an
// all-zero block repeatedly. The IV and the chaining block become zero.
void BlowfishInit(uint8_t* data, const uint8_t* key, size_t keyLength);

// One block, the halves as numbers (the first four bytes of a block are the
// big-endian left half).
void BlowfishEncipher(const uint8_t* data, uint32_t& left, uint32_t& right);
void BlowfishDecipher(const uint8_t* data, uint32_t& left, uint32_t& right);

// One CBC step on an 8-byte block in place, chaining through the state's
// chaining block.
void BlowfishEncryptBlock(uint8_t* data, uint8_t* block);
void BlowfishDecryptBlock(uint8_t* data, uint8_t* block);
// Restarts the chain: the chaining block becomes the IV again.
void BlowfishReset(uint8_t* data);

namespace blowfish_detail {
extern const uint32_t INITIAL_P[BLOWFISH_ROUNDS + 2];
extern const uint32_t INITIAL_S[4][256];
}  // namespace blowfish_detail

}  // namespace tarnex
