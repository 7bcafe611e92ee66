#pragma once
// The views of a shadow map: one view over the whole map for a spot or box
// light, one per cascade for the sun (stacked down the sun map), each with
// its light-space window, depth range, bias values and the transform from
// the view's clip space to the map's texture space; and the per-cascade
// caster-culling volume of the sun's split cascades.
//
// Both records are plain data (no pointers), so they keep the same layout
// on every build.
#include <cstddef>
#include <cstdint>

#include "kernel/math/matrix44.h"

namespace zev {

struct LightSun;

struct ShadowView {
  mth::Matrix44 m_viewMatrix;      // world to light-view space
  mth::Matrix44 m_viewProjection;  // written by the shadow renderer
  mth::Matrix44 m_textureMatrix;   // view clip space to map texture space
  uint32_t m_rectX, m_rectY, m_rectW, m_rectH;
  // The caster list of the view's last collection; -1: none valid.
  uint32_t m_cacheStamp;
  float m_depthBias, m_slopeBias, m_distanceBias;
  uint32_t m_perspective;  // 1 perspective, 0 orthographic
  float m_fovY, m_aspect, m_near, m_far;
  float m_left, m_right, m_bottom, m_top;
  float m_negOffsetX, m_negOffsetY;
  // (a_x, a_y, b_x, b_y): map u = a_x x + b_x, v = a_y y + b_y of a
  // light-view point (sun views).
  float m_lightToTexture[4];
  float m_casterCullSize;
};
static_assert(sizeof(ShadowView) == 288 && offsetof(ShadowView, m_rectX) == 192 &&
                  offsetof(ShadowView, m_casterCullSize) == 284,
              "the view record holds no pointer");

// The caster-culling volume of one split cascade: a convex polygon on the
// cascade's near depth with the planes of the prism it sweeps along the
// light. Room for eleven of each.
struct SunCascadeCull {
  static constexpr uint32_t kRoom = 11;
  uint8_t mu8_PlaneCount;
  uint8_t mu8_CapPlanes;
  uint8_t mu8_PointCount;
  float mf_Points[kRoom][3];
  float mf_Planes[kRoom][4];
};
static_assert(offsetof(SunCascadeCull, mf_Points) == 4 && sizeof(SunCascadeCull) == 4 + 11 * 12 + 11 * 16,
              "three count bytes, eleven points and eleven planes");

// What the view preparation takes of the camera and the frame.
struct ShadowCamera {
  // Rows: right, up, forward, position.
  mth::Matrix44 m_world;
  float mf_FovY = 0.735f;  // vertical, radians
  float mf_Near = 0.05f;
  float mf_Aspect = 16.0f / 9.0f;
  // Viewports the renderer draws this frame: more than one refreshes every
  // cascade every frame.
  uint32_t mu32_ViewportCount = 1;
  // The viewport's own sun-shadow record when it carries one and enables
  // it (replaces the sun's for the split cascades); null otherwise.
  const LightSun* mp_SunOverride = nullptr;
  // The renderer's scene box (the fitted cascades' depth fit without a
  // sun volume).
  mth::Vector3 m_sceneMin{-1000.0f, -1000.0f, -1000.0f};
  mth::Vector3 m_sceneMax{1000.0f, 1000.0f, 1000.0f};
};

namespace shadowmath {

// The cascade split fractions s_0..s_count (s_0 = 0, s_count = 1): each
// split is the factor times its per-cascade weight times the next one.
// count is 1 to 4.
void SplitFractions(float out[5], uint32_t count, float factor, const float weights[4]);
// Snaps a window coordinate down to the texel grid (toward minus infinity
// for negative values, one texel further on exact negative multiples).
float SnapToTexel(float value, float texel);
// The cascades redrawn this frame by the refresh schedule: skip[i] = 1 for
// a cascade left alone. The counter runs across frames.
void RefreshSchedule(uint8_t skip[4], uint32_t count, uint32_t refresh, uint32_t& counter);
// The view's transform from its clip space to the texture space of the
// whole map (mapWidth x mapHeight), for its rectangle; also the negated
// offsets.
void SetTextureTransform(ShadowView& view, float mapWidth, float mapHeight);
// Brings a convex polygon in a plane of constant z down to at most room
// points without cutting any of it away: two neighbouring points at a time
// give way to the meeting point of their outer edges (the merge that adds
// the least area). Returns the new count; a polygon that cannot be merged
// further keeps its count.
uint32_t ShrinkConvexPolygon(mth::Vector3* points, uint32_t count, uint32_t room);

}  // namespace shadowmath

}  // namespace zev
