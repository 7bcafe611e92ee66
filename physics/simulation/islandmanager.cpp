#include "simulation/islandmanager.h"

#include <immintrin.h>

#include <algorithm>

#include "runtime/collidable.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/island.h"
#include "runtime/joint.h"
#include "runtime/memorymanager.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/physicsworld.h"
#include "runtime/threadmanager.h"
#include "runtime/worldsettings.h"
#include "simulation/islandsolver.h"
#include "win32/thread.h"

namespace motion {

namespace {

uint32_t LinkCount(const Island* island) { return island->JointCount() + island->ContactPairCount(); }

bool AppendIsland(PhysicsArray<Island*>& list, Island* island) {
  if (!list.Append(island)) return false;
  island->m_index = static_cast<int32_t>(list.count - 1);
  return true;
}

// Removes the island from the list when it sits at its recorded position.
bool SwapRemove(PhysicsArray<Island*>& list, Island* island) {
  const int32_t i = island->m_index;
  if (i < 0 || static_cast<uint32_t>(i) >= list.count || list[i] != island) return false;
  list.RemoveAtSwap(static_cast<uint32_t>(i));
  if (static_cast<uint32_t>(i) < list.count) list[i]->m_index = i;
  return true;
}

void* ScratchAllocate(uint32_t size) {
  MemoryManager* memory = LoadPublished(g_memoryManager);
  return memory != nullptr ? memory->Allocate(size) : PhysicsAlloc(size, 16);
}

void ScratchFree(void* block) {
  MemoryManager* memory = LoadPublished(g_memoryManager);
  if (memory != nullptr) {
    memory->Free(block);
  } else {
    PhysicsFree(block);
  }
}

}  // namespace

IslandManager::IslandManager(const char*) {
  m_static = new Island(0);
  m_stillKinematic = new Island(0);
  if (m_static != nullptr) m_static->Sleep();
  if (m_stillKinematic != nullptr) m_stillKinematic->Sleep();
  for (uint32_t i = 0; i < kMaxThreads; ++i) {
    m_contexts[i] = {this, i, 0.0f, nullptr, nullptr, 0};
  }
}

IslandManager::~IslandManager() {
  // A helper late for the last step may still be reading the counters.
  if (ThreadManager* manager = LoadPublished(g_threadManager)) manager->AwaitInvited();
  for (ThreadContext& context : m_contexts) {
    SolveContext solve = {0.0f, nullptr, false, context.solverBuffer, context.solverCapacity};
    IslandSolver::FreeBuffer(solve);
  }
  for (uint32_t i = 0; i < m_active.count; ++i) delete m_active[i];
  for (uint32_t i = 0; i < m_sleeping.count; ++i) delete m_sleeping[i];
  delete m_static;
  delete m_stillKinematic;
  m_active.SetCapacity(0);
  m_sleeping.SetCapacity(0);
  m_batches.SetCapacity(0);
  m_activated.SetCapacity(0);
  m_deactivated.SetCapacity(0);
  m_pairsToReAdd.SetCapacity(0);
}

void IslandManager::SetSleeping(bool enabled) {
  m_sleepingEnabled = enabled ? 1 : 0;
  if (!enabled) WakeAll();
}

bool IslandManager::IsStill(const Collidable* body) const {
  if (!body->IsKind(kKindDynamicRigidBody)) return true;
  const auto* dynamic = static_cast<const DynamicRigidBody*>(body);
  const float v2 = PhysVector4::Dot3(dynamic->m_linearVelocity, dynamic->m_linearVelocity).X();
  const float w2 = PhysVector4::Dot3(dynamic->m_angularVelocity, dynamic->m_angularVelocity).X();
  return m_linearStillLimit * m_linearStillLimit > v2 && m_angularStillLimit * m_angularStillLimit > w2;
}

bool IslandManager::IsStillIsolatedKinematic(const Collidable* body) const {
  return body->IsMovable() && body->IsKinematic() && IsStill(body) && body->IsIsolated();
}

Island* IslandManager::NewActiveIsland() {
  Island* island = new Island(0);
  if (island != nullptr && !AppendIsland(m_active, island)) {
    delete island;
    return nullptr;
  }
  return island;
}

Island* IslandManager::NewSleepingIsland() {
  Island* island = new Island(0);
  if (island == nullptr) return nullptr;
  island->Sleep();
  if (!AppendIsland(m_sleeping, island)) {
    delete island;
    return nullptr;
  }
  return island;
}

void IslandManager::UnlistIsland(Island* island) {
  if (!SwapRemove(m_active, island)) SwapRemove(m_sleeping, island);
}

void IslandManager::DeleteIsland(Island* island) {
  UnlistIsland(island);
  delete island;
}

bool IslandManager::AddBody(Collidable* body, bool asleep) {
  if (!body->IsKind(kKindRigidBody)) return true;
  Island* island;
  bool fresh = false;
  if (!body->IsMovable()) {
    island = m_static;
  } else if (IsStillIsolatedKinematic(body)) {
    island = m_stillKinematic;
  } else if (asleep) {
    island = NewSleepingIsland();
    fresh = true;
    if (island != nullptr && !body->IsAsleep()) body->Sleep();
  } else {
    island = NewActiveIsland();
    fresh = true;
    if (island != nullptr && body->IsAsleep()) body->WakeUp();
  }
  if (island == nullptr) return false;
  if (island->AddBody(body)) return true;
  if (fresh) DeleteIsland(island);
  return false;
}

void IslandManager::WakeIsland(Island* island) {
  if (island == nullptr || !island->IsSleeping() || IsSpecial(island)) return;
  for (uint32_t i = 0; i < island->ContactPairCount(); ++i) {
    ContactPair* pair = island->ContactPairAt(i);
    if (pair->BodyA() != nullptr && pair->BodyA()->IsAsleep()) m_pairsToReAdd.Append(pair);
  }
  island->Wake();
  if (SwapRemove(m_sleeping, island)) AppendIsland(m_active, island);
  for (uint32_t i = 0; i < island->BodyCount(); ++i) m_activated.Append(island->Body(i));
}

void IslandManager::WakeAll() {
  for (uint32_t i = m_sleeping.count; i-- > 0;) {
    if (i < m_sleeping.count) WakeIsland(m_sleeping[i]);
  }
}

void IslandManager::MergeIslands(Island* x, Island* y) {
  if (x == y) return;
  if (x->BodyCount() < y->BodyCount()) std::swap(x, y);
  x->Merge(*y);
  DeleteIsland(y);
}

void IslandManager::MergeBodyIslands(Collidable* a, Collidable* b) {
  if (!a->IsMovable() || !b->IsMovable()) return;
  Island* ia = a->m_island;
  Island* ib = b->m_island;
  if (ia == nullptr || ib == nullptr || ia == ib) return;
  if (ia != m_stillKinematic && ib != m_stillKinematic) {
    MergeIslands(ia, ib);
  } else if (ia == m_stillKinematic) {
    ia->RemoveBody(a);
    ib->AddBody(a);
  } else {
    ib->RemoveBody(b);
    ia->AddBody(b);
  }
}

void IslandManager::AddJoint(Joint* joint) {
  Collidable* a = joint->BodyA();
  Collidable* b = joint->BodyB();
  if (a == nullptr) return;
  if (b != nullptr) {
    WakeIsland(a->m_island);
    WakeIsland(b->m_island);
    if (a->m_island != b->m_island) MergeBodyIslands(a, b);
  }
  if (a->m_island != nullptr) a->m_island->AddJoint(joint);
}

void IslandManager::AddNewPairs(ContactPair* const* pairs, uint32_t count) {
  m_pairsToReAdd.count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ContactPair* pair = pairs[i];
    if ((pair->m_flags & kContactPairForeign) != 0) continue;
    Collidable* a = pair->BodyA();
    Collidable* b = pair->BodyB();
    WakeIsland(a->m_island);
    WakeIsland(b->m_island);
    if (a->m_island != b->m_island) MergeBodyIslands(a, b);
    if (a->m_island != nullptr) a->m_island->AddContactPair(pair);
  }
}

