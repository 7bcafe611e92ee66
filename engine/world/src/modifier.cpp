/*
 * Takes a modifier from its stored header through its live state to its release. BeginLoad opens
 * the resource and reads the headers, and after a success the caller must finish with EndLoad;
 * reading leaves applied and rendered set, and Reinit then brings the flags to their defaults and
 * reports the changes. SyncVisualFlags reads the same flags together with the owner's state to
 * keep the visual instance in line. Callbacks form a linked list that the modifier owns, with
 * deferred removal while RaiseCallbacks walks it. Unregister cuts the links held by the world
 * manager before the modifier is deleted.
 */
#include "world/modifier.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/renderer/visuals.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/frameservices.h"
#include "world/worldmanager.h"

Modifier::Modifier() = default;

Modifier::~Modifier() { ClearCallbacks(); }

// Returns null when memory runs out, so the caller decides. The 16-byte alignment must match the
// one in operator delete.
void* Modifier::AllocInstance(size_t size) {
  return ::operator new(size, std::align_val_t(16), std::nothrow);
}

void* Modifier::operator new(size_t size) {
  void* memory = AllocInstance(size);
  if (memory == nullptr) std::abort();  // engine code throws nothing: kinds use the nothrow form
  return memory;
}

void Modifier::operator delete(void* block) { ::operator delete(block, std::align_val_t(16)); }

Modifier* Modifier::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier;
  if (instance != nullptr) instance->mp_Owner = owner;
  return instance;
}

void Modifier::CopyBaseTo(void* newOwner, Modifier* copy) const {
  if (copy == nullptr) return;
  copy->mu32_Flags = mu32_Flags;
  copy->mp_Owner = newOwner;
  copy->mu16_Id = mu16_Id;
  copy->mu16_ApplyNear = mu16_ApplyNear;
  copy->mu16_ApplyFar = mu16_ApplyFar;
}

void Modifier::Unregister(bool destroy) {
  // Handles, global callbacks and the cinematic list must not outlive the
  // modifier they name.
  if (WorldManager* w = WorldManager::Get()) {
    w->ReleaseModifierRef(this);
    w->UnregisterVariablesOf(RegisteredVariable::kKindModifier, this);
    w->RemoveGlobalCallbacksOf(this);
    w->RemoveCinematicModifier(this);
  }
  ClearCallbacks();
  // Must stay last, since no member may be touched once the object is gone.
  if (destroy) delete this;
}

void Modifier::Reinit() {
  const uint32_t old = mu32_Flags;
  // The four live bits are rebuilt from the defaults. If kApplied was set and kApplyDefault is
  // not, the new flags lack kApplied and SetApplied(false, 0) follows below, provided the owner
  // takes part.
  uint32_t flags = old & ~(kApplied | kRendered | kWantsPrepareFrame | kOutOfDistance);
  if (old & kApplyDefault) flags |= kApplied;
  if (old & kRenderDefault) flags |= kRendered;
  if (GetCapabilities() & kCapPrepareFrame) flags |= kWantsPrepareFrame;
  // Stored before SetApplied and SetRendered are called, so that they find the new flags.
  mu32_Flags = flags;
  mu16_ApplyNear = 0;
  mu16_ApplyFar = 0;
  ClearCallbacks();

  const bool world = (flags & kWorldModifier) != 0;
  Gao* owner = GetOwnerGao();
  const bool liveApply = world || (owner != nullptr && (owner->mu32_ControlFlags & Gao::kCtrlApplied));
  const bool liveRender = world || (owner != nullptr && (owner->mu32_ControlFlags & Gao::kCtrlRendered));
  const bool wasApplied = (old & kApplied) != 0, isApplied = (flags & kApplied) != 0;
  const bool wasRendered = (old & kRendered) != 0, isRendered = (flags & kRendered) != 0;
  if (liveApply && wasApplied != isApplied) SetApplied(isApplied, 0);
  if (liveRender && wasRendered != isRendered) SetRendered(isRendered);
}

// --- Stored header --------------------------------------------------------------

namespace {

bool Read16(StreamReader& reader, uint16_t& out) { return reader.ReadU16(&out, "header") == 2; }
bool Read32(StreamReader& reader, uint32_t& out) { return reader.Read32(&out, "header") == 4; }

}  // namespace

