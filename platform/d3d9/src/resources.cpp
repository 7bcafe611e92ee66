// Resources: reference counts, texel and buffer memory, locks.
#include <algorithm>
#include <cstring>

#include "glformats.h"
#include "internal.h"

namespace d3d9 {

using detail::Access;
using testing::Call;

// Decides whether the CPU may lock a resource: depth-stencil never, the default pool only when
// dynamic, other pools always. A default-pool texture without D3DUSAGE_DYNAMIC is therefore not
// lockable, while a managed one is.
bool detail::Lockable(D3DPOOL pool, DWORD usage) {
  if (usage & D3DUSAGE_DEPTHSTENCIL) return false;
  return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC) != 0;
}

IDirect3DResource9::IDirect3DResource9(IDirect3DDevice9* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage)
    : m_device(device), m_type(type), m_pool(pool), m_usage(usage) {
  m_device->AddRef();
}

IDirect3DResource9::~IDirect3DResource9() {
  {
    const detail::DeviceGuard guard(m_device);
    Access::Forget(m_device, this);
    // m_counted marks the resources that were added to the device's default-pool count, so only
    // those are taken off again.
    if (m_counted) --Access::Data(m_device).defaultPool;
  }
  // Outside the guard: this may be the device's last reference.
  if (m_holdsDevice) m_device->Release();
}

ULONG IDirect3DResource9::AddRef() {
  // A surface inside a texture has no life of its own: its references are counted on the
  // container, so holding one level keeps the whole texture alive.
  if (m_container) return m_container->AddRef();
  const detail::DeviceGuard guard(m_device);
  return ++m_refs;
}

ULONG IDirect3DResource9::Release() {
  if (m_container) return m_container->Release();
  ULONG refs;
  {
    const detail::DeviceGuard guard(m_device);
    // A release too many returns 0 instead of wrapping the unsigned count and deleting the object
    // again.
    if (m_refs == 0) return 0;
    refs = --m_refs;
  }
  // The delete waits until the guard's block has closed, because the destructor may release the
  // device's last reference, and the guard belongs to that device.
  if (refs == 0) delete this;
  return refs;
}

// ---- surfaces

IDirect3DSurface9::IDirect3DSurface9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, UINT width, UINT height,
                                     D3DFORMAT format, bool lockable)
    : IDirect3DResource9(device, D3DRTYPE_SURFACE, pool, usage),
      m_width(width),
      m_height(height),
      m_format(format),
      m_lockable(lockable),
      m_pitch(detail::PitchOf(format, width)),
      m_rows(detail::RowsOf(format, height)) {
  // Memory starts zeroed and holds m_rows rows of m_pitch bytes. For block formats a row is a row
  // of blocks, which is how LockRect computes its offsets.
  m_bytes.assign(static_cast<size_t>(m_pitch) * m_rows, 0);
}

IDirect3DSurface9::~IDirect3DSurface9() {
  // Surfaces of a texture share its GL texture without owning it, and IDirect3DBaseTexture9
  // deletes that one. Only a surface that got its own from MakeGlSurface deletes it here.
  if (!m_ownsGlTexture) return;
  const detail::DeviceGuard guard(m_device);
  const detail::GlScope gl;
  if (gl) detail::GlDeleteTexture(m_glTexture);
}

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC* desc) {
  const detail::DeviceGuard guard(m_device);
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{m_format, D3DRTYPE_SURFACE, m_usage, m_pool, m_samples, 0, m_width, m_height};
  return D3D_OK;
}

