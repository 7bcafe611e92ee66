/*
 * Carries out calls that name sounds by handle, descriptor or index on the running sound engine.
 * The engine is looked up through its global pointer and a handle is resolved again on each call,
 * so callers may keep a handle after its sound has gone: setters then do nothing and getters give
 * a neutral value. File-local helpers hold the shared steps, such as walking the object tables,
 * checking an object's kind before a cast, and turning one axis and a hint into an orientation.
 * Calls on microphones and groups go to the mixer, and calls on sources go to the source manager.
 */
#include "sound/aiimplementation.h"

#include <cmath>
#include <cstring>

#include "kernel/big/key.h"
#include "slib/auxbus.h"
#include "slib/activeinserts.h"
#include "slib/choicesound.h"
#include "slib/clustermanager.h"
#include "slib/clustersound.h"
#include "slib/configdescriptors.h"
#include "slib/engine.h"
#include "slib/handles.h"
#include "slib/levels.h"
#include "slib/mixdescriptors.h"
#include "slib/mixer.h"
#include "slib/prefetchcache.h"
#include "slib/soundbank.h"
#include "slib/sounddescriptor.h"
#include "slib/soundcontainer.h"
#include "slib/soundobject.h"
#include "slib/soundsourcemanager.h"
#include "slib/speakerlayouts.h"
#include "slib/wavedata.h"
#include "world/gao.h"

