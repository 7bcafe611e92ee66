// The ZDE_ script library of the event zones.
#include <vector>

#include "mdfscript.h"
#include "modifiers/modifier_zde.h"
#include "script/scriptword.h"
#include "world/worldfilters.h"

namespace zdelib {

namespace {

using mth::Vector3;

Modifier_ZDE* Zone(Modifier* modifier) { return Modifier::As<Modifier_ZDE>(modifier); }

// A range test, so it depends on the order of the shape constants: any value placed between kBox
// and kFreeBox counts as a box here.
bool IsBox(const Modifier_ZDE* zone) {
  return zone->mu8_ShapeType >= Modifier_ZDE::kBox && zone->mu8_ShapeType <= Modifier_ZDE::kFreeBox;
}

}  // namespace

void ZDE_LocalPosSet(Modifier* modifier, Vector3 v) {
  if (Modifier_ZDE* zone = Zone(modifier)) zone->SetCenter(v);
}

// Without a zone the script gets a default-constructed vector; the other vector getters here
// follow the same rule.
Vector3 ZDE_LocalPosGet(Modifier* modifier) {
  Vector3 v;
  if (Modifier_ZDE* zone = Zone(modifier)) zone->GetCenter(&v);
  return v;
}

Vector3 ZDE_GlobalPosGet(Modifier* modifier) {
  Vector3 v;
  if (Modifier_ZDE* zone = Zone(modifier)) zone->GetWorldCenter(&v);
  return v;
}

// Takes a vector although ZDE_SizeGet answers a single float, so a script cannot read back the
// three components through that pair.
void ZDE_SizeSet(Modifier* modifier, Vector3 v) {
  if (Modifier_ZDE* zone = Zone(modifier)) zone->SetSize(v);
}

float ZDE_SizeGet(Modifier* modifier) {
  Modifier_ZDE* zone = Zone(modifier);
  return zone != nullptr ? zone->GetSize() : 0.0f;
}

// Clear is applied last and wins over set: flags 0x01 with set 0x06 and clear 0x02 give 0x07, then
// 0x05. The result is cut to eight bits, so higher bits in the arguments have no effect.
void ZDE_FlagsSet(Modifier* modifier, int32_t set, int32_t clear) {
  if (Modifier_ZDE* zone = Zone(modifier))
    zone->mu8_Flags = uint8_t((zone->mu8_Flags | uint32_t(set)) & ~uint32_t(clear));
}

int32_t ZDE_FlagsGet(Modifier* modifier) {
  Modifier_ZDE* zone = Zone(modifier);
  return zone != nullptr ? zone->mu8_Flags : 0;
}

int32_t ZDE_TypeGet(Modifier* modifier) {
  Modifier_ZDE* zone = Zone(modifier);
  return zone != nullptr ? zone->mu8_ShapeType : 0;
}

// Same order as ZDE_FlagsSet, clear after set, but over the full 32 bits of the mask.
void ZDE_CustomBitsSet(Modifier* modifier, int32_t set, int32_t clear) {
  if (Modifier_ZDE* zone = Zone(modifier)) zone->mu32_Mask = (zone->mu32_Mask | uint32_t(set)) & ~uint32_t(clear);
}

// The mask is handed over as a signed word with the same bits, so a mask with bit 31 set reads as
// a negative number in the script.
int32_t ZDE_CustomBitsGet(Modifier* modifier) {
  Modifier_ZDE* zone = Zone(modifier);
  return zone != nullptr ? int32_t(zone->mu32_Mask) : 0;
}

// For a sphere max is ignored, since the geometry code reads its radius from the x of the minimum.
// Shapes that are neither sphere nor box are left unchanged.
void ZDE_SetMinMax(Modifier* modifier, Vector3 min, Vector3 max) {
  Modifier_ZDE* zone = Zone(modifier);
  if (zone == nullptr) return;
  if (zone->mu8_ShapeType == Modifier_ZDE::kSphere) {
    zone->SetMinimum(min);
  } else if (IsBox(zone)) {
    zone->SetMinimum(min);
    zone->SetMaximum(max);
  }
}

Vector3 ZDE_GetMin(Modifier* modifier) {
  Vector3 v;
  if (Modifier_ZDE* zone = Zone(modifier)) zone->GetMinimum(&v);
  return v;
}

Vector3 ZDE_GetMax(Modifier* modifier) {
  Vector3 v;
  if (Modifier_ZDE* zone = Zone(modifier)) zone->GetMaximum(&v);
  return v;
}

int32_t ZDE_LayerGet(Modifier* modifier) {
  Modifier_ZDE* zone = Zone(modifier);
  return zone != nullptr ? zone->mu8_Layer : 0;
}

// The layer is cut to eight bits, so 256 is stored as 0. The field is written before ApplyLayer
// runs, so that the call works with the new value.
void ZDE_LayerSet(Modifier* modifier, int32_t layer) {
  Modifier_ZDE* zone = Zone(modifier);
  if (zone == nullptr) return;
  zone->mu8_Layer = uint8_t(layer);
  zone->ApplyLayer();
}

// The answer is also 0 when the zone has no live body, so 0 does not prove that the position lies
// outside the shape.
int32_t ZDE_OverlapBvPos(Modifier* modifier, Vector3 position) {
  Modifier_ZDE* zone = Zone(modifier);
  return zone != nullptr && zone->OverlapBvPos(position) ? 1 : 0;
}

namespace {

// A filter set by script serves one query.
int32_t Overlaps(Modifier* modifier, void** out, int32_t n, bool positionTest, bool wantModifiers) {
  // The filter has to stay in place until OverlapGetAll has consulted it, so clearing comes
  // second. It is cleared even when the modifier is not a zone, so a failed query uses the filter
  // up too.
  Modifier_ZDE* zone = Zone(modifier);
  const int32_t count = zone != nullptr ? zone->OverlapGetAll(out, n, positionTest, wantModifiers) : 0;
  if (WorldFilters* world = WorldFilters::Get()) world->ClearRayFilter(nullptr);
  return count;
}

}  // namespace

// Tests the object's own position against the zone on top of the overlap pair, so an object that
// merely touches the volume with its edge is left out.
int32_t ZDE_OverlapSnPBvPosGetAllObj(Modifier* zone, Gao** objects, int32_t n) {
  return Overlaps(zone, reinterpret_cast<void**>(objects), n, true, false);
}

// Accepts the overlap pair as it stands, without the position test.
int32_t ZDE_OverlapSnPBvBvGetAllObj(Modifier* zone, Gao** objects, int32_t n) {
  return Overlaps(zone, reinterpret_cast<void**>(objects), n, false, false);
}

// Fills the array with the modifiers of the pairs, so one object can contribute several entries,
// where the object queries list it once.
int32_t ZDE_OverlapSnPBvBvGetAllMdf(Modifier* zone, Modifier** modifiers, int32_t n) {
  return Overlaps(zone, reinterpret_cast<void**>(modifiers), n, false, true);
}

// Limited to free boxes because they keep a rotation of their own: for a sphere or plain box with
// an owner, GetTransform copies the owner's transform over m_ZoneTransform and the rotation would
// be lost. The physics body is not moved here; it follows at the next SyncTransform, which notices
// the changed rotation.
void ZDE_FreeBoxSightSet(Modifier* modifier, Vector3 sight, Vector3 banking) {
  Modifier_ZDE* zone = Zone(modifier);
  if (zone == nullptr || zone->mu8_ShapeType != Modifier_ZDE::kFreeBox) return;
  mth::Matrix44 rotation;
  mth::Matrix44::FromYZ(rotation, sight, banking);
  zone->m_ZoneTransform.SetRotationKeepScale(rotation);
}

// Uses FromZY where ZDE_FreeBoxSightSet uses FromYZ, so the same two vectors passed to both
// functions are not treated alike. The zone's scale is kept in both cases.
void ZDE_FreeBoxBankingSet(Modifier* modifier, Vector3 first, Vector3 second) {
  Modifier_ZDE* zone = Zone(modifier);
  if (zone == nullptr || zone->mu8_ShapeType != Modifier_ZDE::kFreeBox) return;
  mth::Matrix44 rotation;
  mth::Matrix44::FromZY(rotation, first, second);
  zone->m_ZoneTransform.SetRotationKeepScale(rotation);
}

namespace {

// The array argument (script words) and its count: the count is cut to
// the words the script owns from the array on, and only the entries found
// are written.
template <auto F, class T>
AIResult OverlapWrapper(AICell* instruction) {
  // The query writes native pointers, which can be wider than a 32-bit script word, so it fills a
  // temporary array that is converted afterwards. With 5 usable words and 2 hits, words 0 and 1
  // are written, 2 is pushed as the result, and words 2 to 4 keep their old values. With no usable
  // words the query gets a count of 0 and finds nothing.
  Modifier* receiver = SCR_TakeCurrentInstance();
  uint32_t usable = 0;
  uint32_t* words = scriptlib::PopWordArray(&usable);
  // Without an array there is nowhere to write, so the script call is aborted and no result is
  // pushed.
  if (words == nullptr) return kAIExitAbort;
  std::vector<T*> found(usable);
  const int32_t count = F(receiver, found.data(), int32_t(usable));
  for (int32_t i = 0; i < count; ++i) words[i] = script::ToWord(found[size_t(i)]);
  return scriptlib::Next(instruction, scriptlib::PushResult(count));
}

// Pairs the native function with OverlapWrapper, instantiated for that function and its element
// type T. T has to match the pointers the query stores, because the wrapper reads them back as T*.
template <auto F, class T>
mdfscript::Row OverlapRow(uint32_t number, const char* name) {
  return {number, name, mdfscript::Native(F), &OverlapWrapper<F, T>};
}

using mdfscript::Function;
// The numbers are explicit and have gaps, such as 13 to 61 and 71 to 73, so a row's position says
// nothing about its number. Queries that fill an array go through OverlapRow, the rest through
// Function.
const mdfscript::Row kZdeRows[] = {
    Function<&ZDE_LocalPosSet>(1, "ZDE_LocalPosSet"),
    Function<&ZDE_LocalPosGet>(2, "ZDE_LocalPosGet"),
    Function<&ZDE_GlobalPosGet>(3, "ZDE_GlobalPosGet"),
    Function<&ZDE_SizeSet>(4, "ZDE_SizeSet"),
    Function<&ZDE_SizeGet>(5, "ZDE_SizeGet"),
    Function<&ZDE_FlagsSet>(6, "ZDE_FlagsSet"),
    Function<&ZDE_FlagsGet>(7, "ZDE_FlagsGet"),
    Function<&ZDE_TypeGet>(8, "ZDE_TypeGet"),
    Function<&ZDE_CustomBitsSet>(9, "ZDE_CustomBitsSet"),
    Function<&ZDE_CustomBitsGet>(10, "ZDE_CustomBitsGet"),
    Function<&ZDE_SetMinMax>(11, "ZDE_SetMinMax"),
    Function<&ZDE_GetMin>(12, "ZDE_GetMin"),
    Function<&ZDE_GetMax>(13, "ZDE_GetMax"),
    Function<&ZDE_LayerGet>(61, "ZDE_LayerGet"),
    Function<&ZDE_LayerSet>(62, "ZDE_LayerSet"),
    OverlapRow<&ZDE_OverlapSnPBvPosGetAllObj, Gao>(70, "ZDE_OverlapSnPBvPosGetAllObj"),
    OverlapRow<&ZDE_OverlapSnPBvBvGetAllObj, Gao>(71, "ZDE_OverlapSnPBvBvGetAllObj"),
    OverlapRow<&ZDE_OverlapSnPBvBvGetAllMdf, Modifier>(73, "ZDE_OverlapSnPBvBvGetAllMdf"),
    Function<&ZDE_OverlapBvPos>(80, "ZDE_OverlapBvPos"),
    Function<&ZDE_FreeBoxSightSet>(90, "ZDE_FreeBoxSightSet"),
    Function<&ZDE_FreeBoxBankingSet>(91, "ZDE_FreeBoxBankingSet"),
};

}  // namespace

}  // namespace zdelib

void ZDE_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(zdelib::kZdeRows, kind); }

void Modifier_ZDE::RegisterAILibrary() { ZDE_RegisterLibrary(kKind); }
