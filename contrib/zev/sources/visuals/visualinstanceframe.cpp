// The per-frame side of a visual instance: preparation before culling,
// facing the camera, the view distance and the sort key.
#include <cmath>
#include <new>

#include "core/base/rendercontext.h"
#include "kernel/services/visibility.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"

// Extensions and the visual run last, so their PrepareFrame and PrepareRender calls come after the
// matrix was turned for this frame. An instance without a visual still updates its flags and
// matrix.
void VisualInstance::PrepareFrame(uint32_t stamp, uint32_t secondWord, zev::RenderContext* context) {
  ViewOwner::PrepareFrame(stamp, secondWord, context);
  RefreshEffectiveFlags(context ? context->GetSettings().mu32_PassEnableMask : 0xFFFFFFFFu);
  m_FrameVisual = m_Visual;
  m_LodLevel = 0;
  // Must come before UpdateOrientation, which clears the moved flag.
  if (mu32_OwnerFlags & kFlagMoved) mu32_OwnerFlags |= kTransformSeen;
  if (mu32_OwnerFlags & kUpdateFlags) UpdateOrientation(context);
  mu32_OwnerFlags &= ~kFlagMoved;
  const float frameStep = zev::FrameOf(context).step;
  for (uint32_t i = 0; i < m_ExtensionCount; ++i) m_Extensions[i]->PrepareFrame(this, frameStep);
  if (m_Visual) m_Visual->PrepareRender(this, secondWord, context);
}

void VisualInstance::RefreshEffectiveFlags(uint32_t passEnableMask) {
  const uint32_t display = mu32_DisplayFlags;
  // A forced bit survives when either the mask or the instance has it; other bits need both. A
  // forced bit set in display but masked out comes back through the right half.
  m_EffectiveFlags = ((display | kForcedDisplayBits) & passEnableMask) | (display & kForcedDisplayBits);
  // Each mirrored axis flips the winding once.
  for (uint32_t mirror : {kMirrorX, kMirrorY, kMirrorZ})
    if (mu32_OwnerFlags & mirror) m_EffectiveFlags ^= kMirroredDisplayBit;
}

