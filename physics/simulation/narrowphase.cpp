/*
 * Takes the broad phase's pair list and turns it into contact pairs with manifolds, or into
 * overlap pairs for bodies whose contacts are suspended. Update first recycles old pairs and evens
 * out the per-thread stacks, then lets the threads claim runs of pairs and process each with their
 * own context. During that job the two trees are only read; new pairs collect in the contexts.
 * After the job one thread merges them into the trees and body rings, and ends overlaps that no
 * pair touched. Pairs emptied or removed are reused from stacks before new ones are allocated.
 */
#include "simulation/narrowphase.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "collision/pairkernelconcave.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/memorymanager.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/objectregistry.h"
#include "runtime/overlappair.h"
#include "runtime/prefetchlines.h"
#include "runtime/shape.h"
#include "runtime/threadmanager.h"
#include "simulation/broadphase.h"

namespace motion {

namespace {

constexpr uint8_t kPartUsable = kPartActive | kPartCollides;
constexpr uint8_t kPartResponding = kPartActive | kPartRayCast;
constexpr uint32_t kPairsPerClaim = 32;

// Guards the casts from Collidable to RigidBody in ProcessPair; a pair with any other kind goes to
// ProcessForeignPair instead.
bool IsRigid(const Collidable* c) {
  const uint16_t kind = c->Proxy()->kind;
  return kind == kKindRigidBody || kind == kKindDynamicRigidBody;
}

// Both flag bits must be set, and the shape must exist, because PartsMayCollide reads the shapes'
// materials without testing the pointers.
bool PartCollides(const BodyPart& part) { return part.shape != nullptr && (part.flags & kPartUsable) == kPartUsable; }
// The parts' filters and materials let two collidable parts collide.
bool PartsMayCollide(const BodyPart& a, const BodyPart& b, bool sameObject, bool sameObjectOnly) {
  return CollisionFilter::Test(a.filter, b.filter, sameObject, sameObjectOnly) &&
         MaterialsCollide(a.shape->m_material, b.shape->m_material);
}
bool PartResponds(const BodyPart& part) { return (part.flags & kPartResponding) == kPartResponding; }
bool IsConcave(const Shape* s) { return s->ClassId() == kShapeTriangleMesh || s->ClassId() == kShapeHeightField; }

// Contact pair objects are reconstructed before they are handed out again.
void Renew(ContactPair* pair) {
  // The caller must have unlinked the pair from its rings first: the object keeps its address but
  // starts again with fresh members, so a ring still holding it would be broken.
  pair->~ContactPair();
  ::new (static_cast<void*>(pair)) ContactPair();
}

template <typename T>
void PushItem(PhysicsArray<T*>& stack, T* item) {
  // Takes ownership either way: when the stack cannot grow the item is deleted, so the caller must
  // not use it afterwards.
  if (!stack.Append(item)) delete item;
}

void TakeSnapshotBody(PairStateSnapshot::Body& out, const Collidable* c) {
  // Bodies that are not dynamic have no velocities to read here, so they are recorded with zeros
  // rather than left with values from an earlier use of the snapshot.
  float linear[3] = {0, 0, 0};
  float angular[3] = {0, 0, 0};
  if (c->Proxy()->kind == kKindDynamicRigidBody) {
    const auto* d = static_cast<const DynamicRigidBody*>(c);
    for (int k = 0; k < 3; ++k) {
      linear[k] = d->m_linearVelocity.Lane(k);
      angular[k] = d->m_angularVelocity.Lane(k);
    }
  }
  for (int k = 0; k < 3; ++k) {
    out.linearVelocity[k] = linear[k];
    out.angularVelocity[k] = angular[k];
  }
  out.transform = c->Transform();
}

uint32_t ThreadCount() {
  const ThreadManager* manager = LoadPublished(g_threadManager);
  const uint32_t n = manager != nullptr ? manager->ParticipantCount() : 1;
  // At least 1, since the result ends up as a divisor when pairs are dealt out to the contexts.
  return n != 0 ? n : 1;
}

}  // namespace

// Contexts.

NarrowPhaseThreadContext::~NarrowPhaseThreadContext() {
  // The stacks own their idle pairs, so these are deleted here before the arrays' storage is
  // freed.
  for (uint32_t i = 0; i < pairStack.count; ++i) delete pairStack[i];
  for (uint32_t i = 0; i < overlapStack.count; ++i) delete overlapStack[i];
  manifoldStack.Release();
  pairStack.SetCapacity(0);
  overlapStack.SetCapacity(0);
  // Only the storage goes: the merge has put the contact pairs listed here into the tree or back
  // on a stack, and deleting them here too would free them twice.
  newContactPairs.SetCapacity(0);
  newOverlapPairs.SetCapacity(0);
}

ContactPair* NarrowPhaseThreadContext::TakePair() {
  if (pairStack.count == 0) {
    // One hold of the pool's lock for the whole refill (the lock is
    // re-entrant, so each allocation's own hold does not block).
    win32::CRITICAL_SECTION* lock = g_poolLocks[kPoolContactPair];
    if (lock != nullptr) win32::EnterCriticalSection(lock);
    for (uint32_t i = 0; i < kPairRefill; ++i) {
      ContactPair* pair = new ContactPair();
      if (pair == nullptr) break;
      // A push that fails deletes the pair, so the loop may finish with fewer than kPairRefill
      // pairs on the stack, or none, which is why the count is tested again below.
      PushItem(pairStack, pair);
    }
    if (lock != nullptr) win32::LeaveCriticalSection(lock);
    if (pairStack.count == 0) return nullptr;
  }
  return pairStack[--pairStack.count];
}

OverlapPair* NarrowPhaseThreadContext::TakeOverlapPair() {
  if (overlapStack.count != 0) return overlapStack[--overlapStack.count];
  return new OverlapPair();
}

void NarrowPhaseThreadContext::ProcessPairs(void* argument, int) {
  auto* self = static_cast<NarrowPhaseThreadContext*>(argument);
  NarrowPhase* owner = self->owner;
  // The lists still name the last step's pairs, which the trees own by now. They are emptied here
  // and stay valid after the job, until the merge has read them.
  self->newContactPairs.count = 0;
  self->newOverlapPairs.count = 0;
  self->treeSearches = 0;
  MemoryManager* memory = LoadPublished(g_memoryManager);
  // One buffer serves all pairs of this job. If it cannot be had, ProcessContactPair treats each
  // part pair as having no contacts.
  self->contacts = memory != nullptr
                       ? static_cast<ContactPoint*>(memory->Allocate(kContactCapacity * sizeof(ContactPoint)))
                       : nullptr;
  const BroadPhasePair* pairs = owner->m_jobPairs;
  const PairTree& tree = owner->m_pairTree;
  // The places of the previous update are only read during the job; PlacePair writes this update's
  // places into the other array of the two.
  const PhysicsArray<NarrowPhase::PairPlace>& before = owner->m_places[owner->m_lastPlaces];
  // Pairs are claimed a run at a time: one claim per pair kept every
  // participant on the one counter's cache line.
  for (;;) {
    const uint32_t first = owner->m_nextPair.fetch_add(kPairsPerClaim);
    if (first >= owner->m_jobCount) break;
    // The last run may be short. With 70 pairs the claims start at 0, 32 and 64 and end at 32, 64
    // and 70; the next claim gets 96 and stops. Since first is below the count, the subtraction
    // cannot wrap.
    const uint32_t end = owner->m_jobCount - first < kPairsPerClaim ? owner->m_jobCount : first + kPairsPerClaim;
    // Each pair waits on memory: its slot in the pair tree, its contact
    // pair and manifolds. The last update's places are walked beside the
    // run (both in key order) eight pairs ahead and the remembered slot
    // asked for; four ahead, where it has come in, the slot is checked and
    // the contact pair asked for; two ahead its manifolds.
    constexpr uint32_t kAhead = 8, kPlaced = 4, kNear = 2;
    // A ring indexed by pair number modulo 8. An entry holds first the remembered slot of its
    // pair, then, once place has run, the checked one.
    int32_t slots[kAhead];
    const uint64_t firstKey = PairKey(pairs[first]);
    // The search finds the starting point for this run only; after that the cursor just moves
    // forward, which works because the keys of the run ascend.
    uint32_t cursor = static_cast<uint32_t>(
        std::lower_bound(before.data, before.data + before.count, firstKey,
                         [](const NarrowPhase::PairPlace& place, uint64_t key) { return place.key < key; }) -
        before.data);
    const auto remember = [&](uint32_t k) {
      const uint64_t key = PairKey(pairs[k]);
      while (cursor < before.count && before[cursor].key < key) ++cursor;
      // A pair that the last update did not have gets kNone, and PlacePair then searches the tree
      // for it.
      const int32_t hint = cursor < before.count && before[cursor].key == key ? before[cursor].node : PairTree::kNone;
      slots[k % kAhead] = hint;
      if (const auto* node = tree.SlotAddress(hint)) __builtin_prefetch(node);
    };
    const auto place = [&](uint32_t k) {
      const int32_t node = owner->PlacePair(PairKey(pairs[k]), slots[k % kAhead], k, &self->treeSearches);
      slots[k % kAhead] = node;
      if (node != PairTree::kNone) PrefetchLines(tree.ValueAt(node), sizeof(ContactPair));
    };
    // These two loops start the pipeline: the main loop only remembers pair i + 8 and places pair
    // i + 4, so the first eight and first four must be done beforehand. Every pair is thus placed
    // exactly once before it is processed.
    for (uint32_t k = first; k < end && k < first + kAhead; ++k) remember(k);
    for (uint32_t k = first; k < end && k < first + kPlaced; ++k) place(k);
    for (uint32_t i = first; i < end; ++i) {
      // Read before remember runs, because pair i + 8 uses the same ring entry as pair i and
      // overwrites it.
      const int32_t node = slots[i % kAhead];
      if (i + kAhead < end) remember(i + kAhead);
      if (i + kPlaced < end) place(i + kPlaced);
      // Pair i + 2 was placed two rounds ago or by the starting loop, so its slot is already
      // checked and its contact pair can be read.
      if (i + kNear < end && slots[(i + kNear) % kAhead] != PairTree::kNone) {
        const auto* near = static_cast<const ContactPair*>(tree.ValueAt(slots[(i + kNear) % kAhead]));
        for (uint32_t e = 0; e < near->ManifoldCount(); ++e) {
          PrefetchLines(near->ManifoldEntry(e).manifold, sizeof(ContactManifold));
        }
      }
      self->ProcessPair(pairs[i], node);
    }
  }
  if (memory != nullptr) memory->Free(self->contacts);
  self->contacts = nullptr;
}

void NarrowPhaseThreadContext::ProcessPair(const BroadPhasePair& pair, int32_t node) {
  if (!IsRigid(pair.a) || !IsRigid(pair.b)) {
    ProcessForeignPair(pair, node);
    return;
  }
  const auto* a = static_cast<const RigidBody*>(pair.a);
  const auto* b = static_cast<const RigidBody*>(pair.b);
  // A body without parts can produce neither contacts nor overlaps.
  if (a->PartCount() == 0 || b->PartCount() == 0) return;
  // One suspended body is enough to turn the whole pair into an overlap test without manifolds.
  if (((pair.a->Proxy()->flags | pair.b->Proxy()->flags) & kProxyContactsSuspended) != 0) {
    // This node is a slot in the overlap tree and hides the parameter of the same name, which is a
    // slot in the contact pair tree. The two must not be mixed.
    const int32_t node = owner->m_overlapTree.Find(PairKey(pair));
    if (node == PairTree::kNone) {
      CreateOverlapPair(pair);
    } else {
      UpdateOverlapPair(static_cast<OverlapPair*>(owner->m_overlapTree.ValueAt(node)));
    }
    return;
  }
  ProcessContactPair(pair, node);
}

void NarrowPhaseThreadContext::ProcessForeignPair(const BroadPhasePair& pair, int32_t node) {
  if (pair.a->Proxy()->kind == kKindDynamicRigidBody && pair.b->Proxy()->kind == kProxyKindCloth) return;
  // A foreign pair is only registered, once; no contacts are computed for it, and later steps
  // leave the existing object as it is.
  if (node != PairTree::kNone) return;
  ContactPair* contact = TakePair();
  if (contact == nullptr) return;
  contact->m_pair = pair;
  contact->m_flags |= kContactPairForeign;
  newContactPairs.Append(contact);
}

void NarrowPhaseThreadContext::ProcessContactPair(const BroadPhasePair& pair, int32_t node) {
  const auto* a = static_cast<const RigidBody*>(pair.a);
  const auto* b = static_cast<const RigidBody*>(pair.b);
  const bool sameObject = a->Proxy()->world == b->Proxy()->world;
  const bool sameObjectOnly = (a->Proxy()->flags & kProxyWorldFlag) != 0;
  ContactPair* contact;
  // A known pair is updated in place and keeps its manifolds, from which Assign carries over
  // impulses. A fresh one comes from this thread's stack and is not in the tree until the merge.
  const bool fresh = node == PairTree::kNone;
  if (fresh) {
    contact = TakePair();
    if (contact == nullptr) return;
    contact->m_pair = pair;
    contact->m_flags &= static_cast<uint8_t>(~kContactPairForeign);
  } else {
    contact = static_cast<ContactPair*>(owner->m_pairTree.ValueAt(node));
  }
  const CollisionFunctorTable& functors = *owner->m_functors;
  sub.reduceContacts = 1;
  sub.testEdgeAxes = ((a->m_bodyFlags | b->m_bodyFlags) & kBodyHostOption) != 0 ? 1 : 0;
  for (uint32_t i = 0; i < a->PartCount(); ++i) {
    const BodyPart& partA = a->Part(i);
    if (!PartCollides(partA)) continue;
    // A's transform and shape are set once per part of A and stay in sub for the whole inner loop,
    // which replaces only B's side.
    a->GetPartWorldTransform(static_cast<int32_t>(i), sub.transformA);
    sub.shapeA = partA.shape;
    for (uint32_t j = 0; j < b->PartCount(); ++j) {
      const BodyPart& partB = b->Part(j);
      if (!PartCollides(partB)) continue;
      const auto si = static_cast<uint16_t>(i);
      const auto sj = static_cast<uint16_t>(j);
      if (!PartsMayCollide(partA, partB, sameObject, sameObjectOnly)) {
        // Filters or materials may have changed since the manifolds were made, so a part pair that
        // may no longer collide gives up those it still has.
        contact->ReleaseManifolds(si, sj, &manifoldStack);
        continue;
      }
      // No contacts are computed between two concave shapes.
      if (IsConcave(partA.shape) && IsConcave(partB.shape)) continue;
      b->GetPartWorldTransform(static_cast<int32_t>(j), sub.transformB);
      sub.shapeB = partB.shape;
      const CollisionFunctor* functor = functors.GetFunctor(*partA.shape, *partB.shape);
      // Without a functor or a contact buffer n is 0, and the part pair is handled below like one
      // that has come apart.
      const uint32_t n = functor != nullptr && contacts != nullptr
                             ? functor->Collide(sub, contacts, kContactCapacity)
                             : 0;
      const SubShapePair subPair = {a, b, si, sj};
      if (IsConcave(partA.shape) || IsConcave(partB.shape)) {
        // One shape is concave here, so if neither is a triangle mesh it is a height field. The
        // flag becomes fullKeys: height field contacts are grouped by all 32 bits of the manifold
        // key, mesh contacts by the low 16, so keys 0x10005 and 0x20005 share a manifold for a
        // mesh but not for a height field.
        const bool heightField =
            partA.shape->ClassId() != kShapeTriangleMesh && partB.shape->ClassId() != kShapeTriangleMesh;
        if (n > 0) {
          contact->UpdateManifolds(contacts, n, subPair, &manifoldStack, heightField);
        } else {
          contact->ReleaseManifolds(si, sj, &manifoldStack);
        }
        continue;
      }
      // Two convex parts touch in a single patch, so they have one manifold under key 0, while the
      // concave branch above may keep several.
      ContactManifold* m = contact->FindManifold(si, sj, 0);
      if (n > 0) {
        if (m == nullptr && (m = TakeManifold()) != nullptr) contact->AddManifold(si, sj, 0, m);
        // An existing manifold is assigned over rather than replaced, since Assign matches the new
        // points with the old ones to keep their impulses.
        if (m != nullptr) m->Assign(subPair, contacts, n);
      } else if (m != nullptr) {
        m->Clear();
      }
      if (m == nullptr) continue;
      if (m->pointCount != 0) {
        m->flags = PartResponds(partA) && PartResponds(partB) ? static_cast<uint8_t>(m->flags | kManifoldResponds)
                                                              : static_cast<uint8_t>(m->flags & ~kManifoldResponds);
      } else {
        // The entry leaves the contact pair before the manifold is given away for reuse, so that
        // the pair does not keep a pointer to a manifold another pair may take.
        contact->DropManifoldEntry(si, sj, 0);
        GiveManifold(m);
      }
    }
  }
  // Worked out anew from all manifolds the pair holds, so one responding manifold makes the pair
  // respond, and the flag falls when the last such manifold is gone.
  bool responds = false;
  for (uint32_t k = 0; k < contact->ManifoldCount(); ++k) {
    responds |= (contact->ManifoldEntry(k).manifold->flags & kManifoldResponds) != 0;
  }
  contact->m_flags = static_cast<uint8_t>(responds ? contact->m_flags | kContactPairResponds
                                                   : contact->m_flags & ~kContactPairResponds);
  // Either body can ask for the snapshot. It is refreshed each time the pair is processed and
  // handed back as soon as neither body asks any more.
  if (((a->m_bodyFlags | b->m_bodyFlags) & kBodyKeepSolverData) != 0) {
    if (contact->m_solverData == nullptr) contact->m_solverData = PairStateSnapshot::Take();
    if (contact->m_solverData != nullptr) {
      TakeSnapshotBody(contact->m_solverData->a, a);
      TakeSnapshotBody(contact->m_solverData->b, b);
    }
  } else if (contact->m_solverData != nullptr) {
    PairStateSnapshot::Give(contact->m_solverData);
    contact->m_solverData = nullptr;
  }
  // Appended even if no part pair touched, so later steps find the object in the tree. Insertion
  // waits for the merge because other threads are reading the tree now.
  if (fresh) newContactPairs.Append(contact);
}

namespace {

// Whether shapes i of a and j of b overlap, filters and materials first.
bool SubShapesOverlap(SubPairContext& sub, const CollisionFunctorTable& functors, const RigidBody* a, uint32_t i,
                      const RigidBody* b, uint32_t j, bool sameObject, bool sameObjectOnly) {
  const BodyPart& partA = a->Part(i);
  const BodyPart& partB = b->Part(j);
  if (!PartCollides(partA) || !PartCollides(partB) || !PartsMayCollide(partA, partB, sameObject, sameObjectOnly)) {
    return false;
  }
  const CollisionFunctor* functor = functors.GetFunctor(*partA.shape, *partB.shape);
  // Shapes without a functor count as apart, so UpdateOverlapPair also removes their entry from
  // the list.
  if (functor == nullptr) return false;
  a->GetPartWorldTransform(static_cast<int32_t>(i), sub.transformA);
  b->GetPartWorldTransform(static_cast<int32_t>(j), sub.transformB);
  sub.shapeA = partA.shape;
  sub.shapeB = partB.shape;
  return functor->Overlap(sub);
}

bool HasMoved(const Collidable* c, uint32_t step) {
  // A movable body counts as moved while it is awake; any other only if its proxy carries the
  // stamp of this step.
  return c->IsMovable() ? !c->IsAsleep() : c->Proxy()->stamp == step;
}

}  // namespace

void NarrowPhaseThreadContext::CreateOverlapPair(const BroadPhasePair& pair) {
  const auto* a = static_cast<const RigidBody*>(pair.a);
  const auto* b = static_cast<const RigidBody*>(pair.b);
  const bool sameObject = a->Proxy()->world == b->Proxy()->world;
  const bool sameObjectOnly = (a->Proxy()->flags & kProxyWorldFlag) != 0;
  OverlapPair* overlap = nullptr;
  for (uint32_t i = 0; i < a->PartCount(); ++i) {
    for (uint32_t j = 0; j < b->PartCount(); ++j) {
      if (!SubShapesOverlap(sub, *owner->m_functors, a, i, b, j, sameObject, sameObjectOnly)) continue;
      // The object is taken at the first overlapping part pair, so bodies whose bounds meet but
      // whose shapes do not cost no allocation.
      if (overlap == nullptr) {
        if ((overlap = TakeOverlapPair()) == nullptr) return;
        overlap->m_pair = pair;
        // Marked as touched from the start, because EndUntouchedOverlaps runs right after the
        // merge and would otherwise end the new pair in the step that made it.
        overlap->m_touched = 1;
        overlap->m_state = OverlapPair::kCreated;
      }
      overlap->AddSubPair(i, j);
    }
  }
  if (overlap != nullptr) newOverlapPairs.Append(overlap);
}

void NarrowPhaseThreadContext::UpdateOverlapPair(OverlapPair* overlap) {
  const auto* a = static_cast<const RigidBody*>(overlap->BodyA());
  const auto* b = static_cast<const RigidBody*>(overlap->BodyB());
  // Set before the early return below: an overlap between resting bodies is still reported by the
  // broad phase and must not be ended as untouched.
  overlap->m_touched = 1;
  // If neither body moved, the list of part pairs cannot have changed through motion and the shape
  // tests are skipped. Only the state advances, so kCreated lasts for one step.
  if (!HasMoved(a, owner->m_step) && !HasMoved(b, owner->m_step)) {
    if (overlap->m_state == OverlapPair::kCreated) overlap->m_state = OverlapPair::kOverlapping;
    return;
  }
  const bool sameObject = a->Proxy()->world == b->Proxy()->world;
  const bool sameObjectOnly = (a->Proxy()->flags & kProxyWorldFlag) != 0;
  PhysicsArray<uint32_t>& list = overlap->m_subPairs;
  auto removeWhere = [&list](auto match) {
    for (uint32_t e = 0; e < list.count;) {
      if (match(list[e])) {
        // The index stays where it is, because the removal may have moved another entry into this
        // place.
        list.RemoveAtSwap(e);
      } else {
        ++e;
      }
    }
  };
  for (uint32_t i = 0; i < a->PartCount(); ++i) {
    const BodyPart& partA = a->Part(i);
    if (partA.shape == nullptr) continue;
    if (!PartCollides(partA)) {
      removeWhere([i](uint32_t entry) { return (entry & 0xFFFF) == i; });
      continue;
    }
    for (uint32_t j = 0; j < b->PartCount(); ++j) {
      // Part of A in the low 16 bits, part of B in the high ones: parts 2 and 3 give 0x00030002.
      // The removal by A's part above relies on this layout.
      const uint32_t entry = i | j << 16;
      if (SubShapesOverlap(sub, *owner->m_functors, a, i, b, j, sameObject, sameObjectOnly)) {
        bool present = false;
        for (uint32_t e = 0; e < list.count && !present; ++e) present = list[e] == entry;
        if (!present) overlap->AddSubPair(i, j);
        overlap->m_state = OverlapPair::kOverlapping;
      } else {
        removeWhere([entry](uint32_t e) { return e == entry; });
      }
    }
  }
  // An ended pair stays in the tree for the rest of the step; RecycleEndedOverlaps takes it out at
  // the start of the next Update.
  if (list.count == 0) overlap->m_state = OverlapPair::kEnded;
}

void BalanceThreadStacks(NarrowPhaseThreadContext* const* contexts, uint32_t n) {
  if (n < 2) return;
  // stackOf(context) is one of the three stacks; each is balanced alone.
  auto balance = [&](auto stackOf) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += stackOf(contexts[i]).count;
    const uint64_t average = sum / n;
    // Surplus is passed to the next context around a ring, and two laps let it travel past the end
    // of the array. With counts 0, 0, 9 the average is 3: the first lap gives 5, 0, 4 and the
    // second 4, 1, 4. Stacks may keep one more than the average, so small differences move
    // nothing.
    for (uint32_t j = 0; j < 2 * n; ++j) {
      auto& from = stackOf(contexts[j % n]);
      auto& to = stackOf(contexts[(j + 1) % n]);
      while (from.count > average + 1) {
        if (to.count == to.capacity) to.Grow();
        // A stack that cannot grow ends the balancing of this kind only; nothing has been lost,
        // and the other kinds are still balanced.
        if (to.count == to.capacity) return;
        to[to.count++] = from[--from.count];
      }
    }
  };
  balance([](NarrowPhaseThreadContext* c) -> auto& { return c->pairStack; });
  balance([](NarrowPhaseThreadContext* c) -> auto& { return c->overlapStack; });
  balance([](NarrowPhaseThreadContext* c) -> auto& { return c->manifoldStack.items; });
}

