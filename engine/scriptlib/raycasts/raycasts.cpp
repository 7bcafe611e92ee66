// The ray-cast script library RAY_: world and object casts, the last hit's
// details and game material, surface walks and their parameters, and the
// asynchronous world casts of the world's request records. Linked whole
// into programs with scripts and physics; the engine libraries'
// registration finds it as "script::RayLibrary".
#include "scriptlib/raycasts.h"

#include <algorithm>
#include <cstring>

#include "scriptlib/autowrap.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "world/gao.h"
#include "world/globalcallback.h"
#include "world/worldmanager.h"

namespace raycasts {

using mth::Vector3;
using physics::GameMaterial;
using physics::Modifier_COB;

// A script's signal value, kept with its request.
struct RaySignal {
  // Wrapping the array in a struct lets the wrapper pop the whole signal off the script stack as
  // one value of kSignalBytes bytes.
  uint8_t bytes[AsyncRayCast::kSignalBytes];
};

// Requests still done below this priority may be taken by a new one when
// no record is free.
constexpr float kReusablePriority = 100.0f;
// Generations run from 0 to 0xFFFFE, which fits the 20 bits above the index. Leaving out 0xFFFFF
// also means that no handle can equal -1, the answer for a refused request.
constexpr uint32_t kGenerationLimit = 0xFFFFF;
constexpr uint32_t kHandleIndexBits = 12;

// The one state behind the library: every synchronous cast overwrites m_Ray, every walk overwrites
// m_Reaper, and the getters read them without knowing which call filled them.
struct RayState {
  RayCastResult m_Ray{};
  physics::SurfaceWalkResult m_Reaper{};
  // Casts the pending requests after every script pass; the world unlinks
  // it when it switches (and empties the table with it).
  GlobalCallback m_Pump{};
};

// Built on first use, so it does not depend on the order in which static objects start. The pump
// record inside it lives long enough to stay linked in a world.
RayState& State() {
  static RayState state;
  return state;
}

// A zero vector stays zero instead of being divided by its length; (3, 0, 4) has length 5 and
// gives (0.6, 0, 0.8).
Vector3 Normalised(const Vector3& v) {
  const float length = v.Length();
  return length > 0.0f ? v * (1.0f / length) : Vector3(0, 0, 0);
}

// The shared start of the synchronous and the pending casts: the record
// cleared with its cache for the direction, the end point at the cast's
// full length along the normalised direction.
Vector3 PrepareCast(RayCastResult& result, const Vector3& origin, const Vector3& direction, uint32_t flags) {
  // Must come first, because the length read on the next line is the one this call leaves in the
  // record. The script's direction sets only where the ray points, not how far it goes; a zero
  // direction gives an end equal to the origin.
  WorldManager::InitRayCastResult(&result, flags, &direction, true);
  return origin + Normalised(direction) * result.mf_Length;
}

// The game-material values of a hit (which 6: its material id, of any
// modifier); the records are the hit collision map's, else 0.
int32_t MaterialInt(const RayCastResult& r, int32_t which) {
  // The order of the tests matters: 6 is answered before the collision map test, so it also works
  // for hits on other modifiers.
  if (which < 0 || !r.mp_HitModifier) return 0;
  if (which == 6) return r.mi32_ElementTag;
  if (!Modifier::As<Modifier_COB>(r.mp_HitModifier)) return 0;
  const auto* material = static_cast<const GameMaterial*>(r.mp_GameMaterial);
  const auto* entry = static_cast<const GameMaterial*>(r.mp_SoundMaterial);
  // Reads the record as plain 32-bit words through a copy, which avoids accessing its fields
  // through a pointer of another type.
  const auto word = [](const GameMaterial* record, int index) {
    uint32_t words[sizeof(GameMaterial) / 4];
    std::memcpy(words, record, sizeof(words));
    return static_cast<int32_t>(words[index]);
  };
  // Each selector has its word in one of the two records, and -1 sends it to the other table.
  // Selector 1 reads word 7 of the material; selector 2 has -1 there and reads word 1 of the
  // second record. Selector 6 is -1 in both and has already returned.
  static constexpr int kMaterialWord[] = {0, 7, -1, 2, 3, 4, -1, -1, -1, -1};
  static constexpr int kEntryWord[] = {-1, -1, 1, -1, -1, -1, -1, 0, 2, 3};
  // Must stay ahead of the table lookups, which have entries for 0 to 9 only.
  if (which > 9) return 0;
  if (kMaterialWord[which] >= 0) return material ? word(material, kMaterialWord[which]) : 0;
  return entry ? word(entry, kEntryWord[which]) : 0;
}

// Only selectors 1 and 2 name a float; any other gives 0, as does a hit without a material.
float MaterialFloat(const RayCastResult& r, int32_t which) {
  if (which < 0 || !r.mp_HitModifier || !Modifier::As<Modifier_COB>(r.mp_HitModifier)) return 0.0f;
  const auto* material = static_cast<const GameMaterial*>(r.mp_GameMaterial);
  if (!material) return 0.0f;
  if (which == 1) return material->physicsValue1;
  if (which == 2) return material->physicsValue2;
  return 0.0f;
}

// Synchronous casts.

script::Word CastWorld(const Vector3& origin, const Vector3& direction, int32_t flags) {
  SCR_ResetCurrentInstance();
  RayCastResult& r = State().m_Ray;
  // Done before the world is looked up, so the getters do not go on showing an older hit when
  // there is no world to cast in.
  const Vector3 end = PrepareCast(r, origin, direction, static_cast<uint32_t>(flags));
  WorldManager* world = WorldManager::Get();
  if (!world) return 0;
  const bool hit = world->CastRayWorld(origin, end, &r, nullptr);
  // Runs after the cast, on a hit and on a miss alike; CastObject and AsyncWorldCast end their use
  // of the filter in the same way.
  world->ClearRayFilter(nullptr);
  return hit ? script::ToWord(r.mp_HitModifier) : 0;
}

script::Word CastObject(const Vector3& origin, const Vector3& direction, int32_t flags) {
  // Taking the object also ends the call's prefix. With no object nothing is cast, yet the answer
  // is still cleared and 0 returned.
  Gao* object = SCR_TakeCurrentObject();
  RayCastResult& r = State().m_Ray;
  const Vector3 end = PrepareCast(r, origin, direction, static_cast<uint32_t>(flags));
  const bool hit = object && object->CastRay(origin, end, &r, nullptr);
  if (WorldManager* world = WorldManager::Get()) world->ClearRayFilter(nullptr);
  return hit ? script::ToWord(r.mp_HitModifier) : 0;
}

// These getters do not test whether the last cast hit: after a miss they give whatever the
// preparation and the cast left in the record.
Vector3 PosGet() { return State().m_Ray.m_HitPoint; }
Vector3 NormalGet() { return State().m_Ray.m_HitNormal; }
int32_t ElementGet() { return State().m_Ray.mai32_HitIndex[0]; }
int32_t TriangleGet() { return State().m_Ray.mai32_HitIndex[1]; }
int32_t ShapeGet() { return State().m_Ray.mi32_PartIndex; }
int32_t MatIdGet() { return State().m_Ray.mi32_ElementTag; }
// Only the element's low 8 bits fit beside the triangle.
int32_t NodeGet() {
  const RayCastResult& r = State().m_Ray;
  // Element 0x105 and triangle 3 give 0x05 | 0x300 = 0x305. The shift is done unsigned so that a
  // negative triangle is well defined; -1 in both gives -1.
  return static_cast<int32_t>((static_cast<uint32_t>(r.mai32_HitIndex[0]) & 0xFFu) |
                              (static_cast<uint32_t>(r.mai32_HitIndex[1]) << 8));
}
float GMatGetf(int32_t which) { return MaterialFloat(State().m_Ray, which); }
int32_t GMatGeti(int32_t which) { return MaterialInt(State().m_Ray, which); }

// Surface walks: the world's parameter block applies to one walk.

ReaperCastParams* Params() {
  WorldManager* world = WorldManager::Get();
  return world ? world->GetReaperCastParams() : nullptr;
}

// Shared by both walk entries. The last ray hit and the last walk are both handed in, so a cast or
// walk made in between can change where this one starts.
int32_t Walk(const Vector3& a, const Vector3& b, int32_t mode) {
  Gao* object = SCR_TakeCurrentObject();
  ReaperCastParams* block = Params();
  // The settings are taken out of the block before the walk, as the block is set back to its
  // defaults afterwards. Without a world the walk runs on default settings.
  const physics::SurfaceWalkParams params =
      block ? physics::SurfaceWalkParams::FromReaperParams(*block) : physics::SurfaceWalkParams();
  const int32_t result =
      physics::ReaperCast(object, State().m_Ray, State().m_Reaper, a, b, mode, params, nullptr);
  WorldManager::InitReaperCastParams(block);
  return result;
}

int32_t ReaperCastEntry(const Vector3& a, const Vector3& b, int32_t mode) { return Walk(a, b, mode); }
// Does the same walk but drops its result code, so the position comes back whatever the outcome
// was.
Vector3 MeshReaperCast(const Vector3& a, const Vector3& b, int32_t mode) {
  Walk(a, b, mode);
  return State().m_Reaper.position;
}

void MeshReaperParamSetF(int32_t which, float value) {
  SCR_ResetCurrentInstance();
  // The null last argument is what sets the MeshReaper setters apart from the Reaper setters
  // below, which pass a flag made from the script's third argument.
  if (ReaperCastParams* block = Params()) physics::SetReaperParamF(*block, which, value, nullptr);
}
void MeshReaperParamSetI(int32_t which, int32_t value) {
  SCR_ResetCurrentInstance();
  if (ReaperCastParams* block = Params()) physics::SetReaperParamI(*block, which, value, nullptr);
}
void ReaperParamSetF(int32_t which, float value, int32_t result) {
  SCR_ResetCurrentInstance();
  // Any nonzero script value counts as true. The setter gets the address of this local, which is
  // valid only during the call.
  const bool flag = result != 0;
  if (ReaperCastParams* block = Params()) physics::SetReaperParamF(*block, which, value, &flag);
}
void ReaperParamSetI(int32_t which, int32_t stop, int32_t result) {
  SCR_ResetCurrentInstance();
  const bool flag = result != 0;
  if (ReaperCastParams* block = Params()) physics::SetReaperParamI(*block, which, stop, &flag);
}

Vector3 MeshReaperPosGet() { return State().m_Reaper.position; }
Vector3 MeshReaperNormalGet() { return State().m_Reaper.endNormal; }
Vector3 MeshReaperNextNormalGet() { return State().m_Reaper.nextNormal; }

// Asynchronous casts.

AsyncRayCast* Request(int32_t handle) {
  WorldManager* world = WorldManager::Get();
  AsyncRayCast* record = nullptr;
  // A handle may be negative and still be good: from generation 0x80000 on, its top bit is set. It
  // is therefore looked up unsigned, and callers must not treat every negative handle as an error.
  if (!world || !world->GetAsyncRayCast(static_cast<uint32_t>(handle), &record)) return nullptr;
  return record;
}

// Null for an unknown handle and for a request that is still pending or was cancelled. The pointer
// leads into the world's table, so it must not be kept past the point where the record is reused.
const RayCastResult* DoneResult(int32_t handle) {
  const AsyncRayCast* record = Request(handle);
  return record && record->mi32_State == AsyncRayCast::kStateDone ? &record->m_Result : nullptr;
}

void PumpCallback(GlobalCallback*, void*) {
  if (WorldManager* world = WorldManager::Get()) scriptlib::RAY_RunPendingCasts(*world);
}

void HookPump(WorldManager& world) {
  GlobalCallback& pump = State().m_Pump;
  // The same record cannot be linked twice, so all requests share one hook and only the first
  // after a reset or a world switch links it.
  if (world.HasGlobalCallback(&pump)) return;
  pump.mp_Function = PumpCallback;
  pump.mu32_Kind = GlobalCallbackKind::kAfterScriptPass;
  pump.mp_Owner = nullptr;
  world.LinkGlobalCallback(&pump, 0);
}

// Only queues the cast and answers its handle, or -1 when there is no world, no table or no record
// to use. The hit can be read once the pump has run and the state is done.
int32_t AsyncWorldCast(const Vector3& origin, const Vector3& direction, int32_t flags, const RaySignal& signal,
                       float priority) {
  SCR_ResetCurrentInstance();
  WorldManager* world = WorldManager::Get();
  AsyncRayCast* table = world ? world->GetAsyncRayCasts() : nullptr;
  if (!table) return -1;
  const uint32_t count = world->GetAsyncRayCastCount();
  AsyncRayCast* chosen = nullptr;
  for (uint32_t i = 0; i < count && !chosen; ++i)
    if (table[i].mi32_State == AsyncRayCast::kStateFree) chosen = &table[i];
  const bool free = chosen != nullptr;
  // No record is free: the done one of least priority below the limit.
  for (uint32_t i = 0; i < count && !free; ++i) {
    AsyncRayCast& r = table[i];
    // With done records of priority 50, 20 and 120, the one of 20 is taken; 120 is above the limit
    // and keeps its answer. Equal priorities leave the earlier record chosen, and pending requests
    // are never displaced.
    if (r.mi32_State == AsyncRayCast::kStateDone && r.mf_Priority < kReusablePriority &&
        (!chosen || r.mf_Priority < chosen->mf_Priority))
      chosen = &r;
  }
  if (!chosen) return -1;
  const uint32_t index = static_cast<uint32_t>(chosen - table);
  // Counting up on each reuse gives the record a new handle, different from the one its last user
  // holds. After 0xFFFFE it wraps to 0.
  const uint32_t generation = (chosen->mu32_Generation + 1) % kGenerationLimit;
  // Built apart from zeroed fields and copied over the record whole, so nothing of the earlier
  // request survives in it.
  AsyncRayCast request{};
  request.m_Origin = origin;
  request.m_Direction = direction;
  // Index 5 with generation 3 gives 5 | (3 << 12) = 12293. The index must stay below 4096 or it
  // would run into the generation.
  request.mi32_Handle = static_cast<int32_t>(index | (generation << kHandleIndexBits));
  request.mu32_Generation = generation;
  request.mi32_State = AsyncRayCast::kStatePending;
  request.mu32_CastFlags = static_cast<uint32_t>(flags);
  // The type is a global setting that may change before the cast runs, so its present value
  // travels with the request.
  request.mu16_RayCastType = Modifier_COB::GetRayCastType();
  request.mf_Priority = priority;
  // The end point is not kept: it is worked out again when the cast runs, since AsyncUpdate may
  // have changed the origin and direction by then.
  PrepareCast(request.m_Result, origin, direction, request.mu32_CastFlags);
  std::memcpy(request.mau8_Signal, signal.bytes, sizeof(request.mau8_Signal));
  // The copy has to precede the clear, or the request would be left without the entries the script
  // had set up for it.
  world->CopyRayFilter(&request.m_Filter, nullptr);
  world->ClearRayFilter(nullptr);
  *chosen = request;
  HookPump(*world);
  return request.mi32_Handle;
}

// Moves a request that has not run yet; its flags, filter and priority stay as they were. A
// finished one keeps its answer, and the returned state tells the script which case it met.
int32_t AsyncUpdate(int32_t handle, const Vector3& origin, const Vector3& direction) {
  SCR_ResetCurrentInstance();
  AsyncRayCast* record = Request(handle);
  if (!record) return AsyncRayCast::kStateInvalid;
  if (record->mi32_State == AsyncRayCast::kStatePending) {
    record->m_Origin = origin;
    record->m_Direction = direction;
  }
  return record->mi32_State;
}

int32_t AsyncCancel(int32_t handle) {
  SCR_ResetCurrentInstance();
  AsyncRayCast* record = Request(handle);
  if (!record) return AsyncRayCast::kStateInvalid;
  // Only a pending request is freed, and the call then answers the free state. A done one stays
  // done and readable.
  if (record->mi32_State == AsyncRayCast::kStatePending) record->mi32_State = AsyncRayCast::kStateFree;
  return record->mi32_State;
}

int32_t AsyncStateGet(int32_t handle) {
  SCR_ResetCurrentInstance();
  const AsyncRayCast* record = Request(handle);
  return record ? record->mi32_State : AsyncRayCast::kStateInvalid;
}

Vector3 AsyncPosGet(int32_t handle) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  // A zero vector may also be a real hit at the origin, so a script has to ask for the state to
  // tell the two apart.
  return r ? r->m_HitPoint : Vector3(0, 0, 0);
}
Vector3 AsyncNormalGet(int32_t handle) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  return r ? r->m_HitNormal : Vector3(0, 0, 0);
}
int32_t AsyncElementGet(int32_t handle) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  return r ? r->mai32_HitIndex[0] : -1;
}
int32_t AsyncTriangleGet(int32_t handle) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  return r ? r->mai32_HitIndex[1] : -1;
}
int32_t AsyncShapeGet(int32_t handle) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  return r ? r->mi32_PartIndex : -1;
}
script::Word AsyncMdfGet(int32_t handle) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  return r ? script::ToWord(r->mp_HitModifier) : 0;
}
float AsyncGMatGetf(int32_t handle, int32_t which) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  // Here -1 means no finished hit or a selector outside 0 to 4. Selectors 0, 3 and 4 pass this
  // test but still get 0 from MaterialFloat.
  if (!r || !r->mp_HitModifier || which < 0 || which > 4) return -1.0f;
  return MaterialFloat(*r, which);
}
int32_t AsyncGMatGeti(int32_t handle, int32_t which) {
  SCR_ResetCurrentInstance();
  const RayCastResult* r = DoneResult(handle);
  // The selector is not tested here: with a hit, an unknown one such as 12 gives 0, while -1
  // stands for no finished hit.
  if (!r || !r->mp_HitModifier) return -1;
  return MaterialInt(*r, which);
}