void IslandManager::RemoveFromAllIslands(Collidable* body) {
  for (uint32_t i = 0; i < m_active.count; ++i) m_active[i]->RemoveConstraintsOf(body);
  for (uint32_t i = 0; i < m_sleeping.count; ++i) m_sleeping[i]->RemoveConstraintsOf(body);
}

void IslandManager::RemoveBody(Collidable* body) {
  Island* island = body->m_island;
  if (island == nullptr) return;
  island->RemoveBody(body);
  if (island == m_static) {
    RemoveFromAllIslands(body);
  } else if (island != m_stillKinematic) {
    SplitIsland(island);
  }
}

void IslandManager::RemoveJoint(Joint* joint) {
  Island* island = joint->m_island;
  if (island == nullptr) return;
  island->RemoveJoint(joint);
  for (Collidable* body : {joint->BodyA(), joint->BodyB()}) {
    if (body != nullptr && IsStillIsolatedKinematic(body)) {
      RemoveBody(body);
      AddBody(body, false);
      return;
    }
  }
  if (!IsSpecial(island)) SplitIsland(island);
}

void IslandManager::RemoveJoints(Joint* const* joints, uint32_t count) {
  Island* run = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    Island* island = joints[i]->m_island;
    if (island == nullptr) continue;
    if (island != run) {
      if (run != nullptr && !IsSpecial(run)) SplitIsland(run);
      run = island;
    }
    island->RemoveJoint(joints[i]);
  }
  if (run != nullptr && !IsSpecial(run)) SplitIsland(run);
}

