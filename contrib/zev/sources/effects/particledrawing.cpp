// Per-frame vertex preparation of particle generators: the choice of
// builder, inline builds and vertex jobs, and the frame's dynamic indices.
#include <cstring>

#include "core/base/rendercontext.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "kernel/job/jobscheduler.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "visuals/drawhelpers.h"
#include "lighting/forwardlighting.h"
#include "visuals/visualinstance.h"

namespace zev {

// Reservations only ever move dynamicUsed forward. On failure neither dynamicUsed nor *first
// changes, so a caller must test the pointer before it reads first.
uint16_t* ParticleDrawContext::WriteIndices(uint32_t n, uint32_t* first) {
  // Comparing n with the space left, rather than dynamicUsed + n with the total, cannot wrap for a
  // large n. It relies on dynamicUsed never passing indexCount, which this test itself keeps true.
  if (!dynamicIndices.indices || n > dynamicIndices.indexCount - dynamicUsed) return nullptr;
  *first = dynamicUsed;
  uint16_t* out = dynamicIndices.indices + dynamicUsed;
  dynamicUsed += n;
  return out;
}

// Jobs whose result is already 1 are skipped. The list is emptied even without a scheduler, and
// the generation advances even when nothing was pending.
void ParticleDrawContext::WaitPendingJobs() {
  JobScheduler* scheduler = JobScheduler::GetInstance();
  for (uint32_t i = 0; i < pendingCount; ++i)
    if (scheduler && pendingJobs[i]->LoadResult() != 1) scheduler->WaitForRecord(pendingJobs[i]);
  pendingCount = 0;
  ++jobGeneration;
}

// A full list stays full until WaitPendingJobs, so job 257 and each later one is waited for alone,
// here, while the 256 stored ones remain pending.
void ParticleDrawContext::AddPendingJob(JobRecord* job) {
  if (pendingCount < kMaxPendingJobs) {
    pendingJobs[pendingCount++] = job;
    return;
  }
  if (JobScheduler* scheduler = JobScheduler::GetInstance())
    if (job->LoadResult() != 1) scheduler->WaitForRecord(job);
}

// Returns 0 only when the generator cannot be built at all. 1 does not promise vertices: the
// sprite path may still leave without writing any.
uint32_t ParticleGenerator::BuildFrameVertices(ParticleDrawContext& context, float sortDepthValue) {
  // The particle state does not fit the buffers built for another capacity, so the live particles
  // are dropped and the caller draws nothing this time.
  if (capacity != builtCapacity) {
    liveCount = slotCount = 0;
    lastIndex = -1;
    return 0;
  }
  if (!vertexChunk || !model) return 0;
  UpdateDrawState();
  const uint32_t kind = model->Settings().mu32_RenderKind;
  // Other kinds, and sprites without the flag, keep whatever sortDepth they had.
  if ((model->Settings().mu32_PARFlags & ParticleSystem::kDepthSort) &&
      (kind == ParticleSystem::kSprites || kind == ParticleSystem::kTiledSprites))
    sortDepth = sortDepthValue;
  drawFrameTime = context.frameTime;
  if (kind == ParticleSystem::kOther) {
    BuildMetaballMesh(context);
  } else if (trailDraw) {
    cameraMatrix = context.camera;
    BuildTrails(context);
  } else {
    cameraMatrix = context.camera;
    BuildSpritePath(context, SpriteVertexSize());
  }
  return 1;
}

// Reserves ring space, prepares the index ranges, then fills the vertices inline or through a job.
// Ranges are prepared for any non-zero reservation, but only a result of 2 leads to vertices being
// written.
void ParticleGenerator::BuildSpritePath(ParticleDrawContext& context, uint32_t vertexSize) {
  const Particle* source = GetDrawParticles();
  if (!source || drawVertexCount == 0) return;
  void* destination = nullptr;
  const uint32_t reserved = ReserveVertices(context, vertexSize, &destination);
  if (reserved == 0) return;
  PrepareSpriteRanges(context, reserved);
  if (reserved != 2) return;
  // With alternation 0 the build runs here; with 1 it is offered as a job, and a refused job falls
  // back to the inline build, so the vertices are written either way.
  if (!(context.alternation == 1 && PostVertexJob(context, destination, liveCount * 4 * vertexSize)))
    BuildVertices(source, destination);
  // Flips for each build that gets this far, so of four such sprite generators starting from 0,
  // the second and fourth are offered to the worker. The early returns above leave the turn
  // unused.
  context.alternation ^= 1;
}

// Null means that nothing was queued and the caller must build the vertices itself. After success
// the generator, its particles and the destination must stay in place until the job has run, since
// the job holds plain pointers to them.
JobRecord* ParticleGenerator::PostVertexJob(ParticleDrawContext& context, void* destination, uint32_t bytes) {
  JobScheduler* scheduler = JobScheduler::GetInstance();
  JobQueue* queue = scheduler ? scheduler->GetThreadQueue(0) : nullptr;
  if (!queue) return nullptr;
  JobRecord* job = scheduler->NewJob();
  if (!job) return nullptr;
  // The sizes are advisory: the job reads and writes in place.
  constexpr uintptr_t kAdvisoryBytes = 16384;
  // Widened before the multiplication, so that on 64-bit targets a large capacity cannot overflow
  // 32 bits.
  const uintptr_t particleBytes = uintptr_t{capacity} * sizeof(Particle);
  // The emitter-update entry picks the builder from the model's flags as
  // BuildFrameVertices does.
  job->Init(&ParticleEmitterUpdateJob, 1, 1, 1, 0, 0, 0, 0);
  job->SetInput(0, GetDrawParticles(), particleBytes < kAdvisoryBytes ? particleBytes : kAdvisoryBytes);
  // The cast to JobParticleEmitter comes before the integer conversion because a base pointer can
  // differ from this; the integer must be turned back into that same type.
  job->SetValue(0, reinterpret_cast<uintptr_t>(static_cast<JobParticleEmitter*>(this)), 0);
  job->SetOutput(0, destination, bytes < kAdvisoryBytes ? bytes : kAdvisoryBytes);
  // Keeps kJobReserve slots of the queue free. The record has not been submitted yet, so it must
  // be returned to the pool here.
  if (queue->GetFreeSlots() <= JobQueue::kJobReserve) {
    if (JobPool* pool = scheduler->GetFramePool()) pool->Free(job);
    return nullptr;
  }
  if (!scheduler->SubmitJob(job, 0)) return nullptr;  // the record went back to the pool
  queue->WakeWorker();
  context.AddPendingJob(job);
  return job;
}

// The three variants adapt the job's (output, source) order to the builders' (source, output), one
// for each sprite layout.
void ParticleGenerator::UpdateVariant1(void* output, void* source) {
  BuildSpriteVertices(static_cast<const Particle*>(source), output);
}

void ParticleGenerator::UpdateVariant2(void* output, void* source) {
  BuildFrameBlendVertices(static_cast<const Particle*>(source), output);
}

void ParticleGenerator::UpdateVariant3(void* output, void* source) {
  BuildCentredVertices(static_cast<const Particle*>(source), output);
}

namespace particledraw {

constexpr uint32_t kTriangleList = 0;

// Vertex declaration masks of the three sprite layouts.
uint32_t DeclarationOf(uint32_t vertexSize) {
  if (vertexSize == sizeof(CentredVertex)) return 0x20F;
  if (vertexSize == sizeof(FrameBlendVertex)) return 0x800F;
  return 0x3B;
}

bool IsCurrent(const DrawPacket* packet) { return packet && packet->mu32_Stamp == GetDrawStamp(); }

// The nearest point of the instance's volume along the view, negated so
// that farther generators sort first; 0 without a volume.
float ViewDepth(const ParticleDrawContext& context, const VisualInstance& instance) {
  if (!instance.mp_Volume) return 0.0f;
  const mth::Vector3 look = context.camera.GetRow3(2);
  const mth::Vector4 plane(look, -look.Dot(context.camera.GetRow3(3)));
  float far = 0.0f, near = 0.0f;
  instance.mp_Volume->ProjectOnAxis(instance.m_Matrix, plane, far, near);
  return -near;
}

}  // namespace particledraw

using namespace particledraw;

void ParticleGenerator::Draw(const RenderContext* renderContext, ParticleDrawContext& context,
                             VisualInstance* instance, uint32_t slot, MaterialList* list) {
  if (!model || !instance) return;
  if (!vertexChunk || !list || (liveCount == 0 && drawVertexCount == 0) || !(flags & kDrawn)) {
    if (!drawPacket) return;
    // A packet already stamped for this draw is kept and merely emptied; an older one has its draw
    // instance freed and the slot cleared, so no dangling pointer stays behind.
    if (IsCurrent(drawPacket)) {
      drawPacket->mu8_RangeCount = 0;
    } else if (DrawInstance* stale = instance->GetDrawInstance(slot)) {
      stale->Free();
      instance->SetExtraInstance(nullptr, slot);
    }
    return;
  }
  const uint32_t types = model->GetTypeCount();
  // An earlier call under the same stamp may have set the count to 0, so it is restored before the
  // ranges are filled.
  if (IsCurrent(drawPacket)) drawPacket->mu8_RangeCount = static_cast<uint8_t>(types);
  if (model->Settings().mu32_RenderKind == ParticleSystem::kMeshes) return;
  // The materials advance with the frame of the renderer drawing the
  // generator.
  const FrameClock frame = FrameOf(renderContext);
  // For a current packet the returned total is ignored; the call is made for preparing each
  // material's programs and flags.
  if (IsCurrent(drawPacket)) CountMaterialBindings(instance, list, frame);
  else if (!BuildDrawPacket(context, instance, list, frame)) return;
  DrawInstance* draw = instance->GetDrawInstance(slot);
  if (!draw || draw->mu32_Stamp != GetDrawStamp()) {
    draw = AcquireDrawInstance(renderContext, instance, slot);
    instance->mu32_OwnerFlags |= VisualInstance::kTransformSeen;
  }
  if (!draw) return;
  // The vertices are in world space.
  const mth::Matrix44 identity = mth::Matrix44::Identity();
  draw->SetTransposed(identity.m);
  if (!BuildFrameVertices(context, ViewDepth(context, *instance))) return;
  // Trails and metaballs take their ranges from privateIndices but their index buffer from the
  // context's dynamic indices; sprites take both from the shared quads.
  const bool own = model->Settings().mu32_RenderKind == ParticleSystem::kTrails ||
                   model->Settings().mu32_RenderKind == ParticleSystem::kOther;
  const ParticleIndexStream* stream = own ? privateIndices : context.quadIndices;
  if (!stream) return;
  // The packet received its stream before the vertices were built, so buffer and offset are set
  // again from the chunk as it stands now.
  drawPacket->SetStream(0, vertexChunk->buffer, vertexChunk->offset, 0);
  drawPacket->mp_Indices = own ? context.dynamicIndices.buffer : stream->buffer;
  drawPacket->mu32_VertexCount = stream->vertexCount;
  // Bounded by all three counts, so no range is read or written past its array. Without live
  // particles a range keeps its start but gets a count of 0.
  for (uint32_t r = 0; r < drawRangeCount && r < stream->rangeCount && r < drawPacket->mu8_RangeCount; ++r)
    SetRangeCounts(drawPacket, r, stream->ranges[r].start, liveCount ? stream->ranges[r].count : 0, kTriangleList);
}

// Sums over types, so a material used by two types counts twice, matching the one range per type
// that BuildDrawPacket adds.
uint32_t ParticleGenerator::CountMaterialBindings(VisualInstance* instance, MaterialList* list,
                                                  const FrameClock& frame) {
  uint32_t total = 0;
  for (uint32_t t = 0; model && list && t < model->GetTypeCount(); ++t) {
    MultiMaterial* entry = list->GetMaterial(model->GetType(t)->materialIndex, instance, zev::DefaultsOf(frame));
    if (!entry) continue;
    entry->EnsurePrograms(frame);
    entry->ComputeFlags();
    total += CountMaterialPrograms(frame, entry);
  }
  return total;
}

bool ParticleGenerator::BuildDrawPacket(ParticleDrawContext& context, VisualInstance* instance, MaterialList* list,
                                        const FrameClock& frame) {
  const uint32_t types = model->GetTypeCount();
  const uint32_t vertexSize = trailDraw || model->Settings().mu32_RenderKind == ParticleSystem::kOther
                                  ? sizeof(SpriteVertex)
                                  : SpriteVertexSize();
  // Counted first because Acquire needs the number of bindings to size the packet.
  const uint32_t bindings = CountMaterialBindings(instance, list, frame);
  DrawPacket* packet = DrawPacket::Acquire(DrawRecordsOf(frame.context), drawPacket, 1, types, bindings);
  drawPacket = packet;
  if (!packet || !vertexChunk) return false;
  if (!packet->AddStream(vertexChunk->buffer, vertexSize, vertexChunk->offset, 0)) return false;
  ParticleIndexStream* shared = context.quadIndices;
  if (shared) shared->vertexCount = liveCount * 4;
  packet->mp_Indices = shared ? shared->buffer : nullptr;
  uint32_t start = 0;
  for (uint32_t t = 0; t < types; ++t) {
    // Six indices per quad: type counts of 10 and 5 give ranges starting at 0 and 60 with 60 and
    // 30 indices. A type without a count still gets an empty range, which keeps range index and
    // type index equal.
    const uint32_t n = (typeCount16 && t < typeCountCapacity) ? typeCount16[t] * 6u : 0u;
    if (!AddMaterialRange(frame, packet, start, n, kTriangleList,
                          list->GetMaterial(model->GetType(t)->materialIndex, instance, zev::DefaultsOf(frame))))
      return false;
    start += n;
  }
  // Stamped last, so a build that failed above does not get marked as current here.
  packet->Stamp();
  return true;
}

DrawInstance* ParticleGenerator::AcquireDrawInstance(const RenderContext* renderContext, VisualInstance* instance,
                                                     uint32_t slot) {
  const uint32_t constants = instance->IsForwardDrawn(renderContext) ? ForwardLighting::kBlockRegisters : 0;
  DrawInstance* draw =
      DrawInstance::Acquire(DrawRecordsOf(renderContext), instance->GetDrawInstance(slot), 0, 0, 0, constants, 0, 0, false, false, false);
  // Stored before the null test, so after a failed acquire the slot holds null rather than the old
  // instance.
  instance->SetExtraInstance(draw, slot);
  if (!draw) return nullptr;
  // The model's mesh-instance word decides the fade; the passes still
  // follow the instance's own display flags.
  DrawInstanceSource source = SourceOfInstance(*instance, nullptr);
  const uint32_t passFlags = source.displayFlags;
  // Only the fade bit is taken from the model; all other bits stay the instance's.
  source.displayFlags = (passFlags & ~DrawInstanceSource::kDisplayFade) |
                        (model->Settings().mu32_DisplayFlags & DrawInstanceSource::kDisplayFade);
  FillDrawInstance(draw, source, 1.0f);
  // Must follow FillDrawInstance, which was given the altered flags, so that the passes see the
  // instance's own.
  draw->mu32_PassFlags = passFlags;
  const uint32_t vertexSize = trailDraw || model->Settings().mu32_RenderKind == ParticleSystem::kOther
                                  ? sizeof(SpriteVertex)
                                  : SpriteVertexSize();
  if (VertexFormatCache* formats = renderContext ? renderContext->GetVertexFormats() : nullptr)
    if (const VertexFormat* format = formats->Get(DeclarationOf(vertexSize))) ApplyVertexFormat(renderContext, draw, format);
  draw->SetPacket(drawPacket);
  draw->Touch();
  return draw;
}

}  // namespace zev
