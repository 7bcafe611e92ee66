/*
 * Gives other subsystems access to particle visuals, emitters and systems through untyped
 * pointers, which it casts back to Zev_PARticule, ParticleGenerator and ParticleSystem. A visual
 * holds slots for emitters, and an emitter plays a system, its model. Changes to a running emitter
 * are packed into small commands that go to its renderer's queue, or run at once if none takes
 * them, while the getters and a few setters touch the objects directly. Systems are counted either
 * by the preloader or by themselves, and taking and dropping a reference must agree on which.
 */
#include "effects/particleservice.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "effects/particlegenerator.h"
#include "effects/particlesystem.h"
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "effects/particlevisual.h"
#include "visuals/visualinstance.h"
#include "kernel/big/preloader.h"
#include "kernel/math/transform.h"

namespace zev {

namespace {

// The casts are unchecked, so a pointer must be of the kind the method expects. Null stays null,
// which the null tests after these calls rely on.
Zev_PARticule* VisualOf(void* visual) { return static_cast<Zev_PARticule*>(visual); }
ParticleGenerator* GeneratorOf(void* emitter) { return static_cast<ParticleGenerator*>(emitter); }
const ParticleGenerator* GeneratorOf(const void* emitter) { return static_cast<const ParticleGenerator*>(emitter); }

// Queued for the render thread of the generator's renderer; run at once
// when no renderer takes it.
bool ServiceRun(ParticleGenerator* g, DeferredCall& header) {
  Renderer* renderer = g->GetRenderer();
  // True means queued, or already executed with a result of 0. For a queued command it says
  // nothing about how the command will turn out.
  if (renderer && renderer->PushCommand(&header)) return true;
  return g->Execute(&header) == 0;
}

bool ServiceRun(ParticleGenerator* g, uint32_t kind, const void* payload, uint32_t bytes) {
  ParticleCommand command = ParticleGenerator::MakeCommand(g, kind, payload, bytes);
  return ServiceRun(g, command.header);
}

// The model's type of an index (its bits above the low byte count from 1)
// and its force slot (the low byte, from 1); null or kForceSlots when out
// of range.
const ParticleType* TypeOf(const ParticleSystem& m, uint32_t index) {
  // One index carries two numbers: 0x0203 means type 1 and force slot 2, both counted from 0.
  // Without the test for n >= 1, an index with no type part would wrap to a huge number.
  const uint32_t n = index >> 8;
  return n >= 1 ? m.GetType(n - 1) : nullptr;
}
// Systems whose emitters draw through visual instances of their own.
constexpr uint32_t kOwnInstancesClass = 2;

// Without a preloader this is false, and references then go to the system's own count.
bool HeldByPreloader(void* system) { return loa::g_pInterface && loa::g_pInterface->GetRefCount(system) > 0; }

uint32_t SlotOf(uint32_t index) {
  // A low byte of 0 means no slot. It must not reach s - 1, which would wrap, so it gives
  // kForceSlots like a number that is too high, and callers test for slot < kForceSlots.
  const uint32_t s = index & 0xFF;
  return s >= 1 && s <= ParticleSystem::kForceSlots ? s - 1 : ParticleSystem::kForceSlots;
}

}  // namespace

// GetClassDescriptor hands out the address of this one object, so it has to outlive the service
// instances that refer to it.
com::ClassDescriptor g_ParticleServiceDescriptor = com::MakeDescriptor<ParticleService>("renderer::Particles");

com::ClassDescriptor* ParticleService::GetClassDescriptor() const { return &g_ParticleServiceDescriptor; }

void* ParticleService::CreateParticleVisual() {
  // Other subsystems make particle visuals through here: without a renderer
  // of its own, the service hands them the one start-up made.
  return new (std::nothrow) Zev_PARticule(mp_Renderer ? mp_Renderer : Renderer::s_pInstance);
}

void ParticleService::DestroyParticleVisual(void* visual) {
  Zev_PARticule* v = VisualOf(visual);
  if (!v) return;
  // Out of the cells while the instance is still whole: the cells' own
  // removal looks at what kind of instance leaves.
  RendererServices::LeaveScene(v->GetRenderer(), &v->particleInstance);
  delete v;
}

void* ParticleService::GetParticleInstance(void* visual) {
  // The cast to ViewOwner comes before the pointer turns into void*, as a base can sit at a
  // different address from the whole object. A caller has to cast back to ViewOwner and to nothing
  // else.
  return visual ? static_cast<ViewOwner*>(&VisualOf(visual)->particleInstance) : nullptr;
}

bool ParticleService::SetVisualEmitterCount(void* visual, uint32_t count) {
  return visual && VisualOf(visual)->ResizeEmitters(count);
}

// The slots must exist first, through SetVisualEmitterCount; a slot past the count is ignored. A
// null emitter empties the slot. Either way the bounds are marked stale, since they depend on
// which emitters are attached.
void ParticleService::SetVisualEmitter(void* visual, uint32_t slot, void* emitter) {
  Zev_PARticule* v = VisualOf(visual);
  if (!v || slot >= v->emitterCount) return;
  v->emitters[slot] = GeneratorOf(emitter);
  v->boundsDirty = 1;
}

void ParticleService::RefreshVisualBounds(void* visual) {
  if (Zev_PARticule* v = VisualOf(visual)) v->QueueRefreshBounds();
}

void ParticleService::SetVisualSettings(void* visual, int32_t, float factor) {
  // The stored word has no use in this renderer; the factor is the size
  // the particles draw at.
  if (Zev_PARticule* v = VisualOf(visual)) v->particleScale = factor;
}

void ParticleService::StartVisual(void* visual) {
  if (Zev_PARticule* v = VisualOf(visual)) v->QueueStartTicking();
}

void ParticleService::SetVisualViewportVisibility(void* visual, uint32_t value, uint32_t mask) {
  if (Zev_PARticule* v = VisualOf(visual)) v->SetVisibilityMask(value, mask);
}

void ParticleService::PostVisualPreviousPosition(void* visual, const mth::Vector3& position) {
  if (Zev_PARticule* v = VisualOf(visual)) v->QueuePreviousPosition(position);
}

float ParticleService::GetVisualSizeFactor(void* visual) { return visual ? VisualOf(visual)->particleScale : 0.0f; }

void ParticleService::SetVisualSizeFactor(void* visual, float factor) {
  if (Zev_PARticule* v = VisualOf(visual)) v->particleScale = factor;
}

// Returns null when memory runs out. The caller owns the emitter and gives it back through
// DestroyEmitter.
void* ParticleService::CreateEmitter(void* visual) { return new (std::nothrow) ParticleGenerator(VisualOf(visual)); }

void ParticleService::DestroyEmitter(void* emitter) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return;
  // Release runs while the generator is still whole, before the destructor takes it apart.
  g->Release();
  delete g;
}