using scriptlib::Row;

// The function id is built from the number, so a row's number must not change while compiled
// scripts use it. The wrapper follows the entry's signature: changing a parameter's type or order
// changes what is popped from the stack.
const AILibraryEntry kRayEntries[] = {
    Row<CastWorld>(0x6A4, "RAY_CastWorld"),
    Row<CastObject>(0x6A5, "RAY_CastObject"),
    Row<PosGet>(0x6A6, "RAY_PosGet"),
    Row<NormalGet>(0x6A7, "RAY_NormalGet"),
    Row<ElementGet>(0x6A8, "RAY_ElementGet"),
    Row<GMatGetf>(0x6A9, "RAY_GMat_Getf"),
    Row<GMatGeti>(0x6AA, "RAY_GMat_Geti"),
    Row<TriangleGet>(0x6AB, "RAY_TriangleGet"),
    Row<NodeGet>(0x6AD, "RAY_NodeGet"),
    Row<ShapeGet>(0x6AE, "RAY_ShapeGet"),
    Row<MeshReaperCast>(0x6AF, "RAY_MeshReaperCast"),
    Row<MeshReaperParamSetF>(0x6B0, "RAY_MeshReaperParamSetF"),
    Row<MeshReaperParamSetI>(0x6B1, "RAY_MeshReaperParamSetI"),
    Row<ReaperCastEntry>(0x6B2, "RAY_ReaperCast"),
    Row<ReaperParamSetF>(0x6B3, "RAY_ReaperParamSetF"),
    Row<ReaperParamSetI>(0x6B4, "RAY_ReaperParamSetI"),
    Row<MatIdGet>(0x6B5, "RAY_MatIdGet"),
    Row<AsyncWorldCast>(0x6BD, "RAY_AsyncWorldCast"),
    Row<AsyncUpdate>(0x6BE, "RAY_AsyncUpdate"),
    Row<AsyncCancel>(0x6BF, "RAY_AsyncCancel"),
    Row<AsyncStateGet>(0x6C0, "RAY_AsyncStateGet"),
    Row<AsyncPosGet>(0x6C1, "RAY_AsyncPosGet"),
    Row<AsyncNormalGet>(0x6C2, "RAY_AsyncNormalGet"),
    Row<AsyncElementGet>(0x6C3, "RAY_AsyncElementGet"),
    Row<AsyncGMatGetf>(0x6C4, "RAY_AsyncGMat_Getf"),
    Row<AsyncGMatGeti>(0x6C5, "RAY_AsyncGMat_Geti"),
    Row<AsyncTriangleGet>(0x6C6, "RAY_AsyncTriangleGet"),
    Row<AsyncShapeGet>(0x6C8, "RAY_AsyncShapeGet"),
    Row<AsyncMdfGet>(0x6C9, "RAY_AsyncMdfGet"),
    Row<MeshReaperPosGet>(0x6D6, "RAY_MeshReaperPosGet"),
    Row<MeshReaperNormalGet>(0x6D7, "RAY_MeshReaperNormalGet"),
    Row<MeshReaperNextNormalGet>(0x6D8, "RAY_MeshReaperNextNormalGet"),
};