// The narrow phase.

NarrowPhase::NarrowPhase(const char*) {
  m_functors = new CollisionFunctorTable();
  if (m_functors != nullptr) m_functors->Build();
  for (NarrowPhaseThreadContext*& context : m_contexts) {
    context = new NarrowPhaseThreadContext();
    if (context != nullptr) context->owner = this;
  }
}

NarrowPhase::~NarrowPhase() {
  // Takes the root until the tree is empty, so no walk has to survive the removals. Each pair
  // leaves the tree and the rings before it is deleted, because both refer to it.
  while (m_pairTree.Count() != 0) {
    const int32_t node = m_pairTree.Root();
    auto* pair = static_cast<ContactPair*>(m_pairTree.ValueAt(node));
    m_pairTree.Remove(node);
    if (pair->IsLinked()) pair->UnlinkFromRings(kRingContactPairs);
    delete pair;
  }
  while (m_overlapTree.Count() != 0) {
    const int32_t node = m_overlapTree.Root();
    auto* overlap = static_cast<OverlapPair*>(m_overlapTree.ValueAt(node));
    m_overlapTree.Remove(node);
    if (overlap->IsLinked()) overlap->UnlinkFromRings(kRingOverlapPairs);
    delete overlap;
  }
  for (NarrowPhaseThreadContext* context : m_contexts) delete context;
  delete m_functors;
  m_newContactPairs.SetCapacity(0);
  m_newOverlapPairs.SetCapacity(0);
  m_loadedPairs.SetCapacity(0);
  m_scratch.SetCapacity(0);
  m_places[0].SetCapacity(0);
  m_places[1].SetCapacity(0);
}

