/*
 * Runs two visuals: a procedural element, and a trail whose state lives in a separately allocated
 * record chosen by kind. A Post or Queue method builds a command record and pushes it on the
 * context's command sink; Execute checks the record and applies it to the visual. The trail keeps
 * a kind and material index beside render-side copies, and its draw counts stay zero until both
 * kinds agree. SetTrailKind must precede loading or kind parameters, which act on the current
 * record. Update steps the state, and BuildGeometry then turns the trail's record into vertices
 * and indices.
 */
#include "effects/effectvisuals.h"

#include "effects/trailblocks.h"

#include <cstring>
#include <new>

#include "core/base/commandsink.h"
#include "core/base/rendercontext.h"
#include "device/drawrecords.h"
#include "effects/trailblocks.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "visuals/visualinstance.h"
#include "visuals/visualticklist.h"

namespace zev {

EffectVisualClass EffectVisualClass::s_Class;
TrailVisualClass TrailVisualClass::s_Class;

// With nothrow, a failed allocation gives null instead of an exception, so the caller has to test
// the result.
Visual* EffectVisualClass::Create() const { return new (std::nothrow) Zev_EFFects(); }
Visual* TrailVisualClass::Create() const { return new (std::nothrow) Zev_TRG(); }

namespace {

// Copies the bytes out rather than casting the address, so a value may sit at an offset that does
// not suit its alignment. The caller must keep at + sizeof(T) within the record.
template <typename T>
T EvsPayload(const DeferredCall* record, uint32_t at) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(record) + at, sizeof(T));
  return value;
}

// Execute relies on this test before it reads a payload. A size of at least 32 covers the furthest
// reads: a vector at byte 20 ends at 32, and so does an eight-byte pointer at byte 24.
bool EvsWellFormed(const DeferredCall* record) {
  return record->m_Kind == 0 && record->m_Size >= kEffectCommandBytes && record->m_ArgOffset == kEffectCommandPayload;
}

// False means the command was not taken: there is no context, the context has no sink, or the sink
// refused it.
bool EvsPush(RenderContext* context, const EffectCommand& command) {
  CommandSink* commands = context ? context->GetCommands() : nullptr;
  return commands && commands->PushCommand(&command.header);
}

}  // namespace

EffectCommand MakeEffectCommand(DeferredCallTarget* target, uint32_t op, uint32_t code, const void* value,
                                uint32_t valueBytes) {
  // The braces zero the whole record, so value bytes that are not written below read as zero in
  // Execute.
  EffectCommand c{};
  c.header.m_Target = target;
  c.header.m_Operation = op;
  c.header.m_Kind = 0;
  c.header.m_ArgOffset = kEffectCommandPayload;
  c.header.m_Size = kEffectCommandBytes;
  c.code = code;
  // The clamp to 12 keeps a larger valueBytes from writing past the value array. A null value
  // leaves the zeros in place.
  if (value) std::memcpy(c.value, value, valueBytes < 12 ? valueBytes : 12);
  return c;
}

EffectCommand MakeEffectPointerCommand(DeferredCallTarget* target, uint32_t op, uint32_t code, void* pointer) {
  EffectCommand c = MakeEffectCommand(target, op, code, nullptr, 0);
  // Value starts at byte 20 of the record, so value + 4 is byte 24, where Execute reads pointers
  // back. The copy must stay a memcpy because value is only a byte array.
  std::memcpy(c.value + 4, &pointer, sizeof(pointer));
  return c;
}

uint32_t EffectMaterialFlags(MaterialList* list, VisualInstance* instance, const uint16_t* indices, uint32_t count) {
  if (!list || list->entryCount == 0 || count == 0) return Visual::kNoMaterialFlags;
  // A requested refresh is carried out before any entry is looked up, so the flags come from the
  // finalized list.
  if (list->refreshRequest) list->Finalize();
  uint32_t flags = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // An index past the end takes the last entry: with 4 entries, index 9 becomes 3. The trail's
    // 0xFFFF for no material is clamped the same way, not skipped.
    const uint32_t index = indices[i] < list->entryCount ? indices[i] : list->entryCount - 1u;
    MultiMaterial* entry = list->GetMaterial(index, instance);
    // A combinedFlags of all ones means there is no stored result, so the flags are computed now.
    // A null entry adds nothing to the OR.
    if (entry) flags |= entry->combinedFlags == 0xFFFFFFFFu ? entry->ComputeFlags() : entry->combinedFlags;
  }
  return flags;
}

