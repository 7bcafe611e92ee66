#pragma once
// What tests read and configure of the Direct3D 9 layer: the adapter the
// next device is made on (identifier, modes, capabilities, format answers,
// creation results), a device's cooperative level and Reset answers, its
// call log, its current state, its recorded draws and the memory of its
// resources. Product code never includes this header.
#include <cstddef>
#include <cstdint>

#include "d3d9/d3d9.h"

namespace d3d9::testing {

// An answer of CheckDeviceFormat (and of resource creation) for one format.
// Rules are tried in order; the first whose format, resource type (0 any)
// and usage (kAnyUsage any, else exactly the usage asked) match gives the
// answer.
inline constexpr DWORD kAnyUsage = 0xFFFFFFFFu;
struct FormatRule {
  D3DFORMAT format;
  D3DRESOURCETYPE type;
  DWORD usage;
  HRESULT answer;
};

struct AdapterConfig {
  D3DADAPTER_IDENTIFIER9 identifier;
  D3DDISPLAYMODE displayMode;
  D3DDISPLAYMODE modes[64];
  UINT modeCount;
  D3DCAPS9 caps;
  HRESULT capsResult;          // of IDirect3D9::GetDeviceCaps
  HRESULT createDeviceResult;  // of IDirect3D9::CreateDevice and CreateDeviceEx
  bool direct3dMissing;        // Direct3DCreate9 answers null
  bool exportsCreate9Ex;       // the module exports Direct3DCreate9Ex
  HRESULT create9ExResult;     // of Direct3DCreate9Ex
  FormatRule rules[32];
  UINT ruleCount;
};

// A plain desktop adapter: vendor 0x10DE, modes up to 1920x1080, volume
// maps, automatic mipmaps, independent MRT depths, 4096 texels. Without rules
// the usual formats are accepted for their usual uses; the vendor formats
// (INTZ, RAWZ, DF16, DF24, ATI1, ATI2, NULL) and depth textures are refused.
AdapterConfig DefaultAdapter();
// The adapter of the next IDirect3D9 calls; SetAdapter(DefaultAdapter())
// puts the default back (tests restore it). Set while no other thread uses
// the layer.
void SetAdapter(const AdapterConfig& config);
const AdapterConfig& CurrentAdapter();
// Appends a rule; false when the table is full.
bool AddFormatRule(AdapterConfig* config, D3DFORMAT format, D3DRESOURCETYPE type, DWORD usage, HRESULT answer);

// Every call a device receives, in order.
enum class Call : uint16_t {
  SetRenderState,       // a state, b value
  SetSamplerState,      // a sampler, b type, c value
  SetTexture,           // a sampler, object texture
  SetStreamSource,      // a stream, b offset, c stride, object buffer
  SetIndices,           // object buffer
  SetVertexDeclaration, // object
  SetVertexShader,      // object
  SetPixelShader,       // object
  SetVertexShaderConstantF,  // a start, b count
  SetVertexShaderConstantI,
  SetVertexShaderConstantB,
  SetPixelShaderConstantF,
  SetPixelShaderConstantI,
  SetPixelShaderConstantB,
  SetScissorRect,       // a left, b top, c right, d bottom
  SetClipPlane,         // a index
  SetViewport,          // a x, b y, c width, d height
  SetRenderTarget,      // a index, object surface
  SetDepthStencilSurface,  // object surface
  Clear,                // a flags, b colour, c stencil, d rectangle count
  GetRenderTargetData,  // object destination
  StretchRect,          // object destination
  UpdateTexture,        // object destination
  DrawPrimitive,        // a type, b primitive count
  DrawIndexedPrimitive,
  DrawPrimitiveUP,
  Present,
  Reset,                // a result
  TestCooperativeLevel, // a result
  SetGammaRamp,
  BeginScene,
  EndScene,
  CreateTexture,        // a width, b height, c levels, d format, object (null on failure)
  CreateCubeTexture,
  CreateVolumeTexture,
  CreateVertexBuffer,   // a length, b usage, c pool
  CreateIndexBuffer,    // a length, b usage, c format, d pool
  CreateRenderTarget,   // a width, b height, c format
  CreateDepthStencilSurface,
  CreateVertexDeclaration,
  CreateVertexShader,
  CreatePixelShader,
  Lock,                 // buffers: a offset, b size, c flags, d result
  Unlock,
  LockRect,             // a level (face << 16 | level for cubes), c flags, d result
  UnlockRect,
  LockBox,
  UnlockBox,
  SetStreamSourceFreq,  // a stream, b setting
  CreateQuery,          // a type, b result, object (null on failure)
  Issue,                // a flags, object query
  GetData,              // a flags, b result, object query
};
struct CallRecord {
  Call call;
  DWORD a, b, c, d;
  const void* object;
};

// The device keeps its most recent records only: when a log reaches its
// limit the older half is dropped, so a long run (the game) does not grow
// without end. A test stays far below either limit.
inline constexpr size_t kMaxCallRecords = size_t{1} << 18;
inline constexpr size_t kMaxDrawRecords = 4096;

// The call log and the draw log (Draws) are kept only by devices whose
// Direct3D object was made with AdapterOptions::recordCalls; reading or
// clearing either on another device ends the process with a message.
const CallRecord* Calls(IDirect3DDevice9* device, size_t* count);
void ClearCalls(IDirect3DDevice9* device);
size_t CountCalls(IDirect3DDevice9* device, Call call);
// Whether the device keeps the logs.
bool RecordsCalls(IDirect3DDevice9* device);

// What the device holds now. Object pointers are for comparison only.
struct SamplerSlot {
  DWORD states[kSamplerStateCount];
  IDirect3DBaseTexture9* texture;
};
struct StreamSlot {
  IDirect3DVertexBuffer9* buffer;
  UINT offset;
  UINT stride;
  UINT frequency;  // 1 until SetStreamSourceFreq
};
struct DeviceState {
  DWORD renderStates[kRenderStateCount];
  SamplerSlot samplers[kPixelSamplerCount + kVertexSamplerCount];  // vertex samplers after the pixel ones
  StreamSlot streams[16];
  IDirect3DIndexBuffer9* indices;
  IDirect3DVertexDeclaration9* declaration;
  IDirect3DVertexShader9* vertexShader;
  IDirect3DPixelShader9* pixelShader;
  float vertexF[256][4];
  int vertexI[16][4];
  BOOL vertexB[16];
  float pixelF[224][4];
  int pixelI[16][4];
  BOOL pixelB[16];
  IDirect3DSurface9* renderTargets[4];
  IDirect3DSurface9* depthStencil;
  D3DVIEWPORT9 viewport;
  RECT scissor;
  float clipPlanes[6][4];
};
const DeviceState& State(IDirect3DDevice9* device);
// The slot of a sampler index (0-15, or D3DVERTEXTEXTURESAMPLER0 + 0..3).
const SamplerSlot& Sampler(IDirect3DDevice9* device, DWORD sampler);

struct DrawRecord {
  DrawRecord() = default;
  // Made in place in the log, copying the state once.
  DrawRecord(Call drawCall, const DeviceState& drawState) : call(drawCall), state(drawState) {}
  Call call{};
  D3DPRIMITIVETYPE type{};
  int baseVertex = 0;
  UINT startVertex = 0;  // or start index
  UINT minIndex = 0;
  UINT vertexCount = 0;
  UINT primitiveCount = 0;
  win32::detail::SysVector<uint8_t> userVertices;  // DrawPrimitiveUP only
  DeviceState state{};
};
const DrawRecord* Draws(IDirect3DDevice9* device, size_t* count);
void ClearDraws(IDirect3DDevice9* device);

// Device loss: the answer of TestCooperativeLevel (D3D_OK, DEVICELOST or
// DEVICENOTRESET); Present answers DEVICELOST while it is not D3D_OK.
void SetCooperativeLevel(IDirect3DDevice9* device, HRESULT level);
// Answers of the next Reset calls, taken in order before the device's own
// checks (at most 8).
void QueueResetResult(IDirect3DDevice9* device, HRESULT result);
// Default-pool resources alive (Reset fails while any is).
size_t DefaultPoolResources(IDirect3DDevice9* device);
UINT PresentCount(IDirect3DDevice9* device);
// A pixel of the window's SDL surface (what Present put there) as A8R8G8B8;
// false when the window has no SDL window.
bool ReadWindowPixel(HWND window, int x, int y, DWORD* argb);
const D3DGAMMARAMP* GammaRamp(IDirect3DDevice9* device);  // null before SetGammaRamp

// Queries: the next CreateQuery calls that succeed (afterwards they fail
// with D3DERR_NOTAVAILABLE; unlimited by default), and per query what
// GetData answers after an end is issued: `pendingPolls` answers S_FALSE,
// then S_OK with `pixels` (occlusion) or TRUE (event), or the failure when
// it is not D3D_OK. A query never issued answers S_OK.
void LimitQueryCreation(IDirect3DDevice9* device, UINT successes);
void SetQueryResult(IDirect3DQuery9* query, DWORD pixels, UINT pendingPolls, HRESULT failure = D3D_OK);
// Textures: while `usage` is not 0, CreateTexture, CreateCubeTexture and
// CreateVolumeTexture calls whose usage holds every bit of it fail with
// D3DERR_OUTOFVIDEOMEMORY (a driver out of room for, say, dynamic
// textures); 0 makes them succeed again (the default).
void RefuseTextureCreation(IDirect3DDevice9* device, DWORD usage);
// Queries of the device alive now.
size_t LiveQueries(IDirect3DDevice9* device);
// Whether BeginScene was called without EndScene.
bool InScene(IDirect3DDevice9* device);
// How the device was made: its behaviour flags and presentation parameters.
DWORD Behaviour(IDirect3DDevice9* device);
const D3DPRESENT_PARAMETERS& Parameters(IDirect3DDevice9* device);
// Whether an IDirect3D9 object is the extended one.
bool IsExtended(IDirect3D9* direct3d);

// Memory of a surface, a volume level or a buffer. A surface's memory is
// fetched from GL first (it holds what was drawn), and what a test writes
// there reaches GL before the resource's next use there.
struct Memory {
  uint8_t* bytes;
  size_t size;
  UINT pitch;
  UINT slicePitch;
};
Memory SurfaceMemory(IDirect3DSurface9* surface);
Memory TextureMemory(IDirect3DBaseTexture9* texture, UINT level, UINT face = 0);
Memory BufferMemory(IDirect3DResource9* buffer);
bool IsLocked(IDirect3DResource9* resource);
ULONG RefCount(IDirect3DResource9* resource);
D3DPOOL Pool(IDirect3DResource9* resource);
DWORD Usage(IDirect3DResource9* resource);
D3DFORMAT Format(IDirect3DResource9* resource);
UINT SurfaceWidth(IDirect3DSurface9* surface);
UINT SurfaceHeight(IDirect3DSurface9* surface);
DWORD LastLockFlags(IDirect3DResource9* buffer);
// Locks of a dynamic buffer that discarded its contents (gave fresh memory).
UINT BufferDiscards(IDirect3DResource9* buffer);
UINT MipGenerations(IDirect3DBaseTexture9* texture);

// Whether devices draw through OpenGL (false: memory only, no driver).
bool DrawsWithGl();
// What the GL image of a texture level (or of a surface) holds, read past
// the memory copy: the format's own texels (block formats as blocks), or
// decoded into 8-bit B, G, R, A texels. False without a GL image or when
// `size` is too small.
bool ReadGlTexels(IDirect3DBaseTexture9* texture, UINT level, UINT face, bool asBgra8, uint8_t* out, size_t size);
bool ReadGlSurface(IDirect3DSurface9* surface, bool asBgra8, uint8_t* out, size_t size);
// GL textures, buffers, queries and fences the layer holds, over all devices.
size_t GlObjects();

}  // namespace d3d9::testing
