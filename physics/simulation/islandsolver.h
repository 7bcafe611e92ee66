#pragma once
// Solves islands by sequential impulses: builds the constraint rows of
// their contacts and joints in one block sized from exact counts, sweeps them
// (a prepare sweep with the warm start, then the velocity iterations, then
// optionally a position pass, then a translation-only pass lifting points
// deeper than a share of the slop), writes the velocities back and integrates
// the islands. Several small islands are solved as one group: they share no
// movable body, so each comes out exactly as it would alone, while the
// sweeps interleave rows of unrelated bodies instead of waiting on one
// body's chain of updates. The record sits at the start of its buffer,
// followed by the rows, one mass and one velocity record per body, one
// impulse block per row and one flag byte per island. A worker keeps its
// buffer for all the islands it solves. A large island's contacts are
// grouped by regions of bodies and coloured, so that the participants left
// without islands can sweep it with the worker that solves it
// (SolverTeam), with the same result.
#include <atomic>
#include <cstdint>

#include "runtime/physvector.h"
#include "runtime/wordsleepers.h"
#include "simulation/solverrows.h"

namespace motion {

class Collidable;
struct ContactManifold;
class ContactPair;
class Island;
class Joint;
class WorldSettings;

struct ConstraintRowLayout {
  uint32_t offset[kRowKindCount];  // blocks from the start of the row area
  uint32_t fill[kRowKindCount];
  uint32_t count[kRowKindCount];

