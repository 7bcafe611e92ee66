#pragma once
// The global define masks every material and pass of one shader system
// shares, by index; the device whose shader system they were looked up in
// keeps them.
#include <cstdint>

namespace zev {

// The global define masks, looked up in the shader manager's global define
// list, in this order.
enum GlobalDefineIndex : uint32_t {
  kDefineInstancing,
  kDefineInstancingColor2,
  kDefineRli1,
  kDefineRli2,
  kDefineGeom0,
  kDefineGeom1,
  kDefineGeom2,
  kDefineSun,
  kDefineSunShadow,
  kDefineShadowForward,
  kDefineMsaa2x,
  kDefineSunShadow2Viewports,
  kDefineSunShadow3Viewports,
  kDefineVsm,
  kDefineSoftPcf,
  kDefineCascadedViewportFade,
  kDefineFog,
  kDefineSmog,
  kDefineBoxEnv0,
  kDefineBoxEnv1,
  kDefineCompressedPos,
  kDefinePlanar1,
  kDefinePlanar2,
  kDefineGeomAny,  // Geom0 | Geom1 | Geom2
  kDefineRgb10A2,
  kDefineSh,
  kDefineLightmap,
  kDefineRnm,
  kGlobalDefineCount
};

// Every mask is 0 (unknown) until they are looked up; an index past the
// end reads 0.
struct GlobalDefineMasks {
  uint64_t mau64_Masks[kGlobalDefineCount] = {};

  uint64_t operator[](uint32_t index) const { return index < kGlobalDefineCount ? mau64_Masks[index] : 0; }
  void Set(uint32_t index, uint64_t mask) {
    if (index < kGlobalDefineCount) mau64_Masks[index] = mask;
  }
};

}  // namespace zev
