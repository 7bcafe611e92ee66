// Vertex-colour layers: the weight's pull toward grey, indices and quick
// slots, the GPU buffer in remap order, and the lightmap techniques of the
// renderer's fallback pass.
#include <gtest/gtest.h>

#include <vector>

#include "../core/coresupport.h"
#include "../device/shadersupport.h"
#include "demodrawsupport.h"
#include "core/frame/renderpass.h"
#include "device/shadermanager.h"
#include "testsupport/vazizir/demotext.h"
#include "visuals/geometricvisual.h"

namespace {

TEST(ColorLayers, TheWeightPullsEveryByteTowardGreyRoundingToEven) {
  ColorSetList list;
  ColorSet* layer = list.Add(2, ColorSet::kUnbound, 0);
  ASSERT_NE(layer, nullptr);
  // The first colour holds only the extremes 0xFF and 0x00; the second steps through 129, 128, 127
  // and 126, the bytes around grey where rounding shows.
  layer->mp_Colors[0] = 0xFF00FF00u;
  layer->mp_Colors[1] = 0x81807F7Eu;
  const struct {
    float weight;
    uint32_t first, second;
  } cases[] = {
      {1.0f, 0xFF00FF00u, 0x81807F7Eu},
      {0.0f, 0x80808080u, 0x80808080u},
      // 128 + 0.5 * 127 = 191.5 -> 192; 128 - 64 = 64; 128.5 -> 128 and
      // 127.5 -> 128 (to even); 126 -> 127.
      {0.5f, 0xC040C040u, 0x8080807Fu},
  };
  for (const auto& c : cases) {
    // One layer serves all the cases: blending must leave mp_Colors as stored, or the 0.5 case
    // would start from the greys of the 0.0 case before it.
    layer->weight = c.weight;
    EXPECT_EQ(layer->BlendedColor(0), c.first) << c.weight;
    EXPECT_EQ(layer->BlendedColor(1), c.second) << c.weight;
  }
  EXPECT_EQ(layer->BlendedColor(2), ColorSet::kNeutralColor) << "a point the layer has no colour for";
}

TEST(ColorLayers, AnIndexMovesBetweenLayersAndTheQuickSlotsFollow) {
  ColorSetList list;
  ColorSet* a = list.Add(1, 1, 0);
  ColorSet* b = list.Add(1, ColorSet::kUnbound, 0);
  ColorSet* c = list.Add(1, 7, 0);
  // a and b are used after later Adds, so the list must not move its layers as it grows.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(list.Find(1), a);
  // The first argument is the layer's position, the second its new index: position 1 is b, which
  // takes index 1 away from a.
  list.SetIndex(1, 1);
  EXPECT_EQ(a->layerIndex, ColorSet::kUnbound) << "the layer that had index 1 loses it";
  EXPECT_EQ(b->layerIndex, 1u);
  EXPECT_EQ(list.Find(1), b);
  list.SetIndex(1, 2);
  EXPECT_EQ(list.Find(1), nullptr) << "b left quick slot 1";
  EXPECT_EQ(list.Find(2), b);
  EXPECT_EQ(list.Find(7), c) << "indices above 2 are searched";
  EXPECT_EQ(list.Find(5), nullptr);
  // Rebuilding the slots: a later layer with the same index wins.
  a->layerIndex = 2;
  // Writing layerIndex directly goes around SetIndex, so a and b now both carry 2 and the slots
  // have to be rebuilt from the layers.
  list.RebuildQuickSlots();
  EXPECT_EQ(list.Find(2), b);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Find(2), nullptr);

  Zev_geometric g;
  ASSERT_TRUE(g.Create(3, 0, 0, 0, 2, 0, 0, 0, 0, false, false));
  EXPECT_EQ(g.GetColorLayerCount(), 2u);
  EXPECT_NE(g.GetColorLayerColors(1), nullptr);
  EXPECT_EQ(g.GetColorLayerColors(2), nullptr) << "no layer of that index: no colours";
  EXPECT_EQ(g.GetColorLayer(1), g.FindColorLayer(1));
}