  // Offsets from the counts, fill counters cleared; returns the total size
  // in blocks and the number of rows.
  void Build(const uint32_t counts[kRowKindCount], uint32_t& blocks, uint32_t& rows);
};

// The contact row kinds; when several islands are solved together their
// sweeps take one row of each island in turn, so that consecutive rows
// move different bodies and do not wait on each other.
inline constexpr uint32_t kContactKinds[] = {kRowContactNormal1, kRowContactNormal2, kRowFriction3D1,
                                             kRowFriction3D2,    kRowFriction1D1,    kRowFriction1D2};
inline constexpr uint32_t kContactKindCount = sizeof(kContactKinds) / sizeof(kContactKinds[0]);
inline constexpr bool IsContactKind(uint32_t kind) {
  return kind == kRowContactNormal1 || kind == kRowContactNormal2 || (kind >= kRowFriction3D1 && kind <= kRowFriction1D2);
}

// Flags word.
enum SolverFlag : uint32_t {
  kSolverFrictionModeMask = 0x3,
  kSolverVelocityShift = 2,
  kSolverVelocityMask = 0x3FFF,
  kSolverPositionShift = 16,
  kSolverPositionMask = 0x7FF,
  kSolverPassShift = 27,
  kSolverPassMask = 0x3,
  kSolverWarmStart = 1u << 29,
  kSolverSleepCheck = 1u << 30,
};

enum SolverPass : uint32_t { kPassContacts = 0, kPassVelocity = 1, kPassPosition = 2 };

class IslandSolver;

// One sweep of the contact rows of one group: chunks of contact pairs
// (a region's interior, or part of a colour) that share no moving body
// with each other, so they may run in any order and on any thread with the
// same result.
enum SolverPhaseKind : uint8_t {
  kPhaseSweep,  // a sweep over one group's rows (the regions' interiors or a colour)
  kPhaseBuild,  // the pairs' rows are built (any pairs may be built at once)
  kPhaseStore,  // the pairs' impulses kept in their manifolds (likewise), the bodies' velocities written back
  // Chunks of kChunkPairs contact pairs in the island's order: each pair's
  // rows counted and its bodies' records found, before the colouring; the
  // chunks also note the bodies' places for the cut (ForEachBodyOfChunk).
  kPhasePairCounts,
  // Chunks of kChunkRows normal rows (the one-body rows, then the two-body
  // ones): each row made a row of the position pass from its separation;
  // the chunks also clear the bodies' velocity records the pass starts from.
  kPhasePositionRows,
  // Chunks of kChunkBodies bodies, each body on its own: their mass and
  // velocity records set up, the position pass's motion applied, or their
  // motion over the step integrated.
  kPhaseBodySetUp,
  kPhaseBodyCorrect,
  kPhaseBodyIntegrate,
  // One chunk: a sweep's rows that are not in the colours (joints and the
  // like), in their sweep order.
  kPhaseSweepUncoloured,
};
struct SolverPhase {
  IslandSolver* solver;
  SolverPhaseKind kind;
  bool prepare;
  bool linearOnly;
  bool normalsOnly;            // the position pass sweeps only the normals
  const uint32_t* chunkBegin;  // the chunks' first pairs (positions in the pair order), and the end; null for bodies
  uint32_t chunkCount;
  const uint32_t* chunkOrder = nullptr;  // chunk i of the phase is chunk chunkOrder[i]; null: chunk i
  // Member r's share of the phase is [memberFirst[r], memberFirst[r + 1]);
  // null: an even share.
  const uint32_t* memberFirst = nullptr;
};

// Threads that help one solver through the phases of a large island. The
// solver publishes a run of phases and claims their chunks as any helper
// does; each phase starts once every chunk of the one before has run, and
// whoever runs a phase's last chunk starts the next, so the run goes on
// while any member is there (a member put aside between chunks holds
// nobody up) and completes whether or not helpers come. One solver holds
// the team at a time. Each member (a participant of the step, by its
// index) claims from its own share of a phase's chunks first and then from
// the others': the same colour's rows are swept by the same thread from
// iteration to iteration while every member is there, and any member's
// share is taken when it is not. Who runs a chunk never changes the result.
class SolverTeam {
 public:
  static constexpr uint32_t kMaxMembers = 16;
  // Phases published at once.
  static constexpr uint32_t kMaxPhases = 256;
  // Pauses a member spends looking for work before it sleeps until a phase
  // starts (about 30 us): longer than the gap between two phases while
  // every member runs, short enough that members waiting on one put aside
  // give their processors up rather than take them from it.
  static constexpr uint32_t kSpinsBeforeSleep = 1024;
  // False when another solver holds the team.
  bool Open();
  void Close();
  bool IsOpen() const { return m_open.value.load(std::memory_order_acquire) != 0; }
  // The step's participants, numbered from 0; set before they start.
  void SetMembers(uint32_t count);
  uint32_t Members() const { return m_members.load(std::memory_order_relaxed); }
  // The solver fills Phases() with up to kMaxPhases phases and runs the
  // first count of them in order; returns once the last has run.
  SolverPhase* Phases() { return m_phases; }
  void RunPhases(uint32_t count, uint32_t member);
  // RunPhases in two halves: the run started (from then on any member's
  // Help runs it), and the caller taking part until it has ended. Every
  // phase's chunks must number at most 2^20 - 1.
  void StartPhases(uint32_t count);
  void FinishPhases(uint32_t member);
  void Run(const SolverPhase& phase, uint32_t member);
  // Runs one chunk of the published phase; false when none is left.
  bool Help(uint32_t member);
  // Chunks helpers have run since the team was made.
  uint64_t HelpedChunks() const { return m_helped.value.load(std::memory_order_relaxed); }
  // A word that moves whenever a member may find something new to do (a
  // phase started, the team closed, a Signal); read it before looking.
  uint32_t Signals() const { return m_signal.value.load(std::memory_order_seq_cst); }
  // Moves the word and wakes the members asleep on it.
  void Signal();
  // Sleeps until the word moves from seen (returns at once if it has).
  void AwaitSignal(uint32_t seen);

