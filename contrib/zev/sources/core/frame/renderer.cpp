#include "core/frame/renderer.h"

#include "core/frame/proximitystreaming.h"
#include "core/base/touchpointoverlay.h"

#include <cmath>
#include <new>

#include "core/base/displaymodes.h"
#include "core/frame/envlightcubepool.h"
#include "core/frame/framepipeline.h"
#include "core/frame/renderpasses.h"
#include "core/frame/instancer.h"
#include "core/frame/lightsourceservice.h"
#include "core/base/lightdatatexture.h"
#include "core/base/lightingstages.h"
#include "core/base/particlestages.h"
#include "core/frame/renderpass.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/vertexformat.h"
#include "zev/videomanager.h"
#include "core/frame/visibilitymanager.h"
#include "core/frame/visualmanager.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "core/frame/particleservice.h"
#include "effects/spritepack.h"
#include "kernel/app/log.h"
#include "kernel/game/gamedescriptor.h"
#include "lighting/environmentservice.h"
#include "lighting/lightservice.h"
#include "lighting/rendersettings.h"
#include "lighting/renderstatetables.h"
#include "lighting/rendersettingsslots.h"
#include "kernel/mem/new.h"
#include "kernel/thread/threadwrapper.h"
#include "materials/material.h"
#include "materials/materialtemplatemanager.h"
#include "materials/multimaterial.h"
#include "materials/textureregistry.h"
#include "materials/uvstackupload.h"
#include "visuals/rendersources.h"
#include "visuals/textureprojector.h"
#include "win32/sync.h"
#include "zev/visualhooks.h"

namespace zev {

Renderer* Renderer::s_pInstance = nullptr;
bool Renderer::s_GreyOverride = false;
std::atomic<bool> Renderer::s_WhiteAmbient{false};

float Renderer::ScreenRatioOf(int32_t kind) { return kind >= 0 ? ViewportState::AspectOf(uint32_t(kind)) : -1.0f; }
ViewportState* g_pViewportState = nullptr;
TextureRegistry* g_pTextureRegistry = nullptr;

namespace {

template <class T>
bool AppendUnique(GrowArray<T*>& list, T* item) {
  if (!item) return false;
  for (uint32_t i = 0; i < list.Count(); ++i)
    if (list[i] == item) return false;
  T** slot = list.Append();
  if (!slot) return false;
  *slot = item;
  return true;
}

}  // namespace

// After a device reset every environment cube is captured again; the marking
// runs on the render thread with its command list.
class Renderer::CubeRefreshOnReset final : public DeviceResetListener {
 public:
  explicit CubeRefreshOnReset(Renderer* renderer) : mp_Renderer(renderer) {}
  void OnDeviceLost(void*, uint32_t) override {}
  void OnDeviceReset(void*, uint32_t) override {
    if (EnvLightCubePool* pool = mp_Renderer->GetCubePool()) pool->RequestRefresh();
  }

