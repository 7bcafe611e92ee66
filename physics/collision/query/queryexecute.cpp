// Execution of one query list: the requests run in parallel, each on the
// thread slot its job claimed; each request draws its candidates (from the
// broad phase or from its listed objects), filters them down to body
// shapes, runs the kernels into the slot's scratch arrays and copies its
// hits into the list's hit array of that slot. Dependencies between requests
// are settled after the parallel run.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "collision/query/queryfilters.h"
#include "collision/query/querykernels.h"
#include "collision/query/querymanager.h"
#include "collision/query/raytrianglequery.h"
#include "runtime/heightfieldshape.h"
#include "runtime/motionglobals.h"
#include "runtime/physicsworld.h"
#include "runtime/threadmanager.h"
#include "runtime/trianglemeshshape.h"

namespace motion {

// RunTargets and the skip path of ProcessRequest each call this once for every non-null entry in a
// request's object list, whether or not that object was tested.
void LowerPendingQueries(PhysicsWorld* object);

namespace {

// The kind a dependency handle must carry to name a request of list L.
constexpr uint32_t kDependencyKind[kQueryListCount] = {1, 2, 3, 4, 5, 5, 2, 3, 4};

// Lists 0 to 3 keep cast hits plus an index array giving their order; lists 6 to 8 localise their
// description like a cast but gather contacts.
constexpr bool IsCastList(uint32_t l) { return l <= 3; }
constexpr bool IsSweepContactList(uint32_t l) { return l >= 6; }

// Result word 0 is read by other jobs (early dependency skips) while its
// request runs, so every write during a run is atomic.
uint32_t LoadWord0(const QueryResult& r) {
  return std::atomic_ref<const uint32_t>(r.word0).load(std::memory_order_acquire);
}
// Only the job that drew a request writes its word during the run, so a load followed by a store
// needs no compare-and-swap.
void StoreWord0(QueryResult& r, uint32_t v) { std::atomic_ref<uint32_t>(r.word0).store(v, std::memory_order_release); }

template <typename T>
void GrowTo(PhysicsArray<T>& a, uint32_t n) {
  // Grows to at least twice the old capacity: from 8, a need of 9 gives 16 and a need of 40 gives
  // 40. CopyOut depends on the records already in the array being kept.
  if (a.capacity >= n) return;
  a.SetCapacity(std::max(n, 2 * a.capacity));
}

// Doubling from the old capacity until n fits (n itself when empty).
template <typename T>
void GrowDoubling(PhysicsArray<T>& a, uint32_t n) {
  if (a.capacity >= n) return;
  // Starting from n when empty matters, as doubling zero would never end. From capacity 8 a need
  // of 20 gives 32.
  uint32_t c = a.capacity == 0 ? n : a.capacity;
  while (c < n) c *= 2;
  a.SetCapacity(c);
}

// Where a cast starts: the ray's origin, the sphere's or capsule's centre,
// the box's position.
void StartOf(const RayCastDesc& d, float out[3]) { std::memcpy(out, d.origin, sizeof d.origin); }
void StartOf(const SphereCastDesc& d, float out[3]) { std::memcpy(out, d.centre, sizeof d.centre); }
void StartOf(const CapsuleCastDesc& d, float out[3]) { std::memcpy(out, d.centre, sizeof d.centre); }
void StartOf(const BoxCastDesc& d, float out[3]) { d.Centre(out); }

void QueryHalf(const RayCastDesc&, float h[3]) { h[0] = h[1] = h[2] = 0.0f; }
template <typename D>
void QueryHalf(const D& d, float h[3]) {
  for (int i = 0; i < 3; ++i) h[i] = 0.5f * (d.bounds[3 + i] - d.bounds[i]);
}

void Gather(const RayCastDesc& d, BroadPhase& bp, const BroadPhaseQueryFilter& f, PhysicsArray<CollidableProxy*>& out) {
  const float segment[6] = {0, 0, 0, 0, 0, 0};
  bp.CastBox(d.origin, d.direction, d.length, f, out, segment);
}
template <typename D>
void Gather(const D& d, BroadPhase& bp, const BroadPhaseQueryFilter& f, PhysicsArray<CollidableProxy*>& out) {
  float start[3];
  StartOf(d, start);
  bp.CastBox(start, d.direction, d.length, f, out, d.bounds);
}
void Gather(const ShapeOverlapDesc& d, BroadPhase& bp, const BroadPhaseQueryFilter& f,
            PhysicsArray<CollidableProxy*>& out) {
  bp.QueryBox(d.bounds, f, out);
}

bool VolumeMayTouch(const RayCastDesc& d, const float box[6]) {
  return SegmentMayTouch(d.origin, d.direction, d.length, box);
}
template <typename D>
bool VolumeMayTouch(const D& d, const float box[6]) {
  float start[3];
  StartOf(d, start);
  return SweptBoxMayTouch(start, d.direction, d.length, d.bounds, box);
}
bool VolumeMayTouch(const ShapeOverlapDesc& d, const float box[6]) {
  for (int i = 0; i < 3; ++i) {
    // Written as a negated test so that NaN bounds are rejected; boxes that merely touch, as with
    // a maximum of 2 against a minimum of 2, pass.
    if (!(d.bounds[3 + i] >= box[i] && box[3 + i] >= d.bounds[i])) return false;
  }
  return true;
}

// AcceptsPart uses this to leave the material of such shapes to the per-triangle tests, since one
// material cannot speak for all triangles.
bool HasTriangleMaterials(const Shape& shape) {
  if (shape.ClassId() == kShapeTriangleMesh) return static_cast<const TriangleMeshShape&>(shape).m_triangleMaterials.count != 0;
  if (shape.ClassId() == kShapeHeightField) return static_cast<const HeightFieldShape&>(shape).materials.count != 0;
  return false;
}

// Everything one request's run needs.
template <uint32_t L>
struct RequestRun {
  using Desc = typename QueryRequestListAt<L>::DescType;