 private:
  static constexpr uint32_t kChunkBits = 20;
  static constexpr uint64_t kChunkMask = (uint64_t{1} << kChunkBits) - 1;
  static constexpr uint64_t kGenerationMask = (uint64_t{1} << (64 - 2 * kChunkBits)) - 1;
  bool RunOneChunk(uint32_t member);
  // Starts phase index of the run (the next with chunks), or ends the run.
  void Publish(uint32_t index);
  // Each word that threads write is a cache line apart from the others
  // (padded rather than aligned: the team lives in heap objects of 16-byte
  // alignment): claims, completions and the helpers' count would otherwise
  // stall every reader of the phase.
  template <typename T>
  struct Spaced {
    std::atomic<T> value{0};
    char pad[64 - sizeof(std::atomic<T>)];
  };
  // Per member: phase generation (high bits), end, next chunk.
  Spaced<uint64_t> m_ranges[kMaxMembers];
  Spaced<uint32_t> m_done;
  Spaced<uint32_t> m_current;  // the phase running; the run's count once it ended
  Spaced<uint64_t> m_helped;
  Spaced<uint32_t> m_open;
  Spaced<uint32_t> m_signal;
  struct {
    WordSleepers value;
    char pad[64 - sizeof(WordSleepers)];
  } m_sleepers;
  std::atomic<uint32_t> m_members{1};
  // Phase i of the run has generation m_firstGeneration + i. Written by the
  // solver before the run starts and read by the members after.
  uint64_t m_firstGeneration = 0;
  uint64_t m_nextGeneration = 0;
  uint32_t m_count = 0;
  SolverPhase m_phases[kMaxPhases];
};

// A worker's buffer, kept from island to island and freed when its job ends.
struct SolveContext {
  float dt;
  const WorldSettings* settings;
  bool sleepTest;  // the island manager's and the settings' sleep switches
  void* buffer;
  uint32_t capacity;
  // Helpers for an island large enough to be coloured; null: none.
  SolverTeam* team = nullptr;
  uint32_t member = 0;  // the solving participant's number in the team
};

class alignas(16) IslandSolver {
 public:
  // Joints rows are built with this share of their error corrected per step.
  static constexpr float kJointBaumgarte = 0.4f;
  static constexpr float kUnlimited = 3.4028235e38f;
  static constexpr float kRigidStiffness = 1e12f;
  // Penetrating contacts are moved, without velocity, to kRestingShare of
  // the slop, by kRestingCorrection of their error per step.
  static constexpr float kRestingShare = 0.1f;
  static constexpr float kRestingCorrection = 0.5f;
  static constexpr uint32_t kRestingIterations = 8;

  // An island solved alone with at least this many bodies is cut into
  // kRegionCount regions of bodies, and its contact pairs are grouped: a
  // pair whose moving bodies lie in one region belongs to that region's
  // interior, the others are coloured, so that pairs of one colour share
  // no moving body. Its rows are built group by group, and its sweeps take
  // the joints first, then the regions' interiors, then the other pairs
  // colour by colour, each chunk's normals before its friction. Regions
  // share no moving body, so each region's interior can be swept in its
  // own order by any thread, and a colour's pairs by several threads at
  // once, with the same result as by one: the island comes out the same
  // whatever the thread count.
  static constexpr uint32_t kColouredBodies = 256;
  // Group 0 holds the regions' interiors, one chunk per region; colours
  // 1-63 hold pairs across regions that share no moving body; pairs that
  // find no free colour go to a last colour swept in order by one thread.
  static constexpr uint32_t kColourCount = 65;
  static constexpr uint32_t kRegionGroup = 0;
  // A fixed count, so that the cut and the order never depend on the
  // threads: enough regions that four threads share a sweep evenly, few
  // enough that most pairs stay inside one (a heap of about 900 boxes
  // keeps about nine pairs in ten inside eight regions; with sixteen, five
  // in six, and on a loaded machine its step was slower than with eight).
  static constexpr uint32_t kRegionCount = 8;
  // With helpers, the island is cut across its wider horizontal extent
  // into one slab of bodies per member, and each colour's pairs are
  // ordered slab by slab (by their first body): a member's share of every
  // colour then moves mostly the same bodies, whose records stay in its
  // core's cache from colour to colour. The order within a colour never
  // changes the result.
  static constexpr uint32_t kSlabBins = 256;
  // Rows a helper claims at a time, in whole pairs: enough that a claim
  // costs little beside the chunk's work, few enough that a colour of a
  // few hundred pairs still spreads over several threads, and the last
  // chunk of a colour, which the others wait for, stays short.
  static constexpr uint32_t kChunkRows = 80;
  // Bodies a helper sets up, moves or integrates at a time, and pairs it
  // counts the rows of.
  static constexpr uint32_t kChunkBodies = 64;
  static constexpr uint32_t kChunkPairs = 64;
  // Per pair in the pair order: its first row of each contact kind (in
  // kContactKinds' order), then its first impulse slot.
  static constexpr uint32_t kPairWords = kContactKindCount + 1;
  static bool IsColoured(const Island& island);

