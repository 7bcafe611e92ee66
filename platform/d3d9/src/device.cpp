// The device: creation of resources, the state it holds, memory work of
// clears and copies, draws recorded with their state, loss and Reset.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "glframebuffers.h"
#include "internal.h"
#include "shaderbytecode.h"
#include "d3d9/d3dx9.h"

namespace d3d9 {

using detail::Access;
using detail::DeviceData;
using testing::Call;

namespace {

// Render states are stored as DWORDs, so a state whose value is a float holds the float's bits;
// 0x3F800000 is the bit pattern of 1.0f.
constexpr DWORD kFloatOne = 0x3F800000u;

// Puts render states, samplers, shader constants, clip planes, viewport, scissor and stream
// frequencies back to their starting values. It reads d.parameters, so those must already be the
// new ones. It leaves bindings alone: textures, buffers, shaders and targets are cleared by
// UnbindAll and the targets set by MakeSwapChain.
void DefaultStates(DeviceData& d) {
  // The writes below go straight into the state without Touch, so this one call has to mark all of
  // it as changed.
  TouchAllState(d);
  testing::DeviceState& s = d.state;
  // States not named below stay 0. For D3DRS_SCISSORTESTENABLE this means off, which Clear relies
  // on when it chooses its area.
  std::memset(s.renderStates, 0, sizeof(s.renderStates));
  DWORD* rs = s.renderStates;
  // The depth test starts on only when the device makes its own depth surface; without one there
  // is nothing to test against.
  rs[D3DRS_ZENABLE] = d.parameters.EnableAutoDepthStencil ? 1 : 0;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_ZWRITEENABLE] = 1;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGEND] = kFloatOne;
  rs[D3DRS_FOGDENSITY] = kFloatOne;
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_POINTSIZE] = kFloatOne;
  // 0xF sets the four channel bits, red, green, blue and alpha, so each of the four targets is
  // written in full.
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  // Entry 0 of a slot's state table stays 0 and unused, because SetSamplerState refuses type 0.
  for (testing::SamplerSlot& slot : s.samplers) {
    std::memset(slot.states, 0, sizeof(slot.states));
    slot.states[D3DSAMP_ADDRESSU] = slot.states[D3DSAMP_ADDRESSV] = slot.states[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    slot.states[D3DSAMP_MAGFILTER] = slot.states[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    slot.states[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    slot.states[D3DSAMP_MAXANISOTROPY] = 1;
  }
  // These members are true arrays and not pointers, so sizeof covers the whole table. Turning one
  // into a pointer would clear only a few bytes here.
  std::memset(s.vertexF, 0, sizeof(s.vertexF));
  std::memset(s.vertexI, 0, sizeof(s.vertexI));
  std::memset(s.vertexB, 0, sizeof(s.vertexB));
  std::memset(s.pixelF, 0, sizeof(s.pixelF));
  std::memset(s.pixelI, 0, sizeof(s.pixelI));
  std::memset(s.pixelB, 0, sizeof(s.pixelB));
  std::memset(s.clipPlanes, 0, sizeof(s.clipPlanes));
  const UINT w = d.parameters.BackBufferWidth, h = d.parameters.BackBufferHeight;
  // Viewport and scissor both cover the whole back buffer. For 640x480 the scissor becomes {0, 0,
  // 640, 480}, with right and bottom exclusive, and the viewport spans depths 0 to 1.
  s.viewport = D3DVIEWPORT9{0, 0, w, h, 0.0f, 1.0f};
  s.scissor = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  // A frequency of 1 is the resting value. SetStreamSource doesn't change it, and Forget carries
  // it over when it empties a slot.
  for (testing::StreamSlot& stream : s.streams) stream.frequency = 1;
}

// Bindings hold no reference: a resource that goes away leaves every slot
// that held it (see Forget), so the device never points at a dead object and
// the resources' references on the device make no cycle.
template <class T>
void Bind(T*& slot, T* object) {
  // A plain store: the old object isn't released and the new one isn't AddRef'd, so binding the
  // same object twice or binding null needs no special case.
  slot = object;
}

// Unbinds everything the device holds references on.
void UnbindAll(DeviceData& d) {
  // One mark covers all the direct writes below. Reset runs this before it deletes the old swap
  // chain surfaces, so that no slot still points at them.
  TouchAllState(d);
  testing::DeviceState& s = d.state;
  // The template argument is spelled out because T can't be deduced from nullptr.
  for (testing::SamplerSlot& slot : s.samplers) Bind<IDirect3DBaseTexture9>(slot.texture, nullptr);
  for (testing::StreamSlot& stream : s.streams) {
    Bind<IDirect3DVertexBuffer9>(stream.buffer, nullptr);
    stream.offset = stream.stride = 0;
    stream.frequency = 1;
  }
  Bind<IDirect3DIndexBuffer9>(s.indices, nullptr);
  Bind<IDirect3DVertexDeclaration9>(s.declaration, nullptr);
  Bind<IDirect3DVertexShader9>(s.vertexShader, nullptr);
  Bind<IDirect3DPixelShader9>(s.pixelShader, nullptr);
  for (IDirect3DSurface9*& target : s.renderTargets) Bind<IDirect3DSurface9>(target, nullptr);
  Bind<IDirect3DSurface9>(s.depthStencil, nullptr);
}

// The sampler slot of a sampler index, or -1.
int SamplerSlotOf(DWORD sampler) {
  // Pixel samplers keep their own number as the slot index, so they fill the front of the array.
  if (sampler < kPixelSamplerCount) return static_cast<int>(sampler);
  // Vertex samplers have numbers far above the pixel ones and are packed right behind them:
  // D3DVERTEXTEXTURESAMPLER0 + 1 becomes slot kPixelSamplerCount + 1. Numbers in the gap between
  // the two ranges, or past the last vertex sampler, fall through to -1, which callers must test
  // before indexing.
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler < D3DVERTEXTEXTURESAMPLER0 + kVertexSamplerCount) {
    return static_cast<int>(kPixelSamplerCount + sampler - D3DVERTEXTEXTURESAMPLER0);
  }
  return -1;
}

// The pools run from default through managed to system memory; the scratch pool comes after these
// and is refused.
bool ValidPool(D3DPOOL pool) { return pool <= D3DPOOL_SYSTEMMEM; }

// Shared checks of texture creation; levels 0 becomes the full chain.
HRESULT CheckTexture(DeviceData& d, UINT width, UINT height, UINT depth, UINT* levels, DWORD usage, D3DFORMAT format,
                     D3DPOOL pool, D3DRESOURCETYPE type) {
  // The checks run from cheap argument tests to questions for the format tables and the driver.
  // The order decides which error code a call with several problems gets.
  if (width == 0 || height == 0 || depth == 0 || !ValidPool(pool)) return D3DERR_INVALIDCALL;
  if (width > d.caps.MaxTextureWidth || height > d.caps.MaxTextureHeight) {
    detail::DeviceLog("d3d9: a %ux%u texture is larger than the adapter allows", width, height);
    return D3DERR_INVALIDCALL;
  }
  // The write-only bit says how the caller will use the memory and not what the format must
  // support, so it is masked out before CheckFormat is asked. A format that isn't known but passes
  // CheckFormat goes on; the others end here with a log line, before LayoutOf is asked about them.
  if (!detail::KnownFormat(format) && FAILED(detail::CheckFormat(usage & ~D3DUSAGE_WRITEONLY, type, format, d.options))) {
    detail::DeviceLog("d3d9: texture format 0x%08x is unknown", format);
    return D3DERR_NOTAVAILABLE;
  }
  // A texture is refused only when it carries all the bits of the mask. With a mask of dynamic
  // plus render target, a texture that is merely dynamic still passes. The first test is needed
  // because a mask of 0 would otherwise match every usage.
  if (d.refusedTextureUsage && (usage & d.refusedTextureUsage) == d.refusedTextureUsage) {
    detail::DeviceLog("d3d9: texture creation with usage 0x%08x refused", usage);
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  const DWORD targetUse = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
  // Textures drawn into, as colour or as depth, live in the default pool only, and the next line
  // refuses one that asks to be both.
  if (targetUse && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (targetUse == (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // Formats stored in 4x4 blocks need a top level made of whole blocks: 8x4 passes, 6x4 doesn't.
  // The rule is for the top level alone; smaller mip levels may be 2x2 or 1x1.
  if (detail::LayoutOf(format).blockSize == 4 && (width % 4 != 0 || height % 4 != 0)) return D3DERR_INVALIDCALL;
  const HRESULT check = detail::CheckFormat(usage & ~D3DUSAGE_WRITEONLY, type, format, d.options);
  if (FAILED(check)) return check;
  // The driver's own limits matter only for pools that get a GL texture, and only when there is a
  // driver at all.
  if (detail::GlBackedPool(pool) && detail::GlAvailable()) {
    const HRESULT fits = detail::GlCheckTexture(type, format, width, height, depth);
    if (FAILED(fits)) return fits;
  }
  // A 256x64 texture halves down to 1x1 in 9 levels (256, 128, 64, 32, 16, 8, 4, 2, 1), so asking
  // for 10 is refused. A request of 0 passes this test and is replaced below.
  const UINT full = detail::FullChain(width, height, depth);
  if (*levels > full) return D3DERR_INVALIDCALL;
  // With generated mipmaps the caller may ask for 0 or 1 levels. Both end as 1, so the create
  // calls build just the top surface.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (*levels > 1) return D3DERR_INVALIDCALL;
    *levels = 1;  // the sub-levels are the runtime's own
  } else if (*levels == 0) {
    *levels = full;
  }
  // *levels is written only after the last check, so a refused call leaves the caller's number as
  // it was, and that number is what the create calls log.
  return D3D_OK;
}

// Halves a size once per level and never gives less than 1: 5 at level 1 is 2, and 5 at level 3 is
// 1 instead of 0. The level must stay below 32, the width of the shift; CheckTexture keeps it
// there by limiting levels to the full chain.
UINT Mip(UINT size, UINT level) {
  const UINT value = size >> level;
  return value ? value : 1;
}

// Rectangles that don't meet give an empty result, not a negative one. Spans 0..10 and 20..30 give
// left 20 and right 10, and right is then raised to 20, so loops over the result run zero times
// and its width is 0.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Writes a texel value over a rectangle of a surface.
void Fill(uint8_t* bytes, UINT pitch, const RECT& area, const uint8_t* texel, UINT texelBytes) {
  // There is no bounds check here, so the area must already be clipped to the surface, as
  // clearSurface in Clear does. The offsets are computed in size_t: with pitch 256, 4-byte texels,
  // top 2 and left 3, the first write is at byte 2 * 256 + 3 * 4 = 524.
  for (LONG y = area.top; y < area.bottom; ++y) {
    uint8_t* row = bytes + static_cast<size_t>(y) * pitch + static_cast<size_t>(area.left) * texelBytes;
    for (LONG x = area.left; x < area.right; ++x, row += texelBytes) std::memcpy(row, texel, texelBytes);
  }
}

}  // namespace

// The order matters: parameters, caps and options have to be in place before MakeSwapChain, which
// reads the parameters through DefaultStates and makes surfaces that use the device. The reference
// taken on direct3d is given back at the end of the destructor.
IDirect3DDevice9::IDirect3DDevice9(IDirect3D9* direct3d, const D3DPRESENT_PARAMETERS& parameters, DWORD behaviour)
    : m(new DeviceData()) {
  m->direct3d = direct3d;
  direct3d->AddRef();
  m->parameters = parameters;
  m->behaviour = behaviour;
  // This copy of the caps is the one CheckTexture tests sizes against for the life of the device.
  direct3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m->caps);
  // Before anything is logged: the swap chain's calls are the first.
  m->options = detail::Access::OptionsOf(direct3d);
  // Room is set aside only when calls are recorded, so that a long record doesn't keep
  // reallocating from a small start.
  if (m->options.recordCalls) m->calls.reserve(1024);
  {
    // If the scope gives no GL, no device objects are made and the device works on the surfaces'
    // memory instead. The braces end the scope before the swap chain is made.
    const detail::GlScope gl;
    if (gl) detail::GlMakeDeviceObjects(&m->gl);
  }
  MakeSwapChain(parameters);
}

// The swap chain's surfaces belong to the device: they hold no reference on
// it and do not count as default-pool resources for Reset.
void IDirect3DDevice9::MakeSwapChain(const D3DPRESENT_PARAMETERS& parameters) {
  // Undoes the reference on the device that a new surface stands for, and notes in the surface
  // that it holds none. If the device's own surfaces kept their references, m_refs could never
  // fall to 0 and Release would never delete the device.
  auto makeOwn = [this](IDirect3DSurface9* surface) {
    surface->m_holdsDevice = false;
    --m_refs;
    return surface;
  };
  // An unknown format gets a default here for the surface alone; the stored parameters keep what
  // the caller passed.
  const D3DFORMAT format = parameters.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : parameters.BackBufferFormat;
  m->backBuffer = makeOwn(new IDirect3DSurface9(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                                                parameters.BackBufferWidth, parameters.BackBufferHeight, format, false));
  // On a Reset this field still points at the old depth surface. Clearing it first keeps a device
  // whose new parameters ask for no depth surface from holding the old one, which Reset is about
  // to delete.
  m->autoDepth = nullptr;
  if (parameters.EnableAutoDepthStencil) {
    m->autoDepth = makeOwn(new IDirect3DSurface9(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                                                 parameters.BackBufferWidth, parameters.BackBufferHeight,
                                                 parameters.AutoDepthStencilFormat, false));
  }
  // A multisampled swap chain draws multisampled; its pixels are read (and
  // presented) resolved.
  const D3DMULTISAMPLE_TYPE samples = parameters.MultiSampleType;
  // Only 2 and 4 samples are taken up; another request draws with single samples. The depth
  // surface gets the same count as the back buffer because GL wants the attachments of a
  // framebuffer to agree. The counts are set before the GL images are made below.
  if (samples == D3DMULTISAMPLE_2_SAMPLES || samples == D3DMULTISAMPLE_4_SAMPLES) {
    m->backBuffer->m_samples = samples;
    if (m->autoDepth) m->autoDepth->m_samples = samples;
  }
  // The swap chain keeps working in memory should the driver refuse it.
  Access::MakeGlSurface(m->backBuffer);
  if (m->autoDepth) Access::MakeGlSurface(m->autoDepth);
  DefaultStates(*m);  // marks the whole state changed
  // No Touch is needed here, since DefaultStates has just marked everything. Without an automatic
  // depth surface the next line binds null, and Clear then refuses depth and stencil flags.
  Bind(m->state.renderTargets[0], m->backBuffer);
  Bind(m->state.depthStencil, m->autoDepth);
}

IDirect3DDevice9::~IDirect3DDevice9() {
  // Balances a BeginScene that was never ended.
  if (m->inScene) detail::GlSetDrawingThread(false);
  // The device owns these two outright, so they are deleted and not released. It has to happen
  // while m still exists, because a resource that goes away is taken out of the state that m
  // holds.
  delete m->backBuffer;
  delete m->autoDepth;
  {
    // Linked programs and device objects can be deleted only with GL at hand; without it, only the
    // table of programs is emptied.
    const detail::GlScope gl;
    if (gl) {
      for (auto& entry : m->programs) detail::GlDeleteProgram(entry.second);
      detail::GlDeleteDeviceObjects(&m->gl);
    }
    m->programs.clear();
  }
  // Given back after the last GL work, so direct3d outlives everything the device made while using
  // it.
  m->direct3d->Release();
  delete m;
}

ULONG IDirect3DDevice9::AddRef() {
  const detail::DeviceGuard guard(this);
  return ++m_refs;
}

ULONG IDirect3DDevice9::Release() {
  // The new count is kept in a local because m_refs can't be read once the object is deleted. The
  // guard sits in its own block so that it is let go before the delete; otherwise its destructor
  // would run on a device that is gone.
  ULONG refs;
  {
    const detail::DeviceGuard guard(this);
    // Keeps an extra Release from wrapping the unsigned count round to its largest value.
    if (m_refs == 0) return 0;
    refs = --m_refs;
  }
  // The last reference: no other thread may hold the device any more.
  if (refs == 0) delete this;
  return refs;
}

// Answers from the current adapter at the time of the call, not from m->caps, the copy taken at
// creation. The two can differ if the adapter's caps change in between.
HRESULT IDirect3DDevice9::GetDeviceCaps(D3DCAPS9* caps) {
  const detail::DeviceGuard guard(this);
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = testing::CurrentAdapter().caps;
  return D3D_OK;
}

// Reports the stored state and doesn't change it. In Reset a success sets it back to D3D_OK, and a
// failure turns D3D_OK into D3DERR_DEVICENOTRESET.
HRESULT IDirect3DDevice9::TestCooperativeLevel() {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::TestCooperativeLevel, static_cast<DWORD>(m->cooperative));
  return m->cooperative;
}

// Decides the result first, logs it, and only then touches the device. A failed Reset therefore
// leaves surfaces, bindings and parameters as they were, and a successful one rebuilds the swap
// chain and returns all state to its defaults.
HRESULT IDirect3DDevice9::Reset(D3DPRESENT_PARAMETERS* parameters) {
  const detail::DeviceGuard guard(this);
  HRESULT result = D3D_OK;
  // Prepared answers are used up from the front, one per call. With three queued, the first is
  // taken and the other two move down by one; memmove is needed because the two ranges overlap.
  if (m->resetAnswerCount) {
    result = m->resetAnswers[0];
    std::memmove(m->resetAnswers, m->resetAnswers + 1, sizeof(HRESULT) * (--m->resetAnswerCount));
  }
  // A prepared D3D_OK doesn't force success: the call still has to pass the checks below. A
  // prepared failure skips them.
  if (result == D3D_OK) {
    if (!parameters || parameters->BackBufferWidth == 0 || parameters->BackBufferHeight == 0) {
      result = D3DERR_INVALIDCALL;
    } else if (m->cooperative == D3DERR_DEVICELOST) {
      result = D3DERR_DEVICELOST;
    } else if (m->defaultPool != 0 && !m->extended) {
      // Every default-pool resource must be released before a reset (an
      // extended device keeps them, with their contents).
      result = D3DERR_INVALIDCALL;
    }
  }
  Access::Log(this, Call::Reset, static_cast<DWORD>(result));
  if (FAILED(result)) {
    // A lost device stays lost. A working one now waits for a Reset that succeeds, and until then
    // Present answers D3DERR_DEVICELOST.
    if (m->cooperative == D3D_OK) m->cooperative = D3DERR_DEVICENOTRESET;
    return result;
  }
  // Must come before MakeSwapChain, which binds the new back buffer and depth surface; run
  // afterwards, it would clear them again.
  UnbindAll(*m);
  // MakeSwapChain overwrites both fields, so the old surfaces are kept in locals and deleted once
  // the new ones are in place and no slot names the old.
  IDirect3DSurface9* oldBack = m->backBuffer;
  IDirect3DSurface9* oldDepth = m->autoDepth;
  // Stored before MakeSwapChain runs, because DefaultStates takes the size of viewport and scissor
  // from m->parameters.
  m->parameters = *parameters;
  MakeSwapChain(*parameters);
  delete oldBack;
  delete oldDepth;
  // A Reset in the middle of a scene ends it, so the caller has to call BeginScene again before
  // drawing.
  if (m->inScene) detail::GlSetDrawingThread(false);
  m->inScene = false;
  m->cooperative = D3D_OK;
  if (!parameters->Windowed) detail::TakeFullScreenWindow(parameters->hDeviceWindow);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Present(const RECT* source, const RECT* dest, HWND destWindowOverride, const void*) {
  const detail::DeviceGuard guard(this);
  // Logged: the source rectangle's right and bottom (0 without one) and the
  // window override.
  Access::Log(this, Call::Present, source ? static_cast<DWORD>(source->right) : 0,
              source ? static_cast<DWORD>(source->bottom) : 0, dest ? static_cast<DWORD>(dest->right) : 0,
              dest ? static_cast<DWORD>(dest->bottom) : 0, destWindowOverride);
  // Both states other than D3D_OK, lost and waiting for a reset, are reported as lost here. A
  // refused call is in the log but isn't counted in m->presents.
  if (m->cooperative != D3D_OK) return D3DERR_DEVICELOST;
  if (m->inScene) return D3DERR_INVALIDCALL;
  ++m->presents;
  const UINT w = Access::Width(m->backBuffer), h = Access::Height(m->backBuffer);
  const RECT whole{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  // The source is clipped to the back buffer, while a given destination is passed on as it stands.
  // Without a destination the part keeps its size and goes to the window's corner: source {10, 10,
  // 110, 60} gives {0, 0, 100, 50}.
  const RECT from = source ? Intersect(*source, whole) : whole;
  const RECT to = dest ? *dest : RECT{0, 0, from.right - from.left, from.bottom - from.top};
  HWND window = destWindowOverride ? destWindowOverride : m->parameters.hDeviceWindow;
  // On the window system's display the back buffer is swapped into the
  // window's GL surface. Headless, it simply stays readable; with a window
  // of another video driver its pixels are fetched and shown through SDL.
  if (window && detail::GlOnWindowSystem()) {
    const detail::GlImage back = Access::Image(m->backBuffer);
    // Stays 0 when the back buffer has no GL image, which sends the call to the memory path
    // further down.
    const uint64_t native = back.texture ? detail::NativeWindowOf(window) : 0;
    if (native) {
      const detail::GlScope gl;
      if (gl) {
        // Samples are resolved first (a swap copies single pixels).
        detail::GlImage shown = back;
        detail::GlImage resolved;
        if (back.target == detail::kGlMultisampleTarget &&
            detail::GlResolve(back, Access::Format(m->backBuffer), w, h, &resolved)) {
          shown = resolved;
        }
        const bool swapped = detail::GlSwapToWindow(native, shown, from, to);
        // The resolved image is a temporary of this call and is deleted whether or not the swap
        // worked. If the swap failed, control falls through and the pixels are shown from memory.
        if (resolved.texture) detail::GlDeleteTexture(resolved.texture);
        if (swapped) return D3D_OK;
      }
    }
  }
  // Fetching pixels from the driver is costly, so it's done only when there is a window to show
  // them in. Without one, memory may lag behind the GL image; a later reader such as
  // GetRenderTargetData syncs for itself.
  if (window) Access::SyncMemory(m->backBuffer);
  const testing::Memory memory = Access::Memory(m->backBuffer);
  detail::PresentToWindow(window, memory.bytes, memory.pitch, w, h, Access::Format(m->backBuffer), from, to);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::GetBackBuffer(UINT swapChain, UINT index, DWORD, IDirect3DSurface9** surface) {
  const detail::DeviceGuard guard(this);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // There is one swap chain with one back buffer, so 0 is the only valid value for both numbers.
  // The out pointer has been set to null by then and stays null on this failure.
  if (swapChain != 0 || index != 0) return D3DERR_INVALIDCALL;
  // The caller gets a reference of its own and has to release it.
  m->backBuffer->AddRef();
  *surface = m->backBuffer;
  return D3D_OK;
}

// Gives the surface bound at the moment, which may be one set through SetDepthStencilSurface and
// not the automatic one. With none bound the out pointer is null and the answer is
// D3DERR_NOTFOUND; otherwise the caller receives a reference to release.
HRESULT IDirect3DDevice9::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  const detail::DeviceGuard guard(this);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = m->state.depthStencil;
  if (!*surface) return D3DERR_NOTFOUND;
  (*surface)->AddRef();
  return D3D_OK;
}

// Only stores the ramp and notes that there is one; nothing is applied here. A null ramp is logged
// and keeps the earlier one.
void IDirect3DDevice9::SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* ramp) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetGammaRamp);
  if (!ramp) return;
  m->gamma = *ramp;
  m->haveGamma = true;
}