int32_t NarrowPhase::PlacePair(uint64_t key, int32_t hint, uint32_t k, uint32_t* searches) {
  int32_t node = hint;
  // A remembered slot may have been emptied or given to another pair since, so it counts only if
  // it still holds this key. A new pair is recorded with kNone, searched for again in the next
  // update, and found through its slot from then on.
  if (!m_pairTree.HoldsAt(node, key)) {
    node = m_pairTree.Find(key);
    ++*searches;
  }
  // Threads write without a lock, since each k belongs to exactly one claimed run.
  if (m_placesOut != nullptr) m_placesOut[k] = {key, node};
  return node;
}

ContactPair* NarrowPhase::FindPair(uint64_t key) const {
  const int32_t node = m_pairTree.Find(key);
  return node != PairTree::kNone ? static_cast<ContactPair*>(m_pairTree.ValueAt(node)) : nullptr;
}

void NarrowPhase::TakeRemovedPairs(const BroadPhasePair* removed, uint32_t count, PhysicsArray<ContactPair*>& out) {
  out.count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Collidable* a = removed[i].a;
    // Pairs whose first body is missing, immovable or asleep stay in the tree even though the
    // broad phase dropped them.
    if (a == nullptr || !a->IsMovable() || a->IsAsleep()) continue;
    const int32_t node = m_pairTree.Find(PairKey(removed[i]));
    if (node == PairTree::kNone) continue;
    auto* pair = static_cast<ContactPair*>(m_pairTree.ValueAt(node));
    if (!out.Append(pair)) continue;  // left in the tree: nothing is lost
    m_pairTree.Remove(node);
  }
}

