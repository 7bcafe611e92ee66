#pragma once
// Quiet implementations of the service interfaces above the kernel for the
// kernel's tests: every operation does nothing and answers 0, false or
// null. A test double derives from one and overrides what it records.
//
// Doubles that a test binds for its own length are registered by name and
// bound through the registry as the shell binds the real services:
//
//   class Renderer final : public ksvc::Registered<Renderer, ksvc::RendererStub> {
//    public:
//     static constexpr const char* kImplementationName = "mytest::Renderer";
//     void SetWhiteAmbient(int32_t on) override { m_On = on; }
//     int32_t m_On = 0;
//   };
//   ksvc::ScopedService<Renderer> renderer("renderer::ServicesInterface");
//   ... renderer->m_On ...
//
// The binding ends with the scope: the double is deleted and the interface
// pointer is null again.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/services/graphics.h"
#include "kernel/services/materials.h"
#include "kernel/services/plyx.h"
#include "kernel/services/qelservices.h"
#include "kernel/services/renderer.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/visibility.h"
#include "kernel/services/window.h"
#include "kernel/services/world.h"

namespace ksvc {

class SoundStub : public sound::ServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<sound::ServicesInterface>(this, id); }
  void Create(uint32_t, trace::ChannelLog*) override {}
  bool Exists() override { return false; }
  bool IsStarted() override { return false; }
  uint32_t GetErrorText(char*, uint32_t) override { return 0; }
  void Shutdown() override {}
  void ReadSettings() override {}
  void ApplySettings() override {}
  void AddFlags(uint32_t) override {}
  slib::Engine* GetLibrary() override { return nullptr; }
  void EarlyUpdate(uint32_t) override {}
  void LateUpdate(uint32_t, float) override {}
  void ResetForWorldSwitch() override {}
  void RefreshDescriptors() override {}
  void PrepareStreamDescriptors() override {}
  void CreateNetworkStates() override {}
  void UpdateNetworks() override {}
  void DestroyNetworkStates() override {}
};

class StorageStub : public storage::ServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<storage::ServicesInterface>(this, id); }
  bool InitLoader() override { return false; }
  void FreeLoaderThreadContexts() override {}
};

class ReflectionStub : public reflx::IdentifiableServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<reflx::IdentifiableServicesInterface>(this, id);
  }
  void RegisterScalarType(uint32_t, reflx::ScalarWriter, reflx::ScalarReader) override {}
  void RegisterContainerKind(uint32_t, reflx::ContainerWriter, reflx::ContainerReader, reflx::ContainerVisitor) override {}
  reflx::ScalarReader GetScalarReader(uint32_t) override { return nullptr; }
  reflx::ScalarWriter GetScalarWriter(uint32_t) override { return nullptr; }
  reflx::ContainerReader GetContainerReader(uint32_t) override { return nullptr; }
  reflx::ContainerWriter GetContainerWriter(uint32_t) override { return nullptr; }
  reflx::ContainerVisitor GetContainerVisitor(uint32_t) override { return nullptr; }
  bool ReadObject(void*, data::ChunkReader&, const data::ChunkHeader&, uint32_t, data::ChunkWriter*) override {
    return false;
  }
  void WriteObject(const void*, data::ChunkWriter&, uint32_t, uint32_t, uint32_t) override {}
  void VisitObject(void*, uint32_t, uint32_t, reflx::ObjectVisitor*, uint32_t) override {}
  bool ReadReflection(void*, ResourceStream*, const expo::ChunkHeader&, uint32_t, uint32_t) override { return false; }
};

class SaveStub : public savegame::SaveInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<savegame::SaveInterface>(this, id); }
  void SetDefaultStrings(const char*, const char16_t*, const char16_t*, const char16_t*, big::Key, uint32_t) override {}
  bool IsBusy() override { return false; }
  bool ReadSave(const char*, std::span<std::byte>) override { return false; }
  bool WriteSave(const char*, std::span<const std::byte>) override { return false; }
  void Update() override {}
};

class AwardStub : public award::ManagerInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<award::ManagerInterface>(this, id); }
  void Start() override {}
  int32_t LanguageFromUserLocale() override { return 33; }
  void Update() override {}
};

class ScriptStub : public script::ServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<script::ServicesInterface>(this, id); }
  bool CreateManager() override { return false; }
  void ScanLibraries() override {}
  void LoadLibraries(uint32_t) override {}
  void UnloadLibraries(uint32_t) override {}
  void ReleaseUniverse() override {}
  void StepUniverse(float /*step*/) override {}
  void DeleteManager() override {}
  void LoadNativeLibrary() override {}
  bool RegisterValueTypes() override { return false; }
  bool IsUniverseValid(big::Key) override { return false; }
  void FreeInstances() override {}
  void ReleaseModels() override {}
  void ReloadInstances() override {}
  void FreeEngineData() override {}
  void RegisterInternalTables() override {}
  void FreeInternalTables() override {}
  void RegisterFunctionLibraries() override {}
  void SetDeferredSort(bool) override {}
  uint32_t GetFunctionCount() override { return 0; }
  const script::FunctionRecord* GetFunction(uint32_t) override { return nullptr; }
  const char* GetLastNativeLibraryName() override { return nullptr; }
  Modifier* GetModifier(Gao*, uint32_t, uint32_t) override { return nullptr; }
  script::NativeScriptModel* FindFunctionModel(const char*) override { return nullptr; }
  bool ResolveCallReference(script::CallReferenceHandle*, Modifier*) override { return false; }
  uint32_t GetInstanceModelWord(Modifier*) override { return 0; }
  script::SharedObjectHandle* AcquireSharedObject(Modifier*) override { return nullptr; }
  script::RegistryMemberHandle* GetRegistryMember() override { return nullptr; }
  uint8_t GetInstanceByte(Modifier*) override { return 0; }
  ModifierCallback* AddObjectCallback(Modifier*, void*, uint32_t, void*) override { return nullptr; }
  GlobalCallback* AddGlobalCallback(uint32_t, Modifier*, void*) override { return nullptr; }
  void CallObjectCallbacks(Modifier*, uint32_t, void*) override {}
  void RemoveObjectCallback(ModifierCallback*) override {}
  void RemoveGlobalCallbacksOf(Modifier*) override {}
  void RemoveGlobalCallback(GlobalCallback*) override {}
};