namespace slib {

com::ClassDescriptor g_AiImplementationDescriptor = com::MakeDescriptor<ai_Implementation>("slib::ai_Implementation");

namespace {

// The order every selection over the object tables visits them in.
constexpr TableIndex kAiWalkOrder[kTableCount] = {kTable512, kTable32, kTable64, kTable128};
// InstancePause and InstanceResume have to pass the same value, so that a resume matches the pause
// made here.
constexpr uint32_t kAiScriptPause = 0x800;
// Two bits in one mask: 0x4000000, which is kAiDrivenByParent, and 0x2. AiBelow spares an object
// that has either of them, while StopAll looks at the first bit only.
constexpr uint32_t kAiKeepChildren = 0x4000002;
constexpr uint32_t kAiDrivenByParent = 0x4000000;
constexpr uint32_t kAiOwnerGone = 14;
constexpr float kAiNoTime = 1e-7f;

Engine* AiEngine() { return g_Engine; }

// Also covers a missing engine, so callers need only one null check. A non-null result therefore
// proves that the engine exists.
SoundObject* AiFind(uint32_t handle) { return AiEngine() ? FindByHandle(handle) : nullptr; }

// Visits every object of the four tables, re-reading the count after each
// call, since stopping or destroying may remove objects.
template <class F>
void AiForEachObject(F f) {
  Engine* engine = AiEngine();
  if (!engine) return;
  for (TableIndex t : kAiWalkOrder)
    for (uint32_t i = 0; i < engine->GetTable(t).count; ++i) f(engine->GetTable(t).items[i]);
}

// Limits the value to 0 to 255: -5 becomes 0 and 300 becomes 255. As AiBelow compares strictly, a
// limit of 0 selects nothing and an object of priority 255 is never selected.
int32_t AiClampPriority(int32_t priority) { return priority < 0 ? 0 : (priority > 255 ? 255 : priority); }

// The stored priority is compared as an unsigned 16-bit number, so -1 counts as 65535 and is not
// below any clamped limit. An object whose priority equals the limit is not below it either.
bool AiBelow(SoundObject* o, int32_t priority) {
  return !(o->m_Flags & kAiKeepChildren) && static_cast<uint32_t>(static_cast<uint16_t>(o->m_Priority)) <
                                                   static_cast<uint32_t>(priority);
}

// Gives 0 for a null object or one without a descriptor, so callers can compare kinds without
// checks of their own.
uint32_t AiKind(const SoundObject* o) { return o && o->m_pDescriptor ? o->m_pDescriptor->GetKind() : 0; }

// A handle can name any sort of sound object, so the kind has to be checked before the
// static_cast, which checks nothing itself.
ClusterSound* AiCluster(uint32_t handle) {
  SoundObject* o = AiFind(handle);
  return AiKind(o) == ClusterDescriptor::kKind ? static_cast<ClusterSound*>(o) : nullptr;
}

// The nine floats are three rows in sequence, so row 2 is copied from elements 6 to 8.
void AiRow(const float rows[9], uint32_t row, float out[3]) { std::memcpy(out, rows + 3 * row, 3 * sizeof(float)); }

void AiSet(float out[3], float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// A handle without an object gives (0, 1, 0) whichever row was asked for. AiMicroRow differs in
// that its caller chooses the fallback.
void AiInstanceRow(uint32_t handle, uint32_t row, float out[3]) {
  if (SoundObject* o = AiFind(handle))
    AiRow(o->m_Orientation, row, out);
  else
    AiSet(out, 0.0f, 1.0f, 0.0f);
}

// The builder function makes all three rows from one axis and a hint, so setting one axis replaces
// the whole orientation. Nothing is computed when the handle has no object.
void AiOrient(uint32_t handle, void (*make)(const float*, const float*, float*), const float a[3],
              const float h[3]) {
  SoundObject* o = AiFind(handle);
  if (!o) return;
  float rows[9];
  make(a, h, rows);
  o->SetOrientation(rows);
}

Mixer* AiMixer() { return AiEngine() ? AiEngine()->GetMixer() : nullptr; }

// Does the same as AiOrient for a microphone, where an index takes the place of a handle and has
// to be below kMicroCount.
void AiMicroOrient(uint32_t micro, void (*make)(const float*, const float*, float*), const float a[3],
                   const float h[3]) {
  Mixer* mixer = AiMixer();
  if (!mixer || micro >= Mixer::kMicroCount) return;
  float rows[9];
  make(a, h, rows);
  mixer->SetMicroOrientation(micro, rows);
}

// The fallback x, y, z is used both without a mixer and for an index out of range, so out is
// always written.
void AiMicroRow(uint32_t micro, uint32_t row, float out[3], float x, float y, float z) {
  const Mixer* mixer = AiMixer();
  if (!mixer || micro >= Mixer::kMicroCount) {
    AiSet(out, x, y, z);
    return;
  }
  AiRow(mixer->GetMicro(micro).orientation, row, out);
}

}  // namespace

// Clears the selection only if it is the given value, and returns what is selected afterwards.
// With 5 selected, clearing 3 returns 5 and clearing 5 returns 0.
uint32_t ai_Implementation::ClearSelection(uint32_t value) {
  if (value == m_Selection) m_Selection = 0;
  return m_Selection;
}

void ai_Implementation::StopDescriptorForOwner(SoundDescriptor* descriptor, Gao* owner) {
  if (!descriptor) return;
  // Sounds are matched by key and not by pointer, so one started from another descriptor object
  // with the same key is stopped too. The copy means that the walk does not need the descriptor
  // again.
  const big::Key key = descriptor->m_Key;
  AiForEachObject([&](SoundObject* o) {
    if (o->m_pDescriptor && o->m_pDescriptor->m_Key == key && o->GetOwnerObject() == owner)
      o->RequestState(SoundObject::kStop);
  });
}

void ai_Implementation::StopAllUnderPriority(int32_t priority) {
  const int32_t limit = AiClampPriority(priority);
  AiForEachObject([&](SoundObject* o) {
    if (AiBelow(o, limit)) o->Stop();
  });
}

// Objects driven by a parent are skipped. Objects that only have bit 0x2 are stopped here,
// although the calls with a priority spare them.
void ai_Implementation::StopAll() {
  AiForEachObject([&](SoundObject* o) {
    if (!(o->m_Flags & kAiDrivenByParent)) o->Stop();
  });
}

// Unlike the stop calls, this one needs an engine that has been started, not just one that exists.
void ai_Implementation::DestroyAllUnderPriority(int32_t priority) {
  Engine* engine = AiEngine();
  if (!engine || !engine->IsStarted()) return;
  const int32_t limit = AiClampPriority(priority);
  engine->PurgeFinished(false);
  // Each table is walked twice: first the children of every object to be destroyed are detached,
  // then the objects are destroyed. In a single walk, an object could be destroyed while a later
  // one in the table was still attached to its children.
  for (TableIndex t : kAiWalkOrder) {
    for (uint32_t i = 0; i < engine->GetTable(t).count; ++i)
      if (AiBelow(engine->GetTable(t).items[i], limit)) engine->GetTable(t).items[i]->DetachChildren();
    for (uint32_t i = 0; i < engine->GetTable(t).count; ++i) {
      SoundObject* o = engine->GetTable(t).items[i];
      // A destroyed object can still be in its table, so the state check keeps Destroy from being
      // called on it again.
      if (AiBelow(o, limit) && o->m_State != SoundObject::kDestroyed) o->Destroy();
    }
  }
  engine->PurgeFinished(false);
}

void ai_Implementation::SetLayoutWord(uint32_t value) {
  if (SpeakerLayouts* layouts = AiEngine() ? AiEngine()->GetSpeakerLayouts() : nullptr)
    if (SpeakerLayout* main = layouts->Get(SpeakerLayouts::kMain)) main->m_Spare = value;
}

// The two parts are independent: without a main layout the buses are still muted. Any nonzero
// value counts as on, and the layout's m_OutputNumber receives 1 or 0 from it.
void ai_Implementation::MuteAuxBuses(uint32_t on) {
  if (SpeakerLayouts* layouts = AiEngine() ? AiEngine()->GetSpeakerLayouts() : nullptr)
    if (SpeakerLayout* main = layouts->Get(SpeakerLayouts::kMain)) main->m_OutputNumber = on != 0;
  if (Engine* engine = AiEngine())
    for (uint32_t i = 0; i < Engine::kAuxBusCount; ++i)
      if (AuxBus* bus = engine->GetAuxBus(i)) bus->SetMuted(on != 0);
}

SoundDescriptor* ai_Implementation::FindLoadedSound(uint32_t key) {
  return AiEngine() ? AiEngine()->FindDescriptor(key) : nullptr;
}

// Sample count over sample rate, in seconds: 48000 samples at a rate of 24000 last 2.0. A
// descriptor without wave data and a rate of 0 both give 0, the latter to avoid a division by
// zero.
float ai_Implementation::GetSoundDuration(SoundDescriptor* descriptor) {
  const WaveData* wave = descriptor ? descriptor->GetWaveData() : nullptr;
  if (!wave || !wave->sampleRate) return 0.0f;
  return static_cast<float>(wave->sampleCount) / static_cast<float>(wave->sampleRate);
}

// Only a choice sound has a switch variable, so the kind is checked before the cast and -1 is the
// answer for all others.
int32_t ai_Implementation::GetChoiceSwitchVariable(SoundDescriptor* descriptor) {
  if (!descriptor || descriptor->GetKind() != ChoiceDescriptor::kKind) return -1;
  return static_cast<ChoiceDescriptor*>(descriptor)->GetSwitchVariable();
}

void ai_Implementation::PrefetchRequest(SoundDescriptor* descriptor) {
  SoundPrefetchCache* cache = AiEngine() ? AiEngine()->GetPrefetchCache() : nullptr;
  if (descriptor && cache) cache->Request(descriptor);
}

void ai_Implementation::PrefetchDestroy(SoundDescriptor* descriptor) {
  SoundPrefetchCache* cache = AiEngine() ? AiEngine()->GetPrefetchCache() : nullptr;
  if (descriptor && cache) cache->Release(descriptor, false);
}

// Also false for a null descriptor or without a cache, so a caller that waits for true cannot tell
// these cases from a prefetch still under way.
bool ai_Implementation::PrefetchIsDone(SoundDescriptor* descriptor) {
  SoundPrefetchCache* cache = AiEngine() ? AiEngine()->GetPrefetchCache() : nullptr;
  return descriptor && cache && cache->IsDone(descriptor);
}

bool ai_Implementation::SwitchVariableIsValid(uint32_t variable) {
  return AiEngine() && AiEngine()->GetSwitchTable()->IsValid(variable);
}

// Variables from 255 up are refused. Values are stored in one byte, so only the low eight bits
// survive: 300 is stored as 44.
void ai_Implementation::SwitchSetValue(Gao* scope, uint32_t variable, uint32_t value) {
  if (!AiEngine() || variable >= 255) return;
  AiEngine()->GetSwitchTable()->SetValue(scope, variable, static_cast<uint8_t>(value));
}

// Without an engine the result is 0, which looks the same as a stored 0; SwitchVariableIsValid can
// be asked first.
uint8_t ai_Implementation::SwitchGetValue(Gao* scope, uint32_t variable) {
  return AiEngine() ? AiEngine()->GetSwitchTable()->GetValue(scope, variable) : 0;
}

// A handle that is not a cluster gives 0 and registers nothing.
int32_t ai_Implementation::ClusterRegisterElement(uint32_t instance, const float position[3], int32_t value) {
  ClusterSound* cluster = AiCluster(instance);
  return cluster ? cluster->RegisterElement(position, value) : 0;
}

void ai_Implementation::ClusterUpdateElement(uint32_t instance, int32_t element, const float position[3],
                                             int32_t value) {
  if (ClusterSound* cluster = AiCluster(instance)) cluster->UpdateElement(element, position, value);
}

void ai_Implementation::ClusterUnregisterElement(uint32_t instance, int32_t element) {
  if (ClusterSound* cluster = AiCluster(instance)) cluster->UnregisterElement(element);
}

void ai_Implementation::ClusterSetReferenceMicro(int32_t micro) {
  if (ClusterManager* manager = AiEngine() ? AiEngine()->GetClusterManager() : nullptr)
    manager->SetReferenceMicro(micro);
}

// Starts a sound and returns its handle, or 0 when the descriptor or engine is missing or the
// engine creates no object. The priority comes from the descriptor and not from the caller.
uint32_t ai_Implementation::Play(SoundDescriptor* descriptor, uint32_t f, Callback callback, void* userData,
                                 Gao* source) {
  Engine* engine = AiEngine();
  if (!descriptor || !engine) return 0;
  // The caller's bits are renumbered for the engine, and 0x20 is always set. Bit 0x1 works in
  // reverse: it is its absence that adds kCreateKeep. So f = 0 gives 0x20 | kCreateKeep, and f =
  // 0xD gives 0x24 | kCreateLoop.
  const uint32_t flags = 0x20 | ((f & 0x8) ? 0x4 : 0) | ((f & 0x4) ? kCreateLoop : 0) | ((f & 0x1) ? 0 : kCreateKeep) |
                         ((f & 0x20) ? 0x10 : 0);
  SoundObject* object = engine->CreateSound(descriptor, flags, static_cast<uint32_t>(descriptor->GetPriority()),
                                            callback, userData, source);
  return object ? AllocHandle(object) : 0;
}

void ai_Implementation::InstanceStop(uint32_t instance) {
  if (SoundObject* o = AiFind(instance)) o->RequestState(SoundObject::kStop);
}

void ai_Implementation::InstancePause(uint32_t instance) {
  if (SoundObject* o = AiFind(instance)) o->Pause(kAiScriptPause);
}

void ai_Implementation::InstanceResume(uint32_t instance) {
  if (SoundObject* o = AiFind(instance)) o->Resume(kAiScriptPause);
}

// Several status bits can be set at once, so the order of the tests decides: 4 wins over 8, then
// 2, then 1. A status of 3 therefore gives 4, and 5 gives 5. A missing object gives 1, the same as
// an object with none of these bits.
uint32_t ai_Implementation::InstanceGetStatus(uint32_t instance) {
  SoundObject* o = AiFind(instance);
  if (!o) return 1;
  const uint32_t s = o->GetSoundStatus();
  if (s & 4) return 5;
  if (s & 8) return 2;
  if (s & 2) return 4;
  if (s & 1) return 3;
  return 1;
}

bool ai_Implementation::InstanceIsLeafPlayer(uint32_t instance) {
  SoundObject* o = AiFind(instance);
  return o && o->IsLeafPlayer();
}

float ai_Implementation::InstanceGetPlayTime(uint32_t instance, bool absolute) {
  SoundObject* o = AiFind(instance);
  return o ? o->GetPlayTime(absolute) : 0.0f;
}

// Accepts times from 0 up to but not including the duration; anything else is ignored and not
// clamped. A sound of duration 0 accepts no seek at all, and a NaN fails both comparisons.
void ai_Implementation::InstanceSetSeekTime(uint32_t instance, float seconds) {
  SoundObject* o = AiFind(instance);
  if (o && seconds >= 0.0f && seconds < o->GetDuration()) o->SetSeekTime(seconds);
}

void ai_Implementation::InstanceActivateInsert(uint32_t instance, uint32_t index, bool on) {
  if (SoundObject* o = AiFind(instance)) o->ActivateInsert(index, on);
}

// One index space covers two sets of parameters. An index in the global range writes the shared
// values and ignores the instance, so it works even with a handle that names nothing.
void ai_Implementation::InstanceSetParam(uint32_t instance, uint32_t index, float value) {
  if (index >= kGlobalParamFirst && index < kGlobalParamFirst + kGlobalParamCount) {
    GetGlobalParams()[index - kGlobalParamFirst] = value;
    return;
  }
  // The range has to be checked before the subtraction below, as an unsigned index less than
  // kInstanceParamFirst would wrap to a huge slot number.
  if (index < kInstanceParamFirst || index >= kInstanceParamFirst + SoundObject::kParamCount) return;
  if (SoundObject* o = AiFind(instance)) o->SetParam(index - kInstanceParamFirst, value);
}

// Uses the same two ranges as InstanceSetParam. The value is read straight from the object's
// array, so the range check here is what keeps the slot within it.
float ai_Implementation::InstanceGetParam(uint32_t instance, uint32_t index) {
  if (index >= kGlobalParamFirst && index < kGlobalParamFirst + kGlobalParamCount)
    return GetGlobalParams()[index - kGlobalParamFirst];
  if (index < kInstanceParamFirst || index >= kInstanceParamFirst + SoundObject::kParamCount) return 0.0f;
  SoundObject* o = AiFind(instance);
  return o ? o->m_Params[index - kInstanceParamFirst] : 0.0f;
}

void ai_Implementation::InstanceSetOwner(uint32_t instance, Gao* owner, bool bindPosition, bool bindOrientation,
                                         int32_t bone) {
  SoundObject* o = AiFind(instance);
  if (!o || !owner) return;
  // An owner already queued for destruction must not gain a new binding. The engine is sent the
  // owner-gone event for it instead, and the instance stays unbound. AiEngine() cannot be null
  // here, since AiFind found an object.
  if (owner->mu32_StateFlags & Gao::kStateDestroyQueued) {
    AiEngine()->OnOwnerEvent(kAiOwnerGone, owner, 1);
    return;
  }
  // Position and orientation are bound separately, and the bone applies only to what is bound.
  // With position alone and bone 6, the position follows the owner at 6 while the orientation gets
  // null and kOwnTransform. The owner itself is set in every case.
  o->BindToOwner(owner, bindPosition ? owner : nullptr, bindPosition ? bone : SoundObject::kOwnTransform,
                 bindOrientation ? owner : nullptr, bindOrientation ? bone : SoundObject::kOwnTransform);
}

Gao* ai_Implementation::InstanceGetOwner(uint32_t instance) {
  SoundObject* o = AiFind(instance);
  return o ? o->GetOwnerObject() : nullptr;
}

// Writes zeros for a missing object, so out is always filled.
void ai_Implementation::InstanceGetPosition(uint32_t instance, float out[3]) {
  if (SoundObject* o = AiFind(instance))
    o->GetWorldPosition(out);
  else
    AiSet(out, 0.0f, 0.0f, 0.0f);
}

void ai_Implementation::InstanceSetPosition(uint32_t instance, const float position[3]) {
  if (SoundObject* o = AiFind(instance)) o->SetPosition(position);
}

void ai_Implementation::InstanceSetSight(uint32_t instance, const float sight[3], const float hint[3]) {
  AiOrient(instance, &OrientationFromSight, sight, hint);
}
// Rows are numbered 0 for horizon, 1 for sight and 2 for banking. The microphone getters use the
// same numbers, so a change to this order has to be made in both places.
void ai_Implementation::InstanceGetSight(uint32_t instance, float out[3]) { AiInstanceRow(instance, 1, out); }
void ai_Implementation::InstanceSetBanking(uint32_t instance, const float banking[3], const float hint[3]) {
  AiOrient(instance, &OrientationFromBanking, banking, hint);
}
void ai_Implementation::InstanceGetBanking(uint32_t instance, float out[3]) { AiInstanceRow(instance, 2, out); }
void ai_Implementation::InstanceSetHorizon(uint32_t instance, const float horizon[3], const float hint[3]) {
  AiOrient(instance, &OrientationFromHorizon, horizon, hint);
}
void ai_Implementation::InstanceGetHorizon(uint32_t instance, float out[3]) { AiInstanceRow(instance, 0, out); }

void ai_Implementation::InstanceEnableMarkers(uint32_t instance, bool on) {
  if (SoundObject* o = AiFind(instance)) o->EnableMarkers(false, on);
}

// A missing object gives -1, which keeps it apart from a sound that reports 0 markers.
int32_t ai_Implementation::InstanceGetMarkers(uint32_t instance, int32_t* name, int32_t* number) {
  SoundObject* o = AiFind(instance);
  return o ? static_cast<int32_t>(o->GetMarkers(name, number)) : -1;
}

// Returns the object itself and not a handle, so the pointer is good only as long as the object
// lives.
SoundObject* ai_Implementation::InstanceTag(uint32_t instance) {
  SoundObject* o = AiFind(instance);
  if (!o) return nullptr;
  o->m_Flags |= 0x20;
  o->m_Tag = 6;
  return o;
}

// The name is exactly four characters without a terminator, and it is both input and output.
// Afterwards it holds the word that InstanceGetMarkers left, so the caller's text is overwritten
// even if nothing was found: "Hit1" comes back as "hit1" when the handle has no object.
int32_t ai_Implementation::InstanceGetMarkersByName(uint32_t instance, char name[4], int32_t* number) {
  char lower[4];
  for (int i = 0; i < 4; ++i) lower[i] = (name[i] >= 'A' && name[i] <= 'Z') ? char(name[i] - 'A' + 'a') : name[i];
  int32_t word = 0;
  // Copying the bytes keeps their order in memory and makes no demand on the alignment of the
  // caller's array, which a pointer cast would.
  std::memcpy(&word, lower, 4);
  const int32_t count = InstanceGetMarkers(instance, &word, number);
  std::memcpy(name, &word, 4);
  return count;
}

namespace {

// Sources act on the sources insert of a sound container (kind 3).
SoundContainer* AiContainer(uint32_t handle) {
  // The kind check has to come before the cast, since only kind 3 is a SoundContainer. Source
  // calls on any other sound do nothing.
  SoundObject* o = AiFind(handle);
  return o && o->m_pDescriptor && o->m_pDescriptor->GetKind() == 3 ? static_cast<SoundContainer*>(o) : nullptr;
}

// A null position is accepted and becomes a default-constructed vector, so the source calls may be
// given no position.
mth::Vector3 AiVector(const float* v) { return v ? mth::Vector3(v[0], v[1], v[2]) : mth::Vector3(); }

SoundSourceManager* AiSources() { return AiEngine() ? AiEngine()->GetSourceManager() : nullptr; }

// Settings by id: 0 navigation filter, 13 maximum bends and 34 the
// blocked cap as integers; 2 the update period and 1, 3 to 12 and 14 the
// listener height offset as floats.
int32_t AiIntegerWord(uint32_t id) {
  if (id == 0) return kPropFilter;
  if (id == 13) return kPropMaxBends;
  if (id == 34) return kPropBlockedCap;
  return -1;
}

int32_t AiFloatWord(uint32_t id) {
  if (id == 2) return kPropUpdatePeriod;
  // All these ids share one word: a value set through id 3 is read back through id 12, and the
  // last one written counts.
  if (id == 1 || (id >= 3 && id <= 12) || id == 14) return kPropListenerHeight;
  return -1;
}

}  // namespace

void ai_Implementation::InstanceAddSourcePosition(uint32_t instance, const float* position) {
  if (SoundContainer* c = AiContainer(instance)) c->AddSourceVec(AiVector(position));
}

void ai_Implementation::InstanceAddSourceObject(uint32_t instance, Gao* object) {
  if (SoundContainer* c = AiContainer(instance)) c->AddSource(object);
}

void ai_Implementation::InstanceRemoveSourcePosition(uint32_t instance, const float* position) {
  if (SoundContainer* c = AiContainer(instance)) c->RemoveSourceVec(AiVector(position));
}

void ai_Implementation::InstanceRemoveSourceObject(uint32_t instance, Gao* object) {
  if (SoundContainer* c = AiContainer(instance)) c->RemoveSource(object);
}

bool ai_Implementation::InstanceHasSourcePosition(uint32_t instance, const float* position) {
  const SoundContainer* c = AiContainer(instance);
  // The search gives an index, so 0 is a hit and only a negative result means that the source is
  // absent.
  return c && c->HasSourceVec(AiVector(position)) >= 0;
}

bool ai_Implementation::InstanceHasSourceObject(uint32_t instance, Gao* object) {
  const SoundContainer* c = AiContainer(instance);
  return c && c->HasSource(object) >= 0;
}

void ai_Implementation::InstanceClearSources(uint32_t instance) {
  if (SoundContainer* c = AiContainer(instance)) c->ClearSources();
}

void ai_Implementation::SourceManagerEnable(uint32_t on) {
  if (SoundSourceManager* m = AiSources()) m->SetEnabled(on != 0);
}

// Words are stored unsigned, so -1 is kept as 0xFFFFFFFF and SourceManagerGetInteger casts it
// back. An unknown id changes nothing.
void ai_Implementation::SourceManagerSetInteger(uint32_t id, int32_t value) {
  const int32_t word = AiIntegerWord(id);
  if (SoundSourceManager* m = AiSources(); m && word >= 0) m->Config().words[word] = static_cast<uint32_t>(value);
}

// The word receives the bits of the float, not its value: 1.5 is stored as 0x3FC00000, where an
// assignment would convert it to 1.
void ai_Implementation::SourceManagerSetFloat(uint32_t id, float value) {
  const int32_t word = AiFloatWord(id);
  if (SoundSourceManager* m = AiSources(); m && word >= 0)
    std::memcpy(&m->Config().words[word], &value, sizeof(value));
}

// 0 is returned for an unknown id and without a manager as well, so it does not prove that a
// setting is 0.
int32_t ai_Implementation::SourceManagerGetInteger(uint32_t id) {
  const int32_t word = AiIntegerWord(id);
  const SoundSourceManager* m = AiSources();
  return m && word >= 0 ? static_cast<int32_t>(m->ConfigWord(static_cast<uint32_t>(word))) : 0;
}

float ai_Implementation::SourceManagerGetFloat(uint32_t id) {
  const int32_t word = AiFloatWord(id);
  const SoundSourceManager* m = AiSources();
  return m && word >= 0 ? m->ConfigFloat(static_cast<uint32_t>(word)) : 0.0f;
}

void ai_Implementation::SourceManagerSetReferenceObject(Gao* object) {
  if (SoundSourceManager* m = AiSources()) m->SetReferenceObject(object);
}

void ai_Implementation::SourceManagerSetReferencePosition(const float* position) {
  if (SoundSourceManager* m = AiSources()) m->SetReferencePosition(AiVector(position));
}

void ai_Implementation::SourceManagerAddLingeringSource(Gao* object, int32_t bone) {
  if (SoundSourceManager* m = AiSources()) m->RegisterLingeringSource(object, static_cast<uint32_t>(bone));
}

float ai_Implementation::InstanceGetDuration(uint32_t instance) {
  SoundObject* o = AiFind(instance);
  return o ? o->GetDuration() : 0.0f;
}

uint32_t ai_Implementation::GetBankCount(const SoundBank* bank) { return bank ? bank->GetCount() : 0; }

SoundDescriptor* ai_Implementation::GetBankItem(const SoundBank* bank, uint32_t index) {
  return bank ? bank->GetEntry(index) : nullptr;
}

// The flags arrive in the script's numbering and have to be converted before the bank sees them.
// Both banks are needed, as the other one is passed by reference.
void ai_Implementation::BankMerge(SoundBank* bank, SoundBank* other, uint32_t scriptFlags) {
  if (bank && other) bank->Merge(*other, BankMergeFlagsFromScript(scriptFlags));
}

void ai_Implementation::BankUnmerge(SoundBank* bank) {
  if (bank) bank->Unmerge();
}

void ai_Implementation::MicroSetHorizon(uint32_t micro, const float horizon[3], const float hint[3]) {
  AiMicroOrient(micro, &OrientationFromHorizon, horizon, hint);
}
// Each microphone getter falls back to its own row of the identity matrix, so the three together
// always describe a valid orientation.
void ai_Implementation::MicroGetHorizon(uint32_t micro, float out[3]) { AiMicroRow(micro, 0, out, 1, 0, 0); }
void ai_Implementation::MicroSetSight(uint32_t micro, const float sight[3], const float hint[3]) {
  AiMicroOrient(micro, &OrientationFromSight, sight, hint);
}
void ai_Implementation::MicroGetSight(uint32_t micro, float out[3]) { AiMicroRow(micro, 1, out, 0, 1, 0); }
void ai_Implementation::MicroSetBanking(uint32_t micro, const float banking[3], const float hint[3]) {
  AiMicroOrient(micro, &OrientationFromBanking, banking, hint);
}
void ai_Implementation::MicroGetBanking(uint32_t micro, float out[3]) { AiMicroRow(micro, 2, out, 0, 0, 1); }

void ai_Implementation::MicroSetPosition(uint32_t micro, const float position[3]) {
  if (Mixer* mixer = AiMixer(); mixer && micro < Mixer::kMicroCount) mixer->SetMicroPosition(micro, position);
}

// Without a mixer or with an index out of range, out keeps what the caller put there, so a caller
// that needs a default has to set it beforehand.
void ai_Implementation::MicroGetPosition(uint32_t micro, float out[3]) {
  const Mixer* mixer = AiMixer();
  if (mixer && micro < Mixer::kMicroCount) std::memcpy(out, mixer->GetMicro(micro).position, 3 * sizeof(float));
}

void ai_Implementation::MicroAttachObject(uint32_t micro, Gao* object) {
  if (Mixer* mixer = AiMixer(); mixer && micro < Mixer::kMicroCount) mixer->AttachMicro(micro, object);
}

void ai_Implementation::SetGroupLevel(uint32_t group, int32_t millibels) {
  if (Mixer* mixer = AiMixer()) mixer->SetGroupOffset(group, millibels);
}

// Only the level in whole millibels is stored, so a gain read back through GetGroupGain can differ
// slightly from the one that was set.
void ai_Implementation::SetGroupGain(uint32_t group, float gain) { SetGroupLevel(group, GainToMillibels(gain)); }

// Without a mixer the level is 0, and GetGroupGain then returns the gain that belongs to 0
// millibels.
int32_t ai_Implementation::GetGroupLevel(uint32_t group) {
  const Mixer* mixer = AiMixer();
  return mixer ? mixer->GetGroupOffset(group) : 0;
}

float ai_Implementation::GetGroupGain(uint32_t group) { return MillibelsToGain(GetGroupLevel(group)); }

bool ai_Implementation::IsInsertActive(uint32_t groupMask, uint32_t value) {
  const ActiveInserts* inserts = AiEngine() ? AiEngine()->GetActiveInserts() : nullptr;
  return inserts && inserts->IsActive(groupMask, value);
}

}  // namespace slib
