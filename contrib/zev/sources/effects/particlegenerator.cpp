/*
 * Keeps the state of one running particle effect: its storage, its parameters and the life cycle
 * of its particle slots. SetModel checks a model, releases the old state, takes the new material
 * list and texture, and ends in Rebuild, which resets the counters and sizes the particle array.
 * Changes from outside travel as records that the Post methods queue and Execute later turns into
 * setter calls. Particles occupy slots from AllocateParticle, pass through the model's types by
 * way of EndPhase, and leave through FreeParticle. Most setters write into the model's own
 * settings, so they need a model first.
 */
#include "effects/particlegenerator.h"

#include <cmath>
#include <cstring>

#include "core/base/commandsink.h"
#include "core/base/rendercontext.h"
#include "effects/effectvisuals.h"
#include "effects/particledraw.h"
#include "effects/particlevisual.h"
#include "materials/materiallist.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "lighting/texturesource.h"
#include "visuals/meshlistvisual.h"

namespace zev {

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// a + the generator's output modulo |b - a| (a when the range is empty).
uint32_t RandomInt(uint32_t a, uint32_t b) {
  // The upper end is excluded: RandomInt(0, 8) gives 0 to 7. The generator advances even for an
  // empty range, and the test on span keeps the modulo from dividing by zero.
  const uint32_t span = b > a ? b - a : a - b;
  const uint32_t r = mth::FastRandom::Next();
  return span ? a + r % span : a;
}

// Queued on the renderer that shows the generator's visual.
bool PushRecord(const ParticleGenerator& generator, const ParticleCommand& command) {
  // With no owner, context or command sink the result is false and nothing is queued.
  RenderContext* context = generator.GetContext();
  CommandSink* commands = context ? context->GetCommands() : nullptr;
  return commands && commands->PushCommand(&command.header);
}

}  // namespace

ParticleGenerator::ParticleGenerator(Zev_PARticule* ownerVisual) : owner(ownerVisual) {
  emitterTransform = mth::g_IdentityTransform;
  spawnTransform.mu32_Flags = worldTransform.mu32_Flags = 0;
}

Renderer* ParticleGenerator::GetRenderer() const { return owner ? owner->GetRenderer() : nullptr; }

RenderContext* ParticleGenerator::GetContext() const { return owner ? owner->GetContext() : nullptr; }

FrameClock ParticleGenerator::GetFrame() const { return FrameOf(GetContext()); }

// Queued records carry this object as their target, so they are withdrawn before its state is torn
// down. The material list goes separately because Release does not touch it.
ParticleGenerator::~ParticleGenerator() {
  if (RenderContext* context = GetContext())
    if (CommandSink* commands = context->GetCommands()) commands->CancelCommands(this);
  Release();
  SetMaterialList(nullptr);
}

void ParticleGenerator::SetTexture(TextureSourceInterface* source, Texture* newTexture) {
  // Both must match: the same texture offered by another source still has to move over, since it
  // must later be released through the source that handed it out.
  if (newTexture == texture && source == textureSource) return;
  // The old texture goes back to the source it came from.
  if (source != textureSource) ReleaseTexture(textureSource, &texture);
  textureSource = source;
  AssignTexture(textureSource, &texture, newTexture);
  RegisterTexture(textureSource, texture);
}

// The cached copies are destroyed before the list they were made from is released. A repeated call
// with the same list returns early and so adds no second reference; null simply drops the current
// list, as the destructor does.
void ParticleGenerator::SetMaterialList(MaterialList* list) {
  if (list == materialList) return;
  instanceMaterials.Destroy();
  MaterialList::AddRef(list);
  if (materialList) materialList->Release();
  materialList = list;
}

// Looks in the cache first, then copies the list's material and stores the copy. A stored copy
// belongs to instanceMaterials, so callers must not release it, and the pointer is gone once
// SetMaterialList changes the list or Rebuild runs.
MultiMaterial* ParticleGenerator::GetInstanceMaterial(uint32_t index) {
  if (MultiMaterial* cached = instanceMaterials.Find(index)) return cached;
  if (!materialList || !materialList->HasMaterial(index)) return nullptr;
  MultiMaterial* copy = MaterialList::CreateInstanceCopy(materialList, index);
  if (!copy) return nullptr;
  // A copy the set did not take has no other owner, so it is released here and the caller gets
  // null.
  if (!instanceMaterials.Add(copy, index)) {
    MultiMaterial::Release(copy);
    return nullptr;
  }
  return copy;
}

