#pragma once
// A Direct3D 9 device of our own. Every resource, state, sampler, stream and
// constant is kept in memory, and every call and draw is recorded with the
// state it was issued in (see testing.h, which also configures the adapter).
// Underneath, resources of the default and managed pools own OpenGL objects:
// clears, copies and read-backs move real texels through the driver, queries
// count real samples. Each surface keeps a memory copy that follows the GL
// one (locks and read-backs fetch what was drawn; unlocks send what was
// written). Without a GL driver the device works in memory alone. Present
// swaps the window's GL surface on an X11 display, and otherwise copies the
// back buffer into the window's SDL surface.
//
// The objects are reference counted like their COM namesakes. A surface that
// belongs to a texture shares the texture's count. Every resource holds a
// reference on its device; the device's bindings hold none: a resource that
// is destroyed while bound leaves its slots empty.
#include <cstddef>
#include <cstdint>

#include "d3d9/types.h"
#include "win32/sysalloc.h"

namespace d3d9 {

class IDirect3DDevice9;
namespace detail {
struct Access;
struct DeviceData;
}  // namespace detail

class IDirect3DResource9 : public win32::detail::SysObject {
 public:
  ULONG AddRef();
  ULONG Release();
  D3DRESOURCETYPE GetType() const { return m_type; }

 protected:
  IDirect3DResource9(IDirect3DDevice9* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage);
  virtual ~IDirect3DResource9();
  IDirect3DResource9(const IDirect3DResource9&) = delete;
  IDirect3DResource9& operator=(const IDirect3DResource9&) = delete;

  IDirect3DDevice9* m_device;
  IDirect3DResource9* m_container = nullptr;  // surfaces of a texture count with it
  D3DRESOURCETYPE m_type;
  D3DPOOL m_pool;
  DWORD m_usage;
  ULONG m_refs = 1;
  bool m_counted = false;      // counted among the device's default-pool resources
  bool m_holdsDevice = true;   // false for the device's own back buffer and depth surface
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};


class IDirect3DSurface9 : public IDirect3DResource9 {
 public:
  HRESULT GetDesc(D3DSURFACE_DESC* desc);
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockRect();

 private:
  IDirect3DSurface9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, UINT width, UINT height, D3DFORMAT format,
                    bool lockable);
  ~IDirect3DSurface9() override;
  UINT m_width;
  UINT m_height;
  D3DFORMAT m_format;
  bool m_lockable;
  bool m_locked = false;
  D3DMULTISAMPLE_TYPE m_samples = D3DMULTISAMPLE_NONE;  // a multisampled surface cannot be locked
  UINT m_pitch = 0;
  UINT m_rows = 0;
  DWORD m_lockFlags = 0;
  win32::detail::SysBytes m_bytes;
  // The GL image of the surface: its own texture, or a level (and face) of
  // its texture's. The memory copy is stale after GL drew into the image; the
  // GL image is stale after the memory was written.
  uint32_t m_glTexture = 0;
  uint32_t m_glTarget = 0;
  int32_t m_glLevel = 0;
  bool m_ownsGlTexture = false;
  bool m_memoryStale = false;
  bool m_glStale = true;
  friend struct detail::Access;
  friend class IDirect3DDevice9;
  friend class IDirect3DTexture9;
  friend class IDirect3DCubeTexture9;
};

class IDirect3DBaseTexture9 : public IDirect3DResource9 {
 public:
  DWORD GetLevelCount() const { return m_levels; }
  HRESULT SetAutoGenFilterType(DWORD filter);
  void GenerateMipSubLevels();

 protected:
  IDirect3DBaseTexture9(IDirect3DDevice9* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, DWORD levels,
                        D3DFORMAT format);
  ~IDirect3DBaseTexture9() override;
  uint32_t m_glTexture = 0;  // shared by the surfaces (or volume levels)
  DWORD m_levels;
  D3DFORMAT m_format;
  DWORD m_autoGenFilter;
  DWORD m_generated = 0;  // GenerateMipSubLevels calls
  // Automatic sub-levels: the top level changed since they were made (they
  // are made again before the texture is next sampled).
  bool m_glMipsStale = false;
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
 public:
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc);
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface);
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockRect(UINT level);
  HRESULT AddDirtyRect(const RECT* rect);

 private:
  IDirect3DTexture9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, DWORD levels, D3DFORMAT format);
  ~IDirect3DTexture9() override;
  win32::detail::SysVector<IDirect3DSurface9*> m_surfaces;
  DWORD m_dirty = 0;  // AddDirtyRect calls
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};

class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
 public:
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface);
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level);

 private:
  IDirect3DCubeTexture9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, DWORD levels, D3DFORMAT format);
  ~IDirect3DCubeTexture9() override;
  IDirect3DSurface9* Face(D3DCUBEMAP_FACES face, UINT level) const;
  win32::detail::SysVector<IDirect3DSurface9*> m_surfaces;  // face-major
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
 public:
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags);
  HRESULT UnlockBox(UINT level);

 private:
  IDirect3DVolumeTexture9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, DWORD levels, D3DFORMAT format);
  struct Level {
    UINT width, height, depth, rowPitch, slicePitch;
    bool locked;
    win32::detail::SysBytes bytes;
    DWORD lockFlags = 0;
    bool glStale = true;  // written since last sent to GL
  };
  win32::detail::SysVector<Level> m_volumes;
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};