  QueryRequestListAt<L>& list;
  QueryListExecutor& executor;
  const QueryJob& job;
  // The slot this participant holds. The scratch arrays and list.hits are picked by it, so jobs
  // running at the same time do not write to the same arrays.
  uint32_t slot;
  QueryWorkerSlot& scratch;
  uint32_t index;
  QueryRequest<Desc>& request;
  QueryResult& result;
  // Points at storage owned by TestRequest, so it is usable only while RunTargets runs.
  ContactBuffer buffer = {nullptr, 0};

  const QueryOptions& Options() const { return request.header.options; }
  // A limit of 0 asks only whether anything is hit: casts and overlaps then stop at the first hit
  // and write no records.
  uint32_t Limit() const { return request.header.Limit(); }

  void Complete() {
    // The done bit goes in only after CopyOut has run, because another job that sees it may act on
    // the hit bit at once.
    StoreWord0(result, LoadWord0(result) | QueryResult::kDone);
    result.userData = request.header.userData;
  }
  void MarkFound(uint32_t h) {
    // The count sits from bit 7 up, so 3 hits add 384. The masked part of the old word is carried
    // over, and the hit bit is set even for a count of 0, as a limit of 0 needs.
    StoreWord0(result, (h << 7) | (LoadWord0(result) & QueryResult::kKeepMask) | QueryResult::kHit);
  }
  void MarkHit() { StoreWord0(result, LoadWord0(result) | QueryResult::kHit); }

  bool Ignores(const CollidableProxy& proxy) const {
    if (request.header.ListMode() != kListIgnored) return false;
    const uint32_t first = request.header.FirstObject();
    for (uint32_t i = 0; i < request.header.objectCount; ++i) {
      if (list.objects[first + i] == proxy.world) return true;
    }
    return false;
  }

  // Part filters shared by every list; false: skip the part.
  bool AcceptsPart(const CollidableProxy& proxy, const BodyPart& part) const {
    const QueryOptions& o = Options();
    // With the pair filter on, it decides alone and the mask and material tests below are not
    // reached.
    if ((o.flags & QueryOptions::kPairFilter) != 0) return AcceptsBodyShape(o, proxy, part);
    if (RejectsShapeMasks(o, part.rayCastFlags)) return false;
    return HasTriangleMaterials(*part.shape) || !RejectsMaterial(o, part.shape->m_material);
  }

