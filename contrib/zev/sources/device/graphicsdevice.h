#pragma once
// The one graphics device: the Direct3D device it drives, its state cache,
// and the shadow of every device state, so that nothing unchanged is sent
// again. Creation from the window, loss and presentation, render-target sets
// and draws build on this object.
#include <cstdint>
#include <cstring>
#include <memory>

#include "d3d9/d3d9.h"
#include "device/globaldefinemasks.h"
#include "device/growarray.h"
#include "device/renderstatecache.h"
#include "device/renderstates.h"
#include "device/shaderdefines.h"
#include "device/shaderbinding.h"
#include "device/shaderkey.h"
#include "kernel/services/graphics.h"
#include "kernel/thread/threadevent.h"
#include "win32/types.h"
#include "win32/window.h"

namespace zev {

class GfxResource;
class GfxTexture;
class GfxVertexBuffer;
class DeviceIndexBuffer;
class VertexDeclaration;
class VertexDeclarationCache;
class RenderContext;
class InstanceDrawer;
class GfxShader;
class ShaderManager;
struct TextureDesc;

// Register staging of one shader stage: callers assemble constants here
// before an upload.
struct ConstantStaging {
  uint32_t mu32_Count;
  uint32_t mu32_Words[2];
  uint8_t mu8_Registers[256];
  float m_Values[256][4];
};

struct Viewport {
  uint16_t mu16_X, mu16_Y, mu16_Width, mu16_Height;
  float mf_MinZ, mf_MaxZ;
};

// What the start-up hands to the device's creation.
// The device's waits and its time measurement, handed to the device when it
// is created (DeviceCreationParams::mp_Timer).
using DeviceTimer = graphics::DeviceTimer;
// The system's clock: real sleeps and the performance counter.
DeviceTimer& SystemDeviceTimer();

struct DeviceCreationParams {
  static constexpr uint32_t kWindowed = 0x1;
  static constexpr uint32_t kAutoDepthStencil = 0x2;

  uint32_t mu32_Width;
  uint32_t mu32_Height;
  uint32_t mu32_ColorFormat;      // engine format kind of the back buffer
  uint32_t mu32_DepthFormat;      // engine format kind of the depth buffer
  uint32_t mu32_PresentInterval;  // 0 immediate, 1 every blank, 2 every second blank
  uint32_t mu32_Multisample;      // kept for the renderer
  uint32_t mu32_RefreshRate;      // full screen; 0 lets the system choose
  uint32_t mu32_Flags;
  win32::HWND m_Window;
  // What the adapter is asked to offer beyond a plain one (its depth
  // formats as sampled textures, for one).
  d3d9::AdapterOptions m_AdapterOptions = {};
  // The timer the device waits and measures with (null: the system's).
  DeviceTimer* mp_Timer = nullptr;
};

// Up to four colour targets, a depth target, a viewport and a scissor
// rectangle, bound as a whole. A plain record, copied by value; it holds no
// references.
struct RenderTargetSet {
  static constexpr uint8_t kHasViewport = 0x1;
  static constexpr uint8_t kHasScissor = 0x2;
  struct Entry {
    GfxTexture* mp_Texture;
    uint16_t mu16_Level;
    uint8_t mu8_Face;
  };

  uint8_t mu8_Flags = 0;
  uint8_t mu8_ColorCount = 0;
  // Split-screen views: index in the low nibble, count in the high one. A
  // set without its own viewport gets the target's size shifted right by
  // the count.
  uint8_t mu8_Split = 0;
  GfxTexture* mp_Depth = nullptr;
  Entry m_Color[4] = {};
  Viewport m_Viewport{};
  uint16_t m_Scissor[4] = {};
  float mf_Aspect = 0.0f;

  void SetColorTarget(uint32_t index, GfxTexture* texture, uint32_t level, uint32_t face);
  void SetDepthTarget(GfxTexture* texture);
  void SetViewport(const Viewport& viewport);
  void SetScissor(const uint16_t rect[4]);
  uint32_t GetWidth() const;
  uint32_t GetHeight() const;
};

// The idle presenter: a stop flag and a manual-reset "WakeUp" event that
// the video player and the renderer set and reset. Its worker is never
// started, so it only keeps the event.
struct IdlePresenter {
  ThreadEvent m_WakeUp;
  uint8_t mu8_Stop = 0;
};

// A lost/reset callback: both functions take (user data, key).
class DeviceResetListener {
 public:
  virtual ~DeviceResetListener() = default;
  virtual void OnDeviceLost(void* userData, uint32_t key) = 0;
  virtual void OnDeviceReset(void* userData, uint32_t key) = 0;
};

class DebugText;
struct ViewConstants;
struct DrawInstance;

class GraphicsDevice {
 public:
  // Device flags.
  static constexpr uint32_t kLinearSpace = 1u << 7;
  static constexpr uint32_t kCreationFailed = 1u << 10;
  static constexpr uint32_t kCompressedPositions = 1u << 11;
  static constexpr uint32_t kDepthPass = 1u << 9;
  // Capability flags.
  static constexpr uint32_t kCapsFetch4 = 1u << 0;
  static constexpr uint32_t kCapsShadowMaps1 = 1u << 1;
  static constexpr uint32_t kCapsShadowMaps2 = 1u << 2;
  static constexpr uint32_t kCapsAutoGenMipmaps = 1u << 4;
  static constexpr uint32_t kCapsDeviceEx = 1u << 6;
  // State flags byte.
  static constexpr uint8_t kScissorEnabled = 1u << 4;
  static constexpr uint8_t kAlphaTestEnabled = 0x20;
  static constexpr uint8_t kWireframe = 0x40;
  static constexpr uint32_t kPixelStages = 16;
  static constexpr uint32_t kVertexSamplers = 4;
  static constexpr uint32_t kStreams = 4;
  static constexpr uint32_t kVertexFloatRegisters = 256;
  static constexpr uint32_t kPixelFloatRegisters = 224;