// Hands out a pointer into the memory copy, first bringing it up to date with GL. One lock at a
// time is allowed, and multisampled surfaces cannot be locked. On failure a non-null locked is
// cleared, so the caller does not go on with an old pointer.
HRESULT IDirect3DSurface9::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  HRESULT result = D3D_OK;
  const detail::FormatLayout layout = detail::LayoutOf(m_format);
  size_t offset = 0;
  if (!locked || !m_lockable || m_locked || m_bytes.empty() || m_samples != D3DMULTISAMPLE_NONE) {
    result = D3DERR_INVALIDCALL;
  } else if (rect) {
    // Empty and inverted rectangles fail here. The sign tests come before the casts to UINT, so a
    // negative edge cannot pass as a large unsigned one.
    const bool inside = rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
                        static_cast<UINT>(rect->right) <= m_width && static_cast<UINT>(rect->bottom) <= m_height;
    // The pointer can only address whole blocks: with a block size of 4, a left edge of 8 is
    // accepted and 6 is refused. Only the left and top edges are tested.
    const bool aligned = rect->left % static_cast<LONG>(layout.blockSize) == 0 &&
                         rect->top % static_cast<LONG>(layout.blockSize) == 0;
    if (!inside || !aligned) {
      result = D3DERR_INVALIDCALL;
    } else {
      // Texel positions become block positions before scaling. With a block size of 4, 8 bytes a
      // block and a pitch of 128, left 8 and top 4 give 1 * 128 + 2 * 8 = 144.
      offset = static_cast<size_t>(rect->top / layout.blockSize) * m_pitch +
               static_cast<size_t>(rect->left / layout.blockSize) * layout.blockBytes;
    }
  }
  if (result == D3D_OK) {
    // Anything drawn by GL has to be in memory before the pointer goes out. Otherwise the caller
    // would read old texels, and the upload at unlock would put them over the drawing.
    Access::SyncMemory(this);
    m_locked = true;
    m_lockFlags = flags;
    locked->pBits = m_bytes.data() + offset;
    locked->Pitch = static_cast<int32_t>(m_pitch);
  } else if (locked) {
    locked->pBits = nullptr;
    locked->Pitch = 0;
  }
  Access::Log(m_device, Call::LockRect, 0, 0, flags, static_cast<DWORD>(result), this);
  return result;
}

HRESULT IDirect3DSurface9::UnlockRect() {
  const detail::DeviceGuard guard(m_device);
  const HRESULT result = m_locked ? D3D_OK : D3DERR_INVALIDCALL;
  // A read-only lock uploads nothing. After any other lock the whole surface counts as changed,
  // whatever rectangle was locked. If SyncGl finds no context, m_glStale stays set and a later
  // sync can still send the texels.
  if (m_locked && !(m_lockFlags & D3DLOCK_READONLY)) {
    m_glStale = true;
    Access::SyncGl(this);
  }
  m_locked = false;
  Access::Log(m_device, Call::UnlockRect, 0, 0, 0, static_cast<DWORD>(result), this);
  return result;
}

// ---- textures

IDirect3DBaseTexture9::IDirect3DBaseTexture9(IDirect3DDevice9* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage,
                                             DWORD levels, D3DFORMAT format)
    : IDirect3DResource9(device, type, pool, usage), m_levels(levels), m_format(format), m_autoGenFilter(D3DTEXF_LINEAR) {}

// Derived destructors run first, so the level surfaces that carry this GL texture's name are gone
// before it is deleted.
IDirect3DBaseTexture9::~IDirect3DBaseTexture9() {
  if (!m_glTexture) return;
  const detail::DeviceGuard guard(m_device);
  const detail::GlScope gl;
  if (gl) detail::GlDeleteTexture(m_glTexture);
}

HRESULT IDirect3DBaseTexture9::SetAutoGenFilterType(DWORD filter) {
  const detail::DeviceGuard guard(m_device);
  if (!(m_usage & D3DUSAGE_AUTOGENMIPMAP) || filter == D3DTEXF_NONE) return D3DERR_INVALIDCALL;
  m_autoGenFilter = filter;
  return D3D_OK;
}

void IDirect3DBaseTexture9::GenerateMipSubLevels() {
  const detail::DeviceGuard guard(m_device);
  // Without automatic mipmaps the call does nothing and is not counted in m_generated.
  if (!(m_usage & D3DUSAGE_AUTOGENMIPMAP)) return;
  ++m_generated;
  Access::GenerateMips(this);
}

IDirect3DTexture9::IDirect3DTexture9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, DWORD levels,
                                     D3DFORMAT format)
    : IDirect3DBaseTexture9(device, D3DRTYPE_TEXTURE, pool, usage, levels, format) {}

IDirect3DTexture9::~IDirect3DTexture9() { Access::DeleteSurfaces(m_surfaces); }

HRESULT IDirect3DTexture9::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  const detail::DeviceGuard guard(m_device);
  if (level >= m_surfaces.size() || !desc) return D3DERR_INVALIDCALL;
  return m_surfaces[level]->GetDesc(desc);
}

HRESULT IDirect3DTexture9::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  const detail::DeviceGuard guard(m_device);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level >= m_surfaces.size()) return D3DERR_INVALIDCALL;
  *surface = m_surfaces[level];
  // The surface shares the texture's count, so the reference handed to the caller is taken on the
  // texture; releasing the surface gives it back there.
  AddRef();
  return D3D_OK;
}

