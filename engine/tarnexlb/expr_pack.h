// The packed byte form of token trees (remote requests, result field
// descriptions) and the token-type renumbering for old remote engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

// Every item is a little-endian int32 byte count followed by that many
// bytes; tokens are laid out in pre-order. An empty tree packs to nothing.
std::vector<uint8_t> PackExpressionTokens(const TTARNEXExprToken* token);
// Checks every count, offset and size against the buffer, every type and
// operator code, and the tree depth; a damaged buffer raises
// ETARNEXExprPackError. An empty buffer gives an empty tree.
TTARNEXExprTokenPtr UnpackExpressionTokens(const uint8_t* buffer, size_t size);

// Engines of version 40500 or lower number token types differently.
constexpr int32_t EXPR_TRANSLATE_VERSION = 40500;
void TranslateExpressionTokens(TTARNEXExprToken* token);
void UntranslateExpressionTokens(TTARNEXExprToken* token);

}  // namespace tarnex
