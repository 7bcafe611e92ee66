#include "kernel/math/tables.h"

#include <atomic>
#include <cmath>

#include "kernel/math/transform.h"
#include "tollix/math/hash.h"

namespace mth {

float g_SineTable[kSineTableSize];
uint32_t g_CrcTable[256];
float g_RandomTable[kRandomTableSize];
Matrix44 g_IdentityMatrix;

namespace {
// Both are shared by every thread that draws (particle workers, the render
// thread, scripts): the state advances by compare-and-swap, the index by an
// atomic add, so concurrent draws never lose a step or tear a value.
std::atomic<uint32_t> g_RandomState{42};  // 17 bits, carried from one fill to the next
std::atomic<uint32_t> g_RandomIndex{0};

std::atomic<uint32_t> g_WideState{1};

uint32_t StepWide(uint32_t state) { return state * 1103515245u + 12345u; }
}  // namespace

void InitTables() {
  g_IdentityTransform.SetIdentity();
  g_IdentityMatrix.SetIdentity();
  Tollix::Hash::BuildCrcTable(0x04C11DB7u, g_CrcTable);
  for (uint32_t i = 0; i < kSineTableSize; ++i) g_SineTable[i] = std::sin(static_cast<float>(i) * 0.0061359233f);
  FillRandomTable();
}

uint32_t SineTableIndex(float angle) {
  // Half away from zero; an angle too large for an index (or NaN) gives 0.
  const double k = std::round(static_cast<double>(angle * 162.97466f));
  if (!(std::fabs(k) < 9.0e15)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(k) & (kSineTableSize - 1));
}

float TableSin(float angle) { return g_SineTable[SineTableIndex(angle)]; }

void FillRandomTable() {
  for (uint32_t i = 0; i < kRandomTableSize; ++i) g_RandomTable[i] = FastRandom::NextFloat();
}

uint32_t FastRandom::Next() {
  uint32_t state = g_RandomState.load(std::memory_order_relaxed);
  uint32_t next = Advance(state);
  while (!g_RandomState.compare_exchange_weak(state, next, std::memory_order_relaxed)) next = Advance(state);
  return Output(next);
}
float FastRandom::NextFloat() { return Fraction(Next()); }
uint32_t FastRandom::GetState() { return g_RandomState.load(std::memory_order_relaxed); }
void FastRandom::SetState(uint32_t state) { g_RandomState.store(state & 0x1FFFFu, std::memory_order_relaxed); }

uint32_t WideRandom::Next() {
  uint32_t state = g_WideState.load(std::memory_order_relaxed);
  uint32_t next = StepWide(state);
  while (!g_WideState.compare_exchange_weak(state, next, std::memory_order_relaxed)) next = StepWide(state);
  return (next >> 16) & kMax;
}
uint32_t WideRandom::GetState() { return g_WideState.load(std::memory_order_relaxed); }
void WideRandom::SetState(uint32_t state) { g_WideState.store(state, std::memory_order_relaxed); }

float RandomFraction() {
  return g_RandomTable[g_RandomIndex.fetch_add(1, std::memory_order_relaxed) % kRandomTableSize];
}

float RandomRange(float a, float b) { return a + (b - a) * RandomFraction(); }

uint32_t GetRandomIndex() { return g_RandomIndex.load(std::memory_order_relaxed) % kRandomTableSize; }

void ResetRandom(uint32_t state, uint32_t index) {
  FastRandom::SetState(state);
  g_RandomIndex.store(index % kRandomTableSize, std::memory_order_relaxed);
}

}  // namespace mth
