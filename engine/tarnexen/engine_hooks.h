// The engine's replaceable hooks for encryption and compression. An unset
// hook costs nothing: the built-in behaviour applies.
#pragma once

namespace tarnex {

struct TTARNEXEngineHooks {};

}  // namespace tarnex