// Gathers the types' material indices in a fixed array and passes them on in batches. A call can
// change state: a mesh generator without a list adopts the given one.
uint32_t ParticleGenerator::MaterialFlags(MaterialList* given, VisualInstance* instance) {
  if (!model) return Visual::kNoMaterialFlags;
  uint32_t meshFlags = 0;
  if (model->Settings().mu32_RenderKind == ParticleSystem::kMeshes) {
    if (!HasMeshes()) return Visual::kNoMaterialFlags;
    constexpr uint32_t kLitOpaque = 0x20000008;
    meshFlags = kLitOpaque;
    if (!materialList && given) SetMaterialList(given);
  }
  if (!materialList) return meshFlags | Visual::kNoMaterialFlags;
  constexpr uint32_t kMaxIndices = 64;
  constexpr uint16_t kNoMaterial = 0xFFFF;
  uint16_t indices[kMaxIndices];
  uint32_t n = 0, flags = 0;
  for (uint32_t t = 0; t < model->GetTypeCount(); ++t) {
    const uint16_t index = model->GetType(t)->materialIndex;
    if (index == kNoMaterial) continue;
    indices[n++] = index;
    // A full batch is handed over at once, so the array cannot overflow. With 70 usable indices,
    // 64 go here and the remaining 6 after the loop.
    if (n == kMaxIndices) {
      flags |= EffectMaterialFlags(materialList, instance, indices, n);
      n = 0;
    }
  }
  if (n) flags |= EffectMaterialFlags(materialList, instance, indices, n);
  return flags | meshFlags;
}

bool ParticleGenerator::SetModel(ParticleSystem* newModel) {
  // The check comes before Release, so a refused model leaves the running one untouched. Null
  // passes and empties the generator.
  if (newModel && !newModel->Validate()) return false;
  Release();
  model = newModel;
  if (model) {
    SetMaterialList(model->GetMaterialList());
    SetTexture(model->GetTextureSource(), model->GetTexture());
    const uint32_t types = model->GetTypeCount();
    if (types) {
      typeCount16 = static_cast<uint16_t*>(ParticleAlloc(sizeof(uint16_t) * types));
      if (!typeCount16) {
        // Without the per-type table the model is dropped again, so methods that test model first
        // do nothing.
        model = nullptr;
        return false;
      }
      std::memset(typeCount16, 0, sizeof(uint16_t) * types);
      typeCountCapacity = types;
    }
    for (uint32_t i = 0; i < types; ++i) model->BuildEvaluators(*model->GetType(i));
  }
  Rebuild();
  return true;
}

// Unlike SetModel with null, this does not run Rebuild, so flags, rate scale and clocks keep their
// values. The material list also stays held.
void ParticleGenerator::Detach() {
  Release();
  model = nullptr;
}

// Resets counters and clocks but frees nothing. Setting slotCount to 0 and freeHead to -1 together
// abandons the old particles; resetting one without the other would let the free list point at
// slots beyond the count.
void ParticleGenerator::ResetSimulation() {
  clock = emitTime = emitCarry = warmupTime = 0.0f;
  invEmitterLife = 1.0f;
  emittedCount = 0;
  emitState = kNeverEmitted;
  phaseScale = 1.0f;
  slotCount = liveCount = drawVertexCount = drawRangeCount = 0;
  freeHead = -1;
  lastIndex = -1;
  patternIndex = 0;
  patternFull = 0;
  // The loop needs the old count, so subRecordCount is cleared after it.
  for (uint32_t i = 0; i < subRecordCount; ++i) subRecords[i] = TransferItem{};
  subRecordCount = 0;
  previousValid = 0;
}

// Returns to the starting state with the model kept. Flags and rate scale changed by commands are
// lost here, as both are restored from their defaults.
void ParticleGenerator::Rebuild() {
  flags = defaultFlags;
  RefreshMeshInstances();
  instanceMaterials.Destroy();
  if (model) model->Restart();
  // This must precede AllocateStorage, because ComputeCapacity multiplies the emission rate by
  // rateScale.
  rateScale = baseRateScale;
  ResetSimulation();
  for (uint32_t i = 0; i < meshCount; ++i) meshLists[i]->SetUsedCount(0);
  AllocateStorage();
  // The draw side builds its buffers for the new capacity when next drawn.
  buffersWanted = 1;
}

// The capacity drops to 0 along with the pointers, so SetActiveLimit cannot allow particles while
// there is no array.
void ParticleGenerator::FreeStorage() {
  ParticleFree(particles);
  ParticleFree(renderCopy);
  ParticleFree(renderCopy2);
  particles = renderCopy = renderCopy2 = nullptr;
  capacity = activeLimit = 0;
}