class ColorLayerBuffers : public zevcoretest::GeometryPoolOnDevice {};

TEST_F(ColorLayerBuffers, TheGpuBufferHoldsBlendedColoursInRemapOrder) {
  ColorSetList list;
  ColorSet* layer = list.Add(3, 0, 0);
  ASSERT_NE(layer, nullptr);
  layer->mp_Colors[0] = 0xFF0000FFu;
  layer->mp_Colors[1] = 0xFF00FF00u;
  layer->mp_Colors[2] = 0xFFFF0000u;
  layer->weight = 0.5f;
  // Vertex 3 names a point past the colours: neutral grey.
  const uint16_t remap[5] = {2, 0, 1, 9, 2};
  zev::VertexChunk* buffer = layer->BuildGpuBuffer(&m_Pool, 5, remap);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(layer->mp_Buffer, buffer);
  // Sized by the remap, not by the layer's three colours: 5 vertices of 4 bytes each.
  ASSERT_EQ(buffer->mu32_Size, 20u);
  // The chunk is a range within a pool buffer, so its own offset is added to reach the first
  // colour.
  const auto* colours = reinterpret_cast<const uint32_t*>(d3d9::testing::BufferMemory(buffer->mp_Buffer->Buffer()).bytes +
                                                          buffer->mu32_Offset);
  const std::vector<uint32_t> got(colours, colours + 5);
  EXPECT_EQ(got, (std::vector<uint32_t>{layer->BlendedColor(2), layer->BlendedColor(0), layer->BlendedColor(1),
                                        0x80808080u, layer->BlendedColor(2)}));
  // A literal pins the blend itself, since the expected values above come from BlendedColor: point
  // 2 is 0xFFFF0000, and at weight 0.5 0xFF gives 0xC0 and 0x00 gives 0x40.
  EXPECT_EQ(got[0], 0xC0C04040u);
  // Takes the pool the chunk was built from, and must clear mp_Buffer so that the layer keeps no
  // pointer to a freed chunk.
  layer->FreeGpuBuffer(&m_Pool);
  EXPECT_EQ(layer->mp_Buffer, nullptr);
}

// A pass looks its techniques up in its renderer's shader system (the demo
// effects, started on the renderer's device).
class LightmapPass : public zevtest::DemoDataOnDevice {};

TEST_F(LightmapPass, TheTechniquesAreLookedUpOnce) {
  const zev::ShaderManager* shaders = m_Renderer->Shaders();
  ASSERT_NE(shaders, nullptr);
  const uint8_t effect = shaders->FindEffect("material/G0/basic_Rendering.fx");
  // Fatal, because the technique lookups below would prove nothing if both sides had merely failed
  // to find the effect.
  ASSERT_NE(effect, zev::ShaderKey::kNoEffect) << "the basic rendering effect is in the test shaders";
  zev::DefaultPass pass(m_Renderer);
  // Returns 1 when it did the lookup and 0 when the pass already had its techniques.
  EXPECT_EQ(pass.LoadShaders(), 1u);
  EXPECT_EQ(pass.GetEffect(), effect);
  EXPECT_EQ(pass.GetTechnique(0), shaders->FindTechnique(effect, "tech_BasicTex"));
  EXPECT_EQ(pass.GetTechnique(1), shaders->FindTechnique(effect, "tech_LightMap"));
  EXPECT_EQ(pass.GetTechnique(2), shaders->FindTechnique(effect, "tech_CopyLightMap"));
  EXPECT_EQ(pass.mu32_LightmapWords[0], 0x100000u);
  EXPECT_EQ(pass.mu32_LightmapWords[1], 0x10000u);
  // Zero serves as a marker: a second lookup would write 0x100000 back over it.
  pass.mu32_LightmapWords[0] = 0;
  EXPECT_EQ(pass.LoadShaders(), 0u) << "already initialised";
  EXPECT_EQ(pass.mu32_LightmapWords[0], 0u) << "nothing looked up again";
}

}  // namespace