  // Builds the state cache and the state shadow; no Direct3D call. The
  // Direct3D objects are attached by the creation from the window.
  GraphicsDevice();
  // Releases the default states and textures, the state cache and the
  // Direct3D objects the device holds.
  ~GraphicsDevice();
  // The link the objects made on this device keep; it names no device once
  // the device is gone.
  const std::shared_ptr<DeviceLink>& GetLink() const { return m_Link; }
  GraphicsDevice(const GraphicsDevice&) = delete;
  GraphicsDevice& operator=(const GraphicsDevice&) = delete;

  // ---- creation and destruction
  // Creates the one device on the window, its default resources, and
  // presents one black frame; false (and nothing left) on failure.
  static bool CreateGlobal(const DeviceCreationParams& params);
  static void DestroyGlobal();
  // The largest mode of the adapter (0 x 0 without one); either may be null.
  static void GetLargestDisplayMode(uint32_t* width, uint32_t* height);
  bool IsWindowed() const { return (m_Params.mu32_Flags & DeviceCreationParams::kWindowed) != 0; }
  void BuildPresentParameters();
  void SelectFormats();
  bool CreateDefaultResources();
  // The cache equal vertex declarations share (made once, freed with the
  // device); false when it cannot be made.
  bool CreateDeclarationCache();
  VertexDeclarationCache* GetDeclarationCache() const { return m_pDeclarationCache; }
  // The context of the renderer drawing on this device and its instance
  // drawer (null without one): what device-level code reaches of that
  // renderer. The context itself is opaque here (it sits above the device).
  void SetRenderContext(RenderContext* context, InstanceDrawer* drawer) {
    mp_RenderContext = context;
    mp_InstanceDrawer = drawer;
  }
  RenderContext* GetRenderContext() const { return mp_RenderContext; }
  InstanceDrawer* GetInstanceDrawer() const { return mp_InstanceDrawer; }
  bool CreateDefaultRenderTargets();
  void DropDefaultRenderTargets();
  uint32_t SupportsCaps1() const { return (mu32_CapsFlags >> 1) & 1; }
  uint32_t SupportsCaps2() const { return (mu32_CapsFlags >> 2) & 1; }
  uint32_t SupportsCaps3() const { return (mu32_CapsFlags >> 3) & 1; }
  uint32_t SupportsAutoGenMipmaps() const { return (mu32_CapsFlags >> 4) & 1; }
  bool SupportsMRTIndependentBitDepths() const;
  uint32_t GenerateMips(GfxTexture* texture, uint32_t linear);
  d3d9::HRESULT UpdateTexture(GfxTexture* source, GfxTexture* destination);
  GfxTexture* GetReadbackTarget(uint32_t) const { return m_pReadbackTarget; }
  // The device's back-buffer texture of an index: the one back buffer of
  // the default target set is index 0; null for any other index or while
  // the default targets do not exist.
  GfxTexture* GetBackBufferTexture(uint32_t index) const {
    return index == 0 ? m_DefaultSet.m_Color[0].mp_Texture : nullptr;
  }

  // ---- loss, reset and presentation
  uint32_t CheckDevice(uint32_t force);
  // The back-buffer size the next reset makes (the window's client size):
  // when it changed, stored with its aspect ratio. True when it changed.
  bool SetBackBufferSize(uint32_t width, uint32_t height);
  void AddResetCallback(DeviceResetListener* listener, void* userData, uint32_t key);
  // Forgets every record of the listener (before the listener goes away).
  void RemoveResetCallbacks(DeviceResetListener* listener);
  void Present(uint32_t ignored = 0);
  void PresentAndResetStates(uint32_t argument = 0);
  void IssueEventQuery();
  d3d9::HRESULT WaitForEventQuery();
  void ApplyGamma();
  void WakeIdlePresenter();
  void SleepIdlePresenter();
  d3d9::HRESULT BeginFrame() { return BeginScene(); }
  d3d9::HRESULT EndFrame() { return EndScene(); }

  // ---- render-target sets, clears and quads
  void SetRenderTargets(const RenderTargetSet* set, uint32_t ignored = 0);
  void BindDefaultTargetWithoutDepth();
  uint32_t BindTarget(uint32_t slot, GfxTexture* texture, uint32_t level, uint32_t face);
  void Clear(uint32_t flags, const uint32_t colors[4], float depth, uint32_t stencil);
  bool CreateQuadGeometry();
  void BindQuadGeometry();
  void DrawQuad();
  void DrawQuadWithConstants();
  // The device's full-screen quad, or four vertices (x, y, u, v as a
  // strip) from memory.
  void DrawQuadUP(const float* vertices = nullptr);
  void DrawPrimitive(uint32_t kind, uint32_t startVertex, uint32_t primitiveCount);
  void DrawIndexedPrimitive(uint32_t kind, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                            uint32_t startIndex, uint32_t primitiveCount);
  // Each sends its object only when it is not the current one.
  void SetIndices(DeviceIndexBuffer* buffer);
  void SetVertexDeclaration(VertexDeclaration* declaration, uint32_t word);
  void CopyDepthFromTexture(GfxTexture* texture);
  // The same copy from a float texture holding linear depth, (view depth -
  // near) / (far - near), into the perspective depth a projection with that
  // near and far plane writes. False (nothing drawn) for a range that is not
  // a perspective one or when the shader system has no linear copy.
  bool CopyLinearDepthFromTexture(GfxTexture* texture, float nearPlane, float farPlane);
  void BeginInstancing();
  void ResetStreamFrequenciesAbove(uint32_t stream);
  void ResetInstancing();
  uint32_t ReadRenderTarget(GfxTexture* source, GfxTexture* destination, uint32_t face, uint32_t ignored = 0);