// Frees what the generator built for its model but leaves model and materialList alone; the
// callers deal with those. The pointers freed here are set to null, so running it again, as the
// destructor may after Detach, frees nothing twice.
void ParticleGenerator::Release() {
  ReleaseDrawBuffers();
  ReleaseTexture(textureSource, &texture);
  // Mesh instances leave the owner's chain before the count goes to zero and they are destroyed.
  AttachMeshPlacement(0);
  SetMeshCount(0);
  drawVertexCount = drawRangeCount = 0;
  ParticleFree(typeCount16);
  typeCount16 = nullptr;
  typeCountCapacity = 0;
  FreeStorage();
  ParticleFree(subRecords);
  subRecords = nullptr;
  subRecordCount = subRecordCapacity = 0;
  ParticleFree(patternPositions);
  patternPositions = nullptr;
  patternLength = 0;
  slotCount = liveCount = 0;
  freeHead = lastIndex = -1;
}

// Estimates how many particles can be alive at once, from the longest lifeMax of the model's types
// and the emission settings. It changes nothing; AllocateStorage applies the result.
uint32_t ParticleGenerator::ComputeCapacity() const {
  if (!model) return 0;
  float maxLife = 0.0f;
  for (uint32_t i = 0; i < model->GetTypeCount(); ++i)
    if (model->GetType(i)->lifeMax > maxLife) maxLife = model->GetType(i)->lifeMax;
  uint32_t n = 0;
  if (model->Settings().mu32_EmissionMode == ParticleSystem::kBursts) {
    // For a life of 2, a period of 0.5 and 10 particles per burst this gives trunc(4) + 1 = 5
    // overlapping bursts, hence room for 50 particles.
    const float bursts = std::trunc(maxLife / model->Settings().mf32_BurstPeriod) + 1.0f;
    const float count = model->Settings().mu16_BurstCount < bursts ? model->Settings().mu16_BurstCount : bursts;
    n = static_cast<uint32_t>(0.5f + static_cast<float>(model->Settings().mu16_BurstCount) * count);
  } else if (model->Settings().mu32_EmissionMode == ParticleSystem::kContinuous) {
    float m = maxLife;
    const float emitterLife = model->Settings().mf32_EmitterLifeTime * lifeScale;
    // An emitter that stops before the longest life is over cannot fill that whole life, so the
    // shorter time counts. A lifetime of 0 or less sets no such bound.
    if (emitterLife > 0.0f && emitterLife < m) m = emitterLife;
    const float x = model->Settings().mf32_CurrentRate * rateScale * m + 0.5f;
    // A rate too large for a count is clamped below anyway.
    n = x >= 4.0e9f ? 0xFFFFFFFEu : static_cast<uint32_t>(x > 0.0f ? x : 0.0f);
    // A rate of 20 over 1.5 seconds gives 30 and, with this one, 31. The clamp value above is
    // 0xFFFFFFFE so that this addition cannot wrap to 0.
    n += 1;
  }
  if ((model->Settings().mu32_PARFlags & ParticleSystem::kFixedCapacity) && model->Settings().mu32_FixedCapacitySwitch)
    n = model->Settings().mu32_FixedCapacity;
  const uint32_t bound =
      model->Settings().mu32_RenderKind == ParticleSystem::kMeshes ? ParticleSystem::kMaxMeshCapacity
                                                                   : ParticleSystem::kMaxCapacity;
  return n < bound ? n : bound;
}

// Empties the slots and fits the arrays to ComputeCapacity. A capacity of 0 counts as success with
// no storage; false means there is no model or an allocation failed.
bool ParticleGenerator::AllocateStorage() {
  if (!model) return false;
  const uint32_t c = ComputeCapacity();
  slotCount = liveCount = 0;
  freeHead = lastIndex = -1;
  if (c == 0) {
    FreeStorage();
    return true;
  }
  // An array of the right size is reused. Otherwise FreeStorage also drops both sort copies, which
  // is why testing them for null below is enough to keep them at the same size as the particles.
  if (c != capacity || !particles) {
    FreeStorage();
    particles = static_cast<Particle*>(ParticleAlloc(sizeof(Particle) * c));
    if (!particles) return false;
    capacity = c;
  }
  if (model->Settings().mu32_PARFlags & ParticleSystem::kSortByDistance) {
    if (!renderCopy) renderCopy = static_cast<Particle*>(ParticleAlloc(sizeof(Particle) * c));
    if (!renderCopy2) renderCopy2 = static_cast<Particle*>(ParticleAlloc(sizeof(Particle) * c));
    if (!renderCopy || !renderCopy2) return false;
  } else {
    ParticleFree(renderCopy);
    ParticleFree(renderCopy2);
    renderCopy = renderCopy2 = nullptr;
  }
  activeLimit = capacity;
  return true;
}

