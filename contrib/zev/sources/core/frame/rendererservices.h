#pragma once
// The renderer's side of the kernel's "renderer::Services": start-up on the
// window, shutdown, the engine frame's entries and the render settings of
// the world files (which need no renderer instance), bound by the
// application shell under the name "renderer::Services".
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/globalzonetable.h"
#include "core/frame/screentext.h"
#include "kernel/services/renderer.h"

class VisualInstance;

namespace zev {

class RenderContext;
class Renderer;
class TextureSourceInterface;

class RendererServices final : public renderer::ServicesInterface {
 public:
  void CreateTouchPointOverlay() override;
  // The services act on the renderer their Startup makes (until their
  // Shutdown), or on the one given here, which its maker shuts down.
  explicit RendererServices(Renderer* renderer = nullptr);
  // Gives back the text store (and takes it from the renderer drawing it).
  ~RendererServices() override;
  RendererServices(const RendererServices&) = delete;
  RendererServices& operator=(const RendererServices&) = delete;
  Renderer* GetRenderer() const { return mp_Renderer; }
  // For services made before the renderer they serve (test fixtures).
  void SetRenderer(Renderer* renderer) {
    mp_Renderer = renderer;
    mb_Started = false;
  }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return renderer::AnswerForServices(this, id); }

  void Startup() override;
  void Shutdown() override;
  // Threading mode 1 when ownThread is set, else 0.
  bool Init(win32::HWND window, uint32_t zero, uint32_t ownThread) override;
  void FlushRegistry() override;
  void UpdateTextures() override;
  void SetTextureBudget(int32_t bytes, int32_t zero) override;
  void SetWhiteAmbient(int32_t on) override;
  void SetRenderPath(int32_t path) override;
  void SetHighResShadows(int32_t on) override;
  void SetDefaultFieldOfView(float radians) override;
  void SetVerticalFieldOfView(uint32_t vertical) override;
  void UpdateVideoManager() override;
  void UpdateBinkPlayer() override;