// Called from both constructors, so a trail's instance also starts with the display flags defined
// in the effect class.
void SetUpOwnInstance(VisualInstance& instance, Visual* visual) {
  instance.SetVisual(visual);
  instance.mu32_DisplayFlags = Zev_EFFects::kOwnDisplayFlags;
  instance.m_LightChannels = 1;
  instance.m_SortLayer = 3;
  instance.m_Matrix = mth::Matrix44::Identity();
  // The cull skips an owner without a volume: the instance starts with the
  // unit box of its own.
  instance.SetOwnBounds(mth::Vector3(-1.0f, -1.0f, -1.0f), mth::Vector3(1.0f, 1.0f, 1.0f));
}

// The source's matrix is deliberately not taken over. Both callers run Visual::CopyFrom first, so
// the bounds bound here are the ones the target visual holds after that copy.
void CopyOwnInstance(VisualInstance& target, const VisualInstance& source) {
  target.m_Matrix = mth::Matrix44::Identity();
  if (target.m_Visual && target.m_Visual->bounds) target.BindVisualBounds();
  target.m_SortLayer = source.m_SortLayer;
  target.mu32_RenderFlags = source.mu32_RenderFlags;
}

// ---- effect visual

Zev_EFFects::Zev_EFFects() { SetUpOwnInstance(effectInstance, this); }

Zev_EFFects::~Zev_EFFects() {
  // The instance's draw instance points at the packet the buffers drop.
  effectInstance.FreeDrawInstances();
  gpu.Drop(*this);
  // Gives back the reference SetOwnMaterialList holds. The list in materials is a different member
  // and is not touched here.
  if (ownMaterials) ownMaterials->Release();
}

VisualClass* Zev_EFFects::GetClass() { return &EffectVisualClass::s_Class; }

// Reads the element's render-side index, so the answer follows what the render side draws with.
uint32_t Zev_EFFects::GetMaterialFlags(MaterialList* list, VisualInstance* instance) {
  const uint16_t index = element.renderMaterialIndex;
  return EffectMaterialFlags(list, instance, &index, 1);
}

void Zev_EFFects::Update(VisualInstance*, float dt, uint32_t) { element.Update(dt); }

// Returns 0 for a malformed record, an unknown operation or a row out of range, and leaves the
// element unchanged in those cases.
uint32_t Zev_EFFects::Execute(DeferredCall* record) {
  if (!EvsWellFormed(record)) return 0;
  const uint32_t code = EvsPayload<uint32_t>(record, 16);
  switch (record->m_Operation) {
    case kCmdVector: element.SetVectorParameter(code, EvsPayload<mth::Vector3>(record, 20)); return 1;
    case kCmdFloat: element.SetFloatParameter(code, EvsPayload<float>(record, 20)); return 1;
    case kCmdInt: element.SetIntParameter(code, EvsPayload<int32_t>(record, 20)); return 1;
    case kCmdMaterialList: SetOwnMaterialList(EvsPayload<MaterialList*>(record, 24)); return 1;
    case kCmdPlacementRow:
      // The placement has four rows, 0 to 3. The code is unsigned, so this one comparison also
      // stops a negative number that was cast to it.
      if (code > 3) return 0;
      element.placement[code] = EvsPayload<mth::Vector3>(record, 20);
      return 1;
    default: return 0;
  }
}

// Passing null drops the own list, after which DrawList falls back to materials.
void Zev_EFFects::SetOwnMaterialList(MaterialList* list) {
  // This must come before the release: if the visual held the last reference to the same list,
  // releasing first would destroy the list about to be kept.
  if (list == ownMaterials) return;
  if (ownMaterials) ownMaterials->Release();
  ownMaterials = list;
  if (list && loa::g_pInterface) loa::g_pInterface->AddRef(list);
}

void Zev_EFFects::CopyFrom(const Visual& other) {
  Visual::CopyFrom(other);
  // The buffers and draw instances were made for the old contents, so they go before the element
  // is replaced, whatever the type of the source.
  gpu.Free(*this);
  effectInstance.FreeDrawInstances();
  // A source of another visual type yields null. Only the base part is then copied, and the
  // element and own material list stay as they were.
  const auto* source = dynamic_cast<const Zev_EFFects*>(&other);
  if (!source) {
    ResetInstance();
    return;
  }
  SetOwnMaterialList(source->ownMaterials);
  bufferMode = source->bufferMode;
  element.placement[0] = source->element.placement[0];
  element.placement[1] = source->element.placement[1];
  element.placement[2] = source->element.placement[2];
  element.placement[3] = source->element.placement[3];
  // The render side is refreshed only when the element reports that its copy succeeded.
  if (element.CopyFrom(source->element)) element.ApplyToRenderSide();
  CopyOwnInstance(effectInstance, source->effectInstance);
  // A vertexFormat of zero counts as not yet chosen; a format already set is kept.
  if (!vertexFormat) UpdateVertexFormat();
}

