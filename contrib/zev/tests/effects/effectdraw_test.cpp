// Effect elements drawn for real: an effect visual with the demo box's
// material list is prepared as a frame prepares it, drawn by the instance
// drawer into a render target and the pixels are read back. The view maps
// world x, y straight to clip x, y (identity view and projection), and the
// effect camera is the renderer's default one (at the origin, right along
// x, up along y), so the element's shape lands where it is written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../core/coresupport.h"
#include "../visuals/demodrawsupport.h"
#include "engine/kernel/tests/failingallocator.h"
#include "core/base/geometrypool.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/viewconstants.h"
#include "effects/effectvisuals.h"
#include "materials/materiallist.h"
#include "testsupport/vazizir/worldresources.h"
#include "visuals/visualinstance.h"

namespace {

using zev::Zev_EFFects;

constexpr uint32_t kSize = 64;
constexpr uint32_t kClear = 0xFF0000FFu;  // A8R8G8B8 blue

class EffectDraw : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    m_Box = Request(m_Demo.m_BoxKey);
    ASSERT_NE(m_Box, nullptr);
    ASSERT_NE(m_Box->materials, nullptr);
    m_Instance.m_Matrix.SetIdentity();
    m_Instance.mu32_RenderFlags = 0x40000;
  }
  void TearDown() override {
    m_Instance.FreeDrawInstances();
    if (m_Effect) m_Effect->Release();
    if (m_Box) m_Box->Release();
    DemoDataOnDevice::TearDown();
  }

  // An effect visual of the kind, drawing with the box's material 1.
  Zev_EFFects* MakeEffect(uint16_t kind, uint8_t bufferMode) {
    auto* fx = new Zev_EFFects();
    m_Effect = fx;
    fx->bufferMode = bufferMode;
    fx->SetMaterialList(m_Box->materials);
    EXPECT_TRUE(fx->element.SetElementKind(kind));
    fx->element.materialIndex = 1;
    return fx;
  }
  // A trail of the kind and pool size drawing with the box's material 1.
  zev::Zev_TRG* MakeTrail(uint32_t kind, uint32_t capacity) {
    auto* trail = new zev::Zev_TRG();
    m_Effect = trail;
    trail->SetMaterialList(m_Box->materials);
    EXPECT_TRUE(trail->SetTrailKind(kind));
    trail->materialIndex = 1;
    if (trail->RectData()) trail->RectData()->capacity = capacity;
    if (trail->SkidData()) trail->SkidData()->capacity = capacity;
    trail->ApplyToRenderSide();
    return trail;
  }

  // One frame: the renderer's next geometry frame (with the given number of
  // dynamic indices taken by others first), the visual's preparation, the
  // draw into a cleared 64 x 64 target read back.
  std::vector<uint32_t> Frame(uint32_t indicesTakenBefore = 0) {
    zev::GeometryPool& pool = m_Renderer->GetGeometryPool();
    pool.NextFrame();
    if (auto* fx = dynamic_cast<Zev_EFFects*>(m_Effect)) fx->element.ApplyToRenderSide();
    if (indicesTakenBefore) {
      zev::IndexChunk other;
      void* data = nullptr;
      EXPECT_EQ(pool.LockDynamicIndices(indicesTakenBefore, 2, &other, &data), 0);
      if (data) std::memset(data, 0, indicesTakenBefore * 2);
      pool.UnlockDynamicIndices();
    }
    {
      // The visual draws for the renderer that prepares it (its geometry
      // pool, vertex formats and default material), not through the
      // process's renderer pointer.
      const zevcoretest::WithoutProcessRenderer cleared;
      m_Effect->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
    }
    zev::DrawInstance* draw = m_Instance.GetDrawInstance(0);
    if (!draw) {
      ADD_FAILURE() << "no draw instance";
      return {};
    }
    zev::ViewConstants view{};
    view.mu32_RenderMask = 0xFFFFFFFFu;
    view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
    view.m_View = view.m_ViewTransposed = mth::Matrix44::Identity();
    view.m_Projection = view.m_ProjectionTransposed = mth::Matrix44::Identity();
    zev::InstanceDrawer& drawer = *m_Renderer->GetContext().GetInstanceDrawer();
    return DrawIntoTarget(drawer, *draw, view, kSize, kClear, zevtest::kAlbedoTarget);
  }

  Zev_geometric* m_Box = nullptr;
  Visual* m_Effect = nullptr;
  VisualInstance m_Instance;
  void* m_Locked = nullptr;
};

