#pragma once
// The shadow maps shared by every shadow-casting light: a fixed set of
// entries in three size classes (24 of 256², 6 of 512², 1 of 1024²) and one
// sun entry (four 512² cascades stacked in a 512 x 2048 map), lent to
// lights every frame by distance-based quality and least-recent use. Every
// size doubles in each direction with the high-resolution shadow option.
// The manager also owns the colour targets that depth-only shadow drawing
// needs beside each depth map (one per class, nothing is read from them).
//
// A light holds at most two entries: its primary map (drawn this frame)
// and its cached map (kept across frames for lights that update rarely).
// Render thread only.
#include <cstdint>

#include "kernel/container/deferredcall.h"
#include "kernel/math/matrix44.h"
#include "lighting/shadowviews.h"

class Texture;

namespace zev {

class GraphicsDevice;
class Light;
class RenderList;
class RenderTargetManager;
class RenderContext;
class ShadowMapManager;
struct PassState;

// What the manager reads of the renderer; filled from the running renderer
// by the lighting stages, or by hand in tests.
struct ShadowRenderContext {
  RenderTargetManager* mp_Targets = nullptr;
  GraphicsDevice* mp_Device = nullptr;
  uint32_t mu32_Frame = 1;         // the renderer's frame number
  uint32_t mu32_RenderCounter = 1;  // the render cycle entries are stamped with
  bool mb_HighRes = false;          // the "hiresshadowbuffer" option
  bool mb_DepthSampling = true;     // depth targets can be sampled
  bool mb_LightingEnabled = true;   // the current viewport lights its scene
};

class ShadowMapEntry {
 public:
  // m_flags.
  static constexpr uint32_t kClassMask = 0xF;
  static constexpr uint32_t kViewCountShift = 4;
  static constexpr uint32_t kCurrentViewShift = 8;
  static constexpr uint32_t kPrepared = 0x1000;
  static constexpr uint32_t kMustRender = 0x2000;
  static constexpr uint32_t kCached = 0x4000;
  static constexpr uint32_t kFloatDepth = 0x40000;
  static constexpr uint32_t kRefreshAll = 0x80000;
  static constexpr uint32_t kSunClass = 3;
  static constexpr uint32_t kSunCascades = 4;
  static constexpr uint32_t kCascadeRegisters = 13;
  static constexpr uint32_t kCascadeRegisterBase = 152;
  // Target format codes.
  static constexpr uint32_t kFormatDepthStencil = 8;
  static constexpr uint32_t kFormatDepth16 = 12;
  static constexpr uint32_t kFormatDepthSampled = 13;
  static constexpr uint32_t kFormatDeviceShadow = 23;
  static constexpr uint32_t kFormatFloat = 4;
  static constexpr uint32_t kFormatNullColour = 22;
  static constexpr uint32_t kFormatR5G6B5 = 14;

  // The map size of a class (0-3), doubled with the high-resolution option.
  static void ClassSize(uint32_t cls, bool highRes, uint16_t* width, uint16_t* height);

  // Allocates the view records (four for the sun) and, for the sun, the
  // cascade culling records; the size follows the class. IsValid is false
  // when an allocation failed.
  ShadowMapEntry(ShadowMapManager& manager, uint32_t cls, bool highRes);
  ~ShadowMapEntry();
  ShadowMapEntry(const ShadowMapEntry&) = delete;
  ShadowMapEntry& operator=(const ShadowMapEntry&) = delete;
  bool IsValid() const { return m_views != nullptr && (GetClass() != kSunClass || m_sunCascades != nullptr); }

  uint32_t GetClass() const { return m_flags & kClassMask; }
  uint32_t GetViewCount() const { return (m_flags >> kViewCountShift) & 0xF; }
  void SetViewCount(uint32_t count) { m_flags = (m_flags & ~0xF0u) | ((count & 0xF) << kViewCountShift); }
  // Every view's caster list becomes invalid.
  void InvalidateViews();

  // ---- targets
  // The depth target (and the float target when depth cannot be sampled);
  // false when the pool could not give it.
  bool CreateTargets(bool cached);
  void ReleaseTargets();
  // A pass state drawing into the float (else the class colour) target
  // with the depth target, pushed on the pass states of the render context
  // given; null without one.
  PassState* BindTargets(RenderContext* context);
  void ReleaseTransientTargets();
  Texture* GetResultTarget() const { return m_resultTarget; }

  // ---- views (shadowviews.cpp, fittedcascades.cpp)
  // Once per view: a second call in the same frame for the same camera
  // keeps the views; another camera in the same frame (a view drawn into
  // a texture beside the screen's) prepares them again for that camera,
  // with every cascade redrawn, as does the next frame's first view after
  // such a frame (the map then holds another camera's cascades).
  void PrepareViews(const ShadowCamera& camera);
  void PrepareLocalView();
  void PrepareSunViews(const ShadowCamera& camera);
  void PrepareFittedCascades(const ShadowCamera& camera, bool buildRegisters);
  // The depth range of the scene box (eight corners in sun-view space, in
  // the order of its sign pattern) inside a window; near = the largest
  // float and far its negative when nothing of the box is inside.
  static void FitDepthRange(const float windowMin[2], const float windowMax[2], const mth::Vector3 corners[8],
                            float* nearOut, float* farOut);
  // The scene box's corners in sun-view space, in the order FitDepthRange
  // takes: the sun volume (its second and third axes exchanged) when the
  // sun bounds itself, else the renderer's scene box.
  static void SceneBoxCorners(mth::Vector3 out[8], const Light& sun, const mth::Matrix44& lightView,
                              const ShadowCamera& camera);
  // Pixel registers 152-164 for the fitted-cascade shadow filter.
  void UploadCascadeConstants(GraphicsDevice& device) const;

