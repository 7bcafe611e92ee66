#pragma once
// The world manager's four camera views and the extra views queued for a
// frame, as the camera script functions change them and the render
// hand-over describes them to the renderer.
#include <cstddef>
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/services/renderer/types.h"
#include "kernel/services/world/types.h"

// The projection data of a view's viewport, as the renderer last applied
// the view's rectangle: what scripts read to project points into the view,
// and what the view's render record carries. Attached once applied.
using ViewProjection = renderer::ViewParameters;

// One of the four views. The three words the display facade reaches
// (view flags, view flags 2, flag word) lead the record.
struct EngineView {
  // View flags.
  static constexpr uint32_t kNumberMask = 0x7F;
  static constexpr uint32_t kDisabled = 0x80;
  static constexpr uint32_t kNoSectorBit = 0x10;
  static constexpr uint32_t kNoExtraViews = 0x20;
  static constexpr uint32_t kScreenSpaceFirst = 0x800;
  static constexpr uint32_t kScreenSpaceSecond = 0x1000;
  static constexpr uint32_t kNoSectorBit2 = 0x20000;
  static constexpr uint32_t kNotOverlayFirst = 0x800000;
  static constexpr uint32_t kWideScreen = 0x4000000;
  static constexpr uint32_t kInitialFlags2 = 0x014E4235;
  static constexpr uint32_t kInitialMaskLow = 0xFFFF;
  static constexpr uint32_t kInitialMaskHigh = 0xFFFF0000;
  static constexpr float kMinFov = 0.05f;
  static constexpr float kMaxFov = 2.8f;

  world::View m_Words = {};
  ViewProjection m_Projection;
  renderer::CameraMatrix m_Camera;
  float mf_CameraParameter = 0.0f;
  float maf_Viewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  uint32_t mu32_MaskLow = kInitialMaskLow;
  uint32_t mu32_MaskHigh = kInitialMaskHigh;
  uint32_t mu32_EnvironmentSelector = 1;

  uint32_t& Flags() { return m_Words.mu32_Options0; }
  uint32_t Flags() const { return m_Words.mu32_Options0; }
  uint32_t& Flags2() { return m_Words.mu32_Options1; }
  bool IsEnabled() const { return !(Flags() & kDisabled); }
  // 1 or 2 for the two screen-space modes, 0 for a camera view.
  uint32_t GetScreenSpaceMode() const {
    if (Flags() & kScreenSpaceFirst) return renderer::RenderView::kScreenSpaceFirst;
    if (Flags() & kScreenSpaceSecond) return renderer::RenderView::kScreenSpaceSecond;
    return 0;
  }
  // flags := value | (flags & ~mask): value bits outside the mask are set.
  void SetFlagsMasked(uint32_t value, uint32_t mask) { Flags() = value | (Flags() & ~mask); }
  // The field of view converted between the 4:3 and 16:9 forms after the
  // wide-screen bit changed, clamped to 0.05 .. 2.8.
  static float ConvertFieldOfView(float fov, bool wide);

  // The eight corners of the box (min, max) carried to world space by
  // toWorld, then projected into the view: x and y as fractions 0 to 1 of
  // its rectangle, z the depth; a corner at or behind the eye gives
  // x = y = 2^31. *min and *max get the per-axis extremes; 1 when a corner
  // lies inside the rectangle in front of the eye. 0, outputs untouched,
  // while the renderer has not yet applied the view's rectangle.
  int32_t ProjectBox(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& toWorld,
                     mth::Vector3* min, mth::Vector3* max) const;
  // A world point projected into the view as ProjectBox projects corners;
  // false (out untouched) while the rectangle is not applied.
  bool ProjectPoint(const mth::Vector3& world, mth::Vector3* out) const;
  // Back from the view: x and y fractions of the rectangle, z the depth
  // along the sight, to the world point; false (out untouched) while the
  // rectangle is not applied or the projection has no focal.
  bool UnprojectPoint(const mth::Vector3& point, mth::Vector3* out) const;
};
static_assert(offsetof(EngineView, m_Words) == 0, "the display facade's words lead the record");

// The view point an extra view is built from: three axes and a position.
struct ExtraViewPoint {
  mth::Vector3 ma_Axes[3];
  mth::Vector3 m_Position;
};

// The block a view-point modifier hands over for an extra view: its kind
// (3 a cube face, 4 a mirror plane), field of view, range, the mirror's
// normal and point, and the rest of its 284 bytes kept for the renderer.
struct ExtraViewBlock {
  static constexpr uint32_t kSize = 284;
  uint32_t mu32_Kind;
  float mf_FieldOfView;
  float maf_Range[2];
  uint32_t mau32_AfterRange[2];
  mth::Vector3 m_Normal;
  mth::Vector3 m_Point;
  float maf_Plane[4];
  uint8_t mau8_Rest[kSize - 64];
};
static_assert(sizeof(ExtraViewBlock) == ExtraViewBlock::kSize, "the block is copied whole");

struct ExtraView {
  ExtraViewBlock m_Block;
  mth::Matrix44 m_Matrix;
  // The viewpoint the view is drawn for, with its target, size and list
  // (no viewpoint: a plain view).
  renderer::ViewpointFrame m_Viewpoint;
};

// The record the per-view global callbacks receive: its first word is the
// view's index.
struct PerViewRecord {
  uint32_t mu32_View;
  uint32_t mau32_Words[15];
};