// Reads either of two layouts, told apart by the first word: the marker, or in the older form the
// flags themselves. Members are written only after the last read, so a short header leaves the
// modifier unchanged.
bool Modifier::ReadCommonHeader(StreamReader& reader, uint32_t fileVersion, bool* carriedId) {
  uint32_t first = 0;
  if (!Read32(reader, first)) return false;
  uint32_t flags = 0;
  uint16_t kind = 0, id = 0, version = 0, revision = 0, spare = 0;
  bool hasKind = true;
  if (first == kHeaderMarker) {
    uint32_t reserved = 0;
    if (!Read16(reader, version)) return false;
    if (version == 3 && !Read16(reader, spare)) return false;
    if (!Read32(reader, flags) || !Read16(reader, kind) || !Read16(reader, id) || !Read32(reader, reserved))
      return false;
    // This layout stores no revision, so the low 16 bits of the file version stand in.
    revision = uint16_t(fileVersion);
  } else {
    flags = first;
    uint16_t more = 0;
    if (!Read16(reader, revision) || !Read16(reader, more)) return false;
    // 0xFFFF announces that kind, id and version follow; any other value ends the header, and the
    // id then becomes 0.
    if (more == 0xFFFF) {
      if (!Read16(reader, kind) || !Read16(reader, id) || !Read16(reader, version)) return false;
      if (version >= 1) {
        uint32_t reserved = 0;
        if (!Read16(reader, spare) || !Read32(reader, reserved)) return false;
      }
    } else {
      hasKind = false;
    }
  }
  // An old header that ends before its marker leaves kind and version as
  // they were.
  if (hasKind) {
    mu32_Kind = kind;
    mu16_Version = version;
  }
  mu16_Revision = revision;
  mu16_Id = id;
  mu8_SpareByte = static_cast<uint8_t>(spare);
  if (carriedId) *carriedId = hasKind;
  // Applied and rendered start set, so the first Reinit sees every default
  // that is off as a change.
  mu32_Flags = flags | kApplied | kRendered;
  return true;
}

uint32_t Modifier::GetResourceTypeIndex() const { return ModifierKindRegistry::GetResourceType(GetKindWord()); }

bool Modifier::ReadHeader(StreamReader& reader) {
  big::FileHeader header;
  if (header.Read(reader) == 0 || header.Check(GetResourceTypeIndex()) != big::FileHeader::kValid) return false;
  return ReadCommonHeader(reader, header.GetVersion());
}

// On true the stream stays open and belongs to the load until EndLoad. On false nothing is left to
// close: a header that fails after the opening is cleaned up here.
bool Modifier::BeginLoad(uint32_t key, StreamReader& reader, big::FileHeader& header) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (files == nullptr || !files->OpenFile(key, &stream, 0) || stream == nullptr) return false;
  reader.Init(stream, false);
  if (header.Read(reader) != 0 && header.Check(GetResourceTypeIndex()) == big::FileHeader::kValid &&
      ReadCommonHeader(reader, header.GetVersion()))
    return true;
  EndLoad(reader);
  return false;
}

void Modifier::EndLoad(StreamReader& reader) {
  if (big::Interface* files = big::g_pInterface)
    if (reader.GetStream() != nullptr) files->CloseFile(reader.GetStream());
  reader.Init(nullptr, false);
}

// --- Callback list ----------------------------------------------------------------

namespace {

void FreeNode(ModifierCallback* node) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // The four ownership flags must be consecutive bits: for i = 2, kOwnsData1 shifted by 2 guards
  // m_Data[2]. Owned data has to come from this same allocator.
  for (int i = 0; i < 4; ++i)
    if (node->mu8_State & (ModifierCallback::kOwnsData1 << i)) allocator->Free(reinterpret_cast<void*>(node->m_Data[i]));
  allocator->Free(node);
}

}  // namespace

ModifierCallback* Modifier::AddCallback(void (*function)(ModifierCallback*, void*), uint32_t key, uintptr_t data1,
                                        uintptr_t data2, uintptr_t data3, uintptr_t data4, uint8_t ownedFlags) {
  void* memory = mem::GetAllocator()->Alloc(sizeof(ModifierCallback));
  if (memory == nullptr) return nullptr;
  // The new node goes to the front, so the latest added runs first. Data marked in ownedFlags
  // passes to the node; when the allocation above fails, it stays with the caller.
  mp_Callbacks = new (memory) ModifierCallback{function, key, {data1, data2, data3, data4}, ownedFlags, mp_Callbacks};
  return mp_Callbacks;
}