// Derives the draw counts from liveCount, so it has to run again after particles are born or die.
// Sprites take four vertices per particle: 10 live ones give 40.
uint8_t ParticleGenerator::UpdateDrawState() {
  if (!model) return emitting = 0;
  switch (model->Settings().mu32_RenderKind) {
    case ParticleSystem::kSprites:
    case ParticleSystem::kTiledSprites:
      drawRangeCount = model->GetTypeCount();
      drawVertexCount = liveCount * 4;
      trailDraw = 0;
      break;
    case ParticleSystem::kTrails:
      trailDraw = 1;
      drawRangeCount = 1;
      // Four vertices for each stored trail step of each particle: 8 steps and 10 particles give
      // 320.
      drawVertexCount = model->Settings().mu32_TrailNumOlds * liveCount * 4;
      break;
    // Other render kinds keep whatever vertex and range counts were set before.
    default:
      trailDraw = 0;
      break;
  }
  if (model->Settings().mu32_EmissionMode == ParticleSystem::kBursts)
    emitting = model->Settings().mu16_BurstCount != 0;
  else if (model->Settings().mu32_EmissionMode == ParticleSystem::kContinuous)
    emitting = model->Settings().mf32_EmitterLifeTime * lifeScale != 0.0f;
  else
    emitting = 1;
  return emitting;
}

void ParticleGenerator::SetLink(uint32_t index, ParticleGenerator* generator) {
  // Null clears a link; EndPhase tests a link before using it.
  if (index < kLinks) links[index] = generator;
}

void ParticleGenerator::SetActiveLimit(uint32_t n) { activeLimit = n < capacity ? n : capacity; }

// Copies flags and scale factors, but not the model, links, tint or sizeScale. The target's
// storage is not resized; a Rebuild there does that, starting from the copied baseRateScale.
void ParticleGenerator::CopySettings(ParticleGenerator& to) const {
  to.defaultFlags = defaultFlags;
  to.flags = flags;
  to.rateScale = rateScale;
  to.baseRateScale = baseRateScale;
  to.lifeScale = lifeScale;
  to.delayScale = delayScale;
  to.scale2 = scale2;
  to.scale3 = scale3;
  to.scale4 = scale4;
}

void ParticleGenerator::SetDrawParameters(float scale, Color32 newTint) {
  if (!model) return;
  sizeScale = scale;
  tint = newTint;
}

// ---- commands

ParticleCommand ParticleGenerator::MakeCommand(ParticleGenerator* target, uint32_t kind, const void* payload,
                                               uint32_t bytes) {
  // The record starts out zeroed, so payload bytes the caller does not supply read as 0.
  ParticleCommand c{};
  c.header.m_Target = target;
  c.header.m_Operation = kind;
  // Execute carries out records whose kind is 1 and no others.
  c.header.m_Kind = 1;
  c.header.m_ArgOffset = sizeof(DeferredCall);
  c.header.m_Size = static_cast<uint16_t>(sizeof(ParticleCommand));
  // A longer payload is cut to the room in the record, without any report to the caller.
  if (bytes > sizeof(c.payload)) bytes = sizeof(c.payload);
  if (payload && bytes) std::memcpy(c.payload, payload, bytes);
  return c;
}

bool ParticleGenerator::PostRefresh() { return PushRecord(*this, MakeCommand(this, kCmdRefresh, nullptr, 0)); }
bool ParticleGenerator::PostChangeFlags(uint32_t set, uint32_t clear) {
  const uint32_t p[2] = {set, clear};
  return PushRecord(*this, MakeCommand(this, kCmdChangeFlags, p, 8));
}
bool ParticleGenerator::PostSetInt(uint32_t id, uint32_t index, int32_t value) {
  // All three setter kinds share one layout: word 0 the code, word 1 the index, and the value from
  // word 2 on. Copying the value with memcpy keeps its bits exact until Execute reads them back.
  uint32_t p[3] = {id, index, 0};
  std::memcpy(&p[2], &value, 4);
  return PushRecord(*this, MakeCommand(this, kCmdSetInt, p, 12));
}
bool ParticleGenerator::PostSetFloat(uint32_t id, uint32_t index, float value) {
  uint32_t p[3] = {id, index, 0};
  std::memcpy(&p[2], &value, 4);
  return PushRecord(*this, MakeCommand(this, kCmdSetFloat, p, 12));
}
bool ParticleGenerator::PostSetVector(uint32_t id, uint32_t value, const mth::Vector3& vector) {
  uint8_t p[20];
  std::memcpy(p, &id, 4);
  std::memcpy(p + 4, &value, 4);
  std::memcpy(p + 8, &vector, 12);
  return PushRecord(*this, MakeCommand(this, kCmdSetVector, p, 20));
}
bool ParticleGenerator::PostSetMaterialList(MaterialList* list) {
  // The payload is the pointer itself, hence the address of list. No reference is taken here, so
  // the list must stay alive until Execute hands it to SetMaterialList.
  return PushRecord(*this, MakeCommand(this, kCmdSetWord, &list, sizeof(list)));
}
bool ParticleGenerator::PostReset() { return PushRecord(*this, MakeCommand(this, kCmdReset, nullptr, 0)); }

