/*
 * Builds a slow, plain model of what the broad phase must report and compares the real one with
 * it. Proxies go into the broad phase as raw pointers, and testing every two of them against each
 * other gives the expected pairs, sorted by pair key. The tree checker walks nodes and links from
 * the root. In the random scene, Mutate changes model and broad phase alike, StepAndCheck runs the
 * update and compares the results, and KeepPairs may follow to add pairs that the next step starts
 * from. Changes are stamped with the current step number, so they belong between two calls of
 * StepAndCheck.
 */
#pragma once
// Helpers of the broad-phase tests: proxy records with stand-in owners, the
// brute-force pair list and query results, a checker of the split tree's
// invariants, and a random moving scene that drives one broad phase and
// keeps the lists it must report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/collidable.h"
#include "runtime/collisionfilter.h"
#include "simulation/broadphase.h"
#include "simulation/splittree.h"

namespace broadphase_test {

using motion::BroadPhasePair;
using motion::Collidable;
using motion::CollidableProxy;
using motion::CollisionFilter;
using motion::DynamicTreeBroadPhase;
using motion::PhysicsWorld;
using Box = std::array<float, 6>;

// The broad phase only compares and copies owners and groups, so the tests
// use distinct stand-in addresses for them.
inline Collidable* OwnerOf(uint32_t serial) {
  // Addresses lie 16 bytes apart, so serial 1 gives 0x100010 and serial 2 gives 0x100020. They
  // point at no object and must not be dereferenced.
  return reinterpret_cast<Collidable*>(uintptr_t{0x100000} + uintptr_t{serial} * 16);
}
inline PhysicsWorld* WorldOf(uint32_t group) {
  return reinterpret_cast<PhysicsWorld*>(uintptr_t{0x900000} + uintptr_t{group} * 16);
}

// The caller owns the proxy and must keep it alive while it is registered, because the broad phase
// gets only the raw pointer. The defaults are the permissive ones: every ray-cast bit, the all-set
// filter, group 0, awake, no flags.
inline std::unique_ptr<CollidableProxy> MakeProxy(uint32_t serial, const Box& box,
                                                  uint16_t kind = motion::kKindDynamicRigidBody) {
  auto p = std::make_unique<CollidableProxy>();
  // No link yet; once the proxy is registered, CheckTree expects the index of its link here.
  p->broadPhaseHandle = -1;
  std::copy(box.begin(), box.end(), p->box);
  p->stamp = 0;
  p->world = WorldOf(0);
  p->owner = OwnerOf(serial);
  p->rayCastFlags = ~uint64_t{0};
  p->filter = CollisionFilter::AllSet();
  p->kind = kind;
  p->flags = 0;
  p->activation = 0;
  p->serial = serial;
  return p;
}

inline bool IsMovable(const CollidableProxy& p) { return (p.kind & motion::kKindMovable) != 0; }
// Only the low four bits hold the activation state, so the upper ones are masked off before
// comparing.
inline bool IsAsleep(const CollidableProxy& p) { return (p.activation & 0x0F) == motion::kActivationAsleep; }

// Whether the broad phase must report the two proxies as a pair. The scenes
// give the world flag to all proxies of a group or none, which makes the
// filter symmetric.
inline bool ShouldPair(const CollidableProxy& a, const CollidableProxy& b, uint32_t step) {
  // Two proxies that cannot move never make a pair, whatever their flags say.
  if (!IsMovable(a) && !IsMovable(b)) return false;
  // A suspended flag on either proxy skips the shape, driven and sleep rules below. Such a pair
  // still has to pass the filter and overlap.
  if (((a.flags | b.flags) & motion::kProxyContactsSuspended) == 0) {
    if (((a.flags | b.flags) & motion::kProxyNoShapeCollides) != 0) return false;
    // A kinematic body is movable but not driven, so kinematic against kinematic or against a
    // non-movable proxy gives no pair. One driven side is enough.
    auto driven = [](const CollidableProxy& p) { return IsMovable(p) && (p.flags & motion::kProxyKinematic) == 0; };
    if (!driven(a) && !driven(b)) return false;
    if (IsAsleep(a) && IsAsleep(b)) return false;
    // A sleeping body meets a non-movable proxy only in the step in which that proxy moved. In
    // step 7 a stamp of 7 lets the pair through, a stamp of 5 does not.
    if (IsAsleep(a) && !IsMovable(b) && b.stamp != step) return false;
    if (IsAsleep(b) && !IsMovable(a) && a.stamp != step) return false;
  }
  // Only b's world flag is read, and which proxy is b depends on the order of the list, so this
  // relies on the flag being the same throughout a group.
  if (!CollisionFilter::Test(a.filter, b.filter, a.world == b.world, (b.flags & motion::kProxyWorldFlag) != 0)) {
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    if (!(a.box[k] <= b.box[k + 3] && b.box[k] <= a.box[k + 3])) return false;  // touching counts
  }
  return true;
}

// Movable before non-movable, else the lower serial first.
inline BroadPhasePair OrderedPair(const CollidableProxy& a, const CollidableProxy& b) {
  bool aFirst = IsMovable(a) != IsMovable(b) ? IsMovable(a) : a.serial < b.serial;
  const CollidableProxy& f = aFirst ? a : b;
  const CollidableProxy& s = aFirst ? b : a;
  // Owners and serials are written in the same order, so a belongs to serialA and b to serialB.
  return {f.owner, s.owner, f.serial, s.serial};
}

// The one order for all pair lists here. The set difference, binary searches and insertions below
// give wrong results on a list sorted in another way.
inline bool KeyLess(const BroadPhasePair& x, const BroadPhasePair& y) {
  return motion::PairKey(x) < motion::PairKey(y);
}

// Starting j at i + 1 visits each two proxies once and never pairs a proxy with itself. The result
// is sorted, so it can be compared with the broad phase's main list as it stands.
inline std::vector<BroadPhasePair> BruteForcePairs(const std::vector<CollidableProxy*>& proxies, uint32_t step) {
  std::vector<BroadPhasePair> out;
  for (size_t i = 0; i < proxies.size(); ++i) {
    for (size_t j = i + 1; j < proxies.size(); ++j) {
      if (ShouldPair(*proxies[i], *proxies[j], step)) out.push_back(OrderedPair(*proxies[i], *proxies[j]));
    }
  }
  std::sort(out.begin(), out.end(), KeyLess);
  return out;
}

inline std::vector<BroadPhasePair> ToVector(const BroadPhasePair* pairs, uint32_t count) {
  return std::vector<BroadPhasePair>(pairs, pairs + count);
}

inline std::vector<BroadPhasePair> Sorted(std::vector<BroadPhasePair> v) {
  std::sort(v.begin(), v.end(), KeyLess);
  return v;
}

inline std::string Describe(const std::vector<BroadPhasePair>& v) {
  std::string s;
  for (const BroadPhasePair& p : v) s += "(" + std::to_string(p.serialA) + "," + std::to_string(p.serialB) + ") ";
  return s;
}

// Compares position by position, owners as well as serials. A list whose order is not part of the
// check has to go through Sorted first.
inline ::testing::AssertionResult SamePairs(const std::vector<BroadPhasePair>& actual,
                                            const std::vector<BroadPhasePair>& expected) {
  bool same = actual.size() == expected.size();
  // Equal sizes are established before the loop, so the index is valid in both lists.
  for (size_t i = 0; same && i < actual.size(); ++i) {
    same = actual[i].a == expected[i].a && actual[i].b == expected[i].b && actual[i].serialA == expected[i].serialA &&
           actual[i].serialB == expected[i].serialB;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual   " << Describe(actual) << "\nexpected " << Describe(expected);
}

// The limits are inclusive: a box that equals the region fits.
inline bool Fits(const float* box, const float* region) {
  return box[0] >= region[0] && box[1] >= region[1] && box[2] >= region[2] && box[3] <= region[3] &&
         box[4] <= region[4] && box[5] <= region[5];
}

// Structure, lists, placement, movable-free flags and tight bounds of the
// tree; every proxy in `live` must be registered and no other.
inline ::testing::AssertionResult CheckTree(const DynamicTreeBroadPhase& bp,
                                            const std::vector<CollidableProxy*>& live) {
  // Messages are collected instead of returning at the first one, so a failure shows everything
  // wrong with the tree at once.
  std::string error;
  size_t linked = 0;
  // Checks one node and its subtree, and returns whether a movable proxy hangs anywhere in it. The
  // parent needs that answer to check its own flag.
  std::function<bool(int32_t)> visit = [&](int32_t n) -> bool {
    const motion::BroadPhaseNode& node = bp.NodeAt(n);
    if (node.movableFree == DynamicTreeBroadPhase::kFreedNodeMark) error += "freed node in the tree\n";
    bool movableBelow = false;
    if (node.HasChildren()) {
      // Axes are stored as 1 to 3, so a stored 0 becomes -1 here and is reported.
      const int a = node.splitAxis - 1;
      if (a < 0 || a > 2) error += "bad split axis\n";
      for (int side = 0; side < 2; ++side) {
        const int32_t c = side == 0 ? node.child0 : node.child1;
        const motion::BroadPhaseNode& child = bp.NodeAt(c);
        if (child.parent != n) error += "child " + std::to_string(c) + " has the wrong parent\n";
        // A child takes over its parent's region except for one limit. With a parent of [0, 10] on
        // the split axis and a split at 4, child0 must have [0, 4] and child1 [4, 10]. The values
        // must match exactly.
        for (int k = 0; k < 6; ++k) {
          float expected = node.region[k];
          if (side == 0 && k == a + 3) expected = node.splitPosition;
          if (side == 1 && k == a) expected = node.splitPosition;
          if (child.region[k] != expected) error += "region of " + std::to_string(c) + " is not its parent's side\n";
        }
        // The call stands first in the expression; the other way round, a movable proxy in child0
        // would stop child1 from being visited.
        movableBelow = visit(c) || movableBelow;
      }
    }
    for (int list = 0; list < 2; ++list) {
      const bool movable = list == 0;
      uint32_t count = 0;
      // Link index 0 ends a list, so the first link must have a prev of 0.
      int32_t prev = 0;
      for (int32_t l = movable ? node.movableHead : node.nonMovableHead; l != 0; l = bp.LinkAt(l).next) {
        const motion::ProxyLink& link = bp.LinkAt(l);
        ++count;
        ++linked;
        if (link.prev != prev) error += "broken prev link\n";
        prev = l;
        if (link.node != n) error += "link names the wrong node\n";
        if (link.proxy == nullptr || link.proxy->broadPhaseHandle != l) {
          error += "link and proxy disagree\n";
          // The checks below read the proxy through the link, so they are skipped when the two do
          // not belong together.
          continue;
        }
        if (IsMovable(*link.proxy) != movable) error += "proxy in the wrong list\n";
        const float* box = link.proxy->box;
        if (!Fits(box, node.region)) error += "proxy " + std::to_string(link.proxy->serial) + " outside its node\n";
        // Each proxy must sit as deep as it can. With a split at 4, a box of [1, 3] belongs in
        // child0 and one of [5, 6] in child1, while [3, 5] may stay here.
        if (node.HasChildren()) {
          const int a = node.splitAxis - 1;
          // A box that touches the split plane stays, like one that crosses it.
          if (box[a + 3] < node.splitPosition || box[a] > node.splitPosition) {
            error += "proxy " + std::to_string(link.proxy->serial) + " could go deeper\n";
          }
        }
        // Index 0 means the node has no tight bounds. Where they exist they are checked for the
        // non-movable list only, and they may be larger than needed but not smaller.
        if (!movable && node.boundsIndex != 0 && !Fits(box, bp.BoundsRecord(node.boundsIndex))) {
          error += "tight bounds miss a proxy\n";
        }
        // Ends the walk if the links form a loop.
        if (count > 100000) break;
      }
      if (count != (movable ? node.movableCount : node.nonMovableCount)) error += "list count is wrong\n";
    }
    movableBelow = movableBelow || node.movableCount != 0;
    // The flag is checked in one direction: set above a movable proxy it is an error, but left
    // clear on a subtree without any it is accepted.
    if (node.movableFree == 1 && movableBelow) error += "node " + std::to_string(n) + " flagged movable-free\n";
    return movableBelow;
  };
  visit(DynamicTreeBroadPhase::kRoot);
  // Each link was matched with its proxy's handle above, so no proxy counts twice. The right total
  // together with every live proxy being registered means the tree holds exactly the live set.
  if (linked != live.size())
    error += "tree holds " + std::to_string(linked) + " proxies, expected " + std::to_string(live.size()) + "\n";
  for (const CollidableProxy* p : live) {
    if (!bp.ContainsProxy(p)) error += "proxy " + std::to_string(p->serial) + " not registered\n";
  }
  if (error.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error;
}

// A scene of random boxes that move, sleep, come and go, with exclusions
// and kept pairs, driving one broad phase. It keeps what the broad phase
// must report after each step. Two scenes with the same seed make the same
// changes, so two broad phases can be compared step by step.
class RandomScene {
 public:
  // With a log-scale x the centres spread over orders of magnitude, which
  // makes lopsided trees that the balancing pass rotates.
  RandomScene(DynamicTreeBroadPhase& bp, uint32_t seed, uint32_t proxies, float worldSize, bool logScaleX = false)
      : m_bp(bp), m_rng(seed), m_worldSize(worldSize), m_logScaleX(logScaleX) {
    for (uint32_t i = 0; i < proxies; ++i) Register(NewProxy());
  }

  // Changes between two steps: removals, re-registrations, new proxies,
  // moves, sleep changes, exclusion edits and kept pairs.
  void Mutate() {
    // The number the coming update will run under; non-movable proxies that move are stamped with
    // it.
    const uint32_t step = m_bp.StepNumber();
    std::vector<CollidableProxy*> removedNow;
    for (int i = 0; i < 3 && !m_live.empty(); ++i) {
      const size_t k = Pick(m_live.size());
      CollidableProxy* p = m_live[k];
      m_live.erase(m_live.begin() + static_cast<long>(k));
      // Removal only takes the proxy out of the tree. The scene still owns it, so it can be
      // registered again later.
      m_bp.RemoveProxy(p);
      // StepAndCheck needs the serial: exclusions that name it are dropped, and its lost pairs are
      // not expected among the removed ones.
      m_removedSerials.insert(p->serial);
      removedNow.push_back(p);
      m_out.push_back(p);
    }
    // Back again before the step: counts as never removed.
    if (!removedNow.empty() && Chance(0.5)) {
      CollidableProxy* p = removedNow[Pick(removedNow.size())];
      Reregister(p);
    }
    // An old one, removed in an earlier step.
    if (m_out.size() > removedNow.size() + 2 && Chance(0.3)) Reregister(m_out[Pick(m_out.size() - removedNow.size())]);
    for (int i = 0; i < 3; ++i) Register(NewProxy());

    bool movableMoved = false;
    bool nonMovableMoved = false;
    for (CollidableProxy* p : m_live) {
      if (IsMovable(*p)) {
        if (IsAsleep(*p)) {
          if (Chance(0.1)) p->activation = 0;
          // A body that is asleep at this point is not moved in this call, even if it has just
          // been woken.
          continue;
        }
        if (Chance(0.3)) {
          Shift(*p, Chance(0.05));
          movableMoved = true;
        } else if (Chance(0.03)) {
          p->activation = motion::kActivationAsleep;
        }
      } else if (Chance(0.04)) {
        Shift(*p, Chance(0.2));
        // Without the stamp, ShouldPair would not expect this proxy to meet sleeping bodies in the
        // coming step.
        p->stamp = step;
        nonMovableMoved = true;
      }
    }
    // Shift writes the boxes in place, so the broad phase has to be told, separately for movable
    // and non-movable proxies.
    if (movableMoved) m_bp.MarkDirty(false);
    if (nonMovableMoved) m_bp.MarkDirty(true);

    if (!m_expected.empty()) {
      // The pairs come from the last step, so one of them may name a proxy removed above. The
      // model drops such an exclusion again in StepAndCheck.
      for (int i = 0; i < 2; ++i) Exclude(m_expected[Pick(m_expected.size())]);
      const BroadPhasePair p = m_expected[Pick(m_expected.size())];
      Exclude({p.b, p.a, p.serialB, p.serialA});  // matches no pair
    }
    if (!m_exclusions.empty() && Chance(0.5)) {
      const auto e = m_exclusions[Pick(m_exclusions.size())];
      m_bp.IncludePair({nullptr, nullptr, e.first, e.second});
      // Erases a single entry. A pair that was excluded twice stays excluded in the model until
      // its second entry goes too.
      m_exclusions.erase(std::find(m_exclusions.begin(), m_exclusions.end(), e));
    }
  }

  // The step and everything it must report; then the next step number.
  void StepAndCheck() {
    const uint32_t step = m_bp.StepNumber();
    m_bp.Update(0);
    std::vector<std::pair<uint32_t, uint32_t>> keptExclusions;
    // An exclusion ends when either of its proxies is removed. A proxy that came back before the
    // step is no longer in the removed set, so its exclusions survive.
    for (const auto& e : m_exclusions) {
      if (m_removedSerials.count(e.first) == 0 && m_removedSerials.count(e.second) == 0) keptExclusions.push_back(e);
    }
    m_exclusions = keptExclusions;
    std::vector<BroadPhasePair> current;
    for (const BroadPhasePair& p : BruteForcePairs(m_live, step)) {
      if (std::find(m_exclusions.begin(), m_exclusions.end(), std::make_pair(p.serialA, p.serialB)) ==
          m_exclusions.end()) {
        current.push_back(p);
      }
    }
    std::vector<BroadPhasePair> added, removed;
    // Both inputs are sorted by key. The previous list includes kept pairs, so a kept pair that
    // now overlaps does not count as added.
    std::set_difference(current.begin(), current.end(), m_previous.begin(), m_previous.end(), std::back_inserter(added),
                        KeyLess);
    for (const BroadPhasePair& p : m_previous) {
      if (std::binary_search(current.begin(), current.end(), p, KeyLess)) continue;
      // A pair that vanished because a proxy was removed is not expected in the removed list; one
      // whose boxes parted or that was excluded is.
      if (m_removedSerials.count(p.serialA) != 0 || m_removedSerials.count(p.serialB) != 0) continue;
      removed.push_back(p);
    }
    m_removedSerials.clear();

    // The main list must arrive in key order and is compared unsorted, while the added and removed
    // lists may come in any order.
    EXPECT_TRUE(SamePairs(ToVector(m_bp.GetPairs(), m_bp.GetPairCount()), current)) << "step " << step;
    EXPECT_TRUE(SamePairs(Sorted(ToVector(m_bp.GetAddedPairs(), m_bp.GetAddedPairCount())), added)) << "step " << step;
    EXPECT_TRUE(SamePairs(Sorted(ToVector(m_bp.GetRemovedPairs(), m_bp.GetRemovedPairCount())), removed))
        << "step " << step;
    EXPECT_TRUE(CheckTree(m_bp, m_live)) << "step " << step;

    // Both start out equal, but KeepPairs then adds to the previous list alone, so m_expected
    // stays the result of the step itself.
    m_expected = current;
    m_previous = current;
    m_bp.SetStepNumber(step + 1);
  }

  // Pairs the island manager keeps alive after the step: some of no current
  // overlap, appended in falling key order, and one that is current already.
  void KeepPairs() {
    if (m_live.size() < 4) return;
    std::vector<BroadPhasePair> kept;
    for (int i = 0; i < 4; ++i) {
      CollidableProxy* a = m_live[Pick(m_live.size())];
      CollidableProxy* b = m_live[Pick(m_live.size())];
      if (a == b) continue;
      const BroadPhasePair p = OrderedPair(*a, *b);
      if (std::find(m_exclusions.begin(), m_exclusions.end(), std::make_pair(p.serialA, p.serialB)) !=
          m_exclusions.end()) {
        continue;
      }
      kept.push_back(p);
    }
    // Falling order makes the appended pairs arrive out of key order, so the broad phase cannot
    // rely on sorted input.
    std::sort(kept.begin(), kept.end(), [](const BroadPhasePair& x, const BroadPhasePair& y) { return KeyLess(y, x); });
    if (!m_previous.empty()) kept.push_back(m_previous[Pick(m_previous.size())]);
    for (const BroadPhasePair& p : kept) {
      m_bp.AddPair(p);
      // The picks can repeat a pair or hit one already listed. Inserting only absent ones at their
      // sorted place keeps the list free of duplicates and searchable.
      if (!std::binary_search(m_previous.begin(), m_previous.end(), p, KeyLess)) {
        m_previous.insert(std::upper_bound(m_previous.begin(), m_previous.end(), p, KeyLess), p);
      }
    }
  }

  const std::vector<CollidableProxy*>& Live() const { return m_live; }
  uint32_t ExpectedPairCount() const { return static_cast<uint32_t>(m_expected.size()); }
  // Draws made through this reference advance the scene's own generator, so two scenes stay alike
  // only if both get the same draws.
  std::mt19937& Rng() { return m_rng; }

 private:
  // n must be at least 1: with 0, n - 1 wraps round to the largest size_t. Callers test for an
  // empty list first.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_rng); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < p; }
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_rng); }

  float Coordinate(int axis) {
    // The exponent gives centres from 1 to about 1e26. Far out a float cannot resolve the half
    // size any more, so the box shrinks to zero width on x.
    if (axis == 0 && m_logScaleX) return std::exp(Uniform(0.0f, 60.0f));
    return Uniform(0.0f, m_worldSize);
  }

  // Four in five boxes are small; the few large ones are likely to cross split planes and so stay
  // high in the tree.
  float HalfSize() {
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(m_rng);
    if (r < 0.8) return Uniform(0.3f, 3.0f);
    if (r < 0.95) return Uniform(3.0f, 10.0f);
    return Uniform(10.0f, 30.0f);
  }

  CollidableProxy* NewProxy() {
    const uint32_t serial = m_nextSerial++;
    Box box{};
    for (int k = 0; k < 3; ++k) {
      const float c = Coordinate(k);
      const float h = HalfSize();
      box[k] = c - h;
      box[k + 3] = c + h;
    }
    // The shares are 55% dynamic, 30% plain rigid, 8% kinematic, which keeps the dynamic kind, and
    // 7% cloth.
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(m_rng);
    uint16_t kind = motion::kKindDynamicRigidBody;
    uint8_t flags = 0;
    if (r < 0.55) {
      kind = motion::kKindDynamicRigidBody;
    } else if (r < 0.85) {
      kind = motion::kKindRigidBody;
    } else if (r < 0.93) {
      flags |= motion::kProxyKinematic;
    } else {
      kind = motion::kProxyKindCloth;
    }
    if (Chance(0.04)) flags |= motion::kProxyNoShapeCollides;
    if (Chance(0.04)) flags |= motion::kProxyContactsSuspended;
    const uint32_t group = static_cast<uint32_t>(Pick(6));
    // The flag follows from the group alone, which gives ShouldPair the symmetry it relies on.
    if (group == 3) flags |= motion::kProxyWorldFlag;
    static const CollisionFilter kFilters[] = {
        CollisionFilter::AllSet(),
        {0x1, 0x1, 0x1, 0x1},
        {0x2, 0x3, 0x0, 0x0},
        {0x4, 0x2, 0x2, 0x2},
    };
    auto proxy = MakeProxy(serial, box, kind);
    proxy->flags = flags;
    proxy->world = WorldOf(group);
    proxy->filter = kFilters[Pick(4)];
    proxy->rayCastFlags = (uint64_t{1} << Pick(4)) | (uint64_t{1} << (32 + Pick(4)));
    if (IsMovable(*proxy) && Chance(0.15)) proxy->activation = motion::kActivationAsleep;
    proxy->stamp = 0;
    // Holding each proxy by pointer keeps its address fixed while this vector grows, which the
    // registered raw pointers need.
    m_all.push_back(std::move(proxy));
    return m_all.back().get();
  }

  void Register(CollidableProxy* p) {
    m_bp.AddProxy(p);
    m_live.push_back(p);
  }

  // The proxy must be in m_out, as the result of the search is erased unchecked. Clearing its
  // serial makes a removal earlier in the same Mutate count for nothing.
  void Reregister(CollidableProxy* p) {
    m_out.erase(std::find(m_out.begin(), m_out.end(), p));
    m_removedSerials.erase(p->serial);
    Register(p);
  }

  // Keeps the size and moves the centre, by at most 1.5 on each axis or to a fresh random place. A
  // box of [2, 6] moved by 1 becomes [3, 7].
  void Shift(CollidableProxy& p, bool teleport) {
    for (int k = 0; k < 3; ++k) {
      const float h = (p.box[k + 3] - p.box[k]) * 0.5f;
      const float c = teleport ? Coordinate(k) : (p.box[k] + p.box[k + 3]) * 0.5f + Uniform(-1.5f, 1.5f);
      p.box[k] = c - h;
      p.box[k + 3] = c + h;
    }
  }

  void Exclude(const BroadPhasePair& p) {
    m_bp.ExcludePair(p);
    m_exclusions.emplace_back(p.serialA, p.serialB);
  }

  DynamicTreeBroadPhase& m_bp;
  std::mt19937 m_rng;
  float m_worldSize;
  bool m_logScaleX;
  uint32_t m_nextSerial = 1;
  std::vector<std::unique_ptr<CollidableProxy>> m_all;
  std::vector<CollidableProxy*> m_live;
  // Proxies taken out and not yet back, in order of removal, so those of the current Mutate are at
  // the end.
  std::vector<CollidableProxy*> m_out;
  // Serials removed since the last step and still out; cleared by StepAndCheck after the
  // comparison lists are built.
  std::set<uint32_t> m_removedSerials;
  std::vector<std::pair<uint32_t, uint32_t>> m_exclusions;
  // What the next step's added and removed lists are measured against: the last result plus kept
  // pairs, always sorted by key.
  std::vector<BroadPhasePair> m_previous;
  std::vector<BroadPhasePair> m_expected;
};

}  // namespace broadphase_test