void Zev_EFFects::ResetInstance() {
  effectInstance.m_Matrix = mth::Matrix44::Identity();
  if (bounds) effectInstance.BindVisualBounds();
  if (!vertexFormat) UpdateVertexFormat();
}

// The three Post methods differ in the operation and the byte count: 4 for a float or an integer,
// 12 for a vector. Execute must read the same type for that operation.
bool Zev_EFFects::PostFloatParameter(RenderContext* context, uint32_t code, float value) {
  return EvsPush(context, MakeEffectCommand(this, kCmdFloat, code, &value, 4));
}
bool Zev_EFFects::PostIntParameter(RenderContext* context, uint32_t code, int32_t value) {
  return EvsPush(context, MakeEffectCommand(this, kCmdInt, code, &value, 4));
}
bool Zev_EFFects::PostVectorParameter(RenderContext* context, uint32_t code, const mth::Vector3& value) {
  return EvsPush(context, MakeEffectCommand(this, kCmdVector, code, &value, 12));
}

// ---- trail visual

Zev_TRG::Zev_TRG() { SetUpOwnInstance(trailInstance, this); }

Zev_TRG::~Zev_TRG() {
  // Has to come first: the tick list holds the address of trailInstance, and an Update reached
  // through it would use the kind record that is freed below.
  StopTicking();
  trailInstance.FreeDrawInstances();
  gpu.Drop(*this);
  FreeKindData();
}

VisualClass* Zev_TRG::GetClass() { return &TrailVisualClass::s_Class; }

// Each accessor returns null unless trailKind names its kind, so at most one release runs. For
// that reason this must be called while trailKind still describes the old record.
void Zev_TRG::FreeKindData() {
  if (TrailRectData* r = RectData()) RectRelease(*r);
  if (TrailSkidData* s = SkidData()) SkidRelease(*s);
  if (mpt_Profiler* p = ProfilerData()) ProfilerRelease(*p);
  if (mpt_XMen* x = XMenData()) XMenRelease(*x);
  // The record is raw memory and no destructor runs, so whatever it owns must already have been
  // let go by the release above.
  mem::GetAllocator()->Free(kindData);
  kindData = nullptr;
}

// On success the record is fresh but not yet drawn: renderKind stays at none until
// ApplyToRenderSide. False means the allocation failed.
bool Zev_TRG::SetTrailKind(uint32_t kind) {
  FreeKindData();
  // The render side must never read the new record as the old kind's.
  renderKind = kTrailNone;
  trailKind = kind;
  size_t size = 0;
  if (kind == kTrailRect) size = sizeof(TrailRectData);
  if (kind == kTrailSkid) size = sizeof(TrailSkidData);
  if (kind == kTrailProfiler) size = sizeof(mpt_Profiler);
  if (kind == kTrailXMen) size = sizeof(mpt_XMen);
  // A kind without a record, such as none, succeeds with kindData null. Callers that need a record
  // must test kindData as well as the result.
  if (size == 0) return true;
  kindData = mem::GetAllocator()->Alloc(size);
  if (!kindData) {
    // Goes back to none so that trailKind does not name a kind that has no record.
    trailKind = kTrailNone;
    return false;
  }
  // The defaults functions work on an object that was never constructed; zeroing first gives the
  // fields they leave alone a known value.
  std::memset(kindData, 0, size);
  if (kind == kTrailRect) RectDefaults(*RectData());
  if (kind == kTrailSkid) SkidDefaults(*SkidData());
  if (kind == kTrailProfiler) ProfilerDefaults(*ProfilerData());
  if (kind == kTrailXMen) XMenDefaults(*XMenData());
  return true;
}

