/*
 * Keeps the clock shared by the particles and drives the draw buffers through each view and frame.
 * A view calls BeginViewVertices, lets its builds run, then calls EndViewWork before
 * EndViewVertices, because only EndViewWork waits for the vertex jobs. FrameStep then flips the
 * ring and restarts the dynamic indices. The draw methods do nothing when the draw context could
 * not be allocated.
 */
#include "effects/particlestate.h"

#include <new>

#include "kernel/app/log.h"

namespace zev {

com::ClassDescriptor g_ParticleStateDescriptor = com::MakeDescriptor<ParticleState>("renderer::ParticleSystem");

com::ClassDescriptor* ParticleState::GetClassDescriptor() const { return &g_ParticleStateDescriptor; }

void ParticleState::CreateStateObject() {
  mb_StateObject = true;
  mf_Time = 0.0f;
  mu32_Frames = 0;
}

void ParticleState::DestroyStateObject() {
  mb_Started = false;
  mb_StateObject = false;
}

// Starting depends on the state object: called before CreateStateObject, this leaves the particles
// stopped and the clock still.
void ParticleState::StartShared() { mb_Started = mb_StateObject; }

void ParticleState::ShutdownShared() { mb_Started = false; }

void ParticleState::AdvanceState(float frameTime) {
  // Written as a negated test so that a NaN step is refused as well as zero and negative ones.
  if (!mb_Started || !(frameTime > 0.0f)) return;
  mf_Time += frameTime;
  ++mu32_Frames;
}

void ParticleState::ResetState() {
  mf_Time = 0.0f;
  mu32_Frames = 0;
}

ParticleState::ParticleState() : mp_Draw(new (std::nothrow) ParticleDrawContext()) {}

ParticleState::~ParticleState() { delete mp_Draw; }

void ParticleState::CreateVertexBuffer(uint32_t bytes) {
  if (!mp_Draw) return;
  mp_Draw->ring.Init(bytes);
  mp_Draw->dynamicUsed = mu32_Uploaded = 0;
}

void ParticleState::InitVertexBuffer(GraphicsDevice* device) {
  if (!mp_Draw) return;
  if (!mp_Draw->ring.CreateBuffers(device)) APP_Log("Particles: the vertex buffers could not be made");
  if (!mp_Draw->dynamicIndices.Create(device, kDynamicIndices, 0, true))
    APP_Log("Particles: no room for %u dynamic indices", kDynamicIndices);
}

void ParticleState::DestroyVertexBuffer() {
  if (!mp_Draw) return;
  // Pending jobs finish first, since the buffers they work with are released just below.
  mp_Draw->WaitPendingJobs();
  mp_Draw->ring.ReleaseBuffers();
  delete mp_Draw->quadIndices;
  mp_Draw->quadIndices = nullptr;
  mp_Draw->dynamicIndices.Create(nullptr, 0, 0, true);
}

void ParticleState::BeginViewVertices(const mth::Matrix44& camera) {
  if (!mp_Draw) return;
  // Sprites face this view's camera: the generators copy it before they
  // build.
  mp_Draw->camera = camera;
  mp_Draw->ring.Lock();
}

void ParticleState::EndViewWork() {
  if (!mp_Draw) return;
  mp_Draw->WaitPendingJobs();
  // Sends just the indices added since the last upload: with 600 uploaded and 900 used, 300 go up
  // starting at 600.
  if (mp_Draw->dynamicUsed > mu32_Uploaded) mp_Draw->dynamicIndices.Upload(mu32_Uploaded, mp_Draw->dynamicUsed - mu32_Uploaded);
  mu32_Uploaded = mp_Draw->dynamicUsed;
}

void ParticleState::EndViewVertices() {
  if (mp_Draw) mp_Draw->ring.Unlock();
}

void ParticleState::FrameStep() {
  if (!mp_Draw) return;
  mp_Draw->WaitPendingJobs();
  mp_Draw->ring.Flip();
  mp_Draw->dynamicUsed = mu32_Uploaded = 0;
}

ParticleDrawContext* GetParticleDrawContext(const RenderContext& context) {
  ParticleStages* stages = context.GetParticles();
  return stages ? stages->GetDrawContext() : nullptr;
}

}  // namespace zev
