// Reading a world object from its "OBJ_" resource, and the steps that run
// over an object's modifiers once its world is loaded.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/fieldreader.h"
#include "world/gao.h"
#include "world/gaopool.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"
#include "world/world.h"

namespace {

// Reference-table state of an entry that names no modifier.
constexpr uint32_t kRefNotModifier = 0x10000000;
// Control bit that object files before version 12 do not carry.
constexpr uint32_t kCtrlVersion12Only = 0x8000000;

}  // namespace

// Returns false on a rejected header, an unsupported stored version, data that does not fit or a
// failed allocation. Fields already filled are not undone here, because Load deletes the whole
// object on failure.
bool Gao::ReadFile(StreamReader& stream) {
  big::FileHeader header;
  if (header.Read(stream) != big::FileHeader::kSize ||
      header.Check(ResourceTypeTable::Find(MakeTypeKey("OBJ_"))) != big::FileHeader::kValid ||
      header.GetRefTableCount() != header.GetRefCount())
    return false;
  worldfile::FieldReader r(stream);
  uint32_t v = header.GetVersion();
  // A header version below 10 gives way to a second version number in the record, and the layout
  // tests below use that one. With 9 in the header and 11 stored, the record is read as version
  // 11; with 5 stored, four more bytes are skipped first.
  if (v < 10) {
    v = r.U32("version");
    if (v < 10) r.Skip(4);
    if (v > kMaxFileVersion) return false;
  }
  mu32_ControlFlags = r.U32("controlFlags");
  mu32_InitTypeMask = r.U32("initTypeMask");
  mu32_TypeMask = mu32_InitTypeMask;
  mu32_StateFlags = 0;
  r.EditorBlock(4);
  r.EditorBlock(1);
  if (v < 6) {
    r.Skip(4);
    mu8_StoredByte = 255;
  } else {
    mu8_StoredByte = r.U8("storedByte");
  }
  if (v >= 7) mu8_SectorMask = r.U8("sectorMask");
  if (v >= 8) {
    const uint8_t n = r.U8("sectorExceptionCount");
    // Room for the two-byte entries is tested before allocating, and the count is set only once
    // the array exists, so the count never describes a missing array.
    if (n > 0 && r.Fits(n, 2)) {
      std::free(mpi16_SectorExceptions);
      mpi16_SectorExceptions = static_cast<int16_t*>(std::calloc(n, sizeof(int16_t)));
      if (!mpi16_SectorExceptions) return false;
      mu8_SectorExceptionCount = n;
      for (uint32_t i = 0; i < n; ++i)
        mpi16_SectorExceptions[i] = static_cast<int16_t>(r.U16("mpi16_SectoExceptionTab"));
    } else if (n > 0) {
      return false;
    }
  }
  if (v >= 9) mu16_InitListMask = r.U16("initListMask");
  r.Skip(8);
  if (v >= 1) r.Skip(4);
  mu8_ApplyRank = r.U8("applyRank");
  mu8_RenderRank = r.U8("renderRank");
  if (v <= 10) r.Skip(2);
  if (v >= 3) r.Skip(8);
  if (v >= 4) r.Skip(4);
  if (v >= 12)
    r.Skip(1);
  else
    mu32_ControlFlags &= ~kCtrlVersion12Only;
  if (v >= 2) {
    mu8_SectorCount = 0;
    // The count covers nonzero entries wherever they stand in the table, so it is not an end
    // index: entries 3, 0, 7 give a count of 2.
    for (uint16_t& s : mau16_Sectors) {
      s = r.U16("sectorIndex");
      if (s != 0) ++mu8_SectorCount;
    }
  }
  r.EditorBlock(64);
  Transform initial;
  r.ReadTransform(&initial, "M");
  const uint32_t linkPresent = r.U32("hierarchyLink");
  big::Key fatherKey = big::InvalidKey;
  uint32_t linkFlags = 0;
  if (linkPresent) {
    fatherKey = r.U32("initFatherKey");
    linkFlags = r.U32("linkFlags");
  }
  const uint32_t capacity = r.U32("modifierCount");
  // Everything the record holds was read; the modifier count is only a
  // hint and is bounded by the references the file has.
  if (r.Failed()) return false;
  // The stored position is relative to the world's origin, so the shift must happen before the
  // transforms are built from it.
  if (const World* world = static_cast<const World*>(mp_World)) initial.m_Translation += world->m_Origin;
  AllocateTransforms(&initial);
  if (linkPresent) {
    if (!CreateHierarchyLink(nullptr, nullptr)) return false;
    // Only the father's key is kept here, since the father may not be loaded yet.
    // CompactModifierList turns it into a link later.
    mp_Link->m_InitFatherKey = fatherKey;
    mp_Link->mu32_Flags = linkFlags;
    mp_Link->mp_Local->SetIdentity();
  }
  // The modifier slots are the preloader's out pointers: the array is
  // sized once for every modifier reference and does not move while the
  // requests wait. The stored count is only a capacity hint.
  (void)capacity;
  const uint32_t refCount = header.GetRefCount();
  const big::Ref* refs = header.GetRefs();
  uint32_t modifierRefs = 0;
  for (uint32_t i = 0; i < refCount; ++i)
    if (!(refs[i].mu32_State & kRefNotModifier)) ++modifierRefs;
  // The array may be replaced only while the list is empty, because slots already in use may have
  // been handed out as out pointers. With no modifier references and an empty list the test fails,
  // so nothing is allocated.
  if (mu32_ModifierCount + modifierRefs > mu32_ModifierCapacity) {
    if (mu32_ModifierCount != 0) return false;
    std::free(mpp_Modifiers);
    mpp_Modifiers = static_cast<Modifier**>(std::calloc(modifierRefs, sizeof(Modifier*)));
    mu32_ModifierCapacity = mpp_Modifiers ? modifierRefs : 0;
    if (!mpp_Modifiers) return false;
  }
  uint32_t next = mu32_ModifierCount;
  for (uint32_t i = 0; i < refCount; ++i) {
    if (refs[i].mu32_State & kRefNotModifier) continue;
    // The object field of a reference is not used as a pointer here: its low 16 bits hold the
    // modifier kind.
    const uint32_t kind = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(refs[i].mp_Object));
    mpp_Modifiers[next] = nullptr;
    // The slot advances only when the request is accepted, so a refused reference leaves no gap.
    // With three references and the second refused, the first and third use slots 0 and 1 and the
    // count becomes 2.
    if (ModifierKindRegistry::LoadModifier(kind, this, refs[i].m_Key, &mpp_Modifiers[next], m_Key)) ++next;
  }
  mu32_ModifierCount = next;
  ResetKindCache();
  return true;
}