HRESULT IDirect3DTexture9::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  if (level >= m_surfaces.size()) {
    if (locked) *locked = D3DLOCKED_RECT{0, nullptr};
    Access::Log(m_device, Call::LockRect, level, 0, flags, static_cast<DWORD>(D3DERR_INVALIDCALL), this);
    return D3DERR_INVALIDCALL;
  }
  const HRESULT result = m_surfaces[level]->LockRect(locked, rect, flags);
  // The surface has just logged the lock under its own name. That record is replaced, so the log
  // shows one call, made on the texture and with its level.
  Access::ReplaceLastLog(m_device, testing::CallRecord{Call::LockRect, level, 0, flags, static_cast<DWORD>(result), this});
  return result;
}

HRESULT IDirect3DTexture9::UnlockRect(UINT level) {
  const detail::DeviceGuard guard(m_device);
  if (level >= m_surfaces.size()) return D3DERR_INVALIDCALL;
  const HRESULT result = m_surfaces[level]->UnlockRect();
  Access::ReplaceLastLog(m_device, testing::CallRecord{Call::UnlockRect, level, 0, 0, static_cast<DWORD>(result), this});
  return result;
}

HRESULT IDirect3DTexture9::AddDirtyRect(const RECT*) {
  const detail::DeviceGuard guard(m_device);
  // The rectangle is not used: what gets uploaded is decided by the surfaces' m_glStale flags, and
  // this only counts the calls.
  ++m_dirty;
  return D3D_OK;
}

IDirect3DCubeTexture9::IDirect3DCubeTexture9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, DWORD levels,
                                             D3DFORMAT format)
    : IDirect3DBaseTexture9(device, D3DRTYPE_CUBETEXTURE, pool, usage, levels, format) {}

IDirect3DCubeTexture9::~IDirect3DCubeTexture9() { Access::DeleteSurfaces(m_surfaces); }

// Surfaces are stored face by face, each with its full run of levels: with 3 levels, face 2 level
// 1 is at index 2 * 3 + 1 = 7. MakeGlTexture relies on the same order when it works back from
// index to face and level.
IDirect3DSurface9* IDirect3DCubeTexture9::Face(D3DCUBEMAP_FACES face, UINT level) const {
  if (face > 5 || level >= m_levels) return nullptr;
  return m_surfaces[face * m_levels + level];
}

HRESULT IDirect3DCubeTexture9::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
  const detail::DeviceGuard guard(m_device);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = Face(face, level);
  if (!*surface) return D3DERR_INVALIDCALL;
  AddRef();
  return D3D_OK;
}

HRESULT IDirect3DCubeTexture9::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                        DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  IDirect3DSurface9* surface = Face(face, level);
  HRESULT result = D3DERR_INVALIDCALL;
  if (surface) {
    result = surface->LockRect(locked, rect, flags);
    // Removes the surface's own record, so that the one written below, naming the cube texture,
    // stands alone.
    Access::DropLastLog(m_device);
  } else if (locked) {
    *locked = D3DLOCKED_RECT{0, nullptr};
  }
  // Face and level share one log value, with the face in the upper 16 bits: face 2 level 1 is
  // logged as 0x20001.
  Access::Log(m_device, Call::LockRect, (face << 16) | level, 0, flags, static_cast<DWORD>(result), this);
  return result;
}

HRESULT IDirect3DCubeTexture9::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  const detail::DeviceGuard guard(m_device);
  IDirect3DSurface9* surface = Face(face, level);
  HRESULT result = D3DERR_INVALIDCALL;
  // The surface does the upload and decides the result; a bad face or level is still logged here,
  // as a failure.
  if (surface) {
    result = surface->UnlockRect();
    Access::DropLastLog(m_device);
  }
  Access::Log(m_device, Call::UnlockRect, (face << 16) | level, 0, 0, static_cast<DWORD>(result), this);
  return result;
}

IDirect3DVolumeTexture9::IDirect3DVolumeTexture9(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, DWORD levels,
                                                 D3DFORMAT format)
    : IDirect3DBaseTexture9(device, D3DRTYPE_VOLUMETEXTURE, pool, usage, levels, format) {}

