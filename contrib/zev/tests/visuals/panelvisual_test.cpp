// The projector panel: its geometry as built, its draw callback, and the
// panel surface's sizing and stored form.
#include <gtest/gtest.h>

#include <vector>

#include "../bytewriter.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "visuals/panelvisual.h"
#include "visuals/visualinstance.h"

namespace {

// Covers the projector panel from its raw geometry up to the surface that sizes and loads it.
// PanelVisual builds a thin box and hands direct rendering to a callback, for which this class
// records the number of calls and the last instance. PanelSurface creates such a panel from a
// size, set directly or read from a stream, and shows it through panelInstance, which the tests
// set first. Where a panel was built, they detach it from the instance and then release it
// themselves.
class CountingDraw final : public PanelDrawCallback {
 public:
  void Draw(VisualInstance* instance) override {
    ++calls;
    last = instance;
  }
  int calls = 0;
  VisualInstance* last = nullptr;
};

TEST(PanelVisual, TheThinBoxIsBuiltExactlyAsTabled) {
  PanelVisual panel;
  EXPECT_EQ(panel.kind, Visual::kKindProjectorPanel);
  ASSERT_TRUE(panel.Build(4.0f, 3.0f, 0.01f));
  ASSERT_EQ(panel.m_PointCount, 8u);
  // The bits of the index choose the corner: bit 0 the side in x, bit 1 in y, bit 2 in z. Point 5
  // is binary 101, so (2, -0.005, 3). Width and thickness are centred on the origin, while the
  // height runs up from 0.
  const mth::Vector3 points[8] = {{-2, -0.005f, 0}, {2, -0.005f, 0}, {-2, 0.005f, 0}, {2, 0.005f, 0},
                                  {-2, -0.005f, 3}, {2, -0.005f, 3}, {-2, 0.005f, 3}, {2, 0.005f, 3}};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(panel.m_Points[i], points[i]) << i;
  ASSERT_EQ(panel.m_UV0Count, 12u);
  // Three repeats of the same four corners, with u in bit 0 and v in bit 1; entry 9 is (1, 0) and
  // entry 11 is (1, 1).
  for (uint32_t i = 0; i < 12; ++i) {
    float uv[2];
    panel.ReadUV0(i, uv);
    EXPECT_EQ(uv[0], static_cast<float>(i & 1)) << i;
    EXPECT_EQ(uv[1], static_cast<float>((i >> 1) & 1)) << i;
  }
  ASSERT_EQ(panel.m_ElementCount, 1u);
  const GeomElement& e = panel.m_Elements[0];
  EXPECT_EQ(e.mu16_Material, 0);
  ASSERT_EQ(e.mu32_TriangleCount, 12u);
  // Each row holds three point indices and then the three UV indices of the same corners; two rows
  // in sequence make one face. Order matters within a row, since it fixes the winding.
  const uint16_t table[12][6] = {{0, 2, 3, 9, 11, 10}, {3, 1, 0, 10, 8, 9}, {4, 5, 7, 8, 9, 11}, {7, 6, 4, 11, 10, 8},
                                 {0, 1, 5, 4, 5, 7},   {5, 4, 0, 7, 6, 4},  {1, 3, 7, 0, 1, 3},  {7, 5, 1, 3, 2, 0},
                                 {3, 2, 6, 4, 5, 7},   {6, 7, 3, 7, 6, 4},  {2, 0, 4, 0, 1, 3},  {4, 6, 2, 3, 2, 0}};
  for (uint32_t t = 0; t < 12; ++t)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(e.mp_Triangles[t].mu16_Points[j], table[t][j]) << t;
      EXPECT_EQ(e.mp_Triangles[t].mu16_UV0[j], table[t][3 + j]) << t;
      EXPECT_EQ(e.mp_Triangles[t].mu16_Normals[j], 0) << t;
    }
  // The front face (y = -t/2, triangles 4 and 5) shows the picture upright:
  // UV (0, 0) at the bottom left seen from the front (looking along +y).
  float uv[2];
  // Row 5 ends with point 0 and UV 4. Both low bits of 4 are clear, so the coordinate is (0, 0).
  panel.ReadUV0(e.mp_Triangles[5].mu16_UV0[2], uv);
  EXPECT_EQ(panel.m_Points[e.mp_Triangles[5].mu16_Points[2]], points[0]);
  EXPECT_EQ(uv[0], 0.0f);
  EXPECT_EQ(uv[1], 0.0f);
  BoxBounds box;
  panel.bounds->GetBounds(box);
  EXPECT_FLOAT_EQ(box.t_Max.z, 3.0f);
  EXPECT_FLOAT_EQ(box.t_Min.x, -2.0f);
  EXPECT_EQ(panel.UpdateVertexFormat(), 0x803u);

  CountingDraw draw;
  VisualInstance instance;
  panel.RenderDirect(&instance, nullptr);  // no callback: nothing
  panel.SetCallback(&draw);
  panel.RenderDirect(&instance, nullptr);
  EXPECT_EQ(draw.calls, 1);
  EXPECT_EQ(draw.last, &instance);
}