void IslandManager::RemoveObjectBodies(PhysicsWorld* object) {
  Island* run = nullptr;
  for (uint32_t i = 0; i < object->BodyCount(); ++i) {
    Collidable* body = object->Body(i);
    if (body == nullptr || !body->IsEnabled() || body->m_island == nullptr) continue;
    Island* island = body->m_island;
    if (island != run) {
      if (run != nullptr && !IsSpecial(run)) SplitIsland(run);
      run = island;
    }
    island->RemoveBody(body);
    if (island == m_static) RemoveFromAllIslands(body);
  }
  if (run != nullptr && !IsSpecial(run)) SplitIsland(run);
}

namespace {

// A link that joins two bodies of the island in its split: one of the
// island's own links, with both bodies in the island and body B movable.
bool JoinsInIsland(const BodyLink* link, const Island* island, bool joint) {
  const Collidable* a = link->BodyA();
  const Collidable* b = link->BodyB();
  if (a == nullptr || b == nullptr || !b->IsMovable() || a->m_island != island || b->m_island != island) return false;
  if (joint) {
    const auto* j = static_cast<const Joint*>(link);
    return j->m_island == island && j->m_islandIndex >= 0 &&
           static_cast<uint32_t>(j->m_islandIndex) < island->JointCount() && island->JointAt(j->m_islandIndex) == j;
  }
  const auto* pair = static_cast<const ContactPair*>(link);
  return pair->m_islandIndex >= 0 && static_cast<uint32_t>(pair->m_islandIndex) < island->ContactPairCount() &&
         island->ContactPairAt(pair->m_islandIndex) == pair;
}

// Islands to split are marked 1, those that were known connected 2 (kept
// when every lost link's bodies are still linked).
constexpr uint8_t kSplitMark = 1;
constexpr uint8_t kConnectedMark = 2;

}  // namespace

bool IslandManager::StillLinked(const Island* island, const Collidable* a, const Collidable* b) {
  // Breadth first from a over the island's links, through at most
  // kReach bodies: in a heap the two bodies nearly always share a
  // neighbour.
  constexpr uint32_t kReach = 32;
  const Collidable* seen[kReach];
  uint32_t count = 0;
  seen[count++] = a;
  for (uint32_t at = 0; at < count; ++at) {
    const Collidable* body = seen[at];
    bool found = false;
    auto visit = [&](const BodyLink* link, bool joint) {
      if (found || !JoinsInIsland(link, island, joint)) return;
      const Collidable* other = link->OtherBody(body);
      if (other == b) {
        found = true;
        return;
      }
      if (count == kReach) return;
      for (uint32_t k = 0; k < count; ++k) {
        if (seen[k] == other) return;
      }
      seen[count++] = other;
    };
    ForEachInRing(body, body->GetRingHead(kRingContactPairs), [&](const BodyLink* link) { visit(link, false); });
    ForEachInRing(body, body->GetRingHead(kRingJoints), [&](const BodyLink* link) { visit(link, true); });
    if (found) return true;
  }
  return false;
}

