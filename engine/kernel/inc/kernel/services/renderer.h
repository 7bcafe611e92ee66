#pragma once
// Services of the renderer core that start-up, configuration, shutdown and
// the engine frame call, and the plain records they hand over (views,
// viewports, cameras). Bound by the application shell from the
// implementation "renderer::Services"; null while absent.
//
// The records are data only: the renderer library owns their operations,
// so the world can fill and queue views without linking the renderer. The
// render settings a world file carries are the renderer's own format: the
// world holds them as an opaque record made, read and released here.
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

// Every operation is the renderer's own. Where a comment says what happens
// "without a renderer", that is what a caller does when the pointer is null
// (and what the kernel's test stub of the renderer answers).
class ServicesInterface : public com::Component {
 public:
  // RendererStartup and RendererShutdown.
  virtual void Startup() = 0;
  virtual void Shutdown() = 0;
  // RendererInit (window, 0, 1); false when the display surface cannot be
  // created.
  virtual bool Init(win32::HWND window, uint32_t zero, uint32_t ownThread) = 0;
  // RendererRegistry::Flush and ::SetTextureBudget.
  virtual void FlushRegistry() = 0;
  // The texture registry's update: registered textures without a device
  // texture get their pixel data through the preloader and are uploaded.
  // It touches the device: main thread (under the frame mutex) only, never
  // the loading thread.
  virtual void UpdateTextures() = 0;
  // Makes the touch-point overlay the renderer updates and draws each
  // frame (the world asks when it takes the window).
  virtual void CreateTouchPointOverlay() = 0;
  virtual void SetTextureBudget(int32_t bytes, int32_t zero) = 0;
  // Renderer_SetWhiteAmbient.
  virtual void SetWhiteAmbient(int32_t on) = 0;
  // Shadow maps of twice the size in each direction (the
  // "hiresshadowbuffer" option); absent renderers ignore it.
  virtual void SetHighResShadows(int32_t on) = 0;
  // The field of view (radians) that new views take.
  virtual void SetDefaultFieldOfView(float radians) = 0;
  // The axis the cameras' fields of view measure: 1 vertical (the
  // default), 0 horizontal. The world sets it once the configuration is
  // read.
  virtual void SetVerticalFieldOfView(uint32_t vertical) = 0;
  // The render path the start-up options chose (1 forward, 0 deferred, 2
  // light pre-pass); materials read it as they are loaded, so it is set
  // before the first world loads.
  virtual void SetRenderPath(int32_t path) = 0;
  // vip::Manager::Update.
  virtual void UpdateVideoManager() = 0;