  bool CaptureFrameToFile(const char* path) override;
  // Photos (rendererservicesphotos.cpp).
  bool RequestPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                           renderer::PhotoCaptureSink* sink) override;
  bool RequestViewpointPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                    const renderer::ViewpointHandle* viewpoint,
                                    renderer::PhotoCaptureSink* sink) override;
  void SetViewpointTarget(const renderer::ViewpointHandle* viewpoint, Texture* texture) override;
  uint32_t GetPhotoDisplayer(const renderer::MaterialListHandle* list, uint32_t element, uint32_t material, uint32_t texture,
                             renderer::PhotoAlbumHandle* album) override;
  void PhotoDisplayerSetAlbum(uint32_t handle, renderer::PhotoAlbumHandle* album) override;
  void PhotoDisplayerRefresh(uint32_t handle) override;
  void PhotoDisplayerSetPhotoId(uint32_t handle, int32_t id) override;
  int32_t PhotoDisplayerGetPhotoId(uint32_t handle) override;
  void PhotoDisplayerSetBorder(uint32_t handle, int32_t size, uint32_t colour) override;
  void PhotoDisplayerSetMosaic(uint32_t handle, int32_t on, int32_t rows, int32_t columns) override;
  void PhotoDisplayerSetMosaicCell(uint32_t handle, int32_t row, int32_t column, int32_t id) override;
  // Hands a photo capture the present has read to its sink: at the start
  // of the engine frame, on the thread that runs the scripts (the album is
  // theirs and has no lock).
  void DeliverPhotoCapture();

  // Script settings; the ones of the renderer instance do nothing before it
  // exists.
  void SetLodOffset(uint8_t offset) override;
  void SetScreenRatioKind(int32_t kind) override;
  int32_t GetScreenRatioKind() override;
  void GetRenderSurfaceSize(uint32_t* width, uint32_t* height) override;
  zev::PlyxHost* GetPlyxHost() override;
  uint32_t GetFrameCounter() override;
  renderer::RendererHandle* GetRendererHandle() override;
  bool PostRenderCommand(const DeferredCall* record) override;
  bool PostWorkerRenderCommand(const DeferredCall* record) override;
  void ReleaseRenderTarget(Texture** holder) override;
  void SetClearUncoveredScreen(bool on, uint32_t colour) override;
  // The frame's global zone table, emptied by NewFrame.
  bool AddGlobalZone(uint32_t channel, const GlobalZoneEntry& entry) override {
    return m_GlobalZones.Add(channel, entry);
  }
  uint32_t GetGlobalZoneCount(uint32_t channel) override { return m_GlobalZones.GetCount(channel); }
  const GlobalZoneTable& GetGlobalZones() const { return m_GlobalZones; }
  // Looks through the instance's materials for a "VideoPlayer" texture
  // whose video has a player (rendererservicesvisuals.cpp).
  renderer::VideoPlayerControl* FindVideoPlayer(renderer::InstanceHandle* instance) override;
  renderer::VolumeOwnerHandle* CreateVolumeOwner() override;
  void DestroyVolumeOwner(renderer::VolumeOwnerHandle* owner) override;
  void PlaceVolumeOwner(renderer::VolumeOwnerHandle* owner, BoundingVolume* volume, const mth::Matrix44& matrix,
                        const uint16_t* sectors,
                        uint32_t count) override;
  float GetVolumeOwnerLastSeen(renderer::VolumeOwnerHandle* owner) override;

  void NewFrame() override;
  float WaitRender() override;
  void SetCommandList(uint32_t index) override;
  bool QueueView(const renderer::RenderView& view) override;
  // The view's rectangle from fractions of the display's target.
  void ApplyViewport(renderer::RenderView& view, const float fractions[4]) override;
  void SetCurrentViewIndex(uint32_t index) override;
  bool IsRenderingCubeFace() override;
  // Viewpoints (core/frame/rendererservices.cpp).
  renderer::ViewpointHandle* CreateViewpoint() override;
  void DestroyViewpoint(renderer::ViewpointHandle* viewpoint) override;
  bool QueueViewpointView(const renderer::RenderView& view, const renderer::ViewpointFrame& frame) override;
  // ---- what a modifier shows (rendererservicesvisuals.cpp). The instance
  // pointer is the ViewOwner the modifier's GetVisual gives: a
  // VisualInstance (described as plain) or a light (described as another
  // class, its light type as type); anything else is not known.
  renderer::VisualHandle* GetVisualGeometry(renderer::InstanceHandle* instance, int32_t level) override;
  // Every change below to a visual instance or light (materials, pass,
  // bounds, initialisation, placement, rebuild, geometry) is posted to the
  // render thread on the command lists, applied in the order pushed (at
  // once without command lists), so the game thread never writes an owner
  // the render thread may be culling.
  void RefreshVisualMaterials(renderer::InstanceHandle* instance) override;
  bool DescribeVisualInstance(renderer::InstanceHandle* instance, VisualInstanceState* state) override;
  // A full Refresh: the instance is initialised from its visual.
  void InitVisualInstance(renderer::InstanceHandle* instance) override;
  // The pass byte, and display bit 0x40 as outsideMainPass says.
  void SetVisualRenderPass(renderer::InstanceHandle* instance, uint32_t pass, bool outsideMainPass) override;
  // The instance takes its visual's bounds again.
  void RefreshVisualInstance(renderer::InstanceHandle* instance) override;
  // The box of the visual itself, not the instance's own box.
  bool GetVisualBounds(renderer::InstanceHandle* instance, mth::Vector3* min, mth::Vector3* max) override;
  void SetVisualInstanceBounds(renderer::InstanceHandle* instance, const mth::Vector3& min, const mth::Vector3& max) override;
  void SetVisualTransform(renderer::InstanceHandle* instance, const Transform& transform) override;
  void VisualMaterialChanged(renderer::InstanceHandle* instance) override;
  // The visual drops its per-instance data and the draw state is rebuilt.
  void RebuildVisualInstance(renderer::InstanceHandle* instance) override;
  // The render flags follow the visual's geometry again.
  void VisualGeometryChanged(renderer::InstanceHandle* instance) override;
  // Placement in the cells of scene 0 whose indices are the sectors.
  void RegisterVisualInstance(renderer::InstanceHandle* instance, const uint16_t* sectors, uint32_t count) override;
  void UnregisterVisualInstance(renderer::InstanceHandle* instance) override;
  // Counts registration passes of the lights of the separately listed type
  // (wraps from 0xFFFFFFFF to 1).
  void CountSpriteInstance(renderer::InstanceHandle* instance) override;
  uint32_t GetListedApartRegistrations() const { return mu32_ListedApartRegistrations; }
  // List 0: the scene's unculled list; list 1: out of it.
  void QueueVisualUpdate(renderer::InstanceHandle* instance, uint32_t list) override;
  // ---- the instances of the visual modifiers (rendererservicesmodifiers.cpp):
  // plain VisualInstances whose visual and own list are preloader
  // references the instance holds.
  renderer::InstanceHandle* CreateModifierInstance() override;
  void DestroyModifierInstance(renderer::InstanceHandle* instance) override;
  void CopyModifierInstance(renderer::InstanceHandle* to, const renderer::InstanceHandle* from) override;
  bool GetModifierInstanceFields(const renderer::InstanceHandle* instance, ModifierInstanceFields* out) override;
  void SetModifierInstanceFields(renderer::InstanceHandle* instance, const ModifierInstanceFields& fields) override;
  void RequestInstanceVisual(renderer::InstanceHandle* instance, uint32_t key, uint32_t requester) override;
  void RequestInstanceMaterialList(renderer::InstanceHandle* instance, uint32_t key, uint32_t requester) override;
  bool ReadInstanceElement(renderer::InstanceHandle* instance, uint32_t kind, StreamReader& reader) override;
  void ResolveModifierInstance(renderer::InstanceHandle* instance, bool oldMaterials) override;
  renderer::VisualHandle* GetInstanceVisual(renderer::InstanceHandle* instance) override;
  renderer::MaterialListHandle* GetInstanceOwnMaterialList(renderer::InstanceHandle* instance) override;
  void SetInstanceVisual(renderer::InstanceHandle* instance, renderer::VisualHandle* visual) override;
  bool IsModifierInstanceDrawable(renderer::InstanceHandle* instance) override;
  bool PostInstanceProperty(renderer::InstanceHandle* instance, uint32_t property,
                            std::span<const std::byte> payload) override;
  void SetInstanceExtra(renderer::InstanceHandle* instance, const mth::Vector3& extra) override;
  // The bone map is built under the frame mutex (the render thread may be
  // drawing the instance); each pose goes to the render thread as a
  // request, so a frame draws with the pose it was handed.
  void BindInstanceSkeleton(renderer::InstanceHandle* instance, uint32_t boneCount, const mth::Matrix44* bones,
                            const mth::Matrix44* inverseBindPoses, const uint32_t* channelIds) override;
  void PoseInstanceSkeleton(renderer::InstanceHandle* instance, const mth::Matrix44* bones) override;
  renderer::MaterialListHandle* GetInstanceMaterialList(renderer::InstanceHandle* instance) override;
  uint32_t GetMaterialListCount(renderer::MaterialListHandle* list) override;
  uint32_t GetMaterialSoundTypeId(renderer::MaterialListHandle* list, uint32_t index) override;
  float GetRenderTimeStamp() override;
  bool PostMaterialRequest(const MaterialRequest& request) override;
  renderer::MaterialHandle* GetMaterialListEntry(renderer::MaterialListHandle* list, uint32_t index) override;
  uint32_t GetMaterialLayerCount(renderer::MaterialHandle* material) override;
  bool GetMaterialLayer(renderer::MaterialHandle* material, uint32_t layer, MaterialLayerInfo* out) override;
  int32_t GetMaterialInt(renderer::MaterialHandle* material, int32_t layer, uint32_t parameter) override;
  float GetMaterialFloat(renderer::MaterialHandle* material, int32_t layer, uint32_t parameter) override;
  renderer::MaterialHandle* GetInstanceSubMaterial(renderer::InstanceHandle* instance, uint16_t index) override;
  bool InstanceUsesMaterial(renderer::InstanceHandle* instance, uint32_t index) override;
  renderer::MaterialHandle* CreateInstanceMaterialCopy(renderer::InstanceHandle* instance, uint32_t index, renderer::MaterialHandle* source) override;
  void DeclareMaterialNeeded(renderer::MaterialHandle* material, bool needed) override;
  renderer::VertexModifierHandle* FindGeometryModifier(renderer::VisualHandle* geometry, uint32_t kind,
                                                      uint32_t n) override;
  uint8_t MeasureScreenRatio(const mth::Vector3& min, const mth::Vector3& max, const Transform& transform,
                             const renderer::CameraMatrix& camera) override;
  renderer::InstanceHandle* CreateBatchInstance(renderer::InstanceHandle* templateInstance, uint32_t capacity) override;
  void DestroyBatchInstance(renderer::InstanceHandle* batch) override;
  void PostBatchEntry(renderer::InstanceHandle* batch, uint32_t index, const Transform& transform, uint32_t colour) override;
  void PostBatchActiveCount(renderer::InstanceHandle* batch, uint32_t count) override;
  void PostBatchCapacity(renderer::InstanceHandle* batch, uint32_t capacity) override;
  // ---- the effect visuals modifiers own (rendererserviceseffects.cpp).
  renderer::InstanceHandle* CreateEffectVisual(uint32_t visualClass) override;
  void DestroyEffectVisual(renderer::InstanceHandle* instance) override;
  renderer::InstanceHandle* CreateEffectInstance(uint32_t visualClass) override;
  bool SetEffectKind(renderer::InstanceHandle* instance, uint32_t kind) override;
  uint32_t GetEffectKind(renderer::InstanceHandle* instance) override;
  bool ReadEffectBlock(renderer::InstanceHandle* instance, StreamReader& reader, uint32_t version) override;
  bool PostEffectCommand(renderer::InstanceHandle* instance, uint32_t operation, uint32_t code,
                         std::span<const std::byte> value) override;
  int32_t GetEffectInt(renderer::InstanceHandle* instance, uint32_t code) override;
  float GetEffectFloat(renderer::InstanceHandle* instance, uint32_t code) override;
  uint32_t GetTrailBoneMode(renderer::InstanceHandle* instance, uint32_t n) override;
  void SetEffectFrame(renderer::InstanceHandle* instance, uint32_t flags, const mth::Vector3& min, const mth::Vector3& max,
                      const mth::Vector3& centre) override;
  void PostEffectOwnerMatrix(renderer::InstanceHandle* instance, const mth::Matrix44& matrix) override;
  bool SetLensFlare(renderer::InstanceHandle* instance, const LensFlareRecord& record) override;
  // Once its references are resolved, an effect instance's visual hands
  // the textures it holds to the texture registry (a lens flare's element
  // textures), which uploads them (rendererserviceseffects.cpp).
  void PrepareEffectInstance(renderer::InstanceHandle* instance);
  void RequestTexture(uint32_t key, Texture** holder) override;
  void ReleaseTexture(Texture** holder) override;
  void StopSharingRenderTarget(Texture* texture) override;
  bool IsTextureReady(const Texture* texture) override;
  void RegisterTexture(Texture* texture) override;
  bool GetTextureSize(const Texture* texture, uint32_t* width, uint32_t* height) override;
  Texture* CreateTextureFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height) override;
  PlyxVertexPool* CreatePlyxVertexPool() override;
  void DestroyPlyxVertexPool(PlyxVertexPool* pool) override;
  renderer::MovieProjectorHandle* CreateMovieProjector(MovieSurfaceSink* sink) override;
  void DestroyMovieProjector(renderer::MovieProjectorHandle* projector) override;
  void SetMovieProjectorSurface(renderer::MovieProjectorHandle* projector, uint32_t word, uint32_t visualKey, float width,
                                float height) override;
  renderer::InstanceHandle* GetMovieProjectorInstance(renderer::MovieProjectorHandle* projector) override;
  void SetMovieProjectorBackground(renderer::MovieProjectorHandle* projector, bool on) override;
  uint32_t Render(uint32_t windowIndex, uint32_t offscreen) override;
  void Lock() override;
  void Unlock() override;
  bool IsLockedByCurrentThread() override;
  // Images of the main view's 2D renderer (none before it is made).
  void SetScreenImage(Texture* texture, float x, float y, float width, float height, uint32_t colour) override;
  void RemoveScreenImages(const Texture* texture) override;
  void ClearScreenImages() override;
  // The visibility manager's queued changes.
  void ApplyPending() override;
  // Mode 1 (own render thread) of the renderer that exists.
  uint32_t IsThreaded() override;
  // The world's sector-active table, kept here for culling.
  void SetSectorTable(const uint8_t* active256) override;
  uint32_t IsSectorActive(uint32_t sector) override;

  // The on-screen text store (screentextservice.cpp).
  void TickLines(float seconds) override;
  void TextInit() override;
  void TextShutdown() override;
  void TextReset() override;
  int32_t TextSetLine(int32_t index, const uint16_t* text, const float position[3], float lifetime, uint32_t group,
                      uint32_t viewport) override;
  void TextFreeLine(int32_t index) override;
  const uint16_t* TextGetLine(int32_t index) override;
  int32_t TextSetLineVisible(int32_t index, int32_t mode) override;
  void TextInsert(int32_t index, int32_t position, const uint16_t* text) override;
  void TextInsertLine(int32_t target, int32_t position, int32_t source) override;
  void TextSetOrder(int32_t index, uint32_t order) override;
  void TextSetViewport(int32_t index, uint32_t viewport) override;
  void TextSetAnchor(int32_t index, const Transform* anchor, uint32_t flags) override;
  uint32_t TextSetVisibleGroups(uint32_t set, uint32_t clear) override;
  uint32_t TextSetSecondPassGroups(uint32_t set, uint32_t clear) override;
  int32_t TextSetBank(const renderer::MaterialListHandle* bank) override;
  int32_t TextAddSegment(const float start[3], const float end[3], float width, uint32_t colour, uint32_t font,
                         uint32_t glyph, float lifetime, uint32_t group, uint32_t viewport) override;

  RenderSettings* CreateRenderSettings() override;
  bool LoadRenderSettings(RenderSettings* settings, StreamReader& reader, uint32_t* version) override;
  void ReleaseRenderSettings(RenderSettings* settings) override;

  // Takes an instance out of the cells and the unculled list at once,
  // before it is destroyed (the cells' removal looks at its kind).
  static void LeaveScene(Renderer* renderer, VisualInstance* shown);

 private:
  ScreenText* ServiceText();
  // The context of the renderer served (null without one).
  RenderContext* Context() const;
  // The source the textures asked for here come from: the renderer's
  // build target's (none without a renderer).
  TextureSourceInterface* Textures() const;

  Renderer* mp_Renderer = nullptr;
  // Set while mp_Renderer is the one Startup made.
  bool mb_Started = false;
  // The on-screen text of the scripts (TextInit to TextShutdown).
  ScreenText m_ScreenText;
  // One byte per sector, 1 while it is drawn; until the world writes the
  // table every sector is.
  uint8_t mau8_SectorActive[256];
  uint32_t mu32_ListedApartRegistrations = 0;
  // Start choices given before the renderer exists (options and the
  // configuration), handed to the renderer the services start.
  std::atomic<bool> mb_HighResShadows{false};
  std::atomic<int32_t> ms32_ScreenRatioKind{3};
  // Written and emptied on the engine frame's thread only.
  GlobalZoneTable m_GlobalZones;
  // The textures viewpoints draw into, by viewpoint, for their photos: set
  // by the render thread as viewpoints take and drop targets, read by the
  // engine asking for a capture.
  std::mutex m_ViewpointTargetLock;
  std::vector<std::pair<const renderer::ViewpointHandle*, Texture*>> m_ViewpointTargets;
};

extern com::ClassDescriptor g_RendererServicesDescriptor;

}  // namespace zev