void IslandManager::DropRemovedPairs(ContactPair* const* pairs, uint32_t count) {
  PhysicsInlineArray<Island*, 16> touched;
  for (uint32_t i = 0; i < count; ++i) {
    ContactPair* pair = pairs[i];
    if ((pair->m_flags & kContactPairForeign) != 0 || pair->BodyA() == nullptr) continue;
    Island* island = pair->BodyA()->m_island;
    if (island == nullptr) continue;
    if (!island->IsSleeping() && island->m_mark == 0 && !IsSpecial(island)) {
      if (touched.count == touched.capacity) touched.SetCapacity(touched.capacity * 2);
      if (touched.count < touched.capacity) {
        island->m_mark = island->KnownConnected() && island->BodyCount() > 1 ? kConnectedMark : kSplitMark;
        touched[touched.count++] = island;
      }
    }
    island->RemoveContactPair(pair);
  }
  // An island known connected stays whole when the two bodies of each link
  // it lost are still linked: the split would give it back unchanged.
  for (uint32_t i = 0; i < count; ++i) {
    ContactPair* pair = pairs[i];
    if ((pair->m_flags & kContactPairForeign) != 0 || pair->BodyA() == nullptr || pair->BodyB() == nullptr) continue;
    Island* island = pair->BodyA()->m_island;
    if (island == nullptr || island->m_mark != kConnectedMark) continue;
    const Collidable* b = pair->BodyB();
    if (!b->IsMovable() || b->m_island != island) continue;
    if (!StillLinked(island, pair->BodyA(), b)) island->m_mark = kSplitMark;
  }
  for (uint32_t i = 0; i < touched.count; ++i) {
    Island* island = touched[i];
    const bool whole = island->m_mark == kConnectedMark;
    island->m_mark = 0;
    if (whole) island->MarkConnected();
    touched[i] = whole ? nullptr : island;
  }
  // Each split keeps or deletes only its own island, so the others in the
  // list stay valid.
  for (uint32_t i = 0; i < touched.count; ++i) {
    if (touched[i] != nullptr) SplitIsland(touched[i]);
  }
  touched.Release();
}

void IslandManager::CheckAndWake(Collidable* body) {
  if (body->IsKinematic() && (body->m_island == m_stillKinematic) != IsStillIsolatedKinematic(body)) {
    RemoveBody(body);
    AddBody(body, false);
  }
  WakeIsland(body->m_island);
}

void IslandManager::CheckStillKinematic(Collidable* body, bool toStill) {
  if ((toStill && IsStillIsolatedKinematic(body)) || body->m_island == m_stillKinematic) {
    RemoveBody(body);
    AddBody(body, false);
  }
}

uint32_t IslandManager::FloodFill(Island* island, Island** labels, uint32_t* parent) {
  const uint32_t n = island->BodyCount();
  for (uint32_t i = 0; i < n; ++i) {
    labels[i] = nullptr;
    parent[i] = i;
  }
  // A link joins two bodies of this island when both are there and body B
  // moves.
  auto ends = [island](const BodyLink* link, uint32_t& a, uint32_t& b) {
    const Collidable* bodyA = link->BodyA();
    const Collidable* bodyB = link->BodyB();
    if (bodyA == nullptr || bodyB == nullptr || !bodyB->IsMovable()) return false;
    if (bodyA->m_island != island || bodyB->m_island != island) return false;
    a = bodyA->m_islandPosition;
    b = bodyB->m_islandPosition;
    return true;
  };
  auto root = [parent](uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto join = [&](const BodyLink* link) {
    uint32_t a, b;
    if (!ends(link, a, b)) return;
    const uint32_t ra = root(a), rb = root(b);
    if (ra != rb) parent[ra > rb ? ra : rb] = ra > rb ? rb : ra;
  };
  for (uint32_t i = 0; i < island->ContactPairCount(); ++i) join(island->ContactPairAt(i));
  for (uint32_t i = 0; i < island->JointCount(); ++i) join(island->JointAt(i));
  // Components are numbered in the order of their first link (contact
  // pairs, then joints): the first keeps this island, each other one gets
  // a new active island. The label sits on the component's root first.
  uint32_t components = 0;
  auto name = [&](const BodyLink* link) {
    uint32_t a, b;
    if (!ends(link, a, b)) return;
    Island*& label = labels[root(a)];
    if (label != nullptr) return;
    label = components == 0 ? island : NewActiveIsland();
    if (label != nullptr) ++components;
  };
  for (uint32_t i = 0; i < island->ContactPairCount(); ++i) name(island->ContactPairAt(i));
  for (uint32_t i = 0; i < island->JointCount(); ++i) name(island->JointAt(i));
  // Roots keep their own entry, so each body can read its root's.
  for (uint32_t i = 0; i < n; ++i) labels[i] = labels[root(i)];
  return components;
}

void IslandManager::SplitIsland(Island* island) {
  WakeIsland(island);
  const uint32_t n = island->BodyCount();
  if (n == 0) {
    DeleteIsland(island);
    return;
  }
  if (n == 1) {
    Collidable* body = island->Body(0);
    if (IsStillIsolatedKinematic(body)) {
      Island* target = m_stillKinematic;
      island->Redistribute(&target, 1);
      DeleteIsland(island);
    }
    return;
  }
  // The labels, then the components' parent links.
  void* scratch = ScratchAllocate(n * static_cast<uint32_t>(sizeof(Island*) + sizeof(uint32_t)));
  if (scratch == nullptr) return;
  auto** labels = static_cast<Island**>(scratch);
  auto* parent = reinterpret_cast<uint32_t*>(labels + n);
  const uint32_t components = FloodFill(island, labels, parent);
  bool kept = components != 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (labels[i] != nullptr) continue;
    if (IsStillIsolatedKinematic(island->Body(i))) {
      labels[i] = m_stillKinematic;
    } else if (!kept) {
      labels[i] = island;
      kept = true;
    } else {
      labels[i] = NewActiveIsland();
    }
  }
  bool whole = components != 0;
  for (uint32_t i = 0; i < n; ++i) whole = whole && labels[i] != nullptr;
  island->Redistribute(labels, n);
  ScratchFree(scratch);
  if (!kept) {
    DeleteIsland(island);
    return;
  }
  // The island kept the first component, all of whose bodies are linked
  // (unless an island could not be had for another one).
  if (whole) island->MarkConnected();
}