// The answers of a renderer with nothing to render, one stub per role of
// the renderer's services (kernel/services/renderer/*.h). Each stub
// completes its role on top of Base: a test that fakes one role derives
// from that role's stub alone (RoleStub<...>), and RendererStub stacks them
// all over the whole interface.
template <class Base>
class SetupStubOf : public Base {
 public:
  void Startup() override {}
  void Shutdown() override {}
  bool Init(win32::HWND, uint32_t, uint32_t) override { return false; }
  void FlushRegistry() override {}
  void SetTextureBudget(int32_t, int32_t) override {}
  void SetWhiteAmbient(int32_t) override {}
  void SetDefaultFieldOfView(float) override {}
  void SetVerticalFieldOfView(uint32_t) override {}
  void UpdateVideoManager() override {}
  // A renderer with nothing to render: no frame, no visual instances, no
  // text slots, no render settings.
  void UpdateTextures() override {}
  void CreateTouchPointOverlay() override {}
  void SetHighResShadows(int32_t /*on*/) override {}
  void SetRenderPath(int32_t /*path*/) override {}
  RenderSettings* CreateRenderSettings() override { return nullptr; }
  bool LoadRenderSettings(RenderSettings* /*settings*/, StreamReader& /*reader*/, uint32_t* /*version*/) override {
    return false;
  }
  void ReleaseRenderSettings(RenderSettings* /*settings*/) override {}
  void SetLodOffset(uint8_t /*offset*/) override {}
  void SetScreenRatioKind(int32_t /*kind*/) override {}
  int32_t GetScreenRatioKind() override { return 3; }
  void SetClearUncoveredScreen(bool /*on*/, uint32_t /*colour*/) override {}
};

template <class Base>
class FrameStubOf : public Base {
 public:
  void NewFrame() override {}
  float WaitRender() override { return 0.0f; }
  uint32_t Render(uint32_t /*windowIndex*/, uint32_t /*offscreen*/) override { return 0; }
  void Lock() override {}
  void Unlock() override {}
  bool IsLockedByCurrentThread() override { return false; }
  void ApplyPending() override {}
  void TickLines(float /*seconds*/) override {}
  bool CaptureFrameToFile(const char* /*path*/) override { return false; }
  void UpdateBinkPlayer() override {}
  uint32_t IsThreaded() override { return 0; }
  void SetSectorTable(const uint8_t* /*active256*/) override {}
  uint32_t IsSectorActive(uint32_t /*sector*/) override { return 0; }
  bool AddGlobalZone(uint32_t /*channel*/, const renderer::FrameInterface::GlobalZoneEntry& /*entry*/) override { return false; }
  uint32_t GetGlobalZoneCount(uint32_t /*channel*/) override { return 0; }
  void GetRenderSurfaceSize(uint32_t* width, uint32_t* height) override {
    *width = 0;
    *height = 0;
  }
  zev::PlyxHost* GetPlyxHost() override { return nullptr; }
  uint32_t GetFrameCounter() override { return 0; }
  renderer::RendererHandle* GetRendererHandle() override { return nullptr; }
  bool PostRenderCommand(const DeferredCall* /*record*/) override { return false; }
  bool PostWorkerRenderCommand(const DeferredCall* /*record*/) override { return false; }
};

template <class Base>
class ViewsStubOf : public Base {
 public:
  void SetCommandList(uint32_t /*index*/) override {}
  bool QueueView(const renderer::RenderView& /*view*/) override { return false; }
  void ApplyViewport(renderer::RenderView& /*view*/, const float /*fractions*/[4]) override {}
  void SetCurrentViewIndex(uint32_t /*index*/) override {}
  bool IsRenderingCubeFace() override { return false; }
  renderer::ViewpointHandle* CreateViewpoint() override { return nullptr; }
  void DestroyViewpoint(renderer::ViewpointHandle* /*viewpoint*/) override {}
  bool QueueViewpointView(const renderer::RenderView& /*view*/, const renderer::ViewpointFrame& /*frame*/) override {
    return false;
  }
  uint8_t MeasureScreenRatio(const mth::Vector3& /*min*/, const mth::Vector3& /*max*/, const Transform& /*transform*/,
                             const renderer::CameraMatrix& /*camera*/) override {
    return 0;
  }
  renderer::VolumeOwnerHandle* CreateVolumeOwner() override { return nullptr; }
  void DestroyVolumeOwner(renderer::VolumeOwnerHandle* /*owner*/) override {}
  void PlaceVolumeOwner(renderer::VolumeOwnerHandle* /*owner*/, BoundingVolume* /*volume*/, const mth::Matrix44& /*matrix*/,
                        const uint16_t* /*sectors*/, uint32_t /*count*/) override {}
  float GetVolumeOwnerLastSeen(renderer::VolumeOwnerHandle* /*owner*/) override { return 0.0f; }
};