  void TestBody(Collidable* body, bool& proceed);
  // Rays against the triangles of a body that is not made of parts.
  void TestTriangles(Collidable* body, uint32_t h, bool& proceed);
  // The hit bit and count when found, and the scratch counts.
  void Finish(bool found, uint32_t h);
  void TestCandidates();
  void TestObject(PhysicsWorld* object, bool& proceed);
  void RunTargets();
  bool TestRequest();
  bool ProcessRequest();
  void CopyOut();
};

// Runs one body through the kernels of list L. The hit count is taken from the result word, so
// records of earlier bodies are kept, and goes back through Finish; clearing proceed ends the
// caller's walk.
template <uint32_t L>
void RequestRun<L>::TestBody(Collidable* body, bool& proceed) {
  CollidableProxy& proxy = *body->Proxy();
  // Bodies that are not made of parts (the cloth module's) offer their own
  // triangles to rays; the other lists leave them alone.
  const bool partBody = IsPartBody(proxy);
  if (L != 0 && !partBody) return;
  if (Ignores(proxy)) return;
  Desc& desc = request.desc;
  const uint32_t m = Limit();
  uint32_t h = LoadWord0(result) >> 7;
  if constexpr (IsCastList(L)) {
    QueryHitArea area = {scratch.castHits.data, scratch.order.data, &h, m};
    float half[3], start[3];
    QueryHalf(desc, half);
    StartOf(desc, start);
    if (PruneBody(result, area, desc.length, start, half, proxy.box)) return;
  }
  if constexpr (L == 0) {
    if (!partBody) {
      TestTriangles(body, h, proceed);
      return;
    }
  }
  // Casts and sweeps rewrite their description in each part's frame: the
  // world-space one is kept aside and put back after the parts.
  constexpr bool kLocalises = IsCastList(L) || IsSweepContactList(L);
  using Saved = std::conditional_t<kLocalises, Desc, char>;
  const Saved saved = [&]() -> Saved {
    if constexpr (kLocalises) {
      return desc;
    } else {
      return 0;
    }
  }();
  float length = 0.0f;
  if constexpr (IsCastList(L)) length = desc.length;
  bool found = false;
  const auto& rigid = static_cast<const RigidBody&>(*body);
  for (uint32_t j = 0; j < rigid.PartCount() && proceed; ++j) {
    const BodyPart& part = rigid.Part(j);
    if (part.shape == nullptr) continue;
    if (!AcceptsPart(proxy, part)) continue;
    PhysTransform world;
    rigid.GetPartWorldTransform(static_cast<int32_t>(j), world);
    // Points at the local world transform, so it is good for this turn of the loop only.
    const QueryBodyShape bodyShape = {body, j, part.shape, &world};
    if constexpr (IsCastList(L)) {
      QueryHitArea area = {scratch.castHits.data, scratch.order.data, &h, m};
      // Once the hits are full, nothing beyond the farthest kept one can enter, so the cast is cut
      // to it: with a limit of 2 and hits at 3 and 7 the next part is cast over length 7. The h >
      // 0 test keeps Farthest from an empty set when the limit is 0.
      if (j > 0 && h > 0 && h == m) length = area.Farthest().distance;
      // Restored before each part, because Localise works in place and a second call would stack
      // one part's frame on another's.
      desc = saved;
      desc.length = length;
      Localise(desc, world);
      if (m > 0) {
        found |= CollectHits(desc, Options(), bodyShape, area);
      } else {
        found |= AnyHit(desc, Options(), *part.shape);
        if (found) proceed = false;
      }
    } else if constexpr (L == 4) {
      if (m > 0) {
        found |= CollectContacts(desc, Options(), job.functors, bodyShape, scratch.contactHits.data, h, m, buffer);
        proceed = h < m;
      } else {
        found |= Overlaps(desc, Options(), job.functors, bodyShape);
        if (found) proceed = false;
      }
    } else if constexpr (L == 5) {
      if (m > 0) {
        proceed = h < m;
      } else {
        found |= Overlaps(desc, Options(), job.functors, bodyShape);
        if (found) proceed = false;
      }
    } else if constexpr (IsSweepContactList(L)) {
      // Maximum 0 is never queued for the sweeps: nothing to test then.
      if (m > 0) {
        desc = saved;
        Localise(desc, world);
        found |= CollectContacts(desc, Options(), bodyShape, scratch.contactHits.data, h, m, buffer);
        proceed = h < m;
      }
    }
  }
  // The next body and the box tests in TestObject read the description in world space again.
  if constexpr (kLocalises) desc = saved;
  Finish(found, h);
}

template <uint32_t L>
void RequestRun<L>::Finish(bool found, uint32_t h) {
  if (found) MarkFound(h);
  if constexpr (IsCastList(L)) {
    scratch.castHits.count = h;
    scratch.order.count = h;
  } else if constexpr (L == 5) {
    scratch.entries.count = h;
  } else {
    scratch.contactHits.count = h;
  }
}

// Rays only (instantiated for list 0 alone).
template <uint32_t L>
void RequestRun<L>::TestTriangles(Collidable* body, uint32_t h, bool& proceed) {
  RayTriangleQuery ray;
  const uint32_t m = Limit();
  ray.Init(request.desc, m, body);
  bool found;
  if (m > 0) {
    found = ray.Run(scratch.castHits.data, scratch.order.data, &h);
  } else {
    found = ray.Run(nullptr, nullptr, nullptr);
    if (found) proceed = false;
  }
  Finish(found, h);
}

template <uint32_t L>
void RequestRun<L>::TestCandidates() {
  // A range's start packs the slot from bit 20 up and the index below it: 0x20000A is entry 10 of
  // slot 2.
  const QueryCandidateRange range = executor.ranges[index];
  CollidableProxy* const* candidates =
      job.workers->slots[range.start >> 20].candidates.data + (range.start & 0xFFFFFu);
  const QueryOptions& o = Options();
  if ((o.flags & QueryOptions::kBoxTest) != 0) {
    // A box test runs no kernel. With the pair filter on, a candidate being there is already the
    // hit, as ProcessRequest gets here only with at least one; otherwise one body must have the
    // required shape.
    bool hit = (o.flags & QueryOptions::kPairFilter) != 0;
    for (uint32_t i = 0; i < range.count && !hit; ++i) {
      hit = !BodyLacksRequiredShape(*candidates[i]->owner, o.allMaskA, o.allMaskB);
    }
    if (hit) MarkHit();
    return;
  }
  bool proceed = true;
  for (uint32_t i = 0; i < range.count && proceed; ++i) TestBody(candidates[i]->owner, proceed);
}

// Listed objects did not come through the broad phase, so the cloth, mask or pair filter and box
// tests are made here body by body before TestBody.
template <uint32_t L>
void RequestRun<L>::TestObject(PhysicsWorld* object, bool& proceed) {
  if constexpr (IsSweepContactList(L)) {
    return;  // the continuous-collision sweeps never list objects
  } else {
    const QueryOptions& o = Options();
    const bool pairFilter = (o.flags & QueryOptions::kPairFilter) != 0;
    for (uint32_t i = 0; i < object->BodyCount() && proceed; ++i) {
      Collidable* body = object->Body(i);
      const CollidableProxy& proxy = *body->Proxy();
      if ((o.flags & QueryOptions::kSkipCloth) != 0 && proxy.kind == kProxyKindCloth) continue;
      if ((o.flags & QueryOptions::kOnlyCloth) != 0 && proxy.kind != kProxyKindCloth) continue;
      if (pairFilter) {
        if (!QueryPairFilter(o, proxy)) continue;
      } else {
        const uint32_t a = static_cast<uint32_t>(proxy.rayCastFlags);
        const uint32_t b = static_cast<uint32_t>(proxy.rayCastFlags >> 32);
        // The 64 flag bits are tested in two halves, and one shared bit in either is enough: a low
        // half of 0x4 against mask 0x6 passes.
        if (((a & o.anyMaskA) | (b & o.anyMaskB)) == 0) continue;
      }
      if (!VolumeMayTouch(request.desc, proxy.box)) continue;
      if ((o.flags & QueryOptions::kBoxTest) == 0) {
        TestBody(body, proceed);
      } else if (pairFilter || !BodyLacksRequiredShape(*body, o.allMaskA, o.allMaskB)) {
        MarkHit();
        proceed = false;
      }
    }
  }
}

template <uint32_t L>
void RequestRun<L>::CopyOut() {
  const uint32_t k = LoadWord0(result) >> 7;
  auto& hits = list.hits[slot];
  const uint32_t e = hits.count;
  GrowTo(hits, e + k);
  hits.count = e + k;
  for (uint32_t i = 0; i < k; ++i) {
    if constexpr (IsCastList(L)) {
      // Records are copied in the sequence the index array gives: order 2, 0, 1 puts scratch
      // record 2 first.
      hits.data[e + i] = scratch.castHits.data[scratch.order.data[i]];
    } else if constexpr (L == 5) {
      hits.data[e + i] = scratch.entries.data[i];
    } else {
      hits.data[e + i] = scratch.contactHits.data[i];
    }
  }
  // Bits 2 to 6 hold the slot: slot 5 is stored as 20. The start is kept as an index, not a
  // pointer, since the slot's array may still be reallocated by later requests.
  StoreWord0(result, (LoadWord0(result) & ~0x7Cu) | (slot << 2));
  result.first = e;
}

template <uint32_t L>
bool RequestRun<L>::TestRequest() {
  if ((LoadWord0(result) & QueryResult::kDone) != 0) return true;
  const uint32_t h = Limit();
  if constexpr (IsCastList(L)) {
    // The slot's scratch is shared by its successive requests, so counts start again here, and
    // room for the full limit is made now because the kernels get bare pointers.
    scratch.castHits.count = 0;
    scratch.order.count = 0;
    GrowTo(scratch.castHits, h);
    GrowTo(scratch.order, h);
  } else if constexpr (L == 5) {
    scratch.entries.count = 0;
    scratch.order.count = 0;
    GrowTo(scratch.entries, h);
  } else {
    scratch.contactHits.count = 0;
    scratch.order.count = 0;
    GrowTo(scratch.contactHits, h);
  }
  // Contact points of one kernel call: on the stack below 2048 bytes.
  constexpr uint32_t kStackContacts = 2047 / sizeof(ContactPoint);
  ContactPoint stackContacts[kStackContacts];
  ContactPoint* heapContacts = nullptr;
  const bool wantsContacts = IsSweepContactList(L) || (L == 4 && (Options().flags & QueryOptions::kWantContacts) != 0);
  if (wantsContacts) {
    const uint32_t c = h < 3 ? 2 : h;
    if (c <= kStackContacts) {
      buffer = {stackContacts, c};
    } else {
      heapContacts =
          static_cast<ContactPoint*>(QueryScratchAllocate(c * static_cast<uint32_t>(sizeof(ContactPoint))));
      buffer = {heapContacts, c};
    }
  }
  RunTargets();
  QueryScratchFree(heapContacts);
  // No count means no records, as with box tests and a limit of 0; first then keeps the zero from
  // RunQueryList.
  if ((LoadWord0(result) >> 7) != 0) CopyOut();
  Complete();
  return true;
}

template <uint32_t L>
void RequestRun<L>::RunTargets() {
  if (request.header.Mode() == kModeBroadPhase) {
    TestCandidates();
    return;
  }
  if (request.header.Mode() != kModeObjects) return;
  const uint32_t first = request.header.FirstObject();
  const uint32_t n = request.header.objectCount;
  bool proceed = true;
  // The walk goes on after proceed is cleared, because LowerPendingQueries still has to be called
  // for the remaining objects.
  for (uint32_t i = 0; i < n; ++i) {
    PhysicsWorld* object = list.objects[first + i];
    if (object == nullptr) continue;  // left its world while queued
    if (proceed) TestObject(object, proceed);
    LowerPendingQueries(object);
  }
}

template <uint32_t L>
bool RequestRun<L>::ProcessRequest() {
  if (!request.header.Valid()) {
    Complete();
    return true;
  }
  const QueryOptions& o = Options();
  const uint32_t dependency = o.dependency;
  if (HandleKind(dependency) == kDependencyKind[L] && HandleIndex(dependency) < list.requests.count) {
    const uint32_t d = LoadWord0(list.results[HandleIndex(dependency)]);
    const bool dependencyHit = (d & QueryResult::kHit) != 0;
    // This is only a shortcut: a dependency that is not done yet does not hold the request up, and
    // ApplyDependencies settles that case after the run.
    if ((d & QueryResult::kDone) != 0 &&
        (((o.flags & QueryOptions::kSkipIfDependencyHit) != 0 && dependencyHit) ||
         ((o.flags & QueryOptions::kSkipIfDependencyMissed) != 0 && !dependencyHit))) {
      Complete();
      // Skipping tests nothing, but the listed objects still get the call RunTargets would have
      // made.
      if (request.header.ListMode() == kListTargets) {
        const uint32_t first = request.header.FirstObject();
        for (uint32_t i = 0; i < request.header.objectCount; ++i) {
          if (list.objects[first + i] != nullptr) LowerPendingQueries(list.objects[first + i]);
        }
      }
      return true;
    }
  }
  if (request.header.Mode() != kModeBroadPhase) return TestRequest();
  if (request.header.broadPhase == nullptr) {
    Complete();
    return true;
  }
  const uint32_t before = scratch.candidates.count;
  Gather(request.desc, *request.header.broadPhase, MakeBroadPhaseFilter(o), scratch.candidates);
  const uint32_t after = scratch.candidates.count;
  if (after > before) {
    // Candidates of successive requests follow one another in the slot's array. Going from 10 to
    // 14 entries in slot 2 gives count 4 and start 0x20000A; the index has 20 bits, so it must
    // stay below 0x100000.
    executor.ranges[index] = {after - before, (before & 0xFFFFFu) | (slot << 20)};
    return TestRequest();
  }
  Complete();
  return true;
}

template <uint32_t L>
void ProcessQueryRequest(QueryContext& context, const QueryJob& job, uint32_t slot, uint32_t a) {
  QueryRequestListAt<L>& list = context.template List<L>();
  RequestRun<L> run = {list,  context.Executor(L), job, slot, job.workers->slots[slot], a, list.requests[a],
                    list.results[a]};
  run.ProcessRequest();
}

// One participant: claims a thread slot (waiting while all sixteen are
// held by other runs) and draws requests until none is left.
template <uint32_t L>
void RunQueryJob(void* argument, int) {
  QueryJob& job = *static_cast<QueryJob*>(argument);
  QueryContext& context = *job.context;
  const int32_t w = job.workers->ClaimWaiting();
  const uint32_t slot = static_cast<uint32_t>(w);
  // Cleared once per participant and not per request, so each Gather appends after the candidates
  // of the request before it.
  job.workers->slots[slot].candidates.count = 0;
  QueryListExecutor& executor = context.Executor(L);
  const uint32_t n = context.template List<L>().requests.count;
  if (n == 1) {
    ProcessQueryRequest<L>(context, job, slot, 0);
  } else {
    for (;;) {
      // Relaxed order is enough, because only the uniqueness of the index matters: with n = 3 the
      // draws 0, 1 and 2 do work and later draws leave the loop.
      const uint32_t i = executor.nextRequest.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) break;
      ProcessQueryRequest<L>(context, job, slot, i);
    }
  }
  job.workers->Release(w);
  job.lastSlot = w;
}

// A query whose dependency decides against it loses its hit (its records
// stay in the hit array). One walk in request order.
template <uint32_t L>
void ApplyDependencies(QueryRequestListAt<L>& list) {
  const uint32_t n = list.requests.count;
  for (uint32_t i = 0; i < n; ++i) {
    const QueryOptions& o = list.requests[i].header.options;
    QueryResult& r = list.results[i];
    if (HandleKind(o.dependency) != kDependencyKind[L] || (r.word0 & QueryResult::kHit) == 0) continue;
    const uint32_t di = HandleIndex(o.dependency);
    if (di >= n) continue;
    // Reads the word as already changed by this walk. If request 1 loses its hit because of
    // request 0, then request 2, set to be skipped when 1 misses, loses its hit too.
    const bool dependencyHit = (list.results[di].word0 & QueryResult::kHit) != 0;
    if (((o.flags & QueryOptions::kSkipIfDependencyHit) != 0 && dependencyHit) ||
        ((o.flags & QueryOptions::kSkipIfDependencyMissed) != 0 && !dependencyHit)) {
      r.word0 &= QueryResult::kKeepMask;
    }
  }
}

// Calls f on the broad phase of each run of consecutive valid requests that
// draw from one.
template <typename List, typename F>
void ForEachBroadPhaseRun(List& list, F f) {
  BroadPhase* previous = nullptr;
  for (uint32_t i = 0; i < list.requests.count; ++i) {
    const QueryRequestHeader& h = list.requests[i].header;
    // Only the previous one is compared, so the sequence A, A, B, A calls f for A, B and A again.
    // Commit and EndQueries go through the same walk and so stay paired.
    if (!h.Valid() || h.Mode() != kModeBroadPhase || h.broadPhase == nullptr || h.broadPhase == previous) continue;
    previous = h.broadPhase;
    f(*previous);
  }
}

uint32_t ParticipantCount() {
  const ThreadManager* manager = LoadPublished(g_threadManager);
  const uint32_t n = manager != nullptr ? manager->ParticipantCount() : 1;
  return n != 0 ? n : 1;
}

}  // namespace