uint32_t ParticleGenerator::Execute(DeferredCall* record) {
  if (record->m_Kind != 1) return record->m_Kind == 2 ? 0 : 1;
  // A record too short for its payload runs nothing.
  const uint32_t payloadBytes = record->m_Size > record->m_ArgOffset ? record->m_Size - record->m_ArgOffset : 0;
  const uint8_t* payload = reinterpret_cast<const uint8_t*>(record) + record->m_ArgOffset;
  // Five words cover the largest setter payload, a code, an index and a three-float vector.
  // Copying them out avoids reading the record through a pointer of the wrong type or alignment.
  uint32_t w[5] = {};
  std::memcpy(w, payload, payloadBytes < sizeof(w) ? payloadBytes : sizeof(w));
  switch (record->m_Operation) {
    case kCmdRefresh:
      RefreshMeshInstances();
      break;
    case kCmdChangeFlags:
      // Clearing comes first, so a bit named in both masks ends up set. Flags 0x107 with set 0x8
      // and clear 0x4 become 0x10B.
      flags = (flags & ~w[1]) | w[0];
      break;
    case kCmdSetInt: {
      int32_t v;
      std::memcpy(&v, &w[2], 4);
      SetIntParameter(w[0], w[1], v);
      break;
    }
    case kCmdSetFloat: {
      float v;
      std::memcpy(&v, &w[2], 4);
      SetFloatParameter(w[0], w[1], v);
      break;
    }
    case kCmdSetVector: {
      mth::Vector3 v;
      std::memcpy(static_cast<void*>(&v), &w[2], 12);
      bool changed = false;
      SetVectorParameter(w[0], w[1], v, &changed);
      // A moved box moves the visual's bounds.
      if (changed && owner) owner->boundsDirty = 1;
      break;
    }
    case kCmdSetWord: {
      // A record too short for a whole pointer changes nothing.
      if (payloadBytes < sizeof(MaterialList*)) break;
      MaterialList* list;
      std::memcpy(&list, payload, sizeof(list));
      SetMaterialList(list);
      break;
    }
    case kCmdReset:
      Rebuild();
      break;
    // The 68 bytes needed, a code and 16 floats, exceed the payload of ParticleCommand, so this
    // kind uses the larger ParticleMatrixCommand.
    case kCmdSetMatrix: {
      // A record too short for its matrix changes nothing.
      if (payloadBytes < 4 + sizeof(float) * 16) break;
      mth::Matrix44 m;
      std::memcpy(static_cast<void*>(&m), payload + 4, sizeof(float) * 16);
      SetMatrixParameter(w[0], m);
      break;
    }
    default:
      break;
  }
  return 0;
}

// ---- parameters (a model parameter changes every generator of the model)

void ParticleGenerator::SetMatrixParameter(uint32_t code, const mth::Matrix44& m) {
  if (code != 0) return;
  spawnTransform.SetFromMatrix(m);
  // The placement moves the generator's box within the visual.
  if (owner) owner->boundsDirty = 1;
}

// The index packs two numbers counted from 1: the type above the low byte and the force slot in
// it. 0x0203 means type 1 and slot 2 when counted from 0.
void ParticleGenerator::SetFloatParameter(uint32_t code, uint32_t index, float value) {
  if (!model) return;
  code &= 0xFFFF;
  ParticleSystem& m = *model;
  ParticleSettings& ms = m.Settings();
  // Type and force-slot numbers count from 1; anything else is ignored.
  ParticleType* type = (index >> 8) >= 1 ? m.GetType((index >> 8) - 1) : nullptr;
  // A low byte of 0 wraps to 0xFFFFFFFF, which the comparison with kForceSlots then rejects.
  const uint32_t slot = (index & 0xFF) - 1;
  switch (code) {
    case 1: ms.mf32_CurrentRate = value; break;
    case 2: ms.mf32_SpeedMin = value; break;
    case 3: ms.mf32_SpeedMax = value; break;
    case 4: ms.mf32_SpeedAngle1 = value; break;
    case 5: ms.mf32_SpeedAngle2 = value; break;
    case 6: ms.mf32_AngleMin = value; break;
    case 7: ms.mf32_AngleMax = value; break;
    case 8: ms.mf32_AngleYMin = value; break;
    case 9: ms.mf32_AngleYMax = value; break;
    case 10: ms.mf32_AngleZMin = value; break;
    case 11: ms.mf32_AngleZMax = value; break;
    case 12: ms.mf32_OrbitGravity[0] = value; break;
    case 13: ms.mf32_OrbitGravity[1] = value; break;
    // This belongs to the one generator and not to the model. It does not resize the storage, and
    // the next Rebuild puts baseRateScale back.
    case 30: rateScale = value; break;
    case 50: case 60:
      // One code serves two shapes: the box's lower x, or the radius for other shapes.
      if (ms.mu32_ShapeKind == ParticleSystem::kBox) ms.mt_BoxMin.x = value; else ms.mf32_Radius = value;
      break;
    case 51: case 62: ms.mf32_RadiusInner = value; break;
    case 61:
      if (ms.mu32_ShapeKind == ParticleSystem::kBox) ms.mt_BoxMin.y = value; else ms.mf32_Height = value;
      break;
    case 82: m.SetBurstPeriod(value); break;
    case 100: if (type) type->lifeMin = value; break;
    case 101: if (type) type->lifeMax = value; break;
    case 102: if (type) type->sizeMin.x = value; break;
    case 103: if (type) type->sizeMin.y = value; break;
    case 104: if (type) type->sizeMax.x = value; break;
    case 105: if (type) type->sizeMax.y = value; break;
    case 106: if (type) type->sizeMin.z = value; break;
    case 107: if (type) type->sizeMax.z = value; break;
    case 216: ms.mf32_EmitterLifeTime = value; break;
    case 217: sizeScale = value; break;
    default:
      // The code selects the element within the slot: 205 writes p[5].
      if (code >= 200 && code <= 215 && slot < ParticleSystem::kForceSlots) ms.ma_Forces[slot].p[code - 200] = value;
      break;
  }
}

