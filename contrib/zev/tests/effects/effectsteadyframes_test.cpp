#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/effectgeometry.h"
#include "effects/effectvisuals.h"
#include "engine/kernel/tests/failingallocator.h"

namespace {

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

  FailingAllocator counter(1 << 30);  // counts requests, refuses none
  uint32_t built = 0;
  for (uint32_t frame = 1; frame <= 40; ++frame) {
    bolt.Update(0.016f);
    lasso.Update(0.016f);
    built += zev::BuildLightning(*bolt.Lightning(), cam, ev.data()) == zev::ComputeEffectDrawCounts(bolt).vertexCount;
    built += zev::BuildLasso(*lasso.Lasso(), cam, ev.data()) == zev::ComputeEffectDrawCounts(lasso).vertexCount;
    zev::CreateRectangle(*rect.RectData());
    if (frame % 8 == 0) zev::KillRectangles(*rect.RectData(), -1, false);
    rect.Update(nullptr, 0.016f, 0);
    skid.SkidData()->position = {static_cast<float>(frame), 0, 0};
    zev::SkidUpdate(*skid.SkidData());
    skid.Update(nullptr, 0.016f, 0);
    zev::Zev_TRG::DrawCounts out;
    built += rect.BuildGeometry(frame, tv.data(), 64, idx.data(), 96, &out);
    if (frame > 1) built += skid.BuildGeometry(frame, tv.data(), 64, idx.data(), 96, &out);
  }
  EXPECT_EQ(counter.GetBudget(), 1 << 30);  // nothing was allocated
  // Bolt and lasso every frame; Rect except after the kills (no live
  // rectangle: nothing built); Skid from its second point on.
  EXPECT_EQ(built, 40u * 2 + (40u - 5u) + 39u);
}

}  // namespace
