/*
 * Plays animations on skeletons: moves a play state's time, reports events to its sink, samples
 * single bones and queues pose jobs. The playing calls of AnimComponent take its mutex, bind its
 * one player to the caller's animation, state and skeleton, and run it; the player samples a bone
 * at once or hands the whole skeleton to AnimEval. AnimEval waits for the skeleton's previous job
 * before it queues the next. Components share one evaluation context, made on first use and freed
 * by AnimComponent::Destroy.
 */
#include "kernel/anim/animplayer.h"

#include <atomic>
#include <cstring>
#include <new>

#include "kernel/anim/animjobs.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "win32/sync.h"

namespace anim {

namespace {

// Set by compare-exchange once the context is complete, so readers need no lock. Null before the
// first use and again after FreeContext.
std::atomic<EvalContext*> g_pContext{nullptr};

// Also takes a half-built context, in which either buffer may be null.
void FreeContextBlock(EvalContext* context) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (context->m_pLibraryContext) allocator->FreeAligned(context->m_pLibraryContext);
  if (context->m_pScratch) allocator->FreeAligned(context->m_pScratch);
  allocator->FreeAligned(context);
}

// Builds the pose job and queues it on the calling thread's first queue.
// owned is the request block that the skeleton frees with the job.
bool Queue(Skeleton* skeleton, const AnimationHeader* animation, const void* const inputs[2], const uint32_t counts[2],
           void* owned) {
  // owned belongs to this function from the call on: a path that does not queue the job frees it,
  // so the caller must not free it after a false return.
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  JobScheduler* scheduler = JobScheduler::GetInstance();
  EvalContext* context = AnimEval::GetContext();
  JobRecord* job = scheduler && context ? scheduler->NewJob() : nullptr;
  if (!job) {
    if (owned) allocator->FreeAligned(owned);
    return false;
  }
  const uint32_t bones = skeleton->m_BoneCount;
  InitPoseJob(*job);
  // Counts are in 16-byte units, so 5 becomes 80 bytes. The job also gets them as values 0 and 1
  // and tests them before it reads the inputs.
  job->SetInput(0, inputs[0], uintptr_t{counts[0]} * 16);
  job->SetInput(1, inputs[1], uintptr_t{counts[1]} * 16);
  job->SetConstant(0, reinterpret_cast<uintptr_t>(animation->m_pChannels), animation->m_DataSize);
  job->SetConstant(1, reinterpret_cast<uintptr_t>(context), sizeof(EvalContext));
  // The table's size is rounded up to a multiple of four entries: 5 bones give 8 entries, or 32
  // bytes.
  job->SetConstant(2, reinterpret_cast<uintptr_t>(skeleton->m_pParents), uintptr_t{(bones + 3) & ~3u} * 4);
  job->SetValue(0, counts[0], 4);
  job->SetValue(1, counts[1], 4);
  job->SetOutput(0, skeleton->m_pLocal, uintptr_t{bones} * sizeof(mth::Matrix44));
  // The job derives its model matrix count from this size, so it may differ from the bone count.
  job->SetOutput(1, skeleton->GetCurrentOutput(), uintptr_t{skeleton->m_OutputEntries} * sizeof(mth::Matrix44));
  const bool queued = scheduler->SubmitJob(job, 0);
  if (queued) {
    skeleton->m_pPendingJob = job;
    skeleton->m_pPendingInput = owned;
  } else if (owned) {
    allocator->FreeAligned(owned);
  }
  skeleton->m_PoseState = Skeleton::kPosePending;
  return queued;
}

}  // namespace

void AnimPlayer::Reset() {
  m_pSkeleton = nullptr;
  m_pAnimation = nullptr;
  m_pState = nullptr;
}

void AnimPlayer::SetAnimation(const AnimationHeader* animation, PlayState* state) {
  m_pAnimation = animation;
  m_pState = state;
}

// Returns the time left over past the end, for the caller to carry on with: at 1.9 in an animation
// of length 2.0, a step of 0.3 stores 2.0 and returns about 0.2. Without an animation or state it
// returns -1, which no overflow can be. A zero step raises no events.
float AnimPlayer::Advance(float dt, bool noEvents) {
  if (!m_pAnimation || !m_pState) return -1.0f;
  if (dt == 0.0f) return 0.0f;
  const float oldTime = m_pState->m_Time;
  float time = oldTime + dt;
  float overflow = 0.0f;
  if (time > m_pAnimation->m_Length) {
    overflow = time - m_pAnimation->m_Length;
    time = m_pAnimation->m_Length;
  }
  m_pState->m_Time = time;
  if (!noEvents) RaiseEvents(oldTime, time);
  return overflow;
}

