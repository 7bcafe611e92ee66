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
uint32_t g_RandomState = 42;  // 17 bits, carried from one fill to the next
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
  for (uint32_t i = 0; i < kRandomTableSize; ++i) g_RandomTable[i] = static_cast<float>(FastRandom::Next()) * 7.6294527e-6f;
}

uint32_t FastRandom::Next() {
  g_RandomState = (g_RandomState * 3877u + 29573u) & 0x1FFFFu;
  return (g_RandomState >> 8) ^ g_RandomState;
}
uint32_t FastRandom::GetState() { return g_RandomState; }
void FastRandom::SetState(uint32_t state) { g_RandomState = state & 0x1FFFFu; }

float RandomFraction() {
  static std::atomic<uint32_t> s_Index{0};
  return g_RandomTable[s_Index.fetch_add(1, std::memory_order_relaxed) % kRandomTableSize];
}

}  // namespace mth
