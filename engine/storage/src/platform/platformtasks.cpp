/*
 * Runs small platform jobs on the global task scheduler and keeps each task object alive until it
 * has finished. A TaskList owns the tasks handed to it and frees the finished ones in CollectDone;
 * the award and presence managers queue their requests through such lists. PlayerImplementation
 * instead keeps a read slot and a write slot per profile index, each with its own mutex, state and
 * task, and ProfileTask reports back through CopyCachedBlock and SetSlotState. A slot's state
 * outlives its task: Update frees finished tasks, while callers go on polling the state.
 */
#include "storage/platform/platformtasks.h"

#include <algorithm>
#include <cstring>

#include "kernel/com/boot.h"
#include "kernel/mem/new.h"
#include "kernel/services/qelservices.h"
#include "kernel/platform/steamplatform.h"
#include "win32/locale.h"

namespace platform {

namespace {

// Frees a task of an owner that goes away: a task still queued would run
// on its owner's freed memory, so it leaves the queue first (a running one
// is waited for).
void WithdrawAndDelete(task::Task* task) {
  if (!task) return;
  if (task->GetState() != task::Task::STATE_DONE && g_pTaskScheduler) g_pTaskScheduler->Withdraw(task);
  mem::Delete(task);
}

}  // namespace

// Takes no lock, so no other thread may still be using the list. Each withdrawal can block until a
// running task has finished.
TaskList::~TaskList() {
  for (task::Task* task : m_Tasks) WithdrawAndDelete(task);
}

bool TaskList::Queue(task::Task* task) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return QueueLocked(task);
}

// The caller must hold m_Mutex. Ownership passes to the list on either result: without a scheduler
// the task is deleted here, so a caller must not touch the pointer after false.
bool TaskList::QueueLocked(task::Task* task) {
  if (!task) return false;
  if (!g_pTaskScheduler) {
    mem::Delete(task);
    return false;
  }
  // The task may run, or even finish, before it is listed. CollectDone cannot look at the list in
  // between, because it needs the lock held here.
  g_pTaskScheduler->Queue(task);
  m_Tasks.push_back(task);
  return true;
}

// Takes over a task that was already given to the scheduler, so it is only listed and not queued a
// second time.
void TaskList::Keep(task::Task* task) {
  if (!task) return;
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Tasks.push_back(task);
}

void TaskList::CollectDone() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // Unfinished tasks move to the front in their old order: A done, B queued, C done becomes B, A,
  // C with the result at A. A task that finishes after its check waits for the next call.
  auto done = std::stable_partition(m_Tasks.begin(), m_Tasks.end(), [](task::Task* task) {
    return task->GetState() != task::Task::STATE_DONE;
  });
  for (auto it = done; it != m_Tasks.end(); ++it) mem::Delete(*it);
  m_Tasks.erase(done, m_Tasks.end());
}

uint32_t TaskList::GetCount() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return static_cast<uint32_t>(m_Tasks.size());
}

// The low eight bits pick the language and bits 10 to 15 the regional variant. 0x040C gives
// primary 0x0C and sub 1, so 2; 0x0C0C has the same primary but sub 3, so 0. Unlisted languages
// give 33.
int32_t GameLanguageFromLocale(uint32_t lcid) {
  const uint32_t primary = lcid & 0xFF;
  const uint32_t sub = (lcid >> 10) & 0x3F;
  switch (primary) {
    case 0x07: return 5;
    // The range covers the subs 20 and 21: 0x540A gives 0 through it, 0x080A gives 0 through sub
    // 2, and 0x0C0A (sub 3) gives 4.
    case 0x0A: return sub == 2 || (lcid >= 0x5000 && lcid <= 0x57FF) ? 0 : 4;
    case 0x09: return 0;
    case 0x0C: return sub == 3 ? 0 : 2;
    case 0x10: return 3;
    case 0x11: return 7;
    case 0x13: return 6;
    case 0x16: return sub == 1 ? 11 : 0;
    case 0x19: return 26;
    default: return 33;
  }
}

}  // namespace platform