// Each level has its own lock, so different levels can be locked at the same time. Unlike a
// surface lock there is no download from GL first, since volumes are not drawn into. A null box
// locks the whole level from its first byte.
HRESULT IDirect3DVolumeTexture9::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  HRESULT result = D3DERR_INVALIDCALL;
  if (locked) *locked = D3DLOCKED_BOX{0, 0, nullptr};
  if (locked && level < m_volumes.size() && !m_volumes[level].locked && detail::Lockable(m_pool, m_usage)) {
    Level& volume = m_volumes[level];
    size_t offset = 0;
    bool valid = true;
    if (box) {
      const detail::FormatLayout layout = detail::LayoutOf(m_format);
      // The edges are unsigned, so testing their order and the upper limits is enough. Blocks span
      // width and height only, so Front needs no alignment.
      valid = box->Left < box->Right && box->Top < box->Bottom && box->Front < box->Back && box->Right <= volume.width &&
              box->Bottom <= volume.height && box->Back <= volume.depth && box->Left % layout.blockSize == 0 &&
              box->Top % layout.blockSize == 0;
      // Worked out even for a box that failed the test, but used only when valid is true. With
      // single-texel blocks of 4 bytes, a row pitch of 64 and a slice pitch of 1024, front 1, top
      // 2, left 3 gives 1024 + 128 + 12 = 1164.
      offset = static_cast<size_t>(box->Front) * volume.slicePitch +
               static_cast<size_t>(box->Top / layout.blockSize) * volume.rowPitch +
               static_cast<size_t>(box->Left / layout.blockSize) * layout.blockBytes;
    }
    if (valid) {
      volume.locked = true;
      volume.lockFlags = flags;
      *locked = D3DLOCKED_BOX{static_cast<int32_t>(volume.rowPitch), static_cast<int32_t>(volume.slicePitch),
                              volume.bytes.data() + offset};
      result = D3D_OK;
    }
  }
  Access::Log(m_device, Call::LockBox, level, 0, flags, static_cast<DWORD>(result), this);
  return result;
}

HRESULT IDirect3DVolumeTexture9::UnlockBox(UINT level) {
  const detail::DeviceGuard guard(m_device);
  HRESULT result = D3DERR_INVALIDCALL;
  if (level < m_volumes.size() && m_volumes[level].locked) {
    Level& volume = m_volumes[level];
    volume.locked = false;
    // As with surfaces, a writable lock marks the whole level for upload and tries to send it now;
    // the flag stays set if there is no context.
    if (!(volume.lockFlags & D3DLOCK_READONLY)) {
      volume.glStale = true;
      Access::SyncVolumeGl(this, level);
    }
    result = D3D_OK;
  }
  Access::Log(m_device, Call::UnlockBox, level, 0, 0, static_cast<DWORD>(result), this);
  return result;
}

// ---- buffers

IDirect3DBuffer9::IDirect3DBuffer9(IDirect3DDevice9* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage,
                                   UINT length)
    : IDirect3DResource9(device, type, pool, usage) {
  m_bytes.assign(length, 0);
}

IDirect3DBuffer9::~IDirect3DBuffer9() {
  if (!m_glBuffer) return;
  const detail::DeviceGuard guard(m_device);
  const detail::GlScope gl;
  if (gl) detail::GlDeleteBuffer(m_glBuffer);
}

// Buffer locks nest, unlike surface locks: m_lockCount counts them, and the ranges written are
// merged until the last Unlock uploads them together. A size of 0 means everything from offset to
// the end.
HRESULT IDirect3DBuffer9::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  HRESULT result = D3D_OK;
  const size_t length = m_bytes.size();
  // Testing offset first keeps length - offset from going below zero, and subtracting rather than
  // adding offset and size avoids an overflow in UINT.
  if (!data || offset > length || (size != 0 && size > length - offset)) result = D3DERR_INVALIDCALL;
  // Discard gives up the buffer's contents: a dynamic buffer gets fresh
  // memory (the memory an earlier lock handed out is no longer the
  // buffer's), which is only allowed while nothing holds a lock on it. No
  // overwrite keeps the memory and its contents: the caller promises to
  // write only where nothing in use lies. Both are for dynamic buffers
  // only; other buffers keep their memory whatever is asked.
  const bool dynamic = (m_usage & D3DUSAGE_DYNAMIC) != 0;
  const bool discard = dynamic && (flags & D3DLOCK_DISCARD) != 0;
  if (result == D3D_OK && discard && m_lockCount != 0) result = D3DERR_INVALIDCALL;
  if (result == D3D_OK && discard) {
    // After the swap, fresh holds the old memory and frees it at the end of this block. The new
    // memory is filled with a fixed byte, and all of it is marked dirty so that the GL buffer
    // receives the same contents.
    win32::detail::SysBytes fresh;
    fresh.assign(length, kDiscardedByte);
    m_bytes.swap(fresh);
    ++m_discards;
    m_dirtyBegin = 0;
    m_dirtyEnd = length;
  }
  if (result == D3D_OK && !(flags & D3DLOCK_READONLY)) {
    const size_t end = size ? size_t{offset} + size : length;
    // Equal ends mean an empty range, which must be replaced and not merged, or its zero begin
    // would pull the range down to the buffer's start.
    if (m_dirtyBegin == m_dirtyEnd) {
      m_dirtyBegin = offset;
      m_dirtyEnd = end;
    } else {
      // One range covers all open locks, gaps included: writes to 0..16 and 64..80 are sent as
      // 0..80.
      m_dirtyBegin = std::min<size_t>(m_dirtyBegin, offset);
      m_dirtyEnd = std::max(m_dirtyEnd, end);
    }
  }
  if (result == D3D_OK) {
    ++m_lockCount;
    m_lastLockFlags = flags;
    *data = m_bytes.data() + offset;
  } else if (data) {
    *data = nullptr;
  }
  Access::Log(m_device, Call::Lock, offset, size, flags, static_cast<DWORD>(result), this);
  return result;
}

