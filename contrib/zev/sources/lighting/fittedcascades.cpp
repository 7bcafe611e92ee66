/*
 * Fits the sun's shadow cascades to the camera and prepares the shader constants that select and
 * sample them. PrepareFittedCascades turns the projection into edge slopes, builds the corners of
 * each depth part, carries them into sun space and puts a square, texel-aligned window round them.
 * FitDepthRange then takes the near and far depth from the scene box inside that window. The
 * results go into the entry's views and, on request, into a register block that
 * UploadCascadeConstants later sends to the device.
 */
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "device/graphicsdevice.h"
#include "kernel/geom/clip.h"
#include "lighting/light.h"
#include "lighting/shadowfrustum.h"
#include "lighting/shadowmapmanager.h"

namespace mth {

namespace {

// The full inverse of a 4x4 matrix by Gauss-Jordan elimination with
// partial pivoting (the fast inverses take affine matrices only); false for
// a singular one.
bool InvertGeneral(Matrix44& out, const Matrix44& m) {
  // The left half starts as m and the right half as the identity; the steps that turn the left
  // half into the identity turn the right half into the inverse. Doubles limit the rounding loss
  // of the elimination.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m.m[r][c];
      a[r][4 + c] = r == c ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    // The largest remaining entry of the column becomes the pivot, which avoids dividing by a
    // small number. If even that is zero, the matrix has no inverse and out is left unwritten.
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (a[pivot][c] == 0.0) return false;
    for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
    const double scale = 1.0 / a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] *= scale;
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      const double factor = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= factor * a[c][k];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = static_cast<float>(a[r][4 + c]);
  return true;
}

}  // namespace

// Takes two opposite clip-space corners back to view space and divides by depth, giving x/z at
// both sides and then y/z at both. The w of the unprojected point cancels in the division. A
// square 90-degree view looking along +z gives -1, 1, -1, 1. A singular projection gives zeros.
void FrustumSlopes(float out[4], const Matrix44& projection) {
  Matrix44 inverse;
  if (!InvertGeneral(inverse, projection)) {
    for (int k = 0; k < 4; ++k) out[k] = 0.0f;
    return;
  }
  const float clip[2][2] = {{-1.0f, -1.0f}, {1.0f, 1.0f}};
  for (int k = 0; k < 2; ++k) {
    const float cx = clip[k][0], cy = clip[k][1];
    float v[4];
    for (int j = 0; j < 4; ++j)
      v[j] = cx * inverse.m[0][j] + cy * inverse.m[1][j] + 1.0f * inverse.m[2][j] + inverse.m[3][j];
    out[k] = v[0] / v[2];
    out[2 + k] = v[1] / v[2];
  }
}

void FrustumCorners(Vector4 out[8], float nearDepth, float farDepth, const float slopes[4]) {
  // Indices into slopes that walk round the rectangle, so corners k and k + 2 are diagonal. With
  // slopes -1, 1, -1, 1 and depth 10, corner 0 is (-10, -10, 10) and corner 2 is (10, 10, 10).
  static constexpr int kRound[4][2] = {{0, 2}, {1, 2}, {1, 3}, {0, 3}};
  const float depth[2] = {nearDepth, farDepth};
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < 4; ++k) {
      const float z = depth[d];
      out[d * 4 + k] = Vector4(z * slopes[kRound[k][0]], z * slopes[kRound[k][1]], z, 1.0f);
    }
}

}  // namespace mth

