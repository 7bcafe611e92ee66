/*
 * Pools render target textures in one linked list per format, each list holding a growable array
 * of entries. Create looks for an idle entry that fits, otherwise makes a texture through
 * CreateTexture and BuildTextureDescription; Release only marks the entry idle, so the texture
 * stays alive for the next request. While a target is out, its entry remembers the address of the
 * holder's pointer, which DestroyLists nulls, so that variable must outlive the loan. InitCaps has
 * to run first for targets to get device textures.
 */
#include "core/base/rendertargetmanager.h"

#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "core/base/texture.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "kernel/app/log.h"

namespace zev {

namespace {

// Texture flags of every pooled target, beside its usage bits.
constexpr uint32_t kTargetFlags = 0x60000;

}  // namespace

RenderTargetManager::~RenderTargetManager() { DestroyLists(); }

// Also stores the device that CreateTexture uses later; with null, every table entry becomes 0.
void RenderTargetManager::InitCaps(GraphicsDevice* device) {
  mp_Device = device;
  // Usage 0, render target, filtering, blending: the device's check bits.
  static constexpr uint32_t kCheckBits[4] = {0, 1, 2, 4};
  for (uint32_t table = 0; table < 4; ++table) {
    for (uint32_t format = 0; format < kFormats; ++format) {
      mu8_Caps[table][format] =
          device && device->CheckFormatSupport(format, d3d9::D3DRTYPE_TEXTURE, kCheckBits[table]) ? 1 : 0;
    }
  }
}

void RenderTargetManager::Clear() {
  DestroyLists();
  AdvanceShaderGeneration();
}

// Takes each list off the head before deleting it, so the loop ends with mp_Lists null and the
// pool can be filled again. mu32_OverLimit is not reset and keeps counting across clears.
void RenderTargetManager::DestroyLists() {
  while (RenderTargetList* list = mp_Lists) {
    for (uint32_t i = 0; i < list->mu16_Count; ++i) {
      RenderTargetEntry& entry = list->mp_Entries[i];
      if (!entry.mp_Texture) continue;
      // Only an entry in use has a holder to clear; Release drops the address, so an idle entry
      // never writes into a variable that may be gone.
      if (entry.mu8_InUse && entry.mpp_Owner) *entry.mpp_Owner = nullptr;
      entry.mp_Texture->Destroy();
      entry = RenderTargetEntry{};
    }
    mp_Lists = list->mp_Next;
    delete[] list->mp_Entries;
    delete list;
  }
  mu32_EntryCount = 0;
}

RenderTargetList* RenderTargetManager::FindList(uint32_t format) const {
  for (RenderTargetList* list = mp_Lists; list; list = list->mp_Next)
    if (list->mu8_Format == format) return list;
  return nullptr;
}

const RenderTargetEntry* RenderTargetManager::FindEntry(const Texture* texture) const {
  if (!texture) return nullptr;
  const RenderTargetList* list = FindList(texture->m_format);
  for (uint32_t i = 0; list && i < list->mu16_Count; ++i) {
    const RenderTargetEntry& entry = list->mp_Entries[i];
    if (entry.mu8_InUse && entry.mp_Texture == texture) return &entry;
  }
  return nullptr;
}

// Growing moves the entries to a new array, so entry pointers taken earlier become invalid; Create
// therefore uses only the returned one afterwards. Capacity climbs in steps of 8 up to 65528,
// where the test 65528 > 65527 refuses more before the 16-bit field can wrap.
RenderTargetEntry* RenderTargetManager::AppendEntry(RenderTargetList* list) {
  if (list->mu16_Count == list->mu16_Capacity) {
    if (list->mu16_Capacity > 0xFFFF - kGrowStep) return nullptr;
    const uint32_t capacity = list->mu16_Capacity + kGrowStep;
    auto* entries = new (std::nothrow) RenderTargetEntry[capacity];
    if (!entries) return nullptr;
    for (uint32_t i = 0; i < list->mu16_Count; ++i) entries[i] = list->mp_Entries[i];
    delete[] list->mp_Entries;
    list->mp_Entries = entries;
    list->mu16_Capacity = static_cast<uint16_t>(capacity);
  }
  RenderTargetEntry* entry = &list->mp_Entries[list->mu16_Count++];
  *entry = RenderTargetEntry{};
  ++mu32_EntryCount;
  return entry;
}

uint32_t RenderTargetManager::LayerCount(const Texture* texture) {
  if (texture->m_kind == Texture::kKindCube) return 6;
  if (texture->m_kind == Texture::kKindVolume)
    return texture->m_gfxTexture ? texture->m_gfxTexture->m_Desc.Depth() : 1;
  if (texture->m_kind == Texture::kKindFaced)
    return texture->m_gfxTexture ? texture->m_gfxTexture->m_Desc.Shape() : 1;
  return 1;
}

// Halves the larger side until it reaches 1: 640 x 360 goes 640, 320, 160, 80, 40, 20, 10, 5, 2,
// 1, which is 10 levels. A size of 0 still gives 1.
uint32_t RenderTargetManager::FullMipCount(uint32_t width, uint32_t height) {
  uint32_t larger = width > height ? width : height;
  uint32_t count = 1;
  while (larger > 1) {
    larger >>= 1;
    ++count;
  }
  return count;
}

Texture* RenderTargetManager::Create(const char* name, uint32_t value, uint32_t width, uint32_t height,
                                     uint32_t format, uint32_t usage, Texture** owner, uint32_t type,
                                     uint32_t layers, uint32_t mips, uint32_t samplerBits) {
  // Lists and textures store the format in 8 bits, so the search must use the same low byte.
  format &= 0xFF;
  RenderTargetList* list = FindList(format);
  if (!list) {
    list = new (std::nothrow) RenderTargetList();
    if (!list) {
      APP_Log("Render targets: out of memory for \"%s\"", name ? name : "");
      if (owner) *owner = nullptr;
      return nullptr;
    }
    list->mu8_Format = static_cast<uint8_t>(format);
    list->mp_Next = mp_Lists;
    mp_Lists = list;
  }
  // Forced to 6 so that the request agrees with LayerCount, which reports 6 for a cube whatever
  // the caller passed.
  if (type == kTypeCube) layers = 6;
  const uint8_t kind = (type == kTypeVolume || type == kTypeCube || type == kTypeLayered) ? static_cast<uint8_t>(type) : 0;

  RenderTargetEntry* found = nullptr;
  RenderTargetEntry* idle = nullptr;
  for (uint32_t i = 0; i < list->mu16_Count; ++i) {
    RenderTargetEntry& entry = list->mp_Entries[i];
    if (entry.mu8_InUse) continue;
    if (!idle) idle = &entry;
    const Texture* t = entry.mp_Texture;
    // Levels are compared as requested, not as built: a target made with 0 for the full chain does
    // not match a request that spells out the same count. An entry whose texture could not be made
    // is passed over.
    if (!t || t->m_width != width || t->m_height != height || entry.mu8_Mips != (mips & 0xFF) || t->m_kind != kind)
      continue;
    // Of the usage bits, only those in kMatchedUsage can reject an entry. A stored 0x70002 against
    // a request of 0x10002 differs by 0x60000, the pool's own flags, which the mask drops; a
    // request of 0x110002 differs by 0x160000, which leaves 0x100000, so the entry is refused.
    if (LayerCount(t) != layers || ((t->m_flags ^ usage) & kMatchedUsage) != 0) continue;
    found = &entry;
    break;
  }
  if (!found) {
    // The limit counts entries of every format, but only an idle one of this format can be
    // recycled.
    if (mu32_EntryCount < kEntryLimit) {
      found = AppendEntry(list);
    } else if (idle) {
      // Full: the first idle target of the format makes room.
      if (idle->mp_Texture) idle->mp_Texture->Destroy();
      *idle = RenderTargetEntry{};
      found = idle;
    } else {
      found = AppendEntry(list);
      if (found) {
        ++mu32_OverLimit;
        APP_Log("Render targets: %u entries, none idle of format %u: \"%s\" goes over the limit", mu32_EntryCount - 1,
                format, name ? name : "");
      }
    }
    if (!found) {
      APP_Log("Render targets: out of memory for \"%s\"", name ? name : "");
      if (owner) *owner = nullptr;
      return nullptr;
    }
    found->mp_Texture = CreateTexture(width, height, format, usage, type, layers, mips, samplerBits);
    found->mu8_Mips = static_cast<uint8_t>(mips);
    if (!found->mp_Texture) {
      // No texture object at all: the entry stays empty and idle.
      APP_Log("Render targets: out of memory for \"%s\"", name ? name : "");
      if (owner) *owner = nullptr;
      return nullptr;
    }
  }
  found->mp_Name = name;
  found->mu32_Value = value;
  found->mu8_InUse = 1;
  found->mpp_Owner = owner;
  found->mp_Texture->CreateSamplerState(mp_Device);
  if (owner) *owner = found->mp_Texture;
  return found->mp_Texture;
}

// Nulls the caller's pointer before the search, so it is cleared even if no entry matches. The
// texture is read for its format, so it must still exist. The entry keeps its texture and level
// count for the next Create, and mu32_EntryCount does not drop.
void RenderTargetManager::Release(Texture** target) {
  if (!target) return;
  Texture* texture = *target;
  *target = nullptr;
  if (!texture) return;
  RenderTargetList* list = FindList(texture->m_format);
  for (uint32_t i = 0; list && i < list->mu16_Count; ++i) {
    RenderTargetEntry& entry = list->mp_Entries[i];
    if (!entry.mu8_InUse || entry.mp_Texture != texture) continue;
    entry.mu8_InUse = 0;
    entry.mp_Name = nullptr;
    entry.mpp_Owner = nullptr;
    return;
  }
}

Texture* RenderTargetManager::CreateTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t usage,
                                            uint32_t type, uint32_t layers, uint32_t mips,
                                            uint32_t samplerBits) const {
  auto* texture = new (std::nothrow) Texture();
  if (!texture) return nullptr;
  texture->m_format = static_cast<uint8_t>(format);
  texture->m_kind =
      (type == kTypeVolume || type == kTypeCube || type == kTypeLayered) ? static_cast<uint8_t>(type) : 0;
  texture->m_width = static_cast<uint16_t>(width);
  texture->m_height = static_cast<uint16_t>(height);
  texture->m_flags = usage | kTargetFlags;
  const uint8_t filters = static_cast<uint8_t>(texture->m_filterFlags | (samplerBits & 7));
  if (filters != texture->m_filterFlags) texture->m_filterFlags = filters;
  const uint32_t levels = mips ? mips : FullMipCount(width, height);
  texture->m_maxMips = static_cast<uint8_t>(levels);
  const uint32_t state = mp_Context ? mp_Context->GetState() : 0;
  const TextureDesc desc = BuildTextureDescription(width, height, format, levels, usage, type, layers, state);
  if (GraphicsDevice* device = mp_Device) {
    if (GfxTexture* made = device->CreateTexture(desc)) {
      // Only a target whose device object exists is attached: a failed
      // creation leaves the target without a device texture.
      if (made->Texture() || made->GetSurface())
        texture->SetDeviceTexture(made);
      else
        made->Release();
    }
  }
  // Device descriptions hold 16-bit sizes; the target keeps what was asked.
  texture->m_width = static_cast<uint16_t>(width);
  texture->m_height = static_cast<uint16_t>(height);
  texture->m_format = static_cast<uint8_t>(format);
  return texture;
}

