/*
 * Checks effect and trail visuals without a device, from class lookup to filled vertex arrays.
 * Parameters reach a visual as command records passed to Execute, or are set directly on its
 * records. Kind and capacity are chosen first, and ApplyToRenderSide then makes them visible to
 * the render-side calls that count and build geometry. The last test copies visuals that already
 * hold state and checks what the copy takes over and what it makes anew.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/frame/visualmanager.h"
#include "effects/effectvisuals.h"
#include "visuals/visualclass.h"

namespace {

using zev::Zev_EFFects;
using zev::Zev_TRG;

TEST(EffectVisuals, ClassesAndConstants) {
  zev::Zev_VisualManager visuals;
  EXPECT_EQ(visuals.FindVisualClass("Zev_EFFects"), &zev::EffectVisualClass::s_Class);
  EXPECT_EQ(visuals.FindVisualClass("Zev_TRG"), &zev::TrailVisualClass::s_Class);
  Visual* fx = zev::EffectVisualClass::s_Class.Create();
  Visual* trail = zev::TrailVisualClass::s_Class.Create();
  ASSERT_NE(fx, nullptr);
  ASSERT_NE(trail, nullptr);
  // No material list: the flags of a visual without materials.
  EXPECT_EQ(fx->GetMaterialFlags(nullptr, nullptr), 0x60u);
  EXPECT_EQ(trail->GetMaterialFlags(nullptr, nullptr), 0x60u);
  EXPECT_EQ(fx->GetEffectKind(), 8u);
  EXPECT_EQ(trail->GetEffectKind(), 9u);
  EXPECT_EQ(fx->UpdateVertexFormat(), 11u);
  EXPECT_EQ(trail->UpdateVertexFormat(), 59u);
  EXPECT_EQ(fx->IsAnimated(), 1u);
  delete fx;
  delete trail;
}

// Execute returns 1 for a record it ran and 0 for one it refused, so each step checks both the
// answer and the value that arrived in the lightning element.
TEST(EffectVisuals, PostedRecordsRunTheSetters) {
  Zev_EFFects fx;
  ASSERT_TRUE(fx.element.SetElementKind(zev::kEffectLightning));
  const int32_t count = 11;
  zev::EffectCommand c = zev::MakeEffectCommand(&fx, Zev_EFFects::kCmdInt, 100, &count, 4);
  // The size covers the whole record and not just the payload: 4 bytes of payload still give 32.
  // The 24 set further down is therefore too short.
  EXPECT_EQ(c.header.m_Size, 32);
  EXPECT_EQ(fx.Execute(&c.header), 1u);
  EXPECT_EQ(fx.element.GetIntParameter(100), 11);
  const mth::Vector3 b(1, 2, 3);
  c = zev::MakeEffectCommand(&fx, Zev_EFFects::kCmdVector, 101, &b, 12);
  EXPECT_EQ(fx.Execute(&c.header), 1u);
  EXPECT_EQ(fx.element.Lightning()->t_B, b);
  // A record of another phase, or a short one, is not run.
  c.header.m_Kind = 1;
  EXPECT_EQ(fx.Execute(&c.header), 0u);
  // The kind goes back to the accepted 0 first, so that only the short size can explain the second
  // refusal.
  c.header.m_Kind = 0;
  c.header.m_Size = 24;
  EXPECT_EQ(fx.Execute(&c.header), 0u);
}

// Builds one command with a 4-byte payload and runs it at once. The result of Execute is dropped,
// so callers must judge a command by the state it leaves behind.
void TrgRun(Zev_TRG& t, uint32_t op, uint32_t code = 0, uint32_t value = 0) {
  zev::EffectCommand c = zev::MakeEffectCommand(&t, op, code, &value, 4);
  t.Execute(&c.header);
}

TEST(TrailVisual, CommandsOfAnotherKindAreIgnored) {
  Zev_TRG t;
  ASSERT_TRUE(t.SetTrailKind(zev::kTrailRect));
  t.RectData()->capacity = 4;
  t.ApplyToRenderSide();
  zev::EffectCommand skid = zev::MakeEffectCommand(&t, Zev_TRG::kCmdSkidUpdate, 0, nullptr, 0);
  EXPECT_EQ(t.Execute(&skid.header), 0u);
  // A skid command sent to a rectangle trail has to leave the pool alone; the live count of 2
  // below comes from the two create commands only.
  TrgRun(t, Zev_TRG::kCmdSkidStartStop, 1);
  TrgRun(t, Zev_TRG::kCmdRectCreate);
  // Parameter 13 becomes 42 between the two creations, so the rectangles differ in it. The kill
  // carrying 42 then takes away one of them, and the live count falls from 2 to 1.
  TrgRun(t, Zev_TRG::kCmdInt, 13, 42);
  TrgRun(t, Zev_TRG::kCmdRectCreate);
  EXPECT_EQ(t.RectData()->liveCount, 2u);
  TrgRun(t, Zev_TRG::kCmdRectKill, 42, 1);
  EXPECT_EQ(t.RectData()->liveCount, 1u);
  TrgRun(t, Zev_TRG::kCmdInt, 2, 5);
  EXPECT_EQ(t.GetWordParam(2), 5);
  EXPECT_EQ(t.GetWordParam(11), 4);
}

TEST(TrailVisual, CapacitiesByKind) {
  Zev_TRG t;
  ASSERT_TRUE(t.SetTrailKind(zev::kTrailRect));
  t.RectData()->capacity = 10;
  t.ApplyToRenderSide();
  // The unqualified call compiles through argument-dependent lookup, as only two names of zev are
  // brought in above.
  CreateRectangle(*t.RectData());
  Zev_TRG::DrawCounts c = t.ComputeDrawCounts();
  // Capacities follow the pool and counts follow the live rectangles, at 4 vertices and 6 indices
  // each: 10 x 4 = 40 and 10 x 6 = 60, against 4 and 6 for the single live one.
  EXPECT_EQ(c.vertexCapacity, 40u);
  EXPECT_EQ(c.indexCapacity, 60u);
  EXPECT_EQ(c.vertexCount, 4u);
  EXPECT_EQ(c.indexCount, 6u);
  EXPECT_EQ(c.dynamicIndices, 0u);

  ASSERT_TRUE(t.SetTrailKind(zev::kTrailSkid));
  // Swapped on the game side, not yet applied: the render side reads nothing.
  EXPECT_EQ(t.renderKind, 0u);
  EXPECT_EQ(t.ComputeDrawCounts().vertexCapacity, 0u);
  t.SkidData()->capacity = 10;
  t.ApplyToRenderSide();
  c = t.ComputeDrawCounts();
  EXPECT_EQ(c.vertexCapacity, 40u);
  EXPECT_EQ(c.indexCapacity, 60u);
  // No point was added to the skid trail, yet the vertex count is the full 10 x 4 = 40: unlike for
  // rectangles, it follows the capacity here.
  EXPECT_EQ(c.vertexCount, 40u);
  EXPECT_EQ(c.triangleCount, 60u);
  EXPECT_EQ(c.dynamicIndices, 1u);
}

TEST(TrailVisual, BuildsOncePerFrameAndOnlyWithLiveElements) {
  Zev_TRG t;
  ASSERT_TRUE(t.SetTrailKind(zev::kTrailSkid));
  t.SkidData()->capacity = 8;
  t.ApplyToRenderSide();
  // The arrays fit the whole capacity of 8 at 4 vertices and 6 indices each: 32 and 48.
  std::vector<zev::TrailVertex> v(32);
  std::vector<uint16_t> idx(48);
  Zev_TRG::DrawCounts out;
  EXPECT_EQ(t.BuildGeometry(1, v.data(), 32, idx.data(), 48, &out), 0u);  // no point
  TrgRun(t, Zev_TRG::kCmdSkidStartStop, 1);
  TrgRun(t, Zev_TRG::kCmdSkidUpdate);
  EXPECT_EQ(t.BuildGeometry(1, v.data(), 32, idx.data(), 48, &out), 0u);  // one point
  // The position moves to (3, 0, 0) before the second update, so the strip gets two separate
  // points. They span one quad, hence 4 vertices and 6 indices.
  const mth::Vector3 p(3, 0, 0);
  zev::EffectCommand c = zev::MakeEffectCommand(&t, Zev_TRG::kCmdVector, 20, &p, 12);
  t.Execute(&c.header);
  TrgRun(t, Zev_TRG::kCmdSkidUpdate);
  ASSERT_EQ(t.BuildGeometry(1, v.data(), 32, idx.data(), 48, &out), 1u);
  EXPECT_EQ(out.vertexCount, 4u);
  EXPECT_EQ(out.indexCount, 6u);
  EXPECT_EQ(t.BuildGeometry(1, v.data(), 32, idx.data(), 48, &out), 0u);  // same frame
  EXPECT_EQ(t.BuildGeometry(2, v.data(), 32, idx.data(), 48, &out), 1u);
  // Frames 10 and 13 have not been built before, so the buffer mode alone causes the refusal and
  // not the once-per-frame rule.
  for (uint8_t mode : {0, 3}) {
    t.bufferMode = mode;
    EXPECT_EQ(t.BuildGeometry(10 + mode, v.data(), 32, idx.data(), 48, &out), 0u);
  }
  // The mode leaves the refusing value 3 and frame 20 is new, which leaves the cleared strip as
  // the reason that nothing is built.
  TrgRun(t, Zev_TRG::kCmdSkidClear);
  t.bufferMode = 2;
  EXPECT_EQ(t.BuildGeometry(20, v.data(), 32, idx.data(), 48, &out), 0u);
}

// A copy shows itself through its own instance, placed at the origin with
// the source's sort layer, and owns its element or trail record: points and
// pools are its own (a shared one would be freed twice), a trail's pool
// starts empty.
TEST(EffectVisuals, CopiesOwnTheirRecordsAndCarryTheirOwnInstance) {
  // The sources are moved away from the origin, as a copy that wrongly took over the matrix could
  // not be told from a correct one otherwise.
  mth::Matrix44 moved = mth::Matrix44::Identity();
  moved.SetRow3(3, mth::Vector3(4.0f, 5.0f, 6.0f));

  Zev_EFFects fx;
  EXPECT_EQ(fx.effectInstance.m_Visual, &fx);
  EXPECT_EQ(fx.effectInstance.mu32_DisplayFlags, 0x14E4231u);
  EXPECT_EQ(fx.effectInstance.m_SortLayer, 3u);
  ASSERT_TRUE(fx.element.SetElementKind(zev::kEffectLightning));
  fx.element.SetIntParameter(100, 15);
  fx.element.ApplyToRenderSide();
  fx.Update(nullptr, 0.0f, 0);
  // Differs from the initial 3, so a 5 in the copy can only come from the source.
  fx.effectInstance.m_SortLayer = 5;
  fx.effectInstance.m_Matrix = moved;
  Zev_EFFects fxCopy;
  fxCopy.CopyFrom(fx);
  fxCopy.Update(nullptr, 0.0f, 0);
  EXPECT_EQ(fxCopy.effectInstance.m_Visual, &fxCopy);
  EXPECT_EQ(fxCopy.effectInstance.m_SortLayer, 5u);
  EXPECT_EQ(fxCopy.effectInstance.m_Matrix.GetTranslation(), mth::Vector3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(fxCopy.element.elementKind, zev::kEffectLightning);
  EXPECT_EQ(fxCopy.element.GetIntParameter(100), 15);
  ASSERT_NE(fxCopy.element.Lightning(), nullptr);
  // The source must really hold points, or the inequality below would prove nothing about sharing.
  ASSERT_NE(fx.element.Lightning()->points, nullptr);
  EXPECT_NE(fxCopy.element.Lightning()->points, fx.element.Lightning()->points);
  fx.ResetInstance();
  EXPECT_EQ(fx.effectInstance.m_Matrix.GetTranslation(), mth::Vector3(0.0f, 0.0f, 0.0f));

  Zev_TRG trail;
  EXPECT_EQ(trail.trailInstance.m_Visual, &trail);
  ASSERT_TRUE(trail.SetTrailKind(zev::kTrailRect));
  trail.materialIndex = 2;
  trail.RectData()->capacity = 4;
  trail.ApplyToRenderSide();
  trail.RectData()->lifeTime = 100.0f;
  zev::CreateRectangle(*trail.RectData());
  ASSERT_EQ(trail.RectData()->liveCount, 1u);
  trail.trailInstance.m_Matrix = moved;
  Zev_TRG trailCopy;
  // ApplyToRenderSide is not called on the copy: CopyFrom alone has to bring over the render-side
  // kind and material index and give it a pool of the same capacity.
  trailCopy.CopyFrom(trail);
  EXPECT_EQ(trailCopy.trailInstance.m_Visual, &trailCopy);
  EXPECT_EQ(trailCopy.trailInstance.m_Matrix.GetTranslation(), mth::Vector3(0.0f, 0.0f, 0.0f));
  ASSERT_NE(trailCopy.RectData(), nullptr);
  EXPECT_EQ(trailCopy.renderKind, zev::kTrailRect);
  EXPECT_EQ(trailCopy.renderMaterialIndex, 2u);
  EXPECT_EQ(trailCopy.RectData()->capacity, 4u);
  ASSERT_NE(trailCopy.RectData()->rects, nullptr);
  EXPECT_NE(trailCopy.RectData()->rects, trail.RectData()->rects);
  EXPECT_EQ(trailCopy.RectData()->liveCount, 0u);
  EXPECT_EQ(trail.RectData()->liveCount, 1u) << "the source is untouched";
}

}  // namespace