namespace zev {

namespace {

// The twelve triangles of a box whose corners follow the sign pattern
// (+x -y +z), (-x -y +z), (+x -y -z), (-x -y -z), then the same with +y.
constexpr uint8_t kFittedBoxTriangles[12][3] = {{0, 1, 2}, {1, 2, 3}, {4, 5, 6}, {5, 6, 7}, {0, 2, 4}, {2, 4, 6},
                                          {1, 3, 5}, {3, 5, 7}, {0, 1, 4}, {1, 4, 5}, {2, 3, 6}, {3, 6, 7}};

void FittedBoxCorners(mth::Vector3 out[8], const mth::Vector3& lo, const mth::Vector3& hi) {
  // The bit order must match kFittedBoxTriangles. Corner 5, binary 101, is low x, high z and high
  // y.
  for (uint32_t k = 0; k < 8; ++k) {
    out[k].x = (k & 1) ? lo.x : hi.x;
    out[k].z = (k & 2) ? lo.z : hi.z;
    out[k].y = (k & 4) ? hi.y : lo.y;
  }
}

}  // namespace

void ShadowMapEntry::FitDepthRange(const float windowMin[2], const float windowMax[2], const mth::Vector3 corners[8],
                                   float* nearOut, float* farOut) {
  // Each plane is negative inside the window: with windowMin[0] = 1, a point at x = 3 gives -3 + 1
  // = -2.
  const mth::Vector4 sides[4] = {mth::Vector4(-1, 0, 0, windowMin[0]), mth::Vector4(1, 0, 0, -windowMax[0]),
                                 mth::Vector4(0, -1, 0, windowMin[1]), mth::Vector4(0, 1, 0, -windowMax[1])};
  // The box's faces are clipped, not just its corners tested, because a small window can lie
  // wholly within a face with every corner outside it.
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (const uint8_t* t : kFittedBoxTriangles) {
    // A triangle clipped by four planes keeps at most seven corners.
    mth::Vector3 a[32], b[32];
    uint32_t count = 3;
    for (uint32_t k = 0; k < 3; ++k) a[k] = corners[t[k]];
    for (const mth::Vector4& side : sides) {
      count = mth::ClipPolygonByPlane(side, a, count, b);
      std::memcpy(a, b, sizeof(mth::Vector3) * count);
      if (count == 0) break;
    }
    for (uint32_t k = 0; k < count; ++k) {
      lo = std::fmin(lo, a[k].z);
      hi = std::fmax(hi, a[k].z);
    }
  }
  *nearOut = lo;
  *farOut = hi;
}

void ShadowMapEntry::SceneBoxCorners(mth::Vector3 out[8], const Light& sun, const mth::Matrix44& lightView,
                                     const ShadowCamera& camera) {
  // These bounds are already in the sun's axes, so this branch returns before the world-to-sun
  // transform below.
  if ((sun.mu32_Flags & LightFlag_SunVolumeBounds) && sun.mpt_TypeData) {
    const LightSun& s = sun.mpt_TypeData->t_Sun;
    // The sun volume is given in the light's axes, whose second and third
    // axes are the sun view's depth and height.
    FittedBoxCorners(out, mth::Vector3(s.t_SunVolumMin.x, s.t_SunVolumMin.z, s.t_SunVolumMin.y),
               mth::Vector3(s.t_SunVolumMax.x, s.t_SunVolumMax.z, s.t_SunVolumMax.y));
    return;
  }
  FittedBoxCorners(out, camera.m_sceneMin, camera.m_sceneMax);
  // The scene box is in world space. Once turned into sun space it is in general no longer aligned
  // to the axes, which is why its depth is found from triangles.
  for (uint32_t k = 0; k < 8; ++k) out[k] = lightView.TransformPoint(out[k]);
}

void ShadowMapEntry::PrepareFittedCascades(const ShadowCamera& camera, bool buildRegisters) {
  const Light* light = m_owner;
  if (!light || !light->mpt_TypeData || !m_views) return;
  const LightSun& sun = light->mpt_TypeData->t_Sun;
  const uint32_t c = sun.mu8_CascadeCount > kSunCascades ? kSunCascades : sun.mu8_CascadeCount;
  SetViewCount(c);
  if (c == 0) return;
  for (uint32_t i = 0; i < c; ++i) std::memset(static_cast<void*>(&m_views[i]), 0, sizeof(ShadowView));
  const float W = static_cast<float>(m_width);
  const float H = static_cast<float>(m_height);
  const float n = camera.mf_Near;
  const float D = sun.f_MaxShadowDist;

  mth::Matrix44 projection;
  // The far plane is the sun's shadow distance, not the camera's own far plane.
  mth::Matrix44::PerspectiveFov(projection, camera.mf_FovY, camera.mf_Aspect, n, D);
  float slopes[4];
  mth::FrustumSlopes(slopes, projection);

  mth::Matrix44 sunWorld;
  light->GetViewMatrixSource(sunWorld);
  // The rigid inverse holds only for a rotation with a translation, so the light's matrix must
  // carry no scale.
  m_lightView.SetInverseRigid(sunWorld);
  const mth::Vector3 axis = sunWorld.GetRow3(2);
  m_lightDirection[0] = axis.x;
  m_lightDirection[1] = axis.y;
  m_lightDirection[2] = axis.z;
  mth::Matrix44 cameraToSun;
  mth::Matrix44::MultiplySSE(cameraToSun, camera.m_world, m_lightView);

  mth::Vector3 scene[8];
  SceneBoxCorners(scene, *light, m_lightView, camera);

  float split[5];
  shadowmath::SplitFractions(split, c, sun.f_CascadeFactor, sun.f_CascadeVP);
  const float span = D - n;
  const float biasScale = light->mu8_ShadowBiasScale / 64.0f;
  float farDepth[4] = {};
  float windowMin[4][3], windowMax[4][3];

  for (uint32_t i = 0; i < c; ++i) {
    farDepth[i] = split[i + 1] * span;
    mth::Vector4 part[8];
    // Every part starts at depth 0 instead of at the previous split, so each cascade also covers
    // the nearer ones. The first four corners therefore all fall on the camera's position.
    mth::FrustumCorners(part, 0.0f, farDepth[i], slopes);
    mth::Vector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    mth::Vector3 sunSpace[8];
    for (uint32_t k = 0; k < 8; ++k) {
      sunSpace[k] = cameraToSun.TransformPoint(part[k].XYZ());
      for (int j = 0; j < 3; ++j) {
        lo[j] = std::fmin(lo[j], sunSpace[k][j]);
        hi[j] = std::fmax(hi[j], sunSpace[k][j]);
      }
    }
    // A square window of the part's diagonal: its size does not change as
    // the camera turns, so its texels do not shimmer.
    const mth::Vector3 diagonal = sunSpace[0] - sunSpace[6];
    const float r = std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z);
    for (int j = 0; j < 2; ++j) {
      // Widens both sides equally about the centre: with r = 10 and an extent of 6, each side
      // moves by 2.
      const float grow = 0.5f * (r - (hi[j] - lo[j]));
      lo[j] -= grow;
      hi[j] += grow;
    }
    const float texel = r / W;
    // A zero map width or an empty part gives no usable texel size, and the window then stays
    // unsnapped.
    if (texel > 0.0f && std::isfinite(texel)) {
      for (int j = 0; j < 2; ++j) {
        lo[j] = shadowmath::SnapToTexel(lo[j], texel);
        hi[j] = shadowmath::SnapToTexel(hi[j], texel);
      }
    }
    float depthNear = 0.0f, depthFar = 0.0f;
    // The depth comes from the scene, not from the camera's part, so casters between the sun and
    // the visible part are included.
    FitDepthRange(&lo.x, &hi.x, scene, &depthNear, &depthFar);

    ShadowView& view = m_views[i];
    // Each cascade keeps a 512-texel square at 512 i whatever the map size.
    view.m_rectX = 0;
    view.m_rectY = 512 * i;
    view.m_rectW = view.m_rectH = 512;
    // Grows with the depth the cascade adds: fractions 0.25 to 0.5, a threshold of 0.01 and a
    // distance of 200 give 0.5.
    view.m_casterCullSize = (split[i + 1] - split[i]) * sun.f_ThresholdFarCulling * D;
    shadowmath::SetTextureTransform(view, W, H);
    view.m_left = lo.x;
    view.m_right = hi.x;
    view.m_bottom = lo.y;
    view.m_top = hi.y;
    view.m_near = depthNear;
    view.m_far = depthFar;
    view.m_perspective = 0;
    view.m_viewMatrix = m_lightView;
    // The light's bias scale counts in 64ths and is squared here, so 64 leaves the slope bias
    // unchanged and 32 quarters it.
    view.m_slopeBias = biasScale * biasScale * texel * sun.f_ShwBiasSlopeVP[i];
    view.m_cacheStamp = 0xFFFFFFFFu;
    windowMin[i][0] = lo.x;
    windowMin[i][1] = lo.y;
    windowMin[i][2] = depthNear;
    windowMax[i][0] = hi.x;
    windowMax[i][1] = hi.y;
    windowMax[i][2] = depthFar;
  }
  if (!buildRegisters) return;
  if (!m_cascadeConstants) {
    // Allocated once, zeroed, and reused by later calls. If it fails, the views above are still
    // complete and the upload is skipped.
    m_cascadeConstants = new (std::nothrow) float[kCascadeRegisters][4]();
    if (!m_cascadeConstants) return;
  }
  float(*reg)[4] = m_cascadeConstants;
  for (uint32_t j = 0; j < 3; ++j)
    for (uint32_t k = 0; k < 4; ++k) reg[j][k] = cameraToSun.m[k][j];
  for (uint32_t i = 0; i < c; ++i) {
    // Registers 3 to 6 hold offsets and 7 to 10 scales, one of each per cascade. A window from x =
    // 0 to 10 has scale 0.1 and offset 0, so x = 5 lands at u = 0.5.
    mth::Matrix44 ortho;
    mth::Matrix44::OrthoOffCenter(ortho, windowMin[i][0], windowMax[i][0], windowMin[i][1], windowMax[i][1],
                                  windowMin[i][2], windowMax[i][2]);
    // Clip x and y to texture u and v (v down).
    reg[3 + i][0] = 0.5f * ortho.m[3][0] + 0.5f;
    reg[3 + i][1] = -0.5f * ortho.m[3][1] + 0.5f;
    reg[3 + i][2] = ortho.m[3][2];
    reg[3 + i][3] = 0.0f;
    reg[7 + i][0] = 0.5f * ortho.m[0][0];
    reg[7 + i][1] = -0.5f * ortho.m[1][1];
    reg[7 + i][2] = ortho.m[2][2];
    reg[7 + i][3] = 1.0f;
  }
  reg[11][0] = 1.0f / W;
  reg[11][1] = (W - 1.0f) / W;
  reg[11][2] = 0.1f;
  reg[11][3] = 10.0f;
  // Entries past the cascade count are 0, from the array's initialiser.
  for (uint32_t i = 0; i < 4; ++i) reg[12][i] = farDepth[i];
}

void ShadowMapEntry::UploadCascadeConstants(GraphicsDevice& device) const {
  if (m_cascadeConstants) device.SetPixelShaderConstants(kCascadeRegisterBase, &m_cascadeConstants[0][0], kCascadeRegisters);
}

}  // namespace zev