bool ParticleService::SetEmitterSystem(void* emitter, void* system) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return false;
  ParticleSystem* model = static_cast<ParticleSystem*>(system);
  // Detaching happens only on a change of model, so setting the same system again skips it and
  // goes straight to SetModel.
  if (g->model != model) g->Detach();
  return g->SetModel(model);
}

void ParticleService::CopyEmitter(void* to, const void* from) {
  // The source is the second argument here but the object the call is made on, so settings flow
  // from the right to the left parameter.
  if (to && from) GeneratorOf(from)->CopySettings(*GeneratorOf(to));
}

uint8_t ParticleService::GetEmitterState(const void* emitter) { return emitter ? GeneratorOf(emitter)->emitState : 0; }

uint32_t ParticleService::GetEmitterLiveCount(const void* emitter) {
  return emitter ? GeneratorOf(emitter)->liveCount : 0;
}

void ParticleService::GetEmitterMultipliers(const void* emitter, float out[kMultipliers]) {
  const ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return;
  // The order is a contract with SetEmitterMultipliers, which reads the same seven positions.
  // Changing one without the other would mix up the factors of a caller that reads, edits and
  // writes back. For a null emitter, out is left as it was.
  const float values[kMultipliers] = {g->baseRateScale, g->rateScale, g->lifeScale, g->delayScale,
                                      g->scale2,        g->scale3,    g->scale4};
  for (uint32_t i = 0; i < kMultipliers; ++i) out[i] = values[i];
}

