/*
 * Measures how far away or how large an object appears, for choosing its level of detail, and
 * counts the visible users of streamed textures. The three metrics carry a box or an extent into
 * the world and compare it with the camera position; they keep no state. The texture part turns
 * the first and last reference into one request and one cancel at the texture's registry.
 */
#include "core/frame/supportops.h"

#include <cmath>

#include "core/base/texture.h"
#include "core/frame/renderer.h"
#include "kernel/math/transform.h"
#include "materials/textureregistry.h"

namespace zev {

// The position comes from m_Previous but the field of view from m_Camera. A box centred 10 away
// with a diagonal of 4 and a field of view of 1 gives (10 - 2) * 1 = 8.
float LodDistanceToBox(const renderer::CameraParams& camera, const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                       const mth::Matrix44& matrix) {
  const mth::Vector3 centre = matrix.TransformPoint((boxMin + boxMax) * 0.5f);
  const mth::Vector3 extent = matrix.TransformVector(boxMax - boxMin);
  const float distance = (centre - camera.m_Previous.GetTranslation()).Length() - 0.5f * extent.Length();
  return (distance > 0.0f ? distance : 0.0f) * camera.m_Camera.mf_FieldOfView;
}

namespace {

mth::Vector3 CarriedExtent(const mth::Vector3& start, const mth::Vector3& end, const Transform& transform,
                           mth::Vector3* position) {
  mth::Matrix44 m;
  transform.GetMatrix(m);
  *position = m.GetTranslation();
  return m.TransformVector(end - start);
}

}  // namespace

float LodDistanceToTransform(const mth::Vector3& start, const mth::Vector3& end, const Transform& transform,
                             const renderer::CameraMatrix& camera, float factor) {
  mth::Vector3 position;
  const mth::Vector3 extent = CarriedExtent(start, end, transform, &position);
  // The whole extent is taken off, not half as for the box: 10 away with an extent of 4 leaves 6
  // before the factor.
  const float distance = (position - camera.m_Matrix.GetTranslation()).Length() - extent.Length();
  return (distance > 0.0f ? distance : 0.0f) * factor;
}

uint8_t LodScreenSize(const mth::Vector3& start, const mth::Vector3& end, const Transform& transform,
                      const renderer::CameraMatrix& camera, float fieldOfView) {
  mth::Vector3 position;
  const mth::Vector3 extent = CarriedExtent(start, end, transform, &position);
  const float distance2 = (position - camera.m_Matrix.GetTranslation()).LengthSquared();
  // An extent of 1 at distance 5 with a 90 degree field of view gives 0.2 * 255 / 1 = 51.
  const float size = std::sqrt(extent.LengthSquared() / distance2) * 255.0f / std::tan(fieldOfView * 0.5f);
  // At the camera the ratio is infinite (or undefined for no extent): the
  // largest size.
  if (!(size < 255.0f)) return 255;
  const uint32_t rounded = static_cast<uint32_t>(size + 0.5f);
  return static_cast<uint8_t>(rounded ? rounded : 1);
}

}  // namespace zev

// Counts only while both streams exist, so an add and its release must see the same streams or the
// count drifts. A release at 0 is ignored.
void Texture::ChangeVisibilityRef(bool add) {
  if (!m_streaming[zev::TextureRegistry::kStreamA] || !m_streaming[zev::TextureRegistry::kStreamB]) return;
  zev::TextureRegistry* registry = m_registry;
  if (add) {
    // A count that would wrap to 0 is refused: a later release would then
    // cancel a texture that is still referenced.
    if (m_visibilityRefs == 0xFFFF) return;
    if (m_visibilityRefs++ == 0 && registry) registry->RequestResident(this);
    return;
  }
  if (m_visibilityRefs == 0) return;
  if (--m_visibilityRefs == 0 && registry) registry->CancelResident(this);
}
