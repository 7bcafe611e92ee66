#pragma once
// Screen rectangles of light volumes: the part of the screen a local
// light's shading quad must cover, in screen texture space {x0, y0, x1,
// y1} (0 to 1, left to right and top to bottom). A camera inside the
// volume gets the whole screen.
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

namespace zev {

class Light;

struct ScreenRect {
  float x0, y0, x1, y1;
};

inline constexpr ScreenRect kWholeScreen{0.0f, 0.0f, 1.0f, 1.0f};
// The angle limit of the sphere rectangle's edges (0.49 pi).
inline constexpr float kSphereEdgeAngle = 1.5393804f;

// A box volume: the unit box (-1 to 1) through the volume matrix.
void ComputeBoxScreenRect(const mth::Vector3& halfExtents, const mth::Vector3& cameraPosition,
                          const mth::Matrix44& viewProjection, const mth::Matrix44& projection, ScreenRect& out,
                          const mth::Matrix44& volumeMatrix);
// A spot light's cone through its volume matrix.
void ComputeSpotScreenRect(const Light& light, const mth::Vector3& cameraPosition,
                           const mth::Matrix44& viewProjection, const mth::Matrix44& projection, ScreenRect& out,
                           const mth::Matrix44& volumeMatrix);
// A sphere (omni lights, sphere environment lights).
void ComputeSphereScreenRect(const mth::Vector3& centre, float radius, const mth::Vector3& cameraPosition,
                             const mth::Matrix44& viewProjection, const mth::Matrix44& projection, ScreenRect& out);

}  // namespace zev
