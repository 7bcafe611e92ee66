// What tests read of a device and its resources.
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace d3d9::testing {

using detail::Access;

namespace {

// The logs of a device that keeps none would read as empty, and a test that
// checks that nothing was called or drawn would pass whatever the device
// did: asking for them is the caller's fault, and ends the process.
detail::DeviceData& Logged(IDirect3DDevice9* device, const char* what) {
  detail::DeviceData& data = Access::Data(device);
  if (!data.options.recordCalls) {
    std::fprintf(stderr,
                 "d3d9::testing::%s: the device keeps no call or draw log (its Direct3D object was made "
                 "without AdapterOptions::recordCalls)\n",
                 what);
    // abort, unlike assert, also ends builds made with NDEBUG.
    std::abort();
  }
  return data;
}

}  // namespace

// The pointer leads into the device's own log rather than a copy, so it serves only until the log
// next changes; read the records before making more device calls or clearing.
const CallRecord* Calls(IDirect3DDevice9* device, size_t* count) {
  const auto& calls = Logged(device, "Calls").calls;
  *count = calls.size();
  return calls.data();
}

// Goes through Logged as well, so clearing a log the device does not keep also ends the process.
void ClearCalls(IDirect3DDevice9* device) { Logged(device, "ClearCalls").calls.clear(); }

size_t CountCalls(IDirect3DDevice9* device, Call call) {
  size_t count = 0;
  for (const CallRecord& record : Logged(device, "CountCalls").calls) count += record.call == call;
  return count;
}

// Reads the option without Logged, so a test can ask first whether the log functions may be used.
bool RecordsCalls(IDirect3DDevice9* device) { return Access::Data(device).options.recordCalls; }

// A reference to the live state, not a snapshot: copy what must be compared across later calls.
const DeviceState& State(IDirect3DDevice9* device) { return Access::Data(device).state; }

// The slots hold the pixel samplers first and the vertex samplers behind them, so
// D3DVERTEXTEXTURESAMPLER0 + 1 maps to kPixelSamplerCount + 1. The remainders wrap an out-of-range
// number back into its group.
const SamplerSlot& Sampler(IDirect3DDevice9* device, DWORD sampler) {
  const DeviceState& state = Access::Data(device).state;
  if (sampler >= D3DVERTEXTEXTURESAMPLER0) return state.samplers[kPixelSamplerCount + (sampler - D3DVERTEXTEXTURESAMPLER0) % kVertexSamplerCount];
  return state.samplers[sampler % kPixelSamplerCount];
}

const DrawRecord* Draws(IDirect3DDevice9* device, size_t* count) { return Logged(device, "Draws").draws.Records(count); }

void ClearDraws(IDirect3DDevice9* device) { Logged(device, "ClearDraws").draws.Clear(); }

// Only stores the level; no reset or other device work runs here.
void SetCooperativeLevel(IDirect3DDevice9* device, HRESULT level) { Access::Data(device).cooperative = level; }

void QueueResetResult(IDirect3DDevice9* device, HRESULT result) {
  detail::DeviceData& d = Access::Data(device);
  // Results are kept in the order queued; once the count reaches kMaxResetAnswers, a further one
  // is dropped without notice.
  if (d.resetAnswerCount < detail::kMaxResetAnswers) d.resetAnswers[d.resetAnswerCount++] = result;
}

size_t DefaultPoolResources(IDirect3DDevice9* device) { return Access::Data(device).defaultPool; }

void RefuseTextureCreation(IDirect3DDevice9* device, DWORD usage) {
  // Holds one value, so a second call replaces the first.
  Access::Data(device).refusedTextureUsage = usage;
}

UINT PresentCount(IDirect3DDevice9* device) { return Access::Data(device).presents; }

const D3DGAMMARAMP* GammaRamp(IDirect3DDevice9* device) {
  const detail::DeviceData& d = Access::Data(device);
  // Null means no ramp is held; otherwise the pointer leads into the device's data and must not be
  // freed.
  return d.haveGamma ? &d.gamma : nullptr;
}

// Memory handed to a test holds what was drawn, and what the test writes
// there reaches GL before the next GL use of the resource.
Memory SurfaceMemory(IDirect3DSurface9* surface) {
  const detail::DeviceGuard guard(Access::DeviceOf(surface));
  return Access::WritableMemory(surface);
}

Memory TextureMemory(IDirect3DBaseTexture9* texture, UINT level, UINT face) {
  const detail::DeviceGuard guard(Access::DeviceOf(texture));
  if (texture->GetType() == D3DRTYPE_VOLUMETEXTURE) {
    return Access::WritableVolumeMemory(static_cast<IDirect3DVolumeTexture9*>(texture), level);
  }
  IDirect3DSurface9* surface = Access::Surface(texture, level, face);
  // A level or face without a surface yields an empty Memory instead of a call on null.
  return surface ? Access::WritableMemory(surface) : Memory{};
}

bool ReadGlTexels(IDirect3DBaseTexture9* texture, UINT level, UINT face, bool asBgra8, uint8_t* out, size_t size) {
  const detail::DeviceGuard guard(Access::DeviceOf(texture));
  IDirect3DSurface9* surface = Access::Surface(texture, level, face);
  if (!surface) return false;
  // Syncs before the read, so that writes still held only in memory are part of what GL returns.
  Access::SyncGl(surface);
  const detail::GlScope gl;
  // A scope that tests false gives false without a read, leaving out as it was.
  return gl && detail::GlReadImage(Access::Image(surface), Access::Format(texture), asBgra8, out, size);
}

bool ReadGlSurface(IDirect3DSurface9* surface, bool asBgra8, uint8_t* out, size_t size) {
  const detail::DeviceGuard guard(Access::DeviceOf(surface));
  // Keeps the order of ReadGlTexels: guard, sync, scope, then read.
  Access::SyncGl(surface);
  const detail::GlScope gl;
  return gl && detail::GlReadImage(Access::Image(surface), Access::Format(surface), asBgra8, out, size);
}

bool DrawsWithGl() { return detail::GlAvailable(); }
size_t GlObjects() { return detail::GlLiveObjects(); }

Memory BufferMemory(IDirect3DResource9* buffer) { return Access::BufferMemory(buffer); }
bool IsLocked(IDirect3DResource9* resource) { return Access::Locked(resource); }
ULONG RefCount(IDirect3DResource9* resource) {
  // A surface inside a texture shares the texture's count in Direct3D 9, so the container is asked
  // when there is one.
  IDirect3DResource9* owner = Access::Container(resource) ? Access::Container(resource) : resource;
  return Access::Refs(owner);
}
D3DPOOL Pool(IDirect3DResource9* resource) { return Access::Pool(resource); }
DWORD Usage(IDirect3DResource9* resource) { return Access::Usage(resource); }
D3DFORMAT Format(IDirect3DResource9* resource) { return Access::Format(resource); }
UINT SurfaceWidth(IDirect3DSurface9* surface) { return Access::Width(surface); }
UINT SurfaceHeight(IDirect3DSurface9* surface) { return Access::Height(surface); }
DWORD LastLockFlags(IDirect3DResource9* buffer) { return Access::LastLockFlags(buffer); }
UINT BufferDiscards(IDirect3DResource9* buffer) { return Access::Discards(buffer); }
UINT MipGenerations(IDirect3DBaseTexture9* texture) { return Access::Generations(texture); }

}  // namespace d3d9::testing
