#pragma once
// Platform requests as tasks on the task scheduler, so that slow platform
// calls never block the caller: awards (achievements), presence and player
// profiles. Each manager keeps the tasks it queued and deletes those the
// scheduler finished in its frame update. On this platform only the award
// unlock does work (through the Steam platform object); the other tasks run
// empty bodies so that the managers behave as on every platform.
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/services/storage.h"
#include "kernel/task/task.h"
#include "storage/notify/notifier.h"

namespace platform {

// The tasks a manager queued, in queueing order.
class TaskList {
 public:
  TaskList() = default;
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;
  // Deletes every task; one the scheduler still holds is withdrawn from it
  // first (a running one is waited for), so none runs on a freed owner.
  ~TaskList();

  // Hands the task to the scheduler and keeps it; without a scheduler the
  // task is deleted and false returned.
  bool Queue(task::Task* task);
  // The same under a lock the caller already holds (see Lock).
  bool QueueLocked(task::Task* task);
  // Keeps a task queued elsewhere until it has run.
  void Keep(task::Task* task);
  // Deletes the finished tasks, keeping the order of the others.
  void CollectDone();
  uint32_t GetCount();
  std::recursive_mutex& Lock() { return m_Mutex; }
  const std::vector<task::Task*>& TasksLocked() const { return m_Tasks; }

 private:
  std::recursive_mutex m_Mutex;
  std::vector<task::Task*> m_Tasks;
};

// The user's default locale to the game's language (33 "none" for a
// language without one), by primary language and sub-language.
int32_t GameLanguageFromLocale(uint32_t lcid);

}  // namespace platform

namespace award {

// A queued award request; the second argument word (the award index of an
// unlock) is what unlock requests are told apart by.
class AwardTask : public task::Task {
 public:
  AwardTask(const char* name, bool hasIndex, uint32_t first, uint32_t second)
      : task::Task(name), m_HasIndex(hasIndex), mu32_First(first), mu32_Second(second) {}
  void Run() override {}
  bool HasIndex() const { return m_HasIndex; }
  uint32_t GetFirstWord() const { return mu32_First; }
  uint32_t GetSecondWord() const { return mu32_Second; }

 private:
  bool m_HasIndex;
  uint32_t mu32_First;
  uint32_t mu32_Second;
};

// "UnlockTask": unlocks the award through the Steam platform object, which
// also tells the online-services wrapper.
class UnlockTask final : public AwardTask {
 public:
  UnlockTask(uint32_t word, uint32_t award) : AwardTask("UnlockTask", true, word, award) {}
  void Run() override;
};

class Manager final : public ManagerInterface {
 public:
  Manager() = default;

  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Manager, ManagerInterface>(this, id); }
  // The kernel's start-up step: Init.
  void Start() override { Init(); }
  int32_t LanguageFromUserLocale() override;

  // Queues the init task once.
  void Init();
  // Queues an unlock unless a task for the same award is still listed.
  void Unlock(uint32_t word, uint32_t award);
  void AvatarInit();
  void AvatarUnlock(uint32_t first, uint32_t second);
  void AvatarShutdown();
  void Update() override { m_Tasks.CollectDone(); }
  uint32_t GetTaskCount() { return m_Tasks.GetCount(); }

 private:
  platform::TaskList m_Tasks;
  uint8_t mu8_Initialised = 0;
};

extern com::ClassDescriptor g_ManagerDescriptor;

}  // namespace award

namespace presence {

class ManagerInterface : public com::Component {
 public:
  virtual void SetPresence(uint32_t first, uint32_t second) = 0;
  virtual void SetParamString(uint32_t first, uint32_t second, uint32_t third) = 0;
  // The bytes are copied into the request.
  virtual void SetParamValue(uint32_t first, uint32_t second, uint32_t length, const void* bytes) = 0;
  // Engine frame: deletes the finished tasks.
  virtual void Update() = 0;
};
extern com::InterfacePointer<ManagerInterface> g_pManager;

class Manager final : public ManagerInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Manager, ManagerInterface>(this, id); }
  void SetPresence(uint32_t first, uint32_t second) override;
  void SetParamString(uint32_t first, uint32_t second, uint32_t third) override;
  void SetParamValue(uint32_t first, uint32_t second, uint32_t length, const void* bytes) override;
  void Update() override { m_Tasks.CollectDone(); }
  uint32_t GetTaskCount() { return m_Tasks.GetCount(); }

 private:
  platform::TaskList m_Tasks;
};

