#pragma once

namespace tarnex {

// Common root of the engine's classes.
class TTARNEXBaseObject {
 public:
  virtual ~TTARNEXBaseObject() = default;
};

}  // namespace tarnex