template <class Base>
class VisualsStubOf : public Base {
 public:
  renderer::VisualHandle* GetVisualGeometry(renderer::InstanceHandle* /*instance*/, int32_t /*level*/) override {
    return nullptr;
  }
  void RefreshVisualMaterials(renderer::InstanceHandle* /*instance*/) override {}
  bool DescribeVisualInstance(renderer::InstanceHandle* /*instance*/, renderer::VisualsInterface::VisualInstanceState* /*state*/) override { return false; }
  void InitVisualInstance(renderer::InstanceHandle* /*instance*/) override {}
  void SetVisualRenderPass(renderer::InstanceHandle* /*instance*/, uint32_t /*pass*/, bool /*outsideMainPass*/) override {}
  void RefreshVisualInstance(renderer::InstanceHandle* /*instance*/) override {}
  bool GetVisualBounds(renderer::InstanceHandle* /*instance*/, mth::Vector3* /*min*/, mth::Vector3* /*max*/) override { return false; }
  void SetVisualInstanceBounds(renderer::InstanceHandle* /*instance*/, const mth::Vector3& /*min*/, const mth::Vector3& /*max*/) override {}
  void SetVisualTransform(renderer::InstanceHandle* /*instance*/, const Transform& /*transform*/) override {}
  void VisualMaterialChanged(renderer::InstanceHandle* /*instance*/) override {}
  void RebuildVisualInstance(renderer::InstanceHandle* /*instance*/) override {}
  void VisualGeometryChanged(renderer::InstanceHandle* /*instance*/) override {}
  void RegisterVisualInstance(renderer::InstanceHandle* /*instance*/, const uint16_t* /*sectors*/, uint32_t /*count*/) override {}
  void UnregisterVisualInstance(renderer::InstanceHandle* /*instance*/) override {}
  void CountSpriteInstance(renderer::InstanceHandle* /*instance*/) override {}
  void QueueVisualUpdate(renderer::InstanceHandle* /*instance*/, uint32_t /*list*/) override {}
  renderer::InstanceHandle* CreateBatchInstance(renderer::InstanceHandle* /*templateInstance*/, uint32_t /*capacity*/) override { return nullptr; }
  void DestroyBatchInstance(renderer::InstanceHandle* /*batch*/) override {}
  void PostBatchEntry(renderer::InstanceHandle* /*batch*/, uint32_t /*index*/, const Transform& /*transform*/,
                      uint32_t /*colour*/) override {}
  void PostBatchActiveCount(renderer::InstanceHandle* /*batch*/, uint32_t /*count*/) override {}
  void PostBatchCapacity(renderer::InstanceHandle* /*batch*/, uint32_t /*capacity*/) override {}
};

template <class Base>
class ScreenStubOf : public Base {
 public:
  void SetScreenImage(Texture* /*texture*/, float /*x*/, float /*y*/, float /*width*/, float /*height*/,
                      uint32_t /*colour*/) override {}
  void RemoveScreenImages(const Texture* /*texture*/) override {}
  void ClearScreenImages() override {}
  void TextInit() override {}
  void TextShutdown() override {}
  void TextReset() override {}
  int32_t TextSetLine(int32_t /*index*/, const uint16_t* /*text*/, const float /*position*/[3], float /*lifetime*/,
                      uint32_t /*group*/, uint32_t /*viewport*/) override {
    return -1;
  }
  void TextFreeLine(int32_t /*index*/) override {}
  const uint16_t* TextGetLine(int32_t /*index*/) override { return nullptr; }
  int32_t TextSetLineVisible(int32_t /*index*/, int32_t /*mode*/) override { return 0; }
  void TextInsert(int32_t /*index*/, int32_t /*position*/, const uint16_t* /*text*/) override {}
  void TextInsertLine(int32_t /*target*/, int32_t /*position*/, int32_t /*source*/) override {}
  void TextSetOrder(int32_t /*index*/, uint32_t /*order*/) override {}
  void TextSetViewport(int32_t /*index*/, uint32_t /*viewport*/) override {}
  void TextSetAnchor(int32_t /*index*/, const Transform* /*anchor*/, uint32_t /*flags*/) override {}
  uint32_t TextSetVisibleGroups(uint32_t /*set*/, uint32_t /*clear*/) override { return 0; }
  uint32_t TextSetSecondPassGroups(uint32_t /*set*/, uint32_t /*clear*/) override { return 0; }
  int32_t TextSetBank(const renderer::MaterialListHandle* /*bank*/) override { return 0; }
  int32_t TextAddSegment(const float /*start*/[3], const float /*end*/[3], float /*width*/, uint32_t /*colour*/,
                         uint32_t /*font*/, uint32_t /*glyph*/, float /*lifetime*/, uint32_t /*group*/,
                         uint32_t /*viewport*/) override {
    return -1;
  }
};

