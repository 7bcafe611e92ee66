#include "storage/math/randomseed.h"

#include <cmath>
#include <cstring>

namespace mth {

com::ClassDescriptor g_RandomSeedImplementationDescriptor =
    com::MakeDescriptor<RandomSeedImplementation>("mth::RandomSeedImplementation");
com::InterfacePointer<RandomSeedInterface> g_pRandomSeed("mth::RandomSeedInterface");

namespace {

// The arithmetic right shift of the tempering.
uint32_t SignedShiftRight(uint32_t y, int bits) { return static_cast<uint32_t>(static_cast<int32_t>(y) >> bits); }

}  // namespace

RandomSeedImplementation::RandomSeedImplementation() {
  Seed(1);
  Twist();
}

com::ClassDescriptor* RandomSeedImplementation::GetClassDescriptor() const { return &g_RandomSeedImplementationDescriptor; }

void RandomSeedImplementation::Seed(uint32_t seed) {
  m_State[0] = seed;
  for (uint32_t i = 1; i < kStateSize; ++i) m_State[i] = 1812433253u * (m_State[i - 1] ^ (m_State[i - 1] >> 30)) + i;
  m_Index = 0;
}

void RandomSeedImplementation::Twist() {
  for (uint32_t i = 0; i < kStateSize; ++i) {
    const uint32_t v = (m_State[i] & 0x80000000u) | (m_State[(i + 1) % kStateSize] & 0x7FFFFFFFu);
    m_State[i] = m_State[(i + 397) % kStateSize] ^ (v >> 1) ^ ((v & 1u) ? 0x9908B0DFu : 0u);
  }
}

uint32_t RandomSeedImplementation::Next() {
  if (m_Index == 0) Twist();
  uint32_t y = m_State[m_Index];
  m_Index = (m_Index + 1) % kStateSize;
  y ^= SignedShiftRight(y, 11);
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= SignedShiftRight(y, 18);
  return y;
}

void RandomSeedImplementation::SaveState(uint32_t* destination) { std::memcpy(destination, m_State, sizeof m_State); }
void RandomSeedImplementation::LoadState(const uint32_t* source) { std::memcpy(m_State, source, sizeof m_State); }

uint32_t RandomSeedImplementation::RandomInt(uint32_t low, uint32_t high) {
  const uint32_t y = Next();
  // An empty or reversed range has no modulus: it gives its low end.
  return high > low ? low + y % (high - low) : low;
}

float RandomSeedImplementation::RandomFloat(float low, float high) {
  // The arithmetic last shift clears the output's top bit, so y / 2^31 lies
  // in [0, 1). Computed in double, and a float result that rounds up to
  // high is moved just below it.
  const double u = static_cast<double>(Next()) / 2147483648.0;
  const float value = static_cast<float>(static_cast<double>(low) + (static_cast<double>(high) - low) * u);
  return value < high ? value : std::nextafter(high, low);
}

}  // namespace mth

namespace blackboard {

com::ClassDescriptor g_UtilsImplementationDescriptor = com::MakeDescriptor<UtilsImplementation>("blackboard::UtilsImplementation");

com::ClassDescriptor* UtilsImplementation::GetClassDescriptor() const { return &g_UtilsImplementationDescriptor; }

}  // namespace blackboard