// Compares addresses along the list, so a node that is no longer linked is not touched. The marked
// node stays linked for a later RaiseCallbacks walk to free, whatever key that walk raises.
bool Modifier::MarkCallbackDeleted(ModifierCallback* node) {
  for (ModifierCallback* it = mp_Callbacks; it != nullptr; it = it->mp_Next)
    if (it == node) {
      MarkCallbackForRemoval(node);
      return true;
    }
  return false;
}

void Modifier::RaiseCallbacks(uint32_t key, void* argument) {
  // link is the address of the pointer that leads to the current node, so the first node is
  // unlinked in the same way as the others.
  ModifierCallback** link = &mp_Callbacks;
  while (*link != nullptr) {
    ModifierCallback* node = *link;
    if (node->mu8_State & ModifierCallback::kRemovalPending) {
      *link = node->mp_Next;
      FreeNode(node);
      continue;
    }
    // The call may add nodes in front or mark this one; the walk goes on
    // from this node's successor as it is after the call.
    if (node->mu32_Key == key && node->mp_Function != nullptr) node->mp_Function(node, argument);
    link = &node->mp_Next;
  }
}

// Frees at once, so a callback must not use it on the node that is running; MarkCallbackDeleted
// serves that case.
void Modifier::RemoveCallback(ModifierCallback* node) {
  for (ModifierCallback** link = &mp_Callbacks; *link != nullptr; link = &(*link)->mp_Next)
    if (*link == node) {
      *link = node->mp_Next;
      FreeNode(node);
      return;
    }
}

// Also frees without waiting, so it must not run while RaiseCallbacks is on the list.
void Modifier::ClearCallbacks() {
  while (mp_Callbacks != nullptr) {
    ModifierCallback* next = mp_Callbacks->mp_Next;
    FreeNode(mp_Callbacks);
    mp_Callbacks = next;
  }
}

renderer::VisualHandle* Modifier::GetVisualMaterial(int32_t n) {
  renderer::InstanceHandle* instance = GetVisual();
  renderer::VisualsInterface* render = renderer::g_pVisuals.Get();
  return instance && render ? render->GetVisualGeometry(instance, n) : nullptr;
}

void Modifier::RefreshMaterials() {
  renderer::InstanceHandle* instance = GetVisual();
  if (renderer::VisualsInterface* render = renderer::g_pVisuals.Get(); instance && render)
    render->RefreshVisualMaterials(instance);
}

// --- Visual instance sync ------------------------------------------------------

namespace {

// Owner state bits the sync reads: the table link and the visibility
// results of the owner's sector registration.
constexpr uint32_t kSyncOwnerTableLinked = 0x100;
constexpr uint32_t kSyncOwnerShowsPlain = 0x800;
constexpr uint32_t kSyncOwnerShowsOther = 0x1000;
constexpr uint32_t kSyncOwnerStaticUpdate = 0x800000;
constexpr uint32_t kSyncSkeletonKind = 6;
constexpr uint32_t kSyncTableKind = 7;
constexpr uint32_t kSyncMaxSectors = 8;

using SyncRenderer = renderer::VisualsInterface;

// A skinned visual hanging from a table's bone (and without a skeleton of
// its own) takes the box of its visual's box carried by that bone.
void SyncFitBoundsToBone(SyncRenderer* render, renderer::InstanceHandle* instance, Gao* owner) {
  if (!(owner->mu32_StateFlags & kSyncOwnerTableLinked) || owner->GetModifier(kSyncSkeletonKind, 0) != nullptr)
    return;
  Gao* father = owner->GetFather();
  Modifier* table = father != nullptr ? father->GetModifier(kSyncTableKind, 0) : nullptr;
  world::ObjectTableInterface* tables = world::g_pObjectTable.Get();
  mth::Matrix44 bone;
  mth::Vector3 lo, hi;
  if (table == nullptr || tables == nullptr || !tables->GetBoundBoneMatrix(table, owner, &bone) ||
      !render->GetVisualBounds(instance, &lo, &hi))
    return;
  mth::Vector3 fittedLo, fittedHi;
  // The bits of corner choose the sides, so 5 is hi.x, lo.y, hi.z. All eight corners are needed,
  // since after a rotation any of them can be the extreme one.
  for (uint32_t corner = 0; corner < 8; ++corner) {
    const mth::Vector3 p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
    const mth::Vector3 moved = bone.TransformPoint(p);
    if (corner == 0) {
      fittedLo = fittedHi = moved;
      continue;
    }
    fittedLo = mth::Vector3(std::min(fittedLo.x, moved.x), std::min(fittedLo.y, moved.y), std::min(fittedLo.z, moved.z));
    fittedHi = mth::Vector3(std::max(fittedHi.x, moved.x), std::max(fittedHi.y, moved.y), std::max(fittedHi.z, moved.z));
  }
  render->SetVisualInstanceBounds(instance, fittedLo, fittedHi);
}

}  // namespace