template <uint32_t L>
void RunQueryList(QueryContext& context, bool commitBroadPhase) {
  QueryRequestListAt<L>& list = context.template List<L>();
  QueryListExecutor& executor = context.Executor(L);
  const uint32_t n = list.requests.count;
  for (auto& hits : list.hits) hits.count = 0;
  GrowDoubling(list.results, n);
  list.results.count = n;
  // Must be done before any job starts, since a job may read the word of a dependency that has not
  // run: zero there means not done and no hit.
  std::memset(static_cast<void*>(list.results.data), 0, sizeof(QueryResult) * n);
  ForEachBroadPhaseRun(list, [commitBroadPhase](BroadPhase& bp) { bp.Commit(0, commitBroadPhase); });
  executor.nextRequest.store(0, std::memory_order_relaxed);
  GrowDoubling(executor.ranges, n);
  executor.ranges.count = n;
  // 40 requests and 8 participants give 8 jobs. An empty list gives 0 and goes to the calling
  // thread, whose job finds nothing to draw.
  const uint32_t jobs = std::min({n, ParticipantCount(), kQueryThreadSlots});
  ThreadManager* manager = LoadPublished(g_threadManager);
  if (manager != nullptr && jobs > 1) {
    manager->ParallelFor(jobs, &RunQueryJob<L>, context.jobTable);
  } else {
    RunQueryJob<L>(context.jobTable[0], 1);
  }
  ForEachBroadPhaseRun(list, [](BroadPhase& bp) { bp.EndQueries(); });
  ApplyDependencies<L>(list);
  // Comes last, because the EndQueries walk and ApplyDependencies still read the request headers.
  list.ClearRequests();
}

template void RunQueryList<0>(QueryContext&, bool);
template void RunQueryList<1>(QueryContext&, bool);
template void RunQueryList<2>(QueryContext&, bool);
template void RunQueryList<3>(QueryContext&, bool);
template void RunQueryList<4>(QueryContext&, bool);
template void RunQueryList<5>(QueryContext&, bool);
template void RunQueryList<6>(QueryContext&, bool);
template void RunQueryList<7>(QueryContext&, bool);
template void RunQueryList<8>(QueryContext&, bool);

}  // namespace motion
