/*
 * Lends a fixed set of shadow map entries to lights, gives the entries their targets from the
 * render target pool and has them drawn. Init fills three pools by size class and one sun entry;
 * AssignEntries then picks entries for the lights of a view, and RenderShadowMaps, which has to
 * follow it, prepares their views and passes them to the drawer. A light may hold a primary and a
 * cached entry. Light and entry point at each other, so both ends have to be cleared together. The
 * frame number and render counter of the context decide which entries are kept or taken over.
 */
#include "lighting/shadowmapmanager.h"

#include <new>

#include "core/base/passstate.h"
#include "core/base/rendercontext.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/texture.h"
#include "device/graphicsdevice.h"
#include "lighting/light.h"

namespace zev {

namespace {

constexpr const char* kDepthTargetName = "RenderTargetID_ShadowMap";
constexpr const char* kFloatTargetName = "RenderTargetID_ShadowMapFloat";
constexpr uint32_t kUsageSunDepth = 0x13000;
constexpr uint32_t kUsageDepth = 0x12000;

// The sun does not count as local; AssignEntries and RenderShadowMaps treat it apart from the
// listed lights.
bool IsLocalShadowCaster(const Light& light) {
  return (light.mu8_Type == LightType_Spot || light.mu8_Type == LightType_BoxDir) &&
         (light.mu32_Flags & LightFlag_CastShadows);
}

// Null for a missing owner or one that is no light. The downcast requires that the LightView an
// owner returns is part of a Light.
Light* ShadowLightOf(ViewOwner* owner) {
  const LightView* view = owner ? owner->AsLight() : nullptr;
  return view ? const_cast<Light*>(static_cast<const Light*>(view)) : nullptr;
}

bool ListHolds(const RenderList& lights, const Light& light) {
  for (uint32_t i = 0; i < lights.Count(); ++i)
    if (ShadowLightOf(lights[i]) == &light) return true;
  return false;
}

// The value for a missing target lets Assign treat an entry that gave its depth buffer back as fit
// for a primary map, so its float map survives.
uint32_t ShadowTargetFormat(const Texture* target) {
  return target ? target->m_format : 0xFFFFFFFFu;
}

}  // namespace

// ---- entries

void ShadowMapEntry::ClassSize(uint32_t cls, bool highRes, uint16_t* width, uint16_t* height) {
  static constexpr uint16_t kSizes[4][2] = {{256, 256}, {512, 512}, {1024, 1024}, {512, 2048}};
  // An unknown class gets the size of class 0. High resolution doubles both sides, so class 3
  // becomes 1024 x 4096.
  const uint32_t c = cls < 4 ? cls : 0;
  const uint16_t scale = highRes ? 2 : 1;
  *width = static_cast<uint16_t>(kSizes[c][0] * scale);
  *height = static_cast<uint16_t>(kSizes[c][1] * scale);
}

ShadowMapEntry::ShadowMapEntry(ShadowMapManager& manager, uint32_t cls, bool highRes) : m_manager(&manager) {
  m_lightView.SetIdentity();
  // The class is stored before InvalidateViews runs, because that asks GetClass how many views
  // there are.
  m_flags = cls & kClassMask;
  const uint32_t views = cls == kSunClass ? kSunCascades : 1;
  // The allocations may give null instead of throwing; Init tests IsValid and deletes such an
  // entry.
  m_views = new (std::nothrow) ShadowView[views]();
  if (cls == kSunClass) m_sunCascades = new (std::nothrow) SunCascadeCull[kSunCascades]();
  SetViewCount(views);
  InvalidateViews();
  ClassSize(cls, highRes, &m_width, &m_height);
}

// Leaves the owning light's pointer alone, so an entry has to be detached before it is deleted, as
// DestroyEntries does.
ShadowMapEntry::~ShadowMapEntry() {
  ReleaseTargets();
  delete[] m_views;
  delete[] m_sunCascades;
  delete[] m_cascadeConstants;
}

void ShadowMapEntry::InvalidateViews() {
  if (!m_views) return;
  // This count must equal the number of views the constructor allocated for the class.
  const uint32_t count = GetClass() == kSunClass ? kSunCascades : 1;
  for (uint32_t i = 0; i < count; ++i) m_views[i].m_cacheStamp = 0xFFFFFFFFu;
}

bool ShadowMapEntry::CreateTargets(bool cached) {
  // An existing depth target is kept whatever cached says; Assign therefore releases targets of
  // the wrong kind before it calls here.
  if (m_depthTarget) return true;
  const ShadowRenderContext& context = m_manager->GetContext();
  RenderTargetManager* pool = context.mp_Targets;
  if (!pool) return false;
  const bool caps2 = context.mp_Device && context.mp_Device->SupportsCaps2();
  uint32_t format = caps2 ? kFormatDepthSampled : kFormatDepthStencil;
  uint32_t usage = 0;
  // A float map kept from an earlier frame still holds every cascade; only
  // its depth buffer is new.
  const bool keepsMap = !cached && m_floatTarget && !context.mb_DepthSampling;
  // The sun keeps the depth format chosen above. A local cached map prefers the device shadow
  // format, by which Assign later recognises it; other local maps try 16-bit depth, and when
  // neither is supported the format from above stays, with its own usage.
  if (GetClass() == kSunClass) {
    usage = kUsageSunDepth;
    if (!keepsMap) m_flags |= kRefreshAll;
  } else if (cached && pool->Supports(RenderTargetManager::kCapsRenderTarget, kFormatDeviceShadow)) {
    format = kFormatDeviceShadow;
  } else if (caps2 && pool->Supports(RenderTargetManager::kCapsRenderTarget, kFormatDepth16)) {
    format = kFormatDepth16;
  } else {
    usage = kUsageDepth;
  }
  pool->Create(kDepthTargetName, m_width, m_height, format, usage, &m_depthTarget);
  if (!m_depthTarget) return false;
  m_resultTarget = m_depthTarget;
  m_flags = cached ? (m_flags | kCached) : (m_flags & ~kCached);
  if (!context.mb_DepthSampling) {
    m_flags |= kFloatDepth;
    if (!m_floatTarget) pool->Create(kFloatTargetName, m_width, m_height, kFormatFloat, usage, &m_floatTarget);
    // The float map outlives the depth buffer it is drawn with (that goes
    // back to the pool after each draw): it stays the map the filters read
    // and, for a cached map, the one a light's next maps start from.
    if (m_floatTarget) m_resultTarget = m_floatTarget;
  }
  // A light left over from before loses the entry here. The stamp is reset apart from that, since
  // DetachEntry does nothing for an entry without an owner.
  if (m_owner) m_manager->DetachEntry(*this);
  m_renderedStamp = 0;
  return true;
}

void ShadowMapEntry::ReleaseTargets() {
  RenderTargetManager* pool = m_manager ? m_manager->GetContext().mp_Targets : nullptr;
  if (pool) {
    pool->Release(&m_floatTarget);
    pool->Release(&m_depthTarget);
  }
  // m_resultTarget is a second pointer to one of the two targets, so it is cleared but not
  // released by itself.
  m_floatTarget = m_depthTarget = m_resultTarget = nullptr;
  m_renderedStamp = 0;
}

PassState* ShadowMapEntry::BindTargets(RenderContext* context) {
  if (!context) return nullptr;
  // Without a float map the colour target is the one shared by the class, created at first need.
  Texture* colour = m_floatTarget ? m_floatTarget : m_manager->GetClassTarget(GetClass());
  // The pushed state is returned still in force; taking it off the context again is left to the
  // caller.
  PassState* state = context->PushState();
  if (!state) return nullptr;
  state->SetColourTarget(0, colour, 0, 0);
  state->SetDepthTarget(m_depthTarget);
  return state;
}

void ShadowMapEntry::ReleaseTransientTargets() {
  m_manager->ReleaseClassTarget(GetClass());
  RenderTargetManager* pool = m_manager->GetContext().mp_Targets;
  if (!pool) return;
  // Whichever target is the result stays. When that is the float map, the depth buffer goes back
  // to the pool, and the next Assign that picks this entry finds none and calls CreateTargets.
  if (m_depthTarget && m_depthTarget != m_resultTarget) pool->Release(&m_depthTarget);
  if (m_floatTarget && m_floatTarget != m_resultTarget) pool->Release(&m_floatTarget);
}

// ---- the manager

ShadowMapManager::ShadowMapManager() {
  // The slots start as null, which tells Init where an entry is wanted. A pool that could not be
  // allocated stays null and is skipped by the loops.
  for (uint32_t c = 0; c < 3; ++c) mp_Pools[c] = new (std::nothrow) ShadowMapEntry*[kPoolSizes[c]]();
}

ShadowMapManager::~ShadowMapManager() {
  // The entries go first, while the arrays that hold them still exist.
  DestroyEntries();
  for (ShadowMapEntry**& pool : mp_Pools) {
    delete[] pool;
    pool = nullptr;
  }
}

uint32_t ShadowMapManager::Execute(DeferredCall* record) {
  // Returns 1 for the message it handles and 0 for a missing record or any other operation.
  if (!record || record->m_Operation != kMessageDetachAll) return 0;
  DetachAll();
  return 1;
}

bool ShadowMapManager::Init(const ShadowRenderContext& context) {
  m_Context = context;
  for (uint32_t c = 0; c < 3; ++c) {
    if (!mp_Pools[c]) continue;
    for (uint32_t i = 0; i < kPoolSizes[c]; ++i) {
      // A repeated Init keeps the entries that exist and fills just the empty slots.
      if (mp_Pools[c][i]) continue;
      ShadowMapEntry* entry = new (std::nothrow) ShadowMapEntry(*this, c, context.mb_HighRes);
      if (entry && !entry->IsValid()) {
        delete entry;
        entry = nullptr;
      }
      mp_Pools[c][i] = entry;
    }
  }
  if (!mp_SunEntry) {
    mp_SunEntry = new (std::nothrow) ShadowMapEntry(*this, ShadowMapEntry::kSunClass, context.mb_HighRes);
    if (mp_SunEntry && !mp_SunEntry->IsValid()) {
      delete mp_SunEntry;
      mp_SunEntry = nullptr;
    }
  }
  // Success hangs on the sun entry alone; gaps in the pools just leave fewer maps to hand out.
  return mp_SunEntry != nullptr;
}

void ShadowMapManager::DestroyEntries() {
  ForEachEntry([this](ShadowMapEntry*& entry) {
    // Detaching before the delete keeps lights from holding pointers to freed entries. The slot is
    // passed by reference, so it can be cleared here, and Init can fill it again.
    DetachEntry(*entry);
    delete entry;
    entry = nullptr;
  });
  for (uint32_t c = 0; c < 4; ++c) ReleaseClassTarget(c);
  if (m_Context.mp_Targets) m_Context.mp_Targets->Release(&mp_SpareTarget);
}

void ShadowMapManager::Shutdown() { DestroyEntries(); }

template <typename Visit>
void ShadowMapManager::ForEachEntry(Visit visit) {
  for (uint32_t c = 0; c < 3; ++c) {
    if (!mp_Pools[c]) continue;
    for (uint32_t i = 0; i < kPoolSizes[c]; ++i)
      if (mp_Pools[c][i]) visit(mp_Pools[c][i]);
  }
  if (mp_SunEntry) visit(mp_SunEntry);
}

void ShadowMapManager::DetachEntry(ShadowMapEntry& entry) {
  // The owner is read into a local because ReleaseLightEntry clears entry.m_owner, and the second
  // test still needs the light.
  Light* owner = entry.m_owner;
  if (!owner) return;
  if (owner->mpt_ShadowMap == &entry) ReleaseLightEntry(false, *owner);
  if (owner->mpt_CachedShadowMap == &entry) ReleaseLightEntry(true, *owner);
  entry.m_owner = nullptr;
}

void ShadowMapManager::ReleaseLightEntry(bool cached, Light& light) {
  ShadowMapEntry*& slot = cached ? light.mpt_CachedShadowMap : light.mpt_ShadowMap;
  if (ShadowMapEntry* entry = slot) {
    // Only the tie to the light and the record of what was drawn are dropped; the targets stay
    // with the entry for its next owner.
    entry->m_renderedStamp = 0;
    entry->m_owner = nullptr;
    entry->InvalidateViews();
  }
  slot = nullptr;
}

void ShadowMapManager::DetachPrimaryEntries() {
  for (uint32_t c = 0; c < 3; ++c) {
    if (!mp_Pools[c]) continue;
    for (uint32_t i = 0; i < kPoolSizes[c]; ++i) {
      ShadowMapEntry* entry = mp_Pools[c][i];
      // Cached maps keep their lights, and the sun's entry is not part of the pools, so it is left
      // alone too.
      if (entry && !(entry->m_flags & ShadowMapEntry::kCached)) DetachEntry(*entry);
    }
  }
}

void ShadowMapManager::DetachAll() {
  ForEachEntry([this](ShadowMapEntry*& entry) { DetachEntry(*entry); });
}

void ShadowMapManager::ReleaseAllTargets() {
  ForEachEntry([this](ShadowMapEntry*& entry) {
    entry->ReleaseTargets();
    DetachEntry(*entry);
  });
  for (uint32_t c = 0; c < 4; ++c) ReleaseClassTarget(c);
  if (m_Context.mp_Targets) m_Context.mp_Targets->Release(&mp_SpareTarget);
}

Texture* ShadowMapManager::GetClassTarget(uint32_t cls) {
  if (cls > 3) return nullptr;
  RenderTargetManager* pool = m_Context.mp_Targets;
  // Created at the first request and then shared by the entries of the class until
  // ReleaseClassTarget. The result is null without a pool or when creation fails.
  if (!mp_ClassTargets[cls] && pool) {
    uint16_t width = 0, height = 0;
    ShadowMapEntry::ClassSize(cls, m_Context.mb_HighRes, &width, &height);
    // Depth-only drawing needs a colour target beside the depth map; a
    // format without texel memory serves when the pool has one.
    const uint32_t format = pool->Supports(RenderTargetManager::kCapsRenderTarget, ShadowMapEntry::kFormatNullColour)
                                ? ShadowMapEntry::kFormatNullColour
                                : ShadowMapEntry::kFormatR5G6B5;
    pool->Create(kClassTargetNames[cls], width, height, format, 0, &mp_ClassTargets[cls]);
  }
  return mp_ClassTargets[cls];
}

void ShadowMapManager::ReleaseClassTarget(uint32_t cls) {
  if (cls > 3) return;
  if (m_Context.mp_Targets) m_Context.mp_Targets->Release(&mp_ClassTargets[cls]);
  mp_ClassTargets[cls] = nullptr;
}

ShadowMapEntry* ShadowMapManager::TakeFromPool(uint32_t cls) const {
  ShadowMapEntry* const* pool = mp_Pools[cls];
  if (!pool) return nullptr;
  ShadowMapEntry* best = nullptr;
  for (uint32_t i = 0; i < kPoolSizes[cls]; ++i) {
    ShadowMapEntry* entry = pool[i];
    if (!entry) continue;
    if (!entry->m_owner) return entry;
    // With no free entry, the one unused for longest is taken, but never one used in the current
    // frame. In frame 10, last uses of 10, 7 and 9 give the entry with 7; if all were 10, the
    // result is null.
    if (entry->m_lastUse < m_Context.mu32_Frame && (!best || entry->m_lastUse < best->m_lastUse)) best = entry;
  }
  return best;
}

ShadowMapEntry* ShadowMapManager::Assign(int32_t cls, bool cached, Light& light) {
  ShadowMapEntry*& slot = cached ? light.mpt_CachedShadowMap : light.mpt_ShadowMap;
  // A map rendered at or after the current render counter is still good, so the light keeps it and
  // no new drawing is asked for.
  if (slot && slot->m_renderedStamp >= m_Context.mu32_RenderCounter) {
    slot->m_lastUse = m_Context.mu32_Frame;
    return slot;
  }
  ShadowMapEntry* entry = nullptr;
  if (cls == 1 || cls == 2) {
    entry = TakeFromPool(static_cast<uint32_t>(cls));
  } else if (cls == static_cast<int32_t>(ShadowMapEntry::kSunClass)) {
    entry = mp_SunEntry;
    // There is one sun entry: a second light cannot take it in a frame where another has used it,
    // while the same light may ask again.
    if (entry && entry->m_owner && entry->m_lastUse >= m_Context.mu32_Frame && entry->m_owner != &light)
      entry = nullptr;
  } else {
    // Any other level, negative ones included, ends in the smallest class, so callers filter out
    // lights outside shadow range first.
    entry = TakeFromPool(0);
  }
  // Runs after the pick, so during the search the light's old entry still counts as owned. It is
  // given up even when no new entry was found.
  ReleaseLightEntry(cached, light);
  if (entry) {
    const bool matches = cached ? ShadowTargetFormat(entry->m_depthTarget) == ShadowMapEntry::kFormatDeviceShadow
                                : ShadowTargetFormat(entry->m_depthTarget) != ShadowMapEntry::kFormatDeviceShadow;
    if (!matches) entry->ReleaseTargets();
    if (!entry->m_depthTarget && !entry->CreateTargets(cached)) {
      entry = nullptr;
    } else {
      // An entry taken over from another light must lose that light's pointer before the new owner
      // is written, or two lights would share one map.
      DetachEntry(*entry);
      // Tells RenderShadowMaps that a cached map has to be drawn once; a primary map is drawn
      // without looking at this flag.
      entry->m_flags |= ShadowMapEntry::kMustRender;
      entry->m_lastUse = m_Context.mu32_Frame;
      entry->m_owner = &light;
    }
  }
  slot = entry;
  return entry;
}

void ShadowMapManager::AssignEntries(const RenderList& lights, const Light* sun, const mth::Vector3& cameraPosition) {
  for (uint32_t i = 0; i < lights.Count(); ++i) {
    Light* light = ShadowLightOf(lights[i]);
    if (!light || !IsLocalShadowCaster(*light)) continue;
    light->UpdateShadowLod(cameraPosition);
    if (light->ms8_ShadowLevel < 0) continue;
    ShadowMapEntry* entry = nullptr;
    if (light->mu8_ShadowUpdate == 1) {
      ShadowMapEntry* cachedEntry = light->mpt_CachedShadowMap;
      if (cachedEntry && static_cast<int32_t>(cachedEntry->GetClass()) == light->ms8_ShadowLevel) {
        // A cached map of the right level is kept without Assign, so it is not drawn again.
        // Marking its use keeps TakeFromPool from handing it to another light in this frame.
        cachedEntry->m_lastUse = m_Context.mu32_Frame;
        entry = cachedEntry;
      } else {
        entry = Assign(light->ms8_ShadowLevel, true, *light);
      }
    } else {
      entry = Assign(light->ms8_ShadowLevel, false, *light);
    }
    if (entry) entry->InvalidateViews();
  }
  if (sun && (sun->mu32_Flags & LightFlag_CastShadows)) {
    Light& s = const_cast<Light&>(*sun);
    s.ms8_ShadowLevel = static_cast<int8_t>(s.mu8_ShadowQuality);
    Assign(static_cast<int32_t>(ShadowMapEntry::kSunClass), false, s);
  }
  // Lights that update every frame also keep a cached map of their level.
  for (uint32_t i = 0; i < lights.Count(); ++i) {
    Light* light = ShadowLightOf(lights[i]);
    // This second pass comes after the first so that the maps assigned there choose from the pools
    // first; a cached map may find nothing left.
    if (!light || !IsLocalShadowCaster(*light) || light->mu8_ShadowUpdate != 0) continue;
    // A light out of shadow range asks for no cached map (it would come
    // from the smallest class and draw nothing).
    if (light->ms8_ShadowLevel < 0) continue;
    ShadowMapEntry* cachedEntry = light->mpt_CachedShadowMap;
    if (!cachedEntry || static_cast<int32_t>(cachedEntry->GetClass()) != light->ms8_ShadowLevel)
      Assign(light->ms8_ShadowLevel, true, *light);
    if (ShadowMapEntry* kept = light->mpt_CachedShadowMap) {
      kept->m_lastUse = m_Context.mu32_Frame;
      kept->InvalidateViews();
    }
  }
}

void ShadowMapManager::RenderEntry(ShadowMapEntry& entry, const ShadowCamera& camera, Drawer* drawer) {
  // The views must be ready before the drawer sees the entry. Without a drawer they are still
  // prepared.
  entry.PrepareViews(camera);
  if (drawer) drawer->DrawEntry(entry);
}

void ShadowMapManager::RenderShadowMaps(const RenderList& lights, const Light* sun, const ShadowCamera& camera,
                                        Drawer* drawer) {
  if (!m_Context.mb_LightingEnabled) return;
  for (uint32_t i = 0; i < lights.Count(); ++i) {
    Light* light = ShadowLightOf(lights[i]);
    if (!light || !IsLocalShadowCaster(*light) || light->ms8_ShadowLevel < 0) continue;
    ShadowMapEntry* primary = light->mpt_ShadowMap;
    ShadowMapEntry* cachedEntry = light->mpt_CachedShadowMap;
    switch (light->mu8_ShadowUpdate) {
      case 0:
        if (!primary) break;
        // The cached map is drawn before the primary one that is linked to it, and only when
        // Assign has asked for it; the cleared flag skips it from then on.
        if (cachedEntry && (cachedEntry->m_flags & ShadowMapEntry::kMustRender)) {
          RenderEntry(*cachedEntry, camera, drawer);
          cachedEntry->m_flags &= ~ShadowMapEntry::kMustRender;
        }
        primary->m_linkedCached = cachedEntry;
        RenderEntry(*primary, camera, drawer);
        // The link lasts for this draw alone, so it cannot outlive a later reassignment of the
        // cached entry.
        primary->m_linkedCached = nullptr;
        break;
      case 1:
        // Drawn once and then reused until Assign sets the flag again. The primary map serves only
        // when the light has no cached one, and is then drawn at each call.
        if (cachedEntry) {
          if (cachedEntry->m_flags & ShadowMapEntry::kMustRender) {
            RenderEntry(*cachedEntry, camera, drawer);
            cachedEntry->m_flags &= ~ShadowMapEntry::kMustRender;
          }
        } else if (primary) {
          RenderEntry(*primary, camera, drawer);
        }
        break;
      case 2:
        if (primary) RenderEntry(*primary, camera, drawer);
        break;
      default:
        break;
    }
  }
  // The sun's map is drawn only for a view that lights with the sun: a
  // view without it would clear the map and collect no casters for it.
  if (sun && (sun->mu32_Flags & LightFlag_CastShadows) && sun->mpt_ShadowMap && ListHolds(lights, *sun))
    RenderEntry(*sun->mpt_ShadowMap, camera, drawer);
}

}  // namespace zev