  // Counts the islands' rows, lays out the buffer, solves and integrates
  // them as one group. False when no buffer could be had: the islands were
  // then only integrated. The islands' bodies must number at most
  // kMaxGroupBodies unless there is one island.
  static bool SolveIslands(Island* const* islands, uint32_t count, SolveContext& context);
  static bool SolveIsland(Island* island, SolveContext& context) { return SolveIslands(&island, 1, context); }
  // Body records are indexed by 16 bits.
  static constexpr uint32_t kMaxGroupBodies = 0xFFFF;
  // The record at the start of a buffer of the counted size (the old one
  // replaced when too small); null when no memory.
  // recordShift: body i's records are number i << recordShift (see
  // m_recordShift).
  static IslandSolver* Create(uint32_t bodyCount, const uint32_t counts[kRowKindCount], void** buffer,
                              uint32_t* capacity, uint32_t islandCount, uint32_t colouredPairs = 0,
                              uint32_t recordShift = 0);
  // Makes the buffer at least size bytes (the old one replaced when too
  // small, its first keep bytes copied); false when no memory.
  static bool ReserveBuffer(uint64_t size, void** buffer, uint32_t* capacity, uint32_t keep = 0);
  // A coloured island's pairs' rows counted (added to counts) into the
  // tables at the start of the context's buffer, where the island's solver
  // finds them; false when no memory.
  static bool CountColouredPairs(Island* const* island, SolveContext& context, SolverTeam* team,
                                 uint32_t recordShift, uint32_t counts[kRowKindCount]);
  static void FreeBuffer(SolveContext& context);
  // The path of islands without constraints, of worlds with the solver
  // switched off and of islands no buffer could be had for: gravity and
  // damping, then integration and the sleep test.
  static void IntegrateUnsolved(Island* island, const SolveContext& context);

  void ApplySettings(float dt, Island* const* islands, uint32_t islandCount, const WorldSettings& settings);
  void Solve();
  // The bodies' records set up and the contact pairs coloured, on the team
  // at once when there is one.
  void SetUpBodiesAndColour();
  // linearOnly: every row is a contact normal without angular terms.
  void RunPass(uint32_t iterations, bool linearOnly = false);

  // Rows of one kind, the body records and the impulses.
  PhysVector4* Rows(uint32_t kind) { return RowArea() + m_layout.offset[kind]; }
  SolverBodyMass* Masses() { return reinterpret_cast<SolverBodyMass*>(Base() + m_massOffset); }
  SolverBodyVelocity* Velocities() { return reinterpret_cast<SolverBodyVelocity*>(Base() + m_velocityOffset); }
  PhysVector4* Impulses() { return reinterpret_cast<PhysVector4*>(Base() + m_impulseOffset); }
  SolverContext Context() { return {Impulses(), Masses(), Velocities()}; }
  // The order a sweep takes the rows of a kind in, and how many it takes;
  // null: as they lie, count unchanged.
  const uint32_t* Order(uint32_t kind, uint32_t& count);
  bool Coloured() const { return m_colourOffset != 0; }
  // A coloured solver's order of the island's contact pairs (indices in
  // the island, those that give rows only), colour by colour; null: the
  // island's order.
  const uint32_t* PairOrder(uint32_t& count) const;
  // Colours the contact pairs and orders them (a coloured solver).
  void ColourContactPairs();
  // The rows of each contact kind (kContactKinds' order) that contact pair
  // i of the island being built gives, and their sum, with its bodies'
  // records (b = a when body B is not the solver's).
  uint32_t PairSolverRows(uint32_t i, bool patchFriction, uint32_t counts[kContactKindCount], uint32_t& a,
                          uint32_t& b) const;
  // Runs chunk i of a phase.
  static void RunChunk(const SolverPhase& phase, uint32_t i);
  // Per island: set when the position pass being run has a point to correct.
  uint8_t* IslandFlags() { return Base() + m_islandFlagOffset; }
  const ConstraintRowLayout& Layout() const { return m_layout; }
  uint32_t Pass() const { return (m_flags >> kSolverPassShift) & kSolverPassMask; }
  uint32_t VelocityIterations() const { return (m_flags >> kSolverVelocityShift) & kSolverVelocityMask; }
  uint32_t PositionIterations() const { return (m_flags >> kSolverPositionShift) & kSolverPositionMask; }
  float InverseDt() const { return m_inverseDt; }
  float Dt() const { return m_dt; }
  // The step's settings the row builders read.
  const PhysVector4& Gravity() const { return m_gravity; }
  float ContactBaumgarte() const { return m_contactBaumgarte; }
  float Slop() const { return m_slop; }
  float RestitutionThreshold() const { return m_restitutionThreshold; }
  bool WarmStart() const { return (m_flags & kSolverWarmStart) != 0; }
  // The island whose rows are being built or read (see ForEachIsland).
  const Island* CurrentIsland() const { return m_island; }