template <class Base>
class PhotosStubOf : public Base {
 public:
  bool RequestPhotoCapture(int32_t /*x*/, int32_t /*y*/, uint32_t /*width*/, uint32_t /*height*/,
                           renderer::PhotoCaptureSink* /*sink*/) override {
    return false;
  }
  bool RequestViewpointPhotoCapture(int32_t /*x*/, int32_t /*y*/, uint32_t /*width*/, uint32_t /*height*/,
                                    const renderer::ViewpointHandle* /*viewpoint*/,
                                    renderer::PhotoCaptureSink* /*sink*/) override {
    return false;
  }
  void SetViewpointTarget(const renderer::ViewpointHandle* /*viewpoint*/, Texture* /*texture*/) override {}
  uint32_t GetPhotoDisplayer(const renderer::MaterialListHandle* /*list*/, uint32_t /*element*/, uint32_t /*material*/, uint32_t /*texture*/,
                             renderer::PhotoAlbumHandle* /*album*/) override {
    return 0;
  }
  void PhotoDisplayerSetAlbum(uint32_t /*handle*/, renderer::PhotoAlbumHandle* /*album*/) override {}
  void PhotoDisplayerRefresh(uint32_t /*handle*/) override {}
  void PhotoDisplayerSetPhotoId(uint32_t /*handle*/, int32_t /*id*/) override {}
  int32_t PhotoDisplayerGetPhotoId(uint32_t /*handle*/) override { return -1; }
  void PhotoDisplayerSetBorder(uint32_t /*handle*/, int32_t /*size*/, uint32_t /*colour*/) override {}
  void PhotoDisplayerSetMosaic(uint32_t /*handle*/, int32_t /*on*/, int32_t /*rows*/, int32_t /*columns*/) override {}
  void PhotoDisplayerSetMosaicCell(uint32_t /*handle*/, int32_t /*row*/, int32_t /*column*/, int32_t /*id*/) override {}
};

template <class Base>
class ModifierInstancesStubOf : public Base {
 public:
  renderer::InstanceHandle* CreateModifierInstance() override { return nullptr; }
  void DestroyModifierInstance(renderer::InstanceHandle* /*instance*/) override {}
  void CopyModifierInstance(renderer::InstanceHandle* /*to*/, const renderer::InstanceHandle* /*from*/) override {}
  bool GetModifierInstanceFields(const renderer::InstanceHandle* /*instance*/, renderer::ModifierInstancesInterface::ModifierInstanceFields* /*out*/) override { return false; }
  void SetModifierInstanceFields(renderer::InstanceHandle* /*instance*/, const renderer::ModifierInstancesInterface::ModifierInstanceFields& /*fields*/) override {}
  void RequestInstanceVisual(renderer::InstanceHandle* /*instance*/, uint32_t /*key*/, uint32_t /*requester*/) override {}
  void RequestInstanceMaterialList(renderer::InstanceHandle* /*instance*/, uint32_t /*key*/, uint32_t /*requester*/) override {}
  bool ReadInstanceElement(renderer::InstanceHandle* /*instance*/, uint32_t /*kind*/, StreamReader& /*reader*/) override { return false; }
  void ResolveModifierInstance(renderer::InstanceHandle* /*instance*/, bool /*oldMaterials*/) override {}
  void BindInstanceSkeleton(renderer::InstanceHandle* /*instance*/, uint32_t /*boneCount*/, const mth::Matrix44* /*bones*/,
                            const mth::Matrix44* /*inverseBindPoses*/, const uint32_t* /*channelIds*/) override {}
  void PoseInstanceSkeleton(renderer::InstanceHandle* /*instance*/, const mth::Matrix44* /*bones*/) override {}
  bool IsModifierInstanceDrawable(renderer::InstanceHandle* /*instance*/) override { return false; }
  bool PostInstanceProperty(renderer::InstanceHandle* /*instance*/, uint32_t /*property*/,
                            std::span<const std::byte> /*payload*/) override {
    return false;
  }
  renderer::VisualHandle* GetInstanceVisual(renderer::InstanceHandle* /*instance*/) override { return nullptr; }
  renderer::MaterialListHandle* GetInstanceOwnMaterialList(renderer::InstanceHandle* /*instance*/) override { return nullptr; }
  void SetInstanceVisual(renderer::InstanceHandle* /*instance*/, renderer::VisualHandle* /*visual*/) override {}
  void SetInstanceExtra(renderer::InstanceHandle* /*instance*/, const mth::Vector3& /*extra*/) override {}
  renderer::MaterialListHandle* GetInstanceMaterialList(renderer::InstanceHandle* /*instance*/) override { return nullptr; }
  uint32_t GetMaterialListCount(renderer::MaterialListHandle* /*list*/) override { return 0; }
  uint32_t GetMaterialSoundTypeId(renderer::MaterialListHandle* /*list*/, uint32_t /*index*/) override { return 0; }
  float GetRenderTimeStamp() override { return 0.0f; }
};

template <class Base>
class InstanceMaterialsStubOf : public Base {
 public:
  bool PostMaterialRequest(const renderer::InstanceMaterialsInterface::MaterialRequest& /*request*/) override { return false; }
  renderer::MaterialHandle* GetMaterialListEntry(renderer::MaterialListHandle* /*list*/, uint32_t /*index*/) override { return nullptr; }
  uint32_t GetMaterialLayerCount(renderer::MaterialHandle* /*material*/) override { return 0; }
  bool GetMaterialLayer(renderer::MaterialHandle* /*material*/, uint32_t /*layer*/, renderer::InstanceMaterialsInterface::MaterialLayerInfo* /*out*/) override { return false; }
  int32_t GetMaterialInt(renderer::MaterialHandle* /*material*/, int32_t /*layer*/, uint32_t /*parameter*/) override { return -1; }
  float GetMaterialFloat(renderer::MaterialHandle* /*material*/, int32_t /*layer*/, uint32_t /*parameter*/) override { return -1.0f; }
  renderer::MaterialHandle* GetInstanceSubMaterial(renderer::InstanceHandle* /*instance*/, uint16_t /*index*/) override { return nullptr; }
  bool InstanceUsesMaterial(renderer::InstanceHandle* /*instance*/, uint32_t /*index*/) override { return false; }
  renderer::MaterialHandle* CreateInstanceMaterialCopy(renderer::InstanceHandle* /*instance*/, uint32_t /*index*/, renderer::MaterialHandle* /*source*/) override {
    return nullptr;
  }
  void DeclareMaterialNeeded(renderer::MaterialHandle* /*material*/, bool /*needed*/) override {}
  renderer::VertexModifierHandle* FindGeometryModifier(renderer::VisualHandle* /*geometry*/, uint32_t /*kind*/,
                                                      uint32_t /*n*/) override {
    return nullptr;
  }
};