HRESULT IDirect3DDevice9::BeginScene() {
  const detail::DeviceGuard guard(this);
  // The result is taken before the flag is set. A second BeginScene is answered with an error, but
  // the scene stays open and the draws go on working.
  const HRESULT result = m->inScene ? D3DERR_INVALIDCALL : D3D_OK;
  m->inScene = true;
  detail::GlSetDrawingThread(true);
  Access::Log(this, Call::BeginScene, static_cast<DWORD>(result));
  return result;
}

HRESULT IDirect3DDevice9::EndScene() {
  const detail::DeviceGuard guard(this);
  // An EndScene without a scene fails but still leaves the flag and the drawing thread in the
  // closed state, so a following BeginScene succeeds.
  const HRESULT result = m->inScene ? D3D_OK : D3DERR_INVALIDCALL;
  m->inScene = false;
  detail::GlSetDrawingThread(false);
  Access::Log(this, Call::EndScene, static_cast<DWORD>(result));
  return result;
}

// ---- creation

HRESULT IDirect3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DTexture9** texture, void*) {
  // A null out pointer is the one failure that isn't logged, since the log line at the end reads
  // *texture. The other failures arrive there with it set to null.
  const detail::DeviceGuard guard(this);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // levels is passed by address: from here on it is the real number of levels, with 0 already
  // replaced by the full chain.
  HRESULT result = CheckTexture(*m, width, height, 1, &levels, usage, format, pool, D3DRTYPE_TEXTURE);
  if (SUCCEEDED(result)) {
    auto* made = new IDirect3DTexture9(this, pool, usage, levels, format);
    const bool lockable = detail::Lockable(pool, usage);
    for (UINT level = 0; level < levels; ++level) {
      // Each level is a surface of its own with halved sizes: an 8x2 texture gets 8x2, 4x1, 2x1
      // and 1x1. They are pushed in level order, so the position in m_surfaces is the level.
      auto* surface = new IDirect3DSurface9(this, pool, usage, Mip(width, level), Mip(height, level), format, lockable);
      surface->m_container = made;
      made->m_surfaces.push_back(surface);
    }
    result = Access::MakeGlTexture(made, width, height, 1);
    if (FAILED(result)) {
      delete made;
    } else {
      // Adds 1 for the default pool and 0 for the others. This comes after the GL texture was
      // made, so a failed creation leaves no count behind; one that stayed would make Reset refuse
      // for good on a device that isn't extended.
      made->m_counted = pool == D3DPOOL_DEFAULT;
      m->defaultPool += made->m_counted;
      *texture = made;
    }
  }
  // Logged last, so the record holds the final number of levels and the pointer handed out, or
  // null on failure.
  Access::Log(this, Call::CreateTexture, width, height, levels, format, *texture);
  return result;
}

