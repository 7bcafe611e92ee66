// The TBL_ script library over the object table kind, and the table kind's
// services ("physics::TableServices", bound to
// script::TableServicesInterface): the stored form, the resolution after
// loading and the library's registration. Linked whole into programs with
// scripts.
#include <cstdint>
#include <vector>

#include "scriptlib/autowrap.h"
#include "enginephysics/bodydescriptor.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/objecttables.h"
#include "kernel/big/preloader.h"
#include "kernel/math/transform.h"
#include "script/aistack.h"
#include "script/dataopcodes.h"
#include "script/functionregistry.h"
#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "script/scriptword.h"
#include "script/skeletondef.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "world/gao.h"
#include "world/worldmanager.h"

namespace physics {

namespace {

using script::Modifier_TBL;

// The TBL_ functions accept a general modifier and go through this cast; they test the result, so
// a null table turns a call into a no-op or a neutral answer.
Modifier_TBL* Table(Modifier* m) { return Modifier::As<Modifier_TBL>(m); }

// The channel's bone as the table's skeleton knows it, or -1.
int32_t RankOf(const Modifier_TBL* table, int32_t channel) {
  // The table itself must not be null here. A missing skeleton or definition gives -1, the same
  // answer callers treat as an unknown channel.
  const script::Modifier_SKL* skeleton = table->GetBoneSource();
  const script::SkeletonDef* def = skeleton ? skeleton->GetDefinition() : nullptr;
  return def ? def->GetRankByChannel(static_cast<uint32_t>(channel)) : -1;
}

}  // namespace

// Shifts the script's numbering by one, because 0 is what a negative argument maps to: -1 becomes
// 0, shape 0 becomes 1 and shape 4 becomes 5.
void TBL_SetShape(Modifier* m, int32_t shape) {
  if (Modifier_TBL* t = Table(m)) t->SetShape(shape < 0 ? 0 : shape + 1);
}

void TBL_SetSkeleton(Modifier* m, Modifier* skeleton) {
  if (Modifier_TBL* t = Table(m)) t->SetBoneSource(Modifier::As<script::Modifier_SKL>(skeleton));
}

// Returns the value of LinkObject, or -1 when no link was attempted. The table is tested before
// RankOf, which reads through it.
int32_t TBL_LinkCreate(Modifier* m, int32_t channel, Gao* object) {
  Modifier_TBL* t = Table(m);
  // A channel the table's skeleton does not know links nothing.
  if (!t || !object || RankOf(t, channel) < 0) return -1;
  return t->LinkObject(static_cast<uint32_t>(channel), object);
}

void TBL_LinkDestroy(Modifier* m, int32_t id) {
  if (Modifier_TBL* t = Table(m)) t->RemoveEntry(id);
}

// An id without an entry is ignored; TBL_LinkExists is the way to find out beforehand.
void TBL_LinkOffsetSet(Modifier* m, int32_t id, const mth::Matrix44& offset) {
  Modifier_TBL* t = Table(m);
  if (Modifier_TBL::Entry* e = t ? t->FindEntry(id) : nullptr) e->m_Offset = offset;
}

// When the table or entry is missing, the caller's matrix is not touched and keeps its earlier
// contents.
void TBL_LinkOffsetGet(Modifier* m, int32_t id, mth::Matrix44* offset) {
  Modifier_TBL* t = Table(m);
  if (Modifier_TBL::Entry* e = t ? t->FindEntry(id) : nullptr; e && offset) *offset = e->m_Offset;
}

// For the objects linked in the table, brings their physics modifiers in line through
// SyncOwnerToBodies. Entries without an object are passed over.
void TBL_UpdatePhysicsPosition(Modifier* m) {
  Modifier_TBL* t = Table(m);
  if (!t) return;
  for (const auto& [id, entry] : t->GetEntries()) {
    if (!entry.mp_Object) continue;
    // An object can carry several physics modifiers, so the index runs 0, 1, 2 and so on until a
    // lookup gives none. That null is the loop's one exit.
    for (uint32_t i = 0;; ++i) {
      auto* phy = Modifier::As<Modifier_PHY>(entry.mp_Object->GetModifier(Modifier_PHY::kKind, i));
      if (!phy) break;
      phy->SyncOwnerToBodies();
    }
  }
}

void TBL_UpdateLinksPosition(Modifier* m) {
  if (Modifier_TBL* t = Table(m)) t->UpdateLinksPosition();
}

// Without a table the answer is -1, whereas the two counting functions below answer 0.
int32_t TBL_CurrentShapeGet(Modifier* m) {
  Modifier_TBL* t = Table(m);
  return t ? t->GetCurrentShape() : -1;
}

Gao* TBL_ObjGetById(Modifier* m, int32_t channel, int32_t id) {
  Modifier_TBL* t = Table(m);
  return t ? t->FindObject(static_cast<uint32_t>(channel), id) : nullptr;
}

int32_t TBL_NumShapesGet(Modifier* m) {
  Modifier_TBL* t = Table(m);
  return t ? static_cast<int32_t>(t->GetShapeCount()) : 0;
}

// Counts entries that hold an object, not all entries: five entries of which two are empty give 3.
int32_t TBL_NumShapeObjsGet(Modifier* m) {
  Modifier_TBL* t = Table(m);
  if (!t) return 0;
  int32_t n = 0;
  for (const auto& [id, entry] : t->GetEntries()) n += entry.mp_Object ? 1 : 0;
  return n;
}

// Fills out with linked objects in entry order and returns how many were written. With capacity 4,
// three objects give three pointers, one null and the result 3; six objects give the first four
// and the result 4.
int32_t TBL_ShapeObjsGet(Modifier* m, Gao** out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  // Cleared before the table is tested, so the caller can read all capacity slots even when there
  // is no table or too few objects.
  for (int32_t i = 0; i < capacity; ++i) out[i] = nullptr;
  Modifier_TBL* t = Table(m);
  if (!t) return 0;
  int32_t n = 0;
  for (const auto& [id, entry] : t->GetEntries())
    if (n < capacity && entry.mp_Object) out[n++] = entry.mp_Object;
  return n;
}

int32_t TBL_LinkExists(Modifier* m, int32_t id) {
  Modifier_TBL* t = Table(m);
  return t && t->FindEntry(id) ? 1 : 0;
}

// Copies a linked object and places the copy relative to its bone. Returns null without a source,
// a world manager or a copy. If the bone is unknown, the copy is still returned, but its placement
// is left as duplicated and matrix is not written.
Gao* TBL_DuplicateShapeObj(Modifier* m, int32_t channel, int32_t id, mth::Matrix44* matrix) {
  Modifier_TBL* t = Table(m);
  Gao* source = t ? t->FindObject(static_cast<uint32_t>(channel), id) : nullptr;
  WorldManager* worlds = WorldManager::Get();
  if (!source || !worlds) return nullptr;
  Gao* copy = worlds->DuplicateGao(source, nullptr, big::InvalidKey);
  if (!copy) return nullptr;
  const int32_t rank = RankOf(t, channel);
  mth::Matrix44 bone;
  // A rank of 0 or more means RankOf found a bone source, so GetBoneSource can be used here
  // without a further null test.
  if (rank >= 0 && t->GetBoneSource()->GetBoneGlobalMatrix(static_cast<uint32_t>(rank), &bone)) {
    if (matrix) *matrix = bone;
    mth::Matrix44 inverse, current, placed;
    // Takes the bone's placement out of the copy's matrix. With pure translations, a bone at x = 5
    // and an object at x = 7 leave the copy at x = 2; the caller gets the bone matrix separately
    // to combine the two again.
    inverse.InvertAffine(bone);
    copy->GetMatrix(current);
    placed.Multiply(inverse, current);
    Transform transform;
    transform.SetFromMatrix(placed);
    copy->SetGlobalMatrix(transform, true, true);
  }
  // Clears on the copy those bits of 0x30C000 that the source has set. With 0x104000 on the
  // source, these two bits go; a 0x8000 that only the copy has would stay.
  copy->mu32_ControlFlags &= ~(source->mu32_ControlFlags & 0x30C000u);
  return copy;
}

namespace {

using scriptlib::Row;

Gao* TableObjectOf(script::Word word) { return word ? script::FromWordAs<Gao>(word) : nullptr; }

template <auto F>
struct OnTable;
// Strips the leading modifier from the native's signature, so Row sees just the arguments the
// script pushes, and Call puts the current instance back in front.
template <class R, class... A, R (*F)(Modifier*, A...)>
struct OnTable<F> {
  static R Call(A... args) { return F(SCR_TakeCurrentInstance(), args...); }
};
template <auto F>
AILibraryEntry TableRow(uint32_t number, const char* name) {
  return Row<&OnTable<F>::Call>(number, name);
}

// Object pointers travel as script words, so the three functions with a Gao* argument or result
// have adapters and are entered with Row instead of TableRow.
int32_t LinkCreate(int32_t channel, script::Word object) {
  return TBL_LinkCreate(SCR_TakeCurrentInstance(), channel, TableObjectOf(object));
}
script::Word ObjGetById(int32_t channel, int32_t id) {
  return script::ToWord(TBL_ObjGetById(SCR_TakeCurrentInstance(), channel, id));
}
script::Word DuplicateShapeObj(int32_t channel, int32_t id, mth::Matrix44* matrix) {
  return script::ToWord(TBL_DuplicateShapeObj(SCR_TakeCurrentInstance(), channel, id, matrix));
}

// The skeleton argument is a modifier reference.
AIResult SetSkeletonWrapper(AICell* instruction) {
  // The receiver is taken before the argument modifier is popped, keeping the two apart. A null
  // skeleton is passed on, and there is no abort path.
  Modifier* receiver = SCR_TakeCurrentInstance();
  Modifier* skeleton = AIStack::PopModifier();
  TBL_SetSkeleton(receiver, skeleton);
  return AINext(instruction, 1);
}

// The object array: its reference, then the capacity; the capacity is
// bounded by the memory the script owns from the array on.
AIResult ShapeObjsWrapper(AICell* instruction) {
  Modifier* receiver = SCR_TakeCurrentInstance();
  uint32_t fits = 0;
  script::Word* words = scriptlib::PopWordArray(&fits);
  if (!words) return kAIExitAbort;
  // The native fills native pointers, while the script's array holds words, so the objects are
  // gathered here and converted afterwards. With fits at 0 the native returns 0 at once and no
  // word is written.
  std::vector<Gao*> objects(fits);
  const int32_t n = TBL_ShapeObjsGet(receiver, objects.data(), static_cast<int32_t>(fits));
  // Writes all fits words, not just the first n, so old references in the rest of the script's
  // array are replaced by the word for null.
  for (uint32_t i = 0; i < fits; ++i) words[i] = script::ToWord(objects[i]);
  return AIStack::PushValue(&n, 4) ? AINext(instruction, 1) : kAIExitAbort;
}

// Getter for the library's rows, static so that the entries outlive the call. TBL_SetSkeleton and
// TBL_ShapeObjsGet give their wrapper and native by hand, since a modifier argument and an array
// need their own stack handling.
const AILibraryEntry* TableRows(uint32_t* count) {
  static const AILibraryEntry rows[] = {
      TableRow<&TBL_SetShape>(1, "TBL_SetShape"),
      {4, "TBL_SetSkeleton", &SetSkeletonWrapper, reinterpret_cast<void*>(&TBL_SetSkeleton)},
      Row<&LinkCreate>(8, "TBL_LinkCreate"),
      TableRow<&TBL_LinkDestroy>(9, "TBL_LinkDestroy"),
      TableRow<&TBL_LinkOffsetSet>(10, "TBL_LinkOffsetSet"),
      TableRow<&TBL_LinkOffsetGet>(11, "TBL_LinkOffsetGet"),
      TableRow<&TBL_UpdatePhysicsPosition>(12, "TBL_UpdatePhysicsPosition"),
      TableRow<&TBL_UpdateLinksPosition>(13, "TBL_UpdateLinksPosition"),
      TableRow<&TBL_CurrentShapeGet>(14, "TBL_CurrentShapeGet"),
      Row<&ObjGetById>(15, "TBL_ObjGetById"),
      TableRow<&TBL_NumShapesGet>(16, "TBL_NumShapesGet"),
      TableRow<&TBL_NumShapeObjsGet>(17, "TBL_NumShapeObjsGet"),
      {18, "TBL_ShapeObjsGet", &ShapeObjsWrapper, reinterpret_cast<void*>(&TBL_ShapeObjsGet)},
      TableRow<&TBL_LinkExists>(19, "TBL_LinkExists"),
      Row<&DuplicateShapeObj>(20, "TBL_DuplicateShapeObj"),
  };
  *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

class TableServices final : public script::TableServicesInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<script::TableServicesInterface>(this, id); }
  // Files a request with the owner as user argument, which LoadObjectTable reads back to create
  // the table. The true result means that the request was made, not that the table loaded; a
  // refused table is reported in the log.
  bool LoadTable(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override {
    loa::RequestOwnedLoad(key, slot, &LoadObjectTable, owner, ownerKey);
    return true;
  }
  void RegisterTableLibrary(uint32_t kind) override {
    const AILibraryTableGetter tables[] = {&TableRows};
    scriptlib::RegisterLibraryTables(tables, 1, kind);
  }
  // To be called after the load requests made for the table have been served, as the resolution
  // works on the group and shapes they bring in.
  void ResolveTable(Modifier* table) override { ResolveObjectTable(Modifier::As<Modifier_TBL>(table)); }
};

com::ClassDescriptor g_TableServicesDescriptor = com::MakeDescriptor<TableServices>("physics::TableServices");
// Kept below the descriptor, which must be constructed before it is registered.
const com::ClassRegistration g_TableServicesRegistration(g_TableServicesDescriptor);

com::ClassDescriptor* TableServices::GetClassDescriptor() const { return &g_TableServicesDescriptor; }

}  // namespace

}  // namespace physics