// The key must be the one inside a loader request, because the request is found from it and its
// user argument carries the world. The world has to be set before ReadFile, which adds its origin
// to the position.
void* Gao::Load(const big::Key* key) {
  const loa::Request* request = loa::Request::FromKey(key);
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(*key, &stream, 0) || !stream) {
    APP_Log("Object %08X cannot be opened", *key);
    return nullptr;
  }
  Gao* object = new Gao();
  bool ok = object != nullptr;
  if (ok) {
    object->m_Key = *key;
    object->mp_World = reinterpret_cast<World*>(request->m_UserArgument);
    StreamReader reader(stream, false);
    ok = object->ReadFile(reader);
  }
  // The stream is closed here for success and failure alike, before a rejected object is deleted.
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Object %08X is damaged or not an object", *key);
    delete object;
    return nullptr;
  }
  return object;
}

// Run this once the load requests have finished: it moves slots the preloader was given as out
// pointers. It drops empty slots, attaches the initial father and then lets the modifiers resolve
// their own references.
void Gao::CompactModifierList() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    Modifier* m = mpp_Modifiers[i];
    // A modifier reference whose key was already loaded as a world object
    // names something of another kind: it gives its reference back.
    if (m && gaopool::Owns(m)) {
      APP_Log("Object %08X names an object where a modifier belongs", m_Key);
      if (loa::g_pInterface) loa::g_pInterface->Release(m);
      m = nullptr;
    }
    // Packing in place is possible because kept never passes i. The slots A, null, B become A, B
    // with a count of 2, in the same order.
    if (m) mpp_Modifiers[kept++] = m;
  }
  if (kept != mu32_ModifierCount) {
    mu32_ModifierCount = kept;
    ResetKindCache();
  }
  if (mp_Link && mp_Link->m_InitFatherKey != big::InvalidKey) {
    const big::Key fatherKey = mp_Link->m_InitFatherKey;
    Gao* father = loa::g_pInterface ? static_cast<Gao*>(loa::g_pInterface->GetObject(fatherKey)) : nullptr;
    if (!ResolveInitFather(father))
      APP_Log("Object %08X: its father %08X would make it its own ancestor", m_Key, fatherKey);
  }
  // No null test is needed, as the loop above has removed the empty slots. For a group modifier
  // this call goes on to compact its members' lists.
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) mpp_Modifiers[i]->ResolveReferences();
}

void Gao::InitModifiers() {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i]) mpp_Modifiers[i]->Init();
}

void Gao::BroadcastLoaded() {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i]) mpp_Modifiers[i]->OnLoaded();
}

void Gao::NotifyWorldLoaded() {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i]) mpp_Modifiers[i]->OnWorldLoaded();
}

void Gao::SetAwake(bool awake) {
  if (awake)
    mu32_StateFlags &= ~kStateAsleep;
  else
    mu32_StateFlags |= kStateAsleep;
}

// Recurses through the children, so the hierarchy must be free of cycles for it to end.
void Gao::SetMarkedRecursive(bool marked) {
  if (marked)
    mu32_ControlFlags |= kCtrlMarked;
  else
    mu32_ControlFlags &= ~kCtrlMarked;
  if (mp_Children)
    for (uint32_t i = 0; i < mp_Children->mu32_Count; ++i)
      if (Gao* child = mp_Children->mpp_Items[i]) child->SetMarkedRecursive(marked);
}