// The block is read as the kind already chosen, so SetTrailKind must have run with the stored
// kind. Without a record it returns false and reads nothing.
bool Zev_TRG::LoadKindBlock(StreamReader& reader, uint32_t version) {
  if (TrailRectData* r = RectData()) return LoadRectBlock(*r, reader, version);
  if (TrailSkidData* s = SkidData()) return LoadSkidBlock(*s, reader, version);
  if (mpt_Profiler* p = ProfilerData()) return LoadProfilerBlock(*p, reader, version);
  if (mpt_XMen* x = XMenData()) return LoadXMenBlock(*x, reader, version);
  return false;
}

// Publishes the kind, which lets ComputeDrawCounts return more than zeros, and then resets the
// record so drawing starts from an empty state.
void Zev_TRG::ApplyToRenderSide() {
  renderKind = trailKind;
  renderMaterialIndex = materialIndex;
  ResetKind();
}

// The context serves twice: its sink takes the command, and its pointer is the payload that
// Execute later stores as the tick context.
bool Zev_TRG::QueueStartTicking(RenderContext* context) {
  return EvsPush(context, MakeEffectPointerCommand(this, kCmdStartTicking, 0, context));
}

void Zev_TRG::StopTicking() {
  RenderContext* context = mp_TickContext;
  VisualTickList* ticks = TickListOf(context);
  CommandSink* commands = context ? context->GetCommands() : nullptr;
  // Covers a trail that never joined a list, which makes the call from the destructor harmless in
  // that case.
  if (!ticking || !ticks || !commands) return;
  // The removal and both field changes form one step under the sink's lock, so other holders of
  // that lock do not see the trail half removed.
  commands->Lock();
  ticks->Remove(&trailInstance);
  ticking = 0;
  mp_TickContext = nullptr;
  commands->Unlock();
}

void Zev_TRG::CopyFrom(const Visual& other) {
  Visual::CopyFrom(other);
  gpu.Free(*this);
  trailInstance.FreeDrawInstances();
  const auto* source = dynamic_cast<const Zev_TRG*>(&other);
  if (!source) {
    ResetInstance();
    return;
  }
  bufferMode = source->bufferMode;
  materialIndex = source->materialIndex;
  sortLayer = source->sortLayer;
  CopyOwnInstance(trailInstance, source->trailInstance);
  if (!vertexFormat) UpdateVertexFormat();
  // Besides a failed allocation, this catches a source without a record, such as kind none. The
  // kinds are still made to agree, and a record that was created keeps its defaults.
  if (!SetTrailKind(source->trailKind) || !kindData || !source->kindData) {
    ApplyToRenderSide();
    return;
  }
  // The fresh record's defaults go; the source's record is copied byte for
  // byte, then given pools and curve references of its own.
  if (TrailRectData* r = RectData()) {
    // The defaults may already own memory, and the assignment below would overwrite the only
    // pointers to it.
    RectRelease(*r);
    *r = *static_cast<const TrailRectData*>(source->kindData);
    // Until this returns, the record holds the source's own pointers. A release or reset in
    // between would act on the source's pool.
    RectDuplicate(*r);
  } else if (TrailSkidData* s = SkidData()) {
    SkidRelease(*s);
    *s = *static_cast<const TrailSkidData*>(source->kindData);
    SkidDuplicate(*s);
  } else if (mpt_Profiler* p = ProfilerData()) {
    ProfilerRelease(*p);
    *p = *static_cast<const mpt_Profiler*>(source->kindData);
    // Profiler and XMen records are duplicated with the source record at hand as well as the
    // copied one.
    ProfilerDuplicate(*p, *source->ProfilerData());
  } else if (mpt_XMen* x = XMenData()) {
    XMenRelease(*x);
    *x = *static_cast<const mpt_XMen*>(source->kindData);
    XMenDuplicate(*x, *source->XMenData());
  }
  // Must follow the duplication, because the reset inside it works on the record's pools and would
  // otherwise disturb those of the source.
  ApplyToRenderSide();
}

void Zev_TRG::ResetInstance() {
  trailInstance.m_Matrix = mth::Matrix44::Identity();
  if (bounds) trailInstance.BindVisualBounds();
  if (!vertexFormat) UpdateVertexFormat();
}

void Zev_TRG::ResetKind() {
  if (TrailRectData* r = RectData()) {
    // The pool is made late: defaults or a loaded block can set a capacity without a pool, and the
    // first reset then allocates it. A capacity of zero stays without one.
    if (!r->rects && r->capacity) RectResizePool(*r);
    RectReset(*r);
  }
  if (TrailSkidData* s = SkidData()) {
    if (!s->points && s->capacity) SkidResizePool(*s);
    SkidClear(*s, true);
  }
  if (mpt_Profiler* p = ProfilerData()) ProfilerResetRing(*p);
  if (mpt_XMen* x = XMenData()) XMenReset(*x);
}

