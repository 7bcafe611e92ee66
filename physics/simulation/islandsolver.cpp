#include "simulation/islandsolver.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime/contactmanifold.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/island.h"
#include "runtime/memorymanager.h"
#include "runtime/motionglobals.h"
#include "runtime/physicsarray.h"
#include "runtime/prefetchlines.h"
#include "runtime/threadmanager.h"
#include "runtime/vectorops.h"
#include "runtime/worldsettings.h"
#include "win32/thread.h"

namespace motion {

namespace {

bool HasInfiniteMass(const Collidable* body) { return body->IsKinematic() || !body->IsKind(kKindDynamicRigidBody); }

}  // namespace

float AngleAroundAxis(const PhysVector4& axis, const PhysVector4& u, const PhysVector4& v) {
  const float y = PhysVector4::Dot3(u, PhysVector4::Cross3(axis, v)).X();
  const float x = PhysVector4::Dot3(u, v).X();
  return std::atan2(y, x);
}

void ConstraintRowLayout::Build(const uint32_t counts[kRowKindCount], uint32_t& blocks, uint32_t& rows) {
  blocks = 0;
  rows = 0;
  for (uint32_t i = 0; i < kRowKindCount; ++i) {
    offset[i] = blocks;
    fill[i] = 0;
    count[i] = counts[i];
    blocks += counts[i] * kRowStride[i];
    rows += counts[i];
  }
}

bool IslandSolver::ReserveBuffer(uint64_t size, void** buffer, uint32_t* capacity, uint32_t keep) {
  if (size > 0x7FFFFFFFu) return false;
  if (size <= *capacity && *buffer != nullptr) return true;
  void* grown = g_memoryManager != nullptr ? g_memoryManager->Allocate(static_cast<uint32_t>(size)) : nullptr;
  if (grown != nullptr && *buffer != nullptr) std::memcpy(grown, *buffer, std::min(keep, *capacity));
  if (*buffer != nullptr && g_memoryManager != nullptr) g_memoryManager->Free(*buffer);
  *buffer = grown;
  *capacity = *buffer != nullptr ? static_cast<uint32_t>(size) : 0;
  return *buffer != nullptr;
}

// A coloured solver's tables, right after its record: a 64-bit colour mask
// per body, the pair order, the pair table, the pairs' row counts, the
// chunks' first positions (at most one chunk per pair, plus the end), each
// colour's first chunk (plus the end), the bodies' places and their
// regions, the pieces the rows are built and kept in (at most one per
// pair, plus the end), each chunk's first piece (plus the end), the pieces
// in the members' order and where each member's begin (plus the end).
// They come before the rows, whose size the pairs' counts give.
struct IslandSolver::ColouredTables {
  uint64_t masks = 0, pairOrder = 0, pairTable = 0, pairCounts = 0, chunkTable = 0, firstChunk = 0, places = 0;
  uint64_t regions = 0, pieces = 0, chunkPieces = 0, memberChunks = 0, memberFirst = 0;
  uint64_t end = kIslandSolverRecordSize;
};

IslandSolver::ColouredTables IslandSolver::LayOutColouredTables(uint32_t records, uint32_t pairs) {
  ColouredTables t;
  t.masks = kIslandSolverRecordSize;
  t.pairOrder = t.masks + uint64_t{records} * 8;
  t.pairTable = t.pairOrder + 4 * uint64_t{pairs};
  t.pairCounts = t.pairTable + 4 * uint64_t{kPairWords} * (uint64_t{pairs} + 1);
  t.chunkTable = t.pairCounts + 4 * uint64_t{kPairWords} * uint64_t{pairs};
  t.firstChunk = t.chunkTable + 4 * (uint64_t{pairs} + 1);
  t.places = (t.firstChunk + 4 * uint64_t{kColourCount + 1} + 15) & ~uint64_t{15};
  t.regions = t.places + 8 * uint64_t{records};
  t.pieces = (t.regions + uint64_t{records} + 15) & ~uint64_t{15};
  t.chunkPieces = t.pieces + 4 * (uint64_t{pairs} + 1);
  t.memberChunks = t.chunkPieces + 4 * (uint64_t{pairs} + 1);
  t.memberFirst = t.memberChunks + 4 * (uint64_t{pairs} + 1);
  t.end = (t.memberFirst + 4 * uint64_t{SolverTeam::kMaxMembers + 1} + 15) & ~uint64_t{15};
  return t;
}

void IslandSolver::SetColouredTables(const ColouredTables& t, uint32_t pairs) {
  m_colourOffset = static_cast<uint32_t>(t.masks);
  m_pairOrder = static_cast<uint32_t>(t.pairOrder);
  m_pairCapacity = m_colourOffset != 0 ? pairs : 0;
  m_pairCount = 0;
  m_pairTable = static_cast<uint32_t>(t.pairTable);
  m_pairCounts = static_cast<uint32_t>(t.pairCounts);
  m_chunkTable = static_cast<uint32_t>(t.chunkTable);
  m_colourFirstChunk = static_cast<uint32_t>(t.firstChunk);
  m_bodyPlaces = static_cast<uint32_t>(t.places);
  m_bodyRegions = static_cast<uint32_t>(t.regions);
  m_pieceTable = static_cast<uint32_t>(t.pieces);
  m_chunkPieces = static_cast<uint32_t>(t.chunkPieces);
  m_memberChunks = static_cast<uint32_t>(t.memberChunks);
  m_memberFirst = static_cast<uint32_t>(t.memberFirst);
  m_pieceCount = 0;
}

bool IslandSolver::CountColouredPairs(Island* const* island, SolveContext& context, SolverTeam* team,
                                      uint32_t recordShift, uint32_t counts[kRowKindCount]) {
  const uint32_t pairs = (*island)->ContactPairCount();
  const ColouredTables tables = LayOutColouredTables((*island)->BodyCount() << recordShift, pairs);
  if (!ReserveBuffer(tables.end, &context.buffer, &context.capacity)) return false;
  auto* solver = new (context.buffer) IslandSolver();
  solver->SetColouredTables(tables, pairs);
  solver->m_island = *island;
  solver->m_islands = island;
  solver->m_islandCount = 1;
  solver->m_bodyBase = 0;
  solver->m_bodyCount = (*island)->BodyCount();
  solver->m_recordShift = recordShift;
  solver->m_flags = context.settings->solverMode & kSolverFrictionModeMask;
  solver->m_team = team;
  solver->m_member = context.member;
  // Each pair's rows and its bodies' records (a | b << 16, in its colour's
  // place), counted pair by pair on the team, and the bodies' places.
  const uint32_t chunks = std::max((pairs + kChunkPairs - 1) / kChunkPairs,
                                   ((*island)->BodyCount() + kChunkBodies - 1) / kChunkBodies);
  solver->RunPhase({solver, kPhasePairCounts, false, false, false, nullptr, chunks});
  const uint32_t* perPair = solver->ColourWords(solver->m_pairCounts);
  for (uint32_t q = 0; q < pairs; ++q) {
    for (uint32_t j = 0; j < kContactKindCount; ++j) counts[kContactKinds[j]] += perPair[q * kPairWords + j];
  }
  solver->m_team = nullptr;
  return true;
}

IslandSolver* IslandSolver::Create(uint32_t bodyCount, const uint32_t counts[kRowKindCount], void** buffer,
                                   uint32_t* capacity, uint32_t islandCount, uint32_t colouredPairs,
                                   uint32_t recordShift) {
  ConstraintRowLayout layout;
  uint32_t blocks = 0;
  uint32_t rows = 0;
  layout.Build(counts, blocks, rows);
  const bool coloured = colouredPairs != 0 && islandCount == 1;
  const uint32_t records = bodyCount << recordShift;
  const ColouredTables tables = coloured ? LayOutColouredTables(records, colouredPairs) : ColouredTables{};
  const uint64_t rowArea = tables.end;
  const uint64_t masses = rowArea + uint64_t{blocks} * 16;
  // The buffers start on a cache line (the memory manager's granule), and
  // so do the velocity records.
  const uint64_t velocities = (masses + uint64_t{records} * sizeof(SolverBodyMass) + 63) & ~uint64_t{63};
  const uint64_t impulses = velocities + uint64_t{records} * sizeof(SolverBodyVelocity);
  const uint64_t islandFlags = impulses + uint64_t{rows} * 16;
  // Several islands: each contact kind's interleaved order, and where each
  // island's rows of it begin.
  uint64_t contactRows = 0;
  for (uint32_t kind : kContactKinds) contactRows += counts[kind];
  const bool interleaved = islandCount > 1;
  const uint64_t segments = (islandFlags + islandCount + 15) & ~uint64_t{15};
  const uint64_t order = segments + (interleaved ? uint64_t{islandCount + 1} * kContactKindCount * 4 : 0);
  const uint64_t total = order + (interleaved ? contactRows * 4 : 0);
  // A coloured solver's tables hold its pairs' counts already (see
  // CountColouredPairs): they stay when the buffer grows.
  if (!ReserveBuffer(total, buffer, capacity, static_cast<uint32_t>(tables.end))) return nullptr;
  auto* solver = new (*buffer) IslandSolver();
  solver->SetColouredTables(tables, colouredPairs);
  solver->m_team = nullptr;
  solver->m_member = 0;
  solver->m_layout = layout;
  solver->m_rowAreaOffset = static_cast<uint32_t>(rowArea);
  solver->m_massOffset = RoundUp16(static_cast<uint32_t>(masses));
  solver->m_velocityOffset = RoundUp16(static_cast<uint32_t>(velocities));
  solver->m_impulseOffset = RoundUp16(static_cast<uint32_t>(impulses));
  solver->m_islandFlagOffset = static_cast<uint32_t>(islandFlags);
  solver->m_segmentOffset = interleaved ? static_cast<uint32_t>(segments) : 0;
  solver->m_orderOffset = static_cast<uint32_t>(order);
  uint32_t start = 0;
  for (uint32_t j = 0; j < kContactKindCount; ++j) {
    solver->m_orderStart[j] = start;
    start += counts[kContactKinds[j]];
  }
  solver->m_totalSize = RoundUp16(static_cast<uint32_t>(total));
  solver->m_rowCounter = 0;
  solver->m_separationsCurrent = false;
  solver->m_island = nullptr;
  solver->m_islands = nullptr;
  solver->m_islandCount = 0;
  solver->m_bodyBase = 0;
  solver->m_bodyCount = bodyCount;
  solver->m_recordShift = recordShift;
  std::memset(static_cast<void*>(solver->Impulses()), 0, size_t{rows} * 16);
  return solver;
}

void IslandSolver::FreeBuffer(SolveContext& context) {
  if (context.buffer != nullptr && g_memoryManager != nullptr) g_memoryManager->Free(context.buffer);
  context.buffer = nullptr;
  context.capacity = 0;
}

namespace {

void CountRows(uint32_t counts[kRowKindCount], const Island& island, const WorldSettings& settings) {
  if ((settings.solverMode & kSolverFrictionModeMask) == 0) {
    CountContactRowsPatch(counts, island);
  } else {
    CountContactRowsPerPoint(counts, island);
  }
  CountJointRows(counts, island);
}

}  // namespace

bool IslandSolver::SolveIslands(Island* const* islands, uint32_t count, SolveContext& context) {
  const WorldSettings& settings = *context.settings;
  const uint32_t colouredPairs = count == 1 && IsColoured(*islands[0]) ? islands[0]->ContactPairCount() : 0;
  // Helpers only change who runs a colour's chunks, never the result; a
  // team of one would only add a claim per chunk to the solver's sweeps.
  SolverTeam* team = colouredPairs != 0 ? context.team : nullptr;
  if (team != nullptr && (team->Members() <= 1 || !team->Open())) team = nullptr;
  // Records two apart keep helpers' bodies off each other's cache lines;
  // alone the solver keeps them dense (it gains nothing from the gaps).
  const uint32_t recordShift = team != nullptr && islands[0]->BodyCount() <= kMaxGroupBodies / 2 ? 1 : 0;
  uint32_t counts[kRowKindCount] = {};
  uint32_t bodies = 0;
  bool counted = true;
  for (uint32_t k = 0; k < count; ++k) {
    if (colouredPairs != 0) {
      // A coloured island's contact rows are counted pair by pair, on the
      // team, into the tables its solver keeps.
      CountJointRows(counts, *islands[k]);
      counted = CountColouredPairs(islands, context, team, recordShift, counts);
    } else {
      CountRows(counts, *islands[k], settings);
    }
    bodies += islands[k]->BodyCount();
  }
  IslandSolver* solver =
      counted ? Create(bodies, counts, &context.buffer, &context.capacity, count, colouredPairs, recordShift) : nullptr;
  if (solver == nullptr) {
    // No memory for the rows: the islands still fall and sleep, unsolved,
    // rather than being skipped.
    if (team != nullptr) team->Close();
    for (uint32_t k = 0; k < count; ++k) IntegrateUnsolved(islands[k], context);
    return false;
  }
  solver->ApplySettings(context.dt, islands, count, settings);
  if (!context.sleepTest) solver->m_flags &= ~kSolverSleepCheck;
  solver->m_team = team;
  solver->m_member = context.member;
  solver->Solve();
  solver->m_team = nullptr;
  if (team != nullptr) team->Close();
  return true;
}

bool IslandSolver::IsColoured(const Island& island) { return island.BodyCount() >= kColouredBodies; }

void IslandSolver::IntegrateUnsolved(Island* island, const SolveContext& context) {
  const WorldSettings& settings = *context.settings;
  const PhysVector4 gravity = PhysVector4::Make(settings.gravity[0], settings.gravity[1], settings.gravity[2], 0.0f);
  const bool singleKinematic = island->BodyCount() == 1 && island->Body(0)->IsKinematic();
  if (!singleKinematic) {
    for (uint32_t i = 0; i < island->BodyCount(); ++i) {
      Collidable* body = island->Body(i);
      UpdateVelocities(&body, 1, context.dt, gravity);
    }
  }
  island->Integrate(context.dt, context.sleepTest, settings.SleepTimeLimit(), settings.LinearSleepLimit(),
                    settings.AngularSleepLimit());
}

void IslandSolver::ApplySettings(float dt, Island* const* islands, uint32_t islandCount,
                                 const WorldSettings& settings) {
  m_gravity = PhysVector4::Make(settings.gravity[0], settings.gravity[1], settings.gravity[2], 0.0f);
  m_inverseDt = dt != 0.0f ? 1.0f / dt : 0.0f;
  m_dt = dt;
  m_contactBaumgarte = settings.solverValueC;
  m_positionCorrection = settings.solverValueD;
  m_slop = settings.solverValueB;
  m_restitutionThreshold = settings.solverValueA;
  m_sleep[0] = settings.solverValueE;
  m_sleep[1] = settings.solverValueF;
  m_sleep[2] = settings.solverValueG;
  m_islands = islands;
  m_islandCount = islandCount;
  m_island = islandCount != 0 ? islands[0] : nullptr;
  m_bodyBase = 0;
  m_flags = (settings.solverMode & kSolverFrictionModeMask) |
            (uint32_t{settings.iterationCount} & kSolverVelocityMask) << kSolverVelocityShift |
            (uint32_t{settings.secondCount} & kSolverPositionMask) << kSolverPositionShift |
            (settings.flagD ? kSolverWarmStart : 0u) | (settings.solverFlagA ? kSolverSleepCheck : 0u);
}

bool IsIslandBody(const Collidable* body, const Island& island) {
  return body != nullptr && body->IsMovable() && body->m_island == &island &&
         body->m_islandPosition < island.BodyCount() && island.Body(body->m_islandPosition) == body;
}

bool IslandSolver::IsSolverBody(const Collidable* body) const { return IsIslandBody(body, *m_island); }

uint16_t IslandSolver::IndexOf(const Collidable* body) const {
  return static_cast<uint16_t>(Record(m_bodyBase + body->m_islandPosition));
}

uint32_t IslandSolver::IslandBodyCount(uint32_t k) const { return m_islands[k]->BodyCount(); }

const uint32_t* IslandSolver::Order(uint32_t kind, uint32_t& count) {
  if (m_segmentOffset == 0) return nullptr;
  for (uint32_t j = 0; j < kContactKindCount; ++j) {
    if (kContactKinds[j] != kind) continue;
    count = m_orderCount[j];
    return reinterpret_cast<uint32_t*>(Base() + m_orderOffset) + m_orderStart[j];
  }
  return nullptr;
}

void IslandSolver::IslandRows(uint32_t kind, uint32_t k, uint32_t& begin, uint32_t& end) {
  begin = 0;
  end = m_layout.fill[kind];
  if (m_segmentOffset == 0) return;
  for (uint32_t j = 0; j < kContactKindCount; ++j) {
    if (kContactKinds[j] != kind) continue;
    begin = Segments()[k * kContactKindCount + j];
    end = Segments()[(k + 1) * kContactKindCount + j];
  }
}

void IslandSolver::MarkSegment(uint32_t island) {
  if (m_segmentOffset == 0) return;
  uint32_t* mark = Segments() + island * kContactKindCount;
  for (uint32_t j = 0; j < kContactKindCount; ++j) mark[j] = m_layout.fill[kContactKinds[j]];
}

void IslandSolver::InterleaveContactRows(const uint8_t* only) {
  if (m_segmentOffset == 0) return;
  const uint32_t* segments = Segments();
  for (uint32_t j = 0; j < kContactKindCount; ++j) {
    if (only != nullptr && kContactKinds[j] != kRowContactNormal1 && kContactKinds[j] != kRowContactNormal2) continue;
    uint32_t* order = reinterpret_cast<uint32_t*>(Base() + m_orderOffset) + m_orderStart[j];
    uint32_t n = 0;
    // Row w of every island that has one, for w = 0, 1, ...: each island's
    // rows keep their own order, which is all its result depends on.
    for (uint32_t w = 0;; ++w) {
      const uint32_t before = n;
      for (uint32_t k = 0; k < m_islandCount; ++k) {
        if (only != nullptr && only[k] == 0) continue;
        const uint32_t row = segments[k * kContactKindCount + j] + w;
        if (row < segments[(k + 1) * kContactKindCount + j]) order[n++] = row;
      }
      if (n == before) break;
    }
    m_orderCount[j] = n;
  }
}

// f(body, record index) for every body of the group, island by island.
template <typename F>
void IslandSolver::ForEachSolverBody(F f) {
  uint32_t index = 0;
  for (uint32_t k = 0; k < m_islandCount; ++k) {
    const Island& island = *m_islands[k];
    for (uint32_t i = 0; i < island.BodyCount(); ++i) f(island.Body(i), Record(index++));
  }
}

PhysVector4* IslandSolver::AppendAt(RowCursor& cursor, uint32_t evenKind, bool oneBody, uint16_t bodyA,
                                    uint16_t bodyB) {
  const uint32_t kind = oneBody ? evenKind : evenKind + 1;
  PhysVector4* r = Rows(kind) + cursor.fill[kind]++ * kRowStride[kind];
  for (uint32_t i = 0; i < kRowStride[kind]; ++i) r[i] = PhysVector4::Zero();
  WriteHeader(r, {bodyA, bodyB, (*cursor.slot)++, 0});
  return r;
}

void IslandSolver::SetUpBody(Collidable* c, uint32_t i) {
  SolverBodyMass& m = Masses()[i];
  SolverBodyVelocity& v = Velocities()[i];
  if (HasInfiniteMass(c)) {
    m.inverseInertia[0] = m.inverseInertia[1] = m.inverseInertia[2] = PhysVector4::Zero();
    m.inverseMass = PhysVector4::Zero();
    v.linear = v.angular = PhysVector4::Zero();
    if (c->IsKind(kKindDynamicRigidBody)) {
      const auto* body = static_cast<const DynamicRigidBody*>(c);
      v.linear = PhysVector4::ClearW(body->m_linearVelocity);
      v.angular = PhysVector4::ClearW(body->m_angularVelocity);
    }
    return;
  }
  auto* body = static_cast<DynamicRigidBody*>(c);
  // Symmetric: its rows are its images of the axes.
  for (int k = 0; k < 3; ++k) {
    m.inverseInertia[k] = body->ApplyWorldInverseInertia(
        PhysVector4::Make(k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f, 0.0f));
  }
  m.inverseMass = PhysVector4::Make(body->m_inverseMass, body->m_inverseMass, body->m_inverseMass, body->m_inverseMass);
  Collidable* const one[] = {c};
  const PhysVector4 linear = body->m_linearVelocity;
  const PhysVector4 angular = body->m_angularVelocity;
  UpdateVelocities(one, 1, m_dt, m_gravity);
  v.linear = PhysVector4::ClearW(body->m_linearVelocity);
  v.angular = PhysVector4::ClearW(body->m_angularVelocity);
  // The body keeps its velocity of the last step until the write-back:
  // the contact rows measure restitution against it.
  body->m_linearVelocity = linear;
  body->m_angularVelocity = angular;
}

void IslandSolver::IntegrateBodyVelocities() {
  if (m_colourOffset != 0) {
    RunBodyPhase(kPhaseBodySetUp);
    return;
  }
  ForEachSolverBody([this](Collidable* c, uint32_t i) { SetUpBody(c, i); });
}

void IslandSolver::SetUpBodiesAndColour() {
  const SolverPhase setUp = {this, kPhaseBodySetUp, false, false, false, nullptr,
                             (m_bodyCount + kChunkBodies - 1) / kChunkBodies};
  if (m_colourOffset == 0 || m_team == nullptr || setUp.chunkCount <= 1) {
    IntegrateBodyVelocities();
    ColourContactPairs();
    return;
  }
  // Neither reads what the other writes (the colouring takes the places
  // the pairs' count wrote): the team sets the bodies up while the solver
  // colours, and the solver joins it after.
  m_team->Phases()[0] = setUp;
  m_team->StartPhases(1);
  ColourContactPairs();
  m_team->FinishPhases(m_member);
}

void IslandSolver::RunBodyPhase(SolverPhaseKind kind) {
  RunPhase({this, kind, false, false, false, nullptr, (m_bodyCount + kChunkBodies - 1) / kChunkBodies});
}

void IslandSolver::Sweep(bool prepare, bool linearOnly) {
  SweepUncoloured(prepare, linearOnly);
  if (m_colourOffset != 0) SweepColours(prepare, linearOnly, Pass() == kPassPosition);
}

bool IslandSolver::SweptUncoloured(uint32_t kind, bool position) const {
  if (position && kind != kRowContactNormal1 && kind != kRowContactNormal2) return false;
  return m_colourOffset == 0 || !IsContactKind(kind);
}

void IslandSolver::SweepUncoloured(bool prepare, bool linearOnly) {
  const SolverContext context = Context();
  const bool position = Pass() == kPassPosition;
  for (uint32_t kind : kSweepOrder) {
    if (!SweptUncoloured(kind, position)) continue;
    uint32_t count = m_layout.fill[kind];
    const uint32_t* order = Order(kind, count);
    if (count == 0) continue;
    if (linearOnly) {
      (prepare ? PrepareLinearNormalRows : IterateLinearNormalRows)(kind, Rows(kind), count, context, order);
    } else if (prepare) {
      PrepareRows(kind, Rows(kind), count, context, order);
    } else {
      IterateRows(kind, Rows(kind), count, context, order);
    }
  }
}

void IslandSolver::RunPass(uint32_t iterations, bool linearOnly) {
  if (m_colourOffset != 0 && m_team != nullptr) {
    RunPassOnTeam(iterations, linearOnly);
    return;
  }
  Sweep(true, linearOnly);
  for (uint32_t i = 0; i < iterations; ++i) Sweep(false, linearOnly);
}

void IslandSolver::RunPassOnTeam(uint32_t iterations, bool linearOnly) {
  // The pass's sweeps, phase after phase, published to the team as runs of
  // up to kMaxPhases: the rows left out of the colours as one chunk, then
  // each colour's chunks.
  const bool position = Pass() == kPassPosition;
  bool uncoloured = false;
  for (uint32_t kind : kSweepOrder)
    uncoloured = uncoloured || (SweptUncoloured(kind, position) && m_layout.fill[kind] != 0);
  const uint32_t* first = ColourWords(m_colourFirstChunk);
  const uint32_t* chunks = ColourWords(m_chunkTable);
  SolverPhase* phases = m_team->Phases();
  uint32_t count = 0;
  const auto add = [&](const SolverPhase& phase) {
    if (count == SolverTeam::kMaxPhases) {
      m_team->RunPhases(count, m_member);
      count = 0;
    }
    phases[count++] = phase;
  };
  for (uint32_t i = 0; i <= iterations; ++i) {
    const bool prepare = i == 0;
    if (uncoloured) add({this, kPhaseSweepUncoloured, prepare, linearOnly, position, nullptr, 1});
    for (uint32_t c = 0; c < kColourCount; ++c) {
      if (first[c + 1] == first[c]) continue;
      add({this, kPhaseSweep, prepare, linearOnly, position, chunks + first[c], first[c + 1] - first[c]});
    }
  }
  if (count != 0) m_team->RunPhases(count, m_member);
}

void IslandSolver::WriteBackVelocities() {
  // A coloured solver's chunks that keep the impulses write its bodies back.
  if (m_colourOffset != 0 && m_pieceCount != 0) return;
  ForEachSolverBody([this](Collidable* c, uint32_t i) { WriteBackBody(c, i); });
}

void IslandSolver::WriteBackBody(Collidable* c, uint32_t i) {
  if (HasInfiniteMass(c)) return;
  auto* body = static_cast<DynamicRigidBody*>(c);
  const SolverBodyVelocity& v = Velocities()[i];
  body->m_linearVelocity = PhysVector4::ClearW(v.linear);
  body->m_angularVelocity = PhysVector4::ClearW(v.angular);
}

template <typename F>
void IslandSolver::ForEachBodyOfChunk(uint32_t chunk, uint32_t chunks, F f) {
  const Island& island = *m_islands[0];
  for (uint32_t first = chunk * kChunkBodies; first < island.BodyCount(); first += chunks * kChunkBodies) {
    for (uint32_t b = first; b < std::min(first + kChunkBodies, island.BodyCount()); ++b) f(island.Body(b), Record(b));
  }
}

void IslandSolver::CorrectBody(Collidable* c, uint32_t i) {
  if (HasInfiniteMass(c)) return;
  auto* body = static_cast<DynamicRigidBody*>(c);
  const SolverBodyVelocity& v = Velocities()[i];
  const PhysVector4 linear = body->m_linearVelocity;
  const PhysVector4 angular = body->m_angularVelocity;
  body->m_linearVelocity = v.linear;
  body->m_angularVelocity = v.angular;
  body->Integrate(1.0f);
  body->m_linearVelocity = linear;
  body->m_angularVelocity = angular;
}

void IslandSolver::ApplyPositionCorrection() {
  const uint8_t* corrected = IslandFlags();
  // An island with nothing to correct is left exactly where it is.
  if (m_colourOffset != 0) {
    if (corrected[0] != 0) RunBodyPhase(kPhaseBodyCorrect);
    return;
  }
  uint32_t i = 0;
  for (uint32_t k = 0; k < m_islandCount; ++k) {
    const Island& island = *m_islands[k];
    const uint32_t n = island.BodyCount();
    for (uint32_t j = 0; corrected[k] != 0 && j < n; ++j) CorrectBody(island.Body(j), i + j);
    i += n;
  }
}

void IslandSolver::IntegrateIslands() {
  const bool sleepCheck = (m_flags & kSolverSleepCheck) != 0;
  if (m_colourOffset != 0) {
    // As Island::Integrate, with the bodies moved in chunks.
    Island& island = *m_islands[0];
    if (sleepCheck) island.TrySleep(m_dt, m_sleep[0], m_sleep[1], m_sleep[2]);
    if (!island.IsSleeping()) RunBodyPhase(kPhaseBodyIntegrate);
    return;
  }
  for (uint32_t k = 0; k < m_islandCount; ++k) {
    m_islands[k]->Integrate(m_dt, sleepCheck, m_sleep[0], m_sleep[1], m_sleep[2]);
  }
}

void IslandSolver::CorrectPositions(uint32_t iterations, const PositionPass& pass) {
  // The pass starts from rest: a coloured solver's rows made from the
  // separations clear the records chunk by chunk as they go.
  const bool clearedWithRows = m_colourOffset != 0 && m_separationsCurrent;
  if (!BuildPositionRows(pass)) return;
  // Islands with nothing to correct would only sweep rows that never act.
  InterleaveContactRows(IslandFlags());
  SolverBodyVelocity* velocities = Velocities();
  for (uint32_t i = 0; i < m_bodyCount && !clearedWithRows; ++i) {
    velocities[Record(i)] = {PhysVector4::Zero(), PhysVector4::Zero()};
  }
  RunPass(iterations, !pass.turn);
  ApplyPositionCorrection();
  m_separationsCurrent = false;
}

void IslandSolver::Solve() {
  m_flags &= ~(kSolverPassMask << kSolverPassShift);
  SetUpBodiesAndColour();
  BuildContactRows();
  InterleaveContactRows();
  m_flags |= kPassVelocity << kSolverPassShift;
  BuildJointRows();
  RunPass(VelocityIterations());
  StoreContactImpulses();
  WriteBackVelocities();
  m_flags = (m_flags & ~(kSolverPassMask << kSolverPassShift)) | kPassPosition << kSolverPassShift;
  if (PositionIterations() != 0) {
    CorrectPositions(PositionIterations(), {m_positionCorrection, 2.0f * m_slop, true});
  }
  // The velocity rows let iteration error sink stacked points down to the
  // slop, where they are held; this pass lifts them back without velocity.
  // It only translates: turning bodies here tipped tall stacks over.
  if (m_slop < 0.0f) {
    CorrectPositions(kRestingIterations, {kRestingCorrection, kRestingShare * m_slop, false});
  }
  IntegrateIslands();
}

const uint32_t* IslandSolver::PairOrder(uint32_t& count) const {
  if (m_colourOffset == 0) return nullptr;
  count = m_pairCount;
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(this) + m_pairOrder);
}