template <class Base>
class EffectsStubOf : public Base {
 public:
  renderer::InstanceHandle* CreateEffectVisual(uint32_t /*visualClass*/) override { return nullptr; }
  void DestroyEffectVisual(renderer::InstanceHandle* /*instance*/) override {}
  renderer::InstanceHandle* CreateEffectInstance(uint32_t /*visualClass*/) override { return nullptr; }
  bool SetEffectKind(renderer::InstanceHandle* /*instance*/, uint32_t /*kind*/) override { return false; }
  uint32_t GetEffectKind(renderer::InstanceHandle* /*instance*/) override { return 0; }
  bool ReadEffectBlock(renderer::InstanceHandle* /*instance*/, StreamReader& /*reader*/, uint32_t /*version*/) override { return false; }
  bool PostEffectCommand(renderer::InstanceHandle* /*instance*/, uint32_t /*operation*/, uint32_t /*code*/,
                         std::span<const std::byte> /*value*/) override {
    return false;
  }
  int32_t GetEffectInt(renderer::InstanceHandle* /*instance*/, uint32_t /*code*/) override { return 0; }
  float GetEffectFloat(renderer::InstanceHandle* /*instance*/, uint32_t /*code*/) override { return 0.0f; }
  uint32_t GetTrailBoneMode(renderer::InstanceHandle* /*instance*/, uint32_t /*n*/) override { return 0; }
  void SetEffectFrame(renderer::InstanceHandle* /*instance*/, uint32_t /*flags*/, const mth::Vector3& /*min*/, const mth::Vector3& /*max*/,
                      const mth::Vector3& /*centre*/) override {}
  void PostEffectOwnerMatrix(renderer::InstanceHandle* /*instance*/, const mth::Matrix44& /*matrix*/) override {}
  bool SetLensFlare(renderer::InstanceHandle* /*instance*/, const renderer::EffectsInterface::LensFlareRecord& /*record*/) override { return false; }
};

template <class Base>
class TexturesStubOf : public Base {
 public:
  void RequestTexture(uint32_t /*key*/, Texture** /*holder*/) override {}
  void ReleaseTexture(Texture** /*holder*/) override {}
  void StopSharingRenderTarget(Texture* /*texture*/) override {}
  bool IsTextureReady(const Texture* /*texture*/) override { return false; }
  void RegisterTexture(Texture* /*texture*/) override {}
  bool GetTextureSize(const Texture* /*texture*/, uint32_t* /*width*/, uint32_t* /*height*/) override { return false; }
  Texture* CreateTextureFromPixels(const uint32_t* /*pixels*/, uint32_t /*width*/, uint32_t /*height*/) override {
    return nullptr;
  }
  void ReleaseRenderTarget(Texture** /*holder*/) override {}
};

template <class Base>
class VideoStubOf : public Base {
 public:
  zev::PlyxVertexPool* CreatePlyxVertexPool() override { return nullptr; }
  void DestroyPlyxVertexPool(zev::PlyxVertexPool* /*pool*/) override {}
  renderer::MovieProjectorHandle* CreateMovieProjector(renderer::VideoInterface::MovieSurfaceSink* /*sink*/) override { return nullptr; }
  void DestroyMovieProjector(renderer::MovieProjectorHandle* /*projector*/) override {}
  void SetMovieProjectorSurface(renderer::MovieProjectorHandle* /*projector*/, uint32_t /*word*/, uint32_t /*visualKey*/,
                                float /*width*/, float /*height*/) override {}
  renderer::InstanceHandle* GetMovieProjectorInstance(renderer::MovieProjectorHandle* /*projector*/) override { return nullptr; }
  void SetMovieProjectorBackground(renderer::MovieProjectorHandle* /*projector*/, bool /*on*/) override {}
  renderer::VideoPlayerControl* FindVideoPlayer(renderer::InstanceHandle* /*instance*/) override { return nullptr; }
};

// One role as a component of its own: binding it under the renderer
// services' name fills that role's pointer and no other.
template <class Role>
class RoleComponent : public com::Component, public Role {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Role>(this, id); }
};
template <template <class> class StubOf, class Role>
using RoleStub = StubOf<RoleComponent<Role>>;

class RendererStub : public SetupStubOf<FrameStubOf<ViewsStubOf<VisualsStubOf<ScreenStubOf<PhotosStubOf<ModifierInstancesStubOf<InstanceMaterialsStubOf<EffectsStubOf<TexturesStubOf<VideoStubOf<renderer::ServicesInterface>>>>>>>>>>> {
 public:
  void* FindInterface(com::InterfaceId id) override { return renderer::AnswerForServices(this, id); }
};