void Zev_TRG::Rebuild(VisualInstance* instance) {
  dirty = 1;
  // The draw instances go before the buffers they are bound to, the same order as in the
  // destructor.
  if (instance) instance->FreeDrawInstances();
  gpu.Free(*this);
  ResetKind();
}

uint32_t Zev_TRG::MarkUsedMaterials(MaterialList* list) {
  constexpr uint32_t kUsedFlag = 0x1000;
  // The no-material index needs its own test, since the clamp below would turn 0xFFFF into the
  // last entry and flag it.
  if (materialIndex == kNoMaterial || !list || !list->entries || list->entryCount == 0) return 1;
  const uint32_t last = list->entryCount - 1u;
  if (MultiMaterial* entry = list->entries[materialIndex < last ? materialIndex : last]) entry->flags |= kUsedFlag;
  return 1;
}

// The numbers in the three Queue names are the operation values: 22 carries a vector, 23 a float
// and 24 an integer.
bool Zev_TRG::QueueCommand22(RenderContext* context, uint32_t id, const mth::Vector3& value) {
  return EvsPush(context, MakeEffectCommand(this, kCmdVector, id, &value, 12));
}
bool Zev_TRG::QueueCommand23(RenderContext* context, uint32_t id, float value) {
  return EvsPush(context, MakeEffectCommand(this, kCmdFloat, id, &value, 4));
}
bool Zev_TRG::QueueCommand24(RenderContext* context, uint32_t id, int32_t value) {
  return EvsPush(context, MakeEffectCommand(this, kCmdInt, id, &value, 4));
}

bool Zev_TRG::GetTrailShape(TrailShape* shape) const {
  *shape = TrailShape{};
  // A Rect or Skid trail passes both tests and reports the default shape, still with a result of
  // true.
  if (const mpt_Profiler* profile = ProfilerData()) {
    shape->hasProfileData = true;
    shape->hasProfile = profile->hasProfile;
    shape->modelPointCount = profile->modelPointCount;
    shape->modelSegmentCount = profile->modelSegmentCount;
    shape->vPeriod = profile->vPeriod;
  }
  if (const mpt_XMen* bones = XMenData()) {
    shape->hasBoneData = true;
    shape->boneTrails = bones->trailCount;
  }
  return true;
}

uint32_t Zev_TRG::GetMaterialFlags(MaterialList* list, VisualInstance* instance) {
  const uint16_t index = renderMaterialIndex;
  return EffectMaterialFlags(list, instance, &index, 1);
}

// Without an instance the box is left alone, but the trail still ages.
void Zev_TRG::Update(VisualInstance* instance, float dt, uint32_t rendererState) {
  if (rendererState & RenderContext::kStateCubeFace) return;
  if (instance) {
    // Only the owner's translation moves the box; rotation and scale are ignored. A local x range
    // of -1 to 1 with the owner at x = 10 gives 9 to 11.
    const mth::Vector3 at = ownerMatrix.GetTranslation();
    const mth::Vector3 min = localBounds.t_Min + at, max = localBounds.t_Max + at;
    BoxBounds held;
    if (instance->mp_Volume) instance->mp_Volume->GetBounds(held);
    // A moved box may lie in other cells: a placed instance is placed
    // again (this runs at the frame's start, before any view culls).
    if (!instance->mp_Volume || !(held.t_Min == min) || !(held.t_Max == max))
      if (instance->SetOwnBounds(min, max) && (instance->mu32_OwnerFlags & ViewOwner::kFlagInCells))
        instance->PlaceInCells();
  }
  // A material index changed by SetWordParam reaches the render side here, so GetMaterialFlags
  // sees it from the next update on.
  renderMaterialIndex = materialIndex;
  const mth::Matrix44& world = ownerMatrix;
  if (TrailRectData* r = RectData()) RectUpdate(*r, dt);
  if (TrailSkidData* s = SkidData()) SkidAgeing(*s, dt);
  if (mpt_Profiler* p = ProfilerData()) ProfilerUpdate(*p, dt, world);
  // The tick context is null until a start command has been executed, so a trail updated by other
  // means passes null for the camera lookup.
  if (mpt_XMen* x = XMenData()) XMenUpdate(*x, dt, world, EffectCameraOf(mp_TickContext));
}