void NarrowPhase::RecyclePairs(ContactPair* const* pairs, uint32_t count, uint32_t n) {
  if (n == 0) n = 1;
  for (uint32_t k = 0; k < count; ++k) {
    ContactPair* pair = pairs[k];
    // The pairs must already be out of the pair tree, as TakeRemovedPairs leaves them; only the
    // ring links are undone here, and that has to come before Renew resets the object.
    if (pair->IsLinked()) pair->UnlinkFromRings(kRingContactPairs);
    Renew(pair);
    // Dealt out in turn, so that each of the n contexts gets about the same number.
    NarrowPhaseThreadContext* context = m_contexts[k % n];
    if (context != nullptr) {
      PushItem(context->pairStack, pair);
    } else {
      delete pair;
    }
  }
}

void NarrowPhase::RecycleEndedOverlaps(uint32_t n) {
  m_scratch.count = 0;
  for (int32_t i = m_overlapTree.First(); i != PairTree::kNone; i = m_overlapTree.Next(i)) {
    auto* overlap = static_cast<OverlapPair*>(m_overlapTree.ValueAt(i));
    // Collected first and removed afterwards, so the walk is finished before the tree changes. A
    // pair that does not fit in the scratch list simply remains in the tree.
    if (overlap->m_state == OverlapPair::kEnded) m_scratch.Append(overlap);
  }
  for (uint32_t k = 0; k < m_scratch.count; ++k) {
    auto* overlap = static_cast<OverlapPair*>(m_scratch[k]);
    // The key comes from m_pair, so the removal has to precede Clear.
    m_overlapTree.RemoveKey(PairKey(overlap->m_pair));
    if (overlap->IsLinked()) overlap->UnlinkFromRings(kRingOverlapPairs);
    overlap->Clear();
    overlap->m_state = OverlapPair::kConstructed;
    overlap->m_touched = 0;
    PushItem(m_contexts[k % n]->overlapStack, overlap);
  }
  m_scratch.count = 0;
}

