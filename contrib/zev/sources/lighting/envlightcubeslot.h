#pragma once
// One slot of the environment-light cube pool (core/frame/envlightcubepool.h):
// the cube a light captures its surroundings into and the slot's use count.
// A light keeps the slot and a copy of the count; when the count has moved
// another light took the slot and the cube is no longer the light's.
#include <cstdint>

class Texture;

namespace zev {

class EnvLightCubePool;

class EnvLightCubeSlot {
 public:
  explicit EnvLightCubeSlot(EnvLightCubePool* pool) : mp_Pool(pool) {}
  // Returns the cube to the render-target pool.
  virtual ~EnvLightCubeSlot();
  EnvLightCubeSlot(const EnvLightCubeSlot&) = delete;
  EnvLightCubeSlot& operator=(const EnvLightCubeSlot&) = delete;

  Texture* mp_Cube = nullptr;
  uint32_t mu32_UseCount = 0;
  uint32_t mu32_Dirty = 1;
  uint32_t mu32_LastUse = 0;
  EnvLightCubePool* mp_Pool;
};

}  // namespace zev