void IslandManager::OrderIslands() {
  Island** begin = m_active.data;
  Island** end = begin + m_active.count;
  Island** linked = std::partition(begin, end, [](const Island* i) { return LinkCount(i) != 0; });
  // Most linked first, ties by their place in the list; sorted in place
  // (a settled step asks for no memory).
  std::sort(begin, linked, [](const Island* x, const Island* y) {
    const uint32_t a = LinkCount(x), b = LinkCount(y);
    return a != b ? a > b : x->m_index < y->m_index;
  });
  Renumber();
}

void IslandManager::BuildBatches() {
  m_batches.count = 0;
  for (uint32_t i = 0; i < m_active.count;) {
    Batch batch = {0, &m_active[i]};
    uint32_t weight = 0;
    while (i < m_active.count && (batch.count == 0 || weight < kBatchWeight)) {
      weight += std::max(1u, LinkCount(m_active[i]));
      ++batch.count;
      ++i;
    }
    if (!m_batches.Append(batch)) return;
  }
}

void IslandManager::Step(float dt, const WorldSettings& settings) {
  ThreadManager* manager = LoadPublished(g_threadManager);
  uint32_t threads = manager != nullptr ? manager->ParticipantCount() : 1;
  // Each batch holds at least one island. The batches are made by the
  // caller while the others wake up.
  // A coloured island is shared by every participant, however few islands
  // there are.
  bool coloured = false;
  for (uint32_t i = 0; i < m_active.count && !coloured; ++i) coloured = IslandSolver::IsColoured(*m_active[i]);
  threads = std::min({threads == 0 ? 1u : threads, coloured ? kMaxThreads : std::max(m_active.count, 1u), kMaxThreads});
  // Any context may be taken by a helper.
  for (uint32_t i = 0; i < kMaxThreads; ++i) {
    m_contexts[i].dt = dt;
    m_contexts[i].settings = &settings;
  }
  m_team.SetMembers(threads);
  m_nextBatch.store(0, std::memory_order_relaxed);
  m_batchesMade.store(0, std::memory_order_relaxed);
  m_arrivals.store(0, std::memory_order_relaxed);
  // Open, with context 0 the caller's.
  m_entry.store(kStepOpen | 1u, std::memory_order_release);
  if (manager != nullptr && threads > 1) {
    manager->Invite(threads, JoinStep, this);
  } else {
    JoinStep(this, 1);
  }
  CloseStep();
  m_batches.count = 0;
  // Batches go to whichever participant is free first, so every buffer is
  // grown to the largest any participant needed: a thread meeting a large
  // island for the first time would otherwise allocate during a settled
  // step. Sizing them here, from what the solves took, spares a count of
  // every island's rows before the solve.
  const uint32_t available = manager != nullptr ? std::max(manager->ParticipantCount(), 1u) : 1u;
  const uint32_t participants = std::min(available, kMaxThreads);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < participants; ++i) largest = std::max(largest, m_contexts[i].solverCapacity);
  for (uint32_t i = 0; i < participants && largest != 0; ++i) {
    // A refusal is not an error: the island then grows or falls back to
    // integration without rows when it is solved.
    IslandSolver::ReserveBuffer(largest, &m_contexts[i].solverBuffer, &m_contexts[i].solverCapacity);
  }
  MoveSleepingIslands();
}

