#pragma once
// The video player library's allocation hook for tests and benchmarks:
// aligned blocks from the C library, counted. Bound by name for a scope:
//
//   ksvc::ScopedService<testsupport::video::TestVideoAllocator> hook("videoplayer::Allocator");
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "videoplayer/interfaces.h"

namespace testsupport::video {

class TestVideoAllocator final : public videoplayer::Allocator {
 public:
  static constexpr const char* kImplementationName = "testsupport::video::Allocator";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<TestVideoAllocator>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<videoplayer::Allocator>(this, id); }
  void* Alloc(size_t size, int32_t alignment, const char*, const char* function, int32_t line) override {
    const size_t align = alignment > 16 ? static_cast<size_t>(alignment) : 16;
    void* memory = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (!memory) return nullptr;
    m_Live.fetch_add(1, std::memory_order_relaxed);
    m_Allocs.fetch_add(1, std::memory_order_relaxed);
    if (function && m_KeepTags) m_Tags.push_back(std::string(function) + ":" + std::to_string(line));
    return memory;
  }
  void Free(void* memory) override {
    if (!memory) return;
    m_Live.fetch_sub(1, std::memory_order_relaxed);
    std::free(memory);
  }

  // Blocks not freed yet, and every allocation so far.
  std::atomic<int32_t> m_Live{0};
  std::atomic<uint64_t> m_Allocs{0};
  // The function text and line of tagged requests (off: nothing recorded).
  bool m_KeepTags = true;
  std::vector<std::string> m_Tags;
};

}  // namespace testsupport::video
