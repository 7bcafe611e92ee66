#pragma once
// Viewports, cameras and projection: the operations on the kernel's plain
// view records (renderer::Viewport, renderer::CameraParams), the display's
// viewport state with its aspect-ratio choice and letterboxing, projection
// matrices, and the conversions between world and viewport points.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "kernel/services/renderer/types.h"

class Transform;

namespace zev {

class Renderer;

// 1 makes the field of view vertical, 0 horizontal (set at start-up).
extern uint32_t g_VerticalFieldOfView;

// What ProjectPoint answers for a point at or behind the eye.
inline constexpr float kBehindEye = 2147483648.0f;

// ---- cameras
void CameraSetNearFar(renderer::CameraParams& camera, float nearPlane, float farPlane);
void CameraSetLodScale(renderer::CameraParams& camera, float value);
void CameraSetFocalFromSize(renderer::CameraParams& camera, float width, float height, uint32_t vertical);

// ---- viewports
void ViewportUpdateFocal(renderer::Viewport& viewport);
void ViewportUpdateCentre(renderer::Viewport& viewport);
// The viewport rectangle as fractions of the target (targetWidth x
// targetHeight, which also becomes the target rectangle).
void ViewportSetFromFractions(renderer::Viewport& viewport, float fx, float fy, float fw, float fh,
                              uint32_t targetWidth, uint32_t targetHeight);
void ViewportCopyRect(renderer::Viewport& viewport, const renderer::Viewport& source);
void ViewportCopyCamera(renderer::Viewport& viewport, const renderer::Viewport& source);
void ViewportBuildProjection(const renderer::Viewport& viewport, mth::Matrix44& projection, mth::Matrix44& fullTarget,
                             float fieldOfView, float nearPlane, float farPlane, bool screenSpace);
void ViewportGetProjection(const renderer::Viewport& viewport, mth::Matrix44& projection, mth::Matrix44& fullTarget,
                           bool screenSpace);
mth::Vector3 ViewportProjectPoint(const renderer::Viewport& viewport, const mth::Vector3& point, bool transform,
                                  bool pixels, bool absolute);
mth::Vector3 ViewportUnprojectPoint(const renderer::Viewport& viewport, const mth::Vector3& point, bool toWorld,
                                    bool pixels, bool absolute);
// The box's extent on the viewport (fractions, depth third); true when a
// corner is in front of the eye inside the viewport.
bool ViewportProjectBox(const renderer::Viewport& viewport, const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                        const Transform& transform, mth::Vector3* outMin, mth::Vector3* outMax);

// The display's viewport state (one, made at start-up).
struct ViewportState {
  uint32_t mu32_Letterbox = 0;
  uint32_t mu32_AspectKind = 3;
  uint32_t mu32_OutputWidth = 1024;
  uint32_t mu32_OutputHeight = 768;
  uint32_t mu32_Sixty = 60;  // kept; nothing reads it
  uint32_t mu32_WindowWidth = 0;
  uint32_t mu32_WindowHeight = 0;
  // The generation of the renderer's screen-ratio choice the aspect kind
  // was taken from.
  uint32_t mu32_RatioGeneration = 0;
  renderer::Viewport m_Main;

  // The ratio of an aspect kind (0 free, -1 for an unknown kind).
  static float AspectOf(uint32_t kind);
  float GetAspect() const { return AspectOf(mu32_AspectKind); }
  // Takes the aspect kind from the renderer's screen-ratio choice, and
  // whether a choice was made since.
  void TakeScreenRatio(const Renderer& renderer);
  bool ScreenRatioChanged(const Renderer& renderer) const;
  void SetFromView(const renderer::RenderView& view);
  // Gives a submitted view its own rectangle: the fractions (x, y, width,
  // height, from the top left) of the main viewport's target rectangle,
  // and the view camera's focal lengths to match. Fractions outside 0..1
  // (or not numbers) are brought inside, so the rectangle never leaves the
  // target.
  void ApplyFractions(renderer::Viewport& view, const float fractions[4]) const;
  // Sets the main viewport's target rectangle from the window size and the
  // aspect choice.
  void Layout(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
};

// The main viewport state of the library (start-up makes it).
extern ViewportState* g_pViewportState;

}  // namespace zev