void IslandSolver::ColourContactPairs() {
  if (m_colourOffset == 0) return;
  const Island& island = *m_islands[0];
  uint32_t* order = ColourWords(m_pairOrder);
  uint32_t* counts = ColourWords(m_pairCounts);
  uint32_t* colours = ColourWords(m_chunkTable);  // the chunks' room, until the pairs are placed
  auto* masks = reinterpret_cast<uint64_t*>(Base() + m_colourOffset);
  // Each pair's rows and its bodies' records (a | b << 16, in its colour's
  // place) were counted before the rows were laid out.
  const uint32_t pairs = std::min(island.ContactPairCount(), m_pairCapacity);
  // The masks' room weighs the bodies for the cut before it takes the colours.
  CutRegions(colours, pairs, reinterpret_cast<uint32_t*>(masks));
  std::memset(static_cast<void*>(masks), 0, size_t{Record(m_bodyCount)} * sizeof(uint64_t));
  const uint8_t* regions = Base() + m_bodyRegions;
  uint8_t slabOf[kSlabBins];
  float low = 0.0f, scale = 0.0f;
  uint32_t axis = 0;
  const uint32_t slabs = SlabTable(slabOf, axis, low, scale);
  const float* places = reinterpret_cast<const float*>(Base() + m_bodyPlaces);
  // A pair inside a region goes to the region group, in the region's place;
  // any other takes the lowest colour none of its moving bodies has yet. A
  // pair's place in the order is its group's, and within a colour its first
  // body's slab's (the last colour, whose pairs may share bodies, keeps the
  // island's order, as each region's interior does).
  constexpr uint32_t kLeftOut = kColourCount * SolverTeam::kMaxMembers;
  uint32_t sizes[kColourCount] = {};
  uint32_t slabSizes[kLeftOut] = {};
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint32_t* count = counts + i * kPairWords;
    const uint32_t a = colours[i] & 0xFFFF, b = colours[i] >> 16;
    colours[i] = kLeftOut;  // no rows: left out
    if (count[kContactKindCount] == 0) continue;
    const uint32_t region = regions[a >> m_recordShift];
    if (region == regions[b >> m_recordShift]) {
      colours[i] = kRegionGroup * SolverTeam::kMaxMembers + region;
      ++sizes[kRegionGroup];
      ++slabSizes[colours[i]];
      continue;
    }
    const uint64_t taken = masks[a] | (b != a ? masks[b] : 0) | uint64_t{1} << kRegionGroup;
    uint32_t colour = kColourCount - 1;
    uint32_t slab = 0;
    if (taken != ~uint64_t{0}) {
      colour = static_cast<uint32_t>(__builtin_ctzll(~taken));
      masks[a] |= uint64_t{1} << colour;
      masks[b] |= uint64_t{1} << colour;
      if (slabs > 1) slab = slabOf[SlabBin(places[2 * a + axis], low, scale)];
    }
    colours[i] = colour * SolverTeam::kMaxMembers + slab;
    ++sizes[colour];
    ++slabSizes[colours[i]];
  }
  uint32_t start[kLeftOut];
  uint32_t regionStart[kRegionCount];
  uint32_t at = 0;
  for (uint32_t k = 0; k < kLeftOut; ++k) {
    start[k] = at;
    if (k < kRegionCount) regionStart[k] = at;
    at += slabSizes[k];
  }
  m_pairCount = at;
  for (uint32_t i = 0; i < pairs; ++i) {
    if (colours[i] < kLeftOut) order[start[colours[i]]++] = i;
  }
  // Where each pair's rows and slots go: the pairs' rows one after the
  // other in the pair order, each kind in its own list, and their slots.
  uint32_t* table = ColourWords(m_pairTable);
  uint32_t next[kPairWords];
  for (uint32_t j = 0; j < kContactKindCount; ++j) next[j] = m_layout.fill[kContactKinds[j]];
  next[kContactKindCount] = m_rowCounter;
  for (uint32_t q = 0; q <= m_pairCount; ++q) {
    uint32_t* entry = table + q * kPairWords;
    for (uint32_t j = 0; j < kPairWords; ++j) entry[j] = next[j];
    if (q == m_pairCount) break;
    const uint32_t* count = counts + order[q] * kPairWords;
    for (uint32_t j = 0; j < kPairWords; ++j) next[j] += count[j];
  }
  // A chunk per region's interior, as its pairs share bodies; then chunks
  // of about kChunkRows rows, in whole pairs; the last colour is one chunk,
  // as its pairs may share bodies.
  uint32_t chunkCount = 0;
  uint32_t* first = ColourWords(m_colourFirstChunk);
  first[kRegionGroup] = 0;
  for (uint32_t r = 0; r < kRegionCount; ++r) {
    if (slabSizes[kRegionGroup * SolverTeam::kMaxMembers + r] != 0) colours[chunkCount++] = regionStart[r];
  }
  at = sizes[kRegionGroup];
  for (uint32_t c = kRegionGroup + 1; c < kColourCount; ++c) {
    first[c] = chunkCount;
    const uint32_t end = at + sizes[c];
    uint32_t inChunk = kChunkRows;
    for (uint32_t q = at; q < end; ++q) {
      if (inChunk >= kChunkRows && (q == at || c + 1 < kColourCount)) {
        // The colours are placed: their room takes the chunks now.
        colours[chunkCount++] = q;
        inChunk = 0;
      }
      inChunk += counts[order[q] * kPairWords + kContactKindCount];
    }
    at = end;
  }
  first[kColourCount] = chunkCount;
  colours[chunkCount] = m_pairCount;
  // The rows are built and kept in pieces of about kChunkRows rows, each
  // within one chunk: a region's interior is one chunk of its sweeps, but
  // its pairs may be built or kept in any order.
  uint32_t* pieces = ColourWords(m_pieceTable);
  uint32_t* chunkPieces = ColourWords(m_chunkPieces);
  uint32_t pieceCount = 0;
  for (uint32_t j = 0; j < chunkCount; ++j) {
    chunkPieces[j] = pieceCount;
    uint32_t inPiece = kChunkRows;
    for (uint32_t q = colours[j]; q < colours[j + 1]; ++q) {
      if (inPiece >= kChunkRows) {
        pieces[pieceCount++] = q;
        inPiece = 0;
      }
      inPiece += counts[order[q] * kPairWords + kContactKindCount];
    }
  }
  chunkPieces[chunkCount] = pieceCount;
  pieces[pieceCount] = m_pairCount;
  m_pieceCount = pieceCount;
  // Each member's pieces: those of its share of every colour's chunks as
  // the team hands the sweeps out, so that a member builds the rows it
  // sweeps.
  const uint32_t members = m_team != nullptr ? m_team->Members() : 1;
  uint32_t* byMember = ColourWords(m_memberChunks);
  uint32_t* memberFirst = ColourWords(m_memberFirst);
  uint32_t placed = 0;
  for (uint32_t r = 0; members > 1 && r < members; ++r) {
    memberFirst[r] = placed;
    for (uint32_t c = 0; c < kColourCount; ++c) {
      const uint32_t n = first[c + 1] - first[c];
      for (uint32_t k = n * r / members; k < n * (r + 1) / members; ++k) {
        for (uint32_t p = chunkPieces[first[c] + k]; p < chunkPieces[first[c] + k + 1]; ++p) byMember[placed++] = p;
      }
    }
  }
  if (members > 1) memberFirst[members] = placed;
}