// The surface keeps its panel as long as the size is unchanged or unusable, so pointer equality is
// enough to show that nothing was rebuilt.
TEST(PanelSurface, SizingRebuildsOnlyForANewValidSizeAndKeepsTheCallback) {
  VisualInstance instance;
  PanelSurface surface;
  surface.panelInstance = &instance;
  ASSERT_TRUE(surface.SetPanelSize(2.0f, 2.0f)) << "a new projector's panel";
  Visual* first = surface.GetPanel();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, Visual::kKindProjectorPanel);
  EXPECT_EQ(instance.mp_Volume, first->bounds) << "the instance shares the panel's bounds";
  CountingDraw draw;
  // Set on the first panel only; the replacement further down has to take it over.
  static_cast<PanelVisual*>(first)->SetCallback(&draw);

  surface.SetPanelSize(2.0f, 2.0f);
  EXPECT_EQ(surface.GetPanel(), first) << "the same size does not rebuild";
  // A zero or negative side on either axis is refused, and the stored width stays at 2 along with
  // the old panel.
  for (const auto& bad : {std::pair{0.0f, 1.0f}, std::pair{1.0f, -1.0f}, std::pair{-3.0f, 2.0f}}) {
    surface.SetPanelSize(bad.first, bad.second);
    EXPECT_EQ(surface.GetPanel(), first) << bad.first << " x " << bad.second;
    EXPECT_EQ(surface.panelWidth, 2.0f);
  }

  // The aspect is width over height, 8 / 2 = 4. Point 7 is the far upper corner, with half the
  // width in x, and its y of 0.005 means the surface builds panels 0.01 thick.
  ASSERT_TRUE(surface.SetPanelSize(8.0f, 2.0f));
  auto* second = static_cast<PanelVisual*>(surface.GetPanel());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(surface.panelAspect, 4.0f);
  EXPECT_EQ(second->GetCallback(), &draw) << "the replacement keeps the draw callback";
  EXPECT_EQ(second->m_Points[7], mth::Vector3(4, 0.005f, 2));
  // The instance drops the panel first, then the test gives up the remaining reference.
  instance.SetVisual(nullptr);
  second->Release();
}

// Writes a word and a key, and a size only when the key is big::InvalidKey: 16 bytes with a size,
// 8 without.
std::vector<uint8_t> SurfaceBytes(bool swap, uint32_t key, float w, float h) {
  zevtest::PayloadWriter p(swap);
  p.U32(0xC0FFEEu);
  p.U32(key);
  if (key == big::InvalidKey) {
    p.F32(w);
    p.F32(h);
  }
  return p.bytes;
}

bool LoadSurface(PanelSurface& surface, std::vector<uint8_t> bytes, bool swap) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  SettingsReader in(reader);
  return surface.LoadSurface(in);
}

TEST(PanelSurface, AStoredKeyNeverBuildsAPanelAndAStoredSizeDoes) {
  for (bool swap : {false, true}) {
    VisualInstance instance;
    PanelSurface keyed;
    keyed.panelInstance = &instance;
    // The width and height a panel would have had follow the key; they are
    // not read.
    std::vector<uint8_t> bytes = SurfaceBytes(swap, 0x1234, 0, 0);
    const std::vector<uint8_t> size = SurfaceBytes(swap, big::InvalidKey, 5.0f, 1.0f);
    // Appends the last 8 bytes of the other form, the floats 5 and 1. That is a valid size, so a
    // loader that went on reading past the key would build a panel and fail the check below.
    bytes.insert(bytes.end(), size.end() - 8, size.end());
    ASSERT_TRUE(LoadSurface(keyed, bytes, swap));
    EXPECT_FALSE(keyed.usesPanel);
    EXPECT_EQ(keyed.projectorWord, 0xC0FFEEu);
    // One stored word fills both fields.
    EXPECT_EQ(keyed.projectorWord2, 0xC0FFEEu);
    EXPECT_EQ(keyed.GetPanel(), nullptr);

    PanelSurface panel;
    panel.panelInstance = &instance;
    ASSERT_TRUE(LoadSurface(panel, SurfaceBytes(swap, big::InvalidKey, 5.0f, 1.0f), swap));
    EXPECT_TRUE(panel.usesPanel);
    ASSERT_NE(panel.GetPanel(), nullptr);
    EXPECT_EQ(panel.panelAspect, 5.0f);
    // The pointer is fetched while the instance still shows the panel, because Release needs it
    // after the detach.
    Visual* built = panel.GetPanel();
    instance.SetVisual(nullptr);
    built->Release();
  }
  const std::vector<uint8_t> whole = SurfaceBytes(false, big::InvalidKey, 5.0f, 1.0f);
  // Cuts run from 0 to 15 bytes. At 8 the word and the key are complete but the size the key calls
  // for is absent, so the load fails and no panel appears.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    VisualInstance instance;
    PanelSurface surface;
    surface.panelInstance = &instance;
    EXPECT_FALSE(LoadSurface(surface, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)), false))
        << cut;
    EXPECT_EQ(surface.GetPanel(), nullptr);
  }
}

}  // namespace
