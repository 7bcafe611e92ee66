/*
 * Answers the engine's particle calls by turning its opaque handles back into visuals, generators
 * and particle systems and working on those objects. Plain settings are written straight into the
 * object, while emitter commands are packed with a payload and go through ServiceRun, which
 * prefers the queue of the generator's own renderer. Particle systems are counted in one of two
 * places, the preloader or the system itself, and both the add and the release call ask
 * HeldByPreloader which one applies. The parameter getters read the generator and its model
 * through numeric codes, with one packed index naming both a particle type and a force slot.
 */
#include "core/frame/particleservice.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "effects/particlegenerator.h"
#include "effects/particlesystem.h"
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "effects/particlevisual.h"
#include "visuals/visualinstance.h"
#include "kernel/big/preloader.h"
#include "kernel/math/transform.h"

namespace zev {

namespace {

// The handles the engine holds for the service's objects, turned back into
// them (and made from them) here only.
Zev_PARticule* VisualOf(renderer::ParticleVisualHandle* visual) { return reinterpret_cast<Zev_PARticule*>(visual); }
// A null handle converts to a null pointer, so callers may convert first and test the result
// afterwards.
ParticleGenerator* GeneratorOf(renderer::EmitterHandle* emitter) { return reinterpret_cast<ParticleGenerator*>(emitter); }
const ParticleGenerator* GeneratorOf(const renderer::EmitterHandle* emitter) {
  return reinterpret_cast<const ParticleGenerator*>(emitter);
}
ParticleSystem* SystemOf(renderer::ParticleSystemHandle* system) { return reinterpret_cast<ParticleSystem*>(system); }
const ParticleSystem* SystemOf(const renderer::ParticleSystemHandle* system) {
  return reinterpret_cast<const ParticleSystem*>(system);
}
renderer::ParticleSystemHandle* SystemHandleOf(ParticleSystem* system) {
  return reinterpret_cast<renderer::ParticleSystemHandle*>(system);
}

// Queued for the render thread of the generator's renderer; run at once
// when no renderer takes it.
bool ServiceRun(ParticleGenerator* g, DeferredCall& header) {
  Renderer* renderer = g->GetRenderer();
  if (renderer && renderer->PushCommand(&header)) return true;
  // Execute reports success as 0; the comparison turns that into the same bool that an accepted
  // push gives.
  return g->Execute(&header) == 0;
}

// The command is a local of this call, so whatever takes the header cannot keep a pointer to it
// after the return.
bool ServiceRun(ParticleGenerator* g, uint32_t kind, const void* payload, uint32_t bytes) {
  ParticleCommand command = ParticleGenerator::MakeCommand(g, kind, payload, bytes);
  return ServiceRun(g, command.header);
}

// The model's type of an index (its bits above the low byte count from 1)
// and its force slot (the low byte, from 1); null or kForceSlots when out
// of range.
const ParticleType* TypeOf(const ParticleSystem& m, uint32_t index) {
  // Index 0x0203 gives n = 2 and so type 1, counted from 0. An index below 0x100 has no type part
  // and gives null, which the getters answer with 0.
  const uint32_t n = index >> 8;
  return n >= 1 ? m.GetType(n - 1) : nullptr;
}
// Systems whose emitters draw through visual instances of their own.
constexpr uint32_t kOwnInstancesClass = 2;

// A count above zero is the sign that the preloader owns the system. Without a preloader the
// answer is false and the system's own count is used.
bool HeldByPreloader(ParticleSystem* system) { return loa::g_pInterface && loa::g_pInterface->GetRefCount(system) > 0; }

// Index 0x0203 has the low byte 3 and gives slot 2. A low byte of 0 or one above kForceSlots gives
// kForceSlots itself, so callers must test the slot against that limit before they index
// ma_Forces.
uint32_t SlotOf(uint32_t index) {
  const uint32_t s = index & 0xFF;
  return s >= 1 && s <= ParticleSystem::kForceSlots ? s - 1 : ParticleSystem::kForceSlots;
}

}  // namespace

com::ClassDescriptor g_ParticleServiceDescriptor{"renderer::Particles", nullptr, static_cast<uint32_t>(sizeof(ParticleService)),
                                                 nullptr, nullptr, nullptr};

com::ClassDescriptor* ParticleService::GetClassDescriptor() const { return &g_ParticleServiceDescriptor; }

renderer::ParticleVisualHandle* ParticleService::CreateParticleVisual() {
  // Other subsystems make particle visuals through here: each is shown by
  // the renderer that made the service.
  RenderContext* context = mp_Renderer ? &mp_Renderer->GetContext() : nullptr;
  // A failed allocation becomes a null handle, which the other visual calls here accept and
  // ignore.
  return reinterpret_cast<renderer::ParticleVisualHandle*>(new (std::nothrow) Zev_PARticule(context));
}

// Takes the instance out of the scene of the visual's own renderer, which need not be the renderer
// this service was made with, and then frees the visual.
void ParticleService::DestroyParticleVisual(renderer::ParticleVisualHandle* visual) {
  Zev_PARticule* v = VisualOf(visual);
  if (!v) return;
  // Out of the cells while the instance is still whole: the cells' own
  // removal looks at what kind of instance leaves.
  RendererServices::LeaveScene(v->GetRenderer(), &v->particleInstance);
  delete v;
}

// The instance is a member of the visual, so the returned handle is good only until
// DestroyParticleVisual.
renderer::InstanceHandle* ParticleService::GetParticleInstance(renderer::ParticleVisualHandle* visual) {
  return visual ? InstanceHandleOf(&VisualOf(visual)->particleInstance) : nullptr;
}

// Has to run before SetVisualEmitter, which refuses a slot at or above the visual's emitterCount.
bool ParticleService::SetVisualEmitterCount(renderer::ParticleVisualHandle* visual, uint32_t count) {
  return visual && VisualOf(visual)->ResizeEmitters(count);
}

// Stores the bare pointer and takes no ownership; a null emitter handle empties the slot.
void ParticleService::SetVisualEmitter(renderer::ParticleVisualHandle* visual, uint32_t slot, renderer::EmitterHandle* emitter) {
  Zev_PARticule* v = VisualOf(visual);
  if (!v || slot >= v->emitterCount) return;
  v->emitters[slot] = GeneratorOf(emitter);
  // A changed emitter makes the visual's bounds stale, so they are marked here.
  v->boundsDirty = 1;
}

void ParticleService::RefreshVisualBounds(renderer::ParticleVisualHandle* visual) {
  if (Zev_PARticule* v = VisualOf(visual)) v->QueueRefreshBounds();
}

// Writes the same field as SetVisualSizeFactor, so the later of the two calls decides the size.
void ParticleService::SetVisualSettings(renderer::ParticleVisualHandle* visual, int32_t, float factor) {
  // The stored word has no use in this renderer; the factor is the size
  // the particles draw at.
  if (Zev_PARticule* v = VisualOf(visual)) v->particleScale = factor;
}

void ParticleService::StartVisual(renderer::ParticleVisualHandle* visual) {
  if (Zev_PARticule* v = VisualOf(visual)) v->QueueStartTicking();
}

void ParticleService::SetVisualViewportVisibility(renderer::ParticleVisualHandle* visual, uint32_t value, uint32_t mask) {
  if (Zev_PARticule* v = VisualOf(visual)) v->SetVisibilityMask(value, mask);
}

void ParticleService::PostVisualPreviousPosition(renderer::ParticleVisualHandle* visual, const mth::Vector3& position) {
  if (Zev_PARticule* v = VisualOf(visual)) v->QueuePreviousPosition(position);
}

float ParticleService::GetVisualSizeFactor(renderer::ParticleVisualHandle* visual) { return visual ? VisualOf(visual)->particleScale : 0.0f; }

void ParticleService::SetVisualSizeFactor(renderer::ParticleVisualHandle* visual, float factor) {
  if (Zev_PARticule* v = VisualOf(visual)) v->particleScale = factor;
}

// The visual is handed to the generator's constructor unchecked, as null when the handle is null.
// A failed allocation gives a null emitter handle, which the emitter calls below treat as absent.
renderer::EmitterHandle* ParticleService::CreateEmitter(renderer::ParticleVisualHandle* visual) {
  return reinterpret_cast<renderer::EmitterHandle*>(new (std::nothrow) ParticleGenerator(VisualOf(visual)));
}

void ParticleService::DestroyEmitter(renderer::EmitterHandle* emitter) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return;
  // Release runs as a step of its own while the generator is still whole; the memory goes only
  // afterwards.
  g->Release();
  delete g;
}