void IslandSolver::CutRegions(const uint32_t* ends, uint32_t pairs, uint32_t* weight) {
  uint8_t* regions = Base() + m_bodyRegions;
  const float* places = reinterpret_cast<const float*>(Base() + m_bodyPlaces);
  const uint32_t* counts = ColourWords(m_pairCounts);
  // Each body weighs one and one more for every pair with rows it is in.
  for (uint32_t i = 0; i < m_bodyCount; ++i) {
    weight[i] = 1;
    regions[i] = 0;
  }
  for (uint32_t q = 0; q < pairs; ++q) {
    if (counts[q * kPairWords + kContactKindCount] == 0) continue;
    const uint32_t a = (ends[q] & 0xFFFF) >> m_recordShift, b = (ends[q] >> 16) >> m_recordShift;
    ++weight[a];
    if (b != a) ++weight[b];
  }
  static_assert((kRegionCount & (kRegionCount - 1)) == 0 && kRegionCount <= SolverTeam::kMaxMembers);
  constexpr uint32_t kHalves = kRegionCount / 2;
  // Each level halves every part at the bin that holds its middle weight.
  for (uint32_t parts = 1; parts < kRegionCount; parts *= 2) {
    float lowest[kHalves][2], highest[kHalves][2];
    for (uint32_t p = 0; p < parts; ++p) {
      lowest[p][0] = lowest[p][1] = kUnlimited;
      highest[p][0] = highest[p][1] = -kUnlimited;
    }
    for (uint32_t i = 0; i < m_bodyCount; ++i) {
      const uint32_t p = regions[i];
      for (uint32_t k = 0; k < 2; ++k) {
        lowest[p][k] = std::fmin(lowest[p][k], places[2 * Record(i) + k]);
        highest[p][k] = std::fmax(highest[p][k], places[2 * Record(i) + k]);
      }
    }
    uint32_t axis[kHalves];
    float low[kHalves], scale[kHalves];
    for (uint32_t p = 0; p < parts; ++p) BinAxis(lowest[p], highest[p], axis[p], low[p], scale[p]);
    uint32_t bins[kHalves][kSlabBins] = {};
    uint64_t total[kHalves] = {};
    for (uint32_t i = 0; i < m_bodyCount; ++i) {
      const uint32_t p = regions[i];
      bins[p][SlabBin(places[2 * Record(i) + axis[p]], low[p], scale[p])] += weight[i];
      total[p] += weight[i];
    }
    uint32_t cut[kHalves];
    for (uint32_t p = 0; p < parts; ++p) {
      uint64_t before = 0;
      cut[p] = 0;
      while (cut[p] + 1 < kSlabBins && 2 * (before + bins[p][cut[p]]) <= total[p]) before += bins[p][cut[p]++];
    }
    for (uint32_t i = 0; i < m_bodyCount; ++i) {
      const uint32_t p = regions[i];
      const uint32_t bin = SlabBin(places[2 * Record(i) + axis[p]], low[p], scale[p]);
      regions[i] = static_cast<uint8_t>(2 * p + (bin > cut[p] ? 1 : 0));
    }
  }
}