  // ---- occlusion queries, scene bracket and frame steps
  int32_t AllocOcclusionQuery();
  void BeginOcclusionQuery(int32_t index);
  void EndOcclusionQuery(int32_t index);
  int32_t GetOcclusionResult(int32_t index, uint32_t flush);
  void ReclaimOcclusionQueries();
  void ReleaseOcclusionQueries();
  void RecreateOcclusionQueries();
  d3d9::HRESULT BeginScene();
  d3d9::HRESULT EndScene();
  void MeasureGpuWait();
  // The device's per-view step: ends the per-view event query.
  void IssueFrameQuery() { IssueEventQuery(); }
  // The per-frame constants: the shader time (time, time / 2, time / 4,
  // time / 8, so slow animations keep precision) in vertex register 239 and
  // pixel register 223, uploaded through the constant shadows; the seconds
  // the upload took are kept.
  void RefreshFrameConstants();
  // Stores the shader time in the time constant the next refresh uploads.
  void SetTimeConstant(float time);
  // The shader time every material's animated layers evaluate against
  // (the renderer drawing on the device advances it).
  float GetShaderTime() const { return mf_TimeConstant[0]; }
  void RequestBlackFrames(uint32_t count) { mu8_BlackFrames = static_cast<uint8_t>(count); }
  void SetGamma(float gamma) { mf_GammaRequested = gamma; }
  // The frame-end step that presenting runs first: the black frames.
  void RunFrameEndStep();