uint32_t IslandManager::TakeContext() {
  uint32_t state = m_entry.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t taken = state & ~kStepOpen;
    if ((state & kStepOpen) == 0 || taken == (1u << kMaxThreads) - 1) return kNoContext;
    const uint32_t index = static_cast<uint32_t>(__builtin_ctz(~taken));
    if (m_entry.compare_exchange_weak(state, state | 1u << index, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return index;
    }
  }
}

void IslandManager::CloseStep() {
  m_entry.fetch_and(~kStepOpen, std::memory_order_acq_rel);
  // Those hold batches: the step's work is not done without them.
  for (uint32_t spins = 0; (m_entry.load(std::memory_order_acquire) & ~1u) != 0;) ThreadManager::PauseOrYield(&spins);
  m_entry.store(0, std::memory_order_relaxed);
}

void IslandManager::JoinStep(void* argument, int onCaller) {
  auto* self = static_cast<IslandManager*>(argument);
  uint32_t index = 0, member = 0;
  if (onCaller != 0) {
    // The batches are made while the helpers wake up.
    self->OrderIslands();
    self->BuildBatches();
    self->m_lastBatchCount = self->m_batches.count;
    uint32_t pending = 0;
    for (uint32_t b = 0; b < self->m_batches.count; ++b) {
      const Batch& batch = self->m_batches[b];
      for (uint32_t k = 0; k < batch.count; ++k) pending += IslandSolver::IsColoured(*batch.first[k]) ? 1 : 0;
    }
    self->m_teamPending.store(pending, std::memory_order_relaxed);
    self->m_batchesMade.store(1, std::memory_order_release);
  } else {
    index = self->TakeContext();
    member = 1 + self->m_arrivals.fetch_add(1, std::memory_order_relaxed);
    // The caller takes a few microseconds over the batches.
    for (uint32_t spins = 0; index != kNoContext && self->m_batchesMade.load(std::memory_order_acquire) == 0;)
      ThreadManager::PauseOrYield(&spins);
  }
  if (index != kNoContext) SolveTakenBatches(self, &self->m_contexts[index], member);
  if (onCaller == 0 && index != kNoContext) self->m_entry.fetch_and(~(1u << index), std::memory_order_release);
  // Every batch is taken: help whoever solves a coloured island until all
  // of them are done. Phases follow each other within microseconds while
  // every member runs, so a helper looks for work a while before it sleeps
  // until the next phase starts; on a busy machine the helpers waiting on
  // a member put aside thus give their processors up instead of taking
  // them from it.
  for (uint32_t spins = 0;;) {
    const uint32_t seen = self->m_team.Signals();
    if (self->m_teamPending.load(std::memory_order_acquire) == 0) break;
    if (self->m_team.Help(member)) {
      spins = 0;
    } else if (++spins < SolverTeam::kSpinsBeforeSleep) {
      _mm_pause();
    } else {
      self->m_team.AwaitSignal(seen);
      spins = 0;
    }
  }
}

void IslandManager::EndPending() {
  if (m_teamPending.fetch_sub(1, std::memory_order_seq_cst) == 1) m_team.Signal();
}