uint32_t At(const std::vector<uint32_t>& pixels, float cx, float cy) {
  const auto x = static_cast<uint32_t>((cx + 1.0f) * 0.5f * kSize);
  const auto y = static_cast<uint32_t>((1.0f - cy) * 0.5f * kSize);
  return pixels[y * kSize + x];
}

uint32_t TopColour() {
  uint32_t argb = 0xFF000000u;
  for (int c = 0; c < 3; ++c)
    argb |= static_cast<uint32_t>(vazizirtest::kDemoBoxTopColour[c] * 255.0f + 0.5f) << (16 - 8 * c);
  return argb;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (x - y > 1 || y - x > 1) return false;
  }
  return true;
}

struct Expected {
  float cx, cy;
  bool drawn;
  const char* what;
};

void ExpectPixels(const std::vector<uint32_t>& pixels, const Expected* cases, size_t count, const char* frame) {
  ASSERT_EQ(pixels.size(), kSize * kSize);
  for (size_t i = 0; i < count; ++i) {
    const Expected& e = cases[i];
    const uint32_t want = e.drawn ? TopColour() : kClear;
    const uint32_t got = At(pixels, e.cx, e.cy);
    EXPECT_TRUE(Near(got, want)) << frame << ": " << e.what << " at (" << e.cx << ", " << e.cy << "): " << std::hex
                                 << got << " for " << want;
  }
}

// A line seen from the camera is a band of twice its width along A-B, with
// its material's colour; moved in the next frame it is drawn from that
// frame's vertices (the dynamic buffer of the other frame), and the static
// index pattern is kept.
TEST_F(EffectDraw, ALineIsABandAlongItsEndsAndFollowsThemFromFrameToFrame) {
  for (uint8_t mode : {uint8_t{2}, uint8_t{1}}) {
    SCOPED_TRACE(mode == 2 ? "the frame's dynamic vertices" : "a vertex chunk of its own");
    Zev_EFFects* fx = MakeEffect(zev::kEffectLine, mode);
    zev::EffectLine* line = fx->element.Line();
    ASSERT_NE(line, nullptr);
    line->t_A = mth::Vector3(-0.5f, 0.0f, 0.5f);
    line->t_B = mth::Vector3(0.5f, 0.0f, 0.5f);
    line->width = 0.25f;
    const Expected first[] = {
        {0.0f, 0.0f, true, "the middle"},     {-0.45f, 0.2f, true, "near A, inside the width"},
        {0.45f, -0.2f, true, "near B"},       {0.0f, 0.4f, false, "above the band"},
        {0.0f, -0.4f, false, "below the band"}, {0.7f, 0.0f, false, "past B"},
        {-0.7f, 0.0f, false, "before A"},
    };
    ExpectPixels(Frame(), first, std::size(first), "first frame");
    const zev::IndexChunk* pattern = fx->gpu.indexChunk;
    ASSERT_NE(pattern, nullptr);

    line->t_A = mth::Vector3(-0.5f, 0.5f, 0.5f);
    line->t_B = mth::Vector3(0.5f, 0.5f, 0.5f);
    const Expected moved[] = {
        {0.0f, 0.5f, true, "the moved middle"},
        {0.0f, 0.0f, false, "where the band was"},
    };
    ExpectPixels(Frame(), moved, std::size(moved), "second frame");
    EXPECT_EQ(fx->gpu.indexChunk, pattern) << "the pattern is made once";
    // Invalidated, the visual makes its buffers again and still draws.
    fx->Invalidate(nullptr, {});
    EXPECT_EQ(fx->gpu.vertexChunk, nullptr);
    ExpectPixels(Frame(), moved, std::size(moved), "after an invalidation");

    m_Instance.FreeDrawInstances();
    m_Effect->Release();
    m_Effect = nullptr;
  }
}