void NarrowPhase::Update(const BroadPhasePair* pairs, uint32_t count, const PhysicsArray<ContactPair*>& recycled) {
  // The added 1 keeps n at one or more. Even an empty pair list therefore runs the job once, which
  // empties the contexts' lists before the merge reads them.
  const uint32_t n = std::min({ThreadCount(), count / kPairsPerThread + 1, kMaxThreads});
  m_lastThreads = n;
  // All recycling comes before the job, so the emptied pairs can be handed out again in this same
  // step, and before the balancing, which then spreads them.
  RecyclePairs(recycled.data, recycled.count, n);
  RecycleEndedOverlaps(n);
  BalanceThreadStacks(m_contexts, n);
  m_jobPairs = pairs;
  m_jobCount = count;
  m_nextPair.store(0);
  PhysicsArray<PairPlace>& places = m_places[m_lastPlaces ^ 1];
  places.count = 0;
  if (places.capacity < count) {
    // Doubles until the list fits: with a capacity of 64 and 150 pairs it becomes 256.
    uint32_t capacity = places.capacity == 0 ? 64 : places.capacity;
    while (capacity < count) capacity *= 2;
    places.SetCapacity(capacity);
  }
  // Without room the job records no places and the older ones stay current. They cost more
  // searches but cannot give a wrong pair, as PlacePair checks every slot.
  m_placesOut = places.capacity >= count ? places.data : nullptr;
  ThreadManager* manager = LoadPublished(g_threadManager);
  if (manager != nullptr && n > 1) {
    manager->ParallelFor(n, NarrowPhaseThreadContext::ProcessPairs, reinterpret_cast<void* const*>(m_contexts));
  } else {
    NarrowPhaseThreadContext::ProcessPairs(m_contexts[0], 1);
  }
  if (m_placesOut != nullptr) {
    places.count = count;
    // Switched only after the job, while no thread is reading the previous places any more.
    m_lastPlaces ^= 1;
  }
  m_placesOut = nullptr;
  m_lastSearches = 0;
  for (uint32_t i = 0; i < n; ++i) m_lastSearches += m_contexts[i]->treeSearches;
  m_jobPairs = nullptr;
  m_jobCount = 0;
  MergeNewContactPairs(n);
  MergeNewOverlapPairs(n);
}

