#pragma once
// A registrator and identifiable services of a test's own, bound for its
// length.
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/kernel/tests/failingallocator.h"
#include "storage/reflx/reflection.h"

namespace storagetest {

// Binds a registrator and identifiable services of the test's own for its
// length, and restores what was bound.
class Reflection {
 public:
  Reflection() : m_SavedRegistrator(reflx::g_pClassRegistrator.Get()), m_SavedServices(reflx::g_pIdentifiableServices.Get()) {
    reflx::g_pClassRegistrator.Set(&m_Registrator);
    reflx::g_pIdentifiableServices.Set(&m_Services);
  }
  ~Reflection() {
    reflx::g_pClassRegistrator.Set(m_SavedRegistrator);
    reflx::g_pIdentifiableServices.Set(m_SavedServices);
  }
  Reflection(const Reflection&) = delete;
  Reflection& operator=(const Reflection&) = delete;

  reflx::MemberDescriptor& Member(uint32_t cls, uint32_t hash, uint32_t type, uint32_t offset, uint32_t size,
                                  uint32_t element = 0, bool object = false) {
    m_Members.push_back(std::make_unique<reflx::MemberDescriptor>(
        reflx::MemberDescriptor{hash, type, offset, size, element, object, nullptr}));
    m_Registrator.AddMember(cls, m_Members.back().get());
    return *m_Members.back();
  }

  reflx::ClassRegistrator m_Registrator;
  reflx::IdentifiableServices m_Services;
  std::vector<std::unique_ptr<reflx::MemberDescriptor>> m_Members;

 private:
  com::Component* m_SavedRegistrator;
  com::Component* m_SavedServices;
};

// Reads `rounds` damaged copies of a stream (one to four flipped bits each,
// from a fixed seed) and returns how many reads failed. Any outcome but a
// fault or a leak is accepted.
template <class Read>
uint32_t ReadDamaged(const std::vector<uint8_t>& bytes, uint32_t seed, int rounds, Read read) {
  std::mt19937 random(seed);
  uint32_t failures = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> damaged = bytes;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    failures += read(damaged) ? 0 : 1;
  }
  return failures;
}

// Counts the engine allocator's blocks for a test's length (it never
// refuses one).
class CountingAllocator : public FailingAllocator {
 public:
  CountingAllocator() : FailingAllocator(INT_MAX) {}
};

}  // namespace storagetest