// Vertex and index buffers share their memory handling.
class IDirect3DBuffer9 : public IDirect3DResource9 {
 public:
  // What fresh memory of a discarding lock holds (not zero, so that a reader
  // that counts on the old contents shows).
  static constexpr uint8_t kDiscardedByte = 0xCD;
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT Unlock();

 protected:
  IDirect3DBuffer9(IDirect3DDevice9* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, UINT length);
  ~IDirect3DBuffer9() override;
  uint32_t m_glBuffer = 0;
  // Bytes written under locks since the GL buffer was last sent.
  size_t m_dirtyBegin = 0;
  size_t m_dirtyEnd = 0;
  UINT m_lockCount = 0;  // buffers may be locked again while locked
  DWORD m_lastLockFlags = 0;
  UINT m_discards = 0;  // discarding locks that gave fresh memory
  win32::detail::SysBytes m_bytes;
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};

class IDirect3DVertexBuffer9 : public IDirect3DBuffer9 {
  using IDirect3DBuffer9::IDirect3DBuffer9;
  friend class IDirect3DDevice9;
};

class IDirect3DIndexBuffer9 : public IDirect3DBuffer9 {
 private:
  IDirect3DIndexBuffer9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, UINT length, D3DFORMAT format)
      : IDirect3DBuffer9(device, D3DRTYPE_INDEXBUFFER, pool, usage, length), m_format(format) {}
  D3DFORMAT m_format;
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};

class IDirect3DVertexDeclaration9 : public IDirect3DResource9 {
 public:
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count);

 private:
  explicit IDirect3DVertexDeclaration9(IDirect3DDevice9* device);
  win32::detail::SysVector<D3DVERTEXELEMENT9> m_elements;  // end element included
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};

// Vertex and pixel shaders keep their byte code (DWORD tokens up to and with
// the end token 0x0000FFFF).
class IDirect3DShader9 : public IDirect3DResource9 {
 public:
  // Copies the byte code when data is given; size receives its byte size.
  HRESULT GetFunction(void* data, UINT* size);

 protected:
  IDirect3DShader9(IDirect3DDevice9* device, D3DRESOURCETYPE type) : IDirect3DResource9(device, type, D3DPOOL_MANAGED, 0) {}
  ~IDirect3DShader9() override;
  win32::detail::SysVector<DWORD> m_code;
  uint32_t m_glShader = 0;  // the compiled GLSL of the byte code (0: none in it)
  // The same with the alpha test (pixel) or clip planes (vertex), compiled
  // at the first draw that uses them.
  uint32_t m_glShaderExtras = 0;
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};
// Shader kinds get resource type numbers of their own (no published value).
inline constexpr D3DRESOURCETYPE kResourceVertexShader = 100;
inline constexpr D3DRESOURCETYPE kResourcePixelShader = 101;
inline constexpr D3DRESOURCETYPE kResourceVertexDeclaration = 102;

class IDirect3DVertexShader9 : public IDirect3DShader9 {
  explicit IDirect3DVertexShader9(IDirect3DDevice9* device) : IDirect3DShader9(device, kResourceVertexShader) {}
  friend class IDirect3DDevice9;
};
class IDirect3DPixelShader9 : public IDirect3DShader9 {
  explicit IDirect3DPixelShader9(IDirect3DDevice9* device) : IDirect3DShader9(device, kResourcePixelShader) {}
  friend class IDirect3DDevice9;
};

// A query: event or occlusion. Queries count among the default-pool
// resources (a device is reset only after they are released). GetData
// answers from GL: the samples that passed between begin and end, or whether
// the work before an event's end is done; D3DGETDATA_FLUSH waits for the
// answer. A test may set the answers instead (testing.h): a number of polls
// that are still pending after the end was issued, then the pixel count.
class IDirect3DQuery9 : public IDirect3DResource9 {
 public:
  D3DQUERYTYPE GetQueryType() const { return m_queryType; }
  HRESULT Issue(DWORD flags);
  HRESULT GetData(void* data, DWORD size, DWORD flags);

 private:
  IDirect3DQuery9(IDirect3DDevice9* device, D3DQUERYTYPE type);
  ~IDirect3DQuery9() override;
  D3DQUERYTYPE m_queryType;
  bool m_begun = false;
  bool m_ended = false;
  UINT m_pendingPolls = 0;   // GetData answers S_FALSE this many more times
  UINT m_pendingSetting = 0; // what each end of the query starts with
  DWORD m_pixels = 0;
  HRESULT m_failure = D3D_OK;  // a failure GetData reports instead of the result
  bool m_scripted = false;     // answers set by a test rather than by GL
  uint32_t m_glQuery = 0;      // occlusion: a samples-passed query
  void* m_glFence = nullptr;   // event: the fence of the last end
  friend struct detail::Access;
  friend class IDirect3DDevice9;
};
inline constexpr D3DRESOURCETYPE kResourceQuery = 103;

