#pragma once
// The one graphics device: the Direct3D device it drives, its state cache,
// and the shadow of every device state, so that nothing unchanged is sent
// again. Creation from the window, loss and presentation, render-target sets
// and draws build on this object.
#include <cstdint>

#include "d3d9/d3d9.h"
#include "device/renderstatecache.h"
#include "device/renderstates.h"

namespace zev {

class GfxResource;
class GfxTexture;
class GfxVertexBuffer;
class DeviceIndexBuffer;
class VertexDeclaration;
class GfxShader;
struct ShaderBinding;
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

class GraphicsDevice {
 public:
  // Device flags.
  static constexpr uint32_t kLinearSpace = 1u << 7;
  static constexpr uint32_t kCreationFailed = 1u << 10;
  static constexpr uint32_t kCompressedPositions = 1u << 11;
  // Capability flags.
  static constexpr uint32_t kCapsFetch4 = 1u << 0;
  static constexpr uint32_t kCapsShadowMaps1 = 1u << 1;
  static constexpr uint32_t kCapsShadowMaps2 = 1u << 2;
  static constexpr uint32_t kCapsAutoGenMipmaps = 1u << 4;
  static constexpr uint32_t kCapsDeviceEx = 1u << 6;
  // State flags byte.
  static constexpr uint8_t kScissorEnabled = 1u << 4;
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
  GraphicsDevice(const GraphicsDevice&) = delete;
  GraphicsDevice& operator=(const GraphicsDevice&) = delete;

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
  void BindShadowMapTexture(uint32_t stage, GfxTexture* texture);
  void DisableFetch4();
  void SetShaders(GfxShader* vertexShader, GfxShader* pixelShader, const uint32_t* ignored = nullptr);
  void SetShadersArgs(GfxShader* vertexShader, GfxShader* pixelShader, uint32_t, uint32_t, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t);
  void BindShaderPair(ShaderBinding* binding);
  void SetViewport(const Viewport& viewport);
  uint32_t GetScissorRect(uint16_t rect[4]) const;

  // ---- Direct3D objects and creation settings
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
  struct StreamShadow {
    GfxVertexBuffer* m_pBuffer;
    uint32_t mu32_Offset;
    uint32_t mu32_Stride;
    uint32_t mu32_Extra;
  };
  StreamShadow m_Streams[kStreams] = {};
  DeviceIndexBuffer* m_pIndexBuffer = nullptr;
  GfxShader* m_pVertexShader = nullptr;
  GfxShader* m_pPixelShader = nullptr;
  VertexDeclaration* m_pVertexDeclaration = nullptr;
  uint32_t mu32_DeclarationAux = 0;
  uint32_t mu32_FurtherWords[8] = {};
  // Bound targets: depth, then colours 0 to 3 (maintained by the
  // render-target sets).
  struct RenderTargetRecord {
    void* m_pBound;
    uint32_t mu32_Level;
  };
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
void GammaToLinear(float color[4], uint32_t force);

}  // namespace zev