extern com::ClassDescriptor g_ManagerDescriptor;

}  // namespace presence

namespace platform {

inline constexpr uint32_t kProfileSlots = 4;

// Profile slot states.
inline constexpr uint32_t kProfileIdle = 0;
inline constexpr uint32_t kProfileBusy = 1;
inline constexpr uint32_t kProfileDone = 2;

// The event that asks for every profile block to be read again: kind mask
// 1, then the words 2 and 0.
struct ProfileEvent : NOT::Event {
  ProfileEvent(uint32_t second, uint32_t third, uint32_t fourth)
      : NOT::Event(1), mu32_Second(second), mu32_Third(third), mu32_Fourth(fourth) {}
  uint32_t mu32_Second;
  uint32_t mu32_Third;
  uint32_t mu32_Fourth;
};

class PlayerInterface : public com::Component {
 public:
  virtual bool WriteProfile(uint32_t slot, uint32_t first, uint32_t second) = 0;
  virtual uint32_t GetWriteState(uint32_t slot) = 0;
  virtual bool ReadProfile(uint32_t slot, void* destination, uint32_t size, uint32_t* outSize) = 0;
  virtual uint32_t GetReadState(uint32_t slot) = 0;
  // Engine frame: deletes the tasks that ran.
  virtual void Update() = 0;
};
extern com::InterfacePointer<PlayerInterface> g_pPlayer;

class PlayerImplementation;

class ProfileTask final : public task::Task {
 public:
  // A read (destination may be null) or a write of one slot; the task sets
  // the slot busy now and done when it has run.
  ProfileTask(PlayerImplementation* player, bool write, uint32_t slot, void* destination, uint32_t size,
              uint32_t* outSize, uint32_t first, uint32_t second);
  void Run() override;

 private:
  PlayerImplementation* m_pPlayer;
  bool m_Write;
  uint32_t mu32_Slot;
  void* m_pDestination;
  uint32_t mu32_Size;
  uint32_t* m_pOutSize;
  [[maybe_unused]] uint32_t mu32_First;
  [[maybe_unused]] uint32_t mu32_Second;
};

class PlayerImplementation final : public PlayerInterface, public NOT::Listener {
 public:
  // Listens to the notifier when one is bound.
  PlayerImplementation();
  ~PlayerImplementation() override;

  uint32_t GetKind() const override { return 7; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<PlayerInterface>(this, id); }

  // Always true for a slot 0-3. A write over a write still in progress
  // keeps the earlier task until it has run; the read slot is not touched.
  bool WriteProfile(uint32_t slot, uint32_t first, uint32_t second) override;
  uint32_t GetWriteState(uint32_t slot) override;
  // False while the slot's read runs (or for a slot outside 0-3); a slot
  // that was read copies its cached block (empty here).
  bool ReadProfile(uint32_t slot, void* destination, uint32_t size, uint32_t* outSize) override;
  uint32_t GetReadState(uint32_t slot) override;
  void Notify(NOT::Event* event) override;
  void Update() override;

  void SetSlotState(bool write, uint32_t slot, uint32_t state);
  // The cached block of a slot: copied into destination, at most size
  // bytes; the count copied.
  uint32_t CopyCachedBlock(uint32_t slot, void* destination, uint32_t size);

 private:
  struct Slot {
    task::Task* m_pTask = nullptr;
    std::mutex m_Mutex;
    uint32_t mu32_State = kProfileIdle;
  };
  struct Block {
    uint8_t* m_pData = nullptr;
    uint32_t mu32_Size = 0;
  };
  // Queues a read of the slot (its mutex held); false without a scheduler.
  bool QueueRead(uint32_t slot, void* destination, uint32_t size, uint32_t* outSize);
  static void CollectSlot(Slot& slot);

  Slot m_WriteSlots[kProfileSlots];
  Slot m_ReadSlots[kProfileSlots];
  Block m_Blocks[kProfileSlots];
  // Writes replaced while still running, freed once they have run.
  TaskList m_Replaced;
  bool m_Listening = false;
};

extern com::ClassDescriptor g_PlayerImplementationDescriptor;

}  // namespace platform
