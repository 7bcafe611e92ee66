// The draw-range helpers: primitive counts per kind, a multi-material's
// programs bound to a range (at most 100), and texture-coordinate slots.
#include <gtest/gtest.h>

#include "../materials/materialprobe.h"
#include "device/drawrecords.h"
#include "device/uvtransform.h"
#include "materials/multimaterial.h"
#include "materials/uvmodifierstack.h"
#include "visuals/drawhelpers.h"

namespace zevmattest {
namespace {

// Incomplete primitives are dropped: seven indices of kind 0 give 7 / 3 = 2, and kinds 1 and 2
// give the index count less two, so two indices yield 0. Kind 9 expects the same code and division
// by three as kind 0.
TEST(DrawHelpers, PrimitiveShapesPerKind) {
  struct Case {
    uint32_t kind, indices, code, count;
  };
  for (const Case c : {Case{0, 7, 0, 2}, Case{1, 2, 4, 0}, Case{1, 5, 4, 3}, Case{2, 2, 7, 0}, Case{2, 4, 7, 2},
                       Case{3, 5, 2, 1}, Case{4, 9, 0, 3}, Case{9, 6, 0, 2}}) {
    const zev::PrimitiveShape shape = zev::ShapeOf(c.kind, c.indices);
    EXPECT_EQ(shape.code, c.code) << c.kind << " " << c.indices;
    EXPECT_EQ(shape.count, c.count) << c.kind << " " << c.indices;
  }
}

TEST(DrawHelpers, RangesBindTheEntrysProgramsWithinTheLimit) {
  zev::DrawPacket* packet = zev::DrawPacket::Acquire(nullptr, 1, 3, 200);
  ASSERT_NE(packet, nullptr);
  // Without an entry the range is still added, but it binds no programs and its sort value is 1.
  ASSERT_TRUE(zev::AddMaterialRange(packet, 6, 9, 0, nullptr));
  EXPECT_EQ(packet->Ranges()[0].mu8_BindingCount, 0);
  EXPECT_EQ(packet->Ranges()[0].mf_Sort, 1.0f);

  MultiMaterial entry;
  // More layers than a range can bind, so the limit is reached before the layers run out.
  for (int i = 0; i < 120; ++i) entry.AppendLayer(g_ProbeTemplate.Create());
  entry.combinedFlags = 0x62;
  entry.opacity = 0.5f;
  ASSERT_TRUE(zev::AddMaterialRange(packet, 12, 10, 1, &entry));
  const zev::DrawRange& range = packet->Ranges()[1];
  // Ten indices of kind 1 make 10 - 2 = 8 primitives.
  EXPECT_EQ(range.mu32_Count, 8u);
  EXPECT_EQ(range.mu8_Primitive, 4);
  EXPECT_EQ(range.mu32_Mask, 0x62u);
  EXPECT_EQ(range.mf_Sort, 0.5f);
  // One program per layer; a layer is taken only while its five possible
  // programs still fit the hundred.
  EXPECT_EQ(range.mu8_BindingCount, 96);
  // The range holds an index into the packet's bindings, not the programs themselves.
  EXPECT_EQ(packet->Bindings()[range.mu8_FirstBinding].mp_Material, entry.layers[0]->programs[0]);
  // Recounts the existing range as five indices of kind 3, which is one primitive, as in the shape
  // table above.
  ASSERT_TRUE(zev::SetRangeCounts(packet, 1, 0, 5, 3));
  EXPECT_EQ(packet->Ranges()[1].mu32_Count, 1u);
  EXPECT_FALSE(zev::SetRangeCounts(packet, 2, 0, 5, 3)) << "no such range";
  packet->Free();
}

TEST(DrawHelpers, StacksFillOnlySlotsTheProgramHas) {
  UVModifierStack stack;
  stack.Init();
  stack.Add("Zev_UVModifier_Scale");
  stack.Add("Zev_UVModifier_Translation");
  const zev::UVTransformLayerDesc descs[2] = {{2, 0}, {2, 0}};
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(nullptr, 1, 0, 1, 0, 0, 2, descs, 8);
  ASSERT_NE(program, nullptr);
  zev::ApplyLayerUVModifiers(program, stack, 5);  // beyond the table: nothing
  EXPECT_EQ(program->UVBlock()->mu8_ActiveLayers, 0);
  zev::ApplyLayerUVModifiers(program, stack, 1);
  // Filling slot 1 alone gives 2: the active count reaches up to the highest slot filled, rather
  // than counting the filled ones.
  EXPECT_EQ(program->UVBlock()->mu8_ActiveLayers, 2);
  const zev::UVTransformLayer* layer = program->UVBlock()->Layer(1);
  EXPECT_EQ(layer->mu8_ActiveOperations, 2);
  // Operations keep the order in which the modifiers were added to the stack.
  EXPECT_EQ(layer->mu8_Kinds[0], UVModifier::kScale);
  EXPECT_EQ(layer->mu8_Kinds[1], UVModifier::kTranslation);
  EXPECT_EQ(layer->Operation(0)[0], 1.0f) << "the scale's record";
  program->Release();
}

}  // namespace
}  // namespace zevmattest
