// The render state sends the host only what changed: colours folded with
// non-negative multipliers, the full transform once one is negative, one
// binding for texture or ramp, blend codes, and nothing for a still frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plyx/core/render/renderstate.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

// The port records the host calls and the state remembers what it has sent. Both are new for each
// test, so a test's first Apply finds nothing sent yet. Tests clear the log between steps to see
// only what the next calls add.
class RenderStateTest : public ::testing::Test {
 protected:
  testsupport::TestHost host;
  RenderState state;
  size_t Count(const char* name) { return host.port.CallsNamed(name).size(); }
  // Gives the arguments of the latest call of that name, or an empty vector when none was
  // recorded, so indexing the result needs a call to be there.
  std::vector<int64_t> Last(const char* name) {
    const auto calls = host.port.CallsNamed(name);
    return calls.empty() ? std::vector<int64_t>{} : calls.back().args;
  }
  // One frame of a node with a solid fill under a colour transform.
  void DrawSolid(uint32_t rgba, const ColorTransform& ct, int32_t blend = 0) {
    // The setters only note what is wanted; Apply compares it with what the host has and makes the
    // calls.
    state.SetBlend(blend);
    state.SetColorTransform(ct);
    state.SetColor(rgba);
    state.Apply(&host.context);
  }
};

TEST_F(RenderStateTest, AStillFrameSendsNothingAfterTheFirst) {
  ColorTransform ct;
  DrawSolid(0xFF0000FFu, ct);
  EXPECT_EQ(Count("SetColor"), 1u);
  EXPECT_EQ(Count("SetColorTransform"), 1u) << "the first apply sends everything";
  EXPECT_EQ(Last("SetColor"), (std::vector<int64_t>{0xFF, 0, 0, 0xFF}));
  host.port.ClearCalls();
  for (int frame = 0; frame < 3; ++frame) DrawSolid(0xFF0000FFu, ct);
  EXPECT_TRUE(host.port.Calls().empty()) << "no host call for what the host already has";
}

TEST_F(RenderStateTest, MultipliersFoldIntoTheColourUntilOneIsNegative) {
  ColorTransform ct;
  DrawSolid(0xFF0000FFu, ct);
  DrawSolid(0xFF0000FFu, ct);
  EXPECT_EQ(Count("SetColor"), 1u) << "two fills of one colour: one call";
  host.port.ClearCalls();

  ct.channels[1].multiplier = 128;  // red
  DrawSolid(0xFF0000FFu, ct);
  EXPECT_EQ(Count("SetColorTransform"), 0u) << "a non-negative multiplier is folded";
  // Red is 255 x 128 / 256 = 127.5, cut to 0x7F.
  EXPECT_EQ(Last("SetColor"), (std::vector<int64_t>{0x7F, 0, 0, 0xFF}));
  host.port.ClearCalls();

  // Red stays at 128 from the step above, so the full transform has to carry both multipliers.
  ct.channels[2].multiplier = -256;  // green
  DrawSolid(0xFF0000FFu, ct);
  ASSERT_EQ(Count("SetColorTransform"), 1u) << "a negative one needs the full transform";
  const std::vector<int64_t> t = Last("SetColorTransform");
  // The multiplier of channel n is argument 2n: red, channel 1, at 2 and green, channel 2, at 4.
  EXPECT_EQ(t[2], 128) << "red multiplier as it is";
  EXPECT_EQ(t[4], -256);
  // The host now multiplies by the transform itself, so the folded 0x7F must be replaced by 0xFF,
  // or red would be halved twice.
  EXPECT_EQ(Last("SetColor"), (std::vector<int64_t>{0xFF, 0, 0, 0xFF})) << "the colour unfolded";
  EXPECT_GE(Count("FlushPrimitives"), 1u);
  host.port.ClearCalls();

  // Back to non-negative: the transform's multipliers go back to 1.0 and
  // the folded colour is sent.
  ct.channels[2].multiplier = 256;
  DrawSolid(0xFF0000FFu, ct);
  ASSERT_EQ(Count("SetColorTransform"), 1u);
  EXPECT_EQ(Last("SetColorTransform")[2], 256);
  EXPECT_EQ(Last("SetColor"), (std::vector<int64_t>{0x7F, 0, 0, 0xFF}));
}