void ParticleGenerator::SetIntParameter(uint32_t code, uint32_t index, int32_t value) {
  if (!model) return;
  code &= 0xFFFF;
  ParticleSystem& m = *model;
  ParticleSettings& ms = m.Settings();
  ParticleType* type = (index >> 8) >= 1 ? m.GetType((index >> 8) - 1) : nullptr;
  const uint32_t slot = (index & 0xFF) - 1;
  // Flags, colours and counts are taken as raw bits, so -1 becomes 0xFFFFFFFF.
  const uint32_t u = static_cast<uint32_t>(value);
  switch (code) {
    case 2: ms.mu32_DirectionMode = u; break;
    case 4: ms.mu32_PARFlags |= u; break;
    case 5: ms.mu32_PARFlags &= ~u; break;
    case 8: ms.mu32_RenderOrientation = u; break;
    case 9: case 13: ms.mu16_BurstCount = static_cast<uint16_t>(u); break;
    // A switch to tiled sprites is ignored; the other values are stored unchecked.
    case 10: if (u != ParticleSystem::kTiledSprites) ms.mu32_RenderKind = u; break;
    // The limit is cut to the capacity, so a negative value means no limit below it.
    case 11: SetActiveLimit(u); break;
    case 12: ms.mu16_BurstRepeat = static_cast<uint16_t>(u); break;
    case 57: flags = u ? flags | kRunning : flags & ~kRunning; break;
    case 101: if (type) type->materialIndex = static_cast<uint16_t>(u); break;
    case 102: if (type) type->typeFlags |= static_cast<uint16_t>(u); break;
    case 103: if (type) type->typeFlags &= static_cast<uint16_t>(~u); break;
    case 104: if (type) type->colorKeysA[0] = Color32(u); break;
    case 105: if (type) type->colorKeysB[0] = Color32(u); break;
    case 201: if (slot < ParticleSystem::kForceSlots) m.SetForceKind(slot, u); break;
    case 202: tint = Color32(u); break;
    default: break;
  }
}

// Sets changed for the codes that alter the effect's box, which tells Execute to mark the owner's
// bounds dirty. It is never cleared here, so the caller must start it at false.
void ParticleGenerator::SetVectorParameter(uint32_t code, uint32_t index, const mth::Vector3& v, bool* changed) {
  if (!model) return;
  ParticleSystem& m = *model;
  ParticleSettings& ms = m.Settings();
  const uint32_t slot = (index & 0xFF) - 1;
  switch (code) {
    case 1: ms.mt_AccMin = v; break;
    case 2: ms.mt_AccMax = v; break;
    case 30: case 31: ms.mt_FieldQuery[code - 30] = v; if (changed) *changed = true; break;
    case 50: ms.mt_BoxMin = v; if (changed) *changed = true; break;
    case 51: ms.mt_BoxMax = v; if (changed) *changed = true; break;
    case 52: ms.mt_ShapeCenter = v; if (changed) *changed = true; break;
    case 100: case 200: ms.mt_ShapeCenter = v; break;
    default:
      // The vector fills three neighbouring elements. Code 313 starts at p[13] and ends at p[15],
      // the last element the float codes can reach.
      if (code >= 300 && code <= 313 && slot < ParticleSystem::kForceSlots) {
        float* p = ms.ma_Forces[slot].p + (code - 300);
        p[0] = v.x;
        p[1] = v.y;
        p[2] = v.z;
      }
      break;
  }
}