namespace {

// Ascending by the first serial, then the second; differences compared as
// signed 32-bit values, so the order survives serials wrapping around.
int CompareBySerials(const void* x, const void* y) {
  const BroadPhasePair& a = (*static_cast<ContactPair* const*>(x))->m_pair;
  const BroadPhasePair& b = (*static_cast<ContactPair* const*>(y))->m_pair;
  // With serials 2 and 0xFFFFFFFE the difference wraps to 4, so 2 sorts after the larger number,
  // as the later serial. This holds while the serials compared lie less than 2^31 apart.
  const auto first = static_cast<int32_t>(a.serialA - b.serialA);
  if (first != 0) return first < 0 ? -1 : 1;
  const auto second = static_cast<int32_t>(a.serialB - b.serialB);
  return second < 0 ? -1 : (second > 0 ? 1 : 0);
}

template <typename T>
bool GatherFromContexts(PhysicsArray<T*>& out, NarrowPhaseThreadContext* const* contexts, uint32_t n,
            PhysicsArray<T*> NarrowPhaseThreadContext::*member) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) total += (contexts[i]->*member).count;
  out.count = 0;
  // Room for the total is made before anything is copied, so a false result leaves the merged list
  // empty and the contexts' lists whole for the caller to deal with.
  if (total > out.capacity) {
    uint32_t capacity = out.capacity == 0 ? total : out.capacity;
    while (capacity < total) capacity *= 2;
    out.SetCapacity(capacity);
    if (out.capacity < total) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const PhysicsArray<T*>& list = contexts[i]->*member;
    for (uint32_t k = 0; k < list.count; ++k) out[out.count++] = list[k];
  }
  return true;
}

}  // namespace