void IslandSolver::BinAxis(const float lowest[2], const float highest[2], uint32_t& axis, float& low, float& scale) {
  axis = highest[1] - lowest[1] > highest[0] - lowest[0] ? 1 : 0;
  low = lowest[axis];
  const float extent = highest[axis] - lowest[axis];
  scale = extent > 0.0f ? static_cast<float>(kSlabBins) / extent : 0.0f;
}

uint32_t IslandSolver::SlabBin(float place, float low, float scale) {
  const float bin = (place - low) * scale;
  // Not-a-number and places below the lowest fall into the first bin.
  if (!(bin > 0.0f)) return 0;
  return bin >= static_cast<float>(kSlabBins - 1) ? kSlabBins - 1 : static_cast<uint32_t>(bin);
}

uint32_t IslandSolver::SlabTable(uint8_t slabOf[kSlabBins], uint32_t& axis, float& low, float& scale) const {
  const uint32_t slabs = m_team != nullptr ? m_team->Members() : 1;
  if (slabs <= 1 || m_bodyCount == 0) return 1;
  const float* places = reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(this) + m_bodyPlaces);
  float lowest[2] = {places[0], places[1]}, highest[2] = {places[0], places[1]};
  for (uint32_t i = 1; i < m_bodyCount; ++i) {
    for (uint32_t k = 0; k < 2; ++k) {
      lowest[k] = std::fmin(lowest[k], places[2 * Record(i) + k]);
      highest[k] = std::fmax(highest[k], places[2 * Record(i) + k]);
    }
  }
  BinAxis(lowest, highest, axis, low, scale);
  // Each bin goes to the slab that holds the middle of its bodies, so the
  // slabs hold about as many bodies each.
  uint32_t bins[kSlabBins] = {};
  for (uint32_t i = 0; i < m_bodyCount; ++i) ++bins[SlabBin(places[2 * Record(i) + axis], low, scale)];
  uint32_t before = 0;
  for (uint32_t k = 0; k < kSlabBins; ++k) {
    const uint64_t middle = 2 * uint64_t{before} + bins[k];
    slabOf[k] = static_cast<uint8_t>(std::min<uint64_t>(middle * slabs / (2 * uint64_t{m_bodyCount}), slabs - 1));
    before += bins[k];
  }
  return slabs;
}