  // ---- the engine frame's entries.
  // The start of an engine frame.
  virtual void NewFrame() = 0;
  // Waits for the frame started by the last hand-over; seconds waited.
  virtual float WaitRender() = 0;
  // Which command lists new render commands go to: 0-3 while the views of
  // that engine viewport are built, 4 otherwise.
  virtual void SetCommandList(uint32_t index) = 0;
  // Copies a view for the next hand-over; false when it was dropped (ten
  // views per frame at most).
  virtual bool QueueView(const RenderView& view) = 0;
  // Sets a view's rectangle from fractions of the output (x, y, width,
  // height) and its camera's projection to match; the renderer knows the
  // output's size. Nothing without a renderer that implements it.
  virtual void ApplyViewport(RenderView& view, const float fractions[4]) = 0;
  // The view the world is describing (0 to 3), 4 between submissions.
  virtual void SetCurrentViewIndex(uint32_t index) = 0;
  // True while the calling thread renders a cube-face or mirror view: no
  // further view may be queued from inside it.
  virtual bool IsRenderingCubeFace() = 0;
  // ---- viewpoints: views the renderer draws into a texture for the
  // world (a viewport modifier's). A viewpoint keeps a render target of its
  // own from frame to frame, of the size and kind its frames ask. Made
  // empty; null without a renderer.
  virtual ViewpointHandle* CreateViewpoint() = 0;
  // Gives its target back (detached from the texture it was shown through)
  // and forgets the viewpoint; a view of it already handed over draws
  // nothing. Null is ignored.
  virtual void DestroyViewpoint(ViewpointHandle* viewpoint) = 0;
  // Queues view as the view of frame's viewpoint (which takes the frame's
  // texture, size, mode, flags and list) for the next hand-over: drawn into
  // the viewpoint's target. False when dropped (no renderer or viewpoint,
  // or ten views queued).
  virtual bool QueueViewpointView(const RenderView& view, const ViewpointFrame& frame) = 0;
  // ---- the visual instance a modifier shows (Modifier::GetVisual).
  // The geometric object of the instance's visual at a level of detail (-1:
  // the level the instance shows); null without one.
  virtual VisualHandle* GetVisualGeometry(InstanceHandle* instance, int32_t level) = 0;
  // Has the instance's material list refresh after a material changed.
  virtual void RefreshVisualMaterials(InstanceHandle* instance) = 0;
  // ---- pushing a modifier's state to the visual instance it shows
  // (Modifier::SyncVisualFlags). The world decides what to push from its
  // own state; the renderer does it. An instance the renderer does not
  // know is described as absent.
  static constexpr uint32_t kInstancePlain = 0;     // a visual placed in the world
  static constexpr uint32_t kInstanceParticle = 1;  // another placed object (a light)
  static constexpr uint32_t kInstanceAbsent = 0xFF;
  static constexpr uint32_t kInstanceTypeSprite = 12;
  struct VisualInstanceState {
    uint32_t mu32_Class = kInstanceAbsent;
    uint32_t mu32_Type = 0;
    bool mb_Initialised = false;
    bool mb_Registered = false;  // with the visibility manager
    bool mb_SkinnedGeometry = false;  // the visual's geometry has a skin node
  };
  // False (state untouched) for an instance the renderer does not know.
  virtual bool DescribeVisualInstance(InstanceHandle* instance, VisualInstanceState* state) = 0;
  virtual void InitVisualInstance(InstanceHandle* instance) = 0;
  // pass 0 to 4; outsideMainPass: the instance is drawn outside the main
  // pass (and casts no shadow there).
  virtual void SetVisualRenderPass(InstanceHandle* instance, uint32_t pass, bool outsideMainPass) = 0;
  virtual void RefreshVisualInstance(InstanceHandle* instance) = 0;
  // The visual's box in the instance's space; false without one.
  virtual bool GetVisualBounds(InstanceHandle* instance, mth::Vector3* min, mth::Vector3* max) = 0;
  virtual void SetVisualInstanceBounds(InstanceHandle* instance, const mth::Vector3& min, const mth::Vector3& max) = 0;
  // Each instance class takes the placement through its own setter.
  virtual void SetVisualTransform(InstanceHandle* instance, const Transform& transform) = 0;
  virtual void VisualMaterialChanged(InstanceHandle* instance) = 0;
  virtual void RebuildVisualInstance(InstanceHandle* instance) = 0;
  virtual void VisualGeometryChanged(InstanceHandle* instance) = 0;
  // Registration with the visibility manager in the listed sectors; the
  // removal also tells a plain instance's geometry that the instance left.
  virtual void RegisterVisualInstance(InstanceHandle* instance, const uint16_t* sectors, uint32_t count) = 0;
  virtual void UnregisterVisualInstance(InstanceHandle* instance) = 0;
  // The renderer's count of registration passes of the objects of the
  // other class whose type is kInstanceTypeSprite (lights listed apart).
  virtual void CountSpriteInstance(InstanceHandle* instance) = 0;
  // The visibility manager's update lists: 0 the first (static), 1 the
  // second.
  virtual void QueueVisualUpdate(InstanceHandle* instance, uint32_t list) = 0;
  // The hand-over: renders the queued views now or on the render thread.
  virtual uint32_t Render(uint32_t windowIndex, uint32_t offscreen) = 0;
  // The renderer frame mutex (taken after the world's own render mutex).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool IsLockedByCurrentThread() = 0;
  // The screen images the 2D renderer draws over every view (taken under
  // the frame mutex): an image of a texture from (x, y) to (x + width,
  // y + height) in pixels, tinted with an ARGB colour (placing a texture
  // again changes its colour only); every image of a texture taken out;
  // every image taken out.
  virtual void SetScreenImage(Texture* texture, float x, float y, float width, float height, uint32_t colour) = 0;
  virtual void RemoveScreenImages(const Texture* texture) = 0;
  virtual void ClearScreenImages() = 0;
  // The visibility manager's queued additions and removals.
  virtual void ApplyPending() = 0;
  // The on-screen text lines' ageing, once per game frame.
  virtual void TickLines(float seconds) = 0;
  // ---- the on-screen text slots of the scripts (lines and segments).
  // Without a renderer there is no slot: creation answers -1, text null,
  // the queries 0, and the edits do nothing.
  virtual void TextInit() = 0;
  virtual void TextShutdown() = 0;
  virtual void TextReset() = 0;
  // A line from a 0-terminated 16-bit text; index -1 takes a free slot.
  virtual int32_t TextSetLine(int32_t index, const uint16_t* text, const float position[3],
                              float lifetime, uint32_t group, uint32_t viewport) = 0;
  virtual void TextFreeLine(int32_t index) = 0;
  virtual const uint16_t* TextGetLine(int32_t index) = 0;
  virtual int32_t TextSetLineVisible(int32_t index, int32_t mode) = 0;
  virtual void TextInsert(int32_t index, int32_t position, const uint16_t* text) = 0;
  virtual void TextInsertLine(int32_t target, int32_t position, int32_t source) = 0;
  virtual void TextSetOrder(int32_t index, uint32_t order) = 0;
  virtual void TextSetViewport(int32_t index, uint32_t viewport) = 0;
  // anchor: an object's world transform, null for a screen line.
  virtual void TextSetAnchor(int32_t index, const Transform* anchor, uint32_t flags) = 0;
  virtual uint32_t TextSetVisibleGroups(uint32_t set, uint32_t clear) = 0;
  virtual uint32_t TextSetSecondPassGroups(uint32_t set, uint32_t clear) = 0;
  // bank: the material list whose entries are the fonts; drops every line
  // and segment when it changes. The number of fonts found, 0 for the
  // current bank.
  virtual int32_t TextSetBank(const MaterialListHandle* bank) = 0;
  virtual int32_t TextAddSegment(const float start[3], const float end[3], float width,
                                 uint32_t colour, uint32_t font, uint32_t glyph, float lifetime,
                                 uint32_t group, uint32_t viewport) = 0;
  // Saves the image the next present shows (the main viewport's rectangle
  // of the back buffer) as a PNG file at path. False when no renderer runs
  // or a capture is already waiting; the outcome of the write is logged.
  virtual bool CaptureFrameToFile(const char* path) = 0;
  // ---- photos (the album lives with the scripts). Asks for a capture of a
  // rectangle of the main frame at the next present (x or y -1 centres it;
  // clamped to the main viewport), handed to sink at the start of the next
  // engine frame (NewFrame), on the thread that runs the frame. False
  // (nothing asked) without a renderer or while another capture waits.
  virtual bool RequestPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                   PhotoCaptureSink* sink) = 0;
  // The same from the target a viewpoint draws into, clamped to that
  // target. False too when the renderer knows no target for the viewpoint
  // (none drawn yet, or null): nothing is captured.
  virtual bool RequestViewpointPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            const ViewpointHandle* viewpoint, PhotoCaptureSink* sink) = 0;
  // The viewpoint drawing names the texture a viewpoint draws into; a null
  // texture forgets the viewpoint (before the texture or the viewpoint go).
  virtual void SetViewpointTarget(const ViewpointHandle* viewpoint, Texture* texture) = 0;
  // The "Photo Displayer" textures scripts reach: the handle of the
  // displayer in texture slot texture of layer material of entry element of
  // a material list (0 for none). A displayer without album data takes
  // album (the scripts' album holder) when first handed out. Handles of
  // displayers that are gone, and 0, are ignored by the calls below.
  virtual uint32_t GetPhotoDisplayer(const MaterialListHandle* list, uint32_t element, uint32_t material,
                                     uint32_t texture, PhotoAlbumHandle* album) = 0;
  // The album data the displayer reads (redraws).
  virtual void PhotoDisplayerSetAlbum(uint32_t handle, PhotoAlbumHandle* album) = 0;
  // Redraws, and at the next update only arms the redraw (a frame later).
  virtual void PhotoDisplayerRefresh(uint32_t handle) = 0;
  // The photo to show (16 bits), shown from the update after next.
  virtual void PhotoDisplayerSetPhotoId(uint32_t handle, int32_t id) = 0;
  // The photo shown (-1 for none or without a displayer).
  virtual int32_t PhotoDisplayerGetPhotoId(uint32_t handle) = 0;
  // size > 0: a border of size pixels in colour (ARGB); else none. Redraws.
  virtual void PhotoDisplayerSetBorder(uint32_t handle, int32_t size, uint32_t colour) = 0;
  // on with rows and columns above 0: a mosaic of at most 8 x 8; else one
  // photo. Does not redraw.
  virtual void PhotoDisplayerSetMosaic(uint32_t handle, int32_t on, int32_t rows, int32_t columns) = 0;
  // The photo of one mosaic cell inside the current rows and columns
  // (others ignored). Redraws.
  virtual void PhotoDisplayerSetMosaicCell(uint32_t handle, int32_t row, int32_t column, int32_t id) = 0;
  // The full-screen video player's frame step.
  virtual void UpdateBinkPlayer() = 0;
  // Non-zero when frames are rendered on the renderer's own thread (the
  // engine frame then hands over at its start and prepares at its end).
  virtual uint32_t IsThreaded() = 0;
  // The sector-active table: one byte per world sector (256), 1 when the
  // sector exists and is applied. The world writes it whenever the applied
  // sectors change; culling reads it. No sector is active until written.
  virtual void SetSectorTable(const uint8_t* active256) = 0;
  virtual uint32_t IsSectorActive(uint32_t sector) = 0;

  // ---- the instance a visual modifier owns (created with the modifier,
  // filled by its reader, then changed by scripts through posted property
  // requests). Without a renderer none is made and every call does nothing.
  // The fields of the instance the modifier's reader and scripts see.
  struct ModifierInstanceFields {
    uint32_t mu32_DrawMask = 0x014E4235u;
    uint32_t mu32_ViewFlags = 0;
    uint8_t mu8_ZListOrder = 3;
    uint8_t mu8_ByteC = 0;
    float mf_FloatA = 1.0f;
    float mf_SizeFactor = 1.0f;
    float mf_FloatB = 0.0f;
    uint32_t mu32_InitialViewportMask = 0;
    uint32_t mu32_ViewportMask = 0;
    mth::Vector3 m_Extra{0.0f, 0.0f, 0.0f};
    uint32_t mu32_Colour = 0xFFFFFFFFu;
    uint32_t mu32_Colour2 = 0xFF000000u;
    uint32_t mu32_Colour3 = 0xFF000000u;
    bool mb_SortingPlane = false;
    mth::Vector3 m_PlanePosition{0.0f, 0.0f, 0.0f};
    mth::Vector3 m_PlaneNormal{0.0f, 0.0f, 0.0f};
    uint8_t mu8_PlaneFlag = 0;
    // Game time the instance was last drawn at.
    float mf_LastRendered = 0.0f;
  };
  virtual InstanceHandle* CreateModifierInstance() = 0;
  // Releases the visual and material list the instance holds.
  virtual void DestroyModifierInstance(InstanceHandle* instance) = 0;
  // A duplicate: the fields copied, the visual and list shared (one more
  // reference each).
  virtual void CopyModifierInstance(InstanceHandle* to, const InstanceHandle* from) = 0;
  virtual bool GetModifierInstanceFields(const InstanceHandle* instance, ModifierInstanceFields* out) = 0;
  // Written directly (only while the render thread does not know the
  // instance: the loading side); a change of look clears its draw records.
  virtual void SetModifierInstanceFields(InstanceHandle* instance, const ModifierInstanceFields& fields) = 0;
  // The visual and the own material list asked of the preloader into the
  // instance's slots.
  virtual void RequestInstanceVisual(InstanceHandle* instance, uint32_t key, uint32_t requester) = 0;
  virtual void RequestInstanceMaterialList(InstanceHandle* instance, uint32_t key, uint32_t requester) = 0;
  // One stored per-instance data element of the kind read and added; false
  // (nothing added) for a kind the renderer cannot make or damaged data.
  virtual bool ReadInstanceElement(InstanceHandle* instance, uint32_t kind, StreamReader& reader) = 0;
  // After loading: a list stored with the modifier by files older than
  // version 23 goes to the visual (oldMaterials), the own list is prepared,
  // visual and instance refreshed, the vertex format and bounds taken, and
  // the instance's stored elements told the instance they belong to.
  virtual void ResolveModifierInstance(InstanceHandle* instance, bool oldMaterials) = 0;
  // True with a visual, a material list (own or the visual's) and bounds.
  virtual bool IsModifierInstanceDrawable(InstanceHandle* instance) = 0;
  // A set request for the render thread (property number, payload words);
  // false when it could neither be queued nor applied.
  virtual bool PostInstanceProperty(InstanceHandle* instance, uint32_t property,
                                    std::span<const std::byte> payload) = 0;
  // The visual the instance shows and its own material list (the visual's
  // list not counted); null for none.
  virtual VisualHandle* GetInstanceVisual(InstanceHandle* instance) = 0;
  virtual MaterialListHandle* GetInstanceOwnMaterialList(InstanceHandle* instance) = 0;
  // The instance shows the visual (an object the preloader loaded) from now
  // on: one more preloader reference to it, the old visual's let go.
  // Written directly, so only for an instance the render thread does not
  // draw (a farm row's template); ResolveModifierInstance afterwards takes
  // the new visual's vertex format and bounds.
  virtual void SetInstanceVisual(InstanceHandle* instance, VisualHandle* visual) = 0;
  // A skeleton of the instance's owner binds (at activation): the bone
  // count, its object-space bone matrices, the inverse object-space bind
  // poses and the bones' channel ids. An instance whose geometry skins
  // maps the skin's bones onto the channel list once (the list is read
  // during the call, the matrix arrays are kept); any other instance, and a
  // skin read from an old file, ignores it. Without a renderer nothing is
  // bound and the geometry draws unskinned.
  virtual void BindInstanceSkeleton(InstanceHandle* instance, uint32_t boneCount, const mth::Matrix44* bones,
                                    const mth::Matrix44* inverseBindPoses, const uint32_t* channelIds) = 0;
  // The skeleton's pose of this frame (its object-space bone matrices,
  // kept until the next pose): reaches a bound instance in frame order,
  // before the frame is drawn. Nothing for an instance without a binding.
  virtual void PoseInstanceSkeleton(InstanceHandle* instance, const mth::Matrix44* bones) = 0;
  // Game-side write of the extra vector (clears the draw records).
  virtual void SetInstanceExtra(InstanceHandle* instance, const mth::Vector3& extra) = 0;
  // The own material list, else the visual's; null for none.
  virtual MaterialListHandle* GetInstanceMaterialList(InstanceHandle* instance) = 0;
  // The material count and the sound type id of entry index (0 past the
  // count or for an empty slot) of a material list.
  virtual uint32_t GetMaterialListCount(MaterialListHandle* list) = 0;
  virtual uint32_t GetMaterialSoundTypeId(MaterialListHandle* list, uint32_t index) = 0;
  // The renderer's current time stamp (game seconds).
  virtual float GetRenderTimeStamp() = 0;

  // ---- materials scripts animate: entries of material lists, handed out
  // as opaque handles. Changes are requests the render thread runs in frame
  // order; the reads see the game-side material, so a change shows only
  // after the render thread's hand-over. Without a renderer nothing is
  // posted and every read answers as for a missing material.
  static constexpr uint32_t kMaterialMakeSourceCopy = 0;  // a fresh copy of itself as its source
  static constexpr uint32_t kMaterialReflectSource = 2;   // layers take the source's parameters
  static constexpr uint32_t kMaterialApplyChanges = 3;
  static constexpr uint32_t kMaterialSetFloat = 4;
  static constexpr uint32_t kMaterialSetFloat2 = 5;
  static constexpr uint32_t kMaterialSetFloat4 = 6;
  static constexpr uint32_t kMaterialSetInt = 7;
  static constexpr uint32_t kMaterialAddProjector = 12;
  static constexpr uint32_t kMaterialMergeLayers = 13;
  static constexpr uint32_t kProjectorBytes = 136;
  // Layer -1 addresses every layer; any other is clamped to the last
  // (projectors only go to a layer that exists).
  struct MaterialRequest {
    uint32_t mu32_Kind = 0;
    MaterialHandle* mp_Material = nullptr;
    int32_t mi32_Layer = 0;
    uint32_t mu32_Parameter = 0;
    float mf_Values[4] = {};
    int32_t mi32_Value = 0;
    uint32_t mu32_ListKey = 0;  // merge: the loaded material list's key
    int32_t mi32_Index = 0;     // merge: its entry, -1 for all
    uint8_t mau8_Projector[kProjectorBytes] = {};
    uint32_t mu32_Extra = 0;
    uint32_t mu32_Flag = 0;
  };
  // False when nothing could be queued.
  virtual bool PostMaterialRequest(const MaterialRequest& request) = 0;
  // Entry index of a material list; null past the count or for an empty
  // slot.
  virtual MaterialHandle* GetMaterialListEntry(MaterialListHandle* list, uint32_t index) = 0;
  virtual uint32_t GetMaterialLayerCount(MaterialHandle* material) = 0;
  // One layer as scripts see it; false past the layer count or for an
  // empty slot.
  struct MaterialLayerInfo {
    uint32_t mu32_CustomBits = 0;
    MaterialListHandle* mp_NestedList = nullptr;
    const char* mpsz_ClassName = nullptr;
  };
  virtual bool GetMaterialLayer(MaterialHandle* material, uint32_t layer, MaterialLayerInfo* out) = 0;
  // A layer's parameter (0x10000001: 1 enabled, 0 disabled; 0x10000002:
  // the layer count); -1 / -1.0 without layers or for an empty slot.
  virtual int32_t GetMaterialInt(MaterialHandle* material, int32_t layer, uint32_t parameter) = 0;
  virtual float GetMaterialFloat(MaterialHandle* material, int32_t layer, uint32_t parameter) = 0;
  // The material the instance draws entry index (16 bits) with: its own
  // copy, else the list's entry (clamped to the last), the renderer's
  // default material for 0xFFFF, an empty list or an entry without layers;
  // null when the instance has no list.
  virtual MaterialHandle* GetInstanceSubMaterial(InstanceHandle* instance, uint16_t index) = 0;
  // Whether an element of the geometry the instance shows draws with entry
  // index of its material list (own, else the visual's).
  virtual bool InstanceUsesMaterial(InstanceHandle* instance, uint32_t index) = 0;
  // The instance's own copy of entry index (made from source, or from the
  // list's entry when null), attached by the render thread; the same copy
  // again once it has one. Null when the instance's geometry does not use
  // the index or there is nothing to copy.
  virtual MaterialHandle* CreateInstanceMaterialCopy(InstanceHandle* instance, uint32_t index, MaterialHandle* source) = 0;
  // Raises (needed) or lowers the need count of every texture the
  // material's layers use, last texture first; a tracked texture is asked
  // to stay resident while its count is above 0.
  virtual void DeclareMaterialNeeded(MaterialHandle* material, bool needed) = 0;
  // The n-th vertex modifier (from 0) of that kind on a geometric object;
  // null when there is none.
  virtual VertexModifierHandle* FindGeometryModifier(VisualHandle* geometry, uint32_t kind, uint32_t n) = 0;
  // A box (in the transform's space) measured from a camera: its size on
  // screen as 1 to 255; 0 when it cannot be measured.
  virtual uint8_t MeasureScreenRatio(const mth::Vector3& min, const mth::Vector3& max,
                                     const Transform& transform, const CameraMatrix& camera) = 0;

  // ---- a farm row drawn as one batch: an instance with the template's
  // look and material list whose visual is a mesh list over the level-0
  // geometry of the template's visual, with a table of capacity identity
  // entries and none active. Made on the game side while the render thread
  // does not know it; null without a renderer, a visual or its geometry.
  virtual InstanceHandle* CreateBatchInstance(InstanceHandle* templateInstance, uint32_t capacity) = 0;
  // Releases the mesh list and the list reference (leaves the cells first).
  virtual void DestroyBatchInstance(InstanceHandle* batch) = 0;
  // Requests the render thread runs in frame order: entry index takes the
  // transform (relative to the batch instance) and the colour, ignored past
  // the capacity; the active entries become count (capped at the capacity)
  // and the bounds are taken again from them; the table grows to capacity
  // entries keeping the active ones (never shrinks).
  virtual void PostBatchEntry(InstanceHandle* batch, uint32_t index, const Transform& transform,
                              uint32_t colour) = 0;
  virtual void PostBatchActiveCount(InstanceHandle* batch, uint32_t count) = 0;
  virtual void PostBatchCapacity(InstanceHandle* batch, uint32_t capacity) = 0;

  // ---- the effect visuals a modifier owns. Every handle below is an
  // instance that shows the visual, so the instance calls above apply to it
  // (fields, own material list, resolution, property requests, placement
  // in the cells).
  // A trail generator's trail and a Gfx Misc modifier's element carry
  // their own instance: CreateEffectVisual makes the visual and hands out
  // the instance it carries, which lives and dies with the visual.
  // DestroyEffectVisual takes that instance out of the scene, lets its own
  // material list go and destroys the visual with it (the instance is
  // never destroyed as a modifier's). Null for the other classes and
  // without a renderer.
  static constexpr uint32_t kEffectVisualTrail = 0;
  static constexpr uint32_t kEffectVisualElement = 1;
  virtual InstanceHandle* CreateEffectVisual(uint32_t visualClass) = 0;
  virtual void DestroyEffectVisual(InstanceHandle* instance) = 0;
  // A lens flare and a shape sprite generator are shown by an instance
  // made like a visual modifier's (destroyed with DestroyModifierInstance,
  // which releases the visual). Null for the classes with an instance of
  // their own and without a renderer.
  static constexpr uint32_t kEffectVisualLensFlare = 2;
  // A shape sprite generator: its stored generator is the block
  // ReadEffectBlock reads; the codes of commands and getters are the
  // generator's parameter ids (layer in the high 8 bits), commands set
  // the 32-bit value they carry.
  static constexpr uint32_t kEffectVisualShapeSprites = 3;
  virtual InstanceHandle* CreateEffectInstance(uint32_t visualClass) = 0;
  // Loading side only (the render thread does not know the instance yet):
  // the visual's kind (trail kind 0-4, or element kind), the old kind's
  // data released. False when the new kind's data cannot be made (the
  // kind is then none).
  virtual bool SetEffectKind(InstanceHandle* instance, uint32_t kind) = 0;
  virtual uint32_t GetEffectKind(InstanceHandle* instance) = 0;
  // Loading side only: the current kind's stored block at the reader's
  // position (version: the resource's format version). False for a cut or
  // damaged block, which leaves the visual's data as it was.
  virtual bool ReadEffectBlock(InstanceHandle* instance, StreamReader& reader, uint32_t version) = 0;
  // A command for the visual (operation, code word, up to 12 bytes of
  // value) run on the render thread in the order posted, or at once
  // without command lists. The visual ignores a command its kind does not
  // take. False when there is no such visual.
  virtual bool PostEffectCommand(InstanceHandle* instance, uint32_t operation, uint32_t code,
                                 std::span<const std::byte> value) = 0;
  // The visual's parameters as the game side reads them (0 and 0.0 for
  // codes the kind does not answer).
  virtual int32_t GetEffectInt(InstanceHandle* instance, uint32_t code) = 0;
  virtual float GetEffectFloat(InstanceHandle* instance, uint32_t code) = 0;
  // The mode of bone trail n of a trail visual: 0 for another kind or past
  // the number of bone trails.
  virtual uint32_t GetTrailBoneMode(InstanceHandle* instance, uint32_t n) = 0;
  // Loading side only: an element visual's flags word (bit 0: placed at
  // its owner) and its bounds.
  virtual void SetEffectFrame(InstanceHandle* instance, uint32_t flags, const mth::Vector3& min,
                              const mth::Vector3& max, const mth::Vector3& centre) = 0;
  // The owner matrix an element or trail visual keeps, posted like a command.
  virtual void PostEffectOwnerMatrix(InstanceHandle* instance, const mth::Matrix44& matrix) = 0;
  // A lens flare as its modifier stores it: words by their stored numbers
  // (flare words 1 to 6, element words 2 to 16), each applied only when
  // its bit is set in the present mask; the invalid key 0 asks for
  // nothing.
  struct LensFlareElementWords {
    uint32_t mu32_Texture = 0;
    uint32_t mu32_Dirt = 0;
    uint32_t mu32_Present = 0;  // bit n: word n given
    uint32_t mau32_Words[17] = {};
  };
  struct LensFlareRecord {
    uint32_t mu32_VisualWord = 0;
    uint32_t mu32_Present = 0;  // bit n: flare word n given
    uint32_t mau32_Words[7] = {};
    bool mb_HasIntensity = false;
    float mf_Intensity = 1.0f;  // within 0..1
    uint32_t mu32_CurveKey = 0;
    bool mb_HasBox = false;
    mth::Vector3 m_Center{0.0f, 0.0f, 0.0f};
    mth::Vector3 m_HalfSize{0.0f, 0.0f, 0.0f};
    const LensFlareElementWords* mp_Elements = nullptr;
    uint32_t mu32_ElementCount = 0;
  };
  // Loading side only: fills a lens flare instance's flare, asks for its
  // textures and colour curve. False when the elements cannot be made.
  virtual bool SetLensFlare(InstanceHandle* instance, const LensFlareRecord& record) = 0;
  // A texture asked of the preloader with the renderer's texture loader
  // into the holder (the invalid key 0 asks for nothing), and the holder's
  // reference given back (the holder cleared).
  virtual void RequestTexture(uint32_t key, Texture** holder) = 0;
  virtual void ReleaseTexture(Texture** holder) = 0;
  // A texture that showed a render target's picture (a movie's target
  // shared with the texture its key names) takes its own pixels back: it
  // forgets the target's device texture and the registry loads its data
  // again. Nothing for a texture that shows no target.
  virtual void StopSharingRenderTarget(Texture* texture) = 0;
  // True when the texture has its device texture (it can be drawn).
  virtual bool IsTextureReady(const Texture* texture) = 0;
  // Puts the texture into the registry unless it is there; the registry's
  // update then provides its device texture.
  virtual void RegisterTexture(Texture* texture) = 0;
  // The texture's size in pixels; false without texture.
  virtual bool GetTextureSize(const Texture* texture, uint32_t* width, uint32_t* height) = 0;
  // A one-level texture of width x height pixels 0xAARRGGBB, top row first,
  // uploaded and not registered; null when none can be made. ReleaseTexture
  // gives it back.
  virtual Texture* CreateTextureFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height) = 0;
  // The vertex memory of one movie (a player's private vertex heap); its
  // device buffer is made on the render thread when the movie first draws
  // with it, of the size the movie asks for. Null without a renderer.
  virtual zev::PlyxVertexPool* CreatePlyxVertexPool() = 0;
  virtual void DestroyPlyxVertexPool(zev::PlyxVertexPool* pool) = 0;
  // The surface a single-player movie modifier shows its player on: a
  // projector whose instance is placed and registered like a visual
  // modifier's, showing a loaded visual or a panel of its own size. When the
  // movie pass draws it, the sink is called on the render thread, and the
  // movies it renders without a target of their own land on the surface.
  // Null without a renderer.
  class MovieSurfaceSink {
   public:
    virtual ~MovieSurfaceSink() = default;
    virtual void OnProjectorDraw() = 0;
  };
  virtual MovieProjectorHandle* CreateMovieProjector(MovieSurfaceSink* sink) = 0;
  virtual void DestroyMovieProjector(MovieProjectorHandle* projector) = 0;
  // Loading side only: the stored surface. A valid visual key asks the
  // preloader for that visual; the invalid key keeps a panel, resized to
  // width x height when both are positive.
  virtual void SetMovieProjectorSurface(MovieProjectorHandle* projector, uint32_t word, uint32_t visualKey,
                                        float width, float height) = 0;
  // The instance that shows the surface; null without projector.
  virtual InstanceHandle* GetMovieProjectorInstance(MovieProjectorHandle* projector) = 0;
  // Bit 0x02 of the projector: its movie clears its area with its
  // background colour first.
  virtual void SetMovieProjectorBackground(MovieProjectorHandle* projector, bool on) = 0;

  // ---- the global zone table effects read: entries of 25 words and a
  // count per channel, emptied by the renderer at the start of each engine
  // frame. A script entry or a zone modifier's entry of the frame: channel
  // 0 takes it at its count, any other channel in its own entry; the count
  // grows by one. False when no table exists or the entry does not fit.
  struct GlobalZoneEntry {
    uint32_t mu32_Shape = 0;  // 0 sphere, 1 capsule, 2 four-point box, 3 extents box
    float mf_Size1 = 0.0f;
    float mf_Size2 = 0.0f;
    int32_t mi32_ZoneId = -1;
    mth::Vector3 m_Axis{0.0f, 0.0f, 0.0f};
    mth::Vector3 m_Position{0.0f, 0.0f, 0.0f};
    float mf_Box[12] = {};
    uint32_t mu32_PulseFlags = 0;
    uint32_t mu32_PulseWord = 0;
    float mf_PulseValue = 0.0f;
  };
  virtual bool AddGlobalZone(uint32_t channel, const GlobalZoneEntry& entry) = 0;
  // The entries written to a channel this frame (0 without a table).
  virtual uint32_t GetGlobalZoneCount(uint32_t channel) = 0;

  // ---- a world's render settings. Without a renderer none is made, and a
  // world file cannot be read.
  // A record at the standard values; null when none can be made.
  virtual RenderSettings* CreateRenderSettings() = 0;
  // Reads a stored record at the reader's position; *version receives its
  // version. False when the record is damaged or ends early (it is then at
  // its standard values); nothing is read past the end of the stream.
  virtual bool LoadRenderSettings(RenderSettings* settings, StreamReader& reader, uint32_t* version) = 0;
  // Gives back a record made by CreateRenderSettings (null is ignored).
  virtual void ReleaseRenderSettings(RenderSettings* settings) = 0;

  // ---- settings scripts change, read by the renderer from its next frame.
  // Every level-of-detail choice steps this many levels coarser.
  virtual void SetLodOffset(uint8_t offset) = 0;
  // The screen-ratio kind (0 the full surface, 1 4:3, 2 2.4, 3 16:9, 4
  // 16:10, 5 5:4, 6 1:1, 7 3:2).
  virtual void SetScreenRatioKind(int32_t kind) = 0;
  virtual int32_t GetScreenRatioKind() = 0;
  // The render surface in pixels (0 x 0 without one).
  virtual void GetRenderSurfaceSize(uint32_t* width, uint32_t* height) = 0;
  // The host interface movies draw through (null without one), and the
  // renderer's frame counter, which stamps the players it drew.
  virtual zev::PlyxHost* GetPlyxHost() = 0;
  virtual uint32_t GetFrameCounter() = 0;
  // The renderer these services drive (null before their start-up and after
  // their shutdown).
  virtual RendererHandle* GetRendererHandle() = 0;
  // Queues a command for the render thread's next execution of the
  // current list; false when there is no list (the record is not run).
  virtual bool PostRenderCommand(const DeferredCall* record) = 0;
  // The list a job worker (or any thread but the main one) posts to: the
  // current list follows the main thread's view submission and the frame
  // hand-over, so a worker's record could land in a list the render thread
  // is running or emptying. Records posted here run at the start of the
  // next rendered frame; false when there is no list.
  virtual bool PostWorkerRenderCommand(const DeferredCall* record) = 0;
  // Gives back the render target a holder received from the renderer (the
  // holder is cleared); a holder that goes away first must do this.
  virtual void ReleaseRenderTarget(Texture** holder) = 0;
  // While on, the whole back buffer is cleared to the colour once a frame.
  virtual void SetClearUncoveredScreen(bool on, uint32_t colour) = 0;
  // The video player a visual instance (a modifier's GetVisual) shows: the
  // first video playing into a texture of its materials, or null.
  virtual VideoPlayerControl* FindVideoPlayer(InstanceHandle* instance) = 0;

  // ---- a bare bounding volume placed in the world (a graphic bounding
  // volume's): a view owner that draws nothing; every view that sees it
  // stamps it with the frame's game time. Null without a renderer.
  virtual VolumeOwnerHandle* CreateVolumeOwner() = 0;
  // Leaves every cell and is deleted.
  virtual void DestroyVolumeOwner(VolumeOwnerHandle* owner) = 0;
  // Shares the volume (null: none), placed by the matrix in the cells of
  // the listed sectors; without a volume or sectors it is in no cell.
  virtual void PlaceVolumeOwner(VolumeOwnerHandle* owner, BoundingVolume* volume, const mth::Matrix44& matrix,
                                const uint16_t* sectors, uint32_t count) = 0;
  // The game time of the last frame that saw it; of its creation before.
  virtual float GetVolumeOwnerLastSeen(VolumeOwnerHandle* owner) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace renderer
