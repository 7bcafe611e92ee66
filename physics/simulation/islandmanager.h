#pragma once
// Keeps every body of a collision world in an island: bodies that touch
// through contact pairs or joints are solved, put to sleep and woken as a
// unit. New links merge islands, lost links split them. Static bodies share
// one static island, still and unconnected kinematic bodies one
// still-kinematic island; neither is ever woken or solved. Once per solve
// phase the active islands are handed out in batches to the worker threads
// and put to sleep when all their bodies are ready to.
#include <atomic>
#include <cstdint>

#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"
#include "simulation/islandsolver.h"

namespace motion {

class Collidable;
class ContactPair;
class Island;
class Joint;
class MotionDataReader;
class PhysicsWorld;
class WorldSettings;

class IslandManager : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kMaxThreads = 16;
  static constexpr uint32_t kBatchWeight = 25;
  static constexpr uint16_t kChunkCounts = 0x2801;
  static constexpr uint16_t kChunkActive = 0x2802;
  static constexpr uint16_t kChunkSleeping = 0x2803;
  static constexpr uint16_t kChunkStatic = 0x2804;
  static constexpr uint16_t kChunkStillKinematic = 0x2805;

  struct Batch {
    uint32_t count;
    Island** first;  // a slot of the active list
  };
  struct ThreadContext {
    IslandManager* manager;
    uint32_t index;
    float dt;
    const WorldSettings* settings;
    // The worker's solver buffer, kept from step to step so that a settled
    // world's step asks for no memory; freed with the manager.
    void* solverBuffer;
    uint32_t solverCapacity;
  };

  // The name is not kept.
  explicit IslandManager(const char* name = nullptr);
  virtual ~IslandManager();
  IslandManager(const IslandManager&) = delete;
  IslandManager& operator=(const IslandManager&) = delete;

  // Off wakes every sleeping island at once.
  void SetSleeping(bool enabled);
  void SetLinearStillLimit(float limit) { m_linearStillLimit = limit; }
  void SetAngularStillLimit(float limit) { m_angularStillLimit = limit; }
  bool SleepingEnabled() const { return m_sleepingEnabled != 0; }

  // False when the island refuses one more body; the body then has none.
  bool AddBody(Collidable* body, bool asleep);
  void AddJoint(Joint* joint);
  // The narrow phase's new pairs, sorted; wakes and merges islands.
  void AddNewPairs(ContactPair* const* pairs, uint32_t count);
  void RemoveBody(Collidable* body);
  void RemoveJoint(Joint* joint);
  void RemoveJoints(Joint* const* joints, uint32_t count);
  void RemoveObjectBodies(PhysicsWorld* object);
  // The pairs leave their islands; touched awake islands are split.
  void DropRemovedPairs(ContactPair* const* pairs, uint32_t count);
  void CheckAndWake(Collidable* body);
  void CheckStillKinematic(Collidable* body, bool toStill);
  void WakeIsland(Island* island);
  void WakeAll();
  // Orders, batches, solves or integrates the active islands on the worker
  // threads and moves the ones that fell asleep to the sleeping list.
  void Step(float dt, const WorldSettings& settings);
  // Rewrites every island's position from its list order.
  void Renumber();
  void Load(MotionDataReader& reader);
  // Drops the islands a load named without deleting them (a failed scene
  // load deletes them itself); isLoaded(island) tells them from the
  // manager's own static and still-kinematic islands.
  template <typename IsLoaded>
  void ForgetLoadedIslands(IsLoaded isLoaded) {
    m_active.count = 0;
    m_sleeping.count = 0;
    if (m_static != nullptr && isLoaded(m_static)) m_static = nullptr;
    if (m_stillKinematic != nullptr && isLoaded(m_stillKinematic)) m_stillKinematic = nullptr;
  }

  // Still: both speeds strictly below the still limits. Isolated: no joint,
  // no contact pair in an island or foreign.
  bool IsStill(const Collidable* body) const;
  bool IsStillIsolatedKinematic(const Collidable* body) const;