// A camera-facing flare is a diamond with corners C +- U and C +- R (the
// camera's up and right axes times its size); its indices go into the
// frame's dynamic index buffer, a new range each frame.
TEST_F(EffectDraw, ACameraFacingFlareIsADiamondIndexedFromTheFramesDynamicIndices) {
  Zev_EFFects* fx = MakeEffect(zev::kEffectFlare, 2);
  zev::EffectFlare* flare = fx->element.Flare();
  ASSERT_NE(flare, nullptr);
  flare->t_Pos = mth::Vector3(0.0f, 0.0f, 0.5f);
  flare->size = 0.5f;
  flare->distance = 0.0f;
  flare->directional = 0;
  flare->flareFlags = 0;
  const Expected diamond[] = {
      {0.0f, 0.0f, true, "the centre"},         {0.4f, 0.0f, true, "towards the right corner"},
      {0.0f, -0.4f, true, "towards the lower corner"}, {0.35f, 0.35f, false, "outside the upper right edge"},
      {-0.35f, -0.35f, false, "outside the lower left edge"}, {0.7f, 0.0f, false, "past the right corner"},
  };
  ExpectPixels(Frame(), diamond, std::size(diamond), "first frame");
  EXPECT_EQ(fx->gpu.vertexCount, 4u);
  EXPECT_EQ(fx->gpu.indexCount, 6u);
  // Another frame whose first indices others took: the same diamond from
  // the range the flare got.
  ExpectPixels(Frame(30), diamond, std::size(diamond), "second frame");
  EXPECT_EQ(fx->gpu.indexCount, 6u);
}

// Without an element nothing is made and no draw instance stays linked; a
// second preparation in one frame writes nothing more into the frame's
// dynamic vertices.
TEST_F(EffectDraw, NothingIsMadeWithoutAnElementAndAFrameIsWrittenOnce) {
  Zev_EFFects* fx = MakeEffect(zev::kEffectNone, 2);
  fx->element.ApplyToRenderSide();
  fx->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(fx->gpu.vertexChunk, nullptr);
  EXPECT_EQ(m_Instance.GetDrawInstance(0), nullptr);

  ASSERT_TRUE(fx->element.SetElementKind(zev::kEffectLine));
  zev::EffectLine* line = fx->element.Line();
  line->t_A = mth::Vector3(-0.5f, 0.0f, 0.5f);
  line->t_B = mth::Vector3(0.5f, 0.0f, 0.5f);
  line->width = 0.25f;
  zev::GeometryPool& pool = m_Renderer->GetGeometryPool();
  pool.NextFrame();
  fx->element.ApplyToRenderSide();
  fx->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
  const uint32_t used = pool.GetVertexOffset();
  EXPECT_EQ(used % sizeof(zev::EffectVertex), 0u);
  EXPECT_GE(used, 4 * sizeof(zev::EffectVertex));
  fx->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(pool.GetVertexOffset(), used) << "the second build of the frame wrote again";
  zev::DrawInstance* draw = m_Instance.GetDrawInstance(0);
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->mp_Packet, fx->drawPacket);
}

// A vertex buffer of the visual's own is written in the renderer's very
// first frame, once.
TEST_F(EffectDraw, AnOwnVertexBufferIsWrittenInTheFirstFrameOnce) {
  zev::GeometryPool& pool = m_Renderer->GetGeometryPool();
  ASSERT_EQ(pool.Stamp(), 0u) << "a fresh renderer's first frame";
  Zev_EFFects* fx = MakeEffect(zev::kEffectLine, 1);
  zev::EffectLine* line = fx->element.Line();
  line->t_A = mth::Vector3(-0.5f, 0.0f, 0.5f);
  line->t_B = mth::Vector3(0.5f, 0.0f, 0.5f);
  line->width = 0.25f;
  fx->element.ApplyToRenderSide();
  fx->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(fx->gpu.indexCount, 6u);
  EXPECT_EQ(fx->gpu.LockVertices(1, 4 * sizeof(zev::EffectVertex), &m_Locked), 0u) << "written again this frame";
  pool.NextFrame();
  EXPECT_EQ(fx->gpu.LockVertices(1, 4 * sizeof(zev::EffectVertex), &m_Locked), 1u) << "the next frame writes";
  fx->gpu.UnlockVertices(1);
}