void VisualInstance::UpdateOrientation(const zev::RenderContext* context) {
  mth::Matrix44& m = m_Matrix;
  if (mu32_OwnerFlags & kFaceCamera) {
    mth::Matrix44 camera = mth::Matrix44::Identity();
    if (context) camera = context->GetTransformsConst().m_Camera;
    // d points from the instance to the camera; without a context the camera counts as sitting at
    // the origin.
    mth::Vector3 d = camera.GetRow3(3) - m.GetRow3(3);
    const mth::Vector3 up = -camera.GetRow3(1);
    if (mu32_OwnerFlags & kFaceAway) d = -d;
    StretchExtension* stretch = nullptr;
    if (mu32_OwnerFlags & kKeepStretch) {
      stretch = static_cast<StretchExtension*>(FindExtension(InstanceExtension::kKindStretch));
      if (!stretch) {
        stretch = new (std::nothrow) StretchExtension;
        if (stretch && !AddExtension(stretch)) {
          delete stretch;
          stretch = nullptr;
        }
      }
      // The stretch is taken only from a newly moved matrix, since the code below overwrites m and
      // later frames reuse what was saved.
      if (stretch && (mu32_OwnerFlags & kFlagMoved)) {
        float scales[3];
        mth::Matrix44::DecomposeRotationStretch(stretch->m_Stretch, scales, m);
      }
      for (int r = 0; r < 3; ++r) m.SetRow3(r, m.GetRow3(r).Normalized());
    }
    mth::Matrix44 basis = mth::Matrix44::Identity();
    const bool keepAxis = (mu32_OwnerFlags & kKeepAxis) != 0;
    // With a kept axis the instance only turns about it. Here row 2 stays and row 1 becomes the
    // part of d across z: z = (0,0,1) and d = (0,-5,2) give x = (-1,0,0) and row 1 = (0,-1,0).
    // Choice C keeps row 1 and faces with row 2; the default keeps row 2 and faces with row 0.
    if (keepAxis && (mu32_OwnerFlags & kFlagChoiceB)) {
      const mth::Vector3 z = m.GetRow3(2);
      const mth::Vector3 x = d.Cross(z).Normalized();
      basis.SetRow3(0, x);
      basis.SetRow3(1, z.Cross(x));
      basis.SetRow3(2, z);
    } else if (keepAxis && (mu32_OwnerFlags & kFlagChoiceC)) {
      const mth::Vector3 y = m.GetRow3(1);
      const mth::Vector3 x = y.Cross(d).Normalized();
      basis.SetRow3(0, x);
      basis.SetRow3(1, y);
      basis.SetRow3(2, x.Cross(y));
    } else if (keepAxis) {
      const mth::Vector3 z = m.GetRow3(2);
      const mth::Vector3 y = z.Cross(d).Normalized();
      basis.SetRow3(0, y.Cross(z));
      basis.SetRow3(1, y);
      basis.SetRow3(2, z);
    } else if (mu32_OwnerFlags & kFlagChoiceB) {
      mth::Matrix44::FromYZ(basis, d, up);
    } else if (mu32_OwnerFlags & kFlagChoiceC) {
      mth::Matrix44::FromZY(basis, d, up);
    } else {
      mth::Matrix44::FromXZ(basis, d, up);
    }
    for (int r = 0; r < 3; ++r) {
      mth::Vector3 row = basis.GetRow3(r);
      if (stretch) {
        const mth::Matrix44& s = stretch->m_Stretch;
        // Stretch times basis: a stretch of diag(2,1,1) makes row 0 twice as long. Row 3, the
        // position, is left alone.
        row = basis.GetRow3(0) * s.m[r][0] + basis.GetRow3(1) * s.m[r][1] + basis.GetRow3(2) * s.m[r][2];
      }
      m.SetRow3(r, row);
    }
  }
  if (mu32_OwnerFlags & kFlagMoved) {
    // Negating the rows again on the same matrix would undo the mirror, so the flag is used up
    // here.
    mu32_OwnerFlags &= ~kFlagMoved;
    const uint32_t mirrors[3] = {kMirrorX, kMirrorY, kMirrorZ};
    for (int r = 0; r < 3; ++r)
      if (mu32_OwnerFlags & mirrors[r]) m.SetRow3(r, -m.GetRow3(r));
  }
}

void VisualInstance::UpdateViewDistance() {
  SphereBounds sphere;
  if (mp_Volume) mp_Volume->GetTransformedSphere(m_Matrix, sphere);
  // Without a volume or radius the previous distance stays. Radius 2, longest row 1.5 and scale 1
  // give 300.
  if (mp_Volume && sphere.mf32_Radius > 0.0f) {
    float largest = 0.0f;
    for (int r = 0; r < 3; ++r) largest = std::fmax(largest, m_Matrix.GetRow3(r).LengthSquared());
    mf_ViewDistance = sphere.mf32_Radius * 100.0f * std::sqrt(largest) * m_ViewDistanceScale;
  }
  // The manager applies its renderer's distance-culling switch.
  if (visibility::VisibilityManagerInterface* manager = visibility::g_pManager.Get()) manager->UpdateCullDistance(this);
}

uint32_t VisualInstance::ComputeSortKey(mth::Vector3& centre, float signSelector, float referenceDepth,
                                        SortingPlane& plane, const zev::RenderContext* context) {
  // The view owner's depth key, with the layer above it and the
  // instance's own sorting plane.
  const uint32_t key = ViewOwner::ComputeSortKey(centre, signSelector, referenceDepth, plane, context);
  // Assigned after the base call, so the instance's plane replaces whatever that call left.
  if (m_SortingPlane) plane = *m_SortingPlane;
  // The layer starts at bit 29: layer 2 adds 0x40000000, which outweighs all lower bits.
  return key | (uint32_t{m_SortLayer} << 29);
}