  Island* StaticIsland() const { return m_static; }
  Island* StillKinematicIsland() const { return m_stillKinematic; }
  uint32_t ActiveCount() const { return m_active.count; }
  Island* Active(uint32_t i) const { return m_active[i]; }
  uint32_t SleepingCount() const { return m_sleeping.count; }
  Island* Sleeping(uint32_t i) const { return m_sleeping[i]; }
  const PhysicsArray<Collidable*>& Activated() const { return m_activated; }
  const PhysicsArray<Collidable*>& Deactivated() const { return m_deactivated; }
  void ClearEventLists() { m_activated.count = m_deactivated.count = 0; }
  const PhysicsArray<ContactPair*>& PairsToReAdd() const { return m_pairsToReAdd; }
  const PhysicsArray<Batch>& Batches() const { return m_batches; }
  // The batches of the last step, as island counts (kept for inspection).
  uint32_t LastBatchCount() const { return m_lastBatchCount; }
  // Chunks of coloured islands' sweeps that participants other than the
  // island's solver have run.
  uint64_t HelpedChunks() const { return m_team.HelpedChunks(); }
  // Joins the step in progress from any thread as a helper, as the
  // workers invited to it do; returns at once when no step is open.
  void HelpStep() { JoinStep(this, 0); }

 private:
  bool IsSpecial(const Island* island) const { return island == m_static || island == m_stillKinematic; }
  Island* NewActiveIsland();
  Island* NewSleepingIsland();
  void UnlistIsland(Island* island);
  void DeleteIsland(Island* island);
  void MergeBodyIslands(Collidable* a, Collidable* b);
  void MergeIslands(Island* x, Island* y);
  void SplitIsland(Island* island);
  // Whether bodies a and b of the island, which lost a link, are still
  // linked through the island's other links, found within a few bodies of
  // a. False when not found there: the island is then split in full.
  static bool StillLinked(const Island* island, const Collidable* a, const Collidable* b);
  // Labels each body with its connected component's island (null: no
  // link); parent is scratch of one entry per body.
  uint32_t FloodFill(Island* island, Island** labels, uint32_t* parent);
  void RemoveFromAllIslands(Collidable* body);
  void OrderIslands();
  void BuildBatches();
  void MoveSleepingIslands();
  // One participant of the step: the caller (onCaller 1), which makes the
  // batches and holds context 0, or a helper, which takes a free context
  // while the step is open. Each takes batches until none is left, gives
  // its context back, and helps solve the coloured islands while any is
  // pending. The work is claimed through counters, so whoever comes does
  // all of it: the step ends when it is done, and closes to helpers that
  // come later, which then touch only the counters and the team.
  static void JoinStep(void* manager, int onCaller);
  // Solves batches in the taken context until none is left; member is the
  // participant's number in the team.
  static void SolveTakenBatches(IslandManager* self, ThreadContext* context, uint32_t member);
  // One coloured island fewer to solve; the last wakes the helpers.
  void EndPending();
  static constexpr uint32_t kStepOpen = 1u << 31;
  static constexpr uint32_t kNoContext = kMaxThreads;
  // A free context of the open step, taken; kNoContext when the step is
  // closed or every context is taken.
  uint32_t TakeContext();
  // Closes the step and waits for the helpers that hold a context.
  void CloseStep();

  ThreadContext m_contexts[kMaxThreads];
  Island* m_static = nullptr;
  Island* m_stillKinematic = nullptr;
  PhysicsArray<Island*> m_active;
  PhysicsArray<Island*> m_sleeping;
  PhysicsArray<Batch> m_batches;
  // kStepOpen while helpers may join the step, and one bit per context
  // taken.
  std::atomic<uint32_t> m_entry{0};
  std::atomic<uint32_t> m_nextBatch{0};
  std::atomic<uint32_t> m_batchesMade{0};  // set once the caller made the step's batches
  // Helpers that joined the step so far. A helper's team number is its
  // place among them, kept after it gives its context back: a context is
  // free again once its batches are done, so a helper coming later may take
  // the same one, and two members with one number would share one range of
  // every phase while another member's range had no owner.
  std::atomic<uint32_t> m_arrivals{0};
  // Participants left without batches help solve the coloured islands
  // still to be solved.
  SolverTeam m_team;
  std::atomic<uint32_t> m_teamPending{0};
  uint32_t m_lastBatchCount = 0;
  uint8_t m_sleepingEnabled = 1;
  float m_linearStillLimit = 0.0f;
  float m_angularStillLimit = 0.0f;
  PhysicsArray<Collidable*> m_activated;
  PhysicsArray<Collidable*> m_deactivated;
  PhysicsArray<ContactPair*> m_pairsToReAdd;
};

}  // namespace motion