HRESULT IDirect3DDevice9::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DCubeTexture9** texture, void*) {
  const detail::DeviceGuard guard(this);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // A cube is checked as a square of edge by edge, with the cube type left to CheckFormat and the
  // driver check.
  HRESULT result = CheckTexture(*m, edge, edge, 1, &levels, usage, format, pool, D3DRTYPE_CUBETEXTURE);
  if (SUCCEEDED(result)) {
    auto* made = new IDirect3DCubeTexture9(this, pool, usage, levels, format);
    const bool lockable = detail::Lockable(pool, usage);
    // Faces are the outer loop, so a surface's place is face * levels + level. With 3 levels, face
    // 2 level 1 is entry 7. Code that looks up a face depends on this order.
    for (UINT face = 0; face < 6; ++face) {
      for (UINT level = 0; level < levels; ++level) {
        auto* surface = new IDirect3DSurface9(this, pool, usage, Mip(edge, level), Mip(edge, level), format, lockable);
        surface->m_container = made;
        made->m_surfaces.push_back(surface);
      }
    }
    result = Access::MakeGlTexture(made, edge, edge, 1);
    if (FAILED(result)) {
      delete made;
    } else {
      // The whole cube counts as one default-pool resource, not one for each of its faces or
      // levels.
      made->m_counted = pool == D3DPOOL_DEFAULT;
      m->defaultPool += made->m_counted;
      *texture = made;
    }
  }
  Access::Log(this, Call::CreateCubeTexture, edge, edge, levels, format, *texture);
  return result;
}