void Modifier::SyncVisualFlags(uint32_t changes, renderer::InstanceHandle* instance) {
  SyncRenderer* render = renderer::g_pVisuals.Get();
  SyncRenderer::VisualInstanceState state;
  // The state is a snapshot taken before any step; the tests below, such as mb_Registered, do not
  // see changes made on the way.
  if (instance == nullptr || render == nullptr || !render->DescribeVisualInstance(instance, &state)) return;
  const bool plain = state.mu32_Class == SyncRenderer::kInstancePlain;
  // A world modifier has no object whose pass, placement or sectors count.
  Gao* owner = GetOwnerGao();

  if ((changes & kChangeInit) && plain && !state.mb_Initialised) render->InitVisualInstance(instance);
  if ((changes & kChangeRenderPass) && owner != nullptr) {
    const uint32_t stored = owner->mu8_StoredByte;
    // Stored values 1 to 4 are passes and anything else becomes 0. So 2 gives pass 2 with false,
    // while 4 gives pass 4 with true and 7 gives pass 0 with true.
    const uint32_t pass = stored >= 1 && stored <= 4 ? stored : 0;
    render->SetVisualRenderPass(instance, pass, pass == 0 || pass == 4);
  }
  if (changes & kChangeVisualRefresh) {
    render->RefreshVisualInstance(instance);
    if (owner != nullptr && plain && state.mb_SkinnedGeometry) SyncFitBoundsToBone(render, instance, owner);
  }
  if ((changes & kChangeTransform) && owner != nullptr) render->SetVisualTransform(instance, owner->GetGlobalMatrix());
  if (changes & kChangeMaterial) render->VisualMaterialChanged(instance);
  // A rebuild also raises the geometry change, so this step must stand before the geometry test.
  if ((changes & kChangeRebuild) && plain) {
    render->RebuildVisualInstance(instance);
    changes |= kChangeGeometry;
  }
  if (changes & kChangeGeometry) render->VisualGeometryChanged(instance);
  if (!(changes & kChangeRegistration)) return;

  const uint32_t shows = plain ? kSyncOwnerShowsPlain : kSyncOwnerShowsOther;
  // One comparison asks for kRendered set and kHidden clear. Without an owner the result is false,
  // which is what lets the code below use owner unchecked.
  const bool wanted = (mu32_Flags & (kRendered | kHidden)) == kRendered && owner != nullptr &&
                      (owner->mu32_StateFlags & shows) != 0;
  if (state.mu32_Class == SyncRenderer::kInstanceParticle && state.mu32_Type == SyncRenderer::kInstanceTypeSprite)
    render->CountSpriteInstance(instance);
  if (wanted) {
    const uint32_t count = std::min<uint32_t>(owner->mu8_SectorCount, kSyncMaxSectors);
    render->RegisterVisualInstance(instance, owner->mau16_Sectors, count);
  } else if (state.mb_Registered) {
    render->UnregisterVisualInstance(instance);
  }
  // Only a wanted instance whose owner has the static bit is queued with 0; the others, including
  // one just unregistered, are queued with 1.
  const bool staticUpdate = wanted && (owner->mu32_StateFlags & kSyncOwnerStaticUpdate) != 0;
  render->QueueVisualUpdate(instance, staticUpdate ? 0 : 1);
}