bool ParticleService::SetEmitterSystem(renderer::EmitterHandle* emitter, renderer::ParticleSystemHandle* system) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return false;
  ParticleSystem* model = SystemOf(system);
  // The old model is detached only when the system really changes, so setting the same one again
  // skips the detach and goes straight to SetModel. A null system handle detaches the current
  // model and passes null on.
  if (g->model != model) g->Detach();
  return g->SetModel(model);
}

// The destination comes first in the parameters, but the copy is called on the source.
void ParticleService::CopyEmitter(renderer::EmitterHandle* to, const renderer::EmitterHandle* from) {
  if (to && from) GeneratorOf(from)->CopySettings(*GeneratorOf(to));
}

// Read directly from the generator, so the effect of a command that is still queued does not show
// yet.
uint8_t ParticleService::GetEmitterState(const renderer::EmitterHandle* emitter) { return emitter ? GeneratorOf(emitter)->emitState : 0; }

uint32_t ParticleService::GetEmitterLiveCount(const renderer::EmitterHandle* emitter) {
  return emitter ? GeneratorOf(emitter)->liveCount : 0;
}

// The position in the array is the contract with SetEmitterMultipliers: 0 base rate, 1 rate, 2
// life, 3 delay, then scale2 to scale4. A null emitter leaves the caller's array untouched.
void ParticleService::GetEmitterMultipliers(const renderer::EmitterHandle* emitter, float out[kMultipliers]) {
  const ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return;
  const float values[kMultipliers] = {g->baseRateScale, g->rateScale, g->lifeScale, g->delayScale,
                                      g->scale2,        g->scale3,    g->scale4};
  for (uint32_t i = 0; i < kMultipliers; ++i) out[i] = values[i];
}

