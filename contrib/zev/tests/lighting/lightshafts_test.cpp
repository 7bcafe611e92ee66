// Light shafts: the slice meshes as built (fades, jitter from the random
// table, the second UV pairs), the animation clock, and the composite of
// the shaft target over the scene, read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "core/base/passstate.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "kernel/math/tables.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/frame/lightshafts.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "visuals/geometricvisual.h"

namespace {

using zev::LightShafts;

struct MeshUV {
  float u, v;
};

// Copies the bytes instead of casting the pointer, so nothing depends on the array's declared type
// or alignment. The point's own index serves as the UV index, which holds for set 0 because the
// test below finds both equal in every triangle.
MeshUV UVOf(const Zev_geometric& mesh, uint32_t point, uint32_t set) {
  MeshUV uv{};
  const void* array = set == 0 ? mesh.m_UV0 : mesh.m_UV1;
  std::memcpy(&uv, static_cast<const uint8_t*>(array) + 8 * point, sizeof(uv));
  return uv;
}

TEST(LightShaftMeshes, SlicesFadeTheirFarEndAndJitterFromTheRandomTable) {
  struct Case {
    const char* name;
    bool spot;
    // Both meshes have 40 long slices followed by 40 cross slices of four points. The spot's long
    // slices have five points, 40 x 5 + 40 x 4 = 360; the box's have six, 40 x 6 + 40 x 4 = 400.
    uint32_t points, triangles, pointsPerSlice;
    float step;
    MeshUV firstUV;  // the first point's picture coordinates, before any jitter
  } const cases[] = {
      {"spot", true, 360, 200, 5, 0.025f, {0.5f, 0.0f}},
      {"box", false, 400, 240, 6, 0.1f, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the build, since building moves the table index on: the expected jitter is
    // worked out from the values that follow this position.
    const uint32_t start = mth::GetRandomIndex();
    Zev_geometric mesh;
    ASSERT_TRUE(c.spot ? zev::BuildSpotShaftMesh(mesh) : zev::BuildBoxShaftMesh(mesh));
    EXPECT_EQ(mesh.m_PointCount, c.points);
    ASSERT_EQ(mesh.m_ElementCount, 1u);
    const GeomElement& element = mesh.m_Elements[0];
    EXPECT_EQ(element.mu32_TriangleCount, c.triangles);
    EXPECT_NE(element.mu16_Flags & GeomElement::kHasUV1, 0u);
    EXPECT_EQ(element.mu16_SecondMaterial, GeomElement::kNoMaterial);
    EXPECT_EQ((mth::GetRandomIndex() - start) % mth::kRandomTableSize, 160u) << "two values per slice, 80 slices";
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t) {
      const GeomTriangle& tri = element.mp_Triangles[t];
      for (uint32_t j = 0; j < 3; ++j) {
        ASSERT_LT(tri.mu16_Points[j], c.points);
        EXPECT_EQ(tri.mu16_UV0[j], tri.mu16_Points[j]);
        EXPECT_EQ(tri.mu16_Normals[j], tri.mu16_Points[j]);
      }
    }

    // The second slice's picture moved by the first two random values.
    const float r1 = mth::g_RandomTable[start % mth::kRandomTableSize];
    const float r2 = mth::g_RandomTable[(start + 1) % mth::kRandomTableSize];
    const MeshUV first = UVOf(mesh, 0, 0), second = UVOf(mesh, c.pointsPerSlice, 0);
    EXPECT_FLOAT_EQ(first.u, c.firstUV.u);
    EXPECT_FLOAT_EQ(first.v, c.firstUV.v);
    // Maps a random value from 0..1 to -1..1 and scales it by the step. For the spot, r1 = 0.75
    // would give 0.5 x 0.025 = 0.0125 and so u = 0.5125.
    EXPECT_NEAR(second.u, c.firstUV.u + (r1 * 2.0f - 1.0f) * c.step, 1e-6f);
    EXPECT_NEAR(second.v, c.firstUV.v + (r2 * 2.0f - 1.0f) * c.step, 1e-6f);
    // The second UVs cycle through three pairs, one per slice.
    const MeshUV pairs[3] = {{2.0f, 0.0f}, {-1.0f, 2.0f}, {-1.0f, -2.0f}};
    // Four slices, so that the cycle is seen to start over: slice 3 has pair 0 again.
    for (uint32_t slice = 0; slice < 4; ++slice) {
      const MeshUV uv = UVOf(mesh, slice * c.pointsPerSlice + 1, 1);
      EXPECT_EQ(uv.u, pairs[slice % 3].u) << slice;
      EXPECT_EQ(uv.v, pairs[slice % 3].v) << slice;
    }

    // Colour byte 0: the far corners of the long slices 0, the rest 255;
    // the cross slices fade toward the far end.
    const ColorSet* colours = mesh.GetColorLayer(0);
    ASSERT_NE(colours, nullptr);
    // The cross slices start after the 40 long ones, at 40 x 5 or 40 x 6, and slice n of them at
    // crossStart + 4n.
    const uint32_t crossStart = c.spot ? 200 : 240;
    EXPECT_EQ(colours->ColorOf(0), 0xFFFFFFFFu);
    EXPECT_EQ(colours->ColorOf(c.pointsPerSlice - 1), 0xFFFFFF00u) << "a far corner";
    EXPECT_EQ(colours->ColorOf(crossStart) & 0xFF, 255u) << "the first cross slice";
    if (c.spot) {
      // In the spot, cross slice n sits at v = (n + 1) / 40, and the fade is 2 - 2v capped at 1.
      // Slice 19 is at 0.5, the last with full strength, and slice 39 at 1, where nothing is left.
      EXPECT_EQ(colours->ColorOf(200 + 4 * 19) & 0xFF, 255u) << "v = 0.5";
      EXPECT_EQ(colours->ColorOf(200 + 4 * 39), 0xFFFFFF00u) << "v = 1: faded out";
      EXPECT_FLOAT_EQ(mesh.m_Points[200 + 4 * 39 + 3].y, 1.0f);
    } else {
      // In the box the fade goes by n / 40, so slice 39 has v = 0.975 and keeps 0.05 x 255 =
      // 12.75, cut to 12, although its first point already lies at y = 1.
      EXPECT_EQ(colours->ColorOf(240 + 4 * 39) & 0xFF, 12u) << "2 - 2 x 0.975";
      EXPECT_FLOAT_EQ(mesh.m_Points[240 + 4 * 39].y, 1.0f);
    }
  }
}

// The clock runs at a tenth of the frame time and loses 100 only once it is above 100: 99.99 +
// 0.05 gives 100.04 and wraps to 0.04, while 99 + 1 lands on 100 and stays.
TEST(LightShaftClock, TheAnimationTimeWrapsPastOneHundred) {
  LightShafts shafts;
  struct Case {
    float before, frame, after;
  } const cases[] = {{99.99f, 0.5f, 0.04f}, {10.0f, 1.0f, 10.1f}, {99.0f, 10.0f, 100.0f}};
  for (const Case& c : cases) {
    shafts.mf_Time = c.before;
    shafts.AdvanceTime(c.frame);
    EXPECT_NEAR(shafts.mf_Time, c.after, 1e-4f) << c.before;
  }
}

// Works on the shafts that belong to the renderer's deferred lighting, with a 16 x 16 scene target
// of its own. Composite draws through the shafts' own visual and hands back the scene's texels.
class LightShaftComposite : public zevtest::DemoDataOnDevice {
 protected:
  static constexpr uint32_t kSize = 16;
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    // A fatal failure in the base's SetUp only returns from that function, so it has to be looked
    // for here before m_Renderer is used.
    if (HasFatalFailure()) return;
    auto* lighting = dynamic_cast<zev::DeferredShading*>(m_Renderer->GetContext().GetLighting());
    ASSERT_NE(lighting, nullptr);
    m_Shafts = &lighting->GetShafts();
    ASSERT_NE(m_Shafts->mp_SpotMesh, nullptr);
    ASSERT_NE(m_Shafts->mp_BoxMesh, nullptr);
    ASSERT_NE(m_Shafts->mp_Visual, nullptr);
    ASSERT_EQ(m_Shafts->mp_Visual->mp_Shafts, m_Shafts) << "its visual composites these shafts";
    ASSERT_EQ(m_Shafts->mp_Renderer, m_Renderer) << "made for the renderer that initialised the lighting";
    EXPECT_EQ(m_Shafts->mp_Visual->kind, Visual::kKindShaft);
    EXPECT_STREQ(m_Shafts->mp_Visual->GetClass()->GetName(), "Zev_ShaftVisual");
    m_Shafts->LookUpShaders(m_Renderer->Shaders());
    ASSERT_NE(m_Shafts->mu8_Techniques[LightShafts::kShaftBlur], zev::ShaderKey::kNoTechnique);
    m_Targets = m_Renderer->GetTargetManager();
    m_Targets->Create("Shaft scene", kSize, kSize, 0, zev::RenderTargetManager::kUsageTarget, &m_Scene);
    ASSERT_NE(m_Scene, nullptr);
  }
  void TearDown() override {
    // SetUp may have stopped at an earlier assertion, so the pointers are tested first. The
    // targets go back to their manager before the base's TearDown runs.
    if (m_Targets) m_Targets->Release(&m_Scene);
    if (m_Shafts && m_Shafts->mp_Target && m_Targets) m_Targets->Release(&m_Shafts->mp_Target);
    DemoDataOnDevice::TearDown();
  }
  // The scene cleared to 0x40 grey, the shaft target (when made) to
  // white, then the shaft visual draws; the scene read back.
  std::vector<uint32_t> Composite(bool withTarget) {
    zev::GraphicsDevice* device = m_Renderer->GetDevice();
    std::vector<uint32_t> texels(kSize * kSize);
    // The whole frame is drawn twice with a FrameStep after each, and only the second is read, so
    // shaders first asked for in the first frame have had a step to become ready.
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      if (withTarget) {
        // Made anew for each frame, because the composite releases it.
        m_Targets->Create("RenderTargetID_Shaft", kSize, kSize, 0, 0x10000, &m_Shafts->mp_Target);
        if (!m_Shafts->mp_Target) {
          ADD_FAILURE() << "no shaft target";
          return texels;
        }
        zev::PassState* shaft = m_Renderer->PushStateCopy();
        shaft->SetColourTarget(0, m_Shafts->mp_Target, 0, 0);
        shaft->SetDepthTarget(nullptr);
        // The pushed state only names the targets; RestoreState brings it to the device, so it has
        // to come before the clear.
        m_Renderer->RestoreState();
        const uint32_t white[4] = {0xFFFFFFFFu, 0, 0, 0};
        device->Clear(1, white, 1.0f, 0);
        m_Renderer->PopState();
      }
      zev::PassState* scene = m_Renderer->PushStateCopy();
      scene->SetColourTarget(0, m_Scene, 0, 0);
      scene->SetDepthTarget(nullptr);
      scene->SetViewport(0, 0, kSize, kSize, 0.0f, 1.0f);
      m_Renderer->RestoreState();
      const uint32_t grey[4] = {0xFF404040u, 0, 0, 0};
      device->Clear(1, grey, 1.0f, 0);
      {
        // The shafts draw for the renderer they were made for, not through
        // the process's renderer pointer.
        const zevcoretest::WithoutProcessRenderer cleared;
        m_Shafts->mp_Visual->RenderDirect(m_Shafts->mp_Instance, &m_Renderer->GetContext());
      }
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
      if (compiled == 1) {
        EXPECT_TRUE(d3d9::testing::ReadGlSurface(m_Scene->m_gfxTexture->GetSurface(), true,
                                                 reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
      }
      m_Renderer->PopState();
    }
    return texels;
  }

  LightShafts* m_Shafts = nullptr;
  zev::RenderTargetManager* m_Targets = nullptr;
  Texture* m_Scene = nullptr;
};

// (1 - destination) x a quarter of the shafts, plus the destination:
// 0.25 x 0.75 + 0.25 over a quarter-grey scene. Without a target, nothing.
TEST_F(LightShaftComposite, TheShaftTargetLightensTheSceneOnceAndIsLetGo) {
  // In numbers: 0x40 is 64 of 255, about 0.251, and 0.749 x 0.25 + 0.251 = 0.438, which is 112 or
  // 0x70.
  struct Case {
    bool target;
    uint32_t wanted;
  } const cases[] = {{false, 0x40}, {true, 0x70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::vector<uint32_t> texels = Composite(c.target);
    if (HasFatalFailure()) return;
    // Every seventh texel: 7 and the width of 16 share no factor, so the samples move across all
    // columns. The alpha byte is left out.
    for (uint32_t i = 0; i < texels.size(); i += 7) {
      for (int shift = 0; shift < 24; shift += 8) {
        EXPECT_NEAR(static_cast<int>((texels[i] >> shift) & 0xFF), static_cast<int>(c.wanted), 3) << i;
      }
    }
    EXPECT_EQ(m_Shafts->mp_Target, nullptr) << "released by the composite";
  }
}

// The blur goes across, then down: an edge between a black left half and
// a white right half spreads over the columns next to it and every row
// stays the same.
TEST_F(LightShaftComposite, TheBlurSpreadsAnEdgeAcrossAndLeavesRowsAlike) {
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  std::vector<uint32_t> texels(kSize * kSize);
  for (int compiled = 0; compiled < 2; ++compiled) {
    device->BeginFrame();
    m_Targets->Create("RenderTargetID_Shaft", kSize, kSize, 0, 0x10000, &m_Shafts->mp_Target);
    ASSERT_NE(m_Shafts->mp_Target, nullptr);
    zev::PassState* shaft = m_Renderer->PushStateCopy();
    shaft->SetColourTarget(0, m_Shafts->mp_Target, 0, 0);
    shaft->SetDepthTarget(nullptr);
    shaft->SetViewport(0, 0, kSize, kSize, 0.0f, 1.0f);
    m_Renderer->RestoreState();
    const uint32_t black[4] = {0xFF000000u, 0, 0, 0};
    device->Clear(1, black, 1.0f, 0);
    m_Renderer->GetStateTables()->ResetRasterState(0, 0, 0);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    device->SetPixelShaderConstants(0, white, 1);
    const zev::UtilityShaders& utility = m_Renderer->GetUtilityShaders();
    zev::SetTechnique(device, m_Renderer->Shaders(), utility.mu8_Effect,
                      utility.mu8_Techniques[zev::UtilityShaders::kFillConst], 0, 0);
    // Left, top, right and bottom as fractions of the target, so the white fills columns 8 to 15.
    const float right[4] = {0.5f, 0.0f, 1.0f, 1.0f};
    m_Renderer->DrawScreenRect(right);
    {
      const zevcoretest::WithoutProcessRenderer cleared;
      m_Shafts->Blur();
    }
    device->EndFrame();
    m_Renderer->Shaders()->FrameStep();
    if (compiled == 1) {
      ASSERT_TRUE(d3d9::testing::ReadGlSurface(m_Shafts->mp_Target->m_gfxTexture->GetSurface(), true,
                                               reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4));
    }
    m_Renderer->PopState();
    m_Targets->Release(&m_Shafts->mp_Target);
  }
  auto red = [&](uint32_t column, uint32_t row) { return static_cast<int>((texels[row * kSize + column] >> 16) & 0xFF); };
  for (uint32_t row = 0; row < kSize; ++row) {
    // The downward pass meets columns of a single value and leaves them as they are, so each row
    // must equal row 0.
    for (uint32_t column = 0; column < kSize; ++column)
      EXPECT_EQ(red(column, row), red(column, 0)) << column << "," << row;
  }
  // The edge lies between columns 7 and 8. Columns 4 and 11 are the fourth on either side and must
  // be all but untouched, which bounds the reach of the blur, while 7 and 8 must have moved toward
  // each other without crossing.
  EXPECT_LE(red(4, 0), 3);
  EXPECT_GE(red(11, 0), 252);
  EXPECT_GT(red(7, 0), 20) << "the edge spread left";
  EXPECT_LT(red(8, 0), 235) << "and right";
  EXPECT_LT(red(7, 0), red(8, 0));
}

}  // namespace