class IDirect3D9;
class IDirect3D9Ex;

class IDirect3DDevice9 : public win32::detail::SysObject {
 public:
  ULONG AddRef();
  ULONG Release();

  HRESULT GetDeviceCaps(D3DCAPS9* caps);
  HRESULT TestCooperativeLevel();
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters);
  HRESULT Present(const RECT* source, const RECT* dest, HWND destWindowOverride, const void* dirtyRegion);
  HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type, IDirect3DSurface9** surface);
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface);
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp);
  HRESULT BeginScene();
  HRESULT EndScene();

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, void* sharedHandle);
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, void* sharedHandle);
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, void* sharedHandle);
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             void* sharedHandle);
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            void* sharedHandle);
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle);
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface, void* sharedHandle);
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration);
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader);
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader);

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture);
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting);
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query);
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer);
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader);
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader);
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count);
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count);
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count);
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count);
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count);
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count);
  HRESULT SetScissorRect(const RECT* rect);
  HRESULT SetClipPlane(DWORD index, const float* plane);
  HRESULT SetViewport(const D3DVIEWPORT9* viewport);
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface);
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface);

  HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination);
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                      DWORD filter);
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination);

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertex, UINT minIndex, UINT vertexCount,
                               UINT startIndex, UINT primitiveCount);
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride);

 private:
  IDirect3DDevice9(IDirect3D9* direct3d, const D3DPRESENT_PARAMETERS& parameters, DWORD behaviour);
  ~IDirect3DDevice9();
  // Makes the back buffer and the automatic depth surface of the parameters
  // and binds them over the default states.
  void MakeSwapChain(const D3DPRESENT_PARAMETERS& parameters);
  detail::DeviceData* m;
  ULONG m_refs = 1;
  friend struct detail::Access;
  friend class IDirect3D9;
  friend class IDirect3DResource9;
};

// What an adapter offers beyond the plain desktop adapter, chosen when its
// Direct3D object is made (Direct3DCreate9WithOptions). depthTextures: the
// depth formats D24S8 and D16 and the vendor formats INTZ, RAWZ, DF24 and
// DF16 can be made as depth-stencil textures, drawn into as depth and
// sampled as their depth, as adapters with those formats allow.
// recordCalls: the devices keep the logs of calls and draws that tests
// read (testing::Calls, testing::Draws). Off by default: a game's devices
// keep neither, and their calls and draws cost no record.
struct AdapterOptions {
  bool depthTextures = false;
  bool recordCalls = false;
};

class IDirect3D9 : public win32::detail::SysObject {
 public:
  ULONG AddRef();
  ULONG Release();
  UINT GetAdapterCount();
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier);
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format);
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode);
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode);
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed);
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat);
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);

 protected:
  IDirect3D9();
  virtual ~IDirect3D9() = default;

 private:
  ULONG m_refs = 1;
  AdapterOptions m_options;
  friend IDirect3D9* Direct3DCreate9(UINT sdkVersion);
  friend IDirect3D9* Direct3DCreate9WithOptions(UINT sdkVersion, const AdapterOptions& options);
  friend HRESULT Direct3DCreate9ExWithOptions(UINT sdkVersion, const AdapterOptions& options,
                                              IDirect3D9Ex** direct3d);
  friend struct detail::Access;
  friend struct detail::DeviceData;
};

// The object of the extended creation path (remote-display adapters). Its
// devices are ordinary devices here.
class IDirect3D9Ex : public IDirect3D9 {
 public:
  // fullScreenMode is not read: a windowed or default-mode device is made.
  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* parameters, const D3DDISPLAYMODE* fullScreenMode,
                         IDirect3DDevice9** device);

 private:
  IDirect3D9Ex() = default;
  friend HRESULT Direct3DCreate9ExWithOptions(UINT sdkVersion, const AdapterOptions& options,
                                              IDirect3D9Ex** direct3d);
};

// Null for any SDK version other than D3D_SDK_VERSION, and when the adapter
// is configured to have no Direct3D (testing.h).
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
// The same, for an adapter with the options: the object's format answers
// and the devices made from it follow them.
IDirect3D9* Direct3DCreate9WithOptions(UINT sdkVersion, const AdapterOptions& options);
// D3D_OK with the object, or the configured failure (and null).
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** direct3d);
// The same, for an adapter with the options, as Direct3DCreate9WithOptions.
HRESULT Direct3DCreate9ExWithOptions(UINT sdkVersion, const AdapterOptions& options, IDirect3D9Ex** direct3d);
using Direct3DCreate9ExProc = HRESULT (*)(UINT, IDirect3D9Ex**);

// The layer's own module: "d3d9.dll" (any case) gives a handle whose export
// table holds "Direct3DCreate9" and, unless the adapter is configured
// without it, "Direct3DCreate9Ex". Another name gives null.
using HMODULE = void*;
using FARPROC = void (*)();
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

}  // namespace d3d9