HRESULT IDirect3DBuffer9::Unlock() {
  const detail::DeviceGuard guard(m_device);
  const HRESULT result = m_lockCount ? D3D_OK : D3DERR_INVALIDCALL;
  // An unlock without a lock fails and leaves the count at zero.
  if (m_lockCount) --m_lockCount;
  // The last unlock sends what was written under the locks.
  if (m_lockCount == 0 && m_dirtyEnd > m_dirtyBegin) {
    const detail::GlScope gl(true);  // an upload binds nothing the draws keep
    if (gl && m_glBuffer) detail::GlUploadBuffer(m_glBuffer, m_dirtyBegin, m_bytes.data() + m_dirtyBegin, m_dirtyEnd - m_dirtyBegin);
    // Emptied so that the next writable lock starts a range of its own.
    m_dirtyBegin = m_dirtyEnd = 0;
  }
  Access::Log(m_device, Call::Unlock, 0, 0, 0, static_cast<DWORD>(result), this);
  return result;
}

// ---- declarations and shaders

IDirect3DVertexDeclaration9::IDirect3DVertexDeclaration9(IDirect3DDevice9* device)
    : IDirect3DResource9(device, kResourceVertexDeclaration, D3DPOOL_MANAGED, 0) {}

// Works in two steps: a call with null elements returns the number needed, and a second one copies
// them. If the caller's array is too small, the call fails and leaves count as it was.
HRESULT IDirect3DVertexDeclaration9::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  const detail::DeviceGuard guard(m_device);
  if (!count) return D3DERR_INVALIDCALL;
  if (elements) {
    if (*count < m_elements.size()) return D3DERR_INVALIDCALL;
    std::memcpy(elements, m_elements.data(), m_elements.size() * sizeof(D3DVERTEXELEMENT9));
  }
  *count = static_cast<UINT>(m_elements.size());
  return D3D_OK;
}