// Must keep the same order as the getter, so that values read out can be written back unchanged.
// The fields are written at once and not through the command queue.
void ParticleService::SetEmitterMultipliers(renderer::EmitterHandle* emitter, const float values[kMultipliers]) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return;
  g->baseRateScale = values[0];
  g->rateScale = values[1];
  g->lifeScale = values[2];
  g->delayScale = values[3];
  g->scale2 = values[4];
  g->scale3 = values[5];
  g->scale4 = values[6];
}

renderer::MaterialListHandle* ParticleService::GetEmitterMaterialList(const renderer::EmitterHandle* emitter) {
  return emitter ? ListHandleOf(GeneratorOf(emitter)->materialList) : nullptr;
}

// A null target handle is passed on as a null link.
void ParticleService::LinkEmitter(renderer::EmitterHandle* emitter, uint32_t slot, renderer::EmitterHandle* target) {
  if (ParticleGenerator* g = GeneratorOf(emitter)) g->SetLink(slot, GeneratorOf(target));
}

// Lets through only the two commands that carry no payload. The setting commands need their
// arguments and have their own calls below.
bool ParticleService::PostEmitterCommand(renderer::EmitterHandle* emitter, uint32_t command) {
  if (!emitter || (command != ParticleGenerator::kCmdRefresh && command != ParticleGenerator::kCmdReset)) return false;
  return ServiceRun(GeneratorOf(emitter), command, nullptr, 0);
}

