/*
 * Compresses and inflates whole buffers, through the engine's OnCompress and OnDecompress hooks
 * when set, otherwise with zlib's one-shot compress2 and a bounded inflate loop. Every failure
 * path, including an exception thrown by a hook, ends in one engine error per direction, and a
 * failed inflate leaves out empty.
 */
#include "engine/tarnexen/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tarnex {

namespace {

bool ZlibCompress(std::span<const uint8_t> in, int level, std::vector<uint8_t>& out) {
  // Levels outside 1..9 are refused before zlib sees them. compressBound gives the worst-case
  // size, and out is cut to the real size afterwards.
  if (level < 1 || level > 9) return false;
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  out.resize(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level) != Z_OK) return false;
  out.resize(size);
  return true;
}

bool ZlibDecompress(std::span<const uint8_t> in, size_t maxOutBytes, std::vector<uint8_t>& out) {
  out.clear();
  if (in.empty()) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  // One byte beyond the limit shows a stream that would exceed it.
  size_t hardLimit = maxOutBytes < std::numeric_limits<size_t>::max() ? maxOutBytes + 1 : maxOutBytes;
  // The first capacity is four times the input, at least 4096 bytes, and never above the limit. A
  // 100-byte input with limit 1001 starts at 1001.
  size_t capacity = std::min(hardLimit, std::max<size_t>(4096, in.size() * 4));
  size_t produced = 0;
  // avail_in and avail_out are uInt, so larger spans are fed and drained in chunks of at most this
  // size.
  const size_t chunkLimit = std::numeric_limits<uInt>::max();
  z.next_in = const_cast<Bytef*>(in.data());
  size_t inLeft = in.size();
  int rc = Z_OK;
  bool ok = false;
  for (;;) {
    if (produced == capacity) {
      if (capacity >= hardLimit) break;
      // Capacity doubles, but is clamped to the limit once doubling would pass it. For example,
      // 4096 with limit 6000 becomes 6000.
      capacity = capacity > hardLimit / 2 ? hardLimit : capacity * 2;
    }
    out.resize(capacity);
    if (z.avail_in == 0 && inLeft > 0) {
      z.avail_in = static_cast<uInt>(std::min(inLeft, chunkLimit));
      inLeft -= z.avail_in;
    }
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(std::min(capacity - produced, chunkLimit));
    uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (rc == Z_STREAM_END) {
      // A stream end counts as success only when all input was consumed and the output stayed
      // within the limit.
      ok = z.avail_in == 0 && inLeft == 0 && produced <= maxOutBytes;  // nothing may follow the stream
      break;
    }
    // A buffer error while output room is left means inflate made no progress from the input, so
    // the stream is truncated. With no room left, the loop grows the buffer instead.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out: truncated
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(produced);
  return true;
}

}  // namespace

void CompressBuffer(TTARNEXEngineManager& engine, std::span<const uint8_t> in, int level,
                    std::vector<uint8_t>& out, const TTARNEXErrorArgs& context) {
  bool ok;
  try {
    if (engine.FHooks.OnCompress) {
      out.clear();
      engine.FHooks.OnCompress(in, out, level);
      ok = true;
    } else {
      ok = ZlibCompress(in, level, out);
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) engine.RaiseError(TARNEX_COMPRESS, context);
}

void DecompressBuffer(TTARNEXEngineManager& engine, std::span<const uint8_t> in, size_t maxOutBytes,
                      std::vector<uint8_t>& out, const TTARNEXErrorArgs& context) {
  bool ok;
  try {
    if (engine.FHooks.OnDecompress) {
      out.clear();
      engine.FHooks.OnDecompress(in, out, maxOutBytes);
      // A hook's result can only be checked against the limit after the fact.
      ok = out.size() <= maxOutBytes;
    } else {
      ok = ZlibDecompress(in, maxOutBytes, out);
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    out.clear();
    engine.RaiseError(TARNEX_UNCOMPRESS, context);
  }
}

}  // namespace tarnex