  mth::Matrix44 m_lightView;
  float m_lightDirection[3] = {};
  float m_sunDepthParams[4] = {};
  ShadowView* m_views = nullptr;
  SunCascadeCull* m_sunCascades = nullptr;
  ShadowMapEntry* m_linkedCached = nullptr;
  uint16_t m_width = 0;
  uint16_t m_height = 0;
  uint8_t m_skipView[4] = {};
  uint32_t m_refreshCounter = 0;
  Texture* m_depthTarget = nullptr;
  Texture* m_floatTarget = nullptr;
  Texture* m_resultTarget = nullptr;
  uint32_t m_lastUse = 0;
  uint32_t m_renderedStamp = 0;
  ShadowMapManager* m_manager = nullptr;
  Light* m_owner = nullptr;
  uint32_t m_flags = 0;
  float (*m_cascadeConstants)[4] = nullptr;
  // Clipped cascade hulls that needed more room than the record has
  // (clamped to it).
  uint32_t mu32_ClampedHulls = 0;
  // The frame whose views kPrepared stands for, and the camera they were
  // prepared for (rows, then field of view, near plane and aspect).
  uint32_t mu32_PreparedFrame = 0;
  float maf_PreparedCamera[19] = {};
  // Set when the views were prepared for more than one camera in their
  // frame.
  bool mb_SharedFrame = false;

 private:
  void PrepareSplitCascades(const ShadowCamera& camera);
};

class ShadowMapManager final : public DeferredCallTarget {
 public:
  static constexpr uint32_t kPoolSizes[3] = {24, 6, 1};
  static constexpr const char* kClassTargetNames[4] = {"ShadowMapSecondaryLow", "ShadowMapSecondaryMedium",
                                                       "ShadowMapSecondaryHigh", "ShadowMapSecondarySun"};
  // The deferred request that detaches every entry from its light.
  static constexpr uint32_t kMessageDetachAll = 1;

  // The pools hold null entries until Init.
  ShadowMapManager();
  ~ShadowMapManager() override;

  uint32_t Execute(DeferredCall* record) override;

  // Creates the pools and the sun entry; false
  // when the sun entry could not be made (a pool entry that failed stays
  // null and is skipped).
  bool Init(const ShadowRenderContext& context);
  void Shutdown();

  // The renderer's state for this frame.
  void SetContext(const ShadowRenderContext& context) { m_Context = context; }
  const ShadowRenderContext& GetContext() const { return m_Context; }
  // The camera the frame's views are prepared for.
  void SetCamera(const ShadowCamera& camera) { m_Camera = camera; }
  const ShadowCamera& GetCamera() const { return m_Camera; }

  // Lends entries to the frame's lights (sun: the current sun or null).
  void AssignEntries(const RenderList& lights, const Light* sun, const mth::Vector3& cameraPosition);
  // Prepares the views of every entry to draw this frame and hands it to
  // the drawer; a null drawer only prepares.
  class Drawer {
   public:
    virtual ~Drawer() = default;
    virtual void DrawEntry(ShadowMapEntry& entry) = 0;
  };
  void RenderShadowMaps(const RenderList& lights, const Light* sun, const ShadowCamera& camera, Drawer* drawer);

  ShadowMapEntry* Assign(int32_t cls, bool cached, Light& light);
  void ReleaseLightEntry(bool cached, Light& light);
  void DetachPrimaryEntries();
  void DetachAll();
  void ReleaseAllTargets();
  Texture* GetClassTarget(uint32_t cls);
  void ReleaseClassTarget(uint32_t cls);
  // Takes the entry from whatever light holds it (both of its roles).
  void DetachEntry(ShadowMapEntry& entry);

  ShadowMapEntry* GetPoolEntry(uint32_t cls, uint32_t index) const {
    return cls < 3 && index < kPoolSizes[cls] && mp_Pools[cls] ? mp_Pools[cls][index] : nullptr;
  }
  ShadowMapEntry* GetSunEntry() const { return mp_SunEntry; }

 private:
  ShadowMapEntry* TakeFromPool(uint32_t cls) const;
  void DestroyEntries();
  void RenderEntry(ShadowMapEntry& entry, const ShadowCamera& camera, Drawer* drawer);
  template <typename Visit>
  void ForEachEntry(Visit visit);

  ShadowMapEntry** mp_Pools[3] = {};
  ShadowMapEntry* mp_SunEntry = nullptr;
  Texture* mp_ClassTargets[4] = {};
  Texture* mp_SpareTarget = nullptr;
  ShadowRenderContext m_Context;
  ShadowCamera m_Camera;
};

}  // namespace zev
