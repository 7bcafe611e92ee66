#pragma once
// What the world keeps of a camera effect: the world owns the effects its
// scripts create in a list and destroys them at world switch and shutdown,
// without knowing their kinds (the animation library defines them).
namespace world {

class CameraEffectBase {
 public:
  CameraEffectBase() = default;
  CameraEffectBase(const CameraEffectBase&) = delete;
  CameraEffectBase& operator=(const CameraEffectBase&) = delete;
  virtual ~CameraEffectBase() = default;
};

}  // namespace world
