// One lighting set-up shared by the draw instances of a particle visual's
// generators.
#include <gtest/gtest.h>

#include <cstring>

#include "device/drawrecords.h"
#include "effects/particlegenerator.h"
#include "effects/particlevisual.h"
#include "lighting/forwardlighting.h"
#include "visuals/visualinstance.h"

namespace {

using zev::DrawInstance;
using zev::ForwardLighting;
using zev::ForwardLightingBlock;
using zev::ParticleGenerator;
using zev::Zev_PARticule;

// With no lights a computed count is 0, so a count that still reads 0xAB shows that nothing has
// written the block.
constexpr uint8_t kPoison = 0xAB;

// Three generators (the middle entry empty) drawing through two draw
// instances with room for the lights' block, both filled with a marker.
class ParticleLighting : public ::testing::Test {
 protected:
  zev::DrawRecordPools m_Pools;  // the test's records' pools
  void SetUp() override {
    m_Instance.m_Matrix.SetIdentity();
    m_Instance.mu32_DisplayFlags |= 1u << 29;  // drawn with forward lighting
    ASSERT_TRUE(m_Visual.ResizeEmitters(3));
    m_Visual.emitters[0] = &m_A;
    m_Visual.emitters[2] = &m_B;
    ASSERT_TRUE(m_Instance.AllocDrawInstances(2));
    for (uint32_t i = 0; i < 2; ++i) {
      DrawInstance* d = DrawInstance::Acquire(&m_Pools, nullptr, 0, 0, 0, ForwardLighting::kBlockRegisters, 0, 0, false,
                                              false, false);
      ASSERT_NE(d, nullptr);
      d->Touch();
      m_Instance.SetExtraInstance(d, i);
      std::memset(ForwardLighting::BlockOf(d), kPoison, sizeof(ForwardLightingBlock));
    }
  }
  // Slots follow the order of SetExtraInstance in SetUp. The pointer reaches the block in place,
  // so what the visual writes later is seen by calling this again or through the same pointer.
  ForwardLightingBlock* Block(uint32_t slot) { return ForwardLighting::BlockOf(m_Instance.GetDrawInstance(slot)); }

  ForwardLighting m_Lighting;
  Zev_PARticule m_Visual;
  ParticleGenerator m_A{&m_Visual}, m_B{&m_Visual};
  VisualInstance m_Instance;
};

TEST_F(ParticleLighting, TheFirstCurrentDrawInstanceIsLitAndTheOthersCopyIt) {
  Zev_PARticule::SharedLighting shared;
  shared.lighting = &m_Lighting;
  // The 1 is the frame argument that lets the sharing happen; the other test passes 0 in its first
  // row and gets no source.
  m_Visual.ShareLighting(&m_Instance, 1, shared);
  ASSERT_EQ(shared.lights, m_Instance.GetDrawInstance(0));
  EXPECT_EQ(Block(0)->mu8_Counts[0], 0) << "computed: no lights here";
  EXPECT_EQ(Block(1)->mu8_Counts[0], kPoison) << "computed once only";
  EXPECT_EQ(m_Instance.GetDrawInstance(0)->mu8_ConstantCount, ForwardLighting::kBlockRegisters);
  // Slot 0 is the source itself, so the loop also checks that copying a block onto itself leaves
  // it whole. Slot 1 has to lose its marker here and match byte for byte.
  for (uint32_t slot = 0; slot < 2; ++slot) m_Visual.CopySharedLighting(&m_Instance, slot, shared);
  EXPECT_EQ(std::memcmp(Block(0), Block(1), sizeof(ForwardLightingBlock)), 0);
}

TEST_F(ParticleLighting, NothingOutsideTheFramesPassForUnlitInstancesOrFromStaleDrawInstances) {
  struct Case {
    const char* name;
    uintptr_t frameArg;
    bool forward, firstStale;
    int source;  // -1: none
  };
  const Case cases[] = {
      {"not the frame's own pass", 0, true, false, -1},
      {"not forward lit", 1, false, false, -1},
      {"last frame's first draw instance", 1, true, true, 1},
  };
  // The rows share one instance, so the flags with bit 29 set are kept here and each row derives
  // its own from them.
  const uint32_t flags = m_Instance.mu32_DisplayFlags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Instance.mu32_DisplayFlags = c.forward ? flags : flags & ~(1u << 29);
    DrawInstance* first = m_Instance.GetDrawInstance(0);
    // A stamp one behind the current one makes slot 0 stale, so in the last row the search passes
    // over it and takes slot 1.
    first->mu32_Stamp = c.firstStale ? zev::GetDrawStamp() - 1 : zev::GetDrawStamp();
    Zev_PARticule::SharedLighting shared;
    shared.lighting = &m_Lighting;
    m_Visual.ShareLighting(&m_Instance, c.frameArg, shared);
    EXPECT_EQ(shared.lights, c.source < 0 ? nullptr : m_Instance.GetDrawInstance(c.source));
    // In the first two rows lights is null and there is nothing to copy. In the last row it is
    // slot 1, yet slot 0 keeps its marker, because a stale draw instance is no target for the copy
    // either.
    m_Visual.CopySharedLighting(&m_Instance, 0, shared);
    EXPECT_EQ(Block(0)->mu8_Counts[0], kPoison) << "untouched";
  }
}

}  // namespace