uint32_t Zev_TRG::Execute(DeferredCall* record) {
  if (!EvsWellFormed(record)) return 0;
  const uint32_t code = EvsPayload<uint32_t>(record, 16);
  TrailRectData* rect = RectData();
  TrailSkidData* skid = SkidData();
  switch (record->m_Operation) {
    case kCmdSkidUpdate:
      if (!skid) return 0;
      SkidUpdate(*skid);
      return 1;
    case kCmdSkidClear:
      if (!skid) return 0;
      SkidClear(*skid);
      return 1;
    case kCmdSkidStartStop:
      if (!skid) return 0;
      // The code field carries the signed argument here, so the cast restores a negative number
      // stored as unsigned.
      SkidStartStop(*skid, static_cast<int32_t>(code));
      return 1;
    case kCmdRectCreate:
      if (!rect) return 0;
      CreateRectangle(*rect);
      return 1;
    case kCmdRectKill:
      if (!rect) return 0;
      // The first argument travels in the code field and the flag in the first value word, where
      // any non-zero number means true.
      KillRectangles(*rect, static_cast<int32_t>(code), EvsPayload<uint32_t>(record, 20) != 0);
      return 1;
    case kCmdRectRecomputeNormal:
      if (!rect) return 0;
      rect->recomputeNormal = code;
      return 1;
    case kCmdXMenOffset:
    case kCmdXMenDirection:
    case kCmdXMenWidth:
    case kCmdXMenRun:
    case kCmdXMenStop:
    case kCmdXMenHide:
      if (!XMenData()) return 0;
      // The same value bytes are passed both as a vector and as a float, the float being the first
      // four bytes of the vector.
      XMenCommand(*XMenData(), record->m_Operation, code, EvsPayload<mth::Vector3>(record, 20),
                  EvsPayload<float>(record, 20));
      return 1;
    case kCmdVector: SetVectorParam(code, EvsPayload<mth::Vector3>(record, 20)); return 1;
    case kCmdFloat: SetFloatParam(code, EvsPayload<float>(record, 20)); return 1;
    case kCmdInt: SetWordParam(code, EvsPayload<int32_t>(record, 20)); return 1;
    case kCmdOwnerRow:
      if (code > 3) return 0;
      ownerMatrix.SetRow3(static_cast<int>(code), EvsPayload<mth::Vector3>(record, 20));
      return 1;
    case kCmdStartTicking: {
      RenderContext* context = EvsPayload<RenderContext*>(record, 24);
      VisualTickList* ticks = TickListOf(context);
      // The ticking test keeps the trail from being added twice. A negative result from Add leaves
      // ticking at 0, so a later command can try again; the command counts as handled either way.
      if (ticks && !ticking && ticks->Add(&trailInstance, this) >= 0) {
        ticking = 1;
        mp_TickContext = context;
      }
      return 1;
    }
    default: return 0;
  }
}

// Ids are read per kind and per value type: 10 is a half width for Rect and nothing for Skid. An
// unmatched id is dropped silently, as is any float for an XMen trail.
void Zev_TRG::SetFloatParam(uint32_t id, float v) {
  if (TrailRectData* r = RectData()) {
    if (id == 10) r->halfWidth = v;
    if (id == 11) r->halfHeight = v;
    if (id == 12) r->fadeTime = v;
    if (id == 13) r->lifeTime = v;
  } else if (TrailSkidData* s = SkidData()) {
    if (id == 20) s->width = v;
    if (id == 21) s->minStep = v;
  } else if (mpt_Profiler* p = ProfilerData()) {
    ProfilerSetFloat(*p, id, v);
  }
}

// Zero is also the answer for an unknown id and for Profiler and XMen trails, so it does not prove
// that a parameter is zero.
float Zev_TRG::GetFloatParam(uint32_t id) const {
  if (const TrailRectData* r = RectData()) {
    if (id == 10) return r->halfWidth;
    if (id == 11) return r->halfHeight;
    if (id == 12) return r->fadeTime;
    if (id == 13) return r->lifeTime;
  } else if (const TrailSkidData* s = SkidData()) {
    if (id == 20) return s->width;
    if (id == 21) return s->minStep;
  }
  return 0.0f;
}