namespace award {

com::ClassDescriptor g_ManagerDescriptor = com::MakeDescriptor<Manager>("award::Manager");

com::ClassDescriptor* Manager::GetClassDescriptor() const { return &g_ManagerDescriptor; }

// Steam takes precedence; the launcher queue is tried only when there is no Steam platform. With
// neither, the task ends without effect.
void UnlockTask::Run() {
  const auto award = static_cast<int32_t>(GetSecondWord());
  if (g_pSteamPlatform)
    g_pSteamPlatform->UnlockAchievement(award);
  else if (tarskutils::QelServicesInterface* qel = tarskutils::g_pQelServices.Get())
    qel->QueueLauncherAchievement(award);
}

int32_t Manager::LanguageFromUserLocale() { return platform::GameLanguageFromLocale(win32::GetUserDefaultLCID()); }

void Manager::Init() {
  // The list's mutex also guards mu8_Initialised, so two first calls at once queue a single task.
  // QueueLocked is used because the lock is already held.
  std::lock_guard<std::recursive_mutex> lock(m_Tasks.Lock());
  if (mu8_Initialised) return;
  m_Tasks.QueueLocked(mem::New<AwardTask>("award::InitTask", false, 0u, 0u));
  mu8_Initialised = 1;
}

void Manager::Unlock(uint32_t word, uint32_t award) {
  // The check and the queueing under one lock: two threads asking for the
  // same award queue one task.
  std::lock_guard<std::recursive_mutex> lock(m_Tasks.Lock());
  // A finished task still blocks a repeat until it is collected from the list. Only the second
  // word is compared; a different first word does not make a new request.
  for (task::Task* task : m_Tasks.TasksLocked()) {
    // The unchecked cast requires every task put into m_Tasks to be an AwardTask or derived from
    // it.
    const auto* listed = static_cast<const AwardTask*>(task);
    if (listed->HasIndex() && listed->GetSecondWord() == award) return;
  }
  m_Tasks.QueueLocked(mem::New<UnlockTask>(word, award));
}

void Manager::AvatarInit() { m_Tasks.Queue(mem::New<AwardTask>("award::AvatarInitTask", false, 0u, 0u)); }

void Manager::AvatarUnlock(uint32_t first, uint32_t second) {
  m_Tasks.Queue(mem::New<AwardTask>("award::AvatarUnlockTask", true, first, second));
}

void Manager::AvatarShutdown() { m_Tasks.Queue(mem::New<AwardTask>("award::AvatarShutdownTask", false, 0u, 0u)); }

}  // namespace award

namespace presence {

com::InterfacePointer<ManagerInterface> g_pManager("presence::ManagerInterface");
com::ClassDescriptor g_ManagerDescriptor = com::MakeDescriptor<Manager>("presence::Manager");

namespace {

class PresenceTask final : public task::Task {
 public:
  PresenceTask(const char* name, uint32_t first, uint32_t second, uint32_t third)
      : task::Task(name), mu32_Words{first, second, third} {}
  void Run() override {}
  // The value parameter's copy of the caller's bytes.
  std::vector<uint8_t> m_Bytes;

 private:
  [[maybe_unused]] uint32_t mu32_Words[3];
};

}  // namespace

com::ClassDescriptor* Manager::GetClassDescriptor() const { return &g_ManagerDescriptor; }

void Manager::SetPresence(uint32_t first, uint32_t second) {
  m_Tasks.Queue(mem::New<PresenceTask>("presence::SetPresenceTask", first, second, 0u));
}

void Manager::SetParamString(uint32_t first, uint32_t second, uint32_t third) {
  m_Tasks.Queue(mem::New<PresenceTask>("presence::SetParamStringTask", first, second, third));
}

void Manager::SetParamValue(uint32_t first, uint32_t second, uint32_t length, const void* bytes) {
  PresenceTask* task = mem::New<PresenceTask>("presence::SetParamValueTask", first, second, 0u);
  // The bytes must be in place before Queue, since the task may start on another thread at once. A
  // null pointer or zero length leaves m_Bytes empty.
  if (task && bytes && length > 0) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    task->m_Bytes.assign(begin, begin + length);
  }
  m_Tasks.Queue(task);
}

}  // namespace presence

