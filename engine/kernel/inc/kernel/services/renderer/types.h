#pragma once
// The plain records and opaque handles the renderer's service roles hand
// over (views, viewports, cameras), shared by every role header.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/com/registry.h"
#include "kernel/math/matrix44.h"
#include "kernel/services/videoplayercontrol.h"
#include "win32/window.h"

class BoundingVolume;
class RenderSettings;
class StreamReader;
class Texture;
class Transform;
struct DeferredCall;
namespace zev {
class PlyxHost;
class PlyxVertexPool;
}

namespace renderer {

// Opaque handles of objects the renderer makes for the engine: declared and
// never defined, so the compiler tells one kind from another. Only the
// implementation that made a handle turns it back into its object.
struct MovieProjectorHandle;
struct VolumeOwnerHandle;
struct ViewpointHandle;
// The scripts' photo album holder (the word that holds the address of the
// album data), which photo displayers read; the scripts make it, the
// renderer only keeps it.
struct PhotoAlbumHandle;
// An instance the renderer draws: a visual's instance placed in the world
// (a modifier's, a farm row's batch, an effect's, a movie panel's, a
// light's, a particle visual's). Every instance call below takes one.
struct InstanceHandle;
// The visual (an object the preloader loaded) an instance shows.
struct VisualHandle;
// A material list, and one material (an entry of a list, or an instance's
// own copy of one).
struct MaterialListHandle;
struct MaterialHandle;
// A vertex modifier of a geometric visual (skinning, morphing, ...).
struct VertexModifierHandle;
// The renderer the services drive, for code that is handed the renderer
// itself (the renderer's test support).
struct RendererHandle;

// A camera's placement: its world matrix with the cached view matrix (the
// rigid inverse), a flags word whose bit 0 selects perspective projection,
// the field of view and the orthographic half-height.
struct CameraMatrix {
  static constexpr uint32_t kFlagPerspective = 0x1;
  static constexpr float kMinFieldOfView = 0.05f;
  static constexpr float kMaxFieldOfView = 2.8f;
  static constexpr float kInitialDefaultFieldOfView = 0.735f;

  CameraMatrix() { Reset(); }

  // Local Y maps to world -Z and local Z to +Y; perspective; the default
  // field of view; half-height 1.
  void Reset() {
    m_Matrix.SetIdentity();
    m_Matrix.m[1][1] = 0.0f;
    m_Matrix.m[1][2] = -1.0f;
    m_Matrix.m[2][1] = 1.0f;
    m_Matrix.m[2][2] = 0.0f;
    m_View.SetInverseRigid(m_Matrix);
    mu32_Flags = kFlagPerspective;
    mf_FieldOfView = s_DefaultFieldOfView;
    mf_OrthoHalfHeight = 1.0f;
  }

  // Placed as an object with this rotation and position: the object's x
  // axis stays, its z axis becomes the camera's negated y and its y axis
  // the camera's z (the direction it looks).
  void PlaceAt(const mth::Matrix44& rotation, const mth::Vector3& position) {
    m_Matrix.SetIdentity();
    m_Matrix.SetRow3(0, rotation.GetRow3(0));
    m_Matrix.SetRow3(1, -rotation.GetRow3(2));
    m_Matrix.SetRow3(2, rotation.GetRow3(1));
    m_Matrix.SetRow3(3, position);
    m_View.SetInverseRigid(m_Matrix);
  }

  // A field of view within the limits; a value that compares neither way
  // (NaN) gives the upper limit.
  static float ClampFieldOfView(float radians) {
    if (radians < kMinFieldOfView) return kMinFieldOfView;
    return radians <= kMaxFieldOfView ? radians : kMaxFieldOfView;
  }

  // The field of view new cameras get (the engine configuration sets it).
  static void SetDefaultFieldOfView(float radians) { s_DefaultFieldOfView = radians; }
  static float GetDefaultFieldOfView() { return s_DefaultFieldOfView; }

  mth::Matrix44 m_Matrix;
  mth::Matrix44 m_View;
  uint32_t mu32_Flags = 0;
  float mf_FieldOfView = 0.0f;
  float mf_OrthoHalfHeight = 1.0f;

 private:
  static inline float s_DefaultFieldOfView = kInitialDefaultFieldOfView;
};

// A camera with its projection parameters.
struct CameraParams {
  CameraParams() {
    mf_FocalX = mf_FocalY = 1.0f / std::tan(m_Camera.mf_FieldOfView * 0.5f);
    m_Previous.SetIdentity();
    m_PreviousView.SetIdentity();
  }