void Zev_TRG::SetWordParam(uint32_t id, int32_t v) {
  if (id == 2) {
    // Ids 2 and 3 apply to every kind, even without a record. The cast keeps the low 16 bits, so
    // -1 becomes 0xFFFF, the no-material index.
    materialIndex = static_cast<uint16_t>(v);
    return;
  }
  if (id == 3) {
    sortLayer = static_cast<uint8_t>(v);
    return;
  }
  if (TrailRectData* r = RectData()) {
    if (id == 4) r->color = Color32(static_cast<uint32_t>(v));
    if (id == 10) r->createPending = static_cast<uint8_t>(v);
    if (id == 12) r->recomputeNormal = static_cast<uint32_t>(v);
    if (id == 13) r->id = v;
  } else if (TrailSkidData* s = SkidData()) {
    if (id == 4) s->color = Color32(static_cast<uint32_t>(v));
    if (id == 21) s->request = v;
    if (id == 22) s->recomputeNormal = static_cast<uint32_t>(v);
    if (id == 23) s->sideMode = static_cast<uint32_t>(v);
  } else if (mpt_Profiler* p = ProfilerData()) {
    ProfilerSetWord(*p, id, v);
  } else if (mpt_XMen* x = XMenData()) {
    // The word parameters of the bone trail: colour, reserved word, axis.
    if (id == 4 || id == 30 || id == 31) XMenSetParam(*x, id, static_cast<uint32_t>(v));
  }
}

int32_t Zev_TRG::GetWordParam(uint32_t id) const {
  // The 16-bit index widens without a sign, so no material reads back as 65535 even if it was set
  // with -1.
  if (id == 2) return materialIndex;
  if (id == 3) return sortLayer;
  if (const TrailRectData* r = RectData()) {
    if (id == 4) return static_cast<int32_t>(r->color.mu32_Value);
    if (id == 10) return r->createPending;
    if (id == 11) return static_cast<int32_t>(r->capacity);
    if (id == 12) return static_cast<int32_t>(r->recomputeNormal);
    if (id == 13) return r->id;
  } else if (const TrailSkidData* s = SkidData()) {
    if (id == 4) return static_cast<int32_t>(s->color.mu32_Value);
    if (id == 20) return static_cast<int32_t>(s->capacity);
    if (id == 21) return s->request;
  }
  return 0;
}

void Zev_TRG::SetVectorParam(uint32_t id, const mth::Vector3& v) {
  if (TrailRectData* r = RectData()) {
    if (id == 10) r->position = v;
    if (id == 11) r->normal = v;
    if (id == 12) r->direction = v;
  } else if (TrailSkidData* s = SkidData()) {
    if (id == 20) s->position = v;
    if (id == 21) s->normal = v;
    if (id == 22) s->side = v;
  } else if (mpt_Profiler* p = ProfilerData()) {
    ProfilerSetVector(*p, id, v);
  }
}

uint32_t Zev_TRG::SetBoneTrailSetting(uint32_t id, uint32_t value, VisualInstance* instance) {
  if (id < 13 || id > 21) return 0;
  mpt_XMen* x = XMenData();
  // A true result from XMenSetParam means the change needs new buffers, so the trail is rebuilt
  // and its ribbons start again.
  if (x && XMenSetParam(*x, id, value)) Rebuild(instance);
  return 1;
}

uint32_t Zev_TRG::GetBoneTrailSetting(uint32_t id, uint32_t* value) const {
  if (id < 13 || id > 21) return 0;
  // For another kind the result is still 1 but *value is not written, so the caller should give it
  // a starting value.
  if (const mpt_XMen* x = XMenData()) *value = XMenGetParam(*x, id);
  return 1;
}

uint32_t Zev_TRG::GetBoneMode(uint32_t n) const {
  const mpt_XMen* x = XMenData();
  return x ? XMenBoneMode(*x, n) : 0;
}