HRESULT IDirect3DDevice9::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                              D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture, void*) {
  const detail::DeviceGuard guard(this);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  HRESULT result = D3D_OK;
  // Volumes can't be drawn into, neither as colour nor as depth, so these usages fail before the
  // shared checks.
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) result = D3DERR_INVALIDCALL;
  if (SUCCEEDED(result)) {
    result = CheckTexture(*m, width, height, depth, &levels, usage, format, pool, D3DRTYPE_VOLUMETEXTURE);
  }
  if (SUCCEEDED(result)) {
    auto* made = new IDirect3DVolumeTexture9(this, pool, usage, levels, format);
    for (UINT level = 0; level < levels; ++level) {
      // Volume levels are plain records with their own bytes instead of surfaces. Depth halves
      // along with the other sizes: 16x16x4 is followed by 8x8x2, 4x4x1 and so on. The pitches
      // start at 0 and are filled in next, as they depend on the format.
      IDirect3DVolumeTexture9::Level volume{Mip(width, level), Mip(height, level), Mip(depth, level), 0, 0, false, {}};
      volume.rowPitch = detail::PitchOf(format, volume.width);
      // Rows are counted by RowsOf and not taken from the height, so that formats stored in blocks
      // are measured in their own rows.
      volume.slicePitch = volume.rowPitch * detail::RowsOf(format, volume.height);
      // Starts out as zeros. The cast makes the product with the depth a size_t, so it isn't cut
      // to 32 bits on a 64-bit build.
      volume.bytes.assign(static_cast<size_t>(volume.slicePitch) * volume.depth, 0);
      made->m_volumes.push_back(std::move(volume));
    }
    result = Access::MakeGlTexture(made, width, height, depth);
    if (FAILED(result)) {
      delete made;
    } else {
      made->m_counted = pool == D3DPOOL_DEFAULT;
      m->defaultPool += made->m_counted;
      *texture = made;
    }
  }
  Access::Log(this, Call::CreateVolumeTexture, width, height, levels, format, *texture);
  return result;
}

HRESULT IDirect3DDevice9::CreateVertexBuffer(UINT length, DWORD usage, DWORD, D3DPOOL pool,
                                             IDirect3DVertexBuffer9** buffer, void*) {
  const detail::DeviceGuard guard(this);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  HRESULT result = D3D_OK;
  // Buffers can't be render targets or depth surfaces, and dynamic use doesn't go with the managed
  // pool, the same rule as for textures. An empty buffer is refused too.
  if (length == 0 || !ValidPool(pool) || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ||
      ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)) {
    result = D3DERR_INVALIDCALL;
  } else if (length > detail::kMaxGlBufferBytes) {
    // The limit holds for all pools, even those without a GL buffer, and answers as if video
    // memory had run out, not as a bad call.
    detail::DeviceLog("d3d9: a vertex buffer of %u bytes is larger than the device takes", length);
    result = D3DERR_OUTOFVIDEOMEMORY;
  } else {
    // Like textures, the buffer is counted for Reset only after its GL side was made, and it is
    // deleted directly if that fails.
    auto* made = new IDirect3DVertexBuffer9(this, D3DRTYPE_VERTEXBUFFER, pool, usage, length);
    result = Access::MakeGlBuffer(made);
    if (FAILED(result)) {
      delete made;
    } else {
      made->m_counted = pool == D3DPOOL_DEFAULT;
      m->defaultPool += made->m_counted;
      *buffer = made;
    }
  }
  Access::Log(this, Call::CreateVertexBuffer, length, usage, pool, 0, *buffer);
  return result;
}

HRESULT IDirect3DDevice9::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer9** buffer, void*) {
  const detail::DeviceGuard guard(this);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  HRESULT result = D3D_OK;
  // Indices are 16 or 32 bits wide; another format is an invalid call here and not an unavailable
  // one.
  if (length == 0 || !ValidPool(pool) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
      (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ||
      ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)) {
    result = D3DERR_INVALIDCALL;
  } else if (length > detail::kMaxGlBufferBytes) {
    detail::DeviceLog("d3d9: an index buffer of %u bytes is larger than the device takes", length);
    result = D3DERR_OUTOFVIDEOMEMORY;
  } else {
    auto* made = new IDirect3DIndexBuffer9(this, pool, usage, length, format);
    result = Access::MakeGlBuffer(made);
    if (FAILED(result)) {
      delete made;
    } else {
      made->m_counted = pool == D3DPOOL_DEFAULT;
      m->defaultPool += made->m_counted;
      *buffer = made;
    }
  }
  // The values are in another order than for vertex buffers: here the format comes before the
  // pool, there the pool follows the usage directly. Code that reads the record has to tell the
  // two calls apart.
  Access::Log(this, Call::CreateIndexBuffer, length, usage, format, pool, *buffer);
  return result;
}

namespace {

// Surfaces may be made with 2 or 4 samples (or none); other counts are
// refused as an adapter without them would.
bool SupportedSamples(D3DMULTISAMPLE_TYPE samples) {
  return samples == D3DMULTISAMPLE_NONE || samples == D3DMULTISAMPLE_2_SAMPLES || samples == D3DMULTISAMPLE_4_SAMPLES;
}

}  // namespace

HRESULT IDirect3DDevice9::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                             DWORD, BOOL lockable, IDirect3DSurface9** surface, void*) {
  const detail::DeviceGuard guard(this);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // A surface needs both sizes to be non-zero. The steps that follow run only while the result is
  // still a success, so the first failure is the one returned.
  HRESULT result = width && height && SupportedSamples(multiSample) ? D3D_OK : D3DERR_INVALIDCALL;
  if (SUCCEEDED(result)) result = detail::CheckFormat(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, format, m->options);
  if (SUCCEEDED(result) && detail::GlAvailable()) result = detail::GlCheckTexture(D3DRTYPE_SURFACE, format, width, height, 1);
  if (SUCCEEDED(result)) {
    auto* made = new IDirect3DSurface9(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, width, height, format, lockable != 0);
    // Set before MakeGlSurface, so the sample count is known when the GL image is made. The
    // constructor isn't given it.
    made->m_samples = multiSample;
    result = Access::MakeGlSurface(made);
    if (FAILED(result)) {
      delete made;
    } else {
      // These surfaces always live in the default pool, so no pool test is needed: each has to be
      // released before a device that isn't extended can be Reset.
      made->m_counted = true;
      ++m->defaultPool;
      *surface = made;
    }
  }
  Access::Log(this, Call::CreateRenderTarget, width, height, format, 0, *surface);
  return result;
}