// ---- slots and phases

int32_t ParticleGenerator::AllocateParticle() {
  int32_t slot;
  if (freeHead == -1) {
    slot = static_cast<int32_t>(slotCount++);
  } else {
    slot = freeHead;
    freeHead = particles[slot].nextFree;
  }
  ++liveCount;
  return slot;
}

// Keeps liveCount equal to slotCount minus the length of the free list. Loops over the slots must
// therefore skip entries whose typeIndex is -1.
void ParticleGenerator::FreeParticle(int32_t slot) {
  // A trail starts afresh with the slot's next particle.
  if (static_cast<uint32_t>(slot) < trailRecordCount) {
    ParticleFree(trailRecords[slot].points);
    std::memset(static_cast<void*>(&trailRecords[slot]), 0, sizeof(TrailRecord));
  }
  // The topmost slot is given back by shrinking the range and does not enter the free list. With 5
  // slots in use, freeing slot 4 leaves 4, while freeing slot 1 makes a gap to be reused.
  if (static_cast<uint32_t>(slot) + 1 == slotCount) {
    --slotCount;
    --liveCount;
    return;
  }
  particles[slot].typeIndex = -1;
  particles[slot].nextFree = freeHead;
  freeHead = slot;
  --liveCount;
}

// Draws a life between the type's limits and restarts the age. With limits 1 and 3 and a draw of
// 0.25 the life is 1.5; a life curve, if present, reshapes the draw first.
void ParticleGenerator::StartPhase(Particle& p, const ParticleType& type) {
  const float u = mth::FastRandom::NextFloat();
  const SampledCurve* lifeCurve = type.Curve(kCurveLife);
  const float life = type.lifeMin + (lifeCurve ? lifeCurve->Lookup(u) : u) * (type.lifeMax - type.lifeMin);
  p.lifeLeft = life;
  p.invLife = 1.0f / life;
  p.age = 0.0f;
  if (!(model->Settings().mu32_PARFlags & ParticleSystem::kRandomColor)) {
    std::memcpy(p.colorKeys, type.colorKeysA, sizeof(p.colorKeys));
    return;
  }
  float factor[8];
  for (int draw = 0; draw < 2; ++draw)
    for (int lane = 0; lane < 4; ++lane) {
      // Each lane steps on its own and the cast keeps the low 16 bits. The first lane goes from 42
      // to 42 * 241 + 1997 = 12119, and dividing by 65535 gives a factor of about 0.185.
      colorLanes[lane] = static_cast<uint16_t>(colorLanes[lane] * 241u + 1997u);
      factor[draw * 4 + lane] = static_cast<float>(colorLanes[lane]) * 1.52590219e-05f;
    }
  for (int i = 0; i < 8; ++i) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      const float a = type.colorKeysA[i].Byte(c), b = type.colorKeysB[i].Byte(c);
      // One factor serves all four channels of a key, so the result lies on the line between the
      // two colours. Rounding and clamping keep the byte from spilling into its neighbour when
      // shifted.
      const float v = Clamp(std::round(a + factor[i] * (b - a)), 0.0f, 255.0f);
      out |= static_cast<uint32_t>(v) << (8 * c);
    }
    p.colorKeys[i] = Color32(out);
  }
}

