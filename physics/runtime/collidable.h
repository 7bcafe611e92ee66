#pragma once
// Base of every body kind. Only what the object registry needs to create a
// body from physics data is declared here; the body classes build on it.
#include "runtime/physicsallocator.h"

namespace motion {

class MotionDataReader;

class Collidable {
 public:
  virtual ~Collidable() = default;
  // Reads the body's own chunks; failures set the reader's error flag.
  virtual void Read(MotionDataReader& reader) = 0;
};

}  // namespace motion
