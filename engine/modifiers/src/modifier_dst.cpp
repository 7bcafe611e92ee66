/*
 * Keeps a small fixed stock of integers, floats, object references and vectors on an object, with
 * a script library registered for the kind. ReadFields fills a local stock from the file and takes
 * it over only when complete. The object slots hold file keys at that point, and ResolveReferences
 * turns them into object words, so it has to run before the slots are used as objects.
 */
#include "modifiers/modifier_dst.h"

#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "modifiers/dstlibrary.h"
#include "script/scriptword.h"
#include "world/modifierkindregistry.h"

namespace {

bool DstReadFields(Modifier_DST& instance, StreamReader& reader) { return instance.ReadFields(reader); }

}  // namespace

Modifier_DST::Modifier_DST() { mu32_Kind = kKind; }

ModifierKindFactory& Modifier_DST::Factory() {
  static ModifierKindFactoryOf<Modifier_DST> factory;
  return factory;
}

void* Modifier_DST::ReadFile(const big::Key* key) { return kindload::Read<Modifier_DST>(key, &DstReadFields); }

void Modifier_DST::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_DST::RegisterAILibrary() { DST_RegisterLibrary(kKind); }

Modifier* Modifier_DST::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (made == nullptr) {
    auto* fresh = new (std::nothrow) Modifier_DST;
    // Running out of memory gives null and no exception. Duplicate passes that null on.
    if (fresh == nullptr) return nullptr;
    made = fresh;
  }
  made->mp_Owner = owner;
  return made;
}

Modifier* Modifier_DST::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_DST>(made);
  if (copy == nullptr) return made;
  // Object words are copied as they stand, so the copy refers to the same objects as its source
  // until ReplaceObject changes them.
  copy->mt_Stock = mt_Stock;
  CopyBaseTo(newOwner, copy);
  return copy;
}

void Modifier_DST::ReplaceObject(Gao* old, Gao* replacement) {
  const script::Word from = script::ToWord(old);
  const script::Word to = script::ToWord(replacement);
  // The loop does not stop at the first match, because the same object may sit in several slots.
  for (script::Word& slot : mt_Stock.maw_Object)
    if (slot == from) slot = to;
}

bool Modifier_DST::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_DST::ReadFile, owner, ownerKey);
}

void Modifier_DST::ResolveReferences() {
  loa::Interface* preloader = loa::g_pInterface;
  for (script::Word& slot : mt_Stock.maw_Object) {
    const big::Key key = slot;
    // Cleared first, so a key that cannot be looked up leaves 0 and not a number that would pass
    // for an object. A second run would take resolved words for keys.
    slot = 0;
    if (preloader != nullptr && key != 0 && key != big::InvalidKey)
      slot = script::ToWord(preloader->GetObject(key));
  }
}

bool Modifier_DST::ReadFields(StreamReader& reader) {
  const bool full = mu16_Version >= 1;
  if (kindload::Remaining(reader) < (full ? kPayloadV1 : kPayloadV0)) return false;
  // Each group stores slots 1 to 3, then 4 and 5 from version 1 on.
  const uint32_t count = full ? kSlotCount : 3;
  // Starts zeroed, so slots 4 and 5 are zero for version 0 files, which store three slots per
  // group.
  Stock read{};
  bool ok = true;
  auto words = [&](void* slots, const char* field) {
    auto* at = static_cast<uint8_t*>(slots);
    // Each slot takes four bytes, so index 2 lies at byte 8. The first short read clears ok, which
    // stops this loop and the groups after it.
    for (uint32_t i = 0; i < count && ok; ++i) ok = reader.Read32(at + 4 * i, field) == 4;
  };
  words(read.mai32_Int, "po_New->mt_Stock.i_Int");
  words(read.maf_Float, "po_New->mt_Stock.f_Float");
  words(read.maw_Object, "po_New->mt_Stock.po_Obj");
  static const char* const kVectorFields[kSlotCount] = {
      "po_New->mt_Stock.t_Vec1", "po_New->mt_Stock.t_Vec2", "po_New->mt_Stock.t_Vec3", "po_New->mt_Stock.t_Vec4",
      "po_New->mt_Stock.t_Vec5"};
  for (uint32_t i = 0; i < count && ok; ++i) {
    mth::Vector3 v;
    ok = reader.ReadVector3(&v, kVectorFields[i]) == 12;
    read.maf_Vector[i][0] = v.x;
    read.maf_Vector[i][1] = v.y;
    read.maf_Vector[i][2] = v.z;
  }
  if (!ok) return false;
  mt_Stock = read;
  return true;
}
