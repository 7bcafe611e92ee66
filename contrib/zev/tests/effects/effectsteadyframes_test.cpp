#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/effectgeometry.h"
#include "effects/effectvisuals.h"
#include "kernel/mem/allocatorinterface.h"

namespace {

// Forwards to the bound allocator and counts the allocations made through it.
class EffAllocCounter : public mem::AllocatorInterface {
 public:
  EffAllocCounter() : m_pReal(mem::GetAllocator()) { mem::g_AllocatorClassDescriptor.m_Instance = this; }
  ~EffAllocCounter() override { mem::g_AllocatorClassDescriptor.m_Instance = m_pReal; }
  EffAllocCounter(const EffAllocCounter&) = delete;
  EffAllocCounter& operator=(const EffAllocCounter&) = delete;

  uint32_t allocations = 0;

  uint32_t GetKind() const override { return m_pReal->GetKind(); }
  com::ClassDescriptor* GetClassDescriptor() const override { return m_pReal->GetClassDescriptor(); }
  using AllocatorInterface::Alloc;
  using AllocatorInterface::AllocAligned;
  using AllocatorInterface::AllocTemp;
  using AllocatorInterface::Realloc;
  using AllocatorInterface::ReallocAligned;
  void* Alloc(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->Alloc(size, f, l, s);
  }
  void* Realloc(void* b, size_t size, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->Realloc(b, size, f, l, s);
  }
  void Free(void* b) override { m_pReal->Free(b); }
  void* AllocAligned(size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->AllocAligned(size, a, f, l, s);
  }
  void* ReallocAligned(void* b, size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->ReallocAligned(b, size, a, f, l, s);
  }
  void FreeAligned(void* b) override { m_pReal->FreeAligned(b); }
  void* AllocTemp(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->AllocTemp(size, f, l, s);
  }
  void FreeTemp(void* b) override { m_pReal->FreeTemp(b); }
  bool CheckHeap() override { return true; }
  void ClearStateFlag() override {}
  bool GetStateFlag() const override { return true; }
  uint64_t GetUsedBytes() override { return m_pReal->GetUsedBytes(); }
  uint64_t GetPeakBytes() override { return m_pReal->GetPeakBytes(); }
  uint64_t GetTotalBytes() override { return m_pReal->GetTotalBytes(); }
  uint64_t GetAvailableBytes() override { return m_pReal->GetAvailableBytes(); }
  void Lock() override { m_pReal->Lock(); }
  void Unlock() override { m_pReal->Unlock(); }

 private:
  mem::AllocatorInterface* m_pReal;
};

// Once set up, frames of update and build allocate nothing: vertices go
// straight into the caller's memory and the point arrays and pools are
// kept from frame to frame.
TEST(EffectSteadyFrames, UpdatesAndBuildsAllocateNothing) {
  zev::EffectElement bolt, lasso;
  bolt.effectFlags = lasso.effectFlags = 1;
  ASSERT_TRUE(bolt.SetElementKind(zev::kEffectLightning));
  ASSERT_TRUE(lasso.SetElementKind(zev::kEffectLasso));
  bolt.Update(0.0f);
  bolt.ApplyToRenderSide();
  lasso.ApplyToRenderSide();
  zev::Zev_TRG rect, skid;
  ASSERT_TRUE(rect.SetTrailKind(zev::kTrailRect));
  ASSERT_TRUE(skid.SetTrailKind(zev::kTrailSkid));
  rect.RectData()->capacity = 16;
  skid.SkidData()->capacity = 16;
  rect.ApplyToRenderSide();
  skid.ApplyToRenderSide();
  zev::SkidStartStop(*skid.SkidData(), 1);
  std::vector<zev::EffectVertex> ev(256);
  std::vector<zev::TrailVertex> tv(64);
  std::vector<uint16_t> idx(96);
  zev::EffectCamera cam;
  cam.position = {1, 2, 3};

  EffAllocCounter counter;
  uint32_t built = 0;
  for (uint32_t frame = 1; frame <= 40; ++frame) {
    bolt.Update(0.016f);
    lasso.Update(0.016f);
    built += zev::BuildLightning(*bolt.Lightning(), cam, ev.data()) == zev::ComputeEffectDrawCounts(bolt).vertexCount;
    built += zev::BuildLasso(*lasso.Lasso(), cam, ev.data()) == zev::ComputeEffectDrawCounts(lasso).vertexCount;
    zev::CreateRectangle(*rect.RectData());
    if (frame % 8 == 0) zev::KillRectangles(*rect.RectData(), -1, false);
    rect.Update(nullptr, 0.016f);
    skid.SkidData()->position = {static_cast<float>(frame), 0, 0};
    zev::SkidUpdate(*skid.SkidData());
    skid.Update(nullptr, 0.016f);
    zev::Zev_TRG::DrawCounts out;
    built += rect.BuildGeometry(frame, tv.data(), 64, idx.data(), 96, &out);
    if (frame > 1) built += skid.BuildGeometry(frame, tv.data(), 64, idx.data(), 96, &out);
  }
  EXPECT_EQ(counter.allocations, 0u);
  // Bolt and lasso every frame; Rect except after the kills (no live
  // rectangle: nothing built); Skid from its second point on.
  EXPECT_EQ(built, 40u * 2 + (40u - 5u) + 39u);
}

}  // namespace