 private:
  Renderer* mp_Renderer;
};


// ---- construction and teardown

Renderer::Renderer(bool highResShadows, int32_t screenRatioKind) {
  m_Context.m_Frame.context = &m_Context;
  m_Context.m_Frame.renderer = this;
  m_Context.mp_View = this;
  m_Context.mp_Commands = this;
  m_Context.mp_View = this;
  m_Context.mp_SkinnedDraws = this;
  SetHighResShadows(highResShadows);
  SetScreenRatioKind(screenRatioKind);
  m_Context.m_Viewports.TakeScreenRatio(*this);
  // Unnamed and not owned: the frame mutex is re-entrant per thread, as the
  // nesting count expects.
  m_FrameMutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  m_WaitMutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  for (uint32_t i = 0; i < PassStateStack::kDepth; ++i) m_Context.m_PassStates.Entry(i).Reset();
  for (RenderSettings*& settings : mp_Settings) settings = new (std::nothrow) RenderSettings();
  // The materials its template manager makes take their textures from its
  // own registry, whose textures make their render sources from its table.
  m_Context.mp_RenderSources = new (std::nothrow) RenderSourcePrototypes();
  if (MakeTextureRegistry()) UseTextureSource(m_Context.mp_TextureRegistry);
  MakeVisualManager();
  MakeMaterialTemplateManager();
  mp_VisibilityManager = MakeVisibilityManager(this);
  m_Context.mp_Visibility = mp_VisibilityManager;
  mp_ProximitySet = new (std::nothrow) ProximityStreamingSet();
  mp_SpritePacks = new (std::nothrow) SpritePackManager(&m_Context);
  // Every pass draws its records through the renderer's instance drawer;
  // skinned draws keep their bone palettes in its palette store.
  m_Context.mp_InstanceDrawer = InstanceDrawer_Create();
  m_Context.mp_PaletteStore = new (std::nothrow) PaletteStore();
  BindOwnServices();
}

// The particle system sits above the renderer core: a renderer draws
// particles only once it was handed a particle system or made its own.
constexpr const char* kParticleImplementation = "renderer::ParticleSystem";

void Renderer::UseParticles(ParticleStages* particles) {
  if (m_Context.mp_Particles || !particles) return;
  m_Context.mp_Particles = particles;
  // The state object with the renderer, then the shared state and the
  // vertex ring's memory (its device buffers come with the window).
  particles->CreateStateObject();
  mb_ParticleState = true;
  particles->StartShared();
  particles->CreateVertexBuffer(ParticleStages::kVertexBufferBytes);
}

bool Renderer::MakeTextureRegistry() {
  if (!m_Context.mp_TextureRegistry) {
    m_Context.mp_TextureRegistry = new (std::nothrow) TextureRegistry();
    if (m_Context.mp_TextureRegistry) {
      m_Context.mp_TextureRegistry->UseDevice(m_Context.mp_Device);
      m_Context.mp_TextureRegistry->UseRenderSources(m_Context.mp_RenderSources);
    }
  }
  return m_Context.mp_TextureRegistry != nullptr;
}

bool Renderer::MakeLightDataTexture() {
  if (!m_Context.mp_LightData) m_Context.mp_LightData = new (std::nothrow) LightDataTexture();
  return m_Context.mp_LightData != nullptr;
}

bool Renderer::MakeParticles() {
  if (m_Context.mp_Particles) return false;
  mp_OwnParticles = com::MakeFor<ParticleStages>(kParticleImplementation);
  UseParticles(mp_OwnParticles);
  return mp_OwnParticles != nullptr;
}

namespace {

// Makes the service with the renderer it serves and binds it by name,
// unless one is bound already (a second renderer leaves the first one's).
template <class Service, class... Owners>
Service* BindServiceOf(com::ClassDescriptor& descriptor, const char* interfaceName, Owners&... owners) {
  if (descriptor.m_Instance) return nullptr;
  Service* service = mem::New<Service>(owners...);
  if (service) com::Bind(descriptor, service, interfaceName);
  return service;
}

// Deletes a component the renderer made: through its binding when the
// renderer bound it (unless another binding replaced it, which deleted it
// already), else itself.
template <class Owned>
void DeleteOwnComponent(com::ClassDescriptor& descriptor, Owned*& owned, bool& bound) {
  if (bound) {
    if (descriptor.m_Instance == owned) com::Unbind(descriptor);
  } else if (owned) {
    com::DeleteComponent(owned);
  }
  owned = nullptr;
  bound = false;
}

// Unbinds (and so deletes) the service the renderer bound, when it is still
// the one bound.
template <class Service>
void UnbindServiceOf(com::ClassDescriptor& descriptor, Service*& service) {
  if (!service) return;
  if (descriptor.m_Instance == service) com::Unbind(descriptor);
  service = nullptr;
}

}  // namespace

// Other subsystems make and drive particle visuals, and post to the lights
// world modifiers own, through services bound by name: the renderer makes
// them, so every visual made there is shown by this renderer and every
// light change waits on this renderer's command lists.
void Renderer::BindOwnServices() {
  if (!mp_ParticleService)
    mp_ParticleService = BindServiceOf<ParticleService>(g_ParticleServiceDescriptor, "renderer::ParticlesInterface", *this);
  if (!mp_LightService)
    mp_LightService =
        BindServiceOf<LightService>(g_LightServiceDescriptor, "renderer::LightsInterface", *this, m_Context);
  if (!mp_EnvironmentService)
    mp_EnvironmentService = BindServiceOf<EnvironmentService>(g_EnvironmentServiceDescriptor,
                                                              "renderer::EnvironmentInterface", m_Context);
  if (!mp_ProjectorManager)
    mp_ProjectorManager = BindServiceOf<Zev_TextureProjectorManager>(
        g_TextureProjectorManagerDescriptor, textureprojector::g_pInterface.GetName(), m_Context);
}

void Renderer::UnbindOwnServices() {
  UnbindServiceOf(g_ParticleServiceDescriptor, mp_ParticleService);
  UnbindServiceOf(g_LightServiceDescriptor, mp_LightService);
  UnbindServiceOf(g_EnvironmentServiceDescriptor, mp_EnvironmentService);
}

void Renderer::MakeMaterialTemplateManager() {
  // Every template constructed so far joins, pending until its shaders exist.
  if (m_Context.m_BuildTarget.mp_Templates) return;
  auto* manager = mem::New<MaterialTemplateManager>(&m_Context);
  if (!manager) return;
  m_Context.m_BuildTarget.mp_Templates = manager;
  // Other subsystems find the first renderer's by name; a later renderer
  // keeps its own to itself.
  if (g_MatTemplateManagerDescriptor.m_Instance) return;
  com::Bind(g_MatTemplateManagerDescriptor, manager, "Zev_MatTemplateManager_Interface");
  mb_BoundTemplateManager = true;
}

void Renderer::DestroyMaterialTemplateManager() {
  // The default entry's material belongs to a template of the manager.
  if (mp_DefaultMaterial) {
    MultiMaterial::Release(mp_DefaultMaterial);
    mp_DefaultMaterial = nullptr;
  }
  DeleteOwnComponent(g_MatTemplateManagerDescriptor, m_Context.m_BuildTarget.mp_Templates, mb_BoundTemplateManager);
}

MultiMaterial* Renderer::GetDefaultMaterial(MaterialInstanceOwner*) {
  if (mp_DefaultMaterial) return mp_DefaultMaterial;
  MaterialTemplateManager* manager = Templates();
  if (!manager) return nullptr;
  manager->InitPendingTemplates(Shaders());
  Material* material = manager->CreateMaterial("Zev_material_BasicOpaque");
  if (!material) return nullptr;
  auto* entry = new (std::nothrow) MultiMaterial;
  if (!entry || !entry->AppendLayer(material)) {
    material->Destroy(false);
    delete entry;
    return nullptr;
  }
  entry->ComputeFlags();
  mp_DefaultMaterial = entry;
  return entry;
}

// The lighting subsystem sits above the renderer core: each renderer makes
// its own by the implementation's registered name when it starts (unless it
// was handed one) and deletes it when it shuts down.
constexpr const char* kLightingImplementation = "zev::DeferredShading";
// Beside it, the lights and the sun that forward-lit drawing reads, made
// with this renderer so that it reads this renderer's lighting.
void Renderer::BindLighting() {
  if (!m_Context.mp_Lighting) {
    if (!mp_HandedLighting) mp_OwnLighting = com::MakeFor<LightingStages>(kLightingImplementation);
    m_Context.mp_Lighting = mp_HandedLighting ? mp_HandedLighting : mp_OwnLighting;
  }
  if (!mp_LightSource && !g_pLightSource.Get())
    mp_LightSource = BindServiceOf<LightSourceService>(g_LightSourceServiceDescriptor, g_pLightSource.GetName(), *this);
}

void Renderer::UnbindLighting() {
  if (LightingStages* lighting = m_Context.mp_Lighting) lighting->Detach(*this);
  m_Context.mp_Lighting = nullptr;
  UnbindServiceOf(g_LightSourceServiceDescriptor, mp_LightSource);
  if (mp_OwnLighting) com::DeleteComponent(mp_OwnLighting);
  mp_OwnLighting = nullptr;
}

void Renderer::MakeVisualManager() {
  // The visual manager takes over the classes registered so far; the first
  // renderer's is bound by name for the game.
  if (!m_Context.mp_VisualManager) {
    m_Context.mp_VisualManager = mem::New<Zev_VisualManager>(m_Context.GetBuildTarget());
    if (m_Context.mp_VisualManager && !g_VisualManagerDescriptor.m_Instance) {
      com::Bind(g_VisualManagerDescriptor, m_Context.mp_VisualManager, "Zev_VisualManager_Interface");
      mb_BoundVisualManager = true;
    }
  }
  // Beside it, the prototypes of the texture render sources.
  if (RenderSourcePrototypes* prototypes = m_Context.mp_RenderSources; prototypes && !prototypes->Get(kSourceViewPoint))
    CreateRenderSourcePrototypes(*prototypes);
}

void Renderer::UnbindVisualManager() {
  DeleteOwnComponent(g_VisualManagerDescriptor, m_Context.mp_VisualManager, mb_BoundVisualManager);
  if (m_Context.mp_RenderSources) m_Context.mp_RenderSources->Clear();
}

ForwardLighting* Renderer::GetForwardLighting() const {
  return mp_Pipeline ? mp_Pipeline->GetForwardLighting() : nullptr;
}

const mth::Matrix44* Renderer::GetCullCamera() const {
  const Zev_VisibilityManager* visibility = GetVisibilityManager();
  return visibility ? &visibility->m_CurrentFrustum.m_Camera : nullptr;
}

Renderer::~Renderer() {
  // Nothing reaches this renderer through its services once it goes.
  UnbindOwnServices();
  Teardown();
  // The packs leave the visibility cells before the cells go.
  delete mp_SpritePacks;
  mp_SpritePacks = nullptr;
  ReleaseStateObjects();
  if (m_Context.mp_Device && mp_ResetListener) m_Context.mp_Device->RemoveResetCallbacks(mp_ResetListener);
  delete mp_ResetListener;
  mp_ResetListener = nullptr;
  // After the render thread stopped: nothing culls any more.
  m_Context.mp_Visibility = nullptr;
  DestroyVisibilityManager(mp_VisibilityManager);
  mp_VisibilityManager = nullptr;
  delete mp_ProximitySet;
  mp_ProximitySet = nullptr;
  if (m_FrameMutex) win32::CloseHandle(m_FrameMutex);
  if (m_WaitMutex) win32::CloseHandle(m_WaitMutex);
  m_ResizeListeners.Free();
  m_RenderCallbacks.Free();
  m_TeardownListeners.Free();
  for (RenderSettings*& settings : mp_Settings) {
    delete settings;
    settings = nullptr;
  }
  InstanceDrawer_Destroy(m_Context.mp_InstanceDrawer);
  m_Context.mp_InstanceDrawer = nullptr;
  delete m_Context.mp_PaletteStore;
  m_Context.mp_PaletteStore = nullptr;
  // The state object went with the teardown.
  m_Context.mp_Particles = nullptr;
  if (mp_OwnParticles) com::DeleteComponent(mp_OwnParticles);
  mp_OwnParticles = nullptr;
  if (s_pInstance == this) s_pInstance = nullptr;
  if (g_pViewportState == &m_Context.m_Viewports) g_pViewportState = nullptr;
  // Last: what went before may still release textures to the registry.
  if (g_pLightDataTexture == m_Context.mp_LightData) g_pLightDataTexture = nullptr;
  delete m_Context.mp_LightData;
  m_Context.mp_LightData = nullptr;
  if (g_pTextureRegistry == m_Context.mp_TextureRegistry) g_pTextureRegistry = nullptr;
  if (m_Context.m_BuildTarget.mp_Textures == m_Context.mp_TextureRegistry) UseTextureSource(nullptr);
  delete m_Context.mp_TextureRegistry;
  m_Context.mp_TextureRegistry = nullptr;
  delete m_Context.mp_RenderSources;
  m_Context.mp_RenderSources = nullptr;
}

void Renderer::Teardown() {
  for (uint32_t i = 0; i < m_TeardownListeners.Count(); ++i) m_TeardownListeners[i]->OnTeardown();
  m_TeardownListeners.Free();
  // The render thread may still be reading: stop it before anything it
  // reads goes.
  StopRenderThread();
  // The projectors go with their manager, which the render thread ran.
  UnbindServiceOf(g_TextureProjectorManagerDescriptor, mp_ProjectorManager);
  delete[] mp_QueuedViews;
  delete[] mp_RenderedViews;
  mp_QueuedViews = mp_RenderedViews = nullptr;
  mu32_QueuedViews = mu32_RenderViews = 0;
  mp_CurrentView = nullptr;
  delete mp_TickList;
  mp_TickList = nullptr;
  DestroyFramePipeline();
  DestroyDefaultPass();
  delete mp_Instancer;
  mp_Instancer = nullptr;
  m_Context.mp_Instancer = nullptr;
  DestroyOwnedObjects();
  UnbindLighting();
  UnbindSkinning();
  UnbindVisualManager();
  DestroyMaterialTemplateManager();
  // Teardown runs again at destruction: the state object goes once.
  if (ParticleStages* particles = m_Context.mp_Particles; particles && mb_ParticleState)
    particles->DestroyStateObject();
  mb_ParticleState = false;
  {
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    mb_WorkerListsOpen = false;
    for (DeferredCallQueue& list : m_WorkerLists) list.Reset(true);
  }
  if (mp_Lists) {
    for (uint32_t i = 0; i < kListPairs * 2; ++i) mp_Lists[i].Reset(true);
    delete[] mp_Lists;
    mp_Lists = nullptr;
  }
  mi32_Parity = -1;
  if (mb_EventsMade) {
    m_StartJob.Destroy();
    m_FinishJob.Destroy();
    m_Suspend.Destroy();
    mb_EventsMade = false;
  }
}

void Renderer::StopRenderThread() {
  if (!mp_RenderThread) return;
  mp_RenderThread->RequestStop();
  m_StartJob.Set();
  mp_RenderThread->Join();
  mp_RenderThread->CloseHandle();
  ThreadWrapper::Destroy(mp_RenderThread);
  mp_RenderThread = nullptr;
  m_ThreadEnded.store(0, std::memory_order_release);
  m_FramePending.store(0, std::memory_order_release);
  m_FinishJob.TryWait();  // the ended thread's last signal
}

bool Renderer::InitThreading(uint32_t threadingMode) {
  bool made = true;
  if (!mb_EventsMade) {
    // Process-private: another process cannot signal the render thread.
    made = m_StartJob.Create("Zev_StartJob", false) && m_FinishJob.Create("Zev_FinishJob", false) &&
           m_Suspend.Create("Zev_Suspend", false);
    mb_EventsMade = made;
  }
  if (!mp_QueuedViews) mp_QueuedViews = new (std::nothrow) renderer::RenderView[kMaxViews];
  if (!mp_RenderedViews) mp_RenderedViews = new (std::nothrow) renderer::RenderView[kMaxViews];
  mu32_ThreadingMode = threadingMode;
  MakeVisualManager();  // again after a shutdown
  MakeMaterialTemplateManager();
  if (!mp_TickList) mp_TickList = new (std::nothrow) VisualTickList;
  // Without an instancer every instance is simply drawn on its own.
  if (!mp_Instancer && (mp_Instancer = new (std::nothrow) Instancer(&m_Context.m_GeometryPool, this))) mp_Instancer->Reset();
  m_Context.mp_Instancer = mp_Instancer;
  if (!mp_Lists) {
    mp_Lists = new (std::nothrow) DeferredCallQueue[kListPairs * 2];
    if (mp_Lists) {
      for (uint32_t pair = 0; pair < kListPairs; ++pair)
        for (uint32_t entry = 0; entry < 2; ++entry) mp_Lists[pair * 2 + entry].Reserve(pair == kGeneralList ? 128 : 16);
      mi32_Parity = 0;
      mu32_Selector = kGeneralList;
      std::lock_guard<std::mutex> lock(m_WorkerMutex);
      mb_WorkerListsOpen = true;
    }
  }
  return made && mp_QueuedViews && mp_RenderedViews && mp_TickList && mp_Lists;
}

uint32_t Renderer::Init(GraphicsDevice* device, win32::HWND window, uint32_t /*reserved*/, uint32_t threadingMode) {
  // Threading: events, view arrays, command lists.
  if (!InitThreading(threadingMode)) {
    APP_Log("Renderer: the frame hand-over could not be set up");
    return 0;
  }
  // The device, refused when unusable.
  m_Context.mp_Device = device;
  if (!m_Context.mp_Device || (m_Context.mp_Device->GetDeviceFlags() & GraphicsDevice::kCreationFailed)) return 0;
  m_Context.mp_Device->SetRenderContext(&m_Context, m_Context.mp_InstanceDrawer);
  if (m_Context.mp_TextureRegistry) m_Context.mp_TextureRegistry->UseDevice(m_Context.mp_Device);
  // The camera tracker prototype made with the visual manager had no device
  // yet: the sources it makes take this one's sampler.
  if (m_Context.mp_RenderSources)
    m_Context.mp_RenderSources->Set(kSourceCameraTracker, new (std::nothrow) CameraTrackerSource(nullptr, m_Context.mp_Device));
  // The output size and the main viewport's target rectangle.
  {
    ViewportState& viewports = m_Context.m_Viewports;
    viewports.mu32_OutputWidth = m_Context.mp_Device->GetPresentParams().BackBufferWidth;
    viewports.mu32_OutputHeight = m_Context.mp_Device->GetPresentParams().BackBufferHeight;
    renderer::Viewport& main = viewports.m_Main;
    main.mu32_TargetLeft = main.mu32_TargetTop = 0;
    main.mu32_TargetWidth = viewports.mu32_OutputWidth;
    main.mu32_TargetHeight = viewports.mu32_OutputHeight;
  }
  mu32_Multisample = m_Context.mp_Device->GetParams().mu32_Multisample;
  GlobalDefineMasks defines = m_Context.mp_Device->GetGlobalDefines();
  LookUpGlobalDefines(Shaders(), &defines);
  m_Context.mp_Device->SetGlobalDefines(defines);
  m_Context.m_Display.m_Windows[0].m_Handle = window;
  if (!mp_ResetListener) mp_ResetListener = new (std::nothrow) CubeRefreshOnReset(this);
  if (mp_ResetListener) m_Context.mp_Device->AddResetCallback(mp_ResetListener, nullptr, 0);
  // Owned objects, each only when absent.
  if (!CreateOwnedObjects()) {
    APP_Log("Renderer: the render-target pool or vertex formats could not be made");
    return 0;
  }
  // Device capabilities.
  mu32_DeviceCaps[0] = m_Context.mp_Device->SupportsCaps1();
  mu32_DeviceCaps[1] = m_Context.mp_Device->SupportsCaps2();
  mu32_DeviceCaps[2] = m_Context.mp_Device->SupportsCaps3();
  // Lighting, the default pass and the state tables.
  BindLighting();
  BindSkinning();
  LightingStages* lighting = m_Context.mp_Lighting;
  if (lighting && !lighting->Init(*this)) {
    APP_Log("Renderer: the lighting could not be initialised");
    return 0;
  }
  if (!CreateDefaultPass()) return 0;
  if (!m_Context.mp_StateTables) m_Context.mp_StateTables = new (std::nothrow) RenderStateTables();
  m_Context.mp_DrawState = m_Context.mp_StateTables ? &m_Context.mp_StateTables->m_PassState : nullptr;
  if (!m_Context.mp_StateTables || !m_Context.mp_StateTables->CreateStateTables(m_Context.mp_Device)) {
    APP_Log("Renderer: the render-state tables could not be made");
    return 0;
  }
  m_Context.mp_StateTables->SetDepthStencilStateByIndex(1, 0);
  m_Context.mp_StateTables->mb_Mirror = (m_Context.mu32_State & kStateMirrored) != 0;
  // The fog block until a view's settings replace it: smog on, fog off.
  m_Context.mp_StateTables->m_Fog.m_flags = FogSettings::kSmogOn;
  m_Context.mp_StateTables->m_Fog.m_color = m_Context.mp_StateTables->m_Fog.m_color2 = Color32(0xFF808080u);
  if (!m_Context.m_GeometryPool.CreateDynamicBuffers(m_Context.mp_Device)) {
    APP_Log("Renderer: the dynamic geometry buffers could not be made");
    return 0;
  }
  // The 2D renderer comes with its own library step; the default pass.
  mp_DefaultPass->Prepare();
  // Internal resources: materials and passes fall back on these; a missing
  // one is logged and its users find null.
  if (!CreateInternalTextures()) APP_Log("Renderer: an internal texture could not be made");
  if (!CreateGlobalGeometry()) APP_Log("Renderer: the global geometry could not be made");
  if (!CreateVertexDeclarations()) APP_Log("Renderer: a vertex declaration could not be made");
  if (!CreateStateObjects()) APP_Log("Renderer: a sampler state could not be made");
  m_Context.mp_StateTables->mpp_Samplers = m_Context.m_Internal.mp_Samplers;
  m_Context.mp_StateTables->mu32_SamplerCount = InternalResources::kSamplers;
  if (InstanceDrawer* drawer = m_Context.mp_InstanceDrawer) {
    drawer->SetShaderDevice(m_Context.mp_Device);
    drawer->CreateSamplerStates();
  }
  if (!mp_CubePool) mp_CubePool = new (std::nothrow) EnvLightCubePool(*this);
  if (!mp_CubePool || !mp_CubePool->CreateSlots()) {
    APP_Log("Renderer: the environment cube pool could not be made");
    return 0;
  }
  // The frame pipeline and its small textures.
  if (!mp_Pipeline) mp_Pipeline = new (std::nothrow) FramePipeline(*this);
  m_Context.mp_FramePipeline = mp_Pipeline;
  // The process-wide name is the start-up renderer's pipeline alone (its
  // destructor clears it); another renderer's stays its own.
  if (mb_StartupRenderer) g_pFramePipeline = mp_Pipeline;
  if (!mp_Pipeline) {
    APP_Log("Renderer: the frame pipeline could not be made");
    return 0;
  }
  if (!mp_Pipeline->CreateFallbackTextures()) APP_Log("Renderer: a fall-back texture could not be made");
  if (!Create2D()) APP_Log("Renderer: the 2D renderer could not be made");
  FindShaders();
  Reset();
  return 1;
}

ShaderManager* Renderer::Shaders() const { return m_Context.mp_Device ? m_Context.mp_Device->Shaders() : nullptr; }

void Renderer::FindShaders() {
  // "core/utils.fx", the resolve shaders and the drawer's depth and shadow
  // techniques.
  m_Context.m_Utility.LookUp(Shaders());
  mu8_ResolveEffect = ShaderKey::kNoEffect;
  LoadResolveShaders();
  if (InstanceDrawer* drawer = m_Context.mp_InstanceDrawer) {
    drawer->SetShaderDevice(m_Context.mp_Device);
    drawer->FindTechniques();
  }
  // The smog pass resolves its effect once, at the pipeline's creation.
  if (mp_Pipeline && mp_Pipeline->mp_Smog) mp_Pipeline->mp_Smog->FindShaders();
}

void Renderer::DestroyFramePipeline() {
  Destroy2D();
  delete mp_Pipeline;
  mp_Pipeline = nullptr;
  m_Context.mp_FramePipeline = nullptr;
}

bool Renderer::CreateOwnedObjects() {
  if (!m_Context.mp_TargetManager) m_Context.mp_TargetManager = new (std::nothrow) RenderTargetManager(&m_Context);
  if (!m_Context.mp_VertexFormats) m_Context.SetVertexFormats(new (std::nothrow) VertexFormatCache(m_Context.mp_Device));
  if (!m_Context.mp_TargetManager || !m_Context.mp_VertexFormats) return false;
  m_Context.mp_TargetManager->InitCaps(m_Context.mp_Device);
  if (!mp_DisplayModes) {
    mp_DisplayModes = new (std::nothrow) DisplayModeList();
    // Not fatal: the settings find no modes.
    if (mp_DisplayModes) mp_DisplayModes->Enumerate();
  }
  return true;
}

void Renderer::DestroyOwnedObjects() {
  delete mp_CubePool;
  mp_CubePool = nullptr;
  delete m_Context.mp_TargetManager;
  m_Context.mp_TargetManager = nullptr;
  delete m_Context.mp_VertexFormats;
  m_Context.SetVertexFormats(nullptr);
  delete mp_DisplayModes;
  mp_DisplayModes = nullptr;
  delete m_Context.mp_StateTables;
  m_Context.mp_StateTables = nullptr;
  m_Context.mp_DrawState = nullptr;
}

void Renderer::Shutdown() {
  // No frame may be drawing from what goes.
  StopRenderThread();
  // The packs' buffers belong to the device that goes.
  if (mp_SpritePacks) {
    mp_SpritePacks->Clear();
    mp_SpritePacks->ReleaseSharedGeometry();
  }
  DestroyVertexDeclarations();
  DestroyFramePipeline();
  ReleaseBackBufferCopy();
  DestroyTouchPointOverlay();
  if (LightingStages* lighting = m_Context.mp_Lighting) lighting->ReleaseResources();
  UnbindLighting();
  UnbindSkinning();
  if (m_Context.mp_TargetManager) {
    ReleaseDisplayTargets(false);
    ReleaseInternalTextures();
    if (m_Context.m_Display.mp_Listener) m_Context.m_Display.mp_Listener->OnDisplayChange(2, 0, 0);
    FreeGlobalGeometry();
  }
  m_Context.m_GeometryPool.DestroyDynamicBuffers();
  // The cubes go back to the pool before the pool goes.
  delete mp_CubePool;
  mp_CubePool = nullptr;
  if (m_Context.mp_TargetManager) m_Context.mp_TargetManager->Clear();
  // The sampler states come from the device's cache: dropped while it lives.
  ReleaseStateObjects();
  if (InstanceDrawer* drawer = m_Context.mp_InstanceDrawer) DropState(drawer->mp_BlockSampler);
  if (m_Context.mp_StateTables) {
    m_Context.mp_StateTables->mpp_Samplers = nullptr;
    m_Context.mp_StateTables->mu32_SamplerCount = 0;
  }
  if (m_Context.mp_Device && mp_ResetListener) m_Context.mp_Device->RemoveResetCallbacks(mp_ResetListener);
  Teardown();
  if (m_Context.mp_Device && m_Context.mp_Device->GetRenderContext() == &m_Context)
    m_Context.mp_Device->SetRenderContext(nullptr, nullptr);
  m_Context.mp_Device = nullptr;
}

uint32_t Renderer::Execute(DeferredCall* record) {
  if (record->m_Kind == kCommandClass && record->m_Operation == kCommandGeneration) {
    AdvanceShaderGeneration();
    return 1;
  }
  return 0;
}

void Renderer::UploadLayerTransforms(const VisualInstance* object, uint32_t defines[2], UVModifierStack* layer0,
                                     UVModifierStack* layer1, UVModifierStack* layer2, UVModifierStack* layer3) {
  zev::UploadLayerTransforms(m_Context, object, defines, layer0, layer1, layer2, layer3);
}

// ---- render settings

RenderSettings* Renderer::GetCurrentRenderSettings() const {
  const uint32_t index = mp_CurrentView ? mp_CurrentView->mu32_ViewportIndex : 0;
  return mp_Settings[index < kSettingsCount ? index : 0];
}

void Renderer::SetRenderSettings(uint32_t index, const RenderSettings& settings) {
  if (index >= kSettingsCount || !mp_Settings[index]) return;
  rsslots::CopySlots(*mp_Settings[index], settings, RenderSettings::kAllSlots);
}

// ---- setters

void Renderer::SetColourPair(uint32_t colour) {
  const uint32_t value = s_GreyOverride ? kGreyColour : colour;
  m_Context.m_Settings.mu32_Colours[1] = value;
  m_Context.m_Settings.mu32_Colours[2] = value;
}

void Renderer::SetClearEachFrame(uint32_t flag, uint32_t colour) {
  m_Context.m_Settings.mu32_ClearEachFrame = flag;
  m_Context.m_Settings.mu32_ClearColour = colour;
}

namespace {

constexpr uint32_t kRendererCaptureExcluded = 0x8000;
constexpr uint32_t kRendererMirrorRequired = 0x80000;

uint32_t RendererWithBit(uint32_t word, uint32_t bit, bool on) { return on ? (word | bit) : (word & ~bit); }

}  // namespace

void Renderer::SetEnvironmentCapture(uint32_t flag) {
  const bool on = flag != 0;
  m_Context.mu32_State = RendererWithBit(m_Context.mu32_State, kStateEnvironmentCapture, on);
  if (Zev_VisibilityManager* visibility = GetVisibilityManager())
    visibility->mu32_ExcludedDisplayFlags =
        RendererWithBit(visibility->mu32_ExcludedDisplayFlags, kRendererCaptureExcluded, on);
}

void Renderer::SetDepthPass(uint32_t flag) {
  m_Context.mu32_State = flag ? (m_Context.mu32_State | kStateDepthPass) : (m_Context.mu32_State & ~kStateDepthPass);
  if (m_Context.mp_Device) m_Context.mp_Device->SetDepthPass(flag != 0);
}

void Renderer::SetMirrored(uint32_t flag) {
  const bool on = flag != 0;
  if (on == ((m_Context.mu32_State & kStateMirrored) != 0)) return;
  m_Context.mu32_State ^= kStateMirrored;
  mu32_Winding ^= 1;
  // The state tables pick the culled winding from their own copy.
  if (m_Context.mp_StateTables) m_Context.mp_StateTables->mb_Mirror = on;
  if (Zev_VisibilityManager* visibility = GetVisibilityManager())
    visibility->mu32_RequiredDisplayFlags =
        RendererWithBit(visibility->mu32_RequiredDisplayFlags, kRendererMirrorRequired, on);
}

void Renderer::CopyVisibilityBlocks() {
  static_assert(kEyeCells == Zev_VisibilityManager::kMaxEyeCells, "the eye-cell copy holds the whole list");
  const Zev_VisibilityManager* visibility = GetVisibilityManager();
  if (!visibility) {
    mu32_EyeCellCount = 0;
    return;
  }
  m_VisibilityBounds[0] = visibility->m_ObjectBoundsMin;
  m_VisibilityBounds[1] = visibility->m_ObjectBoundsMax;
  mu32_EyeCellCount = visibility->mu32_EyeCellCount < kEyeCells ? visibility->mu32_EyeCellCount : kEyeCells;
  for (uint32_t i = 0; i < mu32_EyeCellCount; ++i) mu16_EyeCells[i] = visibility->mu16_EyeCells[i];
}

bool Renderer::QueryProjectKind() { return g_pGameDescriptorList && g_pGameDescriptorList->IsSelectedIndex(1); }

bool Renderer::IsCurrentViewport(uint32_t index) const {
  return mp_CurrentView && mp_CurrentView->mu32_ViewportIndex == index;
}

const renderer::CameraParams* Renderer::FindNearestViewCamera(const mth::Vector3& point) const {
  const renderer::CameraParams* best = &m_Context.m_Viewports.m_Main.m_Camera;
  float bestDistance = 0.0f;
  bool found = false;
  for (uint32_t i = 0; mp_RenderedViews && i < mu32_RenderViews; ++i) {
    const renderer::RenderView& view = mp_RenderedViews[i];
    if (view.mu32_Flags & 0xC1) continue;
    const float distance = (view.m_Viewport.m_Camera.m_Camera.m_Matrix.GetTranslation() - point).Length();
    if (!found || distance < bestDistance) {
      best = &view.m_Viewport.m_Camera;
      bestDistance = distance;
      found = true;
    }
  }
  return best;
}

uint32_t Renderer::ListVisibleViews(const renderer::CameraParams** out, uint32_t capacity) const {
  uint32_t count = 0;
  for (uint32_t i = 0; mp_RenderedViews && i < mu32_RenderViews && count < capacity; ++i) {
    if (mp_RenderedViews[i].mu32_Flags & 0xC1) continue;
    out[count++] = &mp_RenderedViews[i].m_Viewport.m_Camera;
  }
  return count;
}

// ---- callback lists

bool Renderer::AddResizeListener(ResizeListener* listener) { return AppendUnique(m_ResizeListeners, listener); }

void Renderer::RemoveResizeListener(ResizeListener* listener) {
  for (uint32_t i = 0; i < m_ResizeListeners.Count(); ++i) {
    if (m_ResizeListeners[i] != listener) continue;
    m_ResizeListeners[i] = m_ResizeListeners[m_ResizeListeners.Count() - 1];
    m_ResizeListeners.Remove(m_ResizeListeners.Count() - 1);
    return;
  }
}

bool Renderer::AddRenderCallback(RenderCallback* callback) { return AppendUnique(m_RenderCallbacks, callback); }

bool Renderer::CreateTouchPointOverlay() {
  if (mp_TouchOverlay == nullptr) mp_TouchOverlay = new (std::nothrow) TouchPointOverlay(m_Context.mp_Device);
  return mp_TouchOverlay != nullptr;
}

void Renderer::DestroyTouchPointOverlay() {
  delete mp_TouchOverlay;
  mp_TouchOverlay = nullptr;
}

bool Renderer::AddTeardownCallback(TeardownListener* listener) { return AppendUnique(m_TeardownListeners, listener); }

void Renderer::NotifyResize(uint32_t width, uint32_t height) {
  for (uint32_t i = 0; i < m_ResizeListeners.Count(); ++i) m_ResizeListeners[i]->OnResize(width, height);
}

// ---- library entry points

Renderer* RendererStartup(bool highResShadows, int32_t screenRatioKind) {
  bool complete = true;
  // The instance globals are set here, from the renderer made, and read
  // only by the entry points other subsystems call.
  if (!Renderer::s_pInstance) Renderer::s_pInstance = new (std::nothrow) Renderer(highResShadows, screenRatioKind);
  Renderer* renderer = Renderer::s_pInstance;
  if (renderer) renderer->MarkStartupRenderer();
  complete = renderer != nullptr && complete;
  complete = renderer && renderer->MakeTextureRegistry() && complete;
  g_pTextureRegistry = renderer ? renderer->GetContext().GetTextureRegistry() : nullptr;
  if (renderer) renderer->UseTextureSource(g_pTextureRegistry);
  // The main viewport state is the first renderer's own.
  if (!g_pViewportState && renderer) g_pViewportState = &renderer->GetViewportState();
  complete = g_pViewportState != nullptr && complete;
  complete = renderer && renderer->MakeLightDataTexture() && complete;
  g_pLightDataTexture = renderer ? renderer->GetContext().GetLightDataTexture() : nullptr;
  complete = renderer && renderer->GetContext().GetPaletteStore() != nullptr && complete;
  if (!complete) APP_Log("Renderer: start-up incomplete (out of memory)");
  return renderer;
}

uint32_t RendererAttachWindow(Renderer* renderer, win32::HWND window, uint32_t reserved, uint32_t threadingMode) {
  return RendererAttachWindow(renderer, g_pGfxDevice, window, reserved, threadingMode);
}

uint32_t RendererAttachWindow(Renderer* renderer, GraphicsDevice* device, win32::HWND window, uint32_t reserved,
                              uint32_t threadingMode) {
  if (!renderer) return 0;
  if (!renderer->Init(device, window, reserved, threadingMode)) return 0;
  // Not fatal: the registry grows as textures come.
  TextureRegistry* registry = renderer->GetContext().GetTextureRegistry();
  if (registry && !registry->ReserveSlots(Renderer::kRegistrySlots))
    APP_Log("Renderer: no room for %u texture registry slots", Renderer::kRegistrySlots);
  if (ParticleStages* particles = renderer->GetContext().GetParticles())
    particles->InitVertexBuffer(renderer->GetDevice());
  // Not fatal: lights find no light-data records.
  LightDataTexture* lightData = renderer->GetContext().GetLightDataTexture();
  if (lightData && !lightData->CreateTextures(renderer->GetDevice()))
    APP_Log("Renderer: the light-data textures could not be made");
  // Not fatal: skinned draws then sample no palette.
  PaletteStore* palettes = renderer->GetContext().GetPaletteStore();
  if (palettes && !palettes->CreateTexture(renderer->GetDevice())) APP_Log("Renderer: the palette texture could not be made");
  return 1;
}

void RendererShutdown(Renderer* renderer) {
  if (TextureRegistry* registry = renderer ? renderer->GetContext().GetTextureRegistry() : nullptr)
    registry->DropUnloadedDeviceTextures();
  if (renderer) renderer->Shutdown();
  if (ParticleStages* particles = renderer ? renderer->GetContext().GetParticles() : nullptr) {
    particles->DestroyVertexBuffer();
    particles->ShutdownShared();
  }
  // Its destructor clears the instance globals it was stored in and
  // deletes the registry and the light-data texture.
  if (renderer) renderer->UseTextureSource(nullptr);
  delete renderer;
}

void RendererFlushTextureRegistry(Renderer* renderer) {
  if (TextureRegistry* registry = renderer ? renderer->GetContext().GetTextureRegistry() : nullptr)
    registry->FlushPending();
}

bool RendererSetTextureBudget(Renderer* renderer, int32_t low, int32_t high) {
  const uint64_t megabytes = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
  // The configuration hands a signed 32-bit count in the low word.
  if (high < 0 || (high == 0 && low < 0)) {
    APP_Log("Renderer: negative texture budget ignored");
    return false;
  }
  TextureRegistry* registry = renderer ? renderer->GetContext().GetTextureRegistry() : nullptr;
  if (!registry) {
    APP_Log("Renderer: no texture registry, texture budget ignored");
    return false;
  }
  registry->SetBudget(megabytes);
  return true;
}

void RendererUpdateVideoManager(Renderer* renderer) {
  VideoManagerInterface* videos = g_pVideoManager.Get();
  if (!videos) return;
  // Under the frame mutex: the boot sequence's thread starts, stops and
  // hands back its screen videos under it too.
  if (renderer) renderer->Lock();
  videos->Update();
  if (renderer) renderer->Unlock();
}

}  // namespace zev