// Fills a look from one type, optionally carrying over colour or size from the previous look. For
// a type number past the end it returns with look unchanged, which EndPhase relies on.
void ParticleGenerator::InitLook(ParticleLook& look, uint32_t typeIndex, const ParticleLook* previous) {
  ParticleType* t = model->GetType(typeIndex);
  if (!t) return;
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  if (previous && (t->typeFlags & ParticleType::kColorFromPrevious))
    look.color = previous->color;
  else if (ms.mu32_PARFlags & ParticleSystem::kRandomColor)
    look.color = Color32::Lerp(t->colorKeysA[0], t->colorKeysB[0], mth::RandomFraction());
  else
    look.color = t->colorKeysA[0];
  if (ms.mp_AlphaCurve) {
    const float a = std::trunc(look.color.Byte(3) * FloatCurve::Evaluate(ms.mp_AlphaCurve, NormalisedEmitterAge()));
    // The curve can push alpha outside a byte, so it is limited before it replaces the top 8 bits
    // of the colour.
    const uint32_t alpha = a <= 0.0f ? 0u : (a >= 255.0f ? 255u : static_cast<uint32_t>(a));
    look.color = Color32((look.color.mu32_Value & 0x00FFFFFFu) | alpha << 24);
  }
  // Inherited sizes are taken as they are; the size curves apply to freshly drawn sizes.
  if (previous && (t->typeFlags & ParticleType::kSizeFromPrevious)) {
    look.sizeX = previous->sizeX;
    look.sizeY = previous->sizeY;
    look.sizeZ = previous->sizeZ;
  } else {
    look.sizeX = mth::RandomRange(t->sizeMin.x, t->sizeMax.x);
    if (ms.mu32_PARFlags & ParticleSystem::kUniformSize) {
      look.sizeY = look.sizeX;
    } else {
      look.sizeY = mth::RandomRange(t->sizeMin.y, t->sizeMax.y);
      if (ms.mu32_RenderKind == ParticleSystem::kMeshes || ms.mu32_RenderKind == ParticleSystem::kOther)
        look.sizeZ = mth::RandomRange(t->sizeMin.z, t->sizeMax.z);
    }
    if (ms.mp_SizeXCurve) look.sizeX *= FloatCurve::Evaluate(ms.mp_SizeXCurve, NormalisedEmitterAge());
    if (ms.mp_SizeYCurve) look.sizeY *= FloatCurve::Evaluate(ms.mp_SizeYCurve, NormalisedEmitterAge());
  }
  if (ms.mu32_RenderKind == ParticleSystem::kTiledSprites) {
    // The tile is tracked in the model's settings and not in the look, so the look covers the
    // whole texture.
    look.uMin = look.vMin = 0.0f;
    look.uMax = look.vMax = 1.0f;
    if (!ms.mu32_TileRandomStart)
      model->Settings().mu32_TileCurrent = 0;
    else if (!previous)
      model->Settings().mu32_TileCurrent = RandomInt(0, ms.mu32_TileColumns * ms.mu32_TileRows);
    return;
  }
  // Written back into the type itself, so the divisions and the modulo below never meet a zero.
  if (t->tileColumns == 0) t->tileColumns = 1;
  if (t->tileRows == 0) t->tileRows = 1;
  const float C = t->tileColumns, R = t->tileRows;
  float c = 0.0f, r = 0.0f;
  bool tiled = true;
  if (t->tileMode == 1) {
    c = t->tileStartColumn;
    r = t->tileStartRow;
  } else if (t->tileMode == 2) {
    // With 4 columns and 2 rows, tile 6 is column 2, row 1, giving u from 0.5 to 0.75 and v from 0
    // to 0.5. Row 0 has the highest v.
    const uint32_t k = RandomInt(0, t->tileColumns * t->tileRows);
    c = static_cast<float>(k % t->tileColumns);
    r = static_cast<float>(k / t->tileColumns);
  } else {
    tiled = false;
  }
  if (tiled) {
    look.uMin = c / C;
    look.uMax = look.uMin + 1.0f / C;
    look.vMax = 1.0f - r / R;
    look.vMin = 1.0f - (r / R + 1.0f / R);
  } else {
    look.uMin = look.vMin = 0.0f;
    look.uMax = look.vMax = 1.0f;
  }
  // Both numbers are drawn whatever the flags say, so flip settings do not change how many random
  // numbers a look uses.
  const float a = mth::RandomFraction(), b = mth::RandomFraction();
  // Bit 1 mirrors about half of the looks, bit 4 all of them; bits 2 and 8 do the same for v.
  if (((t->flipFlags & 1) && a < 0.5f) || (t->flipFlags & 4)) {
    const float s = look.uMin;
    look.uMin = look.uMax;
    look.uMax = s;
  }
  if (((t->flipFlags & 2) && b < 0.5f) || (t->flipFlags & 8)) {
    const float s = look.vMin;
    look.vMin = look.vMax;
    look.vMax = s;
  }
}

// Moves a particle on to the model's next type, or ends it after the last one.
void ParticleGenerator::EndPhase(int32_t slot) {
  Particle& p = particles[slot];
  if (static_cast<uint32_t>(p.typeIndex) + 1 >= model->GetTypeCount()) {
    // The transfers come before FreeParticle, while the slot still holds the particle that the
    // links read.
    for (uint32_t i = 0; i < ParticleSystem::kTransferSlots; ++i)
      if (model->Settings().mau32_TransfertMode[i] == 9 && links[i])
        for (uint32_t n = 0; n < model->Settings().mau8_TransferCount[i]; ++n)
          links[i]->ReceiveParticle(p, nullptr, 0.0f);
    FreeParticle(slot);
    return;
  }
  StartPhase(p, *model->GetType(p.typeIndex + 1));
  // The new phase starts from the look the old one was heading for, so there is no visible jump.
  p.lookStart = p.lookEnd;
  p.look = p.lookEnd;
  const ParticleLook current = p.look;
  // typeIndex still names the old type here. Going from type 0 to 1, the life comes from type 1
  // and the target look from type 2; if there is no type 2, the look stays constant through the
  // phase.
  InitLook(p.lookEnd, p.typeIndex + 2, &current);
  ++p.typeIndex;
}

}  // namespace zev