HRESULT IDirect3DDevice9::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DMULTISAMPLE_TYPE multiSample, DWORD, BOOL,
                                                    IDirect3DSurface9** surface, void*) {
  const detail::DeviceGuard guard(this);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  HRESULT result = width && height && SupportedSamples(multiSample) ? D3D_OK : D3DERR_INVALIDCALL;
  if (SUCCEEDED(result)) result = detail::CheckFormat(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format, m->options);
  if (SUCCEEDED(result) && detail::GlAvailable()) result = detail::GlCheckTexture(D3DRTYPE_SURFACE, format, width, height, 1);
  if (SUCCEEDED(result)) {
    // Depth surfaces are never lockable; the caller's last BOOL has no name and no effect.
    auto* made = new IDirect3DSurface9(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, width, height, format, false);
    made->m_samples = multiSample;
    result = Access::MakeGlSurface(made);
    if (FAILED(result)) {
      delete made;
    } else {
      made->m_counted = true;
      ++m->defaultPool;
      *surface = made;
    }
  }
  Access::Log(this, Call::CreateDepthStencilSurface, width, height, format, 0, *surface);
  return result;
}

HRESULT IDirect3DDevice9::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                  IDirect3DVertexDeclaration9** declaration) {
  const detail::DeviceGuard guard(this);
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  HRESULT result = elements ? D3D_OK : D3DERR_INVALIDCALL;
  // A declaration ends with the element of stream 0xFF; at most 64 elements.
  UINT count = 0;
  while (result == D3D_OK && elements[count].Stream != 0xFF) {
    // The type is checked first, then the element is counted. 64 elements followed by the end
    // element pass; a 65th raises count to 65 and stops the loop, so an array without an end is
    // read no further than that.
    if (elements[count].Type > D3DDECLTYPE_UNUSED || ++count > 64) result = D3DERR_INVALIDCALL;
  }
  if (result == D3D_OK) {
    auto* made = new IDirect3DVertexDeclaration9(this);
    // The + 1 keeps the end element in the copy, so whoever walks m_elements can stop at stream
    // 0xFF just as this loop does.
    made->m_elements.assign(elements, elements + count + 1);
    *declaration = made;
  }
  Access::Log(this, Call::CreateVertexDeclaration, count, 0, 0, 0, *declaration);
  return result;
}

namespace {

// Byte code runs to the end token (comment blocks skipped whole); longer
// than this is taken as damaged.
constexpr size_t kMaxShaderTokens = 1u << 18;

// Gives the length in tokens, while the bounded size function takes its limit and answers in
// bytes: the limit of 2^18 tokens is passed as 1048576 bytes. A length of 0 stands for unusable
// code, and the create calls test it before they read the first token.
size_t ShaderLength(const DWORD* function) {
  return D3DXGetShaderSizeBounded(function, kMaxShaderTokens * sizeof(DWORD)) / sizeof(DWORD);
}

// Compiles the GLSL our byte code carries; byte code without it is kept for
// the record only.
HRESULT CompileForGl(IDirect3DShader9* shader, bool vertex) {
  UINT size = 0;
  // Asks twice: the first call, with no buffer, gives the size in bytes; the second fills an array
  // made to that size.
  shader->GetFunction(nullptr, &size);
  win32::detail::SysVector<DWORD> code(size / sizeof(DWORD));
  shader->GetFunction(code.data(), &size);
  ShaderProgramText text;
  if (!ReadShaderByteCode(code.data(), size, &text) || text.glsl.empty()) return D3D_OK;
  const detail::GlScope gl;
  // Without GL the shader is still created. It has no compiled stage then, but its code is kept
  // and can be bound and recorded.
  if (!gl) return D3D_OK;
  // A reference into the shader, so the compiled stage is stored there directly. A stage of 0
  // means that compiling failed, and the caller then gives the shader up.
  uint32_t& stage = Access::GlShader(shader);
  stage = detail::GlCompileStage(vertex, text.glsl.c_str());
  return stage ? D3D_OK : D3DERR_INVALIDCALL;
}

}  // namespace

HRESULT IDirect3DDevice9::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  const detail::DeviceGuard guard(this);
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  const size_t length = ShaderLength(function);
  // The first token names the kind of shader in its high half, 0xFFFE for vertex code, and the
  // version in its low half: 0xFFFE0300 is vertex shader 3.0. The length test stands first so that
  // function[0] isn't read from unusable code.
  HRESULT result = length && (function[0] & 0xFFFF0000u) == 0xFFFE0000u ? D3D_OK : D3DERR_INVALIDCALL;
  if (result == D3D_OK) {
    auto* made = new IDirect3DVertexShader9(this);
    made->m_code.assign(function, function + length);
    result = CompileForGl(made, true);
    if (FAILED(result)) {
      made->Release();
    } else {
      *shader = made;
    }
  }
  Access::Log(this, Call::CreateVertexShader, static_cast<DWORD>(length), 0, 0, 0, *shader);
  return result;
}

HRESULT IDirect3DDevice9::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  const detail::DeviceGuard guard(this);
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  const size_t length = ShaderLength(function);
  // Pixel shaders carry 0xFFFF in the high half, so vertex byte code passed here by mistake is
  // refused.
  HRESULT result = length && (function[0] & 0xFFFF0000u) == 0xFFFF0000u ? D3D_OK : D3DERR_INVALIDCALL;
  if (result == D3D_OK) {
    auto* made = new IDirect3DPixelShader9(this);
    made->m_code.assign(function, function + length);
    result = CompileForGl(made, false);
    if (FAILED(result)) {
      made->Release();
    } else {
      *shader = made;
    }
  }
  // The length is in tokens and is logged for refused code too, where 0 shows that no end was
  // found within the limit.
  Access::Log(this, Call::CreatePixelShader, static_cast<DWORD>(length), 0, 0, 0, *shader);
  return result;
}

// ---- state

HRESULT IDirect3DDevice9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  const detail::DeviceGuard guard(this);
  // Like most setters below, this logs before it checks, so refused calls show up in the record as
  // well.
  Access::Log(this, Call::SetRenderState, state, value);
  if (state >= kRenderStateCount) return D3DERR_INVALIDCALL;
  // Touch marks the entry as changed and hands back a reference to it, so mark and write are one
  // statement. A write that skipped it would be missed by whoever relies on those marks. The index
  // has to be checked first.
  Touch(*m, m->state.renderStates[state]) = value;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetSamplerState, sampler, type, value);
  const int slot = SamplerSlotOf(sampler);
  // Sampler state numbers start at 1. The cast-free comparison with kSamplerStateCount keeps the
  // write inside the slot's table.
  if (slot < 0 || type == 0 || type >= kSamplerStateCount) return D3DERR_INVALIDCALL;
  Touch(*m, m->state.samplers[slot].states[type]) = value;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetTexture, sampler, 0, 0, 0, texture);
  const int slot = SamplerSlotOf(sampler);
  if (slot < 0) return D3DERR_INVALIDCALL;
  // A null texture empties the slot. Nothing is AddRef'd, so a bound texture that the caller
  // releases for the last time leaves the slot through Forget.
  Bind(Touch(*m, m->state.samplers[slot].texture), texture);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetStreamSource, stream, offset, stride, 0, buffer);
  if (stream >= 16) return D3DERR_INVALIDCALL;
  // The whole slot is marked at once, so the plain writes to offset and stride below need no mark
  // of their own. The slot's frequency is left as it is.
  testing::StreamSlot& slot = Touch(*m, m->state.streams[stream]);
  Bind(slot.buffer, buffer);
  slot.offset = offset;
  slot.stride = stride;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetIndices(IDirect3DIndexBuffer9* buffer) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetIndices, 0, 0, 0, 0, buffer);
  // Null is accepted and unbinds; DrawIndexedPrimitive then refuses to draw until a buffer is set
  // again.
  Bind(Touch(*m, m->state.indices), buffer);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetVertexDeclaration, 0, 0, 0, 0, declaration);
  // Null is accepted here too, but every draw call refuses to run without a declaration.
  Bind(Touch(*m, m->state.declaration), declaration);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetVertexShader(IDirect3DVertexShader9* shader) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetVertexShader, 0, 0, 0, 0, shader);
  Bind(Touch(*m, m->state.vertexShader), shader);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetPixelShader(IDirect3DPixelShader9* shader) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetPixelShader, 0, 0, 0, 0, shader);
  Bind(Touch(*m, m->state.pixelShader), shader);
  return D3D_OK;
}

