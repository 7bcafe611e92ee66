#pragma once
// Shared inside the Direct3D 9 layer: the device's data, format layouts and
// the access that testing.cpp and the objects need of each other.
#include <cstddef>
#include <mutex>

#include "d3d9/d3d9.h"
#include "d3d9/testing.h"
#include "drawlog.h"
#include "glcontext.h"
#include "gldraw.h"
#include "gltextures.h"

namespace d3d9::detail {

// How a format lays out its texels: blocks of blockSize x blockSize texels
// of blockBytes bytes (blockSize 1 for plain formats).
struct FormatLayout {
  UINT blockSize;
  UINT blockBytes;
};
FormatLayout LayoutOf(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
// Whether memory of the pool and usage can be locked: not depth surfaces, and
// in the default pool only dynamic resources (so not render targets).
bool Lockable(D3DPOOL pool, DWORD usage);
// Whether a format is one the layer knows (others are refused).
bool KnownFormat(D3DFORMAT format);
// Whether resources of the pool own GL objects (system memory and scratch
// resources live in memory only).
inline bool GlBackedPool(D3DPOOL pool) { return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED; }
// Row pitch and row count (of blocks) of a surface.
UINT PitchOf(D3DFORMAT format, UINT width);
UINT RowsOf(D3DFORMAT format, UINT height);
// Encodes a D3DCOLOR for one texel of the format; returns its byte count
// (0 when the format cannot hold a cleared colour).
UINT EncodeColor(D3DFORMAT format, D3DCOLOR color, uint8_t out[16]);
// The adapter's answer for a format check (the rules, then the defaults,
// then what the adapter's options add).
HRESULT CheckFormat(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, const AdapterOptions& options);
UINT FullChain(UINT width, UINT height, UINT depth);

inline constexpr UINT kMaxResetAnswers = 8;

struct DeviceData {
  // One device mutex, as on a device created multithreaded: the render, main
  // and loading threads create, lock and present at once. Re-entrant,
  // because entry points call each other (Reset releases resources, a
  // resource's destruction clears the device's bindings).
  std::recursive_mutex mutex;
  IDirect3D9* direct3d = nullptr;
  AdapterOptions options;  // of the adapter that made the device
  // What every draw reads, together (a draw through the software
  // rasteriser stores its state anew, which leaves little of ours in the
  // nearest cache by the next draw).
  // State other than the constant registers was written since the last
  // draw through GL: the draw translates it again (see GlDrawCall).
  bool drawStateWritten = true;
  bool inScene = false;
  // The last draw's GL call (`keptCall`) still describes the device's
  // state while `drawStateWritten` stays false: the next draw syncs the
  // resources it names and sends its constants, and gathers nothing again.
  bool callKept = false;
  // What that call names: its sampled textures, and its targets' surfaces
  // (colour, then depth), synced before each draw and marked drawn after
  // it.
  uint8_t keptTextureCount = 0;
  uint8_t keptTargetCount = 0;
  IDirect3DBaseTexture9* keptTextures[kTextureUnits] = {};
  IDirect3DSurface9* keptTargets[5] = {};
  D3DPRESENT_PARAMETERS parameters{};
  DWORD behaviour = 0;
  D3DCAPS9 caps{};
  IDirect3DSurface9* backBuffer = nullptr;
  IDirect3DSurface9* autoDepth = nullptr;
  testing::DeviceState state{};
  win32::detail::SysVector<testing::CallRecord> calls;
  DrawLog draws;
  HRESULT cooperative = D3D_OK;
  HRESULT resetAnswers[kMaxResetAnswers]{};
  UINT resetAnswerCount = 0;
  size_t defaultPool = 0;
  // Made through CreateDeviceEx: its default-pool resources live through
  // a reset, as on the extended runtime.
  bool extended = false;
  UINT presents = 0;
  bool haveGamma = false;
  D3DGAMMARAMP gamma{};
  UINT querySuccesses = 0xFFFFFFFFu;  // CreateQuery calls left that succeed
  DWORD refusedTextureUsage = 0;      // texture creations holding these bits fail (0: none)
  size_t liveQueries = 0;
  IDirect3DQuery9* activeOcclusion = nullptr;  // begun in GL and not ended
  // GL objects of the device's draws, and a program per pair of stages.
  GlDeviceObjects gl;
  win32::detail::SysMap<std::pair<uint32_t, uint32_t>, GlProgram> programs;
  // The last draw's GL call (drawing.cpp), and the images its targets
  // point at.
  GlDrawCall keptCall;
  GlImage keptImages[5];
};

// The draw log looks only at the parts of the state marked changed here:
// every write to the device's state marks what it wrote.
inline void TouchState(DeviceData& d, const void* field, size_t size) {
  const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&d.state));
  if (d.options.recordCalls) d.draws.Touch(offset, size);  // only a recording device keeps a draw log
  // The constant registers, from the vertex floats to the pixel bools.
  constexpr size_t kConstantsBegin = offsetof(testing::DeviceState, vertexF);
  constexpr size_t kConstantsEnd = offsetof(testing::DeviceState, renderTargets);
  if (offset < kConstantsBegin || offset + size > kConstantsEnd) d.drawStateWritten = true;
}
template <class T>
T& Touch(DeviceData& d, T& field) {
  TouchState(d, &field, sizeof(T));
  return field;
}
inline void TouchAllState(DeviceData& d) {
  if (d.options.recordCalls) d.draws.TouchAll();
  d.drawStateWritten = true;
}

