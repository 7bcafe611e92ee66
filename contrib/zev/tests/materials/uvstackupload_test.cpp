#include "materials/uvstackupload.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../device/createdsupport.h"
#include "materials/uvmodifier.h"
#include "materials/uvmodifierstack.h"

namespace {

class StackUploadTest : public zevtest::CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    ASSERT_NE(Create(), nullptr);
  }
  const float* Register(uint32_t r) const { return d3d9::testing::State(m_D3D).vertexF[r]; }
};

TEST_F(StackUploadTest, StacksUploadTwoRowsEachFromRegister47RecomputedWhenAsked) {
  // Stack 0: a scrolling translation, recompute asked for.
  UVModifierStack scrolling;
  scrolling.Add("Zev_UVModifier_Translation");
  auto* move = static_cast<UVModifierTranslation*>(scrolling.modifiers[0]);
  move->offsetU = 0.5f;
  move->offsetV = 0.25f;
  move->translateFlags = 3;
  scrolling.stateFlags = UVModifierStack::kFlagRecompute;
  // Stack 1: rows written by its owner (an orientation) and marked valid:
  // uploaded as they are, its modifiers not consulted.
  UVModifierStack oriented;
  oriented.Add("Zev_UVModifier_Translation");
  const float turned[8] = {0, -1, 0, 1, 1, 0, 0, 0};
  std::memcpy(oriented.cachedTransform, turned, sizeof(turned));
  oriented.stateFlags = 0;
  UVModifierStack* stacks[3] = {&scrolling, nullptr, &oriented};

  zev::UploadStackTransforms(stacks, 3, 0, 2.0f, 1);
  const float expected[6][4] = {{1, 0, 0, 1.0f}, {0, 1, 0, 0.5f}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 1}, {1, 0, 0, 0}};
  for (uint32_t r = 0; r < 6; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(Register(47 + r)[c], expected[r][c]) << "register " << 47 + r;
  EXPECT_EQ(scrolling.stateFlags & UVModifierStack::kFlagRecompute, 0u);
  EXPECT_FLOAT_EQ(scrolling.cachedTransform[3], 1.0f);

  // Valid rows are not recomputed; a mode-1 stack is, at every use.
  zev::UploadStackTransforms(stacks, 1, 0, 2.0f, 2);
  EXPECT_FLOAT_EQ(Register(47)[3], 1.0f);
  scrolling.stateFlags = UVModifierStack::kFlagMode1;
  zev::UploadStackTransforms(stacks, 1, 0, 2.0f, 3);
  EXPECT_FLOAT_EQ(Register(47)[3], 2.0f);
  EXPECT_EQ(scrolling.stateFlags, UVModifierStack::kFlagMode1);

  // Stacks that leave the coordinates alone need no define.
  UVModifierStack plain;
  plain.stateFlags = UVModifierStack::kFlagRecompute;
  UVModifierStack* identity[2] = {&plain, nullptr};
  EXPECT_EQ(zev::UploadStackTransforms(identity, 2, 0, 1.0f, 4), 0u);
  EXPECT_FLOAT_EQ(Register(47)[0], 1.0f);
  EXPECT_FLOAT_EQ(Register(47)[3], 0.0f);
}

}  // namespace