  CameraMatrix m_Camera;
  // The camera matrix and view of the previous view; the translation row of
  // the first is where level-of-detail distances are measured from.
  mth::Matrix44 m_Previous;
  mth::Matrix44 m_PreviousView;
  float mf_FocalX = 1.0f;
  float mf_FocalY = 1.0f;
  float mf_Focal = 1.0f;  // the one projections use
  float mf_NearPlane = 0.05f;
  float mf_FarPlane = 10000.0f;
  float mf_LodScale = 1.0f;
};

// The rectangle of the output a view is drawn into, with its camera.
struct Viewport {
  // The part of the output the display uses.
  uint32_t mu32_TargetLeft = 0;
  uint32_t mu32_TargetTop = 0;
  uint32_t mu32_TargetWidth = 0;
  uint32_t mu32_TargetHeight = 0;
  // The viewport rectangle inside the target.
  uint32_t mu32_Width = 0;
  uint32_t mu32_Height = 0;
  uint32_t mu32_Left = 65536;
  uint32_t mu32_Top = 65536;
  float mf_CentreX = -1.0f;
  float mf_CentreY = -1.0f;
  // A view owner is drawn here only with every required bit and no
  // excluded one in its visibility mask.
  uint32_t mu32_RequiredVisibility = 0;
  uint32_t mu32_ExcludedVisibility = 0;
  CameraParams m_Camera;
};

// The twelve words of a view's projection data, in pixels of the display's
// target, as the renderer made them of the view's rectangle: the world keeps
// them with its view (scripts project points with them), hands them on in
// the view's record, and the renderer copies the current view's words into
// every pass's view block for the shaders. Attached is 1 once applied.
struct ViewParameters {
  uint32_t mu32_Width = 0;
  uint32_t mu32_Height = 0;
  uint32_t mu32_Left = 0;
  uint32_t mu32_Top = 0;
  float mf_CentreX = 0.0f;
  float mf_CentreY = 0.0f;
  float mf_FocalX = 0.0f;
  float mf_FocalY = 0.0f;
  float mf_Focal = 0.0f;
  uint32_t mu32_TargetWidth = 0;
  uint32_t mu32_TargetHeight = 0;
  uint32_t mu32_Attached = 0;

  void CopyFrom(const Viewport& viewport) {
    mu32_Width = viewport.mu32_Width;
    mu32_Height = viewport.mu32_Height;
    mu32_Left = viewport.mu32_Left;
    mu32_Top = viewport.mu32_Top;
    mf_CentreX = viewport.mf_CentreX;
    mf_CentreY = viewport.mf_CentreY;
    mf_FocalX = viewport.m_Camera.mf_FocalX;
    mf_FocalY = viewport.m_Camera.mf_FocalY;
    mf_Focal = viewport.m_Camera.mf_Focal;
    mu32_TargetWidth = viewport.mu32_TargetWidth;
    mu32_TargetHeight = viewport.mu32_TargetHeight;
    mu32_Attached = 1;
  }
};
static_assert(sizeof(ViewParameters) == 12 * 4, "twelve words");

// One view handed to the renderer for the next frame.
struct RenderView {
  static constexpr uint32_t kCubeFaces = 0x1;
  static constexpr uint32_t kOverlayFirst = 0x20;
  static constexpr uint32_t kOwnColorTarget = 0x40;
  static constexpr uint32_t kOwnDepthTarget = 0x80;
  static constexpr uint32_t kKindCube = 3;
  static constexpr uint32_t kKindPlanarReflection = 4;
  // Screen-space modes: the view covers its whole rectangle with an
  // orthographic pixel projection instead of its camera's.
  static constexpr uint32_t kScreenSpaceFirst = 1;
  static constexpr uint32_t kScreenSpaceSecond = 2;

  uint32_t mu32_Flags = 0;
  uint32_t mu32_ViewportIndex = 0;  // engine viewport 0-3
  uint32_t mu32_ViewportIndexCopy = 0;
  uint32_t mu32_TargetWidth = 0;  // of the view's own targets
  uint32_t mu32_TargetHeight = 0;
  uint32_t mu32_Kind = 0;
  uint32_t mu32_ScreenSpace = 0;  // 0, or one of the screen-space modes
  Viewport m_Viewport;
  ViewParameters m_ViewParameters;
  float mf_ReflectionPlane[4] = {};
  float mf_Position[3] = {};
  uint32_t mu32_CubeSize = 0;
  Texture* mp_ColorTarget = nullptr;
  uint32_t mu32_CubeFace = 0;
  Texture* mp_ViewpointDepth = nullptr;
  // Created by the renderer on first use; null in a fresh record.
  Texture* mp_OwnColor = nullptr;
  Texture* mp_OwnDepth = nullptr;
  // The view's render settings as the world's environment blending left
  // them; null when the world keeps no environment.
  RenderSettings* mp_Settings = nullptr;
};

// What a viewpoint draws for one frame, handed over with its view: the
// texture its picture is shown through (the viewpoint's own target is
// attached to it), the picture's size, its mode (0 plain, 3 a cube, 4 a
// mirror, drawn a level of detail coarser), its flags (bit 0 enabled, bits
// 1-4 the four visibility switches of its view) and its list mode with the
// visual instances of the objects its list names: in list mode 2 only
// those instances are drawn in the view, in mode 3 they are left out (in
// any other mode the list is not used). The renderer knows instances, not
// objects: the world hands over what each listed object shows.
struct ViewpointFrame {
  static constexpr uint32_t kEnabled = 0x1;
  static constexpr uint32_t kSwitches = 0x1E;
  static constexpr uint32_t kListOnly = 2;
  static constexpr uint32_t kListLeftOut = 3;
  // Instances beyond these are not handed over.
  static constexpr uint32_t kMaxListInstances = 256;

  ViewpointHandle* mp_Viewpoint = nullptr;
  Texture* mp_Texture = nullptr;
  uint32_t mu32_Width = 0;
  uint32_t mu32_Height = 0;
  uint32_t mu32_Mode = 0;
  uint32_t mu32_Flags = 0;
  uint32_t mu32_ListMode = 0;
  uint32_t mu32_InstanceCount = 0;
  InstanceHandle* ma_Instances[kMaxListInstances] = {};
};

// Receives a photo capture: width x height 32-bit pixels B, G, R, A, rows
// top first, size bytes; null when nothing could be read. The block is the
// renderer's, writable during the call and dropped after it.
class PhotoCaptureSink {
 public:
  virtual ~PhotoCaptureSink() = default;
  virtual void OnPhotoCapture(uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) = 0;
};

}  // namespace renderer
