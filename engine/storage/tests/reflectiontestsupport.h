#pragma once
// A registrator and identifiable services of a test's own, bound for its
// length.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kernel/mem/allocatorinterface.h"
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

// Binds, for its lifetime, an allocator that forwards to the engine
// allocator and counts the blocks it handed out and not yet took back.
class CountingAllocator final : public mem::AllocatorInterface {
 public:
  CountingAllocator() : m_pReal(mem::GetAllocator()) { mem::g_AllocatorClassDescriptor.m_Instance = this; }
  ~CountingAllocator() override { mem::g_AllocatorClassDescriptor.m_Instance = m_pReal; }
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  int64_t GetLiveBlocks() const { return m_Live; }

  uint32_t GetKind() const override { return m_pReal->GetKind(); }
  com::ClassDescriptor* GetClassDescriptor() const override { return m_pReal->GetClassDescriptor(); }
  using AllocatorInterface::Alloc;
  using AllocatorInterface::AllocAligned;
  using AllocatorInterface::AllocTemp;
  using AllocatorInterface::Realloc;
  using AllocatorInterface::ReallocAligned;
  void* Alloc(size_t size, const char* f, uint32_t l, uintptr_t s) override { return Count(m_pReal->Alloc(size, f, l, s)); }
  void* Realloc(void* b, size_t size, const char* f, uint32_t l, uintptr_t s) override {
    if (b) --m_Live;
    return Count(m_pReal->Realloc(b, size, f, l, s));
  }
  void Free(void* b) override {
    if (b) --m_Live;
    m_pReal->Free(b);
  }
  void* AllocAligned(size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    return Count(m_pReal->AllocAligned(size, a, f, l, s));
  }
  void* ReallocAligned(void* b, size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    if (b) --m_Live;
    return Count(m_pReal->ReallocAligned(b, size, a, f, l, s));
  }
  void FreeAligned(void* b) override {
    if (b) --m_Live;
    m_pReal->FreeAligned(b);
  }
  void* AllocTemp(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    return Count(m_pReal->AllocTemp(size, f, l, s));
  }
  void FreeTemp(void* b) override {
    if (b) --m_Live;
    m_pReal->FreeTemp(b);
  }
  bool CheckHeap() override { return m_pReal->CheckHeap(); }
  void ClearStateFlag() override { m_pReal->ClearStateFlag(); }
  bool GetStateFlag() const override { return m_pReal->GetStateFlag(); }
  uint64_t GetUsedBytes() override { return m_pReal->GetUsedBytes(); }
  uint64_t GetPeakBytes() override { return m_pReal->GetPeakBytes(); }
  uint64_t GetTotalBytes() override { return m_pReal->GetTotalBytes(); }
  uint64_t GetAvailableBytes() override { return m_pReal->GetAvailableBytes(); }
  void Lock() override { m_pReal->Lock(); }
  void Unlock() override { m_pReal->Unlock(); }

 private:
  void* Count(void* block) {
    if (block) ++m_Live;
    return block;
  }
  mem::AllocatorInterface* m_pReal;
  int64_t m_Live = 0;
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

}  // namespace storagetest