Zev_TRG::DrawCounts Zev_TRG::ComputeDrawCounts() const {
  DrawCounts c;
  // Between SetTrailKind and ApplyToRenderSide the kinds differ, and the zero counts keep the new
  // record from being built.
  if (renderKind != trailKind || !kindData) return c;
  if (const TrailRectData* r = RectData()) {
    // Each rectangle is a quad of 4 vertices and 2 triangles. With a capacity of 16 and 5 live,
    // the buffers need 64 vertices and 96 indices, and the frame draws 20 vertices, 10 triangles
    // and 30 indices.
    c.vertexCapacity = 4 * r->capacity;
    c.indexCapacity = 6 * r->capacity;
    c.vertexCount = 4 * r->liveCount;
    c.triangleCount = 2 * r->liveCount;
    c.indexCount = 6 * r->liveCount;
  } else if (const TrailSkidData* s = SkidData()) {
    c.vertexCapacity = 4 * s->capacity;
    c.indexCapacity = 6 * s->capacity;
    // These come from the capacity, not from the points in use; BuildGeometry replaces them with
    // what SkidBuild wrote.
    c.vertexCount = 4 * s->capacity;
    c.triangleCount = 6 * s->capacity;
    c.dynamicIndices = 1;
  } else if (const mpt_Profiler* p = ProfilerData()) {
    c.vertexCapacity = ProfilerVertexCapacity(*p);
    c.indexCapacity = ProfilerIndexCapacity(*p);
    // Nothing counts until the simulation is ready. With 5 points, 4 segments and a history of 10
    // this gives 50 vertices and 80 triangles.
    c.vertexCount = p->simReady ? p->simPointCount * p->historyLength : 0;
    c.triangleCount = p->simReady ? 2 * p->simSegmentCount * p->historyLength : 0;
    c.dynamicIndices = 1;
  } else if (const mpt_XMen* x = XMenData()) {
    c.vertexCapacity = XMenVertexCapacity(*x);
    c.indexCapacity = XMenIndexCapacity(*x);
    // A shift of 2 gives 8 << 2 = 32 vertices and 32 - 8 = 24 triangles. With no vertex capacity
    // both are zero, so the subtraction is skipped.
    c.vertexCount = c.vertexCapacity ? 8u << x->shift : 0;
    c.triangleCount = c.vertexCapacity ? (8u << x->shift) - 8 : 0;
    c.dynamicIndices = 1;
  }
  return c;
}

uint32_t Zev_TRG::BuildGeometry(uint32_t frameStamp, TrailVertex* vertices, uint32_t vertexCapacity, uint16_t* indices,
                                uint32_t indexCapacity, DrawCounts* written) {
  if (bufferMode != 1 && bufferMode != 2) return 0;
  const DrawCounts c = ComputeDrawCounts();
  // Zero counts also cover a kind that has not been applied yet. The stamp starts at 0xFFFFFFFF,
  // so a frame with that number would be taken as already built.
  if (c.vertexCount == 0 || builtStamp == frameStamp) return 0;
  DrawCounts out = c;
  if (TrailRectData* r = RectData()) {
    if (r->capacity == 0 || r->liveCount == 0) return 0;
    // The result is the number of quads written, which replaces liveCount: 3 quads give 12
    // vertices, 6 triangles and 18 indices. No index memory is passed, unlike for the other kinds.
    const uint32_t n = RectBuild(*r, vertices, vertexCapacity);
    if (n == 0) return 0;
    out.vertexCount = 4 * n;
    out.triangleCount = 2 * n;
    out.indexCount = 6 * n;
  } else if (TrailSkidData* s = SkidData()) {
    if (s->capacity == 0) return 0;
    const SkidBuildCounts k = SkidBuild(*s, vertices, indices, vertexCapacity, indexCapacity);
    // Skid counts as empty when it has no triangles, while Profiler and XMen are judged by their
    // vertices.
    if (k.triangleCount == 0) return 0;
    out.vertexCount = k.vertexCount;
    out.triangleCount = k.triangleCount;
    out.indexCount = k.indexCount();
  } else if (const mpt_Profiler* p = ProfilerData()) {
    const ProfilerBuildCounts k = ProfilerBuild(*p, vertices, indices, vertexCapacity, indexCapacity);
    if (k.vertexCount == 0) return 0;
    out.vertexCount = k.vertexCount;
    out.triangleCount = k.triangleCount;
    out.indexCount = k.indexCount();
  } else if (mpt_XMen* x = XMenData()) {
    const XMenBuildCounts k = XMenBuild(*x, vertices, indices, vertexCapacity, indexCapacity);
    if (k.vertexCount == 0) return 0;
    out.vertexCount = k.vertexCount;
    out.triangleCount = k.triangleCount;
    out.indexCount = k.indexCount();
  } else {
    return 0;
  }
  // The stamp is set only after something was written, so an attempt that returned 0 can be
  // repeated within the same frame.
  builtStamp = frameStamp;
  // Written may be null. It is filled only on success, so after a 0 it still holds what the caller
  // put there.
  if (written) *written = out;
  return 1;
}

}  // namespace zev