class RayLibrary final : public scriptlib::RayLibraryInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<scriptlib::RayLibraryInterface>(this, id); }
  const AILibraryEntry* GetTable(uint32_t* count) override { return SCR_RayCasts_GetTable(count); }
};

// Defined ahead of the registration that takes it, because objects in one source file are
// initialised in order. The name is the one the engine libraries look up.
com::ClassDescriptor g_RayLibraryDescriptor = com::MakeDescriptor<RayLibrary>("script::RayLibrary");
const com::ClassRegistration g_RayLibraryRegistration(g_RayLibraryDescriptor);

com::ClassDescriptor* RayLibrary::GetClassDescriptor() const { return &g_RayLibraryDescriptor; }

}  // namespace raycasts

const AILibraryEntry* SCR_RayCasts_GetTable(uint32_t* count) {
  *count = sizeof(raycasts::kRayEntries) / sizeof(raycasts::kRayEntries[0]);
  // The rows are handed out in place and must not be freed; the count comes from the array, so a
  // new row needs no other change.
  return raycasts::kRayEntries;
}

namespace scriptlib {

// A reference to the live answer, not a copy: the next cast changes what it shows.
RayCastResult& RAY_Result() { return raycasts::State().m_Ray; }
physics::SurfaceWalkResult& RAY_ReaperResult() { return raycasts::State().m_Reaper; }

void RAY_Reset() {
  raycasts::RayState& state = raycasts::State();
  // Requests still pending stay in the world's table; they run once a later AsyncWorldCast links
  // the pump again.
  if (WorldManager* world = WorldManager::Get())
    if (world->HasGlobalCallback(&state.m_Pump)) world->RemoveGlobalCallback(&state.m_Pump);
  state.m_Ray = RayCastResult{};
  // The plain reset zeroes the record, then this gives it the starting values a cast would begin
  // with, here with no flags and no direction.
  WorldManager::InitRayCastResult(&state.m_Ray, 0, nullptr, true);
  state.m_Reaper = physics::SurfaceWalkResult{};
}

void RAY_RunPendingCasts(WorldManager& world) {
  AsyncRayCast* table = world.GetAsyncRayCasts();
  const uint32_t count = world.GetAsyncRayCastCount();
  if (!table) return;
  // Sized for the world's full number of records; the loop also stops at that size, so a larger
  // count cannot write past the end.
  AsyncRayCast* pending[WorldManager::kRayCastRecords];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < WorldManager::kRayCastRecords; ++i)
    if (table[i].mi32_State == AsyncRayCast::kStatePending) pending[n++] = &table[i];
  // A stable sort keeps table order among equals: priorities 10, 50, 10 in records 0, 1, 2 run as
  // 1, 0, 2.
  std::stable_sort(pending, pending + n,
                   [](const AsyncRayCast* a, const AsyncRayCast* b) { return a->mf_Priority > b->mf_Priority; });
  // Each request sets the global ray-cast type to its own, so the current one is saved here and
  // put back after the loop for whoever casts next.
  const uint16_t type = physics::Modifier_COB::GetRayCastType();
  for (uint32_t i = 0; i < n; ++i) {
    AsyncRayCast& request = *pending[i];
    physics::Modifier_COB::SetRayCastType(request.mu16_RayCastType);
    const mth::Vector3 end =
        raycasts::PrepareCast(request.m_Result, request.m_Origin, request.m_Direction, request.mu32_CastFlags);
    // The returned hit flag is dropped, because a miss also ends as done; scripts learn of a hit
    // from the values in the result.
    world.CastRayWorld(request.m_Origin, end, &request.m_Result, &request.m_Filter);
    request.mi32_State = AsyncRayCast::kStateDone;
  }
  physics::Modifier_COB::SetRayCastType(type);
}

}  // namespace scriptlib