bool ParticleService::PostEmitterInt(renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, int32_t value) {
  if (!emitter) return false;
  // The payload is three words: code, index, value. A negative value keeps its bits, so -1 travels
  // as 0xFFFFFFFF.
  uint32_t p[3] = {code, index, static_cast<uint32_t>(value)};
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdSetInt, p, sizeof(p));
}

bool ParticleService::PostEmitterFloat(renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, float value) {
  if (!emitter) return false;
  uint32_t p[3] = {code, index, 0};
  // Copies the bits and not the number: 1.5 must travel as 0x3FC00000, where a cast to an integer
  // would send 1.
  std::memcpy(&p[2], &value, 4);
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdSetFloat, p, sizeof(p));
}

bool ParticleService::PostEmitterVector(renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, const mth::Vector3& value) {
  if (!emitter) return false;
  // Two words and three floats, 4 + 4 + 12 = 20 bytes, packed in the order code, index, value.
  uint8_t p[20];
  std::memcpy(p, &code, 4);
  std::memcpy(p + 4, &index, 4);
  std::memcpy(p + 8, &value, 12);
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdSetVector, p, sizeof(p));
}

// Uses a command struct of its own and fills the header by hand instead of calling MakeCommand.
// The argument offset points at the code, and the size covers the whole struct, so that the matrix
// is counted as part of the command.
bool ParticleService::PostEmitterMatrix(renderer::EmitterHandle* emitter, uint32_t code, const mth::Matrix44& value) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return false;
  ParticleMatrixCommand command{};
  command.header.m_Target = g;
  command.header.m_Operation = ParticleGenerator::kCmdSetMatrix;
  command.header.m_Kind = 1;
  command.header.m_ArgOffset = offsetof(ParticleMatrixCommand, code);
  command.header.m_Size = sizeof(ParticleMatrixCommand);
  command.code = code;
  std::memcpy(command.matrix, value.m, sizeof(command.matrix));
  return ServiceRun(g, command.header);
}

// Chooses whose material is instanced by the model's kind class. Class kOwnInstancesClass asks the
// first mesh instance, using the context of the service's renderer; any other class asks the
// generator. A generator without a model gives null.
renderer::MaterialHandle* ParticleService::CreateEmitterInstanceAnim(renderer::EmitterHandle* emitter, uint32_t material) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g || !g->model) return nullptr;
  if (g->model->Settings().mu32_KindClass == kOwnInstancesClass) {
    // Both the count and the array are tested, because a generator of this class may have no mesh
    // instances yet; the result is then null.
    VisualInstance* first = g->meshCount > 0 && g->meshInstances ? g->meshInstances[0] : nullptr;
    RenderContext* context = mp_Renderer ? &mp_Renderer->GetContext() : nullptr;
    return first ? MaterialHandleOf(first->RequestMaterialInstance(material, context)) : nullptr;
  }
  return MaterialHandleOf(g->GetInstanceMaterial(material));
}

bool ParticleService::PostEmitterEmitting(renderer::EmitterHandle* emitter, bool on) {
  if (!emitter) return false;
  // The first word holds the flags to set and the second the flags to clear: on sends {kEmitting,
  // 0}, off sends {0, kEmitting}.
  const uint32_t p[2] = {on ? ParticleGenerator::kEmitting : 0u, on ? 0u : ParticleGenerator::kEmitting};
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdChangeFlags, p, sizeof(p));
}

// With an invalid key, a null slot or no preloader nothing is requested and the slot keeps its old
// content. Otherwise the slot has to stay valid until the preloader has written it.
void ParticleService::RequestParticleSystem(uint32_t key, renderer::ParticleSystemHandle** slot) {
  if (key == big::InvalidKey || !slot || !loa::g_pInterface) return;
  // The preloader writes the loaded system's address into the slot.
  loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(slot), &ParticleSystem::LoadFromKey, 0, 0, false,
                                 big::InvalidKey);
}