namespace {

// A register is one row of the table: four floats or integers, or one BOOL.
// Every shader-constant setter stores its rows, marks them changed for the
// state block and tells the GL side which registers to upload again.
template <class Row, size_t N>
HRESULT StoreConstants(IDirect3DDevice9* device, Call call, detail::GlConstantBlock block, Row (&table)[N], UINT start,
                       const std::remove_all_extents_t<Row>* data, UINT count) {
  const detail::DeviceGuard guard(device);
  Access::Log(device, call, start, count);
  // start is tested against N first so that N - start can't wrap round. With N = 256, start 250
  // and count 10 the room is 6 and the call fails; start 300 without the first test would wrap to
  // a huge room and pass. start equal to N is fine when count is 0.
  if (!data || start > N || count > N - start) return D3DERR_INVALIDCALL;
  // count is in registers and not in single values. With rows of four floats, 3 registers copy 48
  // bytes; with one BOOL per row they copy 12.
  std::memcpy(&table[start], data, sizeof(Row) * count);
  DeviceData& d = Access::Data(device);
  // Two separate marks, both needed: one for the state block, one for the GL upload. Without the
  // second, the draw would keep using the values uploaded before.
  TouchState(d, &table[start], sizeof(Row) * count);
  detail::GlMarkConstants(&d.gl, block, start, count);
  return D3D_OK;
}

}  // namespace

// This and the five calls after it differ only in log entry, GL block and table. The number of
// registers comes from the table's own array size, so resizing an array moves the limit with it.
HRESULT IDirect3DDevice9::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  return StoreConstants(this, Call::SetVertexShaderConstantF, detail::kVsFloat, m->state.vertexF, start, data, count);
}

HRESULT IDirect3DDevice9::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  return StoreConstants(this, Call::SetVertexShaderConstantI, detail::kVsInt, m->state.vertexI, start, data, count);
}

HRESULT IDirect3DDevice9::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  return StoreConstants(this, Call::SetVertexShaderConstantB, detail::kVsBool, m->state.vertexB, start, data, count);
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  return StoreConstants(this, Call::SetPixelShaderConstantF, detail::kPsFloat, m->state.pixelF, start, data, count);
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  return StoreConstants(this, Call::SetPixelShaderConstantI, detail::kPsInt, m->state.pixelI, start, data, count);
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  return StoreConstants(this, Call::SetPixelShaderConstantB, detail::kPsBool, m->state.pixelB, start, data, count);
}

HRESULT IDirect3DDevice9::SetScissorRect(const RECT* rect) {
  const detail::DeviceGuard guard(this);
  // Tested before logging, unlike in most setters, because the log line reads the rectangle. A
  // call with null therefore leaves no trace in the record. SetViewport does the same.
  if (!rect) return D3DERR_INVALIDCALL;
  Access::Log(this, Call::SetScissorRect, static_cast<DWORD>(rect->left), static_cast<DWORD>(rect->top),
              static_cast<DWORD>(rect->right), static_cast<DWORD>(rect->bottom));
  // Stored just as given. Clear intersects it with the viewport and the surface when it uses it,
  // so a scissor larger than the target does no harm there.
  Touch(*m, m->state.scissor) = *rect;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetClipPlane(DWORD index, const float* plane) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetClipPlane, index);
  if (index >= 6 || !plane) return D3DERR_INVALIDCALL;
  // Touch gives a reference to a row of four floats, which turns into the pointer memcpy needs.
  std::memcpy(Touch(*m, m->state.clipPlanes[index]), plane, sizeof(float) * 4);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetViewport(const D3DVIEWPORT9* viewport) {
  const detail::DeviceGuard guard(this);
  if (!viewport) return D3DERR_INVALIDCALL;
  Access::Log(this, Call::SetViewport, viewport->X, viewport->Y, viewport->Width, viewport->Height);
  // No check against the size of the target; Clear cuts the area to each surface it fills in
  // memory.
  Touch(*m, m->state.viewport) = *viewport;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetRenderTarget, index, 0, 0, 0, surface);
  // Target 0 can't be unset, the other three can. The size code below counts on this: at index 0
  // the surface is never null.
  if (index >= 4 || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
  if (surface && !(Access::Usage(surface) & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  Bind(Touch(*m, m->state.renderTargets[index]), surface);
  if (index == 0) {
    // A new first target resets the viewport and scissor to its size.
    const UINT w = Access::Width(surface), h = Access::Height(surface);
    Touch(*m, m->state.viewport) = D3DVIEWPORT9{0, 0, w, h, 0.0f, 1.0f};
    Touch(*m, m->state.scissor) = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  }
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetDepthStencilSurface, 0, 0, 0, 0, surface);
  // Null is allowed and means drawing without depth. A surface made for colour is refused.
  if (surface && !(Access::Usage(surface) & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  Bind(Touch(*m, m->state.depthStencil), surface);
  return D3D_OK;
}

// ---- memory work

HRESULT IDirect3DDevice9::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::Clear, flags, color, stencil, count);
  // Rectangles and their count have to come together: a count without rectangles fails, and so do
  // rectangles with a count of 0.
  if ((count != 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
  // The whole call is refused, colour included, when depth or stencil is asked for without a depth
  // surface.
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m->state.depthStencil) return D3DERR_INVALIDCALL;
  // Stencil can be cleared only in D24S8. The 16-bit path further down depends on this, as it has
  // no stencil to write.
  if ((flags & D3DCLEAR_STENCIL) && m->state.depthStencil && Access::Format(m->state.depthStencil) != D3DFMT_D24S8) {
    return D3DERR_INVALIDCALL;
  }
  const D3DVIEWPORT9& vp = m->state.viewport;
  RECT area{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
            static_cast<LONG>(vp.Y + vp.Height)};
  // The scissor narrows the area only while its test is switched on; the viewport limits a clear
  // at all times.
  if (m->state.renderStates[D3DRS_SCISSORTESTENABLE]) area = Intersect(area, m->state.scissor);
  // Used by the memory paths. Targets can differ in size, so the area is cut to each surface
  // before its rectangles are applied: on a 256x256 target, {200, 200, 300, 300} becomes {200,
  // 200, 256, 256}. With no rectangles the loop runs once, over the whole base.
  auto clearSurface = [&](IDirect3DSurface9* surface, auto&& writeTexel) {
    const RECT bounds{0, 0, static_cast<LONG>(Access::Width(surface)), static_cast<LONG>(Access::Height(surface))};
    const RECT base = Intersect(area, bounds);
    for (DWORD i = 0; i < (count ? count : 1); ++i) writeTexel(count ? Intersect(base, rects[i]) : base);
  };
  // Surfaces with a GL image are cleared by the driver, the others (no GL
  // form, or no driver) in memory.
  IDirect3DSurface9* depth = m->state.depthStencil;
  const bool clearDepth = depth && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
  auto inGl = [](IDirect3DSurface9* surface) { return surface && Access::Image(surface).texture != 0; };
  bool glDone = false;
  {
    // The clear tells the draws which of their state it set (see
    // GlClearTargets); the rest stays bound.
    const detail::GlScope gl(true);
    // targets holds pointers into this array, so the array has to live until GlClearTargets has
    // returned. Entries 0 to 3 are the colour targets, entry 4 is the depth surface.
    detail::GlImage images[5];
    detail::GlTargets targets;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      IDirect3DSurface9* target = m->state.renderTargets[i];
      if ((flags & D3DCLEAR_TARGET) && inGl(target)) {
        images[i] = Access::Image(target);
        targets.colour[i] = &images[i];
        any = true;
      }
    }
    if (clearDepth && inGl(depth)) {
      images[4] = Access::Image(depth);
      targets.depth = &images[4];
      // Tells how the depth image is attached, which is why INTZ and RAWZ count here although
      // their stencil can't be cleared by this call.
      targets.depthHasStencil = Access::Format(depth) == D3DFMT_D24S8 || Access::Format(depth) == FOURCC_INTZ ||
                                Access::Format(depth) == FOURCC_RAWZ;
      any = true;
    }
    if (gl && any) {
      win32::detail::SysVector<RECT> areas;
      for (DWORD i = 0; i < (count ? count : 1); ++i) areas.push_back(count ? Intersect(area, rects[i]) : area);
      for (int i = 0; i < 4; ++i) {
        // Changes made in memory are brought into the GL image first. The clear may cover only a
        // part of the surface, and the rest has to be up to date once the image becomes the newer
        // copy.
        if (targets.colour[i]) Access::SyncGl(m->state.renderTargets[i]);
      }
      if (targets.depth) Access::SyncGl(depth);
      detail::GlClearTargets(targets, areas.data(), static_cast<UINT>(areas.size()), (flags & D3DCLEAR_TARGET) != 0,
                             color, (flags & D3DCLEAR_ZBUFFER) != 0, std::min(std::max(z, 0.0f), 1.0f),
                             (flags & D3DCLEAR_STENCIL) != 0, stencil);
      for (int i = 0; i < 4; ++i) {
        // From here the GL image is newer than memory, so a later read has to fetch it. This must
        // follow the clear and the SyncGl above.
        if (targets.colour[i]) Access::MarkDrawn(m->state.renderTargets[i]);
      }
      if (targets.depth) Access::MarkDrawn(depth);
      // Tells the memory paths below to pass over surfaces that have a GL image. Targets without
      // one are still cleared there, so one call can use both ways.
      glDone = true;
    }
  }
  if (flags & D3DCLEAR_TARGET) {
    for (IDirect3DSurface9* target : m->state.renderTargets) {
      if (!target || (glDone && inGl(target))) continue;
      // 16 bytes hold the largest texel, four channels of 32 bits. EncodeColor fills it and
      // returns how many bytes count.
      uint8_t texel[16];
      const UINT size = detail::EncodeColor(Access::Format(target), color, texel);
      if (size == 0) continue;  // the null format and block formats hold nothing to clear
      // Asked for only once there is something to write, after the size test.
      const testing::Memory memory = Access::WritableMemory(target);
      clearSurface(target, [&](const RECT& r) { Fill(memory.bytes, memory.pitch, r, texel, size); });
    }
  }
  if (clearDepth && !(glDone && inGl(depth))) {
    const testing::Memory memory = Access::WritableMemory(depth);
    const float clamped = std::min(std::max(z, 0.0f), 1.0f);
    if (detail::LayoutOf(Access::Format(depth)).blockBytes == 2) {
      if (flags & D3DCLEAR_ZBUFFER) {
        // Adding 0.5 rounds to the nearest step: a depth of 0.5 gives 32767.5 + 0.5 = 32768, and
        // 1.0 gives 65535.5, cut to 65535. The clamp above keeps the result within 16 bits.
        const uint16_t value = static_cast<uint16_t>(static_cast<double>(clamped) * 65535.0 + 0.5);
        clearSurface(depth, [&](const RECT& r) {
          Fill(memory.bytes, memory.pitch, r, reinterpret_cast<const uint8_t*>(&value), 2);
        });
      }
    } else {
      // 24 bits of depth over 8 of stencil; each part cleared on its own.
      const uint32_t depthBits = static_cast<uint32_t>(static_cast<double>(clamped) * 16777215.0 + 0.5) << 8;
      // The depth bits were computed in double for a reason: a float has 24 bits of precision, so
      // 16777215 + 0.5 would round up to 16777216 and the shift would push it out, turning depth
      // 1.0 into 0. In double, 1.0 gives 0xFFFFFF00 and 0.5 gives 0x80000000.
      clearSurface(depth, [&](const RECT& r) {
        for (LONG y = r.top; y < r.bottom; ++y) {
          auto* row = reinterpret_cast<uint32_t*>(memory.bytes + static_cast<size_t>(y) * memory.pitch);
          for (LONG x = r.left; x < r.right; ++x) {
            uint32_t v = row[x];
            if (flags & D3DCLEAR_ZBUFFER) v = (v & 0xFFu) | depthBits;
            // Keeps the depth and replaces the low byte: 0x12345678 with stencil 3 becomes
            // 0x12345603. When both flags are set, the line above has already put in the new
            // depth.
            if (flags & D3DCLEAR_STENCIL) v = (v & ~0xFFu) | (stencil & 0xFFu);
            row[x] = v;
          }
        }
      });
    }
  }
  return D3D_OK;
}

HRESULT IDirect3DDevice9::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::GetRenderTargetData, 0, 0, 0, 0, destination);
  if (!renderTarget || !destination) return D3DERR_INVALIDCALL;
  // A multisampled target has to be resolved first.
  if (!(Access::Usage(renderTarget) & D3DUSAGE_RENDERTARGET) || renderTarget->m_samples != D3DMULTISAMPLE_NONE ||
      Access::Pool(destination) != D3DPOOL_SYSTEMMEM ||
      Access::Width(renderTarget) != Access::Width(destination) ||
      Access::Height(renderTarget) != Access::Height(destination) ||
      Access::Format(renderTarget) != Access::Format(destination)) {
    return D3DERR_INVALIDCALL;
  }
  // Brings the drawn pixels from the driver into memory before the memory is read; without it the
  // copy could hold an older picture.
  Access::SyncMemory(renderTarget);
  const testing::Memory from = Access::Memory(renderTarget), to = Access::WritableMemory(destination);
  // One copy for the whole surface works because size and format were found equal above, so the
  // rows line up. The smaller of the two sizes keeps the copy inside both blocks.
  std::memcpy(to.bytes, from.bytes, std::min(from.size, to.size));
  return D3D_OK;
}