void IslandSolver::RunPhase(const SolverPhase& phase) {
  if (phase.chunkCount == 0) return;
  // A phase of one chunk is run here: handed to a helper it would only
  // move its rows to another core and wait on that thread.
  if (m_team != nullptr && phase.chunkCount > 1) {
    if (phase.kind != kPhaseBuild && phase.kind != kPhaseStore) {
      m_team->Run(phase, m_member);
      return;
    }
    SolverPhase byMember = phase;
    // The team's members are the ones the colouring shared the pieces among.
    byMember.chunkOrder = ColourWords(m_memberChunks);
    byMember.memberFirst = ColourWords(m_memberFirst);
    m_team->Run(byMember, m_member);
    return;
  }
  if (phase.chunkBegin == nullptr) {
    for (uint32_t i = 0; i < phase.chunkCount; ++i) RunChunk(phase, i);
    return;
  }
  // Alone: the phase's chunks are one run of pairs, taken as one chunk
  // (the regions' interiors, sharing no moving body, come out of one run
  // kind by kind as region by region).
  const uint32_t whole[2] = {phase.chunkBegin[0], phase.chunkBegin[phase.chunkCount]};
  SolverPhase one = phase;
  one.chunkBegin = whole;
  one.chunkCount = 1;
  RunChunk(one, 0);
}