void ParticleService::ReleaseParticleSystem(renderer::ParticleSystemHandle* system) {
  ParticleSystem* s = SystemOf(system);
  if (!s) return;
  if (HeldByPreloader(s)) {
    // The preloader only counts. When Release answers true the object is ours to delete.
    if (loa::g_pInterface->Release(s)) delete s;
    return;
  }
  // Unknown to the preloader: its last reference frees it.
  if (!s->DropExtraReference()) delete s;
}

void ParticleService::AddParticleSystemRef(renderer::ParticleSystemHandle* system) {
  ParticleSystem* s = SystemOf(system);
  if (!s) return;
  // Must make the same choice as ReleaseParticleSystem, or a reference would be added to one count
  // and taken from the other.
  if (HeldByPreloader(s))
    loa::g_pInterface->AddRef(s);
  else
    s->AddExtraReference();
}

// Returns null both when the allocation fails and when the stored data does not load; in the
// second case the half-made system is deleted here. On success the caller gives it back through
// ReleaseParticleSystem.
renderer::ParticleSystemHandle* ParticleService::CreateInlineParticleSystem(const renderer::InlineParticleSystem& stored) {
  ParticleSystem* system = new (std::nothrow) ParticleSystem();
  if (system && !system->LoadInline(stored)) {
    delete system;
    return nullptr;
  }
  return SystemHandleOf(system);
}

void ParticleService::PrepareParticleSystem(renderer::ParticleSystemHandle* system) {
  if (system) SystemOf(system)->Prepare();
}

// Decodes the index once, as type and as force slot, and lets the code decide which is used: 101
// to 105 read the type, 201 the slot, the low codes neither. A 0 may be a real value or stand for
// an unknown code, a missing model or an index out of range.
int32_t ParticleService::GetEmitterParamInt(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t index) {
  const ParticleGenerator* g = GeneratorOf(emitter);
  if (!g || !g->model) return 0;
  const ParticleSystem& m = *g->model;
  const ParticleSettings& ms = m.Settings();
  const ParticleType* type = TypeOf(m, index);
  const uint32_t slot = SlotOf(index);
  switch (code) {
    case 1: return static_cast<int32_t>(ms.mu32_ShapeCode);
    case 2: return static_cast<int32_t>(ms.mu32_AccelerationMode);
    case 4:
    case 5: return static_cast<int32_t>(ms.mu32_PARFlags);
    // This and code 11 come from the generator itself, while the other low codes read the model's
    // settings.
    case 6: return static_cast<int32_t>(g->capacity);
    case 11: return static_cast<int32_t>(g->activeLimit);
    case 7: return static_cast<int32_t>(m.GetTypeCount());
    case 8: return static_cast<int32_t>(ms.mu32_KindVariant);
    case 9: return ms.mu16_BurstCount;
    case 10: return static_cast<int32_t>(ms.mu32_KindClass);
    case 101: return type ? type->materialIndex : 0;
    case 102:
    case 103: return type ? type->typeFlags : 0;
    // Only the first key of the colour track is answered, not the colour at the current age.
    case 104: return type ? static_cast<int32_t>(type->colorKeysA[0].mu32_Value) : 0;
    case 105: return type ? static_cast<int32_t>(type->colorKeysB[0].mu32_Value) : 0;
    case 201: return slot < ParticleSystem::kForceSlots ? static_cast<int32_t>(ms.ma_Forces[slot].kind) : 0;
    default: return 0;
  }
}