// What a draw asks of GL beyond the device's state.
struct DrawParams {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
  UINT first;  // vertex or index
  int baseVertex;
  bool indexed;
  const void* userVertices;  // draws from user memory
  UINT userStride;
};

struct Access;

// Holds the device mutex for one entry point. Entry points call each other
// (and every one logs itself under a guard of its own): a guard taken
// while the thread's innermost guard already holds the same mutex costs
// no lock.
class DeviceGuard {
 public:
  explicit DeviceGuard(IDirect3DDevice9* device);
  ~DeviceGuard();
  DeviceGuard(const DeviceGuard&) = delete;
  DeviceGuard& operator=(const DeviceGuard&) = delete;

 private:
  std::recursive_mutex& m_Mutex;
  std::recursive_mutex* m_Outer = nullptr;  // what the thread's innermost guard held before
  bool m_Nested = false;
};
// The mutex the calling thread's innermost device guard holds.
inline thread_local std::recursive_mutex* tl_GuardedMutex = nullptr;

// Appends to a record log of at most `limit` entries, dropping the older
// half when it is full.
template <typename Log, typename Record>
void AppendRecord(Log& log, Record&& record, size_t limit) {
  if (log.size() >= limit) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() / 2));
  log.push_back(std::forward<Record>(record));
}

struct Access {
  static DeviceData& Data(IDirect3DDevice9* device) { return *device->m; }
  static const AdapterOptions& OptionsOf(IDirect3D9* direct3d) { return direct3d->m_options; }
  static ULONG& DeviceRefs(IDirect3DDevice9* device) { return device->m_refs; }
  static void Log(IDirect3DDevice9* device, testing::Call call, DWORD a = 0, DWORD b = 0, DWORD c = 0, DWORD d = 0,
                  const void* object = nullptr) {
    if (!device->m->options.recordCalls) return;
    const DeviceGuard guard(device);
    AppendRecord(device->m->calls, testing::CallRecord{call, a, b, c, d, object}, testing::kMaxCallRecords);
  }
  // A texture's lock goes through its surface, which logged the call as its
  // own: the texture's record takes the place of that last one, or drops it.
  // A device that keeps no log has neither.
  static void ReplaceLastLog(IDirect3DDevice9* device, const testing::CallRecord& record) {
    if (!device->m->options.recordCalls || device->m->calls.empty()) return;
    device->m->calls.back() = record;
  }
  static void DropLastLog(IDirect3DDevice9* device) {
    if (!device->m->options.recordCalls || device->m->calls.empty()) return;
    device->m->calls.pop_back();
  }
  static IDirect3DResource9* Resource(IDirect3DResource9* r) { return r; }
  static IDirect3DDevice9* DeviceOf(IDirect3DResource9* r) { return r->m_device; }
  static IDirect3DSurface9* Surface(IDirect3DBaseTexture9* texture, UINT level, UINT face);
  static IDirect3DResource9*& Container(IDirect3DResource9* r) { return r->m_container; }
  static ULONG& Refs(IDirect3DResource9* r) { return r->m_refs; }
  static D3DPOOL Pool(IDirect3DResource9* r) { return r->m_pool; }
  static DWORD Usage(IDirect3DResource9* r) { return r->m_usage; }
  static D3DFORMAT Format(IDirect3DResource9* r);
  static testing::Memory Memory(IDirect3DSurface9* s) {
    return testing::Memory{s->m_bytes.data(), s->m_bytes.size(), s->m_pitch, 0};
  }
  static UINT Width(IDirect3DSurface9* s) { return s->m_width; }
  static UINT Height(IDirect3DSurface9* s) { return s->m_height; }
  static bool Locked(IDirect3DResource9* r);
  static testing::Memory BufferMemory(IDirect3DResource9* r);
  static DWORD LastLockFlags(IDirect3DResource9* r);
  static UINT Discards(IDirect3DResource9* r);
  static testing::Memory VolumeMemory(IDirect3DVolumeTexture9* t, UINT level);
  // Deletes the surfaces of a texture that goes away.
  static void DeleteSurfaces(win32::detail::SysVector<IDirect3DSurface9*>& surfaces);
  // Clears every binding of a resource that goes away.
  static void Forget(IDirect3DDevice9* device, const IDirect3DResource9* resource);
  static UINT Generations(IDirect3DBaseTexture9* t) { return t->m_generated; }