class MaterialsStub : public materials::ServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<materials::ServicesInterface>(this, id); }
  bool HasTextureTaskList() override { return false; }
  uint32_t GetTextureTaskCount() override { return 0; }
  task::Task* GetTextureTask(uint32_t) override { return nullptr; }
  void RemoveTextureTask(uint32_t) override {}
  void RegisterUVModifierNames() override {}
  void FreeUVModifierNames() override {}
  bool InitVertexModifierKinds() override { return false; }
  void ShutdownVertexModifierKinds() override {}
  void RequestMaterialList(big::Key, renderer::MaterialListHandle**, big::Key) override {}
  void ReleaseMaterialList(renderer::MaterialListHandle*) override {}
};

class GraphicsStub : public graphics::ServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<graphics::ServicesInterface>(this, id); }
  bool CreateDevice(const graphics::DeviceParameters&) override { return false; }
  void SetDeviceTimer(graphics::DeviceTimer*) override {}
  void GetDesktopResolution(uint32_t* width, uint32_t* height) override { *width = *height = 0; }
  bool IsWindowed() override { return false; }
  void InitShaders() override {}
  void ShutdownShaders() override {}
  float GetRefreshRate() override { return 0; }
  void SetBlackFrames(uint32_t) override {}
  float GetDisplayFactor() override { return 0; }
  void SetDisplayFactor(float) override {}
  uint32_t GetDisplayModeCount() override { return 0; }
  bool GetDisplayMode(uint32_t, graphics::DisplayMode*) override { return false; }
};

class WindowStub : public app::WindowInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<app::WindowInterface>(this, id); }
  bool IsGameWindowActive() override { return false; }
  void PostCloseToGameWindow() override {}
  bool GetActiveWindowSizes(int32_t*, int32_t*, int32_t*, int32_t*) override { return false; }
};

// The answers of a world with nothing loaded, one stub per role of the
// world manager (kernel/services/world/*.h); WorldStub stacks them all
// over the whole interface.
template <class Base>
class WorldLifecycleStubOf : public Base {
 public:
  bool Create() override { return true; }
  void Stop() override {}
  void StopLoadingThread() override {}
  void FreeGlobalCallbacks() override {}
  void FreeHandleBlocks() override {}
  void ReadProjectId() override {}
  void DeselectProject() override {}
  void ApplyProjectSettings(int32_t) override {}
  void AttachWindow(win32::HWND) override {}
  uint32_t LoadGroup(big::Key, bool, big::Key) override { return 0; }
  void PlatformTeardown() override {}
  void SetPlatformKind(uint32_t) override {}
  void InitReaperCastParams() override {}
  void Start() override {}
  void ClearFlags(uint32_t) override {}
};

template <class Base>
class WorldObjectsStubOf : public Base {
 public:
  bool CreateObjectPool(uint32_t) override { return false; }
  void DestroyObjectPool() override {}
  void InitObjectRuntime() override {}
  void FreeObjectRuntime() override {}
  bool CreateEnvironmentSettings() override { return false; }
  void DestroyEnvironmentSettings() override {}
  void RegisterModifierKinds() override {}
  void FreeModifierKinds() override {}
  void DeleteScreenPass() override {}
  void FreeListBuffers() override {}
  void FreeThreeWordBuffer() override {}
};

template <class Base>
class WorldFrameStubOf : public Base {
 public:
  void UpdateFrame() override {}
  world::View* GetView(uint32_t) override { return nullptr; }
  void ResetView(world::View*) override {}
  uint32_t GetEngineFlags() override { return 0; }
  void SetVideoOwnsScreen(bool) override {}
  bool IsVideoOwningScreen() override { return false; }
  void LockRender() override {}
  void UnlockRender() override {}
  void QueueViews() override {}
};

template <class Base>
class WorldSettingsStubOf : public Base {
 public:
  void SetVerticalCentering(int32_t) override {}
  void SetApplyPass(float, int32_t) override {}
  void SetLanguages() override {}
  void SetVoiceLanguage(int32_t) override {}
  void SetTextLanguage(int32_t) override {}
  int32_t GetTextLanguage() override { return 0; }
  int32_t GetVoiceLanguage() override { return 0; }
};

template <class Base>
class WorldLoadingStubOf : public Base {
 public:
  uint32_t LoadDynamicGroup(big::Key) override { return 0; }
  void CancelPreload() override {}
  void ForceCancelPreload() override {}
  int32_t GetLoadingState() override { return 0; }
  void StopLoad() override {}
  void SetLoadMode(int32_t) override {}
  void SetLoadRequestMark(uint32_t) override {}
  uint32_t GetObjectCount() override { return 0; }
  Gao* GetObject(uint32_t) override { return nullptr; }
  uint32_t GetQueuedKeyCount() override { return 0; }
  big::Key GetQueuedKey(uint32_t) override { return big::InvalidKey; }
  void PauseApply(int32_t, int32_t, int32_t, int32_t) override {}
  void UnPauseApply(int32_t, int32_t, int32_t, int32_t) override {}
};

class WorldStub : public WorldLifecycleStubOf<WorldObjectsStubOf<WorldFrameStubOf<WorldSettingsStubOf<WorldLoadingStubOf<world::WorldManagerInterface>>>>> {
 public:
  void* FindInterface(com::InterfaceId id) override { return world::AnswerForWorldManager(this, id); }
};