  // Sets m_island to each island of the group in turn, with its bodies'
  // first record: f(island).
  template <typename F>
  void ForEachIsland(F f) {
    uint32_t base = 0;
    for (uint32_t k = 0; k < m_islandCount; ++k) {
      m_island = m_islands[k];
      m_bodyBase = base;
      f(*m_island);
      base += IslandBodyCount(k);
    }
  }

  // A body the solver moves: movable and in the island being built.
  bool IsSolverBody(const Collidable* body) const;
  uint16_t IndexOf(const Collidable* body) const;

  // Where rows are appended: each kind's next row and the next impulse
  // slot, the solver's own counters or one contact pair's share of them.
  struct RowCursor {
    uint32_t* fill;  // per kind
    uint32_t* slot;
  };
  RowCursor OwnCursor() { return {m_layout.fill, &m_rowCounter}; }
  // Appends a row of the one-body or two-body kind of a pair (kind even,
  // +1 for two bodies) with the next impulse slot; bodies are written.
  PhysVector4* Append(uint32_t evenKind, bool oneBody, uint16_t bodyA, uint16_t bodyB) {
    RowCursor own = OwnCursor();
    return AppendAt(own, evenKind, oneBody, bodyA, bodyB);
  }
  PhysVector4* AppendAt(RowCursor& cursor, uint32_t evenKind, bool oneBody, uint16_t bodyA, uint16_t bodyB);

  // Contact rows (simulation/contactrows.cpp).
  void BuildContactRows();
  // The rows of the pair at place q of a coloured solver's pair order, where
  // the pair table puts them, and what they carry to the next step.
  void BuildPairRows(uint32_t q);
  void StorePairImpulses(uint32_t q);
  // Asks ahead of a pass over pairs (at place q of order, or of the island
  // without one; end the pass's end) for the memory of the pairs it will
  // reach next: their objects, manifolds and bodies.
  void PrefetchPairs(const uint32_t* order, uint32_t q, uint32_t end) const;
  // What a position pass corrects: each point deeper than target is pushed
  // out by factor of the excess, turning the bodies or only moving them.
  struct PositionPass {
    float factor;
    float target;
    bool turn;
  };
  // The pass's rows; false when no point needs correcting. Rows built
  // without turning stay so.
  bool BuildPositionRows(const PositionPass& pass);
  // The same from the separations the velocity rows were built with, while
  // no body has moved since.
  bool PositionRowsFromSeparations(const PositionPass& pass);
  void SetPositionRow(PhysVector4* r, bool oneBody, float s, const PositionPass& pass, bool& deeper);
  // Rows [begin, end) of a normal kind made the pass's rows from their
  // separations.
  void PositionRowsOf(uint32_t kind, uint32_t begin, uint32_t end, const PositionPass& pass, bool& deeper);
  // Rows [begin, end) of a contact kind that island k built.
  void IslandRows(uint32_t kind, uint32_t k, uint32_t& begin, uint32_t& end);
  void StoreContactImpulses();

  // Joint rows (simulation/jointrows.cpp).
  void BuildJointRows();
  void BuildIslandJointRows();