void IslandManager::SolveTakenBatches(IslandManager* self, ThreadContext* context, uint32_t member) {
  const WorldSettings& settings = *context->settings;
  // One buffer per worker, grown as its islands need.
  SolveContext solve = {context->dt,          &settings, self->m_sleepingEnabled != 0 && settings.SleepingEnabled(),
                        context->solverBuffer, context->solverCapacity, &self->m_team, member};
  for (;;) {
    const uint32_t b = self->m_nextBatch.fetch_add(1);
    if (b >= self->m_batches.count) break;
    const Batch& batch = self->m_batches[b];
    // A batch's constrained islands are solved together, up to the body
    // records one group can index.
    for (uint32_t k = 0; k < batch.count;) {
      Island* island = batch.first[k];
      const bool constrained = island->ContactPairCount() != 0 || island->JointCount() != 0;
      if (!constrained || settings.SolverDisabled()) {
        IslandSolver::IntegrateUnsolved(island, solve);
        if (IslandSolver::IsColoured(*island)) self->EndPending();
        ++k;
        continue;
      }
      uint32_t end = k + 1;
      uint32_t bodies = island->BodyCount();
      for (; end < batch.count; ++end) {
        const Island* next = batch.first[end];
        if (next->ContactPairCount() == 0 && next->JointCount() == 0) break;
        if (bodies + next->BodyCount() > IslandSolver::kMaxGroupBodies) break;
        bodies += next->BodyCount();
      }
      IslandSolver::SolveIslands(batch.first + k, end - k, solve);
      for (uint32_t i = k; i < end; ++i) {
        if (IslandSolver::IsColoured(*batch.first[i])) self->EndPending();
      }
      k = end;
    }
  }
  context->solverBuffer = solve.buffer;
  context->solverCapacity = solve.capacity;
}

void IslandManager::MoveSleepingIslands() {
  if (m_sleepingEnabled == 0) return;
  for (uint32_t i = m_active.count; i-- > 0;) {
    Island* island = m_active[i];
    if (!island->IsSleeping()) continue;
    SwapRemove(m_active, island);
    AppendIsland(m_sleeping, island);
    for (uint32_t k = 0; k < island->BodyCount(); ++k) m_deactivated.Append(island->Body(k));
  }
}

void IslandManager::Renumber() {
  // A load whose references did not all resolve leaves null entries, and a
  // damaged one may name an island twice; the manager deletes what it
  // lists, so each island stays once.
  if (m_stillKinematic == m_static) m_stillKinematic = nullptr;
  if (m_static != nullptr) m_static->m_mark = 1;
  if (m_stillKinematic != nullptr) m_stillKinematic->m_mark = 1;
  for (PhysicsArray<Island*>* list : {&m_active, &m_sleeping}) {
    for (uint32_t i = 0; i < list->count;) {
      Island* island = (*list)[i];
      if (island == nullptr || island->m_mark != 0) {
        (*list)[i] = (*list)[--list->count];
        continue;
      }
      island->m_mark = 1;
      ++i;
    }
  }
  for (PhysicsArray<Island*>* list : {&m_active, &m_sleeping}) {
    for (uint32_t i = 0; i < list->count; ++i) (*list)[i]->m_mark = 0;
  }
  if (m_static != nullptr) m_static->m_mark = 0;
  if (m_stillKinematic != nullptr) m_stillKinematic->m_mark = 0;
  if (m_static == nullptr && (m_static = new Island(0)) != nullptr) m_static->Sleep();
  if (m_stillKinematic == nullptr && (m_stillKinematic = new Island(0)) != nullptr) m_stillKinematic->Sleep();
  for (uint32_t i = 0; i < m_active.count; ++i) m_active[i]->m_index = static_cast<int32_t>(i);
  for (uint32_t i = 0; i < m_sleeping.count; ++i) m_sleeping[i]->m_index = static_cast<int32_t>(i);
}

void IslandManager::Load(MotionDataReader& reader) {
  if (!reader.FindChunk(kChunkCounts, 8, 3, true)) return;
  const uint32_t active = reader.ReadU32();
  const uint32_t sleeping = reader.ReadU32();
  ReadReferenceChunk(reader, kChunkActive, active, kTypeIsland, true, m_active);
  ReadReferenceChunk(reader, kChunkSleeping, sleeping, kTypeIsland, true, m_sleeping);
  if (reader.FindChunk(kChunkStatic, 8, 3, true)) {
    delete m_static;
    m_static = nullptr;
    if (!reader.ReadObjectRef(&m_static, kTypeIsland)) reader.SetError();
  }
  if (reader.FindChunk(kChunkStillKinematic, 8, 3, false)) {
    delete m_stillKinematic;
    m_stillKinematic = nullptr;
    if (!reader.ReadObjectRef(&m_stillKinematic, kTypeIsland)) reader.SetError();
  }
}

}  // namespace motion
