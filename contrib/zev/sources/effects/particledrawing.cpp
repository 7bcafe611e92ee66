// Per-frame vertex preparation of particle generators: the choice of
// builder, inline builds and vertex jobs, and the frame's dynamic indices.
#include <cstring>

#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "kernel/job/jobscheduler.h"

namespace zev {

uint16_t* ParticleDrawContext::WriteIndices(uint32_t n, uint32_t* first) {
  if (!dynamicIndices.indices || n > dynamicIndices.indexCount - dynamicUsed) return nullptr;
  *first = dynamicUsed;
  uint16_t* out = dynamicIndices.indices + dynamicUsed;
  dynamicUsed += n;
  return out;
}

void ParticleDrawContext::WaitPendingJobs() {
  JobScheduler* scheduler = JobScheduler::GetInstance();
  for (uint32_t i = 0; i < pendingCount; ++i)
    if (scheduler && pendingJobs[i]->LoadResult() != 1) scheduler->WaitForRecord(pendingJobs[i]);
  pendingCount = 0;
  ++jobGeneration;
}

void ParticleDrawContext::AddPendingJob(JobRecord* job) {
  if (pendingCount < kMaxPendingJobs) {
    pendingJobs[pendingCount++] = job;
    return;
  }
  if (JobScheduler* scheduler = JobScheduler::GetInstance())
    if (job->LoadResult() != 1) scheduler->WaitForRecord(job);
}

uint32_t ParticleGenerator::BuildFrameVertices(ParticleDrawContext& context, float sortDepthValue) {
  if (capacity != builtCapacity) {
    liveCount = slotCount = 0;
    lastIndex = -1;
    return 0;
  }
  if (!vertexChunk || !model) return 0;
  UpdateDrawState();
  const uint32_t kind = model->mu32_RenderKind;
  if ((model->mu32_PARFlags & ParticleSystem::kDepthSort) &&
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

void ParticleGenerator::BuildSpritePath(ParticleDrawContext& context, uint32_t vertexSize) {
  const Particle* source = GetDrawParticles();
  if (!source || drawVertexCount == 0) return;
  void* destination = nullptr;
  const uint32_t reserved = ReserveVertices(context, vertexSize, &destination);
  if (reserved == 0) return;
  PrepareSpriteRanges(context, reserved);
  if (reserved != 2) return;
  if (!(context.alternation == 1 && PostVertexJob(context, destination, liveCount * 4 * vertexSize)))
    BuildVertices(source, destination);
  context.alternation ^= 1;
}

JobRecord* ParticleGenerator::PostVertexJob(ParticleDrawContext& context, void* destination, uint32_t bytes) {
  JobScheduler* scheduler = JobScheduler::GetInstance();
  JobQueue* queue = scheduler ? scheduler->GetThreadQueue(0) : nullptr;
  if (!queue) return nullptr;
  JobRecord* job = scheduler->NewJob();
  if (!job) return nullptr;
  // The sizes are advisory: the job reads and writes in place.
  constexpr uintptr_t kAdvisoryBytes = 16384;
  const uintptr_t particleBytes = uintptr_t{capacity} * sizeof(Particle);
  job->Init(&ParticleVertexJob, 0, 2, 1, 0, 0, 0, 0);
  job->SetInput(0, GetDrawParticles(), particleBytes < kAdvisoryBytes ? particleBytes : kAdvisoryBytes);
  job->SetInput(1, static_cast<JobParticleVertices*>(this), 0);
  job->SetOutput(0, destination, bytes < kAdvisoryBytes ? bytes : kAdvisoryBytes);
  if (queue->GetFreeSlots() <= JobQueue::kJobReserve) {
    if (JobPool* pool = scheduler->GetFramePool()) pool->Free(job);
    return nullptr;
  }
  if (!scheduler->SubmitJob(job, 0)) return nullptr;  // the record went back to the pool
  queue->WakeWorker();
  context.AddPendingJob(job);
  return job;
}

void ParticleGenerator::BuildJobVertices(const void* source, void* destination) {
  BuildVertices(static_cast<const Particle*>(source), destination);
}

}  // namespace zev
