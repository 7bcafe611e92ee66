/*
 * Drives a particle visual made of several generators: it simulates them, keeps their bounding box
 * and draws them through one shared instance. Update posts the simulation step as a job, or runs
 * Step itself when no job could be posted. WaitStep must come before anything that reads or
 * changes the generators, which is why Update, PrepareRender and the destructor call it. Setters
 * meant for the command stream pack a record that Execute decodes, and some fall back to running
 * at once. Bounds go from ComputeParticleBounds to PushParticleBounds, gated by the boundsDirty
 * and moved flags.
 */
#include "effects/particlevisual.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "visuals/visualticklist.h"
#include "core/base/viewowner.h"
#include "device/drawrecords.h"
#include "effects/particlegenerator.h"
#include "effects/particlestate.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/services/visibility.h"
#include "visuals/meshlistvisual.h"

namespace zev {

ParticleVisualClass ParticleVisualClass::s_Class;
com::InterfacePointer<ParticlePauseQuery> g_pParticlePauseQuery("zev::ParticlePauseQuery");

namespace {

// The particle draw state of the renderer's particle system; none without
// a context.
ParticleDrawContext* DrawContextOf(const RenderContext* context) {
  return context ? GetParticleDrawContext(*context) : nullptr;
}

// The command lists of the context's renderer; none without a context.
CommandSink* CommandsOf(const RenderContext* context) { return context ? context->GetCommands() : nullptr; }

}  // namespace

// Yields null when memory runs out, since the allocation is nothrow, so the result needs a check
// before use.
Visual* ParticleVisualClass::Create() const { return new (std::nothrow) Zev_PARticule(); }

Zev_PARticule::Zev_PARticule(RenderContext* context) : mp_Context(context) {
  // The visual shows itself through its own instance: placing that
  // instance in the cells is what brings the particles into a frame.
  particleInstance.SetVisual(this);
  particleInstance.mu32_DisplayFlags = kDisplayFlags;
  particleInstance.m_LightChannels = 1;
  particleInstance.m_SortLayer = 3;
  ResetInstance();
}

// The order matters: leaving the tick list first keeps new steps from being posted, and the wait
// lets a running job finish with this object before its memory goes. ParticleFree releases the
// pointer array, not the generators it points to.
Zev_PARticule::~Zev_PARticule() {
  StopTicking();
  WaitStep();
  ParticleFree(emitters);
}

Renderer* Zev_PARticule::GetRenderer() const { return FrameOf(mp_Context).renderer; }

VisualClass* Zev_PARticule::GetClass() { return &ParticleVisualClass::s_Class; }

uint32_t Zev_PARticule::UpdateVertexFormat() {
  vertexFormat = kVertexFormat;
  return 1;
}

// Combines the flags of the generators that have a model and are marked drawn. A combined value of
// zero is replaced by kNoMaterialFlags, so callers don't see a plain 0 from here.
uint32_t Zev_PARticule::GetMaterialFlags(MaterialList* list, VisualInstance* instance) {
  uint32_t flags = 0;
  for (uint32_t i = 0; i < emitterCount; ++i)
    if (emitters[i] && emitters[i]->model && (emitters[i]->flags & ParticleGenerator::kDrawn))
      flags |= emitters[i]->MaterialFlags(list, instance);
  return flags ? flags : kNoMaterialFlags;
}

void Zev_PARticule::Invalidate(void* context, const zev::FrameClock& frame) {
  Visual::Invalidate(context, frame);
  particleInstance.UpdateRenderFlags();
}

// The placement is not copied: the matrix goes back to identity whatever the source is. Sort layer
// and useOrigin carry over only when the source is also a particle visual; the cast gives null for
// other kinds.
void Zev_PARticule::CopyFrom(const Visual& other) {
  Visual::CopyFrom(other);
  ResetInstance();
  if (const Zev_PARticule* o = dynamic_cast<const Zev_PARticule*>(&other)) {
    particleInstance.m_SortLayer = o->particleInstance.m_SortLayer;
    useOrigin = o->useOrigin;
  }
}

void Zev_PARticule::ResetInstance() { particleInstance.m_Matrix = mth::Matrix44::Identity(); }

// Replaces the array instead of growing it: old pointers are not carried over and the new entries
// start out null, which is why the loops here test them. The new block is allocated before the old
// one is freed, so a failed allocation returns false with the old array and count intact. A count
// of 0 leaves a null array and succeeds.
bool Zev_PARticule::ResizeEmitters(uint32_t count) {
  if (count == emitterCount && emitters) return true;
  ParticleGenerator** array = nullptr;
  if (count) {
    array = static_cast<ParticleGenerator**>(ParticleAlloc(sizeof(ParticleGenerator*) * count));
    if (!array) return false;
    std::memset(static_cast<void*>(array), 0, sizeof(ParticleGenerator*) * count);
  }
  ParticleFree(emitters);
  emitters = array;
  emitterCount = count;
  return true;
}

void Zev_PARticule::TakeOriginFromInstance() {
  spawnOrigin = particleInstance.m_Matrix.GetTranslation();
  useOrigin = 1;
}

// True means the record was queued, not that spawnOrigin has changed; that happens when Execute
// handles kOriginId. Without a command sink nothing is applied and the result is false.
bool Zev_PARticule::QueueSetOrigin(const mth::Vector3& origin) {
  uint8_t record[kOriginRecordBytes] = {};
  DeferredCall header{this, kOriginId, kOriginClass, PropertyRequest::kPayloadOffset, kOriginRecordBytes};
  std::memcpy(record, &header, sizeof(header));
  std::memcpy(record + PropertyRequest::kPayloadOffset, &origin, sizeof(origin));
  CommandSink* commands = CommandsOf(mp_Context);
  return commands && commands->PushCommand(reinterpret_cast<const DeferredCall*>(record));
}

bool Zev_PARticule::QueuePreviousPosition(const mth::Vector3& position) {
  uint8_t record[kOriginRecordBytes] = {};
  DeferredCall header{this, kPreviousPositionId, kOriginClass, PropertyRequest::kPayloadOffset, kOriginRecordBytes};
  std::memcpy(record, &header, sizeof(header));
  std::memcpy(record + PropertyRequest::kPayloadOffset, &position, sizeof(position));
  CommandSink* commands = CommandsOf(mp_Context);
  if (commands && commands->PushCommand(reinterpret_cast<const DeferredCall*>(record))) return true;
  // Unlike QueueSetOrigin, a record that can't be queued is executed on the spot from the same
  // bytes, so the position still gets stored.
  return Execute(reinterpret_cast<DeferredCall*>(record)) == 1;
}

// Carries no payload, just the operation id. The ticking flag is not touched here: Execute sets it
// once the tick list has accepted the instance.
bool Zev_PARticule::QueueStartTicking() {
  uint8_t record[kOriginRecordBytes] = {};
  DeferredCall header{this, kStartTickId, kOriginClass, PropertyRequest::kPayloadOffset, kOriginRecordBytes};
  std::memcpy(record, &header, sizeof(header));
  CommandSink* commands = CommandsOf(mp_Context);
  return commands && commands->PushCommand(reinterpret_cast<const DeferredCall*>(record));
}

void Zev_PARticule::QueueRefreshBounds() {
  uint8_t record[kOriginRecordBytes] = {};
  DeferredCall header{this, kRefreshBoundsId, kOriginClass, PropertyRequest::kPayloadOffset, kOriginRecordBytes};
  std::memcpy(record, &header, sizeof(header));
  CommandSink* commands = CommandsOf(mp_Context);
  if (commands && commands->PushCommand(reinterpret_cast<const DeferredCall*>(record))) return;
  RefreshBounds();
}

void Zev_PARticule::RefreshBounds() {
  // Rebinding the instance to its visual's bounds (a particle visual has
  // none) leaves it without a box: that is rebuilt like a dirty one.
  if (!particleInstance.mp_Volume) boundsDirty = 1;
  if (!boundsDirty) return;
  ComputeParticleBounds();
  // PushParticleBounds returns early unless moved is 1, so a rebuilt box would not reach the
  // instance without this.
  moved = 1;
  PushParticleBounds();
}

void Zev_PARticule::StopTicking() {
  VisualTickList* ticks = TickListOf(mp_Context);
  CommandSink* commands = CommandsOf(mp_Context);
  if (!ticking || !ticks || !commands) return;
  // Removal from the tick list and the flag change happen under one lock of the command sink, so
  // they are seen together by code that takes the same lock.
  commands->Lock();
  ticks->Remove(&particleInstance);
  ticking = 0;
  commands->Unlock();
}

// Returns 0 for a class set or get it doesn't know or whose payload is too short, and 1 otherwise.
// A start-tick record gives 1 even if the list refuses the instance; ticking then stays 0, so a
// later request can try again.
uint32_t Zev_PARticule::Execute(DeferredCall* record) {
  if (record->m_Kind == PropertyRequest::kClassSet && record->m_Operation == kStartTickId) {
    VisualTickList* ticks = TickListOf(mp_Context);
    if (ticks && !ticking && ticks->Add(&particleInstance, this) >= 0) ticking = 1;
    return 1;
  }
  if (record->m_Kind == PropertyRequest::kClassSet && record->m_Operation == kRefreshBoundsId) {
    RefreshBounds();
    return 1;
  }
  if (record->m_Kind == PropertyRequest::kClassSet &&
      (record->m_Operation == kOriginId || record->m_Operation == kPreviousPositionId)) {
    // The payload must hold a whole vector past its offset; otherwise the copy below would read
    // beyond the record.
    if (record->m_Size < record->m_ArgOffset + sizeof(mth::Vector3)) return 0;
    mth::Vector3& target = record->m_Operation == kOriginId ? spawnOrigin : previousPosition;
    std::memcpy(static_cast<void*>(&target), reinterpret_cast<const uint8_t*>(record) + record->m_ArgOffset,
                sizeof(target));
    return 1;
  }
  if (record->m_Kind == PropertyRequest::kClassSet || record->m_Kind == PropertyRequest::kClassGet) return 0;
  return 1;
}

void Zev_PARticule::Update(VisualInstance* instance, float dt, uint32_t) {
  if (ParticlePauseQuery* pause = g_pParticlePauseQuery.Get(); pause && pause->IsPaused()) return;
  if (emitterCount == 0) return;
  // Only one pending step is remembered, and two steps at once would change the same generators,
  // so the previous one has to end before the next is posted.
  WaitStep();
  if (!PostParticleStep(instance, dt)) Step(dt);
}

// The instance argument is ignored because Step reads the placement from particleInstance.
void Zev_PARticule::StepGenerators(void*, float dt) { Step(dt); }

// A null result means that no job was submitted, so the caller can run the step itself without
// simulating the same time twice.
JobRecord* Zev_PARticule::PostParticleStep(VisualInstance* instance, float dt) {
  JobScheduler* scheduler = JobScheduler::GetInstance();
  JobQueue* queue = scheduler ? scheduler->GetThreadQueue(0) : nullptr;
  JobRecord* job = queue ? scheduler->NewJob() : nullptr;
  if (!job) return nullptr;
  // The visual, the instance as a full pointer and the step's float bits.
  uint32_t stepBits;
  // Copies the bits instead of converting the number: 0.5f travels as 0x3F000000, where a
  // conversion would cut it to 0.
  std::memcpy(&stepBits, &dt, sizeof(stepBits));
  job->Init(&ParticleGeneratorStepJob, 3, 0, 0, 0, 0, 0, 0);
  // The cast to the base comes before the conversion to an integer because a base's address can
  // differ from that of the whole object. The job has to read the value back as the same base
  // type.
  job->SetValue(0, reinterpret_cast<uintptr_t>(static_cast<JobParticleSystem*>(this)), sizeof(void*));
  job->SetValue(1, reinterpret_cast<uintptr_t>(instance), sizeof(void*));
  job->SetValue(2, stepBits, sizeof(stepBits));
  // Keeps kJobReserve slots of the queue free. The unused record goes back to the frame pool and
  // the step falls to the caller.
  if (queue->GetFreeSlots() <= JobQueue::kJobReserve) {
    if (JobPool* pool = scheduler->GetFramePool()) pool->Free(job);
    return nullptr;
  }
  if (!scheduler->SubmitJob(job, 0)) return nullptr;
  queue->WakeWorker();
  pendingStep = job;
  // The frame's end waits for it too, before the particles are drawn.
  if (ParticleDrawContext* context = DrawContextOf(mp_Context)) {
    context->AddPendingJob(job);
    // Stored with the job so that WaitStep can tell whether the record still belongs to this step.
    // A step posted in generation 7 is not touched once the context has reached 8.
    pendingGeneration = context->jobGeneration;
  }
  return job;
}

void Zev_PARticule::WaitStep() {
  JobRecord* job = pendingStep;
  // Cleared before any early return, so a second call has nothing left to wait for.
  pendingStep = nullptr;
  if (!job) return;
  // A record of an earlier frame was waited for when its frame ended (and
  // may serve another job now); without a scheduler every job has ended.
  ParticleDrawContext* context = DrawContextOf(mp_Context);
  if (context && context->jobGeneration != pendingGeneration) return;
  JobScheduler* scheduler = JobScheduler::GetInstance();
  if (scheduler && job->LoadResult() != 1) scheduler->WaitForRecord(job);
}

// The result is true only if the visual's own instance and the generators' mesh instances all
// report success. The broadcast stands left of the && so that one failure doesn't keep the later
// generators from getting the mask.
bool Zev_PARticule::SetVisibilityMask(uint32_t value, uint32_t mask) {
  bool all = particleInstance.DispatchMessage(GetRenderer(), value & mask, mask);
  for (uint32_t i = 0; i < emitterCount; ++i)
    if (emitters[i]) all = emitters[i]->BroadcastToMeshInstances(value & mask, mask) && all;
  return all;
}

void Zev_PARticule::LinkInstances(ParticleGenerator& generator) {
  for (uint32_t i = 0; i < generator.meshCount; ++i) particleInstance.Link(generator.meshInstances[i]);
}

// Covers the generator's current meshCount, so it has to run before that count shrinks, or the
// instances cut off would stay linked.
void Zev_PARticule::UnlinkInstances(ParticleGenerator& generator) {
  for (uint32_t i = 0; i < generator.meshCount; ++i) particleInstance.Unlink(generator.meshInstances[i]);
}

// Switching off, a null cell list and a count of zero all end in the same call, which hands the
// manager an empty list.
void Zev_PARticule::SetCells(bool on, const uint16_t* cells, uint32_t count) {
  visibility::VisibilityManagerInterface* manager = visibility::g_pManager.Get();
  if (!manager) return;
  if (on && cells && count)
    manager->UpdateObject(&particleInstance, cells, count);
  else
    manager->UpdateObject(&particleInstance, nullptr, 0);
}

// Finds the draws whose light and probe data the others can copy. The first draw where Apply
// succeeds becomes the light source; the probe source may be a different draw. Probes are looked
// up only while kTransformSeen is set, and a successful lookup clears it.
void Zev_PARticule::ShareLighting(VisualInstance* instance, uintptr_t frameArg, SharedLighting& shared) {
  const ForwardLighting* lighting = shared.lighting;
  if (!frameArg || !lighting || !instance->IsForwardDrawn(lighting->GetContext())) return;
  const uint32_t stamp = GetDrawStamp();
  uint32_t slot = 0;
  for (uint32_t i = 0; i < emitterCount; ++i) {
    if (!emitters[i]) continue;
    // Slots count non-null generators, not array positions: with entries A, null, B, the draws are
    // 0 and 1. PrepareRender numbers them the same way, and the two must stay in step.
    DrawInstance* draw = instance->GetDrawInstance(slot++);
    if (!draw || draw->mu32_Stamp != stamp) continue;
    if (!shared.lights && lighting->Apply(instance, draw, &shared.selection)) shared.lights = draw;
    if (!shared.probe && (instance->mu32_OwnerFlags & VisualInstance::kTransformSeen) &&
        lighting->LookUpProbes(instance, draw)) {
      instance->mu32_OwnerFlags &= ~VisualInstance::kTransformSeen;
      shared.probe = draw;
    }
  }
}

void Zev_PARticule::CopySharedLighting(VisualInstance* instance, uint32_t slot, const SharedLighting& shared) {
  const ForwardLighting* lighting = shared.lighting;
  DrawInstance* draw = instance->GetDrawInstance(slot);
  if (!lighting || !draw || draw->mu32_Stamp != GetDrawStamp()) return;
  if (shared.lights && shared.lights != draw)
    lighting->CopyBlock(draw, shared.lights, shared.selection, instance->m_LightChannels);
  if (shared.probe && shared.probe != draw) lighting->CopyProbeBlock(draw, shared.probe);
}

void Zev_PARticule::PrepareRender(VisualInstance* instance, uintptr_t frameArg, zev::RenderContext* renderContext) {
  // The generators' particles are read only once this frame's step ran.
  WaitStep();
  ParticleDrawContext* context = DrawContextOf(renderContext);
  if (!context) return;
  VisualInstance* target = instance ? instance : &particleInstance;
  uint32_t drawn = 0;
  for (uint32_t i = 0; i < emitterCount; ++i) drawn += emitters[i] ? 1u : 0u;
  if (drawn > 1 && target->GetDrawInstanceCount() < drawn && !target->GetDrawInstance(0))
    target->AllocDrawInstances(drawn);
  SharedLighting shared;
  shared.lighting = renderContext ? renderContext->GetForwardLighting() : nullptr;
  ShareLighting(target, frameArg, shared);
  MaterialList* instanceList = target->EffectiveMaterialList();
  MaterialInstanceSet* lent = target->GetMaterialInstanceSet();
  uint32_t slot = 0;
  for (uint32_t i = 0; i < emitterCount; ++i) {
    ParticleGenerator* g = emitters[i];
    if (!g) continue;
    // The wish is cleared only when the build succeeds, so a failed build is tried again at the
    // next PrepareRender.
    if (g->model && g->buffersWanted && g->BuildBuffers(*context)) g->buffersWanted = 0;
    // The generator's own material copies stand in for the instance's
    // while it draws; the instance gets its own back afterwards.
    if (g->instanceMaterials.pairCount && !lent) {
      target->SetMaterialCopies(nullptr, 0);  // makes the (empty) set
      lent = target->GetMaterialInstanceSet();
    }
    const bool lend = g->instanceMaterials.pairCount && lent;
    MaterialInstanceSet::Pair* ownPairs = lend ? lent->pairs : nullptr;
    const uint32_t ownCount = lend ? lent->pairCount : 0;
    // Pairs, count and flags are saved before Adopt replaces them. The flags are put back whole,
    // so changes made to them during a lent draw don't last.
    const uint32_t ownFlags = target->mu32_RenderFlags;
    if (lend) {
      lent->Adopt(g->instanceMaterials.pairs, g->instanceMaterials.pairCount);
      target->mu32_RenderFlags |= MaterialInstanceOwner::kHasMaterialCopies;
    }
    g->Draw(renderContext, *context, target, slot, g->materialList ? g->materialList : instanceList);
    if (lend) {
      // Anything the draw added went into the lent array: it stays the
      // generator's.
      g->instanceMaterials.Adopt(lent->pairs, lent->pairCount);
      lent->Adopt(ownPairs, ownCount);
      target->mu32_RenderFlags = ownFlags;
    }
    CopySharedLighting(target, slot++, shared);
  }
}

void Zev_PARticule::ComputeParticleBounds() {
  if (!boundsDirty) return;
  if (!emitters) {
    // Without an array a box from -1 to 1 on each axis stands in, so there is still something to
    // push.
    particleBounds = {{0.0f, 0.0f, 0.0f}, {-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
    boundsDirty = 0;
    return;
  }
  const float big = 3.4028220e38f;
  // Starts inside out, so the first corner replaces both ends. If no generator has a model it
  // stays that way, and PushParticleBounds recognises this by minimum.x exceeding maximum.x.
  particleBounds = {{0.0f, 0.0f, 0.0f}, {big, big, big}, {-big, -big, -big}};
  for (uint32_t i = 0; i < emitterCount; ++i) {
    const ParticleGenerator* g = emitters[i];
    if (!g || !g->model) continue;
    const mth::Vector3& lo = g->model->Settings().mt_BoundsMin;
    const mth::Vector3& hi = g->model->Settings().mt_BoundsMax;
    // The bits of c choose the corner: 5 is binary 101 and takes hi.x, lo.y, hi.z. All eight are
    // transformed because a rotation can make any of them the outermost.
    for (uint32_t c = 0; c < 8; ++c) {
      const mth::Vector3 corner{(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z};
      const mth::Vector3 p = g->spawnTransform.m_ScaledMatrix.TransformVector(corner) + g->spawnTransform.m_Translation;
      for (int k = 0; k < 3; ++k) {
        if (p[k] < particleBounds.minimum[k]) particleBounds.minimum[k] = p[k];
        if (p[k] > particleBounds.maximum[k]) particleBounds.maximum[k] = p[k];
      }
    }
  }
  boundsDirty = 0;
}

void Zev_PARticule::PushParticleBounds() {
  if (moved != 1) return;
  // Nothing to hand over while no generator gave a box.
  if (particleBounds.minimum.x <= particleBounds.maximum.x) {
    const mth::Vector3 lo = particleBounds.offset + particleBounds.minimum;
    const mth::Vector3 hi = particleBounds.offset + particleBounds.maximum;
    particleInstance.SetOwnBounds(lo, hi);
    // Mesh particles are culled by the same box: their lists and instances.
    for (uint32_t i = 0; i < emitterCount; ++i) {
      ParticleGenerator* g = emitters[i];
      if (!g || !g->model) continue;
      for (uint32_t j = 0; j < g->meshCount; ++j) {
        g->meshInstances[j]->SetOwnBounds(lo, hi);
        Zev_MeshList& list = *g->meshLists[j];
        if (list.bounds)
          list.bounds->SetFrom(BoxBounds{(lo + hi) * 0.5f, lo, hi});
        else
          list.bounds = BoundingVolume::New<OOBox>(lo, hi);
      }
    }
  }
  moved = 0;
}

// Advances the generators by dt, either in the job or directly from Update. A dt of zero simulates
// nothing but still refreshes the draw parameters and mesh instances at the end of the loop.
void Zev_PARticule::Step(float dt) {
  const mth::Matrix44& matrix = particleInstance.m_Matrix;
  const mth::Vector3 P = matrix.GetTranslation();
  const mth::Vector3 P0 = previousPosition;
  // The instance carries the owner's placement: each generator is born and
  // moves where its owner is, not at the world's origin.
  Transform owner;
  owner.SetFromMatrix(matrix);
  bool allDone = true;
  for (uint32_t i = 0; i < emitterCount; ++i) {
    ParticleGenerator* g = emitters[i];
    if (!g || !g->model) continue;
    ParticleSystem& model = *g->model;
    bool stepped = true;
    if (dt > 0.0f) {
      g->UpdateWorldTransform(owner);
      // Warming up: fixed sub-steps until the model's start-up time is
      // simulated (the first step only, as a rule).
      while (model.Settings().mf32_SimTimeInit > g->warmupTime) {
        // The last sub-step is cut to what remains: with a start-up time of 0.25 and a step limit
        // of 0.1, the steps would be 0.1, 0.1 and 0.05. The time scale doesn't apply here.
        float c = model.Settings().mf32_SimTimeInit - g->warmupTime;
        if (c > kWarmupStep) c = kWarmupStep;
        g->warmupTime += c;
        g->EmitParticles(nullptr, P, P0, c);
        g->UpdateParticles(matrix, P0, c);
      }
      // The scale counts in tenths: 5 turns a dt of 0.02 into 0.01. Zero means unscaled, not
      // stopped.
      const float e = timeScaleTenths ? dt * static_cast<float>(timeScaleTenths) * 0.1f : dt;
      g->Emit(P, P0, e);
      if (g->slotCount == 0) {
        // An empty generator that isn't finished may still emit later, so it keeps the visual
        // dirty.
        if (g->emitState != ParticleGenerator::kFinished) allDone = false;
        stepped = false;
      } else {
        allDone = false;
        g->UpdateParticles(matrix, P0, e);
      }
    }
    if (!stepped) continue;
    if (model.Settings().mu32_RenderKind == ParticleSystem::kSprites ||
        model.Settings().mu32_RenderKind == ParticleSystem::kTiledSprites)
      g->SetDrawParameters(particleScale, particleTint);
    else if (model.Settings().mu32_RenderKind == ParticleSystem::kTrails && model.Settings().mu32_TrailNumOlds &&
             model.GetTypeCount())
      g->sizeScale = particleScale;
    else if (model.Settings().mu32_RenderKind == ParticleSystem::kMeshes)
      g->BuildMeshInstances();
  }
  if (allDone) dirty = 0;
  // previousPosition follows only when an axis has moved by more than 1e-6, so slow drift adds up
  // instead of being lost: at 4e-7 a step, the third step reaches 1.2e-6 and counts as a move.
  if (dt > 0.0f && (std::fabs(P.x - P0.x) > 1e-6f || std::fabs(P.y - P0.y) > 1e-6f || std::fabs(P.z - P0.z) > 1e-6f)) {
    moved = 1;
    previousPosition = P;
  }
}

}  // namespace zev