void IslandSolver::SweepColours(bool prepare, bool linearOnly, bool normalsOnly) {
  const uint32_t* first = ColourWords(m_colourFirstChunk);
  const uint32_t* chunks = ColourWords(m_chunkTable);
  for (uint32_t c = 0; c < kColourCount; ++c) {
    RunPhase({this, kPhaseSweep, prepare, linearOnly, normalsOnly, chunks + first[c], first[c + 1] - first[c]});
  }
}

// A pair's object, manifolds and bodies lie wherever they were made, so a
// pass over pairs waits on memory at each one. Pairs eight places on are
// asked for; four places on, where the pair has come in, its manifolds and
// the heads of its bodies; two places on, where those have come in, a
// moving body's velocities and centre of mass.
void IslandSolver::PrefetchPairs(const uint32_t* order, uint32_t q, uint32_t end) const {
  const auto at = [&](uint32_t k) { return m_island->ContactPairAt(order != nullptr ? order[k] : k); };
  if (q + 8 < end) PrefetchLines(at(q + 8), sizeof(ContactPair));
  if (q + 4 < end) {
    const ContactPair* pair = at(q + 4);
    for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) {
      PrefetchLines(pair->ManifoldEntry(e).manifold, sizeof(ContactManifold));
    }
    for (const Collidable* body : {pair->BodyA(), pair->BodyB()}) {
      if (body == nullptr) continue;
      __builtin_prefetch(body);
      __builtin_prefetch(&body->m_island);
      PrefetchLines(&body->Transform(), sizeof(PhysTransform));
    }
  }
  if (q + 2 < end) {
    const ContactPair* pair = at(q + 2);
    for (const Collidable* body : {pair->BodyA(), pair->BodyB()}) {
      if (body == nullptr || !body->IsKind(kKindDynamicRigidBody)) continue;
      const auto* dynamic = static_cast<const DynamicRigidBody*>(body);
      __builtin_prefetch(&dynamic->m_centerOfMass);
      __builtin_prefetch(&dynamic->m_linearVelocity);
      __builtin_prefetch(&dynamic->m_angularVelocity);
    }
  }
}

void IslandSolver::RunChunk(const SolverPhase& phase, uint32_t i) {
  IslandSolver& solver = *phase.solver;
  if (phase.kind == kPhasePairCounts) {
    const bool patchFriction = (solver.m_flags & kSolverFrictionModeMask) == 0;
    uint32_t* counts = solver.ColourWords(solver.m_pairCounts);
    uint32_t* ends = solver.ColourWords(solver.m_chunkTable);
    const uint32_t end = std::min({(i + 1) * kChunkPairs, solver.m_island->ContactPairCount(), solver.m_pairCapacity});
    for (uint32_t q = i * kChunkPairs; q < end; ++q) {
      solver.PrefetchPairs(nullptr, q, end);
      uint32_t a = 0, b = 0;
      uint32_t* count = counts + q * kPairWords;
      count[kContactKindCount] = solver.PairSolverRows(q, patchFriction, count, a, b);
      ends[q] = a | b << 16;
    }
    // The cut reads the bodies' places before their records are set up.
    float* places = reinterpret_cast<float*>(solver.Base() + solver.m_bodyPlaces);
    solver.ForEachBodyOfChunk(i, phase.chunkCount, [places](Collidable* b, uint32_t r) {
      places[2 * r] = b->Transform().row[3].X();
      places[2 * r + 1] = b->Transform().row[3].Y();
    });
    return;
  }
  if (phase.kind == kPhasePositionRows) {
    const uint32_t one = (solver.m_layout.fill[kRowContactNormal1] + kChunkRows - 1) / kChunkRows;
    const uint32_t kind = i < one ? kRowContactNormal1 : kRowContactNormal2;
    const uint32_t begin = (i < one ? i : i - one) * kChunkRows;
    bool deeper = false;
    solver.PositionRowsOf(kind, begin, std::min(begin + kChunkRows, solver.m_layout.fill[kind]), solver.m_positionPass,
                          deeper);
    if (deeper) solver.m_deeper.store(1, std::memory_order_relaxed);
    SolverBodyVelocity* velocities = solver.Velocities();
    solver.ForEachBodyOfChunk(i, phase.chunkCount, [velocities](Collidable*, uint32_t r) {
      velocities[r] = {PhysVector4::Zero(), PhysVector4::Zero()};
    });
    return;
  }
  if (phase.kind == kPhaseSweepUncoloured) {
    solver.SweepUncoloured(phase.prepare, phase.linearOnly);
    return;
  }
  if (phase.kind >= kPhaseBodySetUp) {
    const Island& island = *solver.m_islands[0];
    const uint32_t end = std::min((i + 1) * kChunkBodies, island.BodyCount());
    for (uint32_t b = i * kChunkBodies; b < end; ++b) {
      Collidable* c = island.Body(b);
      if (phase.kind == kPhaseBodySetUp) {
        solver.SetUpBody(c, solver.Record(b));
      } else if (phase.kind == kPhaseBodyCorrect) {
        solver.CorrectBody(c, solver.Record(b));
      } else {
        c->Integrate(solver.m_dt);
        c->UpdateBoundingBox();
      }
    }
    return;
  }
  if (phase.kind != kPhaseSweep) {
    const uint32_t c = phase.chunkOrder != nullptr ? phase.chunkOrder[i] : i;
    const uint32_t* order = solver.ColourWords(solver.m_pairOrder);
    for (uint32_t q = phase.chunkBegin[c]; q < phase.chunkBegin[c + 1]; ++q) {
      solver.PrefetchPairs(order, q, phase.chunkBegin[c + 1]);
      phase.kind == kPhaseBuild ? solver.BuildPairRows(q) : solver.StorePairImpulses(q);
    }
    // The velocities are final once the impulses are: each chunk that keeps
    // them writes its share of the bodies back (a share, not the chunk's
    // own bodies, so that each body is written once).
    if (phase.kind == kPhaseStore) {
      solver.ForEachBodyOfChunk(c, phase.chunkCount,
                                [&solver](Collidable* b, uint32_t r) { solver.WriteBackBody(b, r); });
    }
    return;
  }
  const SolverContext context = solver.Context();
  const uint32_t* table = solver.ColourWords(solver.m_pairTable);
  const uint32_t* begin = table + phase.chunkBegin[i] * kPairWords;
  const uint32_t* end = table + phase.chunkBegin[i + 1] * kPairWords;
  // The chunk's rows run kind by kind, each pair's normals before its
  // friction as in a sweep: one-body and two-body normals, then patches,
  // then per-point friction. A colour's pairs share no moving body, and a
  // region's interior none with any other chunk's, so the result does not
  // depend on which chunks run together or in which order.
  constexpr uint32_t kChunkOrder[] = {1, 0, 3, 2, 5, 4};
  const uint32_t kinds = phase.normalsOnly ? 2 : kContactKindCount;
  for (uint32_t k = 0; k < kinds; ++k) {
    const uint32_t j = kChunkOrder[k];
    const uint32_t kind = kContactKinds[j];
    const uint32_t count = end[j] - begin[j];
    if (count == 0) continue;
    PhysVector4* rows = solver.Rows(kind) + begin[j] * kRowStride[kind];
    if (phase.linearOnly) {
      (phase.prepare ? PrepareLinearNormalRows : IterateLinearNormalRows)(kind, rows, count, context, nullptr);
    } else if (phase.prepare) {
      PrepareRows(kind, rows, count, context);
    } else {
      IterateRows(kind, rows, count, context);
    }
  }
}