float ParticleService::GetEmitterParamFloat(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t index) {
  const ParticleGenerator* g = GeneratorOf(emitter);
  if (!g || !g->model) return 0.0f;
  const ParticleSystem& m = *g->model;
  const ParticleSettings& ms = m.Settings();
  const ParticleType* type = TypeOf(m, index);
  const uint32_t slot = SlotOf(index);
  // Codes 50, 60 and 61 depend on the shape: for a box they read the box minimum, otherwise the
  // radius or the height.
  const bool box = ms.mu32_ShapeKind == ParticleSystem::kBox;
  switch (code) {
    case 1: return ms.mf32_CurrentRate;
    case 2: return ms.mf32_SpeedMin;
    case 3: return ms.mf32_SpeedMax;
    case 4: return ms.mf32_SpeedAngle1;
    case 5: return ms.mf32_SpeedAngle2;
    case 6: return ms.mf32_AngleMin;
    case 7: return ms.mf32_AngleMax;
    case 9: return ms.mf32_AngleYMax;
    case 11: return ms.mf32_AngleZMax;
    case 12: return ms.mf32_OrbitGravity[0];
    case 13: return ms.mf32_OrbitGravity[1];
    case 50:
    case 60: return box ? ms.mt_BoxMin.x : ms.mf32_Radius;
    case 61: return box ? ms.mt_BoxMin.y : ms.mf32_Height;
    case 51:
    case 62: return ms.mf32_RadiusInner;
    case 80:
    case 216: return ms.mf32_EmitterLifeTime;
    case 100: return type ? type->lifeMin : 0.0f;
    case 101: return type ? type->lifeMax : 0.0f;
    case 102: return type ? type->sizeMin.x : 0.0f;
    case 103: return type ? type->sizeMin.y : 0.0f;
    case 106: return type ? type->sizeMin.z : 0.0f;
    case 104: return type ? type->sizeMax.x : 0.0f;
    case 105: return type ? type->sizeMax.y : 0.0f;
    case 107: return type ? type->sizeMax.z : 0.0f;
    default:
      // Codes 200 to 215 map onto the sixteen floats of a force: code 203 with index 2 reads p[3]
      // of force 1. Code 216 never gets here, as it is answered above with the emitter's lifetime.
      if (code >= 200 && code <= 215 && slot < ParticleSystem::kForceSlots)
        return ms.ma_Forces[slot].p[code - 200];
      return 0.0f;
  }
}

// True means that out was written; on false it keeps its old value.
bool ParticleService::GetEmitterParamVector(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, mth::Vector3* out) {
  const ParticleGenerator* g = GeneratorOf(emitter);
  if (!g || !g->model || !out) return false;
  const ParticleSystem& m = *g->model;
  const ParticleSettings& ms = m.Settings();
  switch (code) {
    case 1: *out = ms.mt_AccMin; return true;
    case 2: *out = ms.mt_AccMax; return true;
    case 30: *out = ms.mt_BoundsMin; return true;
    case 31: *out = ms.mt_BoundsMax; return true;
    case 50: *out = ms.mt_BoxMin; return true;
    case 51: *out = ms.mt_BoxMax; return true;
    case 52:
    case 100:
    case 200: *out = ms.mt_ShapeCenter; return true;
    default: {
      const uint32_t slot = SlotOf(index);
      // The limit is 313 because three floats are read from there: 313 takes p[13] to p[15], the
      // last ones that the float codes reach.
      if (code < 300 || code > 313 || slot >= ParticleSystem::kForceSlots) return false;
      // Code 304 with index 1 starts at p[4] of force 0 and returns p[4], p[5] and p[6].
      const float* p = ms.ma_Forces[slot].p + (code - 300);
      *out = mth::Vector3(p[0], p[1], p[2]);
      return true;
    }
  }
}

// The sub-mode is the model's kind class, the same value that parameter code 10 returns; a null
// system also answers 0.
uint32_t ParticleService::GetSystemRenderSubMode(const renderer::ParticleSystemHandle* system) {
  return system ? SystemOf(system)->Settings().mu32_KindClass : 0;
}

// Fills both arrays even for a null system, with zeros, so the caller need not clear them first.
void ParticleService::GetSystemTransfers(const renderer::ParticleSystemHandle* system, uint32_t modifierIds[4], uint8_t subEffectIds[4]) {
  const ParticleSystem* m = SystemOf(system);
  for (uint32_t k = 0; k < ParticleSystem::kTransferSlots; ++k) {
    modifierIds[k] = m ? m->Settings().mau32_TransfertMdfID[k] : 0;
    subEffectIds[k] = m ? m->Settings().mau8_TransferCount[k] : 0;
  }
}

}  // namespace zev
