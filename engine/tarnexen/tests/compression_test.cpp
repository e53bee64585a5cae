/*
 * Tests the engine's whole-buffer compression and decompression. Output at levels 1, 6 and 9 is
 * checked against zlib's own uncompress, and levels 0 and 10 are refused with TARNEX_COMPRESS.
 * Damaged streams and streams that exceed the size limit fail with TARNEX_UNCOMPRESS and leave the
 * output empty. Hooks set in Engine.FHooks take zlib's place, and anything a hook throws is
 * reported as the engine's compression or decompression error.
 */
#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "engine/tarnexen/compression.h"
#include "test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;

// The 10-character text repeats, and every 1000 bytes each byte is shifted by 0, 1 or 2, so the
// data compresses well but is not one long run. For example, byte 2500 is 'm' + 2.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>("memo text "[i % 10] + (i / 1000) % 3);
  return bytes;
}

class CompressionTest : public ::testing::Test {
 protected:
  TTARNEXEngineManager Engine;
};

TEST_F(CompressionTest, WholeBuffersAreStandardZlibStreams) {
  std::vector<uint8_t> content = Sample(50000);
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> packed, unpacked;
    CompressBuffer(Engine, content, level, packed);
    EXPECT_LT(packed.size(), content.size() / 10) << level;
    // Any zlib reads it.
    std::vector<uint8_t> byZlib(content.size());
    // The value goes in as the buffer's capacity and comes back as the number of bytes zlib wrote.
    uLongf size = byZlib.size();
    ASSERT_EQ(uncompress(byZlib.data(), &size, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(size, content.size());
    DecompressBuffer(Engine, packed, content.size(), unpacked);
    EXPECT_EQ(unpacked, content) << level;
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(ErrorCodeOf([&] { CompressBuffer(Engine, content, 0, out); }), TARNEX_COMPRESS);
  EXPECT_EQ(ErrorCodeOf([&] { CompressBuffer(Engine, content, 10, out); }), TARNEX_COMPRESS);
}

TEST_F(CompressionTest, DamagedOrOversizedStreamsFailCleanly) {
  std::vector<uint8_t> content = Sample(100000);
  std::vector<uint8_t> packed;
  CompressBuffer(Engine, content, 6, packed);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Stream;
    size_t Limit;
  };
  std::vector<Case> cases = {
      {"empty", {}, 1000000},
      {"truncated", std::vector<uint8_t>(packed.begin(), packed.end() - 5), 1000000},
      {"cut in half", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2), 1000000},
      {"bytes after the end", packed, 1000000},
      {"bad header", packed, 1000000},
      {"bad checksum", packed, 1000000},
      {"one byte over the limit", packed, content.size() - 1},
      {"not a stream", Sample(300), 1000000},
  };
  // Cases 3 to 5 start as copies of the good stream and are damaged only here: an extra trailing
  // byte, a flipped first header byte, and a flipped last byte of zlib's trailing checksum.
  cases[3].Stream.push_back(0);
  cases[4].Stream[0] ^= 0xFF;
  cases[5].Stream.back() ^= 0x01;
  for (const Case& c : cases) {
    // The output starts non-empty, so the check below shows that a failure clears it.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(ErrorCodeOf([&] { DecompressBuffer(Engine, c.Stream, c.Limit, out); }), TARNEX_UNCOMPRESS) << c.Name;
    EXPECT_TRUE(out.empty()) << c.Name;
  }
  std::vector<uint8_t> out;
  // A limit equal to the content size passes, which sets this against the "one byte over the
  // limit" case.
  DecompressBuffer(Engine, packed, content.size(), out);  // exactly at the limit
  EXPECT_EQ(out.size(), content.size());
}

TEST_F(CompressionTest, HooksReplaceZlibAndTheirFailuresBecomeEngineErrors) {
  // A toy format: the level, then the bytes reversed.
  Engine.FHooks.OnCompress = [](std::span<const uint8_t> in, std::vector<uint8_t>& out, int level) {
    out.assign(in.rbegin(), in.rend());
    out.insert(out.begin(), static_cast<uint8_t>(level));
  };
  Engine.FHooks.OnDecompress = [](std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t) {
    if (in.empty()) throw std::runtime_error("empty");
    // Reversing while stopping one short of rend drops in[0], the level byte, and gives back the
    // original bytes.
    out.assign(in.rbegin(), in.rend() - 1);
  };
  std::vector<uint8_t> content = {1, 2, 3, 4};
  std::vector<uint8_t> packed, unpacked;
  CompressBuffer(Engine, content, 7, packed);
  EXPECT_EQ(packed, (std::vector<uint8_t>{7, 4, 3, 2, 1}));
  DecompressBuffer(Engine, packed, 4, unpacked);
  EXPECT_EQ(unpacked, content);
  // The engine holds a hook to the limit it was given.
  EXPECT_EQ(ErrorCodeOf([&] { DecompressBuffer(Engine, packed, 3, unpacked); }), TARNEX_UNCOMPRESS);
  // The hook throws a std::runtime_error on empty input, and the engine still reports
  // TARNEX_UNCOMPRESS.
  EXPECT_EQ(ErrorCodeOf([&] { DecompressBuffer(Engine, {}, 3, unpacked); }), TARNEX_UNCOMPRESS);
  Engine.FHooks.OnCompress = [](std::span<const uint8_t>, std::vector<uint8_t>&, int) {
    throw ETARNEXEngineError(TARNEX_OSENOMEM, {});
  };
  // Even a hook that throws an engine error with its own code (TARNEX_OSENOMEM) surfaces as
  // TARNEX_COMPRESS.
  EXPECT_EQ(ErrorCodeOf([&] { CompressBuffer(Engine, content, 7, packed); }), TARNEX_COMPRESS);
}

}  // namespace
}  // namespace tarnex
