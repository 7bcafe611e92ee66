/*
 * Works out, for one lent shadow map entry, the views to draw into it: their rectangles,
 * projections, texture transforms, biases and, for the sun, culling volumes. PrepareViews is the
 * entrance; it returns early when the frame and camera are unchanged, then goes to the single
 * local view or to the sun cascades. The split-cascade path uses the shadowmath helpers to place
 * the splits, choose which cascades to redraw and hold windows to the texel grid. A cascade
 * skipped in a frame keeps the view data of its last drawing, so that data still matches what the
 * map holds.
 */
#include "lighting/shadowviews.h"

#include <cmath>
#include <cstring>

#include "kernel/app/log.h"
#include "kernel/geom/clip.h"
#include "lighting/light.h"
#include "lighting/shadowmapmanager.h"

namespace zev {

namespace shadowmath {

// Works inwards from the far end: each split is the next one out times factor and a weight, with
// weights[0] used for the outermost inner split. Four cascades with factor 0.5 and weights of 1
// give 0, 0.125, 0.25, 0.5, 1. Nothing here limits the results to 0..1, so the caller clamps them.
void SplitFractions(float out[5], uint32_t count, float factor, const float weights[4]) {
  const uint32_t c = count < 1 ? 1 : (count > 4 ? 4 : count);
  for (uint32_t i = 0; i < 5; ++i) out[i] = 1.0f;
  out[c] = 1.0f;
  // The index is unsigned, so the loop has to stop at 1; with a single cascade it starts at 0 and
  // does not run.
  for (uint32_t i = c - 1; i >= 1; --i) out[i] = factor * weights[c - 1 - i] * out[i + 1];
  out[0] = 0.0f;
}

// Rounds towards minus infinity, not towards zero, so the grid has no double-width step around the
// origin: with a texel of 1, 2.7 gives 2 and -0.3 gives -1. The texel must not be zero.
float SnapToTexel(float value, float texel) {
  float g = std::trunc(value / texel);
  if (value < 0.0f) g -= 1.0f;
  return g * texel;
}

// Removes one edge per pass by extending its two neighbours until they meet, picking the edge
// whose added triangle is smallest. The result therefore contains the original polygon. Cutting
// the corner (2,2) of a square by an edge from (2,1) to (1,2) is undone this way, adding an area
// of 0.5. It can return more than room, because it stops at four points or when no edge can be
// removed.
uint32_t ShrinkConvexPolygon(mth::Vector3* points, uint32_t count, uint32_t room) {
  auto cross = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
  while (count > room && count >= 5) {
    uint32_t best = count;
    float bestArea = 0.0f;
    mth::Vector3 bestPoint;
    for (uint32_t i = 0; i < count; ++i) {
      const mth::Vector3& a = points[(i + count - 1) % count];
      const mth::Vector3& b = points[i];
      const mth::Vector3& c = points[(i + 1) % count];
      const mth::Vector3& d = points[(i + 2) % count];
      // b + t (b - a) = c + s (c - d), both past their edge's end.
      const float ux = b.x - a.x, uy = b.y - a.y, vx = c.x - d.x, vy = c.y - d.y;
      const float det = cross(ux, uy, vx, vy);
      // Nearly parallel neighbours have no usable meeting point.
      if (std::fabs(det) <= 1e-12f) continue;
      const float t = cross(c.x - b.x, c.y - b.y, vx, vy) / det;
      const float s = cross(c.x - b.x, c.y - b.y, ux, uy) / det;
      // A negative t or s means the neighbours meet on the polygon's inner side, where replacing
      // the edge would not enclose it. The negated comparisons also reject NaN.
      if (!(t >= 0.0f) || !(s >= 0.0f) || !std::isfinite(t) || !std::isfinite(s)) continue;
      const mth::Vector3 meet(b.x + t * ux, b.y + t * uy, b.z);
      const float area = 0.5f * std::fabs(cross(b.x - meet.x, b.y - meet.y, c.x - meet.x, c.y - meet.y));
      // The value count stands for "no edge found yet", so the first usable candidate is taken
      // whatever its area.
      if (best == count || area < bestArea) {
        best = i;
        bestArea = area;
        bestPoint = meet;
      }
    }
    if (best == count) break;
    // The meeting point takes the place of the edge's first end and the second end is removed,
    // which also works when the edge wraps from the last point to the first.
    points[best] = bestPoint;
    const uint32_t gone = (best + 1) % count;
    for (uint32_t k = gone; k + 1 < count; ++k) points[k] = points[k + 1];
    --count;
  }
  return count;
}

// Cascades below refresh - 1 are drawn every call; of the rest exactly one is drawn per call. With
// four cascades and refresh 2, cascade 0 is always drawn and the others follow 1, 2, 1, 3. A
// refresh of 0 acts as 1, and a refresh of count or more draws everything.
void RefreshSchedule(uint8_t skip[4], uint32_t count, uint32_t refresh, uint32_t& counter) {
  // Which of the slow cascades is redrawn, frame after frame: the first
  // every second frame, the next every fourth, and so on.
  static constexpr uint8_t kOrder[16] = {0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4};
  const uint32_t c = count > 4 ? 4 : count;
  for (uint32_t i = 0; i < 4; ++i) skip[i] = 0;
  // Without this return, r would be 0 and the shift below would be by a wrapped, huge amount.
  if (c == 0) return;
  const uint32_t limited = refresh < c ? refresh : c;
  const uint32_t k = (limited > 1 ? limited : 1) - 1;
  const uint32_t r = c - k;
  // With r slow cascades the first 2^(r-1) entries of kOrder hold values below r only, so the
  // index k + kOrder[...] stays under the cascade count.
  const uint32_t period = 1u << (r - 1);
  for (uint32_t i = k; i < c; ++i) skip[i] = 1;
  skip[k + kOrder[counter % period]] = 0;
  counter = (counter + 1) % period;
}

// Maps clip-space x and y from -1..1 onto the view's rectangle in texture coordinates, flipping y.
// For the second 512 cascade of a 512 x 2048 map, sy is -0.125 and oy 0.375, so y = 1 lands on
// 0.25 and y = -1 on 0.5. The rectangle must be set before the call.
void SetTextureTransform(ShadowView& view, float mapWidth, float mapHeight) {
  const float w = static_cast<float>(view.m_rectW);
  const float h = static_cast<float>(view.m_rectH);
  const float sx = 0.5f * w / mapWidth;
  const float sy = -0.5f * h / mapHeight;
  const float ox = (0.5f * w + static_cast<float>(view.m_rectX)) / mapWidth;
  const float oy = (0.5f * h + static_cast<float>(view.m_rectY)) / mapHeight;
  mth::Matrix44& t = view.m_textureMatrix;
  std::memset(&t, 0, sizeof(t));
  t.m[0][0] = sx;
  t.m[1][1] = sy;
  t.m[2][2] = 1.0f;
  t.m[3][3] = 1.0f;
  t.m[3][0] = ox;
  t.m[3][1] = oy;
  view.m_negOffsetX = -ox;
  view.m_negOffsetY = -oy;
}

}  // namespace shadowmath

namespace {

float ShadowClamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

float ShadowDistance(const mth::Vector3& a, const mth::Vector3& b) {
  const mth::Vector3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace

void ShadowMapEntry::PrepareViews(const ShadowCamera& camera) {
  float seen[19];
  std::memcpy(seen, &camera.m_world.m[0][0], 16 * sizeof(float));
  seen[16] = camera.mf_FovY;
  seen[17] = camera.mf_Near;
  seen[18] = camera.mf_Aspect;
  // A bytewise comparison: the smallest change in the camera counts as another camera.
  const bool sameCamera = std::memcmp(seen, maf_PreparedCamera, sizeof(seen)) == 0;
  // Twice in a frame for one view would also advance the sun's refresh
  // schedule twice.
  const uint32_t frame = m_manager ? m_manager->GetContext().mu32_Frame : 0;
  const bool sameFrame = (m_flags & kPrepared) && mu32_PreparedFrame == frame;
  if (sameFrame && sameCamera) return;
  if (sameFrame) {
    // Another view of the same frame: the map holds the first one's cascades.
    mb_SharedFrame = true;
    // PrepareSplitCascades consumes this flag: it then draws all cascades and leaves the refresh
    // counter where it was.
    m_flags |= kRefreshAll;
  } else if (mb_SharedFrame) {
    mb_SharedFrame = false;
    m_flags |= kRefreshAll;
  }
  std::memcpy(maf_PreparedCamera, seen, sizeof(seen));
  m_flags |= kPrepared;
  mu32_PreparedFrame = frame;
  if (GetClass() == kSunClass) PrepareSunViews(camera);
  else PrepareLocalView();
}

// A spot light gets a perspective view; every other type that comes here is read as a box with a
// parallel projection. Nothing is changed when the owner, its type data or the view records are
// absent.
void ShadowMapEntry::PrepareLocalView() {
  const Light* light = m_owner;
  if (!light || !light->mpt_TypeData || !m_views) return;
  const bool highRes = m_manager && m_manager->GetContext().mb_HighRes;
  SetViewCount(1);
  ShadowView& view = m_views[0];
  const int32_t level = light->ms8_ShadowLevel;
  if (level >= 0 && level <= 2) {
    uint32_t size = (256u << level) * (highRes ? 2u : 1u);
    // The light's level may ask for more than the lent entry has: level 1 in a 256 entry is drawn
    // at 256. A level outside 0 to 2 leaves the rectangle as it was.
    if (size > m_width) size = m_width;
    view.m_rectX = view.m_rectY = 0;
    view.m_rectW = view.m_rectH = size;
    view.m_casterCullSize = 0.0f;
  }
  const float size = static_cast<float>(view.m_rectW);
  const float hiresScale = highRes ? 2.0f : 1.0f;
  const float biasScale = light->mu8_ShadowBiasScale / 64.0f;
  mth::Matrix44 source;
  light->GetViewMatrixSource(source);
  view.m_viewMatrix.SetInverseRigid(source);
  const LightTypeRecord& r = *light->mpt_TypeData;
  if (light->mu8_Type == LightType_Spot) {
    const float farRadius = r.t_Spot.t_Far.f32_Radius;
    view.m_perspective = 1;
    view.m_fovY = 2.0f * r.t_Spot.f_BigAlpha;
    view.m_aspect = 1.0f;
    view.m_near = 0.01f * farRadius;
    view.m_far = farRadius;
    view.m_distanceBias = 0.0001f;
    // The tangent over the size follows the texel's width at unit distance. The high-resolution
    // factor of 2 cancels the doubled size, so the bias stays the same with either option while
    // the rectangle really doubles.
    view.m_depthBias = view.m_slopeBias = biasScale * std::tan(r.t_Spot.f_BigAlpha) / size * hiresScale;
  } else {
    const LightVector& extent = r.t_BoxDir.t_Far;
    view.m_perspective = 0;
    // The extents are half sizes, with y along the light: an extent.y of 50 gives a far plane of
    // 100 and a near plane of 0.01.
    view.m_far = 2.0f * extent.y;
    view.m_near = 0.0001f * 2.0f * extent.y;
    view.m_left = -extent.x;
    view.m_right = extent.x;
    view.m_bottom = -extent.z;
    view.m_top = extent.z;
    const mth::Vector3 axis = source.GetRow3(2);
    m_lightDirection[0] = axis.x;
    m_lightDirection[1] = axis.y;
    m_lightDirection[2] = axis.z;
    view.m_depthBias = 0.035f;
    view.m_distanceBias = 0.001f;
    view.m_slopeBias = biasScale * std::fmax(extent.x, extent.z) / size * hiresScale;
  }
  // A square map: the view's share of it is the same across and down.
  shadowmath::SetTextureTransform(view, static_cast<float>(m_width), static_cast<float>(m_width));
}

// Makes the checks on owner and type data that PrepareSplitCascades relies on. The mode comes from
// the light's own record, even when the camera carries a sun override.
void ShadowMapEntry::PrepareSunViews(const ShadowCamera& camera) {
  const Light* light = m_owner;
  if (!light || !light->mpt_TypeData) return;
  if (light->mpt_TypeData->t_Sun.mu8_CascadeMode == 1) {
    PrepareFittedCascades(camera, true);
    return;
  }
  PrepareSplitCascades(camera);
}

void ShadowMapEntry::PrepareSplitCascades(const ShadowCamera& camera) {
  const Light& light = *m_owner;
  const LightSun& sun = camera.mp_SunOverride ? *camera.mp_SunOverride : light.mpt_TypeData->t_Sun;
  // A sun read with no cascades has nothing to draw (and no depth range to
  // normalise to).
  const uint32_t c = sun.mu8_CascadeCount > kSunCascades ? kSunCascades : sun.mu8_CascadeCount;
  SetViewCount(c);
  if (c == 0) return;
  const bool highRes = m_manager && m_manager->GetContext().mb_HighRes;
  const float hiresScale = highRes ? 2.0f : 1.0f;
  const float W = static_cast<float>(m_width);
  const float H = static_cast<float>(m_height);
  const float D = sun.f_MaxShadowDist;

  // The shadowed part of the view frustum.
  const mth::Vector3 R = camera.m_world.GetRow3(0);
  const mth::Vector3 U = camera.m_world.GetRow3(1);
  const mth::Vector3 F = camera.m_world.GetRow3(2);
  const mth::Vector3 P = camera.m_world.GetRow3(3);
  const float t = std::tan(camera.mf_FovY * 0.5f) * D;
  const float u = camera.mf_Aspect * t;
  static constexpr float kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  mth::Vector3 farCorner[4], nearCorner[4];
  // Scales the far corners back along their rays to the near plane: near 0.5 and distance 100 give
  // 0.005. Without a positive distance the near and far corners coincide.
  const float e = D > 0.0f ? ShadowClamp01(camera.mf_Near / D) : 1.0f;
  for (uint32_t k = 0; k < 4; ++k) {
    farCorner[k] = P + F * D + R * (kSigns[k][0] * u) + U * (kSigns[k][1] * t);
    nearCorner[k] = P + (farCorner[k] - P) * e;
  }
  float split[5];
  shadowmath::SplitFractions(split, c, sun.f_CascadeFactor, sun.f_CascadeVP);

  mth::Matrix44 sunWorld;
  light.GetViewMatrixSource(sunWorld);
  m_lightView.SetInverseRigid(sunWorld);
  const mth::Vector3 axis = sunWorld.GetRow3(2);
  m_lightDirection[0] = axis.x;
  m_lightDirection[1] = axis.y;
  m_lightDirection[2] = axis.z;
  m_sunDepthParams[0] = -6.6666665f * (1.0f + 4.0f / W);
  m_sunDepthParams[1] = -26.666666f * (1.0f + 4.0f / H);
  m_sunDepthParams[2] = 3.3333333f;
  m_sunDepthParams[3] = sun.mu8_ShadowBiasParam / 255.0f;

  // Cascades kept from another viewport or camera would not fit this one, so the schedule is
  // bypassed and its counter does not advance.
  if (camera.mu32_ViewportCount > 1 || (m_flags & kRefreshAll)) {
    for (uint8_t& skip : m_skipView) skip = 0;
    m_flags &= ~kRefreshAll;
  } else {
    shadowmath::RefreshSchedule(m_skipView, c, sun.mu8_CascadeRefresh, m_refreshCounter);
  }

  const mth::Vector3 boxMin(sun.t_SunVolumMin.x, sun.t_SunVolumMin.y, sun.t_SunVolumMin.z);
  const mth::Vector3 boxMax(sun.t_SunVolumMax.x, sun.t_SunVolumMax.y, sun.t_SunVolumMax.z);
  const mth::Vector3 centre = (boxMin + boxMax) * 0.5f;
  // Half the box's diagonal, used as a sphere radius. A volume from (-50, -100, -50) to (50, 0,
  // 50) has centre.y -50 and radius 86.6, giving depths from -136.6 to 36.6.
  const float radius = ShadowDistance(centre, boxMax);
  // The volume is in the sun's own axes, which its view exchanges (y, along
  // the light, becomes the depth): the depth range is centred on the
  // volume's y. Centred on its z it missed the scene whenever the volume
  // reaches from the sun down along the light.
  const float depthNear = centre.y - radius;
  const float depthFar = centre.y + radius;

  // Each slice's corners in sun-view space and its window side.
  mth::Vector3 sliceNear[4][4], sliceFar[4][4];
  float side[4];
  for (uint32_t i = 0; i < c; ++i) {
    const float a = ShadowClamp01(split[i]);
    const float b = ShadowClamp01(split[i + 1]);
    for (uint32_t k = 0; k < 4; ++k) {
      const mth::Vector3 span = farCorner[k] - nearCorner[k];
      sliceNear[i][k] = m_lightView.TransformPoint(nearCorner[k] + span * a);
      sliceFar[i][k] = m_lightView.TransformPoint(nearCorner[k] + span * b);
    }
    const float across = ShadowDistance(sliceFar[i][0], sliceFar[i][2]);
    const float through = ShadowDistance(sliceFar[i][0], sliceNear[i][2]);
    // The side comes from the slice's diagonals, not its bounds in sun space, so it does not
    // change as the camera turns and the texel size stays steady for snapping. The extra tenth
    // leaves about 23 texels on each edge of a 512 window, more than the one texel snapping can
    // shift it.
    side[i] = 1.1f * std::fmax(across, through);
  }
  const float texel0 = side[0] / W;
  const float biasScale = m_owner->mu8_ShadowBiasScale / 64.0f;
  // All cascades share the first one's texel size; their differences come from the per-cascade
  // bias values. The scale enters squared, so a stored 32 gives a quarter, not a half.
  const float kb = biasScale * biasScale * texel0;

  for (uint32_t i = 0; i < c; ++i) {
    ShadowView& view = m_views[i];
    view.m_rectX = 0;
    view.m_rectY = static_cast<uint32_t>(i * W);
    view.m_rectW = view.m_rectH = static_cast<uint32_t>(W);
    view.m_casterCullSize = (split[i + 1] - split[i]) * sun.f_ThresholdFarCulling * D;
    // Only the rectangle and the caster size are renewed for a skipped cascade; its matrices,
    // window and culling planes must go on describing the frame it was drawn in.
    if (m_skipView[i]) continue;
    const float q = side[i];
    const float texel = q / W;
    if (!(texel > 0.0f) || !std::isfinite(texel)) {
      // Nothing to cover: keep what the rectangle holds.
      m_skipView[i] = 1;
      continue;
    }
    shadowmath::SetTextureTransform(view, W, H);
    view.m_viewMatrix = m_lightView;
    float minX = sliceNear[i][0].x, maxX = minX, minY = sliceNear[i][0].y, maxY = minY;
    for (uint32_t k = 0; k < 4; ++k) {
      for (const mth::Vector3& p : {sliceNear[i][k], sliceFar[i][k]}) {
        minX = std::fmin(minX, p.x);
        maxX = std::fmax(maxX, p.x);
        minY = std::fmin(minY, p.y);
        maxY = std::fmax(maxY, p.y);
      }
    }
    // Moving the window in whole texels keeps shadow edges from crawling as the camera moves.
    const float cx = shadowmath::SnapToTexel(0.5f * (minX + maxX), texel);
    const float cy = shadowmath::SnapToTexel(0.5f * (minY + maxY), texel);
    view.m_left = cx - 0.5f * q;
    view.m_right = cx + 0.5f * q;
    view.m_bottom = cy - 0.5f * q;
    view.m_top = cy + 0.5f * q;
    view.m_perspective = 0;
    view.m_near = depthNear;
    view.m_far = depthFar;
    view.m_depthBias = sun.f_ShwBiasBaseVP[i] * kb * hiresScale;
    view.m_slopeBias = sun.f_ShwBiasSlopeVP[i] * kb * hiresScale;
    view.m_distanceBias = sun.f_ShwBiasDistVP[i] * 0.02f;
    const float sx = view.m_textureMatrix.m[0][0];
    const float sy = view.m_textureMatrix.m[1][1];
    const float ox = view.m_textureMatrix.m[3][0];
    const float oy = view.m_textureMatrix.m[3][1];
    // Folds the parallel projection and the texture transform into one scale and offset per axis,
    // taking sun-view x and y straight to the map. In a 512-wide map m_left gives 0 and m_right
    // gives 1.
    view.m_lightToTexture[0] = sx * 2.0f / (view.m_right - view.m_left);
    view.m_lightToTexture[1] = sy * 2.0f / (view.m_top - view.m_bottom);
    view.m_lightToTexture[2] = sx * (view.m_right + view.m_left) / (view.m_left - view.m_right) + ox;
    view.m_lightToTexture[3] = sy * (view.m_top + view.m_bottom) / (view.m_bottom - view.m_top) + oy;

    // The casters that can shade this cascade lie in the prism the window
    // sweeps along the light from the cascade's near face to the range's
    // far face.
    mth::Vector3 projected[8];
    for (uint32_t k = 0; k < 4; ++k) {
      projected[k] = sliceNear[i][k];
      projected[4 + k] = sliceFar[c - 1][k];
    }
    for (mth::Vector3& p : projected) p.z = depthNear;
    mth::Vector3 hull[8];
    uint16_t hullCount = 0;
    mth::BuildConvexPolygon(hull, &hullCount, projected, 8, 0.0001f);
    // Points inside the window give zero or less on each plane, for example x - m_right. The
    // culling planes below keep the same sign.
    const mth::Vector4 window[4] = {mth::Vector4(-1, 0, 0, view.m_left), mth::Vector4(1, 0, 0, -view.m_right),
                                    mth::Vector4(0, -1, 0, view.m_bottom), mth::Vector4(0, 1, 0, -view.m_top)};
    mth::Vector3 clipped[2 * mth::kClipWorkPoints];
    uint16_t clippedCount = 0;
    mth::ClipPolygon(hull, hullCount, window, 4, clipped, &clippedCount);
    SunCascadeCull& cull = m_sunCascades[i];
    uint32_t points = clippedCount;
    if (points + 1 > SunCascadeCull::kRoom) {
      // The record holds one side plane per point and the cap: the hull is
      // widened to fewer points (never cut, so no caster is lost), and
      // past what widening can do the last side planes are dropped, which
      // widens the volume too.
      ++mu32_ClampedHulls;
      APP_Log("Shadow: a sun cascade's culling hull of %u points was cut to the record's room", points);
      points = shadowmath::ShrinkConvexPolygon(clipped, points, SunCascadeCull::kRoom - 1);
      if (points > SunCascadeCull::kRoom) points = SunCascadeCull::kRoom;
    }
    // An empty hull leaves zero planes and points, which also keeps the cap below from reading
    // world[0].
    uint32_t planes = points ? points + 1 : 0;
    if (planes > SunCascadeCull::kRoom) planes = SunCascadeCull::kRoom;
    mth::Vector3 world[SunCascadeCull::kRoom];
    mth::Vector3 centroid;
    for (uint32_t k = 0; k < points; ++k) {
      world[k] = sunWorld.TransformPoint(clipped[k]);
      centroid = centroid + world[k];
      cull.mf_Points[k][0] = world[k].x;
      cull.mf_Points[k][1] = world[k].y;
      cull.mf_Points[k][2] = world[k].z;
    }
    if (points) centroid = centroid * (1.0f / static_cast<float>(points));
    if (planes) {
      // The hull was flattened to the near depth, so any of its points fixes this cap. Its normal
      // faces against the light, which puts everything further along the light on the negative,
      // inner side; no plane closes the far end.
      const mth::Vector3 n = -axis;
      cull.mf_Planes[0][0] = n.x;
      cull.mf_Planes[0][1] = n.y;
      cull.mf_Planes[0][2] = n.z;
      cull.mf_Planes[0][3] = -(n.x * world[0].x + n.y * world[0].y + n.z * world[0].z);
    }
    for (uint32_t k = 0; k + 1 < planes; ++k) {
      mth::Vector4 plane;
      mth::PlaneFromEdge(plane, world[k], axis, world[(k + 1) % points]);
      // The hull's winding is not relied on: a plane that has the centroid on its positive side is
      // turned round.
      if (mth::PlaneDistance(plane, centroid) > 0.0f) plane = mth::Vector4(-plane.x, -plane.y, -plane.z, -plane.w);
      for (uint32_t j = 0; j < 4; ++j) cull.mf_Planes[k + 1][j] = plane[j];
    }
    cull.mu8_PlaneCount = static_cast<uint8_t>(planes);
    cull.mu8_CapPlanes = planes ? 1 : 0;
    cull.mu8_PointCount = static_cast<uint8_t>(points);
  }
  // Sun-view depth from 0 at the near end of the range to 1 at its far end.
  const float range = depthFar - depthNear;
  if (range > 0.0f) {
    // This has to follow the loop above, since the views copied the matrix with unscaled depth to
    // match their m_near and m_far. With a range from -100 to 300, a depth of 300 becomes 0.75 +
    // 0.25 = 1. The matrix is rebuilt on each preparation, so the scaling does not build up.
    for (uint32_t row = 0; row < 4; ++row) m_lightView.m[row][2] /= range;
    m_lightView.m[3][2] -= depthNear / range;
  }
}

}  // namespace zev