TEST_F(RenderStateTest, BlendCodes) {
  struct Case {
    uint8_t blend;
    int32_t code;
  };
  // 0 and 1 share code 0, and 255 is held to 14. While 2, 14 and 15 give one less, 7, 8 and 9 give
  // 8, 6 and 7, so a plain subtraction would not do.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{7, 8}, Case{8, 6}, Case{9, 7}, Case{14, 13},
                        Case{15, 14}, Case{255, 14}}) {
    EXPECT_EQ(RenderState::BlendCode(c.blend), c.code) << int(c.blend);
  }
  ColorTransform ct;
  DrawSolid(0xFFFFFFFFu, ct, RenderState::BlendCode(8));
  // The blend code travels as the last argument of the colour transform call.
  EXPECT_EQ(Last("SetColorTransform").back(), 6) << "add reaches the host as 6";
  host.port.ClearCalls();
  DrawSolid(0xFFFFFFFFu, ct, RenderState::BlendCode(8));
  EXPECT_EQ(Count("SetColorTransform"), 0u);
}

TEST_F(RenderStateTest, TextureAndRampShareOneBinding) {
  int texture = 0, ramp = 0;
  // Sends the initial state first, so that the cleared log shows only what texture and ramp add.
  state.Apply(&host.context);
  host.port.ClearCalls();
  state.SetTexture(&texture, true, 1, false);
  state.SetRamp(&ramp, 257);
  state.Apply(&host.context);
  EXPECT_EQ(Count("SetTexture"), 0u) << "the ramp replaced the texture before it was sent";
  ASSERT_EQ(Count("SetRamp"), 1u);
  EXPECT_EQ(Last("SetRamp")[1], 257);
  EXPECT_EQ(Count("SetTextureAddressing"), 0u) << "clamping is sent only while addressing is allowed";
  // Addressing and smoothing are allowed separately; only addressing is switched on here.
  state.SetAllowAddressing(true);
  state.SetTexture(&texture, true, 1, true);
  state.Apply(&host.context);
  EXPECT_EQ(Last("SetTexture")[0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(&texture)));
  EXPECT_EQ(Last("SetTexture")[1], 0) << "smoothing only while allowed";
  EXPECT_EQ(Last("SetTextureAddressing"), (std::vector<int64_t>{1, 1}));
  // A solid colour unbinds the texture.
  host.port.ClearCalls();
  state.SetColor(0xFF00FF00u);
  state.Apply(&host.context);
  EXPECT_EQ(Last("SetTexture")[0], 0);
}

TEST_F(RenderStateTest, MaskTestFollowsTheWantedMode) {
  int chain = 0;
  state.SetMaskWanted(true);
  state.Apply(&host.context);
  EXPECT_EQ(Count("EnableMaskTest"), 1u);
  // SetCurrentMask calls the host at once instead of waiting for Apply. It turns the applied mode
  // off while the wanted mode stays on.
  state.SetCurrentMask(&host.context, &chain);
  EXPECT_EQ(Count("DisableMaskTest"), 1u) << "a different chain disables the test first";
  state.SetCurrentMask(&host.context, &chain);
  EXPECT_EQ(Count("DisableMaskTest"), 1u) << "the same chain is not redrawn";
  // The applied mode is already off, so this Apply has nothing to change and the chain is kept.
  // Only a real switch from on to off, as in the last Apply below, forgets it.
  state.SetMaskWanted(false);
  state.Apply(&host.context);
  EXPECT_EQ(state.CurrentMask(), &chain) << "the applied mode was already off";
  state.SetMaskWanted(true);
  state.Apply(&host.context);
  state.SetMaskWanted(false);
  state.Apply(&host.context);
  EXPECT_EQ(Count("DisableMaskTest"), 2u);
  EXPECT_EQ(state.CurrentMask(), nullptr);
}

}  // namespace
}  // namespace plyx
