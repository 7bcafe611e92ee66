/*
 * Turns fields of view, pixel rectangles and screen ratios into the numbers that place a view on
 * its target, and converts points between world, view and screen. ViewportState::Layout fits the
 * target rectangle into the window; ApplyFractions then cuts a view out of it, and
 * ViewportSetFromFractions derives that view's focal lengths and centre. The point functions read
 * the stored focal length and centre without refreshing them, so a change of size, position or
 * field of view must be followed by ViewportUpdateFocal or ViewportUpdateCentre. The projection
 * matrices are built afresh from the rectangle and camera on each call.
 */
#include "core/base/viewport.h"

#include <cmath>

#include "core/frame/renderer.h"
#include "kernel/math/transform.h"

namespace zev {

// Nonzero: the field of view spans the viewport's height; zero: its width. The focal length and
// the projection both follow it, so stored focal lengths are stale after a change until
// ViewportUpdateFocal runs.
uint32_t g_VerticalFieldOfView = 1;

namespace {

// Rounding of the layout code: add a half and truncate.
uint32_t RoundToPixels(float value) { return value <= 0.0f ? 0u : static_cast<uint32_t>(value + 0.5f); }

}  // namespace

// ---- cameras

void CameraSetNearFar(renderer::CameraParams& camera, float nearPlane, float farPlane) {
  // A far plane of zero or less keeps the camera's current one, so a caller can change the near
  // plane alone.
  if (farPlane > 0.0f) camera.mf_FarPlane = farPlane;
  const float far = camera.mf_FarPlane;
  if (0.999f * far >= nearPlane) {
    // The near plane is held between 5e-6 and 0.999 of the far plane, so it is neither zero nor
    // level with it. With far at 1000, a near of 0 becomes 0.005 and a near of 2000 becomes 999.
    const float lowest = 5e-6f * far;
    camera.mf_NearPlane = nearPlane < lowest ? lowest : nearPlane;
  } else {
    camera.mf_NearPlane = 0.999f * far;
  }
}

void CameraSetLodScale(renderer::CameraParams& camera, float value) { camera.mf_LodScale = value; }

void CameraSetFocalFromSize(renderer::CameraParams& camera, float width, float height, uint32_t vertical) {
  const bool perspective = (camera.m_Camera.mu32_Flags & renderer::CameraMatrix::kFlagPerspective) != 0;
  // Half the view's extent at depth 1 for perspective, or at any depth for orthographic. At 90
  // degrees d is 1 and e is 0.5, so 1920x1080 gives focal lengths of 960 and 540, and mf_Focal is
  // 540 when vertical.
  const float d = perspective ? std::tan(camera.m_Camera.mf_FieldOfView * 0.5f) : camera.m_Camera.mf_OrthoHalfHeight;
  const float e = 1.0f / (2.0f * d);
  camera.mf_FocalX = e * width;
  camera.mf_FocalY = e * height;
  camera.mf_Focal = vertical ? e * height : e * width;
}

// ---- viewports

void ViewportUpdateFocal(renderer::Viewport& viewport) {
  CameraSetFocalFromSize(viewport.m_Camera, static_cast<float>(viewport.mu32_Width),
                         static_cast<float>(viewport.mu32_Height), g_VerticalFieldOfView);
}

void ViewportUpdateCentre(renderer::Viewport& viewport) {
  // The centre is in target pixels, with the rectangle's offset included; an odd size puts it on a
  // half pixel.
  viewport.mf_CentreX = static_cast<float>(viewport.mu32_Width) * 0.5f + static_cast<float>(viewport.mu32_Left);
  viewport.mf_CentreY = static_cast<float>(viewport.mu32_Height) * 0.5f + static_cast<float>(viewport.mu32_Top);
}

// Expects fractions within 0 to 1 whose offset and size add up to no more than 1, as
// ApplyFractions prepares them; the trimming below takes off one pixel at most.
void ViewportSetFromFractions(renderer::Viewport& viewport, float fx, float fy, float fw, float fh,
                              uint32_t targetWidth, uint32_t targetHeight) {
  const float w = static_cast<float>(targetWidth), h = static_cast<float>(targetHeight);
  const uint32_t top = RoundToPixels(h * fy);
  const uint32_t left = RoundToPixels(w * fx);
  uint32_t height = RoundToPixels(h * fh);
  // Offset and size are rounded separately and can overshoot together: a target 5 high with both
  // fractions at 0.5 gives top 3 and height 3, so height drops to 2. The sum is 64-bit so that it
  // cannot wrap.
  if (uint64_t{top} + height > targetHeight) --height;
  uint32_t width = RoundToPixels(w * fw);
  if (uint64_t{left} + width > targetWidth) --width;
  // Comes after the trim, which may itself leave zero; later divisions by the size need at least
  // one pixel.
  if (height == 0) height = 1;
  if (width == 0) width = 1;
  viewport.mu32_Top = top;
  viewport.mu32_Left = left;
  viewport.mu32_Height = height;
  viewport.mu32_Width = width;
  viewport.mu32_TargetLeft = 0;
  viewport.mu32_TargetTop = 0;
  viewport.mu32_TargetWidth = targetWidth;
  viewport.mu32_TargetHeight = targetHeight;
  CameraSetFocalFromSize(viewport.m_Camera, static_cast<float>(width), static_cast<float>(height),
                         g_VerticalFieldOfView);
  ViewportUpdateCentre(viewport);
}

// Leaves the target rectangle and the camera alone. The focal lengths live in the camera, so after
// a change of size they need ViewportCopyCamera or ViewportUpdateFocal.
void ViewportCopyRect(renderer::Viewport& viewport, const renderer::Viewport& source) {
  viewport.mu32_Width = source.mu32_Width;
  viewport.mu32_Height = source.mu32_Height;
  viewport.mu32_Left = source.mu32_Left;
  viewport.mu32_Top = source.mu32_Top;
  viewport.mf_CentreX = source.mf_CentreX;
  viewport.mf_CentreY = source.mf_CentreY;
  viewport.mu32_RequiredVisibility = source.mu32_RequiredVisibility;
  viewport.mu32_ExcludedVisibility = source.mu32_ExcludedVisibility;
}

void ViewportCopyCamera(renderer::Viewport& viewport, const renderer::Viewport& source) {
  viewport.m_Camera = source.m_Camera;
}

// Gives two matrices: fullTarget as if the viewport filled the whole target, and projection
// squeezed and shifted so that the same picture lands in the viewport's part of it. Sizes of
// viewport and target must be nonzero. In screen space the field of view and planes passed in are
// not used.
void ViewportBuildProjection(const renderer::Viewport& viewport, mth::Matrix44& projection, mth::Matrix44& fullTarget,
                             float fieldOfView, float nearPlane, float farPlane, bool screenSpace) {
  const float tw = static_cast<float>(viewport.mu32_TargetWidth), th = static_cast<float>(viewport.mu32_TargetHeight);
  const float l = static_cast<float>(viewport.mu32_Left), t = static_cast<float>(viewport.mu32_Top);
  const float w = static_cast<float>(viewport.mu32_Width), h = static_cast<float>(viewport.mu32_Height);
  mth::Matrix44 m;
  if (screenSpace) {
    mth::Matrix44::OrthoOffCenter(m, 0.0f, w, h, 0.0f, -1.0f, 1.0f);
    fullTarget.Copy(m);
    // Maps the viewport's pixels to target pixels: x becomes 2x/tw - 1, and adding 2l/tw moves
    // pixel 0 to column l.
    m.m[0][0] *= w / tw;
    m.m[1][1] *= h / th;
    m.m[3][1] -= 2.0f * t / th;
    m.m[3][0] += 2.0f * l / tw;
  } else {
    const bool perspective = (viewport.m_Camera.m_Camera.mu32_Flags & renderer::CameraMatrix::kFlagPerspective) != 0;
    if (perspective) {
      mth::Matrix44::PerspectiveFov(m, fieldOfView, 1.0f, nearPlane, farPlane);
    } else {
      const float s = viewport.m_Camera.m_Camera.mf_OrthoHalfHeight;
      mth::Matrix44::OrthoOffCenter(m, -s, s, -s, s, nearPlane, farPlane);
    }
    // Both projections above are square, so one axis is corrected here: 1920x1080 with a vertical
    // field of view scales x by 0.5625.
    if (g_VerticalFieldOfView)
      m.m[0][0] *= h / w;
    else
      m.m[1][1] *= w / h;
    fullTarget.Copy(m);
    m.m[0][0] *= w / tw;
    m.m[1][1] *= h / th;
    // Perspective divides by depth afterwards, so its shift goes in the row multiplied by z to
    // come out constant; orthographic uses the translation row. A 960 wide viewport at left 960 of
    // a 1920 target has its centre at 1440, which shifts x by +0.5.
    const int row = perspective ? 2 : 3;
    m.m[row][1] += (th * 0.5f - (h * 0.5f + t)) * 2.0f / th;
    m.m[row][0] -= (tw * 0.5f - (w * 0.5f + l)) * 2.0f / tw;
  }
  projection.Copy(m);
}

void ViewportGetProjection(const renderer::Viewport& viewport, mth::Matrix44& projection, mth::Matrix44& fullTarget,
                           bool screenSpace) {
  // Call ViewportBuildProjection directly to try another field of view or other planes without
  // changing the camera.
  const renderer::CameraParams& camera = viewport.m_Camera;
  ViewportBuildProjection(viewport, projection, fullTarget, camera.m_Camera.mf_FieldOfView, camera.mf_NearPlane,
                          camera.mf_FarPlane, screenSpace);
}

// With transform the point is in world space, otherwise already in view space. The result keeps
// view depth in z. For a 90 degree vertical view of 1920x1080 at the origin, view point (1, 0, 2)
// gives x = 540 / 2 + 960 = 1230, or about 0.64 as a fraction.
mth::Vector3 ViewportProjectPoint(const renderer::Viewport& viewport, const mth::Vector3& point, bool transform,
                                  bool pixels, bool absolute) {
  const renderer::CameraParams& camera = viewport.m_Camera;
  const mth::Vector3 v = transform ? camera.m_Camera.m_View.TransformPoint(point) : point;
  // Written as a negated test so that a NaN depth is caught too. Depth is still returned, so
  // callers can tell these points by z; orthographic views reject them as well.
  if (!(v.z > 0.0f)) return {kBehindEye, kBehindEye, v.z};
  const bool perspective = (camera.m_Camera.mu32_Flags & renderer::CameraMatrix::kFlagPerspective) != 0;
  float sx = camera.mf_Focal * v.x, sy = camera.mf_Focal * v.y;
  if (perspective) {
    sx /= v.z;
    sy /= v.z;
  }
  sx += viewport.mf_CentreX;
  sy += viewport.mf_CentreY;
  // The offset goes before the division, so that fractions run from 0 to 1 across the viewport
  // itself.
  if (!absolute) {
    sx -= static_cast<float>(viewport.mu32_Left);
    sy -= static_cast<float>(viewport.mu32_Top);
  }
  if (!pixels) {
    sx /= static_cast<float>(viewport.mu32_Width);
    sy /= static_cast<float>(viewport.mu32_Height);
  }
  return {sx, sy, v.z};
}

// Undoes ViewportProjectPoint's steps in reverse order, so pixels and absolute must be the same as
// in that call. point.z is the view depth, which a perspective view needs to scale x and y back.
mth::Vector3 ViewportUnprojectPoint(const renderer::Viewport& viewport, const mth::Vector3& point, bool toWorld,
                                    bool pixels, bool absolute) {
  const renderer::CameraParams& camera = viewport.m_Camera;
  float x = point.x, y = point.y;
  if (!pixels) {
    x *= static_cast<float>(viewport.mu32_Width);
    y *= static_cast<float>(viewport.mu32_Height);
  }
  if (!absolute) {
    x += static_cast<float>(viewport.mu32_Left);
    y += static_cast<float>(viewport.mu32_Top);
  }
  const bool perspective = (camera.m_Camera.mu32_Flags & renderer::CameraMatrix::kFlagPerspective) != 0;
  float vx = (x - viewport.mf_CentreX) / camera.mf_Focal;
  float vy = (y - viewport.mf_CentreY) / camera.mf_Focal;
  if (perspective) {
    vx *= point.z;
    vy *= point.z;
  }
  if (!toWorld) return {vx, vy, point.z};
  const mth::Matrix44& c = camera.m_Camera.m_Matrix;
  mth::Vector3 t = c.GetRow3(3);
  if (!perspective) {
    const mth::Vector3 forward = c.GetRow3(2);
    if (forward.x != 0.0f)
      t.x = 0.0f;
    else if (forward.y != 0.0f)
      t.y = 0.0f;
    else
      t.z = 0.0f;
  }
  return c.GetRow3(0) * vx + c.GetRow3(1) * vy + c.GetRow3(2) * point.z + t;
}

// Returns true when at least one corner lands inside the viewport. The bounds are written either
// way, as viewport fractions in x and y and view depth in z. Corners behind the eye bring
// kBehindEye into them, so x and y are real extents just when outMin's z is above zero.
bool ViewportProjectBox(const renderer::Viewport& viewport, const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                        const Transform& transform, mth::Vector3* outMin, mth::Vector3* outMax) {
  mth::Matrix44 m;
  transform.GetMatrix(m);
  constexpr float kHuge = 3.402822e38f;
  mth::Vector3 lo{kHuge, kHuge, kHuge}, hi{-kHuge, -kHuge, -kHuge};
  bool visible = false;
  for (int corner = 0; corner < 8; ++corner) {
    // The bits of corner pick max or min for each axis: corner 5 takes max x, min y and max z.
    const mth::Vector3 local{(corner & 1) ? boxMax.x : boxMin.x, (corner & 2) ? boxMax.y : boxMin.y,
                             (corner & 4) ? boxMax.z : boxMin.z};
    const mth::Vector3 p = ViewportProjectPoint(viewport, m.TransformPoint(local), true, false, false);
    if (p.z > 0.0f && p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f) visible = true;
    for (int i = 0; i < 3; ++i) {
      if (p[i] < lo[i]) lo[i] = p[i];
      if (p[i] > hi[i]) hi[i] = p[i];
    }
  }
  *outMin = lo;
  *outMax = hi;
  return visible;
}

// ---- ViewportState

float ViewportState::AspectOf(uint32_t kind) {
  // Zero and the negative default both fail the r > 0 tests in Layout, which fit a ratio.
  switch (kind) {
    case 0: return 0.0f;
    case 1: return 1.3333333f;
    case 2: return 2.4f;
    case 3: return 1.7777778f;
    case 4: return 1.6f;
    case 5: return 1.25f;
    case 6: return 1.0f;
    case 7: return 1.5f;
    default: return -1.0f;
  }
}

void ViewportState::TakeScreenRatio(const Renderer& renderer) {
  // The generation first: a choice made in between is taken next time.
  mu32_RatioGeneration = renderer.GetScreenRatioGeneration();
  mu32_AspectKind = uint32_t(renderer.GetScreenRatioKind());
}

bool ViewportState::ScreenRatioChanged(const Renderer& renderer) const {
  // Tests for a difference, not for a larger number, so a counter that wraps still shows as
  // changed.
  return mu32_RatioGeneration != renderer.GetScreenRatioGeneration();
}

// The target rectangle that Layout stored in m_Main stays as it is.
void ViewportState::SetFromView(const renderer::RenderView& view) {
  ViewportCopyRect(m_Main, view.m_Viewport);
  ViewportCopyCamera(m_Main, view.m_Viewport);
}

void ViewportState::ApplyFractions(renderer::Viewport& view, const float fractions[4]) const {
  float f[4];
  for (int i = 0; i < 4; ++i) {
    const float v = fractions[i];
    f[i] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN lands on 0
  }
  // The size gives way, not the offset: left 0.75 with width 0.5 keeps 0.25, which on a 1920
  // target is 480 pixels from 1440.
  if (f[2] > 1.0f - f[0]) f[2] = 1.0f - f[0];
  if (f[3] > 1.0f - f[1]) f[3] = 1.0f - f[1];
  // A target size of zero, as before a layout has set one, falls back to the output size.
  const uint32_t width = m_Main.mu32_TargetWidth ? m_Main.mu32_TargetWidth : mu32_OutputWidth;
  const uint32_t height = m_Main.mu32_TargetHeight ? m_Main.mu32_TargetHeight : mu32_OutputHeight;
  ViewportSetFromFractions(view, f[0], f[1], f[2], f[3], width, height);
  // An empty rectangle at the far edge is widened to one pixel inside it.
  if (width && view.mu32_Left + view.mu32_Width > width) view.mu32_Left = width - view.mu32_Width;
  if (height && view.mu32_Top + view.mu32_Height > height) view.mu32_Top = height - view.mu32_Height;
  // The rectangle may just have moved, so the centre is worked out again; its size has not
  // changed, so the focal lengths still hold.
  ViewportUpdateCentre(view);
  view.mu32_TargetLeft = m_Main.mu32_TargetLeft;
  view.mu32_TargetTop = m_Main.mu32_TargetTop;
}

void ViewportState::Layout(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  float r = GetAspect();
  const uint32_t ww = mu32_WindowWidth, wh = mu32_WindowHeight;
  // Letterboxing needs some ratio to fit, so kind 0 uses 4:3 here.
  if (mu32_Letterbox && mu32_AspectKind == 0) r = 1.3333334f;
  if (mu32_Letterbox && r > 0.0f) {
    uint32_t w = ww, h = wh;
    // The requested height limits the size, while the requested left and width are replaced. A
    // 1920x1080 window with height 1080 and ratio 2.4 gives 2592, cut to 1920, so hFit is 800 and
    // top 140.
    const float fitted = static_cast<float>(RoundToPixels(static_cast<float>(height) * r));
    const float widest = static_cast<float>(w) < fitted ? static_cast<float>(w) : fitted;
    const uint32_t hFit = RoundToPixels(widest / r);
    if (h >= hFit) {
      top = (h - hFit) / 2;
      h = hFit;
    }
    // When the window is too low for hFit, h stays the window's height and the width shrinks
    // instead, leaving bars at the sides; top then keeps the value passed in.
    const uint32_t wFit = RoundToPixels(static_cast<float>(h) * r);
    if (w >= wFit) {
      left = (w - wFit) / 2;
      w = wFit;
    } else {
      // Rounding can ask for more than the window has: width 1919 at ratio 2.4 gives height 800,
      // which wants 1920. The window's width is kept.
      left = 0;
    }
    width = w;
    height = h;
  } else if (mu32_AspectKind != 0 && r > 0.0f) {
    // m is the width that suits the window's height, o the height that suits its width. A
    // 1920x1080 window at 1.25 gives m = 1350, so the target is 1350x1080 at left 285. The offset
    // on the other axis stays as passed, and a window already of the ratio keeps the whole
    // rectangle passed in.
    const float m = static_cast<float>(wh) * r;
    const float o = static_cast<float>(ww) / r;
    if (static_cast<float>(ww) > m) {
      width = RoundToPixels(m);
      height = wh;
      left = (ww - static_cast<uint32_t>(m) + 1) / 2;
    } else if (static_cast<float>(wh) > o) {
      width = ww;
      height = RoundToPixels(o);
      top = (wh - static_cast<uint32_t>(o) + 1) / 2;
    }
  }
  m_Main.mu32_TargetLeft = left;
  m_Main.mu32_TargetTop = top;
  m_Main.mu32_TargetWidth = width;
  m_Main.mu32_TargetHeight = height;
}

}  // namespace zev
