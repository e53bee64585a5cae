// Compression of whole buffers (blob contents, backup pieces) through the
// engine's hooks, zlib streams when no hook is set. Any failure, a hook's
// exception included, is raised as 15001 (compress) or 15002 (uncompress).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

// Deflates in at level 1..9 into out (replaced).
void CompressBuffer(TTARNEXEngineManager& engine, std::span<const uint8_t> in, int level,
                    std::vector<uint8_t>& out, const TTARNEXErrorArgs& context = {});

// Inflates one whole stream into out (replaced). Input is outside data: a
// damaged or truncated stream, bytes after its end, or a result larger than
// maxOutBytes all fail, and memory grows only with what the stream really
// yields, never with a size it claims.
void DecompressBuffer(TTARNEXEngineManager& engine, std::span<const uint8_t> in, size_t maxOutBytes,
                      std::vector<uint8_t>& out, const TTARNEXErrorArgs& context = {});

}  // namespace tarnex