TextureDesc RenderTargetManager::BuildTextureDescription(uint32_t width, uint32_t height, uint32_t format,
                                                         uint32_t mips, uint32_t usage, uint32_t type,
                                                         uint32_t layers, uint32_t rendererState) {
  uint32_t faces = 1;
  uint32_t depth = 1;
  // The layers argument means depth slices for a volume and faces for a cube or layered target;
  // for other types it is ignored and both stay 1.
  if (type == kTypeVolume) {
    depth = layers;
  } else if (type == kTypeCube || type == kTypeLayered) {
    faces = layers;
  }
  const bool depthFormat = TextureFormat::IsDepth(format);
  // Mirrored and capture views lose the target bit for colour formats before the flags are
  // derived, so 0x20 is not set below; depth formats keep it, and kDepthCompanion depends on it
  // too.
  if ((rendererState & (RenderContext::kStateMirrored | RenderContext::kStateEnvironmentCapture)) && !depthFormat)
    usage &= ~kUsageTarget;
  uint32_t flags = (usage & kUsageSRGBLinear) ? 0x20000003u : 3u;
  if (usage & 0x2) flags |= 0x10000000;
  if (usage & kUsageTarget) flags |= 0x20;
  if (depthFormat) {
    flags |= TextureDesc::kDepth;
    if ((usage & kUsageTarget) && (usage & kUsageDepthCompanion)) flags |= TextureDesc::kDepthCompanion;
  }
  if (usage & 0x1000) flags |= 0x400;
  if (usage & 0x8000) flags |= TextureDesc::kReadbackTarget;
  if (usage & 0x10000000) flags |= TextureDesc::kAutoMipmaps;
  if (usage & 0x80000000) flags |= TextureDesc::kSystemCopy;
  // When both sample bits are set, 2 samples win.
  if (usage & kUsage2Samples)
    flags |= TextureDesc::kMultisample2;
  else if (usage & kUsage4Samples)
    flags |= TextureDesc::kMultisample4;
  if (usage & 0x20000000) flags |= 0x4000;
  TextureDesc desc{flags, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, 0};
  desc.SetMipCount(mips);
  desc.SetShape(faces);
  desc.SetDepth(depth);
  desc.SetFormatKind(format);
  return desc;
}

}  // namespace zev