// Rect trails: every live rectangle is a quad of the static quad pattern;
// a rectangle killed is gone from the next frame, and a trail without live
// rectangles draws nothing.
TEST_F(EffectDraw, RectTrailsDrawTheirLiveRectanglesOnly) {
  zev::Zev_TRG* trail = MakeTrail(zev::kTrailRect, 4);
  zev::TrailRectData* rect = trail->RectData();
  ASSERT_NE(rect, nullptr);
  ASSERT_NE(rect->rects, nullptr);
  rect->halfWidth = rect->halfHeight = 0.15f;
  rect->normal = mth::Vector3(0.0f, 0.0f, -1.0f);
  rect->direction = mth::Vector3(0.0f, 1.0f, 0.0f);
  rect->lifeTime = 100.0f;
  const struct {
    float x;
    int32_t id;
  } made[] = {{-0.5f, 7}, {0.5f, 8}};
  for (const auto& m : made) {
    rect->position = mth::Vector3(m.x, 0.0f, 0.5f);
    rect->id = m.id;
    zev::CreateRectangle(*rect);
  }
  ASSERT_EQ(rect->liveCount, 2u);
  const Expected both[] = {
      {-0.5f, 0.0f, true, "the left rectangle"}, {-0.4f, 0.1f, true, "inside the left one"},
      {0.5f, 0.0f, true, "the right rectangle"}, {0.0f, 0.0f, false, "between them"},
      {0.5f, 0.3f, false, "above the right one"},
  };
  ExpectPixels(Frame(), both, std::size(both), "two rectangles");
  EXPECT_EQ(trail->gpu.indexCount, 12u);

  zev::KillRectangles(*rect, 7, true);
  const Expected right[] = {
      {-0.5f, 0.0f, false, "where the killed one was"},
      {0.5f, 0.0f, true, "the right rectangle"},
  };
  ExpectPixels(Frame(), right, std::size(right), "after the kill");

  zev::KillRectangles(*rect, 8, true);
  m_Renderer->GetGeometryPool().NextFrame();
  trail->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(trail->gpu.indexCount, 0u);
  EXPECT_EQ(m_Renderer->GetGeometryPool().GetVertexOffset(), 0u) << "nothing written without live rectangles";
}

// A Skid trail is a strip through its points, indexed from the frame's
// dynamic index buffer; a stop then a start begins a strip of its own, not
// joined to the first.
TEST_F(EffectDraw, SkidTrailsDrawStripsThroughTheirPoints) {
  zev::Zev_TRG* trail = MakeTrail(zev::kTrailSkid, 16);
  zev::TrailSkidData* skid = trail->SkidData();
  ASSERT_NE(skid, nullptr);
  ASSERT_NE(skid->points, nullptr);
  skid->width = 0.2f;
  skid->minStep = 0.1f;
  skid->normal = mth::Vector3(0.0f, 0.0f, -1.0f);
  skid->side = mth::Vector3(0.0f, 1.0f, 0.0f);
  zev::SkidStartStop(*skid, 1);
  for (float x : {-0.8f, -0.5f, -0.2f}) {
    skid->position = mth::Vector3(x, 0.0f, 0.5f);
    zev::SkidUpdate(*skid);
  }
  zev::SkidStartStop(*skid, 0);
  zev::SkidUpdate(*skid);
  zev::SkidStartStop(*skid, 1);
  for (float x : {0.3f, 0.8f}) {
    skid->position = mth::Vector3(x, 0.0f, 0.5f);
    zev::SkidUpdate(*skid);
  }
  const Expected strips[] = {
      {-0.6f, 0.0f, true, "the first strip"},    {-0.35f, 0.05f, true, "the first strip"},
      {0.5f, 0.0f, true, "the second strip"},    {0.0f, 0.0f, false, "the gap between the strips"},
      {-0.6f, 0.5f, false, "beside the first strip"}, {0.9f, 0.0f, false, "past the last point"},
  };
  ExpectPixels(Frame(30), strips, std::size(strips), "two strips");
  EXPECT_EQ(trail->gpu.firstIndex, 30u) << "the strips' indices follow what others took";
}