void NarrowPhase::MergeNewContactPairs(uint32_t n) {
  if (!GatherFromContexts(m_newContactPairs, m_contexts, n, &NarrowPhaseThreadContext::newContactPairs)) {
    // No room for the merged list: the new pairs go back to the stacks
    // and are found again in the next step.
    for (uint32_t i = 0; i < n; ++i) {
      PhysicsArray<ContactPair*>& list = m_contexts[i]->newContactPairs;
      // These pairs were never linked or inserted, so they can go straight back, all to the first
      // context's stack; the next balancing spreads them.
      RecyclePairs(list.data, list.count, 1);
      list.count = 0;
    }
    return;
  }
  if (m_newContactPairs.count > 1)
    std::qsort(m_newContactPairs.data, m_newContactPairs.count, sizeof(ContactPair*), CompareBySerials);
  // Sorting by serials makes the order of linking and insertion independent of which thread
  // happened to find which pair.
  for (uint32_t i = 0; i < m_newContactPairs.count; ++i) {
    ContactPair* pair = m_newContactPairs[i];
    pair->LinkIntoRings(kRingContactPairs);
    m_pairTree.Insert(PairKey(pair->m_pair), pair);
  }
}

void NarrowPhase::MergeNewOverlapPairs(uint32_t n) {
  if (GatherFromContexts(m_newOverlapPairs, m_contexts, n, &NarrowPhaseThreadContext::newOverlapPairs)) {
    for (uint32_t i = 0; i < m_newOverlapPairs.count; ++i) {
      OverlapPair* overlap = m_newOverlapPairs[i];
      overlap->LinkIntoRings(kRingOverlapPairs);
      m_overlapTree.Insert(PairKey(overlap->m_pair), overlap);
    }
  }
  // Must follow the insertion, as it also clears the touched mark of the new pairs for the next
  // step.
  EndUntouchedOverlaps();
}