// The answers of a visibility manager with no scene, one stub per role
// (kernel/services/visibility/*.h); VisibilityStub stacks them all over
// the whole interface.
template <class Base>
class VisibilityScenesStubOf : public Base {
 public:
  int32_t CreateScene() override { return -1; }
  void ResetScene(uint32_t /*scene*/, uint32_t /*cellCount*/) override {}
  void CreateFlatCell(uint32_t /*scene*/, uint32_t /*cell*/) override {}
  void CreateGridCell(uint32_t /*scene*/, uint32_t /*cell*/, const visibility::GridCellParams* /*params*/) override {}
  void CreateTreeCell(uint32_t /*scene*/, uint32_t /*cell*/, const visibility::TreeCellParams* /*params*/) override {}
  void SetCellNeighbours(uint32_t /*scene*/, uint32_t /*cell*/, const uint32_t* /*ids*/, uint32_t /*count*/) override {}
  void SetCellPriority(uint32_t /*scene*/, uint32_t /*cell*/, uint8_t /*priority*/) override {}
  void SetCellUsesOccluders(uint32_t /*scene*/, uint32_t /*cell*/, uint8_t /*on*/) override {}
  void SetCellExclusions(uint32_t /*scene*/, uint32_t /*cell*/, uint8_t /*notInTree*/, uint8_t /*notThroughNeighbours*/) override {}
  void DeleteCell(uint32_t /*scene*/, uint32_t /*cell*/) override {}
  void SetCellOrientedBox(uint32_t /*scene*/, uint32_t /*cell*/, const mth::Matrix44& /*matrix*/, const mth::Vector3& /*min*/, const mth::Vector3& /*max*/) override {}
  void SetCellBox(uint32_t /*scene*/, uint32_t /*cell*/, const mth::Vector3& /*min*/, const mth::Vector3& /*max*/) override {}
  void SetCellPointVolume(uint32_t /*scene*/, uint32_t /*cell*/, uint32_t /*count*/, const mth::Vector3* /*points*/) override {}
  bool GetGridCellLayout(uint32_t /*scene*/, uint32_t /*cell*/, visibility::GridCellLayout* /*out*/) override { return false; }
  bool GetTreeCellLayout(uint32_t /*scene*/, uint32_t /*cell*/, visibility::TreeCellLayout* /*out*/) override { return false; }
  void FinishScene(uint32_t /*scene*/) override {}
  uint16_t AddPortal(uint32_t /*scene*/, const visibility::PortalDescription& /*description*/) override { return 0xFFFF; }
  void SetPortalState(uint32_t /*scene*/, uint32_t /*portal*/, uint8_t /*state*/) override {}
  void UpdatePortal(uint32_t /*scene*/, uint32_t /*portal*/, const visibility::PortalDescription& /*description*/) override {}
  void FindCellsInVolume(uint32_t /*scene*/, uint32_t /*priorityMask*/, const Transform& /*transform*/, const BoundingVolume& /*volume*/, uint32_t /*capacity*/, uint16_t* /*outIds*/, uint32_t* outCount) override { *outCount = 0; }
  void FindCellsAtPoint(uint32_t /*scene*/, uint32_t /*priorityMask*/, const mth::Vector3& /*point*/, uint32_t /*capacity*/, uint16_t* /*outIds*/, uint32_t* outCount) override { *outCount = 0; }
  void FindCellsInVolumeByMatrix(uint32_t /*scene*/, uint32_t /*priorityMask*/, const mth::Matrix44& /*matrix*/, const BoundingVolume& /*volume*/, uint32_t /*capacity*/, uint16_t* /*outIds*/, uint32_t* outCount) override { *outCount = 0; }
};

template <class Base>
class VisibilityOccludersStubOf : public Base {
 public:
  visibility::OccluderHandle* AddFootprint(uint32_t /*scene*/, const visibility::OccluderDescription& /*description*/, visibility::OccluderHandle** /*handle*/) override { return nullptr; }
  void RemoveFootprint(uint32_t /*scene*/, visibility::OccluderHandle* /*occluder*/) override {}
};

template <class Base>
class VisibilityOwnersStubOf : public Base {
 public:
  void UpdateObject(ViewOwner* /*owner*/, const uint16_t* /*ids*/, uint32_t /*count*/) override {}
  void CancelPending(ViewOwner* /*owner*/) override {}
  void Forget(ViewOwner* /*owner*/) override {}
  void ObjectMoved(ViewOwner* /*owner*/) override {}
  void AddUnculled(ViewOwner* /*owner*/) override {}
  void RemoveUnculled(ViewOwner* /*owner*/) override {}
  void VisitObjects(uint32_t /*scene*/, visibility::ObjectQuery* /*query*/) override {}
  void SetSecondaryCamera(const mth::Matrix44& /*camera*/) override {}
  void UpdateCullDistance(ViewOwner* /*owner*/) override {}
};

template <class Base>
class VisibilityCullingStubOf : public Base {
 public:
  void SetCulling(uint32_t /*on*/) override {}
  uint32_t GetCulling() const override { return 0; }
  void SetCullWithSecondaryView(uint32_t /*on*/) override {}
  uint32_t GetCullWithSecondaryView() const override { return 0; }
  void SetTestWithSecondaryView(uint32_t /*on*/) override {}
  uint32_t GetTestWithSecondaryView() const override { return 0; }
  void SetDistanceCulling(uint32_t /*on*/) override {}
  uint32_t GetDistanceCulling() const override { return 0; }
  void SetMinimumCullDistance(float /*distance*/) override {}
  float GetMinimumCullDistance() const override { return 0.0f; }
  bool PushFlags(uint32_t /*keep*/, uint32_t /*set*/) override { return false; }
  bool PopFlags() override { return false; }
};