// Parameter writes queued on the game side reach the trail when the
// renderer they were queued on runs the frame's commands, not before, and
// so does the trail's joining of that renderer's frame updates (it leaves
// them as it goes); a rebuild lets go of the instance's draw instance and
// the buffers, and the next preparation draws again; the trail flags its
// material in a list as used.
TEST_F(EffectDraw, QueuedParametersRebuildAndUsedMaterials) {
  zev::Zev_TRG* trail = MakeTrail(zev::kTrailRect, 4);
  zev::TrailRectData* rect = trail->RectData();
  ASSERT_NE(rect, nullptr);
  zev::VisualTickList* ticks = m_Renderer->GetTickList();
  ASSERT_NE(ticks, nullptr);
  const uint32_t ticking = ticks->Count();
  const mth::Vector3 where(0.25f, 0.5f, 0.75f);
  {
    zevcoretest::WithoutProcessRenderer none;
    EXPECT_FALSE(trail->QueueCommand23(nullptr, 10, 0.9f)) << "no renderer to queue on";
    ASSERT_TRUE(trail->QueueCommand22(&m_Renderer->GetContext(), 10, where));
    ASSERT_TRUE(trail->QueueCommand23(&m_Renderer->GetContext(), 10, 0.4f));
    ASSERT_TRUE(trail->QueueCommand24(&m_Renderer->GetContext(), 2, 2));
    ASSERT_TRUE(trail->QueueStartTicking(&m_Renderer->GetContext()));
    EXPECT_NE(rect->position, where) << "applied before the commands ran";
    EXPECT_EQ(ticks->Count(), ticking);
    m_Renderer->ExecuteViewCommands(zev::Renderer::kGeneralList);
  }
  EXPECT_EQ(rect->position, where);
  EXPECT_EQ(rect->halfWidth, 0.4f);
  EXPECT_EQ(trail->materialIndex, 2u);
  ASSERT_EQ(ticks->Count(), ticking + 1);
  EXPECT_EQ(ticks->At(ticking).mp_Instance, &trail->trailInstance);

  trail->materialIndex = 1;
  trail->ApplyToRenderSide();
  rect->halfWidth = rect->halfHeight = 0.15f;
  rect->normal = mth::Vector3(0.0f, 0.0f, -1.0f);
  rect->direction = mth::Vector3(0.0f, 1.0f, 0.0f);
  rect->position = mth::Vector3(0.0f, 0.0f, 0.5f);
  rect->lifeTime = 100.0f;
  zev::CreateRectangle(*rect);
  const Expected centre[] = {{0.0f, 0.0f, true, "the rectangle"}, {0.5f, 0.5f, false, "outside it"}};
  ExpectPixels(Frame(), centre, std::size(centre), "before the rebuild");
  trail->Rebuild(&m_Instance);
  EXPECT_EQ(m_Instance.GetDrawInstance(0), nullptr);
  EXPECT_EQ(trail->gpu.vertexChunk, nullptr);
  EXPECT_EQ(rect->liveCount, 0u) << "the pool starts over";
  zev::CreateRectangle(*rect);
  ExpectPixels(Frame(), centre, std::size(centre), "after the rebuild");

  MaterialList* list = m_Box->materials;
  ASSERT_EQ(list->entryCount, 3u);
  const struct {
    uint16_t index;
    int flagged;  // entry flagged, -1 none
  } cases[] = {{1, 1}, {7, 2}, {zev::Zev_TRG::kNoMaterial, -1}};
  for (const auto& c : cases) {
    for (uint32_t e = 0; e < list->entryCount; ++e) list->entries[e]->flags &= ~0x1000u;
    trail->materialIndex = c.index;
    trail->MarkUsedMaterials(list);
    for (uint32_t e = 0; e < list->entryCount; ++e)
      EXPECT_EQ((list->entries[e]->flags & 0x1000u) != 0, static_cast<int>(e) == c.flagged)
          << "index " << c.index << ", entry " << e;
  }
  {
    zevcoretest::WithoutProcessRenderer none;
    m_Instance.FreeDrawInstances();
    trail->Release();
    m_Effect = nullptr;
  }
  EXPECT_EQ(ticks->Count(), ticking) << "the released trail left its renderer's frame updates";
}