void AnimPlayer::RaiseEvents(float oldTime, float newTime) {
  if (!(m_pAnimation->m_Flags & AnimationHeader::kHasEvents) || !m_pState->m_pSink) return;
  // No event is tested against the interval here; the sink receives the old and new time with each
  // one. Ids in the silent range are skipped.
  for (uint32_t i = 0; i < m_pAnimation->m_EventCount; ++i) {
    const AnimEvent& event = m_pAnimation->m_pEvents[i];
    if (event.m_Id >= kFirstSilentEvent && event.m_Id <= kLastSilentEvent) continue;
    m_pState->m_pSink->RaiseSignals(m_pState, event.m_Id, event.m_pData, m_Speed, oldTime, newTime);
  }
}

// Leaves the identity matrix in out when the library, the animation or the context is missing. The
// sampler works in the shared context's memory, so concurrent calls must be kept apart by the
// caller.
void AnimPlayer::EvaluateBone(uint32_t bone, float time, mth::Matrix44& out) const {
  Joint joint = kIdentityJoint;
  LibraryInterface* library = g_pLibrary.Get();
  EvalContext* context = AnimEval::GetContext();
  if (library && m_pAnimation && context)
    library->SampleBone(m_pAnimation->m_pChannels, bone, time, context->m_pLibraryContext, joint);
  JointToMatrix(out, joint);
}

void AnimPlayer::Apply(bool root) {
  if (!m_pAnimation || !m_pState || !m_pSkeleton) return;
  if (!root) {
    AnimEval::SubmitSkeleton(m_pSkeleton, m_pAnimation, m_pState->m_Time);
    return;
  }
  // The running job writes the local matrices: wait for it before bone 0
  // is written here, and hand bone 0 to the next job.
  m_pSkeleton->SyncPendingJob();
  mth::Matrix44 m;
  EvaluateBone(0, m_pState->m_Time, m);
  m_pSkeleton->SetBoneMatrix(0, m);
  // SubmitSkeleton copies the matrix into the request block, so the address of a local is enough
  // although the job runs later.
  AnimEval::SubmitSkeleton(m_pSkeleton, m_pAnimation, m_pState->m_Time, &m);
}

// Samples the bone afresh at the state's time instead of reading a job's output, so it need not
// wait for one. The result is the bone's own matrix, not combined with its parents'.
bool AnimPlayer::GetBoneMatrix(uint32_t channel, mth::Matrix44& out) {
  if (!m_pAnimation || !m_pState || !m_pSkeleton || !m_pSkeleton->m_pDef) return false;
  const int32_t rank = m_pSkeleton->m_pDef->GetRankByChannel(channel);
  if (rank < 0) return false;
  EvaluateBone(static_cast<uint32_t>(rank), m_pState->m_Time, out);
  return true;
}

EvalContext* AnimEval::GetContext() {
  if (EvalContext* context = g_pContext.load(std::memory_order_acquire)) return context;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  void* block = allocator ? allocator->AllocAligned(sizeof(EvalContext), 16) : nullptr;
  if (!block) return nullptr;
  EvalContext* context = new (block) EvalContext{};
  LibraryInterface* library = g_pLibrary.Get();
  context->m_LibraryBytes = library ? library->GetContextSize(2, 0xFFFFFFFFu, kLibraryBytes) : kLibraryBytes;
  context->m_pLibraryContext = allocator->AllocAligned(context->m_LibraryBytes, 16);
  context->m_ScratchBytes = kScratchBytes;
  context->m_pScratch = allocator->AllocAligned(kScratchBytes, 128);
  // Either buffer may have failed; nothing is published yet, so a later call can try again.
  if (!context->m_pLibraryContext || !context->m_pScratch) {
    FreeContextBlock(context);
    return nullptr;
  }
  // Must come before the exchange below: once the pointer is published, other threads use the
  // context without further checks.
  if (library) library->InitContext(context->m_pLibraryContext);
  EvalContext* expected = nullptr;
  // Several threads may build a context at the same time, but only one is kept. On failure the
  // exchange loads the winner into expected, which is returned after the loser's block is freed.
  if (!g_pContext.compare_exchange_strong(expected, context, std::memory_order_acq_rel)) {
    FreeContextBlock(context);  // another thread made it first
    return expected;
  }
  return context;
}

void AnimEval::FreeContext() {
  // The exchange lets only one caller free the context. No thread may still be using a pointer it
  // got earlier; the next GetContext builds a new one.
  if (EvalContext* context = g_pContext.exchange(nullptr, std::memory_order_acq_rel)) FreeContextBlock(context);
}