HRESULT IDirect3DDevice9::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                      const RECT* destRect, DWORD filter) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::StretchRect, 0, 0, 0, 0, dest);
  if (!source || !dest || source == dest) return D3DERR_INVALIDCALL;
  // Both surfaces have to be in the default pool, and the destination must be one that can be
  // drawn into.
  if (Access::Pool(source) != D3DPOOL_DEFAULT || Access::Pool(dest) != D3DPOOL_DEFAULT ||
      !(Access::Usage(dest) & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))) {
    return D3DERR_INVALIDCALL;
  }
  const D3DFORMAT format = Access::Format(source);
  const UINT texel = detail::LayoutOf(format).blockBytes;
  // No conversion between formats takes place, formats stored in blocks are refused, and so are
  // formats without any bytes per texel, which the memory copy couldn't step through.
  if (format != Access::Format(dest) || detail::LayoutOf(format).blockSize != 1 || texel == 0) {
    return D3DERR_INVALIDCALL;
  }
  const RECT sw{0, 0, static_cast<LONG>(Access::Width(source)), static_cast<LONG>(Access::Height(source))};
  const RECT dw{0, 0, static_cast<LONG>(Access::Width(dest)), static_cast<LONG>(Access::Height(dest))};
  const RECT s = sourceRect ? *sourceRect : sw;
  const RECT d = destRect ? *destRect : dw;
  // Rectangles aren't clipped here: one that is empty, flipped or reaches past its surface fails
  // the call. The loops and divisions below rely on this, as both destination sizes are then at
  // least 1.
  const bool inside = s.left >= 0 && s.top >= 0 && s.right <= sw.right && s.bottom <= sw.bottom && s.left < s.right &&
                      s.top < s.bottom && d.left >= 0 && d.top >= 0 && d.right <= dw.right && d.bottom <= dw.bottom &&
                      d.left < d.right && d.top < d.bottom;
  if (!inside) return D3DERR_INVALIDCALL;
  {
    const detail::GlScope gl;
    // The driver does the copy only if both surfaces have a GL image; a mixed pair goes through
    // memory below.
    if (gl && Access::Image(source).texture && Access::Image(dest).texture) {
      // Both sides are synced: the source because it is read, the destination because the copy may
      // cover only a part of it and the rest must stay valid.
      Access::SyncGl(source);
      Access::SyncGl(dest);
      const bool depth = detail::IsDepthFormat(format);
      const bool stencil = format == D3DFMT_D24S8 || format == FOURCC_INTZ || format == FOURCC_RAWZ;
      const bool sameSize = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
      // Compared with 2 because D3DMULTISAMPLE_NONE is 0 and the value 1 doesn't name a number of
      // samples.
      const bool sourceSamples = source->m_samples >= D3DMULTISAMPLE_2_SAMPLES;
      const bool destSamples = dest->m_samples >= D3DMULTISAMPLE_2_SAMPLES;
      // Samples are written only by draws and clears (or copied whole
      // between surfaces of the same samples).
      if (destSamples && (!sourceSamples || source->m_samples != dest->m_samples || !sameSize)) {
        detail::DeviceLog("d3d9: a copy into a multisampled surface needs a source of the same samples and size");
        return D3DERR_INVALIDCALL;
      }
      // A multisampled source is resolved as it is copied; stretched, it is
      // resolved first.
      detail::GlImage from = Access::Image(source);
      detail::GlImage resolved;
      // Only a stretched copy from samples to single pixels needs the extra step: a 4-sample
      // 640x480 source going to 320x240 is resolved at 640x480 first and then scaled. At equal
      // size the blit resolves by itself.
      if (sourceSamples && !destSamples && !sameSize) {
        if (!detail::GlResolve(from, format, Access::Width(source), Access::Height(source), &resolved)) {
          return D3DERR_INVALIDCALL;
        }
        from = resolved;
      }
      const bool copied = detail::GlBlit(from, depth, s, Access::Image(dest), d, stencil, filter == D3DTEXF_LINEAR);
      // Deleted before the result is looked at, so a failed blit doesn't leave the temporary
      // behind.
      if (resolved.texture) detail::GlDeleteTexture(resolved.texture);
      if (!copied) return D3DERR_INVALIDCALL;
      // Marked only after a copy that worked; after a failure the destination's memory isn't
      // treated as outdated.
      Access::MarkDrawn(dest);
      return D3D_OK;
    }
  }
  // Reached when GL is absent or one side has no image. The source may still have newer pixels in
  // its GL image, so they are fetched first. The filter isn't used on this path.
  Access::SyncMemory(source);
  const testing::Memory from = Access::Memory(source), to = Access::WritableMemory(dest);
  // Nearest texel; a copy of the same size is exact.
  for (LONG y = d.top; y < d.bottom; ++y) {
    // Scales the row and cuts off the fraction: 2 source rows stretched over 4 give rows 0, 0, 1,
    // 1. The product is formed in 64 bits so that large sizes can't overflow before the division.
    const LONG sy = s.top + static_cast<LONG>(static_cast<int64_t>(y - d.top) * (s.bottom - s.top) / (d.bottom - d.top));
    for (LONG x = d.left; x < d.right; ++x) {
      const LONG sx =
          s.left + static_cast<LONG>(static_cast<int64_t>(x - d.left) * (s.right - s.left) / (d.right - d.left));
      std::memcpy(to.bytes + static_cast<size_t>(y) * to.pitch + static_cast<size_t>(x) * texel,
                  from.bytes + static_cast<size_t>(sy) * from.pitch + static_cast<size_t>(sx) * texel, texel);
    }
  }
  return D3D_OK;
}