// A lightning bolt draws through its static strip pattern. Steady frames
// reuse the buffers, the packet and the draw instance and allocate nothing
// through the engine allocator; a new point count remakes the buffers for
// the new pattern at the next preparation, and the bolt still draws.
TEST_F(EffectDraw, SteadyFramesReuseEverythingAndANewPointCountRemakesTheBuffers) {
  Zev_EFFects* fx = MakeEffect(zev::kEffectLightning, 2);
  zev::EffectLightning* bolt = fx->element.Lightning();
  ASSERT_NE(bolt, nullptr);
  bolt->t_A = mth::Vector3(-0.6f, 0.0f, 0.5f);
  bolt->t_B = mth::Vector3(0.6f, 0.0f, 0.5f);
  bolt->t_Z = mth::Vector3(0.0f, 0.0f, 1.0f);
  fx->element.SetIntParameter(100, 3);
  fx->element.SetFloatParameter(100, 0.0f);  // no displacement: the points lie on A-B
  fx->element.SetFloatParameter(101, 0.2f);  // width
  fx->element.Update(0.0f);
  const Expected band[] = {
      {0.0f, 0.0f, true, "the middle of the bolt"}, {-0.3f, 0.1f, true, "inside its width"},
      {0.0f, 0.4f, false, "above it"},              {0.8f, 0.0f, false, "past B"},
  };
  ExpectPixels(Frame(), band, std::size(band), "three points");
  const uint32_t points = bolt->allocatedCount;
  EXPECT_EQ(fx->gpu.vertexCapacity, 2 * points + 4);
  const zev::DrawPacket* packet = fx->drawPacket;
  const zev::DrawInstance* draw = m_Instance.GetDrawInstance(0);
  const zev::VertexChunk* chunk = fx->gpu.vertexChunk;
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(draw, nullptr);
  {
    FailingAllocator counter(1 << 30);  // counts requests, refuses none
    for (uint32_t frame = 0; frame < 10; ++frame) {
      m_Renderer->GetGeometryPool().NextFrame();
      fx->element.ApplyToRenderSide();
      fx->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
    }
    EXPECT_EQ(counter.GetBudget(), 1 << 30);  // nothing was allocated
  }
  EXPECT_EQ(fx->drawPacket, packet);
  EXPECT_EQ(m_Instance.GetDrawInstance(0), draw);
  EXPECT_EQ(fx->gpu.vertexChunk, chunk);

  fx->element.SetIntParameter(100, 11);
  fx->element.Update(0.0f);
  ASSERT_GT(bolt->allocatedCount, points);
  ExpectPixels(Frame(), band, std::size(band), "more points");
  EXPECT_EQ(fx->gpu.vertexCapacity, 2 * bolt->allocatedCount + 4);
  EXPECT_EQ(fx->gpu.indexCount, 6 * bolt->allocatedCount + 6);
}

