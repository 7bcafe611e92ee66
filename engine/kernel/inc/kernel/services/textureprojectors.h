#pragma once
// Texture projectors as game code reaches them: a texture cast onto the
// scene along a box-shaped volume (a slide projector, a decal). Every
// request is a render command: the projector exists on the render thread
// from the first frame that runs its creation until the one that runs its
// destruction, and requests for ids it does not know do nothing there.
// Bound under "Interface" while the renderer's projector manager exists;
// null while absent.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class Texture;

namespace textureprojector {

// The creation and update record, copied whole into the render command.
struct Params {
  // Projected when texture is null: the preloader's object of that key.
  big::Key textureKey = 0;
  // A texture given directly is uploaded when the record is applied; the
  // projector takes one preloader reference on it and lets it go when it
  // changes texture or is destroyed (an object the preloader does not know
  // is destroyed then).
  Texture* texture = nullptr;
  float position[3] = {0.0f, 0.0f, 0.0f};
  // Normalised when applied (a zero vector stays zero).
  float direction[3] = {0.0f, 0.0f, 1.0f};
  float width = 1.0f;
  float height = 1.0f;
  // About the direction, radians.
  float roll = 0.0f;
  float farDistance = 1.0f;
  float intensity = 1.0f;
  float fade = 0.5f;
  float nearDistance = 0.0f;
  // Kept; Create refuses a record where it is not 0.
  float reservedA = 0.0f;
  float reservedB = 2.0f;
  // Used in place of position, direction and roll when its last element
  // is not 0.
  float matrix[16] = {};
  uint8_t reservedFlags[2] = {0, 0};
};

class Interface : public com::Component {
 public:
  // The new projector's id (ids start at 0, one per call), or -1 when
  // the record is refused (nothing is created then).
  virtual int32_t Create(const Params& params) = 0;
  // immediate: on the render thread, removed at once instead of by command.
  virtual void Destroy(int32_t id, bool immediate) = 0;
  virtual void SetParams(int32_t id, const Params& params) = 0;
  virtual void SetSize(int32_t id, float width, float height) = 0;
  virtual void SetMatrix(int32_t id, const float matrix[16]) = 0;
  virtual void SetFarDistance(int32_t id, float value) = 0;
  virtual void SetIntensity(int32_t id, float value) = 0;
};

extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace textureprojector