  // ---- clear passes and default shaders
  bool CreateClearPasses();
  bool CreateDefaultShaders();
  void ClearWithColor(const float color[4]);
  void ClearWithColors(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
  void GetDefaultShaders(GfxShader** vertexSlot, GfxShader** pixelSlot, uint32_t forceVertex, uint32_t forcePixel);
  // The copy effects: the ZCopy pairs (and the check that the copy technique
  // binds).
  bool BindCopyEffects();
  // The debug text drawn at the end of each scene; null while none is made.
  bool CreateDebugText();
  void DestroyDebugText();
  DebugText* GetDebugText() const { return mp_DebugText; }
  // Drops every shader object of the shader system the device holds (raw
  // default shaders, built-in bindings, the bound-shader shadows): run when
  // the shader system goes away before the device.
  void ForgetShaderSystem();

  // ---- state shadow construction and reset
  void InitStateShadow();
  void ResetStateShadow();
  // Device and shadows back to the default state; bound targets stay known.
  void ApplyDefaultStates();

  // ---- defaults made at start-up
  // The default depth-stencil (test and write on, less-or-equal), blend and
  // sampler states from the cache.
  bool CreateDefaultStates();
  // The substitute (opaque white) and default (opaque red) 1x1 textures.
  bool CreateDefaultTextures();

  // ---- resources
  void RegisterResource(GfxResource* resource, uint32_t add);
  GfxTexture* CreateTexture(const TextureDesc& desc);
  d3d9::IDirect3DPixelShader9* CreatePixelShader(const void* byteCode, uint32_t* size);
  d3d9::IDirect3DVertexShader9* CreateVertexShader(const void* byteCode, uint32_t* size);
  d3d9::IDirect3DVertexDeclaration9* CreateVertexDeclaration(const d3d9::D3DVERTEXELEMENT9* elements);
  // Format checks of a format kind with check bits (1 render target, 8 depth
  // stencil, 0x10 dynamic, 0x20 automatic mipmaps, ...).
  bool CheckFormatSupport(uint32_t formatKind, d3d9::D3DRESOURCETYPE type, uint32_t usageBits);
  bool CheckTextureFormat(uint32_t formatKind, uint32_t usageBits);
  bool CheckCubeTextureFormat(uint32_t formatKind, uint32_t usageBits);
  bool SupportsVolumeTextures();
  // The Direct3D format of an engine format kind (with the device's choices).
  d3d9::D3DFORMAT FormatOfKind(uint32_t kind) const;

  // ---- shader constants (through the shadows, in chunks of 8 registers)
  void SetVertexShaderConstants(uint32_t first, const float* values, uint32_t count);
  void SetPixelShaderConstants(uint32_t first, const float* values, uint32_t count);
  void SetVertexShaderConstantsInt(uint32_t first, const int32_t* values, uint32_t count);
  void SetVertexShaderConstantsBool(uint32_t first, const uint32_t* values, uint32_t count);
  void SetPixelShaderConstantsBool(uint32_t first, const uint32_t* values, uint32_t count);

  // ---- forced application and cached setters
  void ResetStates();
  void ApplyDepthStencilState(DepthStencilState* state);
  void ApplySamplerState(uint32_t stage, SamplerState* state);
  void ApplyVertexSamplerState(uint32_t sampler, SamplerState* state);
  void ApplyBlendState(BlendState* state, uint32_t factor);
  void SetStreamSource(uint32_t stream, GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset);
  void SetVertexTexture(uint32_t sampler, GfxTexture* texture);
  void SetScissor(uint32_t enable, const uint16_t rect[4]);
  void SetClipPlane(uint32_t index, const float plane[4]);
  void SetClipPlaneEnable(uint32_t mask);
  void FlushSRGBSamplerStates();
  void BuildGammaRamp(float gamma);

  // ---- redundancy-filtered binding
  void SetBlendState(BlendState* state);
  void SetBlendStateWithFactor(BlendState* state, uint32_t factor);
  void SetDepthStencilState(DepthStencilState* state);
  void ApplyDefaultDepthStencilState();
  void SetSamplerState(uint32_t stage, SamplerState* state);
  void SetVertexSamplerState(uint32_t sampler, SamplerState* state);
  void SetDefaultSamplerState(uint32_t stage);
  void SetTexture(uint32_t stage, GfxTexture* texture);
  void BindTexture(uint32_t stage, GfxTexture* texture);
  void SetShadowTexture(uint32_t stage, GfxTexture* texture);
  void ResetShadowFetch();
  // Draws one draw element (an instance's draw record) with a material's
  // view constants: the shadow-caster draw. The last argument is the
  // full-declaration switch of the instance drawer (0: the pass's own).
  void DrawElementWithMaterial(ViewConstants& material, DrawInstance& element, uint32_t fullDeclaration);
  void SetShaders(GfxShader* vertexShader, GfxShader* pixelShader, const uint32_t* ignored = nullptr);
  void SetShadersArgs(GfxShader* vertexShader, GfxShader* pixelShader, uint32_t, uint32_t, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t);
  void BindShaderPair(ShaderBinding* binding);
  // The depth copy's quad drawn with one of its shader pairs.
  void CopyDepthWith(ShaderBinding* binding, GfxTexture* texture);
  // Binds the compiled pair of (effect, technique) with the two define
  // masks (first: vertex, second: pixel), each given as low and high
  // words; the compressed-position flag follows the first mask. The key is
  // kept in m_TechniqueKey.
  void SetTechniqueDefines(uint32_t effect, uint32_t technique, uint32_t firstDefinesLow, uint32_t firstDefinesHigh,
                           uint32_t secondDefinesLow, uint32_t secondDefinesHigh);
  void SetViewport(const Viewport& viewport);
  uint32_t GetScissorRect(uint16_t rect[4]) const;

  // The shader system made on this device (null while not started).
  ShaderManager* Shaders() const { return mp_Shaders; }
  // The planar permutation defines of UV layers 0 and 1 in this device's
  // shader system (0 for a later layer, or until they are looked up).
  uint64_t PlanarMask(uint32_t layer) const { return layer < 2 ? mau64_PlanarMasks[layer] : 0; }
  void SetPlanarMasks(uint64_t layer0, uint64_t layer1) {
    mau64_PlanarMasks[0] = layer0;
    mau64_PlanarMasks[1] = layer1;
  }

  // The occlusion-query pool. Each entry keeps the full pixel count once it
  // is read.
  struct OcclusionQuery {
    d3d9::IDirect3DQuery9* mp_Query;
    uint32_t mu32_State;  // bit 0 begun, bit 1 read
    uint32_t mu32_Pixels;
  };
  static constexpr uint32_t kMaxOcclusionQueries = 1536;
  static constexpr uint32_t kQueriesPerRefill = 50;
  // Option bits; bit 0 holds the shader time still (captures, stills).
  static constexpr uint8_t kOptionFrozenTime = 0x1;
  static constexpr uint32_t kFrameVertexRegister = 239;
  static constexpr uint32_t kFramePixelRegister = 223;

  // Lost/reset callbacks.
  struct ResetCallback {
    DeviceResetListener* mp_Listener;
    void* mp_UserData;
    uint32_t mu32_Key;
  };
  // A stream's shadow: buffer, offset, stride and a spare word.
  struct StreamShadow {
    GfxVertexBuffer* m_pBuffer;
    uint32_t mu32_Offset;
    uint32_t mu32_Stride;
    uint32_t mu32_Extra;
  };
  // Bound targets: depth, then colours 0 to 3 (maintained by the
  // render-target sets).
  struct RenderTargetRecord {
    void* m_pBound;
    uint32_t mu32_Level;
  };

  // ---- what the device holds, for reading: creation settings, Direct3D
  // objects (null until made), defaults, the state shadow and its records
  const auto& GetCaps() const { return m_Caps; }
  const auto& GetClearBindings() const { return m_ClearBindings; }
  const auto& GetCurrentSet() const { return m_CurrentSet; }
  d3d9::D3DPOOL GetDefaultPool() const { return m_DefaultPool; }
  const auto& GetDefaultSet() const { return m_DefaultSet; }
  const auto& GetDefaultShaderBindings() const { return m_DefaultShaderBindings; }
  const auto& GetDefineTables() const { return m_DefineTables; }
  d3d9::D3DFORMAT GetDepthTextureFormat() const { return m_DepthTextureFormat; }
  d3d9::D3DDEVTYPE GetDeviceType() const { return m_DeviceType; }
  const auto& GetGammaRamp() const { return m_GammaRamp; }
  const auto& GetGlobalDefines() const { return m_GlobalDefines; }
  d3d9::D3DFORMAT GetOneChannelFormat() const { return m_OneChannelFormat; }
  const auto& GetParams() const { return m_Params; }
  const auto& GetPixelBoolShadow() const { return m_PixelBoolShadow; }
  const auto& GetPixelFloatShadow() const { return m_PixelFloatShadow; }
  const auto& GetPixelSamplerShadows() const { return m_PixelSamplerShadow; }
  const auto& GetPresentParams() const { return m_PresentParams; }
  const auto& GetRenderTargetCache() const { return m_RenderTargetCache; }
  const auto& GetResetCallbacks() const { return m_ResetCallbacks; }
  const auto& GetStateCache() const { return m_StateCache; }
  const auto& GetStreams() const { return m_Streams; }
  const auto& GetTechniqueKey() const { return m_TechniqueKey; }
  d3d9::D3DFORMAT GetTwoChannelFormat() const { return m_TwoChannelFormat; }
  const auto& GetVertexFloatShadow() const { return m_VertexFloatShadow; }
  const auto& GetViewport() const { return m_Viewport; }
  const auto& GetZCopyBinding() const { return m_ZCopyBinding; }
  const auto& GetZCopyLinearBinding() const { return m_ZCopyLinearBinding; }
  BlendState* GetBoundBlendState() const { return m_pBlendState; }
  BlendState* GetClearBlendState() const { return m_pClearBlendState; }
  DepthStencilState* GetClearDepthStencilState() const { return m_pClearDepthStencilState; }
  d3d9::IDirect3D9* GetD3D() const { return m_pD3D; }
  BlendState* GetDefaultBlendState() const { return m_pDefaultBlendState; }
  DepthStencilState* GetDefaultDepthStencilState() const { return m_pDefaultDepthStencilState; }
  const auto& GetDefaultPixelShaders() const { return m_pDefaultPixelShaders; }
  SamplerState* GetDefaultSamplerState() const { return m_pDefaultSamplerState; }
  GfxTexture* GetDefaultTexture() const { return m_pDefaultTexture; }
  const auto& GetDefaultVertexShaders() const { return m_pDefaultVertexShaders; }
  DepthStencilState* GetBoundDepthStencilState() const { return m_pDepthStencilState; }
  d3d9::IDirect3DDevice9* GetD3DDevice() const { return m_pDevice; }
  d3d9::IDirect3DQuery9* GetEventQuery() const { return m_pEventQuery; }
  DeviceIndexBuffer* GetBoundIndexBuffer() const { return m_pIndexBuffer; }
  const auto& GetPixelSamplerObjects() const { return m_pPixelSamplerObject; }
  GfxShader* GetBoundPixelShader() const { return m_pPixelShader; }
  const auto& GetPixelTextures() const { return m_pPixelTexture; }
  GfxVertexBuffer* GetQuadBuffer() const { return m_pQuadBuffer; }
  GfxTexture* GetSubstituteTexture() const { return m_pSubstituteTexture; }
  VertexDeclaration* GetBoundVertexDeclaration() const { return m_pVertexDeclaration; }
  const auto& GetVertexSamplerObjects() const { return m_pVertexSamplerObject; }
  GfxShader* GetBoundVertexShader() const { return m_pVertexShader; }
  const auto& GetVertexTextures() const { return m_pVertexTexture; }
  float GetAspect() const { return mf_Aspect; }
  float GetDepthBias() const { return mf_DepthBias; }
  float GetDisplayFactor() const { return mf_DisplayFactor; }
  float GetGammaApplied() const { return mf_GammaApplied; }
  float GetGpuWait() const { return mf_GpuWait; }
  float GetHalfTexelX() const { return mf_HalfTexelX; }
  float GetHalfTexelY() const { return mf_HalfTexelY; }
  float GetPointSize() const { return mf_PointSize; }
  float GetRefreshRate() const { return mf_RefreshRate; }
  float GetSlopeScaleDepthBias() const { return mf_SlopeScaleDepthBias; }
  const auto& GetTimeConstant() const { return mf_TimeConstant; }
  IdlePresenter* GetIdlePresenter() const { return mp_IdlePresenter; }
  GfxVertexBuffer* GetInstanceBuffer() const { return mp_InstanceBuffer; }
  const OcclusionQuery* GetQueries() const { return mp_Queries; }
  ShaderRebindInterface* GetRebinder() const { return mp_Rebinder; }
  DeviceTimer* GetTimer() const { return mp_Timer; }
  uint32_t GetAdapter() const { return mu32_Adapter; }
  uint32_t GetBlendFactor() const { return mu32_BlendFactor; }
  uint32_t GetCapsFlags() const { return mu32_CapsFlags; }
  uint32_t GetDefaultUsage() const { return mu32_DefaultUsage; }
  uint32_t GetDeviceFlags() const { return mu32_DeviceFlags; }
  uint32_t GetDeviceId() const { return mu32_DeviceId; }
  const auto& GetEndWords() const { return mu32_EndWords; }
  uint32_t GetInstanceCount() const { return mu32_InstanceCount; }
  uint32_t GetInstanceOffset() const { return mu32_InstanceOffset; }
  uint32_t GetInstanceStream() const { return mu32_InstanceStream; }
  uint32_t GetInstanceStride() const { return mu32_InstanceStride; }
  uint32_t GetLastStagedCount() const { return mu32_LastStagedCount; }
  uint32_t GetLastStagedFirst() const { return mu32_LastStagedFirst; }
  uint32_t GetMaxTextureHeight() const { return mu32_MaxTextureHeight; }
  uint32_t GetMaxTextureWidth() const { return mu32_MaxTextureWidth; }
  uint32_t GetQuadRegister() const { return mu32_QuadRegister; }
  uint32_t GetQueriesBegun() const { return mu32_QueriesBegun; }
  uint32_t GetQueryCount() const { return mu32_QueryCount; }
  uint32_t GetRequestedHeight() const { return mu32_RequestedHeight; }
  uint32_t GetRequestedWidth() const { return mu32_RequestedWidth; }
  uint32_t GetResetting() const { return mu32_Resetting; }
  uint32_t GetResourceCount() const { return mu32_ResourceCount; }
  uint32_t GetStagesSinceFlush() const { return mu32_StagesSinceFlush; }
  uint32_t GetVendorId() const { return mu32_VendorId; }
  uint8_t GetBlackFrames() const { return mu8_BlackFrames; }
  uint8_t GetCullMode() const { return mu8_CullMode; }
  uint8_t GetDeviceReady() const { return mu8_DeviceReady; }
  uint8_t GetOptions() const { return mu8_Options; }
  uint8_t GetShadersReady() const { return mu8_ShadersReady; }
  uint8_t GetShadowFilterKind() const { return mu8_ShadowFilterKind; }
  uint8_t GetShadowMapStage() const { return mu8_ShadowMapStage; }
  uint8_t GetStateFlags() const { return mu8_StateFlags; }
  // The shader system's define tables, for the shader system to load.
  GlobalDefineTables& DefineTablesToLoad() { return m_DefineTables; }
  // The constant staging blocks: scratch areas in which callers assemble
  // constants before an upload.
  ConstantStaging& VertexStaging() { return m_VertexStaging; }
  ConstantStaging& PixelStaging() { return m_PixelStaging; }

  // ---- states from the device's state cache (made on first use)
  BlendState* BlendStateFor(const BlendStateDesc& desc) { return m_StateCache.GetBlendState(desc); }
  DepthStencilState* DepthStencilStateFor(const DepthStencilStateDesc& desc) {
    return m_StateCache.GetDepthStencilState(desc);
  }
  SamplerState* SamplerStateFor(const SamplerStateDesc& desc) { return m_StateCache.GetSamplerState(desc); }

  // ---- operations of the layers drawing on the device
  // Direct3D objects made outside the creation from the window (a device
  // built by hand); the device releases them with itself.
  void AdoptDirect3D(d3d9::IDirect3D9* d3d, d3d9::IDirect3DDevice9* device) {
    m_pD3D = d3d;
    m_pDevice = device;
  }
  // The window the next presentation goes to (a view's own window).
  void SetPresentWindow(win32::HWND window) { m_Params.m_Window = window; }
  void SetDisplayFactor(float factor) { mf_DisplayFactor = factor; }
  // The shader system made on this device (null: it went).
  void AttachShaderSystem(ShaderManager* shaders) { mp_Shaders = shaders; }
  void SetShadersReady(bool ready) { mu8_ShadersReady = ready ? 1 : 0; }
  // Rebinds the bindings no shader system registered (null: none).
  void SetRebinder(ShaderRebindInterface* rebinder) { mp_Rebinder = rebinder; }
  void SetGlobalDefines(const GlobalDefineMasks& masks) { m_GlobalDefines = masks; }
  void SetGlobalDefine(uint32_t index, uint64_t mask) { m_GlobalDefines.Set(index, mask); }
  // Whether the shader pair bound next was built with compressed vertex
  // positions (a default pair substituted for it follows this).
  void SetCompressedPositions(bool compressed) {
    mu32_DeviceFlags =
        compressed ? (mu32_DeviceFlags | kCompressedPositions) : (mu32_DeviceFlags & ~kCompressedPositions);
  }
  // The renderer's depth-only pass flag.
  void SetDepthPass(bool on) {
    mu32_DeviceFlags = on ? (mu32_DeviceFlags | kDepthPass) : (mu32_DeviceFlags & ~kDepthPass);
  }
  // The instance-data stream the next instanced draw reads.
  void SetInstanceStream(uint32_t count, uint32_t stream, GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset) {
    mu32_InstanceCount = count;
    mu32_InstanceStream = stream;
    mp_InstanceBuffer = buffer;
    mu32_InstanceStride = stride;
    mu32_InstanceOffset = offset;
  }
  // Culling: 0 none, 1 counter-clockwise, 2 clockwise; the mode is sent
  // and recorded (a mode of 3 or more is only recorded).
  void SetCullState(uint8_t mode);
  // Culling off, sent only when the recorded mode is another.
  void DisableCulling() {
    if (mu8_CullMode != 0) SetCullState(0);
  }
  // A recorded mode that no caller sets, so the next choice is sent.
  void ForgetCullMode() { mu8_CullMode = 0xFF; }
  // The alpha test and wireframe switches, sent when they change.
  void SetAlphaTestEnable(bool on);
  void SetWireframe(bool on);
  // Both switches sent again as recorded.
  void ResendAlphaTestAndFillMode();
  // Depth bias and slope-scaled depth bias back to 0, sent only when not 0.
  void ResetDepthBias();
  void ResetSlopeScaleDepthBias();
  // The slope-scaled depth bias, sent when its bits differ.
  void SetSlopeScaleDepthBias(float slope);
  // A sampler state bound on a pixel stage and recorded as its object;
  // Bind* sends it only when another object is recorded there.
  void SetSamplerObject(uint32_t stage, SamplerState* state) {
    SetSamplerState(stage, state);
    m_pPixelSamplerObject[stage] = state;
  }
  void BindSamplerObject(uint32_t stage, SamplerState* state) {
    if (state && m_pPixelSamplerObject[stage] != state) SetSamplerObject(stage, state);
  }
  void SetVertexSamplerObject(uint32_t sampler, SamplerState* state) {
    SetVertexSamplerState(sampler, state);
    m_pVertexSamplerObject[sampler] = state;
  }
  void BindVertexSamplerObject(uint32_t sampler, SamplerState* state) {
    if (state && m_pVertexSamplerObject[sampler] != state) SetVertexSamplerObject(sampler, state);
  }
  // A vertex declaration sent only when it is not the one recorded (no
  // companion word, unlike SetVertexDeclaration).
  void BindDeclarationOnly(VertexDeclaration* declaration);
  // Copies the constants into the staging block of their stage, notes the
  // range and uploads it.
  void StageVertexConstants(uint32_t first, const float (*values)[4], uint32_t count) {
    if (values != m_VertexStaging.m_Values) std::memcpy(m_VertexStaging.m_Values, values, 16u * count);
    mu32_LastStagedFirst = first;
    mu32_LastStagedCount = count;
    SetVertexShaderConstants(first, &m_VertexStaging.m_Values[0][0], count);
  }
  void StagePixelConstants(uint32_t first, const float (*values)[4], uint32_t count) {
    if (values != m_PixelStaging.m_Values) std::memcpy(m_PixelStaging.m_Values, values, 16u * count);
    mu32_LastStagedFirst = first;
    mu32_LastStagedCount = count;
    SetPixelShaderConstants(first, &m_PixelStaging.m_Values[0][0], count);
  }
  // A draw from user memory left stream 0 unbound.
  void ForgetStream(uint32_t stream) { m_Streams[stream] = StreamShadow{nullptr, 0, 0, 0}; }
  // The current target set forgotten (the next set is bound in full).
  void ForgetCurrentTargets() { m_CurrentSet = RenderTargetSet(); }
  // Objects that go away leave the device's records: a texture its target
  // bindings, stage bindings and the current set; states and declarations
  // their bound slots.
  void ForgetTarget(const GfxTexture* texture);
  void ForgetPixelTexture(uint32_t stage, const GfxTexture* texture);
  void ForgetVertexTexture(uint32_t sampler, const GfxTexture* texture);
  void ForgetStates(const BlendState* blend, const DepthStencilState* depthStencil, const SamplerState* sampler);
  void ForgetVertexDeclaration(const VertexDeclaration* declaration) {
    if (m_pVertexDeclaration == declaration) m_pVertexDeclaration = nullptr;
  }
  // The shaders recorded as bound (their shader system is going).
  void ForgetBoundShaders() {
    m_pVertexShader = nullptr;
    m_pPixelShader = nullptr;
  }
  // The state shadow back to its defaults, the bound render targets kept.
  void ResetStateShadowKeepingTargets();


 private:
  friend class GraphicsDeviceTestAccess;
  // Builds the object from the creation parameters up to the device's
  // capabilities; any failure sets the creation-failed flag.
  static void Construct(GraphicsDevice* device, const DeviceCreationParams& params);
  // The key SetTechniqueDefines bound last.
  ShaderKey m_TechniqueKey = ShaderKey::Empty();
  // ---- Direct3D objects and creation settings
  DeviceCreationParams m_Params{};
  d3d9::D3DPRESENT_PARAMETERS m_PresentParams{};
  uint32_t mu32_RequestedWidth = 0;
  uint32_t mu32_RequestedHeight = 0;
  d3d9::D3DDEVTYPE m_DeviceType = d3d9::D3DDEVTYPE_HAL;
  uint32_t mu32_Adapter = 0;
  uint8_t mu8_DeviceReady = 0;
  uint8_t mu8_ShadersReady = 0;
  uint8_t mu8_ShadowFilterKind = 1;
  float mf_Aspect = 1.0f;
  float mf_RefreshRate = 0.0f;
  uint32_t mu32_MaxTextureWidth = 0;
  uint32_t mu32_MaxTextureHeight = 0;
  IdlePresenter* mp_IdlePresenter = nullptr;
  d3d9::IDirect3D9* m_pD3D = nullptr;
  d3d9::IDirect3DDevice9* m_pDevice = nullptr;
  d3d9::D3DCAPS9 m_Caps{};
  d3d9::D3DPOOL m_DefaultPool = d3d9::D3DPOOL_MANAGED;
  uint32_t mu32_DefaultUsage = 0;
  d3d9::D3DFORMAT m_BackBufferFormat = d3d9::D3DFMT_X8R8G8B8;
  d3d9::D3DFORMAT m_DepthTextureFormat = d3d9::D3DFMT_D24S8;
  d3d9::D3DFORMAT m_BC1Format = d3d9::D3DFMT_DXT1;
  d3d9::D3DFORMAT m_TwoChannelFormat = d3d9::D3DFMT_DXT5;
  d3d9::D3DFORMAT m_OneChannelFormat = d3d9::D3DFMT_DXT1;
  uint32_t mu32_DeviceFlags = 0;
  uint32_t mu32_CapsFlags = 0;
  uint32_t mu32_VendorId = 0;
  uint32_t mu32_DeviceId = 0;

  RenderStateCache m_StateCache;
  DepthStencilState* m_pDefaultDepthStencilState = nullptr;
  BlendState* m_pDefaultBlendState = nullptr;
  SamplerState* m_pDefaultSamplerState = nullptr;
  SamplerState* m_pShadowMapSamplerState = nullptr;
  GfxTexture* m_pSubstituteTexture = nullptr;
  GfxTexture* m_pDefaultTexture = nullptr;
  // The user-pointer quad declaration set by the state reset (made with the
  // render-target sets; null until then).
  VertexDeclaration* m_pQuadDeclaration = nullptr;
  // The eight default-shader variants' raw shaders (filled by the shader
  // system); a pair still compiling is replaced by one of them.
  GfxShader* m_pDefaultVertexShaders[8] = {};
  GfxShader* m_pDefaultPixelShaders[8] = {};

  // Render-target sets and quad geometry.
  RenderTargetSet m_CurrentSet;
  RenderTargetSet m_DefaultSet;
  RenderTargetSet m_ScratchSet;
  VertexDeclaration* m_pQuadVertexDeclaration = nullptr;
  VertexDeclarationCache* m_pDeclarationCache = nullptr;
  RenderContext* mp_RenderContext = nullptr;
  InstanceDrawer* mp_InstanceDrawer = nullptr;
  std::shared_ptr<DeviceLink> m_Link = std::make_shared<DeviceLink>(DeviceLink{this});
  // The timer the device waits and measures with (never null).
  DeviceTimer* mp_Timer = &SystemDeviceTimer();
  // The shader system the device's passes and every renderer drawing on it
  // look shaders up in; made by ShaderManager::Init on this device and
  // destroyed with it (null while not started).
  ShaderManager* mp_Shaders = nullptr;
  // The global permutation defines of that shader system, loaded by it from
  // its shaders folder.
  GlobalDefineTables m_DefineTables;
  // The global define masks of that shader system, looked up by the
  // renderer that starts on this device (0 until then).
  GlobalDefineMasks m_GlobalDefines;
  // Rebinds the bindings bound on this device that no shader system
  // registered (a stand-in; null: they are left as they are).
  ShaderRebindInterface* mp_Rebinder = nullptr;
  DebugText* mp_DebugText = nullptr;
  GfxVertexBuffer* m_pQuadBuffer = nullptr;
  uint32_t mu32_QuadRegister = 236;
  uint64_t mau64_PlanarMasks[2] = {0, 0};
  float mf_HalfTexelX = 0.0f;
  float mf_HalfTexelY = 0.0f;
  uint32_t mu32_LastStagedFirst = 0;
  uint32_t mu32_LastStagedCount = 0;
  GfxTexture* m_pReadbackTarget = nullptr;
  d3d9::IDirect3DQuery9* m_pEventQuery = nullptr;
  // Instancing: count 0 is off.
  uint32_t mu32_InstanceCount = 0;
  uint32_t mu32_InstanceStream = 0;
  uint32_t mu32_InstanceStride = 0;
  uint32_t mu32_InstanceOffset = 0;
  GfxVertexBuffer* mp_InstanceBuffer = nullptr;

  // Built-in shader pairs: clears for one to four targets, then the
  // multi-colour clears; the default-shader variants; the depth copy and
  // its linear-depth form.
  ShaderBinding m_ClearBindings[8];
  BlendState* m_pClearBlendState = nullptr;
  DepthStencilState* m_pClearDepthStencilState = nullptr;
  ShaderBinding m_DefaultShaderBindings[8];
  ShaderBinding m_ZCopyBinding;
  ShaderBinding m_ZCopyLinearBinding;

  // Gamma: requested and applied.
  float mf_GammaRequested = 1.0f;
  float mf_GammaApplied = 1.0f;
  uint32_t mu32_Resetting = 0;

  OcclusionQuery* mp_Queries = nullptr;
  uint32_t mu32_QueryCount = 0;
  GrowArray<uint16_t> m_FreeQueries;
  uint32_t m_QueryHandedOut[kMaxOcclusionQueries / 32] = {};
  uint32_t mu32_QueriesBegun = 0;
  float mf_GpuWait = 0.001f;
  uint8_t mu8_BlackFrames = 0;
  uint8_t mu8_Options = 0;
  float mf_TimeConstant[4] = {};
  float mf_FrameConstantsSeconds = 0.0f;
  // The display facade's factor: kept here, read by nothing else yet.
  float mf_DisplayFactor = 1.0f;

  GrowArray<ResetCallback> m_ResetCallbacks;

  // Registered default-pool resources (released and made again around a
  // device reset).
  GfxResource** m_ppResources = nullptr;
  uint32_t mu32_ResourceCount = 0;
  uint32_t mu32_ResourceCapacity = 0;

  // ---- the state shadow block
  uint8_t mu8_StateFlags = 0;
  uint8_t mu8_CullMode = 0;
  uint8_t mu8_AlphaFunc = 0;
  uint8_t mu8_AlphaRef = 0;
  uint32_t mu32_BlendFactor = 0;
  float mf_DepthBias = 0.0f;
  float mf_SlopeScaleDepthBias = 0.0f;
  float mf_PointSize = 0.0f;
  BlendStateDesc m_BlendShadow;  // word 0: flags as sent; word 1: write masks
  DepthStencilStateDesc m_DepthStencilShadow;
  SamplerStateDesc m_PixelSamplerShadow[kPixelStages];
  uint8_t m_PixelFilterShadow[kPixelStages][3];  // min, mag, mip
  SamplerStateDesc m_VertexSamplerShadow[16];    // the first four are in use
  SamplerState* m_pPixelSamplerObject[kPixelStages] = {};
  SamplerState* m_pVertexSamplerObject[kVertexSamplers] = {};
  GfxTexture* m_pPixelTexture[kPixelStages] = {};
  GfxTexture* m_pVertexTexture[kVertexSamplers] = {};
  BlendState* m_pBlendState = nullptr;
  DepthStencilState* m_pDepthStencilState = nullptr;
  StreamShadow m_Streams[kStreams] = {};
  DeviceIndexBuffer* m_pIndexBuffer = nullptr;
  GfxShader* m_pVertexShader = nullptr;
  GfxShader* m_pPixelShader = nullptr;
  VertexDeclaration* m_pVertexDeclaration = nullptr;
  uint32_t mu32_DeclarationAux = 0;
  uint32_t mu32_FurtherWords[8] = {};
  RenderTargetRecord m_RenderTargetCache[5] = {};
  ConstantStaging m_VertexStaging;
  ConstantStaging m_PixelStaging;
  uint32_t mu32_EndWords[2] = {};

  // Constant shadows.
  uint32_t m_VertexBoolShadow[16];
  uint32_t m_PixelBoolShadow[16];
  int32_t m_VertexIntShadow[16][4];
  int32_t m_PixelIntShadow[16][4];
  float m_VertexFloatShadow[kVertexFloatRegisters][4];
  float m_PixelFloatShadow[kPixelFloatRegisters][4];

  uint8_t mu8_ShadowMapStage = 255;
  uint32_t mu32_StagesSinceFlush = 0;
  uint16_t m_ScissorRect[4] = {};
  uint32_t mu32_ClipPlaneEnable = 0;
  float m_ClipPlanes[6][4] = {};
  Viewport m_Viewport{};
  uint16_t m_GammaRamp[3][256] = {};
};

// The one device, null while there is none. Set by the device's creation
// (and by tests, which restore it).
extern GraphicsDevice* g_pGfxDevice;

// Red, green and blue of a colour raised to 2.2 when forced or when the
// device works in linear space; alpha unchanged.
void GammaToLinear(const GraphicsDevice* device, float color[4], uint32_t force);

}  // namespace zev