void ParticleService::SetEmitterMultipliers(void* emitter, const float values[kMultipliers]) {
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

void* ParticleService::GetEmitterMaterialList(const void* emitter) {
  return emitter ? GeneratorOf(emitter)->materialList : nullptr;
}

void ParticleService::LinkEmitter(void* emitter, uint32_t slot, void* target) {
  if (ParticleGenerator* g = GeneratorOf(emitter)) g->SetLink(slot, GeneratorOf(target));
}

bool ParticleService::PostEmitterCommand(void* emitter, uint32_t command) {
  // Just the two commands that carry no payload are let through. Others would reach the generator
  // without the arguments they need, so they are refused with false.
  if (!emitter || (command != ParticleGenerator::kCmdRefresh && command != ParticleGenerator::kCmdReset)) return false;
  return ServiceRun(GeneratorOf(emitter), command, nullptr, 0);
}

bool ParticleService::PostEmitterInt(void* emitter, uint32_t code, uint32_t index, int32_t value) {
  if (!emitter) return false;
  // The payload is three 32-bit words in the order code, index, value. The cast keeps the bit
  // pattern, so -1 travels as 0xFFFFFFFF.
  uint32_t p[3] = {code, index, static_cast<uint32_t>(value)};
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdSetInt, p, sizeof(p));
}

bool ParticleService::PostEmitterFloat(void* emitter, uint32_t code, uint32_t index, float value) {
  if (!emitter) return false;
  uint32_t p[3] = {code, index, 0};
  // Copies the float's bits and does not convert the number: 1.0f is sent as 0x3F800000, where an
  // assignment would store 1.
  std::memcpy(&p[2], &value, 4);
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdSetFloat, p, sizeof(p));
}

bool ParticleService::PostEmitterVector(void* emitter, uint32_t code, uint32_t index, const mth::Vector3& value) {
  if (!emitter) return false;
  // The code takes bytes 0 to 3, the index 4 to 7 and the three floats 8 to 19. This counts on
  // Vector3 being exactly three packed floats.
  uint8_t p[20];
  std::memcpy(p, &code, 4);
  std::memcpy(p + 4, &index, 4);
  std::memcpy(p + 8, &value, 12);
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdSetVector, p, sizeof(p));
}

bool ParticleService::PostEmitterMatrix(void* emitter, uint32_t code, const mth::Matrix44& value) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g) return false;
  // This command is filled in by hand in place of going through MakeCommand. The argument offset
  // points at code, with the matrix copied into its own field of the command; the braces zero
  // whatever is not set below.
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

void* ParticleService::CreateEmitterInstanceAnim(void* emitter, uint32_t material) {
  ParticleGenerator* g = GeneratorOf(emitter);
  if (!g || !g->model) return nullptr;
  // For systems of this class the material comes from the first mesh instance, and the result is
  // null while there is none. Other systems get it from the generator itself.
  if (g->model->Settings().mu32_KindClass == kOwnInstancesClass) {
    VisualInstance* first = g->meshCount > 0 && g->meshInstances ? g->meshInstances[0] : nullptr;
    return first ? first->RequestMaterialInstance(material) : nullptr;
  }
  return g->GetInstanceMaterial(material);
}

bool ParticleService::PostEmitterEmitting(void* emitter, bool on) {
  if (!emitter) return false;
  // The first word holds the flags to set and the second those to clear: on sends {kEmitting, 0},
  // off sends {0, kEmitting}. Other flags are in neither word.
  const uint32_t p[2] = {on ? ParticleGenerator::kEmitting : 0u, on ? 0u : ParticleGenerator::kEmitting};
  return ServiceRun(GeneratorOf(emitter), ParticleGenerator::kCmdChangeFlags, p, sizeof(p));
}

void ParticleService::RequestParticleSystem(uint32_t key, void** slot) {
  // With an invalid key, no slot or no preloader nothing is requested and the slot keeps its
  // value, so a caller should set it to null beforehand.
  if (key == big::InvalidKey || !slot || !loa::g_pInterface) return;
  loa::g_pInterface->RequestLoad(key, slot, &ParticleSystem::LoadFromKey, 0, 0, false, big::InvalidKey);
}

void ParticleService::ReleaseParticleSystem(void* system) {
  if (!system) return;
  ParticleSystem* s = static_cast<ParticleSystem*>(system);
  // A system the preloader counts must be dropped there and not through its own count. In both
  // branches the object is deleted here, once the count in charge reports that its last reference
  // is gone.
  if (HeldByPreloader(system)) {
    if (loa::g_pInterface->Release(system)) delete s;
    return;
  }
  // Unknown to the preloader: its last reference frees it.
  if (!s->DropExtraReference()) delete s;
}