  // The GL side of surfaces and textures (resources.cpp).
  static GlImage Image(IDirect3DSurface9* s) { return GlImage{s->m_glTexture, s->m_glTarget, s->m_glLevel}; }
  // Fetches what GL drew into the memory copy.
  static void SyncMemory(IDirect3DSurface9* s);
  // Sends what the memory copy holds to GL when it was written.
  static void SyncGl(IDirect3DSurface9* s);
  static void SyncTextureGl(IDirect3DBaseTexture9* t);
  static void SyncVolumeGl(IDirect3DVolumeTexture9* t, UINT level);
  // GL drew into the surface: its memory copy is stale.
  static void MarkDrawn(IDirect3DSurface9* s) {
    s->m_memoryStale = s->m_glTexture != 0;
    TopLevelChanged(s);
  }
  // A texture with automatic sub-levels must make them again when its top
  // level changed.
  static void TopLevelChanged(IDirect3DSurface9* s);
  // Makes the automatic sub-levels of a texture from its top level.
  static void GenerateMips(IDirect3DBaseTexture9* t);
  // Memory handed out for writing: the GL image is stale.
  static testing::Memory WritableMemory(IDirect3DSurface9* s);
  static testing::Memory WritableVolumeMemory(IDirect3DVolumeTexture9* t, UINT level);
  // Gives a new texture (and its surfaces) or a standalone surface its GL
  // object; D3D_OK also when it lives in memory only.
  static HRESULT MakeGlTexture(IDirect3DBaseTexture9* t, UINT width, UINT height, UINT depth);
  static HRESULT MakeGlSurface(IDirect3DSurface9* s);
  static HRESULT MakeGlBuffer(IDirect3DBuffer9* b);
  // Draws with the device's state through GL when both shaders have GLSL
  // (drawing.cpp); the call is recorded either way.
  static void DrawWithGl(IDirect3DDevice9* device, const DrawParams& params);
  static uint32_t& GlShader(IDirect3DShader9* s) { return s->m_glShader; }
  static bool& Scripted(IDirect3DQuery9* q) { return q->m_scripted; }
  static void SetQueryResult(IDirect3DQuery9* q, DWORD pixels, UINT pendingPolls, HRESULT failure) {
    q->m_pixels = pixels;
    q->m_pendingSetting = pendingPolls;
    q->m_pendingPolls = q->m_ended ? pendingPolls : 0;
    q->m_failure = failure;
  }
};

// Presents a region of the back buffer into the SDL surface of a window;
// false when the window has no SDL window behind it.
// A full-screen device takes over the display: its window is shown and
// becomes the active, focused window, as the system does when a full-screen
// swap chain is made (the engine takes a full-screen device whose window is
// not active for a lost one).
void TakeFullScreenWindow(HWND window);
// The X11 window behind a window of ours; 0 without one (other video
// drivers, no SDL window).
uint64_t NativeWindowOf(HWND window);
bool PresentToWindow(HWND window, const uint8_t* bytes, UINT pitch, UINT width, UINT height, D3DFORMAT format,
                     const RECT& source, const RECT& dest);

inline DeviceGuard::DeviceGuard(IDirect3DDevice9* device) : m_Mutex(Access::Data(device).mutex) {
  if (tl_GuardedMutex == &m_Mutex) {
    m_Nested = true;
    return;
  }
  GlYieldIfWanted();
  if (!m_Mutex.try_lock()) {
    // The holder may be waiting for the GL context this thread keeps.
    GlYieldBeforeBlocking();
    m_Mutex.lock();
  }
  m_Outer = tl_GuardedMutex;
  tl_GuardedMutex = &m_Mutex;
}
inline DeviceGuard::~DeviceGuard() {
  if (m_Nested) return;
  tl_GuardedMutex = m_Outer;
  m_Mutex.unlock();
}

}  // namespace d3d9::detail