HRESULT IDirect3DDevice9::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::UpdateTexture, 0, 0, 0, 0, destination);
  // Data flows only from system memory to the default pool, between textures of the same kind and
  // format. The source needs at least as many levels as the destination, or the subtraction below
  // would wrap.
  if (!source || !destination || source->GetType() != destination->GetType() ||
      source->GetType() == D3DRTYPE_VOLUMETEXTURE || Access::Pool(source) != D3DPOOL_SYSTEMMEM ||
      Access::Pool(destination) != D3DPOOL_DEFAULT || source->m_format != destination->m_format ||
      source->m_levels < destination->m_levels) {
    return D3DERR_INVALIDCALL;
  }
  // Levels are matched from the largest destination level down.
  const UINT skip = source->m_levels - destination->m_levels;
  const UINT faces = source->GetType() == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  for (UINT face = 0; face < faces; ++face) {
    for (UINT level = 0; level < destination->m_levels; ++level) {
      // A 16x16 source with 5 levels and a 4x4 destination with 3 gives a skip of 2, so source
      // level 2, which is 4x4, goes to destination level 0.
      IDirect3DSurface9* from = Access::Surface(source, level + skip, face);
      IDirect3DSurface9* to = Access::Surface(destination, level, face);
      // Sizes are compared level by level as the copy goes on, so levels copied before a mismatch
      // keep their new content although the call fails.
      if (Access::Width(from) != Access::Width(to) || Access::Height(from) != Access::Height(to)) {
        return D3DERR_INVALIDCALL;
      }
      std::memcpy(Access::WritableMemory(to).bytes, Access::Memory(from).bytes, Access::Memory(to).size);
      // The copy went into the destination's memory; this passes it on to the GL texture, which is
      // what draws sample from.
      Access::SyncGl(to);
    }
  }
  return D3D_OK;
}

// ---- draws

HRESULT IDirect3DDevice9::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::DrawPrimitive, type, primitiveCount);
  // A draw needs an open scene, a vertex declaration and a known primitive type. Refused draws
  // appear in the call log but not among the recorded draws.
  if (!m->inScene || !m->state.declaration || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) {
    return D3DERR_INVALIDCALL;
  }
  // Append takes the state as it is now, so the entry has to be made before anything later changes
  // it. Recording doesn't depend on GL, so tests can inspect draws without a driver.
  if (m->options.recordCalls) {
    detail::DrawEntry& record = m->draws.Append(Call::DrawPrimitive, m->state);
    record.type = type;
    record.startVertex = startVertex;
    record.primitiveCount = primitiveCount;
  }
  Access::DrawWithGl(this, detail::DrawParams{type, primitiveCount, startVertex, 0, false, nullptr, 0});
  return D3D_OK;
}

HRESULT IDirect3DDevice9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertex, UINT minIndex, UINT vertexCount,
                                               UINT startIndex, UINT primitiveCount) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::DrawIndexedPrimitive, type, primitiveCount);
  // The same conditions as for DrawPrimitive, and an index buffer besides.
  if (!m->inScene || !m->state.declaration || !m->state.indices || type < D3DPT_POINTLIST ||
      type > D3DPT_TRIANGLEFAN) {
    return D3DERR_INVALIDCALL;
  }
  if (m->options.recordCalls) {
    detail::DrawEntry& record = m->draws.Append(Call::DrawIndexedPrimitive, m->state);
    record.type = type;
    record.baseVertex = baseVertex;
    record.minIndex = minIndex;
    record.vertexCount = vertexCount;
    // The entry has no field of its own for the first index: startVertex holds startIndex for
    // indexed draws.
    record.startVertex = startIndex;
    record.primitiveCount = primitiveCount;
  }
  // minIndex and vertexCount are only recorded; the draw itself gets the first index and the base
  // vertex.
  Access::DrawWithGl(this, detail::DrawParams{type, primitiveCount, startIndex, baseVertex, true, nullptr, 0});
  return D3D_OK;
}

namespace {

// For 4 primitives: 4 points, 8 vertices for a line list, 5 for a line strip, 12 for a triangle
// list, and 6 for a strip or fan, which share the default case. The type must have been checked by
// the caller, since an unknown one would be counted as a strip.
UINT VertexCountOf(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    default: return primitives + 2;
  }
}

}  // namespace

HRESULT IDirect3DDevice9::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                          UINT stride) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::DrawPrimitiveUP, type, primitiveCount);
  // A count of 0 is refused here because VertexCountOf would still answer 1 or 2 for strips and
  // fans.
  if (!m->inScene || !m->state.declaration || !vertices || stride == 0 || primitiveCount == 0 ||
      type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) {
    return D3DERR_INVALIDCALL;
  }
  if (m->options.recordCalls) {
    detail::DrawEntry& record = m->draws.Append(Call::DrawPrimitiveUP, m->state);
    record.type = type;
    record.primitiveCount = primitiveCount;
    record.vertexCount = VertexCountOf(type, primitiveCount);
    const auto* bytes = static_cast<const uint8_t*>(vertices);
    // The vertices belong to the caller and may be gone after the call, so the record takes a
    // copy. A strip of 2 triangles with a stride of 20 copies 4 * 20 = 80 bytes.
    record.userVertices.assign(bytes, bytes + static_cast<size_t>(record.vertexCount) * stride);
  }
  Access::DrawWithGl(this, detail::DrawParams{type, primitiveCount, 0, 0, false, vertices, stride});
  // A draw from user memory unsets stream 0 only: callers keep their index
  // buffer bound across it and skip binding it again.
  Bind<IDirect3DVertexBuffer9>(Touch(*m, m->state.streams[0]).buffer, nullptr);
  // Completes the unbinding of stream 0. The slot's frequency stays, and the other streams aren't
  // touched.
  m->state.streams[0].offset = m->state.streams[0].stride = 0;
  return D3D_OK;
}

// Takes a resource out of every place in the state that names it, by comparing pointers alone.
// Because slots hold no references, this is what keeps them from pointing at a deleted object. A
// resource can sit in several slots at once, so no loop stops at the first match.
void detail::Access::Forget(IDirect3DDevice9* device, const IDirect3DResource9* resource) {
  TouchAllState(*device->m);
  testing::DeviceState& s = device->m->state;
  for (testing::SamplerSlot& slot : s.samplers) {
    if (slot.texture == resource) slot.texture = nullptr;
  }
  for (testing::StreamSlot& stream : s.streams) {
    // Buffer, offset and stride are emptied together, while the frequency is kept.
    if (stream.buffer == resource) stream = testing::StreamSlot{nullptr, 0, 0, stream.frequency};
  }
  if (s.indices == resource) s.indices = nullptr;
  if (s.declaration == resource) s.declaration = nullptr;
  if (s.vertexShader == resource) s.vertexShader = nullptr;
  if (s.pixelShader == resource) s.pixelShader = nullptr;
  for (IDirect3DSurface9*& target : s.renderTargets) {
    // Target 0 can become null this way, though SetRenderTarget never allows it, and the back
    // buffer isn't put in its place. Code that walks the targets has to expect null, as Clear
    // does.
    if (target == resource) target = nullptr;
  }
  if (s.depthStencil == resource) s.depthStencil = nullptr;
}

}  // namespace d3d9