bool SolverTeam::Open() {
  uint32_t closed = 0;
  return m_open.value.compare_exchange_strong(closed, 1, std::memory_order_acq_rel);
}

void SolverTeam::Close() {
  m_open.value.store(0, std::memory_order_release);
  Signal();
}

void SolverTeam::Signal() {
  m_signal.value.fetch_add(1, std::memory_order_seq_cst);
  m_sleepers.value.WakeAll(&m_signal.value);
}

void SolverTeam::AwaitSignal(uint32_t seen) { m_sleepers.value.Sleep(&m_signal.value, seen); }

void SolverTeam::SetMembers(uint32_t count) {
  m_members.store(std::min(std::max(count, 1u), kMaxMembers), std::memory_order_relaxed);
}

bool SolverTeam::RunOneChunk(uint32_t member) {
  const uint32_t members = m_members.load(std::memory_order_relaxed);
  // The member's own range first, so that each sweep of a colour finds its
  // rows in the same core's cache; then whatever the others left.
  for (uint32_t k = 0; k < members; ++k) {
    std::atomic<uint64_t>& word = m_ranges[(member + k) % members].value;
    uint64_t state = word.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t next = state & kChunkMask;
      const uint64_t end = (state >> kChunkBits) & kChunkMask;
      if (next >= end) break;
      if (word.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // The phase cannot end before this chunk is done, so its record
        // stays as published.
        const uint32_t index = static_cast<uint32_t>(((state >> (2 * kChunkBits)) - m_firstGeneration) & kGenerationMask);
        const SolverPhase& phase = m_phases[index];
        const uint32_t chunks = phase.chunkCount;
        IslandSolver::RunChunk(phase, static_cast<uint32_t>(next));
        // Whoever ends a phase starts the next: the phases go on while any
        // member runs, whichever of them is put aside. (Once the phase may
        // have ended, its record may be another run's.)
        if (m_done.value.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) Publish(index + 1);
        return true;
      }
    }
  }
  return false;
}

bool SolverTeam::Help(uint32_t member) {
  if (!IsOpen() || !RunOneChunk(member)) return false;
  m_helped.value.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void SolverTeam::Publish(uint32_t index) {
  while (index < m_count && m_phases[index].chunkCount == 0) ++index;
  if (index >= m_count) {
    m_current.value.store(m_count, std::memory_order_release);
    Signal();
    return;
  }
  const SolverPhase& phase = m_phases[index];
  m_done.value.store(0, std::memory_order_relaxed);
  m_current.value.store(index, std::memory_order_relaxed);
  // One range of chunks per member, each word tagged with the phase's
  // generation: a claim that read the last phase's word fails.
  const uint32_t members = m_members.load(std::memory_order_relaxed);
  const uint64_t generation = (m_firstGeneration + index) & kGenerationMask;
  for (uint32_t r = 0; r < members; ++r) {
    const uint64_t begin =
        phase.memberFirst != nullptr ? phase.memberFirst[r] : uint64_t{phase.chunkCount} * r / members;
    const uint64_t end =
        phase.memberFirst != nullptr ? phase.memberFirst[r + 1] : uint64_t{phase.chunkCount} * (r + 1) / members;
    m_ranges[r].value.store(generation << (2 * kChunkBits) | end << kChunkBits | begin, std::memory_order_release);
  }
  Signal();
}

void SolverTeam::RunPhases(uint32_t count, uint32_t member) {
  count = std::min(count, kMaxPhases);
  bool fits = true;
  for (uint32_t i = 0; i < count; ++i) fits = fits && m_phases[i].chunkCount <= kChunkMask;
  if (!fits) {
    for (uint32_t i = 0; i < count; ++i) {
      for (uint32_t c = 0; c < m_phases[i].chunkCount; ++c) IslandSolver::RunChunk(m_phases[i], c);
    }
    return;
  }
  StartPhases(count);
  FinishPhases(member);
}

void SolverTeam::StartPhases(uint32_t count) {
  m_count = std::min(count, kMaxPhases);
  m_firstGeneration = m_nextGeneration;
  m_nextGeneration = (m_nextGeneration + m_count) & kGenerationMask;
  Publish(0);
}

void SolverTeam::FinishPhases(uint32_t member) {
  // The caller is one member among the others until the last phase ends.
  for (uint32_t spins = 0;;) {
    const uint32_t seen = Signals();
    if (m_current.value.load(std::memory_order_acquire) >= m_count) break;
    if (RunOneChunk(member)) {
      spins = 0;
    } else if (++spins < kSpinsBeforeSleep) {
      _mm_pause();
    } else {
      AwaitSignal(seen);
      spins = 0;
    }
  }
}

void SolverTeam::Run(const SolverPhase& phase, uint32_t member) {
  m_phases[0] = phase;
  RunPhases(1, member);
}

// Row builders shared by the joints.

namespace {

using V = PhysVector4;

// The correction of the velocity bias: with factor β while the velocity
// pass corrects positions, none otherwise.
bool CorrectsPositions(uint32_t pass) { return pass == kPassVelocity; }

}  // namespace

PhysVector4* IslandSolver::AddLimitRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& axis, float value,
                                       float sign, float base) {
  PhysVector4* r = Append(kRowLimit1, oneBody, a, b);
  const float d = base + value * sign;
  float bias = 0.0f;
  if (d >= 0.0f) {
    bias = m_inverseDt * d;
  } else if (CorrectsPositions(Pass())) {
    bias = m_inverseDt * d * kJointBaumgarte;
  }
  r[row::kBias] = V::Splat(bias);
  r[row::kAngularA] = V::ClearW(V::Mul(axis, V::Splat(sign)));
  if (!oneBody) r[row::kAngularB] = V::ClearW(V::Mul(axis, V::Splat(-sign)));
  return r;
}

PhysVector4* IslandSolver::AddAngleRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& axis,
                                       const PhysVector4& u, const PhysVector4& w) {
  PhysVector4* r = Append(kRowAngular1, oneBody, a, b);
  const float theta = AngleAroundAxis(axis, u, w);
  r[1] = V::Splat(CorrectsPositions(Pass()) ? kJointBaumgarte * m_inverseDt * theta : 0.0f);
  r[2] = V::ClearW(axis);
  if (!oneBody) r[4] = V::ClearW(V::Negate(axis));
  return r;
}

namespace {

// Softness and bias factor of a spring row.
void SpringTerms(float inverseDt, uint32_t iterations, float stiffness, float damping, float& softness,
                 float& factor) {
  if (std::fabs(inverseDt) <= 1e-6f) {
    softness = stiffness;
    factor = 0.4f;
    return;
  }
  const float x = stiffness / (static_cast<float>(iterations == 0 ? 1 : iterations) * inverseDt);
  softness = inverseDt / (x + damping);
  factor = x / (x + damping);
}

}  // namespace

PhysVector4* IslandSolver::AddSoftAngleRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& axis,
                                           const PhysVector4& u, const PhysVector4& w, float stiffness,
                                           float damping) {
  PhysVector4* r = Append(kRowSoftAngular1, oneBody, a, b);
  float softness = 0.0f;
  float factor = 0.0f;
  SpringTerms(m_inverseDt, VelocityIterations(), stiffness, damping, softness, factor);
  r[1] = V::Splat(factor * m_inverseDt * AngleAroundAxis(axis, u, w));
  r[2] = V::ClearW(axis);
  if (oneBody) {
    r[4] = V::Splat(softness);
  } else {
    r[4] = V::ClearW(V::Negate(axis));
    r[5] = V::Splat(softness);
  }
  return r;
}