namespace platform {

com::InterfacePointer<PlayerInterface> g_pPlayer("platform::PlayerInterface");
com::ClassDescriptor g_PlayerImplementationDescriptor =
    com::MakeDescriptor<PlayerImplementation>("platform::PlayerImplementation");

// Keeps the caller's pointers as they are: destination and outSize must stay valid until the read
// has run.
ProfileTask::ProfileTask(PlayerImplementation* player, bool write, uint32_t slot, void* destination, uint32_t size,
                         uint32_t* outSize, uint32_t first, uint32_t second)
    : task::Task(write ? "platform::WriteProfileTask" : "platform::ReadProfileTask"), m_pPlayer(player),
      m_Write(write), mu32_Slot(slot), m_pDestination(destination), mu32_Size(size), m_pOutSize(outSize),
      mu32_First(first), mu32_Second(second) {}

void ProfileTask::Run() {
  // No profile service on this platform: a read delivers the (empty)
  // cached block.
  if (!m_Write && m_pDestination) {
    const uint32_t copied = m_pPlayer->CopyCachedBlock(mu32_Slot, m_pDestination, mu32_Size);
    if (m_pOutSize) *m_pOutSize = copied;
  }
  // Comes last, after the data and the size are written: a caller that polls the state and sees
  // kProfileDone may then read its buffer. For a write this is the whole job.
  m_pPlayer->SetSlotState(m_Write, mu32_Slot, kProfileDone);
}

PlayerImplementation::PlayerImplementation() : NOT::Listener(3) {
  if (NOT::NotifierInterface* notifier = NOT::g_pNotifier.Get()) {
    notifier->AddListener(this);
    m_Listening = true;
  }
}

PlayerImplementation::~PlayerImplementation() {
  // The listener goes first, so that Notify does not queue new reads into slots that are being
  // emptied.
  if (m_Listening)
    if (NOT::NotifierInterface* notifier = NOT::g_pNotifier.Get()) notifier->RemoveListener(this);
  for (uint32_t i = 0; i < kProfileSlots; ++i) {
    // Tasks go before the block of the same index, because a running read may still be copying
    // from it. No slot mutex is held here: a running task needs it in SetSlotState, and waiting
    // for that task under the lock would deadlock.
    for (Slot* slot : {&m_ReadSlots[i], &m_WriteSlots[i]}) WithdrawAndDelete(slot->m_pTask);
    if (m_Blocks[i].m_pData)
      if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(m_Blocks[i].m_pData);
  }
}

com::ClassDescriptor* PlayerImplementation::GetClassDescriptor() const { return &g_PlayerImplementationDescriptor; }

void PlayerImplementation::SetSlotState(bool write, uint32_t slot, uint32_t state) {
  if (slot >= kProfileSlots) return;
  Slot& s = write ? m_WriteSlots[slot] : m_ReadSlots[slot];
  std::lock_guard<std::mutex> lock(s.m_Mutex);
  s.mu32_State = state;
}

// Copies the smaller of the two sizes: asking for 64 bytes of a 16-byte block copies 16 and
// returns 16. Takes no lock, since ReadProfile calls it with the slot's mutex held and that mutex
// is not recursive.
uint32_t PlayerImplementation::CopyCachedBlock(uint32_t slot, void* destination, uint32_t size) {
  if (slot >= kProfileSlots || !destination) return 0;
  const Block& block = m_Blocks[slot];
  const uint32_t count = std::min(size, block.mu32_Size);
  if (count > 0) std::memcpy(destination, block.m_pData, count);
  return count;
}

bool PlayerImplementation::WriteProfile(uint32_t slot, uint32_t first, uint32_t second) {
  if (slot >= kProfileSlots) return false;
  Slot& s = m_WriteSlots[slot];
  std::lock_guard<std::mutex> lock(s.m_Mutex);
  auto* task = mem::New<ProfileTask>(this, true, slot, nullptr, 0u, nullptr, first, second);
  if (!task || !g_pTaskScheduler) {
    mem::Delete(task);
    return true;
  }
  // The earlier write may still be queued: it is kept until it has run
  // rather than lost (or freed under the scheduler).
  if (s.m_pTask) {
    if (s.m_pTask->GetState() == task::Task::STATE_DONE)
      mem::Delete(s.m_pTask);
    else
      m_Replaced.Keep(s.m_pTask);
  }
  s.m_pTask = task;
  // A worker that runs the task at once still waits in SetSlotState for the mutex held here, so
  // kProfileDone cannot be overwritten by this kProfileBusy.
  s.mu32_State = kProfileBusy;
  g_pTaskScheduler->Queue(task);
  return true;
}

uint32_t PlayerImplementation::GetWriteState(uint32_t slot) {
  if (slot >= kProfileSlots) return kProfileIdle;
  std::lock_guard<std::mutex> lock(m_WriteSlots[slot].m_Mutex);
  return m_WriteSlots[slot].mu32_State;
}

// The caller must have checked the slot index, hold the slot's mutex and have cleared m_pTask; an
// old pointer would be overwritten and its task lost. On failure the slot stays as it was.
bool PlayerImplementation::QueueRead(uint32_t slot, void* destination, uint32_t size, uint32_t* outSize) {
  Slot& s = m_ReadSlots[slot];
  auto* task = mem::New<ProfileTask>(this, false, slot, destination, size, outSize, 0u, 0u);
  if (!task || !g_pTaskScheduler) {
    mem::Delete(task);
    return false;
  }
  s.m_pTask = task;
  s.mu32_State = kProfileBusy;
  g_pTaskScheduler->Queue(task);
  return true;
}

// The first call on an idle slot queues a read and returns true, so true does not yet mean
// delivered. A call while the read is busy returns false; one after kProfileDone copies the cached
// block at once and returns true.
bool PlayerImplementation::ReadProfile(uint32_t slot, void* destination, uint32_t size, uint32_t* outSize) {
  if (slot >= kProfileSlots) return false;
  Slot& s = m_ReadSlots[slot];
  std::lock_guard<std::mutex> lock(s.m_Mutex);
  if (s.mu32_State == kProfileBusy) return false;
  if (s.mu32_State == kProfileIdle || s.mu32_State == 3) {
    // A task of the slot that ran but was not collected yet goes first.
    if (s.m_pTask) {
      if (s.m_pTask->GetState() != task::Task::STATE_DONE) return false;
      mem::Delete(s.m_pTask);
      s.m_pTask = nullptr;
    }
    return QueueRead(slot, destination, size, outSize);
  }
  if (destination) {
    const uint32_t copied = CopyCachedBlock(slot, destination, size);
    if (outSize) *outSize = copied;
  }
  return true;
}

uint32_t PlayerImplementation::GetReadState(uint32_t slot) {
  if (slot >= kProfileSlots) return kProfileIdle;
  std::lock_guard<std::mutex> lock(m_ReadSlots[slot].m_Mutex);
  return m_ReadSlots[slot].mu32_State;
}

void PlayerImplementation::Notify(NOT::Event* event) {
  const auto* profile = dynamic_cast<const ProfileEvent*>(event);
  // Only one exact combination of event values triggers the reads; other events, including those
  // of another type, are ignored.
  if (!profile || profile->m_KindMask != 1 || profile->mu32_Third != 2 || profile->mu32_Fourth != 0) return;
  for (uint32_t i = 0; i < kProfileSlots; ++i) {
    std::lock_guard<std::mutex> lock(m_ReadSlots[i].m_Mutex);
    // A read without a destination copies nothing and just moves the slot to kProfileDone, after
    // which ReadProfile answers straight from the cache. Slots that still hold a task are left
    // alone.
    if (!m_ReadSlots[i].m_pTask) QueueRead(i, nullptr, 0u, nullptr);
  }
}

// Frees the task but leaves mu32_State, so GetReadState and GetWriteState still report the result
// afterwards.
void PlayerImplementation::CollectSlot(Slot& slot) {
  std::lock_guard<std::mutex> lock(slot.m_Mutex);
  if (slot.m_pTask && slot.m_pTask->GetState() == task::Task::STATE_DONE) {
    mem::Delete(slot.m_pTask);
    slot.m_pTask = nullptr;
  }
}

void PlayerImplementation::Update() {
  for (uint32_t i = 0; i < kProfileSlots; ++i) {
    CollectSlot(m_ReadSlots[i]);
    CollectSlot(m_WriteSlots[i]);
  }
  m_Replaced.CollectDone();
}

}  // namespace platform