HRESULT IDirect3DShader9::GetFunction(void* data, UINT* size) {
  const detail::DeviceGuard guard(m_device);
  if (!size) return D3DERR_INVALIDCALL;
  // The size is in bytes, not in DWORDs: three tokens need a buffer of 12. Null data asks for the
  // size alone, and a buffer that is too small fails without a partial copy.
  const UINT bytes = static_cast<UINT>(m_code.size() * sizeof(DWORD));
  if (data) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, m_code.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

// ---- inspection

void detail::Access::DeleteSurfaces(win32::detail::SysVector<IDirect3DSurface9*>& surfaces) {
  // Surfaces are deleted directly and not released, because Release would pass to the container,
  // which is the texture now being destroyed. The link to it is cut first for the same reason.
  for (IDirect3DSurface9* surface : surfaces) {
    surface->m_container = nullptr;
    delete surface;
  }
  surfaces.clear();
}

// Face only matters for cube textures. Volume textures have no surfaces, so they give null, as
// does a level out of range.
IDirect3DSurface9* detail::Access::Surface(IDirect3DBaseTexture9* texture, UINT level, UINT face) {
  if (texture->m_type == D3DRTYPE_TEXTURE) {
    auto* t = static_cast<IDirect3DTexture9*>(texture);
    return level < t->m_surfaces.size() ? t->m_surfaces[level] : nullptr;
  }
  if (texture->m_type == D3DRTYPE_CUBETEXTURE) return static_cast<IDirect3DCubeTexture9*>(texture)->Face(face, level);
  return nullptr;
}

D3DFORMAT detail::Access::Format(IDirect3DResource9* r) {
  // The casts are unchecked and rest on m_type, which the constructors set to match the class. A
  // new resource type needs its own case here and in Locked, or it falls to the default.
  switch (r->m_type) {
    case D3DRTYPE_SURFACE: return static_cast<IDirect3DSurface9*>(r)->m_format;
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE:
    case D3DRTYPE_VOLUMETEXTURE: return static_cast<IDirect3DBaseTexture9*>(r)->m_format;
    case D3DRTYPE_INDEXBUFFER: return static_cast<IDirect3DIndexBuffer9*>(r)->m_format;
    default: return D3DFMT_UNKNOWN;
  }
}

// A texture counts as locked as soon as one of its levels or faces is.
bool detail::Access::Locked(IDirect3DResource9* r) {
  switch (r->m_type) {
    case D3DRTYPE_SURFACE: return static_cast<IDirect3DSurface9*>(r)->m_locked;
    case D3DRTYPE_TEXTURE:
      for (IDirect3DSurface9* s : static_cast<IDirect3DTexture9*>(r)->m_surfaces) {
        if (s->m_locked) return true;
      }
      return false;
    case D3DRTYPE_CUBETEXTURE:
      for (IDirect3DSurface9* s : static_cast<IDirect3DCubeTexture9*>(r)->m_surfaces) {
        if (s->m_locked) return true;
      }
      return false;
    case D3DRTYPE_VOLUMETEXTURE:
      for (const auto& v : static_cast<IDirect3DVolumeTexture9*>(r)->m_volumes) {
        if (v.locked) return true;
      }
      return false;
    case D3DRTYPE_VERTEXBUFFER:
    case D3DRTYPE_INDEXBUFFER: return static_cast<IDirect3DBuffer9*>(r)->m_lockCount != 0;
    default: return false;
  }
}

testing::Memory detail::Access::BufferMemory(IDirect3DResource9* r) {
  if (r->m_type != D3DRTYPE_VERTEXBUFFER && r->m_type != D3DRTYPE_INDEXBUFFER) return {};
  auto* b = static_cast<IDirect3DBuffer9*>(r);
  // The pointer holds until the next discarding lock, which swaps the buffer's memory for a new
  // block.
  return testing::Memory{b->m_bytes.data(), b->m_bytes.size(), 0, 0};
}

UINT detail::Access::Discards(IDirect3DResource9* r) {
  if (r->m_type != D3DRTYPE_VERTEXBUFFER && r->m_type != D3DRTYPE_INDEXBUFFER) return 0;
  return static_cast<IDirect3DBuffer9*>(r)->m_discards;
}

// Lock stores its flags only when it succeeds, so a refused lock does not show up here.
DWORD detail::Access::LastLockFlags(IDirect3DResource9* r) {
  if (r->m_type != D3DRTYPE_VERTEXBUFFER && r->m_type != D3DRTYPE_INDEXBUFFER) return 0;
  return static_cast<IDirect3DBuffer9*>(r)->m_lastLockFlags;
}

// Gives a texture its GL counterpart and points its surfaces at it. Having no context, or a pool
// or format without a GL form, is not an error: the texture then works from memory alone, with
// m_glTexture left at zero.
HRESULT detail::Access::MakeGlTexture(IDirect3DBaseTexture9* t, UINT width, UINT height, UINT depth) {
  // Formats without a GL form (YUY2) live in memory only.
  GlFormat form;
  if (!GlBackedPool(t->m_pool) || !GlFormatOf(t->m_format, false, &form)) return D3D_OK;
  const GlScope gl;
  if (!gl) return D3D_OK;
  // Automatic sub-levels exist in GL only: the texture shows one level.
  const bool automatic = (t->m_usage & D3DUSAGE_AUTOGENMIPMAP) && t->m_type != D3DRTYPE_VOLUMETEXTURE;
  const UINT glLevels = automatic ? FullChain(width, height, depth) : t->m_levels;
  const HRESULT result = GlMakeTexture(t->m_type, t->m_format, width, height, depth, glLevels, &t->m_glTexture);
  if (FAILED(result)) return result;
  // Turns a surface's index back into face and level: with 3 levels, index 7 is face 7 / 3 = 2 and
  // level 7 % 3 = 1. The divisor is the number of visible levels, not glLevels, because only
  // visible levels have surfaces. m_ownsGlTexture stays unset, as the texture does the deleting.
  auto give = [t](win32::detail::SysVector<IDirect3DSurface9*>& surfaces, UINT levels) {
    for (size_t i = 0; i < surfaces.size(); ++i) {
      surfaces[i]->m_glTexture = t->m_glTexture;
      surfaces[i]->m_glTarget = GlImageTarget(t->m_type, static_cast<UINT>(i / levels));
      surfaces[i]->m_glLevel = static_cast<int32_t>(i % levels);
    }
  };
  if (t->m_type == D3DRTYPE_TEXTURE) give(static_cast<IDirect3DTexture9*>(t)->m_surfaces, t->m_levels);
  if (t->m_type == D3DRTYPE_CUBETEXTURE) give(static_cast<IDirect3DCubeTexture9*>(t)->m_surfaces, t->m_levels);
  return D3D_OK;
}

// For surfaces that stand alone and so own their GL texture, which their destructor deletes. As
// with textures, success without a GL object means the surface lives in memory only.
HRESULT detail::Access::MakeGlSurface(IDirect3DSurface9* s) {
  GlFormat form;
  if (!GlBackedPool(s->m_pool) || !GlFormatOf(s->m_format, false, &form)) return D3D_OK;
  const GlScope gl;
  if (!gl) return D3D_OK;
  if (s->m_samples >= D3DMULTISAMPLE_2_SAMPLES) {
    const HRESULT result = GlMakeMultisampled(s->m_format, s->m_width, s->m_height, s->m_samples, &s->m_glTexture);
    if (FAILED(result)) return result;
    s->m_ownsGlTexture = true;
    s->m_glTarget = kGlMultisampleTarget;
    s->m_glLevel = 0;
    s->m_glStale = false;  // nothing is ever uploaded into samples
    return D3D_OK;
  }
  const HRESULT result = GlMakeTexture(D3DRTYPE_SURFACE, s->m_format, s->m_width, s->m_height, 1, 1, &s->m_glTexture);
  if (FAILED(result)) return result;
  s->m_ownsGlTexture = true;
  s->m_glTarget = GlImageTarget(D3DRTYPE_SURFACE, 0);
  s->m_glLevel = 0;
  return D3D_OK;
}

HRESULT detail::Access::MakeGlBuffer(IDirect3DBuffer9* b) {
  if (!GlBackedPool(b->m_pool)) return D3D_OK;
  const GlScope gl;
  if (!gl) return D3D_OK;
  const HRESULT result = GlMakeBuffer(b->m_bytes.size(), &b->m_glBuffer);
  // The buffer's initial contents are sent at once, so both copies agree before the first lock.
  if (SUCCEEDED(result)) GlUploadBuffer(b->m_glBuffer, 0, b->m_bytes.data(), b->m_bytes.size());
  return result;
}

// Brings the memory copy up to date after GL has drawn into the surface. If there is no context or
// the read fails, m_memoryStale stays set and the next call tries again.
void detail::Access::SyncMemory(IDirect3DSurface9* s) {
  if (!s->m_memoryStale) return;
  const GlScope gl;
  if (!gl) return;
  if (s->m_glTarget == kGlMultisampleTarget) {
    // Samples are read as their resolved pixels.
    GlImage resolved;
    if (!GlResolve(Image(s), s->m_format, s->m_width, s->m_height, &resolved)) return;
    const bool read =
        GlDownloadImage(resolved, s->m_format, s->m_width, s->m_height, 1, s->m_bytes.data(), s->m_pitch, 0);
    // The resolved image is a temporary texture, so it is deleted whether or not the read worked.
    GlDeleteTexture(resolved.texture);
    if (read) s->m_memoryStale = false;
    return;
  }
  // The download replaces all of the memory copy, so afterwards the two sides match and neither
  // flag may stay set.
  if (GlDownloadImage(Image(s), s->m_format, s->m_width, s->m_height, 1, s->m_bytes.data(), s->m_pitch, 0)) {
    s->m_memoryStale = false;
    s->m_glStale = false;
  }
}

// The opposite direction to SyncMemory: the whole memory copy replaces the GL image, including
// anything drawn there. Writers must therefore call SyncMemory before they change the memory, as
// LockRect and WritableMemory do.
void detail::Access::SyncGl(IDirect3DSurface9* s) {
  if (!s->m_glStale || !s->m_glTexture || s->m_glTarget == kGlMultisampleTarget) return;
  const GlScope gl;
  if (!gl) return;
  GlUploadImage(Image(s), s->m_format, s->m_width, s->m_height, 1, s->m_bytes.data(), s->m_pitch, 0);
  s->m_glStale = false;
  s->m_memoryStale = false;
  // New texels in the top level make the smaller levels GL derived from them out of date.
  TopLevelChanged(s);
}

void detail::Access::TopLevelChanged(IDirect3DSurface9* s) {
  auto* texture = static_cast<IDirect3DBaseTexture9*>(s->m_container);
  // A surface that stands alone has no container and needs no mark. Changes below level 0 do not
  // matter, as the automatic levels are built from the top one.
  if (texture && (texture->m_usage & D3DUSAGE_AUTOGENMIPMAP) && s->m_glLevel == 0) texture->m_glMipsStale = true;
}

void detail::Access::GenerateMips(IDirect3DBaseTexture9* t) {
  if (!t->m_glTexture || !(t->m_usage & D3DUSAGE_AUTOGENMIPMAP) || t->m_type == D3DRTYPE_VOLUMETEXTURE) return;
  const GlScope gl;
  if (!gl) return;
  // The top level first, as the memory copy holds it.
  auto& surfaces = t->m_type == D3DRTYPE_TEXTURE ? static_cast<IDirect3DTexture9*>(t)->m_surfaces
                                                 : static_cast<IDirect3DCubeTexture9*>(t)->m_surfaces;
  // Each upload sets m_glMipsStale again through TopLevelChanged, so the flag can only be cleared
  // after this loop and the generation that follows it.
  for (IDirect3DSurface9* s : surfaces) SyncGl(s);
  GlGenerateMips(t->m_type, t->m_glTexture);
  t->m_glMipsStale = false;
}

// Sends every pending change of a texture to GL. The levels go first because their uploads may
// mark the mipmaps stale, which is tested last.
void detail::Access::SyncTextureGl(IDirect3DBaseTexture9* t) {
  if (!t->m_glTexture) return;
  if (t->m_type == D3DRTYPE_TEXTURE) {
    for (IDirect3DSurface9* s : static_cast<IDirect3DTexture9*>(t)->m_surfaces) SyncGl(s);
  } else if (t->m_type == D3DRTYPE_CUBETEXTURE) {
    for (IDirect3DSurface9* s : static_cast<IDirect3DCubeTexture9*>(t)->m_surfaces) SyncGl(s);
  } else if (t->m_type == D3DRTYPE_VOLUMETEXTURE) {
    auto* volume = static_cast<IDirect3DVolumeTexture9*>(t);
    for (UINT level = 0; level < volume->m_volumes.size(); ++level) SyncVolumeGl(volume, level);
  }
  if (t->m_glMipsStale) GenerateMips(t);
}

testing::Memory detail::Access::WritableMemory(IDirect3DSurface9* s) {
  // The order matters: the download clears m_glStale, so the mark must come after it or the
  // caller's writes would never be uploaded. Nothing is sent here; that waits for the next SyncGl.
  SyncMemory(s);
  s->m_glStale = true;
  return Memory(s);
}

testing::Memory detail::Access::WritableVolumeMemory(IDirect3DVolumeTexture9* t, UINT level) {
  // Volumes are never drawn into: the memory is always current.
  if (level < t->m_volumes.size()) t->m_volumes[level].glStale = true;
  return VolumeMemory(t, level);
}

void detail::Access::SyncVolumeGl(IDirect3DVolumeTexture9* t, UINT level) {
  // Volumes need just this one flag, since data only moves from memory to GL. The whole level is
  // sent, whatever box was locked.
  if (!t->m_glTexture || level >= t->m_volumes.size() || !t->m_volumes[level].glStale) return;
  const GlScope gl;
  if (!gl) return;
  auto& v = t->m_volumes[level];
  GlUploadImage(GlImage{t->m_glTexture, GlImageTarget(D3DRTYPE_VOLUMETEXTURE, 0), static_cast<int32_t>(level)},
                t->m_format, v.width, v.height, v.depth, v.bytes.data(), v.rowPitch, v.slicePitch);
  v.glStale = false;
}

testing::Memory detail::Access::VolumeMemory(IDirect3DVolumeTexture9* t, UINT level) {
  // A level out of range gives an empty Memory, which WritableVolumeMemory passes on to its caller
  // as well.
  if (level >= t->m_volumes.size()) return {};
  auto& v = t->m_volumes[level];
  return testing::Memory{v.bytes.data(), v.bytes.size(), v.rowPitch, v.slicePitch};
}

}  // namespace d3d9