PhysVector4* IslandSolver::AddDistanceRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& n,
                                          const PhysVector4& p1, const PhysVector4& p2, const PhysVector4& rA,
                                          const PhysVector4& rB) {
  PhysVector4* r = Append(kRowDirectional1, oneBody, a, b);
  const float bias = -kJointBaumgarte * m_inverseDt * Dot(n, V::Sub(p2, p1));
  r[1] = V::Make(bias, bias, bias, kUnlimited);
  r[2] = V::ClearW(n);
  r[3] = V::ClearW(V::Cross3(rA, n));
  if (!oneBody) r[5] = V::ClearW(V::Cross3(n, rB));
  return r;
}

PhysVector4* IslandSolver::AddSoftDistanceRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& n,
                                              const PhysVector4& p1, const PhysVector4& p2, const PhysVector4& rA,
                                              const PhysVector4& rB, float stiffness, float damping) {
  PhysVector4* r = Append(kRowSoftDirectional1, oneBody, a, b);
  float softness = 0.0f;
  float factor = 0.0f;
  SpringTerms(m_inverseDt, VelocityIterations(), stiffness, damping, softness, factor);
  const float bias = -factor * m_inverseDt * Dot(n, V::Sub(p2, p1));
  r[1] = V::Make(bias, bias, bias, kUnlimited);
  r[2] = V::ClearW(n);
  r[3] = V::ClearW(V::Cross3(rA, n));
  if (oneBody) {
    r[5] = V::Splat(softness);
  } else {
    r[5] = V::ClearW(V::Cross3(n, rB));
    r[6] = V::Splat(softness);
  }
  return r;
}

void IslandSolver::AddLinearLimitPair(uint16_t a, uint16_t b, bool oneBody, const PhysVector4& g,
                                      const PhysVector4& p1, const PhysVector4& p2, const PhysVector4& rA,
                                      const PhysVector4& rB, float lower, float upper) {
  const V half = V::Mul(V::Sub(p2, p1), V::Splat(0.5f));
  const V armA = V::Add(half, rA);
  const V armB = V::Sub(rB, half);
  const V gap = V::Sub(p2, p1);
  for (int side = 0; side < 2; ++side) {
    const V dir = side == 0 ? V::ClearW(g) : V::ClearW(V::Negate(g));
    const float o = side == 0 ? Dot(gap, dir) + lower : Dot(gap, dir) - upper;
    PhysVector4* r = Append(kRowLimit1, oneBody, a, b);
    float bias = -m_inverseDt * o;
    if (o > 0.0f) bias = CorrectsPositions(Pass()) ? bias * kJointBaumgarte : 0.0f;
    r[row::kBias] = V::Splat(bias);
    r[row::kLinear] = dir;
    r[row::kAngularA] = V::ClearW(V::Cross3(armA, dir));
    if (!oneBody) r[row::kAngularB] = V::ClearW(V::Cross3(dir, armB));
  }
}

PhysVector4* IslandSolver::AddAngularMotor(bool oneBody, uint16_t a, uint16_t b, uint32_t mode,
                                           const PhysVector4& axis, float target, float current, float maxVelocity,
                                           float maxForce) {
  PhysVector4* r = Append(kRowDirectional1, oneBody, a, b);
  float speed = target;
  if (mode != 2) speed = std::fmin(std::fmax((target - current) * m_inverseDt, -maxVelocity), maxVelocity);
  r[1] = V::Make(-speed, -speed, -speed, m_dt * maxForce);
  r[2] = V::Zero();
  r[3] = V::ClearW(axis);
  if (!oneBody) r[5] = V::ClearW(V::Negate(axis));
  return r;
}

namespace {

// The unit quaternion (x, y, z, w) of a rotation kept as rows.
V QuaternionOf(const PhysMatrix33& m) {
  const float m00 = m.row[0].X(), m01 = m.row[0].Y(), m02 = m.row[0].Z();
  const float m10 = m.row[1].X(), m11 = m.row[1].Y(), m12 = m.row[1].Z();
  const float m20 = m.row[2].X(), m21 = m.row[2].Y(), m22 = m.row[2].Z();
  const float trace = m00 + m11 + m22;
  float x, y, z, w;
  // Rows are the images of the axes, so the matrix is the transpose of the
  // column form: the off-diagonal differences change sign.
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    w = 0.25f * s;
    x = (m12 - m21) / s;
    y = (m20 - m02) / s;
    z = (m01 - m10) / s;
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    w = (m12 - m21) / s;
    x = 0.25f * s;
    y = (m01 + m10) / s;
    z = (m02 + m20) / s;
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    w = (m20 - m02) / s;
    x = (m01 + m10) / s;
    y = 0.25f * s;
    z = (m12 + m21) / s;
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    w = (m01 - m10) / s;
    x = (m02 + m20) / s;
    y = (m12 + m21) / s;
    z = 0.25f * s;
  }
  const float length = std::sqrt(x * x + y * y + z * z + w * w);
  return V::Make(x / length, y / length, z / length, w / length);
}

}  // namespace

PhysVector4* IslandSolver::AddOrientationLock(bool oneBody, uint16_t a, uint16_t b, float maxVelocity,
                                              float maxForce, const PhysMatrix33& r1, const PhysMatrix33& r2,
                                              const PhysMatrix33& basis) {
  PhysVector4* r = Append(kRowOrientation1, oneBody, a, b);
  for (int i = 0; i < 3; ++i) {
    r[2 + i] = V::Make(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f);
    if (!oneBody) r[8 + i] = V::Negate(r[2 + i]);
  }
  const V q1 = QuaternionOf(r2);
  V q2 = QuaternionOf(r1);
  if (V::Dot3(q1, q2).X() + q1.W() * q2.W() < 0.0f) q2 = V::Negate(q2);
  // Relative rotation q2⁻¹·q1: its vector part carries half-angle sines.
  const float w1 = q1.W(), w2 = q2.W();
  const V v1 = V::ClearW(q1), v2 = V::ClearW(V::Negate(q2));
  V rel = V::Add(V::Add(V::Mul(V::Splat(w2), v1), V::Mul(V::Splat(w1), v2)), V::Cross3(v2, v1));
  const float relW = w1 * w2 - Dot(v2, v1);
  const float length = std::sqrt(Dot(rel, rel) + relW * relW);
  if (length > 0.0f) rel = V::Mul(rel, V::Splat(1.0f / length));
  V error = V::Zero();
  float e[3];
  for (int i = 0; i < 3; ++i) e[i] = 2.0f * std::asin(std::fmin(std::fmax(rel.Lane(i), -1.0f), 1.0f));
  error = V::Make(e[0], e[1], e[2], 0.0f);
  V omega = V::Mul(error, V::Splat(-kJointBaumgarte * m_inverseDt));
  const float speed = std::sqrt(Dot(omega, omega));
  if (maxVelocity < speed) omega = V::Mul(omega, V::Splat(maxVelocity / speed));
  const V bias = PhysMatrix33::Combine(basis, omega);
  r[1] = V::Make(bias.X(), bias.Y(), bias.Z(), m_dt * maxForce);
  return r;
}

PhysVector4* IslandSolver::AddPointBlock(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& rA,
                                         const PhysVector4& rB, const PhysVector4& error) {
  PhysVector4* r = Append(kRowPoint1, oneBody, a, b);
  const V bias = V::Mul(error, V::Splat(kJointBaumgarte * m_inverseDt));
  r[1] = V::Make(bias.X(), bias.Y(), bias.Z(), kUnlimited);
  // M_A = [r_A]×, M_B = [r_B]×ᵀ: the velocity of the anchors' gap is
  // v_A + M_Aᵀ w_A − v_B + M_Bᵀ w_B.
  const float ax = rA.X(), ay = rA.Y(), az = rA.Z();
  r[2] = V::Make(0.0f, -az, ay, 0.0f);
  r[3] = V::Make(az, 0.0f, -ax, 0.0f);
  r[4] = V::Make(-ay, ax, 0.0f, 0.0f);
  if (!oneBody) {
    const float bx = rB.X(), by = rB.Y(), bz = rB.Z();
    r[8] = V::Make(0.0f, bz, -by, 0.0f);
    r[9] = V::Make(-bz, 0.0f, bx, 0.0f);
    r[10] = V::Make(by, -bx, 0.0f, 0.0f);
  }
  return r;
}

}  // namespace motion