void ParticleService::AddParticleSystemRef(void* system) {
  if (!system) return;
  // Makes the same choice as ReleaseParticleSystem, so that a reference is dropped from the count
  // it was added to. Adding to one and dropping from the other would free the system early or
  // never.
  if (HeldByPreloader(system))
    loa::g_pInterface->AddRef(system);
  else
    static_cast<ParticleSystem*>(system)->AddExtraReference();
}

void* ParticleService::CreateInlineParticleSystem(const renderer::InlineParticleSystem& stored) {
  ParticleSystem* system = new (std::nothrow) ParticleSystem();
  // A system that fails to load is deleted here, so the caller gets either a loaded one or null
  // and has nothing to clean up.
  if (system && !system->LoadInline(stored)) {
    delete system;
    return nullptr;
  }
  return system;
}

void ParticleService::PrepareParticleSystem(void* system) {
  if (system) static_cast<ParticleSystem*>(system)->Prepare();
}

// Zero is returned for a missing emitter or model, an unknown code and an index out of range
// alike, so a caller cannot tell these from a stored zero. Codes from 101 use the type part of the
// index and 201 the force slot; the lower ones ignore it.
int32_t ParticleService::GetEmitterParamInt(const void* emitter, uint32_t code, uint32_t index) {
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
    case 6: return static_cast<int32_t>(g->capacity);
    case 11: return static_cast<int32_t>(g->activeLimit);
    case 7: return static_cast<int32_t>(m.GetTypeCount());
    case 8: return static_cast<int32_t>(ms.mu32_KindVariant);
    case 9: return ms.mu16_BurstCount;
    case 10: return static_cast<int32_t>(ms.mu32_KindClass);
    case 101: return type ? type->materialIndex : 0;
    case 102:
    case 103: return type ? type->typeFlags : 0;
    case 104: return type ? static_cast<int32_t>(type->colorKeysA[0].mu32_Value) : 0;
    case 105: return type ? static_cast<int32_t>(type->colorKeysB[0].mu32_Value) : 0;
    case 201: return slot < ParticleSystem::kForceSlots ? static_cast<int32_t>(ms.ma_Forces[slot].kind) : 0;
    default: return 0;
  }
}

float ParticleService::GetEmitterParamFloat(const void* emitter, uint32_t code, uint32_t index) {
  const ParticleGenerator* g = GeneratorOf(emitter);
  if (!g || !g->model) return 0.0f;
  const ParticleSystem& m = *g->model;
  const ParticleSettings& ms = m.Settings();
  const ParticleType* type = TypeOf(m, index);
  const uint32_t slot = SlotOf(index);
  // Some codes change meaning with the shape: 50 and 60 read the box's minimum x for a box and the
  // radius otherwise, and 61 its minimum y or the height.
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
      // Codes 200 to 215 pick one of sixteen parameters of a force: code 203 with index 2 reads
      // p[3] of slot 1. Code 216 is handled above and has nothing to do with forces.
      if (code >= 200 && code <= 215 && slot < ParticleSystem::kForceSlots)
        return ms.ma_Forces[slot].p[code - 200];
      return 0.0f;
  }
}

bool ParticleService::GetEmitterParamVector(const void* emitter, uint32_t code, uint32_t index, mth::Vector3* out) {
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
      // The limit is 313 because three floats are read from the start position: 313 takes p[13] to
      // p[15], the last of the sixteen, and 314 would run past them. On failure out is not
      // written.
      if (code < 300 || code > 313 || slot >= ParticleSystem::kForceSlots) return false;
      const float* p = ms.ma_Forces[slot].p + (code - 300);
      *out = mth::Vector3(p[0], p[1], p[2]);
      return true;
    }
  }
}

uint32_t ParticleService::GetSystemRenderSubMode(const void* system) {
  return system ? static_cast<const ParticleSystem*>(system)->Settings().mu32_KindClass : 0;
}

// Without a system the outputs are still filled, with zeros, so callers need not clear the arrays
// first.
void ParticleService::GetSystemTransfers(const void* system, uint32_t modifierIds[4], uint8_t subEffectIds[4]) {
  const ParticleSystem* m = static_cast<const ParticleSystem*>(system);
  for (uint32_t k = 0; k < ParticleSystem::kTransferSlots; ++k) {
    modifierIds[k] = m ? m->Settings().mau32_TransfertMdfID[k] : 0;
    subEffectIds[k] = m ? m->Settings().mau8_TransferCount[k] : 0;
  }
}

}  // namespace zev