  // Row builders shared by the joints: each appends one row (two for the
  // limit pair) between bodyA and bodyB.
  PhysVector4* AddLimitRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& axis, float value, float sign,
                           float base);
  PhysVector4* AddAngleRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& axis, const PhysVector4& u,
                           const PhysVector4& w);
  PhysVector4* AddSoftAngleRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& axis, const PhysVector4& u,
                               const PhysVector4& w, float stiffness, float damping);
  PhysVector4* AddDistanceRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& n, const PhysVector4& p1,
                              const PhysVector4& p2, const PhysVector4& rA, const PhysVector4& rB);
  PhysVector4* AddSoftDistanceRow(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& n, const PhysVector4& p1,
                                  const PhysVector4& p2, const PhysVector4& rA, const PhysVector4& rB,
                                  float stiffness, float damping);
  void AddLinearLimitPair(uint16_t a, uint16_t b, bool oneBody, const PhysVector4& g, const PhysVector4& p1,
                          const PhysVector4& p2, const PhysVector4& rA, const PhysVector4& rB, float lower,
                          float upper);
  PhysVector4* AddAngularMotor(bool oneBody, uint16_t a, uint16_t b, uint32_t mode, const PhysVector4& axis,
                               float target, float current, float maxVelocity, float maxForce);
  // Three rows locking the relative rotation to the target: the bodies'
  // rotations r1 and r2 and the basis the error is expressed in.
  PhysVector4* AddOrientationLock(bool oneBody, uint16_t a, uint16_t b, float maxVelocity, float maxForce,
                                  const PhysMatrix33& r1, const PhysMatrix33& r2, const PhysMatrix33& basis);
  // Three rows keeping two anchors together, with arms rA and rB from the
  // centres of mass and the error p_A − p_B.
  PhysVector4* AddPointBlock(bool oneBody, uint16_t a, uint16_t b, const PhysVector4& rA, const PhysVector4& rB,
                             const PhysVector4& error);

 private:
  // Settings copied for the step.
  PhysVector4 m_gravity;
  float m_inverseDt;
  float m_dt;
  float m_contactBaumgarte;
  float m_positionCorrection;
  float m_slop;
  float m_restitutionThreshold;
  float m_sleep[3];
  Island* m_island;  // the island whose rows are being built or read
  Island* const* m_islands;
  uint32_t m_islandCount;
  uint32_t m_bodyBase;  // m_island's first body record
  uint32_t m_bodyCount;
  // 1 when helpers share the island: body i's records are number 2i, so
  // each body's velocity record has a cache line to itself (threads that
  // sweep colours together move different bodies, and two bodies on one
  // line would pass it from core to core at every colour); else 0.
  uint32_t m_recordShift;
  uint32_t Record(uint32_t body) const { return body << m_recordShift; }
  uint32_t m_flags;
  ConstraintRowLayout m_layout;
  uint32_t m_rowAreaOffset;
  uint32_t m_massOffset;
  uint32_t m_velocityOffset;
  uint32_t m_impulseOffset;
  uint32_t m_islandFlagOffset;
  uint32_t m_segmentOffset;  // per island and contact kind, its first row; 0: none kept
  uint32_t m_orderOffset;
  uint32_t m_orderStart[kContactKindCount];
  uint32_t m_orderCount[kContactKindCount];
  uint32_t m_totalSize;
  uint32_t m_rowCounter;
  bool m_separationsCurrent;  // no body moved since the contact rows were built
  // The position pass whose rows are being made, and whether a chunk found
  // a point to correct.
  PositionPass m_positionPass;
  std::atomic<uint32_t> m_deeper;
  // Coloured solver: a colour mask per body, the pair order, the pair
  // table (kPairWords per pair and an end entry), each pair's rows per
  // kind (by its place in the island), the chunks' first positions in the
  // pair order and each colour's first chunk. 0: not coloured.
  uint32_t m_colourOffset;
  uint32_t m_pairOrder;
  uint32_t m_pairCapacity;
  uint32_t m_pairCount;  // pairs in the order
  uint32_t m_pairTable;
  uint32_t m_pairCounts;
  uint32_t m_chunkTable;
  uint32_t m_colourFirstChunk;
  // Coloured solver: each body's place across the ground (x and y of its
  // centre, by record), written while the pairs' rows are counted, and its
  // region (by body).
  uint32_t m_bodyPlaces;
  uint32_t m_bodyRegions;
  // Coloured solver: the pieces the rows are built and kept in, each
  // chunk's first piece; with helpers, the pieces member by member (each
  // member's share of each colour's chunks in turn, so that the phases that
  // build and keep the rows give each member the rows its sweeps take) and
  // where each member's begin.
  uint32_t m_pieceTable;
  uint32_t m_chunkPieces;
  uint32_t m_memberChunks;
  uint32_t m_memberFirst;
  uint32_t m_pieceCount;
  SolverTeam* m_team;
  uint32_t m_member;

  unsigned char* Base() { return reinterpret_cast<unsigned char*>(this); }
  uint32_t IslandBodyCount(uint32_t k) const;
  uint32_t* Segments() { return reinterpret_cast<uint32_t*>(Base() + m_segmentOffset); }
  // Records where the island being built starts its rows of each contact
  // kind; the entry after the last island closes the list.
  void MarkSegment(uint32_t island);
  // Every contact kind's order; with only, the normals of the islands
  // whose flag is set.
  void InterleaveContactRows(const uint8_t* only = nullptr);
  template <typename F>
  void ForEachSolverBody(F f);
  PhysVector4* RowArea() { return reinterpret_cast<PhysVector4*>(Base() + m_rowAreaOffset); }
  void IntegrateBodyVelocities();
  void WriteBackVelocities();
  void ApplyPositionCorrection();
  // What each of those does to one body (record i of the group).
  void SetUpBody(Collidable* c, uint32_t i);
  void CorrectBody(Collidable* c, uint32_t i);
  void WriteBackBody(Collidable* c, uint32_t i);
  // f(body, record) for the bodies of a coloured solver's body chunks
  // chunk, chunk + chunks, chunk + 2 chunks, ... (kChunkBodies each).
  template <typename F>
  void ForEachBodyOfChunk(uint32_t chunk, uint32_t chunks, F f);
  // A coloured island's bodies in chunks of kChunkBodies, on the team when
  // there is one: their records are their own, so any thread may take any
  // chunk with the same result.
  void RunBodyPhase(SolverPhaseKind kind);
  void IntegrateIslands();
  void CorrectPositions(uint32_t iterations, const PositionPass& pass);
  void Sweep(bool prepare, bool linearOnly);
  // The rows a sweep takes outside the colours (all of them when not
  // coloured), and whether it takes rows of a kind there.
  void SweepUncoloured(bool prepare, bool linearOnly);
  bool SweptUncoloured(uint32_t kind, bool position) const;
  // A coloured pass with helpers: its sweeps as runs of the team's phases.
  void RunPassOnTeam(uint32_t iterations, bool linearOnly);
  uint32_t* ColourWords(uint32_t offset) { return reinterpret_cast<uint32_t*>(Base() + offset); }
  void SweepColours(bool prepare, bool linearOnly, bool normalsOnly);
  // The slab of each bin of body places along the axis whose bins start
  // at low, scale bins a unit; returns the slab count (1: no slabs).
  uint32_t SlabTable(uint8_t slabOf[kSlabBins], uint32_t& axis, float& low, float& scale) const;
  static uint32_t SlabBin(float place, float low, float scale);
  // The wider of the two horizontal axes of places between lowest and
  // highest, its low end and the scale that spreads it over kSlabBins bins.
  static void BinAxis(const float lowest[2], const float highest[2], uint32_t& axis, float& low, float& scale);
  // Cuts the bodies into kRegionCount regions of about as many contact
  // pairs each, halving each part across its wider horizontal extent;
  // ends holds each pair's bodies' records (a | b << 16), weight room for
  // one word per body.
  void CutRegions(const uint32_t* ends, uint32_t pairs, uint32_t* weight);
  void RunPhase(const SolverPhase& phase);
  struct ColouredTables;
  static ColouredTables LayOutColouredTables(uint32_t records, uint32_t pairs);
  // The coloured tables' offsets from their layout (none: not coloured).
  void SetColouredTables(const ColouredTables& tables, uint32_t pairs);
};

// The record's size rounded to the buffer's 16-byte blocks.
inline constexpr uint32_t kIslandSolverRecordSize = (sizeof(IslandSolver) + 15) & ~15u;

// Counts per kind (added to counts) of an island's contact pairs and joints.
void CountContactRowsPatch(uint32_t counts[kRowKindCount], const Island& island);
void CountContactRowsPerPoint(uint32_t counts[kRowKindCount], const Island& island);
void CountJointRows(uint32_t counts[kRowKindCount], const Island& island);

// A movable body listed in the island at its own position: the solver
// moves it and indexes its records by that position.
bool IsIslandBody(const Collidable* body, const Island& island);

// Friction of two materials in contact.
float CombineFriction(float a, float b);

// The signed angle that turns v into u about axis.
float AngleAroundAxis(const PhysVector4& axis, const PhysVector4& u, const PhysVector4& v);

}  // namespace motion