class VisibilityStub : public VisibilityScenesStubOf<VisibilityOccludersStubOf<VisibilityOwnersStubOf<VisibilityCullingStubOf<visibility::VisibilityManagerInterface>>>> {
 public:
  void* FindInterface(com::InterfaceId id) override { return visibility::AnswerForManager(this, id); }
};

class QelServicesStub : public tarskutils::QelServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<tarskutils::QelServicesInterface>(this, id);
  }
  uint32_t GetStatus() override { return 0; }
  void ClearStatus() override {}
  bool IsLauncherConnected() override { return false; }
  bool IsLauncherOnline() override { return false; }
  bool HasLauncher() override { return false; }
  void RequestActions() override {}
  void RequestRewards() override {}
  bool AreRewardsReady() override { return false; }
  bool AreActionsReady() override { return false; }
  bool IsRewardUnlocked(int32_t) override { return false; }
  bool IsActionCompleted(int32_t) override { return false; }
  tarskutils::ActionRecord GetAction(int32_t) override { return {}; }
  void QueueLauncherAchievement(int32_t) override {}
  void SetRewardUnlocked(int32_t) override {}
  void SetActionCompleted(int32_t) override {}
  void SendLocalizationEvent(int32_t, int32_t, int32_t) override {}
  void SendAchievementEvent(int32_t, int32_t) override {}
  void SendProgressionEvent(const char*, const char*) override {}
  void SendStatEvent(const char*, double) override {}
  void SendContextStartEvent(const char*, const char*) override {}
  void SendContextStopEvent(const char*, const char*) override {}
  void ShowOverlay(int32_t) override {}
  bool IsOverlayShown() override { return false; }
  void SetRequestFlag(int32_t) override {}
  void RequestLogout() override {}
  bool IsAvailable() override { return false; }
  bool IsLoggedIn() override { return false; }
  bool IsIdle() override { return true; }
  void CompleteAction(int32_t) override {}
  bool HasLauncherStateChange() override { return false; }
  void SetLauncherStateChange(bool) override {}
  uint32_t GetLauncherStateTextId() override { return 0; }
  void Configure(const tarskutils::QelServicesConnection&, trace::ChannelLog*) override {}
  void CreateLauncher() override {}
  void Start(int32_t) override {}
  void Tick() override {}
};

class PlyxStub : public plyx::ServicesInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<plyx::ServicesInterface>(this, id); }
  bool HasPlayer(uint32_t) override { return false; }
  int32_t CallEvent(uint32_t, const char16_t*, uint32_t, const char16_t* const*) override { return -1; }
  void SetInputBlocked(bool) override {}
  uint32_t InputDeviceCall(uint32_t, uint32_t) override { return 0; }
  void SetPlayerFlags(uint32_t, uint32_t, bool) override {}
  uint32_t GetPlayerFlags(uint32_t) override { return 0; }
  void SetPlayerMovieFlags(uint32_t, uint32_t, bool) override {}
  uint32_t GetPlayerMovieFlags(uint32_t) override { return 0; }
  plyx::PlyxApiPlayer* GetApiPlayer(uint32_t) override { return nullptr; }
  int32_t GetMovieIndexFromKey(big::Key) override { return 0; }
  uint32_t SetPlayerMovie(uint32_t, uint32_t) override { return 0; }
  void SetParameter(uint32_t, uint32_t) override {}
  void SetOption(uint32_t, uint32_t) override {}
  void PurgeCache(uint32_t, uint32_t) override {}
  int32_t FindOrCreateElement(uint32_t, const char*) override { return 0; }
  void DeleteElement(uint32_t, int32_t) override {}
  bool HasElement(uint32_t, int32_t) override { return false; }
  void SetElementValues(uint32_t, int32_t, uint32_t, const float*, uint32_t, uint32_t) override {}
  void SetElementText(uint32_t, int32_t, const char16_t*) override {}
  uint32_t GetElementValues(uint32_t, int32_t, uint32_t, float*) override { return 0; }
  uint32_t UpdateFrame(uint32_t, bool) override { return 0; }
  bool Exists() override { return false; }
  Plyx::MovieManager* GetMovieManager() override { return nullptr; }
  void AdvanceMovieManager(Plyx::MovieManager*, float) override {}
  void AdvanceRenderThreadMovies(uint32_t) override {}
  void RenderTexturePlayers() override {}
  void OnDisplayResize() override {}
  uint32_t PlayerMovieDrawsBackground(uint32_t) override { return 0; }
  void Destroy() override {}
};

// The descriptor of a test double, linked into the registry list on first
// use (once per double: a descriptor is never linked twice).
template <class T>
com::ClassDescriptor& TestDescriptor() {
  static com::ClassDescriptor descriptor = com::MakeDescriptor<T>(T::kImplementationName);
  static const com::ClassRegistration registration(descriptor);
  return descriptor;
}

// A stub completed into a component registered as Self.
template <class Self, class Stub>
class Registered : public Stub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &TestDescriptor<Self>(); }
};

// Binds the double by name to the interface for the scope's length.
template <class T>
class ScopedService {
 public:
  explicit ScopedService(const char* interfaceName) {
    com::ClassDescriptor& descriptor = TestDescriptor<T>();
    m_pInstance = static_cast<T*>(com::BindByName(descriptor.m_ImplementationName, interfaceName));
  }
  ~ScopedService() {
    com::ClassDescriptor& descriptor = TestDescriptor<T>();
    if (descriptor.m_Instance) com::Unbind(descriptor);
  }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

  T* Get() const { return m_pInstance; }
  T* operator->() const { return m_pInstance; }

 private:
  T* m_pInstance = nullptr;
};

}  // namespace ksvc