bool AnimEval::SubmitSkeleton(Skeleton* skeleton, const AnimationHeader* animation, float time,
                              const mth::Matrix44* root) {
  // The pending job writes the same local matrices, and queueing replaces the skeleton's record of
  // its job and request block, so the old job has to end first.
  skeleton->SyncPendingJob();
  const size_t bytes = sizeof(PoseRequest) + (root ? sizeof(mth::Matrix44) : 0);
  void* block = mem::GetAllocator()->AllocAligned(bytes, 16);
  if (!block) return false;
  const uint16_t flags = root ? PoseRequest::kPoseRootSupplied : 0;
  // The time is copied into the request, so the play state may move on while the job waits. With a
  // root the matrix follows directly behind the request, where the job looks for it.
  auto* request = new (block) PoseRequest{animation->m_pChannels, animation->m_BoneCount, flags, time};
  if (root) std::memcpy(static_cast<void*>(request + 1), root, sizeof(mth::Matrix44));
  const void* inputs[2] = {request, nullptr};
  const uint32_t counts[2] = {root ? 5u : 1u, 0};
  return Queue(skeleton, animation, inputs, counts, block);
}

bool AnimEval::Submit(Skeleton* skeleton, const AnimationHeader* animation, const void* const inputs[2],
                      const uint32_t counts[2]) {
  // Nothing is handed over for freeing here: the inputs stay the caller's and must remain valid
  // until the job has ended. Unlike SubmitSkeleton, this route can supply a reference pose as the
  // second input.
  skeleton->SyncPendingJob();
  return Queue(skeleton, animation, inputs, counts, nullptr);
}

AnimComponent* AnimComponent::Create() {
  void* block = mem::GetAllocator()->Alloc(sizeof(AnimComponent));
  if (!block) return nullptr;
  AnimComponent* component = new (block) AnimComponent();
  component->m_Mutex = win32::CreateMutexA(nullptr, 0, nullptr);
  if (!component->m_Mutex) {
    // The object was built by placement new, so it is destroyed by hand and its block goes back to
    // the engine allocator.
    component->~AnimComponent();
    mem::GetAllocator()->Free(block);
    return nullptr;
  }
  return component;
}

void AnimComponent::Destroy(AnimComponent* component) {
  // Runs even for a null component, so the shared context is freed in either case.
  AnimEval::FreeContext();
  if (!component) return;
  win32::ReleaseMutex(component->m_Mutex);
  win32::CloseHandle(component->m_Mutex);
  component->~AnimComponent();
  mem::GetAllocator()->Free(component);
}

// Sets the player up afresh for each call, so nothing carries over from the previous caller. The
// mutex must be held from here until the player has finished. Without parameters the speed is 1
// and both event indices are -1.
void AnimComponent::Bind(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton,
                         const PlayParameters* parameters) {
  m_Player.Reset();
  m_Player.SetAnimation(animation, state);
  m_Player.SetSkeleton(skeleton);
  const PlayParameters defaults{1.0f, -1, -1};
  const PlayParameters& p = parameters ? *parameters : defaults;
  m_Player.SetSpeed(p.m_Speed);
  m_Player.SetEventIndices(p.m_EventIndex, p.m_LastEvent);
}

float AnimComponent::Advance(const AnimationHeader* animation, PlayState* state, float dt, bool noEvents,
                             const PlayParameters* parameters) {
  // The sink is called with the mutex held. It must not call back into this component: a Win32
  // mutex lets its owner in again, and the nested Bind would change the player during the event
  // loop.
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  Bind(animation, state, nullptr, parameters);
  const float overflow = m_Player.Advance(dt, noEvents);
  win32::ReleaseMutex(m_Mutex);
  return overflow;
}

void AnimComponent::Apply(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton, bool root,
                          const PlayParameters* parameters) {
  // Held while the player waits for the skeleton's pending job; the pose job does not take this
  // mutex, so that wait can end.
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  Bind(animation, state, skeleton, parameters);
  m_Player.Apply(root);
  win32::ReleaseMutex(m_Mutex);
}

bool AnimComponent::GetBoneMatrix(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton,
                                  uint32_t channel, mth::Matrix44& out, const PlayParameters* parameters) {
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  Bind(animation, state, skeleton, parameters);
  const bool found = m_Player.GetBoneMatrix(channel, out);
  win32::ReleaseMutex(m_Mutex);
  return found;
}

bool AnimComponent::ApplyBoneMatrix(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton,
                                    uint32_t bone, mth::Matrix44& out) {
  // bone is the index itself, not a channel as in GetBoneMatrix, so its range is checked here.
  // Only out is written; the skeleton's matrices stay as they are.
  if (!animation || !state || !skeleton || bone >= skeleton->m_BoneCount) return false;
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  Bind(animation, state, skeleton, nullptr);
  // The shared context's working memory is only used under the mutex.
  m_Player.EvaluateBone(bone, state->m_Time, out);
  win32::ReleaseMutex(m_Mutex);
  return true;
}

}  // namespace anim