// A profile trail is the surface between its sections, indexed from the
// frame's dynamic indices; a zero flag ends the strip and the sections
// after it make a strip of their own.
TEST_F(EffectDraw, ProfileTrailsDrawTheSurfaceBetweenTheirSections) {
  zev::Zev_TRG* trail = MakeTrail(zev::kTrailProfiler, 0);
  zev::mpt_Profiler* p = trail->ProfilerData();
  ASSERT_NE(p, nullptr);
  // A profile across y from -0.2 to 0.2, the generator frame moved along x.
  p->shapePoints = 2;
  p->shapeAxis = 1;
  p->shapeSpacing = 0.4f;
  p->shapeCentred = 1;
  p->followTransform = 1;
  p->modelHistoryLength = 10;
  zev::ProfilerLine(*p, false);
  ASSERT_EQ(p->simReady, 1u);
  p->gravity = 0.0f;
  p->minStep = 0.05f;
  VisualInstance placement;
  placement.m_Matrix.SetIdentity();
  for (float x : {-0.6f, -0.3f, 0.0f, 0.3f}) {
    p->t_vGT = mth::Vector3(x, 0.0f, 0.5f);
    trail->Update(&placement, 0.01f, 0);
  }
  const Expected strip[] = {
      {-0.45f, 0.0f, true, "between the first sections"}, {0.15f, 0.1f, true, "between the last sections"},
      {0.5f, 0.0f, false, "past the newest section"},     {0.0f, 0.35f, false, "beside the profile"},
  };
  ExpectPixels(Frame(40), strip, std::size(strip), "one strip");
  EXPECT_EQ(trail->gpu.firstIndex, 40u);
  EXPECT_EQ(trail->gpu.indexCount, 3u * 2u * 3u);

  zev::ProfilerSetWord(*p, 103, 0);
  zev::ProfilerSetWord(*p, 103, 1);
  for (float x : {0.6f, 0.8f}) {
    p->t_vGT = mth::Vector3(x, 0.0f, 0.5f);
    trail->Update(&placement, 0.01f, 0);
  }
  const Expected broken[] = {
      {-0.45f, 0.0f, true, "the first strip"}, {0.45f, 0.0f, false, "the break"},
      {0.7f, 0.0f, true, "the second strip"},  {0.15f, 0.0f, false, "the section the zero flag ended"},
  };
  ExpectPixels(Frame(), broken, std::size(broken), "two strips");
}

// A bone trail is a ribbon along the anchor's path, drawn until the ribbon
// is hidden; the seam between its newest and oldest samples stays open.
TEST_F(EffectDraw, BoneTrailsDrawARibbonAlongTheAnchorsPath) {
  zev::Zev_TRG* trail = MakeTrail(zev::kTrailXMen, 0);
  zev::mpt_XMen* x = trail->XMenData();
  ASSERT_NE(x, nullptr);
  x->axisMode = 1;
  x->flags = zev::kXMenCentred;
  x->period = 0.01f;
  x->trails[0].width = 0.4f;
  x->trails[0].t_vBoneOffset = mth::Vector3(0.0f, 0.0f, 0.5f);
  // The owner moves along x; its placement reaches the trail as the owner
  // posts it.
  for (int i = 0; i <= 6; ++i) {
    const mth::Vector3 at(-0.6f + 0.2f * static_cast<float>(i), 0.0f, 0.0f);
    zev::EffectCommand row = zev::MakeEffectCommand(trail, zev::Zev_TRG::kCmdOwnerRow, 3, &at, sizeof(at));
    ASSERT_EQ(trail->Execute(&row.header), 1u);
    trail->Update(&trail->trailInstance, 0.01f, 0);
  }
  const Expected ribbon[] = {
      {0.0f, 0.0f, true, "the middle of the path"}, {0.5f, 0.1f, true, "inside its width"},
      {-0.5f, -0.1f, true, "near the oldest sample"}, {0.8f, 0.0f, false, "past the newest sample"},
      {0.0f, 0.3f, false, "beside the ribbon"},
  };
  ExpectPixels(Frame(), ribbon, std::size(ribbon), "a ribbon");
  EXPECT_EQ(trail->gpu.indexCount, 3u * (2u * 8u - 2u));

  const uint32_t ribbonNumber = 0;
  zev::EffectCommand hide = zev::MakeEffectCommand(trail, zev::Zev_TRG::kCmdXMenHide, ribbonNumber, nullptr, 0);
  EXPECT_EQ(trail->Execute(&hide.header), 1u);
  EXPECT_EQ(trail->GetBoneMode(0), 0u);
  m_Renderer->GetGeometryPool().NextFrame();
  trail->PrepareRender(&m_Instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(trail->gpu.indexCount, 0u);
  EXPECT_EQ(m_Renderer->GetGeometryPool().GetVertexOffset(), 0u) << "nothing written for a hidden ribbon";
}

}  // namespace