void NarrowPhase::EndUntouchedOverlaps() {
  for (int32_t i = m_overlapTree.First(); i != PairTree::kNone; i = m_overlapTree.Next(i)) {
    auto* overlap = static_cast<OverlapPair*>(m_overlapTree.ValueAt(i));
    // Not touched means the broad phase no longer reported the pair, or it was not handled as an
    // overlap in this step.
    if (overlap->m_touched == 0) overlap->m_state = OverlapPair::kEnded;
    overlap->m_touched = 0;
  }
}

void NarrowPhase::RemoveBodyPairs(Collidable* body) {
  // Unlinking moves the ring's head on, which is what ends the loop. The key is read from the
  // pair, so the tree entry goes first and the delete comes last.
  while (BodyLink* head = body->GetRingHead(kRingContactPairs)) {
    m_pairTree.RemoveKey(PairKey(head->m_pair));
    head->UnlinkFromRings(kRingContactPairs);
    delete static_cast<ContactPair*>(head);
  }
  while (BodyLink* head = body->GetRingHead(kRingOverlapPairs)) {
    m_overlapTree.RemoveKey(PairKey(head->m_pair));
    head->UnlinkFromRings(kRingOverlapPairs);
    delete static_cast<OverlapPair*>(head);
  }
}

void NarrowPhase::Load(MotionDataReader& reader) {
  if (!reader.FindChunk(kChunkNarrowPhase)) return;
  const uint32_t count = reader.ReadU32();
  // Every count is checked against the chunk before anything grows.
  if (count > reader.RemainingInChunk() / kObjectRefSize) {
    // The bytes left are divided rather than the count multiplied, so a huge count cannot wrap
    // around and pass the test.
    reader.SetError();
    return;
  }
  // The pairs are only held here; FinishLoad puts them into the tree, once their bodies' proxies
  // can be read.
  ReadReferencesInto(reader, count, kTypeContactPair, m_loadedPairs);
}

void NarrowPhase::FinishLoad() {
  for (uint32_t i = 0; i < m_loadedPairs.count; ++i) {
    ContactPair* pair = m_loadedPairs[i];
    if (pair == nullptr) continue;
    BroadPhasePair& bp = pair->m_pair;
    // The serials are taken anew from the proxies before the key is formed and the pair inserted,
    // so the pair agrees with the bodies as they are now.
    if (bp.a != nullptr) bp.serialA = bp.a->Proxy()->serial;
    if (bp.b != nullptr) bp.serialB = bp.b->Proxy()->serial;
    m_pairTree.Insert(PairKey(bp), pair);
  }
  m_loadedPairs.SetCapacity(0);
}

}  // namespace motion
