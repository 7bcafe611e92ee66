// The draw helpers: primitive counts per kind, a multi-material's programs
// bound to a range or an instance (at most 100), samplers, the packet's
// direct draw and rebound bindings, what a placed visual writes into its
// draw instance, vertex formats, alpha-test records and texture-coordinate
// slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "../core/coresupport.h"
#include "../device/createdsupport.h"
#include "../materials/materialprobe.h"
#include "core/base/passstate.h"
#include "core/base/shaderkeys.h"
#include "core/base/vertexformat.h"
#include "device/drawlists.h"
#include "device/drawrecords.h"
#include "device/uvtransform.h"
#include "device/viewconstants.h"
#include "kernel/bounds/boundingvolume.h"
#include "materials/multimaterial.h"
#include "core/base/texture.h"
#include "materials/uvmodifierstack.h"
#include "materials/drawhelpers.h"

namespace zevmattest {
namespace {

// Each test drives one helper against real records: it acquires a packet, instance or program with
// a fixed capacity, lets the helper fill it, then reads the fields back and returns the record.
// Helpers that append or replace bindings report a refusal through their return value, so
// capacities here are chosen to reach that refusal. Programs and the records that bind them are
// linked both ways through the pools' lists, so the order of binding, releasing and freeing is
// part of what is tested. The vertex-format test needs an attached device and therefore runs on a
// fixture; the others work from pools or a plain render context.
TEST(DrawHelpers, PrimitiveShapesPerKind) {
  struct Case {
    uint32_t kind, indices, code, count;
  };
  // Each row is kind, index count, expected code, expected primitive count. Kinds 0 and 4 share
  // code 0 and give a third of the indices rounded down, so 7 indices make 2 primitives. Kind 1
  // gives two fewer than its indices, so 5 make 3, and 2 make 0 without wrapping below zero. The
  // last row shows that the unlisted kind 9 is treated like kind 0.
  for (const Case c : {Case{0, 7, 0, 2}, Case{1, 2, 4, 0}, Case{1, 5, 4, 3}, Case{2, 2, 7, 0}, Case{2, 4, 7, 2},
                       Case{3, 5, 2, 1}, Case{4, 9, 0, 3}, Case{9, 6, 0, 2}}) {
    const zev::PrimitiveShape shape = zev::ShapeOf(c.kind, c.indices);
    EXPECT_EQ(shape.code, c.code) << c.kind << " " << c.indices;
    EXPECT_EQ(shape.count, c.count) << c.kind << " " << c.indices;
  }
}

TEST(DrawHelpers, RangesBindTheEntrysProgramsWithinTheLimit) {
  zev::RenderContext context;  // the records' pools
  const zev::FrameClock frame{0, 0.0f, &context};
  // The last argument is the room for bindings. At 200 it is well above the helper's own limit of
  // a hundred, so the count checked below is cut by that limit and not by a full packet.
  zev::DrawPacket* packet = zev::DrawPacket::Acquire(context.GetDrawRecords(), nullptr, 1, 3, 200);
  ASSERT_NE(packet, nullptr);
  // A null entry is accepted: the range is still added, with no bindings and a sort value of 1,
  // and the next range therefore gets index 1.
  ASSERT_TRUE(zev::AddMaterialRange(frame, packet, 6, 9, 0, nullptr));
  EXPECT_EQ(packet->Ranges()[0].mu8_BindingCount, 0);
  EXPECT_EQ(packet->Ranges()[0].mf_Sort, 1.0f);

  MultiMaterial entry;
  // Each layer brings one program, but room for five is demanded before it is taken. With 95
  // bound, 95 + 5 is 100 and the 96th layer goes in; with 96 bound, 96 + 5 is 101 and the loop
  // stops, leaving 24 layers unbound.
  for (int i = 0; i < 120; ++i) entry.AppendLayer(g_ProbeTemplate.Create());
  entry.combinedFlags = 0x62;
  entry.opacity = 0.5f;
  // The arguments after the packet are the first index, the index count, the kind and the entry.
  // Ten indices of kind 1 give the 8 primitives and code 4 expected below, by the same rule as the
  // shape table.
  ASSERT_TRUE(zev::AddMaterialRange(frame, packet, 12, 10, 1, &entry));
  const zev::DrawRange& range = packet->Ranges()[1];
  EXPECT_EQ(range.mu32_Count, 8u);
  EXPECT_EQ(range.mu8_Primitive, 4);
  EXPECT_EQ(range.mu32_Mask, 0x62u);
  EXPECT_EQ(range.mf_Sort, 0.5f);
  // One program per layer; a layer is taken only while its five possible
  // programs still fit the hundred.
  EXPECT_EQ(range.mu8_BindingCount, 96);
  // A range stores an index into the packet's shared binding array, not a pointer, so its programs
  // must be looked up through mu8_FirstBinding.
  EXPECT_EQ(packet->Bindings()[range.mu8_FirstBinding].mp_Material, entry.layers[0]->programs[0]);
  // The counts of an existing range are rewritten in place. Five indices of kind 3 make 1
  // primitive, as in the shape table. Only two ranges were added, so index 2 is refused.
  ASSERT_TRUE(zev::SetRangeCounts(packet, 1, 0, 5, 3));
  EXPECT_EQ(packet->Ranges()[1].mu32_Count, 1u);
  EXPECT_FALSE(zev::SetRangeCounts(packet, 2, 0, 5, 3)) << "no such range";
  packet->Free();
}

TEST(DrawHelpers, StacksFillOnlySlotsTheProgramHas) {
  zev::DrawRecordPools pools;
  UVModifierStack stack;
  stack.Init();
  stack.Add("Zev_UVModifier_Scale");
  stack.Add("Zev_UVModifier_Translation");
  // The table describes two layers, so 0 and 1 are the valid layer indices for this program and 5
  // lies past its end.
  const zev::UVTransformLayerDesc descs[2] = {{2, 0}, {2, 0}};
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(&pools, nullptr, 1, 0, 1, 0, 0, 2, descs, 8);
  ASSERT_NE(program, nullptr);
  zev::ApplyLayerUVModifiers(program, stack, 5);  // beyond the table: nothing
  EXPECT_EQ(program->UVBlock()->mu8_ActiveLayers, 0);
  zev::ApplyLayerUVModifiers(program, stack, 1);
  // The active count reaches up to the highest filled layer: filling index 1 gives 2, although
  // index 0 was never filled.
  EXPECT_EQ(program->UVBlock()->mu8_ActiveLayers, 2);
  const zev::UVTransformLayer* layer = program->UVBlock()->Layer(1);
  EXPECT_EQ(layer->mu8_ActiveOperations, 2);
  // The operations keep the order in which the modifiers were added to the stack, so the scale
  // comes first and the translation second.
  EXPECT_EQ(layer->mu8_Kinds[0], UVModifier::kScale);
  EXPECT_EQ(layer->mu8_Kinds[1], UVModifier::kTranslation);
  EXPECT_EQ(layer->Operation(0)[0], 1.0f) << "the scale's record";
  program->Release();
}

// Stand-ins for a texture holder's device objects: only their addresses are
// compared, never what they point at.
struct DrawHelperFakeTexture {
  // The 16-byte alignment lets the buffers' addresses be cast to object pointers without breaking
  // an alignment those types may need. The bytes stay uninitialised, so nothing may read through
  // the casts.
  alignas(16) unsigned char texture[16];
  alignas(16) unsigned char sampler[16];
  Texture holder;
  DrawHelperFakeTexture() {
    holder.m_gfxTexture = reinterpret_cast<zev::GfxTexture*>(texture);
    holder.m_samplerState = reinterpret_cast<zev::SamplerState*>(sampler);
  }
  // A destructor's body runs before the members are destroyed. Clearing both pointers here means
  // the holder's own destructor finds null instead of addresses that were never device objects.
  ~DrawHelperFakeTexture() {
    holder.m_gfxTexture = nullptr;
    holder.m_samplerState = nullptr;
  }
};

TEST(DrawHelpers, InstanceGroupsBindTheEntrysPrograms) {
  zev::RenderContext context;  // the records' pools
  const zev::FrameClock frame{0, 0.0f, &context};
  // There is room for three groups and four bindings. The empty group and the group of three
  // programs fit; a third group would fit by group count but not by bindings, since 3 + 3 is more
  // than 4.
  zev::DrawInstance* instance = zev::DrawInstance::Acquire(context.GetDrawRecords(), nullptr, 0, 3, 4, 0, 0, 0, false, false, false);
  ASSERT_NE(instance, nullptr);
  // A null entry still takes a group, with no bindings, mask 0 and sort value 1, so the entry
  // bound next is found at index 1.
  ASSERT_TRUE(zev::BindMaterialInstance(frame, instance, nullptr));
  EXPECT_EQ(instance->Groups()[0].mu8_BindingCount, 0);
  EXPECT_EQ(instance->Groups()[0].mu32_Mask, 0u);
  EXPECT_EQ(instance->Groups()[0].mf_Sort, 1.0f);

  MultiMaterial entry;
  for (int i = 0; i < 3; ++i) entry.AppendLayer(g_ProbeTemplate.Create());
  entry.combinedFlags = 0x61;
  entry.opacity = 0.25f;
  ASSERT_TRUE(zev::BindMaterialInstance(frame, instance, &entry));
  const zev::DrawBindingGroup& group = instance->Groups()[1];
  EXPECT_EQ(group.mu8_BindingCount, 3);
  // The group before this one took no bindings, so this group's bindings start at 0 even though it
  // is the second group.
  EXPECT_EQ(group.mu8_FirstBinding, 0);
  EXPECT_EQ(group.mu32_Mask, 0x61u);
  EXPECT_EQ(group.mf_Sort, 0.25f);
  for (uint32_t i = 0; i < 3; ++i) {
    // The test builds no programs itself, so they have to exist by the time the group has been
    // bound.
    zev::DrawMaterial* program = entry.layers[i]->programs[0];
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(instance->Bindings()[i].mp_Material, program);
    // The binding keeps the program's size next to the pointer, and the two have to describe the
    // same program.
    EXPECT_EQ(instance->Bindings()[i].mu32_MaterialSize, program->mu32_Size);
    EXPECT_TRUE(program->mp_Pools->InstanceLists().Contains(program->mu16_Instances, instance))
        << "a program going away must reach the instance";
  }
  // One binding left: a second group of three is refused whole, so no
  // group ever names bindings it does not have.
  EXPECT_FALSE(zev::BindMaterialInstance(frame, instance, &entry));
  // The refused call leaves both counts as they were, 2 groups and 3 bindings, so the instance can
  // still be used after a failure.
  EXPECT_EQ(instance->mu8_GroupCount, 2);
  EXPECT_EQ(instance->mu8_BindingCount, 3);
  instance->Free();
}

TEST(DrawHelpers, SamplersTakeTheHoldersTextureAndState) {
  zev::DrawRecordPools pools;
  DrawHelperFakeTexture fake;
  zev::DrawInstance* instance = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, 0, 0, 2, false, false, false);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(zev::AddSampler(instance, &fake.holder, 3));
  // A missing holder is not an error: it uses up a slot, keeps its stage and leaves both pointers
  // null. That is why the third call finds the instance full.
  ASSERT_TRUE(zev::AddSampler(instance, nullptr, 5));
  EXPECT_FALSE(zev::AddSampler(instance, &fake.holder, 6)) << "no room for a third";
  const zev::DrawTextureBinding* textures = instance->Textures();
  EXPECT_EQ(textures[0].mp_Texture, fake.holder.m_gfxTexture);
  EXPECT_EQ(textures[0].mp_Sampler, fake.holder.m_samplerState);
  EXPECT_EQ(textures[0].mu32_Stage, 3u);
  EXPECT_EQ(textures[1].mp_Texture, nullptr);
  EXPECT_EQ(textures[1].mp_Sampler, nullptr);
  EXPECT_EQ(textures[1].mu32_Stage, 5u);
  instance->Free();
}

TEST(DrawHelpers, PacketDirectDrawAndReboundBindings) {
  zev::DrawRecordPools pools;
  zev::DrawPacket* packet = zev::DrawPacket::Acquire(&pools, nullptr, 1, 1, 2);
  ASSERT_NE(packet, nullptr);
  // The arguments are the number of ranges, the first index, the index count and the kind. Kind 3
  // with five indices gives code 2 and 1 primitive, the same conversion as in the shape table.
  zev::SetPacketRange(packet, 2, 30, 5, 3);
  EXPECT_EQ(packet->mu8_DirectRanges, 2);
  EXPECT_EQ(packet->mu32_DirectFirst, 30u);
  EXPECT_EQ(packet->mu32_DirectCount, 1u);
  EXPECT_EQ(packet->mu8_DirectPrimitive, 2);
  // A second call replaces the direct draw. A count of zero primitives is stored and not refused,
  // and the code is still updated.
  zev::SetPacketRange(packet, 1, 0, 2, 1);
  EXPECT_EQ(packet->mu32_DirectCount, 0u) << "two indices of a strip draw nothing";
  EXPECT_EQ(packet->mu8_DirectPrimitive, 4);

  zev::DrawMaterial* a = zev::DrawMaterial::Acquire(&pools, nullptr, 1, 0, 1, 0, 0, 0, nullptr, 8);
  zev::DrawMaterial* b = zev::DrawMaterial::Acquire(&pools, nullptr, 2, 0, 2, 0, 0, 0, nullptr, 8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both of the packet's bindings now hold a, so the packet is full and a is held twice. The
  // checks below depend on that double hold.
  ASSERT_TRUE(packet->AddBinding(1, a));
  ASSERT_TRUE(packet->AddBinding(2, a));
  EXPECT_FALSE(zev::SetPacketTexture(packet, 2, b, 9)) << "no third binding";
  // Replacing a binding has to update the lists of both programs: the packet joins b's list, but
  // may leave a's only when no other binding holds a.
  ASSERT_TRUE(zev::SetPacketTexture(packet, 0, b, 7));
  const zev::DrawMaterialBinding& first = packet->Bindings()[0];
  EXPECT_EQ(first.mu32_Slot, 7u);
  EXPECT_EQ(first.mp_Material, b);
  EXPECT_EQ(first.mu32_MaterialSize, b->mu32_Size);
  EXPECT_TRUE(pools.PacketLists().Contains(b->mu16_Packets, packet));
  EXPECT_TRUE(pools.PacketLists().Contains(a->mu16_Packets, packet)) << "binding 1 still holds a";
  // a going away clears the binding that still holds it.
  a->Release();
  EXPECT_EQ(packet->Bindings()[1].mp_Material, nullptr);
  EXPECT_EQ(packet->Bindings()[0].mp_Material, b);

  // A null program empties the binding. It was the last one holding b, so the packet must leave
  // b's list before b is released; otherwise that release would still reach for a packet that has
  // nothing of b.
  ASSERT_TRUE(zev::SetPacketTexture(packet, 0, nullptr, 3));
  EXPECT_FALSE(pools.PacketLists().Contains(b->mu16_Packets, packet)) << "no binding holds b any more";
  b->Release();
  packet->Free();
}

TEST(DrawHelpers, DrawInstancesTakeWhatThePlacementHolds) {
  zev::DrawRecordPools pools;
  const Sphere bounds(mth::Vector3(1.0f, 2.0f, 3.0f), 4.0f);
  zev::DrawInstanceSource source;
  // The elements run from 1 to 16 without repeats, so a transposed copy can be told from a
  // straight one. Element [3][0] is 13 and must arrive at row 0, column 3; element [0][2] is 3 and
  // must arrive at row 2, column 0.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) source.matrix[r][c] = static_cast<float>(r * 4 + c + 1);
  source.parameter = zev::DrawParameter{0x1122334455667788ull, 0x99};
  source.userWord = 0xAABBCCDD;
  source.renderFlags = 0x10000061;
  source.groupMask = 0x5;
  source.color0 = 0xFF102030;
  source.color1 = 0x80405060;
  source.param0 = 0.75f;
  source.bounds = &bounds;

  // Bit 0x100 of the display flags turns the fade on. A fade distance of 0 means that the camera's
  // default is used instead.
  struct FadeCase {
    uint32_t displayFlags;
    float fade, cameraDefault, depth;
  };
  // The faded depths fit 1 - distance / 20: 10 gives 0.5, and 0 falls back to the default 4 and
  // gives 0.8. A distance of 1000 would go far below zero and ends at 0.001.
  for (const FadeCase c : {FadeCase{0x14E4235, 10.0f, 4.0f, 1.0f},  // no fade bit: depth range untouched
                           FadeCase{0x100, 10.0f, 4.0f, 0.5f}, FadeCase{0x100, 0.0f, 4.0f, 0.8f},
                           FadeCase{0x100, 1000.0f, 4.0f, 0.001f}}) {
    zev::DrawInstance* instance = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, 0, 0, 0, false, false, false);
    ASSERT_NE(instance, nullptr);
    source.displayFlags = c.displayFlags;
    source.fadeDistance = c.fade;
    source.defaultFadeDistance = c.cameraDefault;
    zev::FillDrawInstance(instance, source, 2.5f);
    EXPECT_NEAR(instance->mf_MaxDepth, c.depth, 1e-6f) << c.fade;
    EXPECT_EQ(instance->mu32_PassFlags, c.displayFlags);
    if (c.displayFlags == 0x100) {
      EXPECT_EQ(instance->m_Rows[0][3], 13.0f) << "rows are the transposed matrix: translation in column 3";
      EXPECT_EQ(instance->m_Rows[2][0], 3.0f);
      EXPECT_EQ(instance->mu32_User, 0xAABBCCDDu);
      EXPECT_EQ(instance->mu64_Parameter, 0x1122334455667788ull);
      EXPECT_EQ(instance->mu32_ParameterFlags, 0x99u);
      EXPECT_EQ(instance->mf_Scale, 0.75f);
      EXPECT_EQ(instance->mu32_Flags, 0x10000061u);
      EXPECT_EQ(instance->mu32_EnabledRanges, 0x5u);
      // The local point is the centre of the bounds. Their radius of 4 is not what reaches
      // mf_Size, which takes the 2.5 passed to the call.
      EXPECT_EQ(instance->mf_Point[0], 1.0f);
      EXPECT_EQ(instance->mf_Point[1], 2.0f);
      EXPECT_EQ(instance->mf_Point[2], 3.0f);
      EXPECT_EQ(instance->mf_Size, 2.5f);
      EXPECT_EQ(instance->mu32_Colors[0], 0xFF102030u);
      EXPECT_EQ(instance->mu32_Colors[1], 0x80405060u);
    }
    instance->Free();
  }
  // Without bounds the local point is the origin.
  source.bounds = nullptr;
  zev::DrawInstance* instance = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, 0, 0, 0, false, false, false);
  ASSERT_NE(instance, nullptr);
  // A stale value is planted first, so the zero read afterwards proves that the helper writes the
  // point even without bounds.
  instance->mf_Point[1] = 9.0f;
  zev::FillDrawInstance(instance, source, 0.0f);
  EXPECT_EQ(instance->mf_Point[1], 0.0f);
  instance->Free();
}

class DrawHelperFormats : public zevcoretest::RendererOnDevice {
 protected:
  // The base set-up and the attach come first because the global defines are stored on the device,
  // which has to be there to take them.
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Each define has one bit in the low half and one in the high half, so the test sees whether
    // both 32-bit words reach the instance.
    m_Device->SetGlobalDefine(zev::kDefineRli1, 0x0000000400000001ull);
    m_Device->SetGlobalDefine(zev::kDefineRli2, 0x0000000800000002ull);
  }
};

TEST_F(DrawHelperFormats, InstancesTakeDeclarationsAndColourDefines) {
  zev::DrawRecordPools pools;
  zev::VertexFormatCache cache(zev::g_pGfxDevice);
  struct Case {
    uint32_t mask;
    uint64_t defines;
  };
  // Bit 0x8, or 0x10000 with 0x40000, asks for the first define, and bit 0x8000 for the second.
  // The last row asks for both: the masks combine to 0x0000000C00000003, so with the earlier
  // request kept the instance ends with 0x103 in word 0 and 0xC in word 1.
  for (const Case c : {Case{0x3, 0}, Case{0x9, 0x0000000400000001ull}, Case{0x1 | 0x10000 | 0x40000, 0x0000000400000001ull},
                       Case{0x1 | 0x8000, 0x0000000800000002ull}, Case{0x9 | 0x8000, 0x0000000C00000003ull}}) {
    const zev::VertexFormat* format = cache.Get(c.mask);
    ASSERT_NE(format, nullptr) << c.mask;
    zev::DrawInstance* instance = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, 0, 0, 0, false, false, false);
    ASSERT_NE(instance, nullptr);
    instance->mu32_Requested[0] = 0x100;  // asked for before: kept
    zev::ApplyVertexFormat(&m_Renderer->GetContext(), instance, format);
    EXPECT_EQ(instance->mp_Declaration, format->mp_Declarations[0]);
    EXPECT_EQ(instance->mp_PositionDeclaration, format->mp_Declarations[1]);
    EXPECT_NE(instance->mp_Declaration, nullptr);
    EXPECT_EQ(instance->mu32_DeclarationWord, c.mask);
    EXPECT_EQ(instance->mu32_Requested[0], 0x100u | static_cast<uint32_t>(c.defines)) << c.mask;
    EXPECT_EQ(instance->mu32_Requested[1], static_cast<uint32_t>(c.defines >> 32)) << c.mask;
    EXPECT_EQ(instance->mu32_Requested[2] | instance->mu32_Requested[3], 0u) << "pixel masks untouched";
    instance->Free();
  }
}

TEST(DrawHelpers, AlphaTestRecordsReachThePrograms) {
  zev::DrawRecordPools pools;
  DrawHelperFakeTexture fake;
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(&pools, nullptr, 1, 0, 1, 0, 0, 0, nullptr, 8);
  ASSERT_NE(program, nullptr);
  AlphaTestInfo record;
  record.texture = &fake.holder;
  record.reference = 0.3f;
  record.uvScale = 0.25f;
  record.flag = 1;
  program->mu8_AtlasFlags = 0x4;  // a bit the record does not own
  zev::ApplyAnimationRecord(program, record);
  EXPECT_EQ(program->mp_ExtraTexture, fake.holder.m_gfxTexture);
  EXPECT_EQ(program->mp_ExtraSampler, fake.holder.m_samplerState);
  // The record's reference goes to the pixel scalar and its scale to the vertex scalar; the two
  // values differ so that a swap would show.
  EXPECT_EQ(program->mf_PixelScalar, 0.3f);
  EXPECT_EQ(program->mf_VertexScalar, 0.25f);
  EXPECT_EQ(program->mu8_AtlasFlags, 0x7) << "atlas bit for a scale other than 1, the record's flag as bit 1";

  record.uvScale = 1.0f;
  record.flag = 0;
  // The same program is filled again while it still holds 0x7. Ending at 0x4 shows that both owned
  // bits are cleared when they no longer apply, and that the foreign bit is left alone.
  zev::ApplyAnimationRecord(program, record);
  EXPECT_EQ(program->mu8_AtlasFlags, 0x4);

  // Without a texture: nothing bound, scale 1, both bits cleared whatever
  // the record says; the reference still goes over.
  record.texture = nullptr;
  record.uvScale = 0.5f;
  record.flag = 1;
  record.reference = 0.6f;
  // All three bits are set beforehand, so the 0x4 read below can only come from active clearing.
  program->mu8_AtlasFlags = 0x7;
  zev::ApplyAnimationRecord(program, record);
  EXPECT_EQ(program->mp_ExtraTexture, nullptr);
  EXPECT_EQ(program->mp_ExtraSampler, nullptr);
  EXPECT_EQ(program->mf_VertexScalar, 1.0f);
  EXPECT_EQ(program->mf_PixelScalar, 0.6f);
  EXPECT_EQ(program->mu8_AtlasFlags, 0x4);
  program->Release();
}

TEST(DrawHelpers, ViewBlocksCopyTheCurrentView) {
  zev::TransformBlock view;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The three matrices use the separate ranges 0 to 15, 100 to 115 and 200 to 215, so a value
      // copied from the wrong matrix or the wrong element cannot match by chance.
      view.m_View.m[r][c] = static_cast<float>(r * 4 + c);
      view.m_Projection.m[r][c] = static_cast<float>(100 + r * 4 + c);
      view.m_Camera.m[r][c] = static_cast<float>(200 + r * 4 + c);
    }
  }
  // Winding and render path change together in the rows. Only the value 1 sets the two bits,
  // turning 0x20 into 0x1021; the value 2 clears them just as 0 does, turning 0x1001 into 0.
  struct Case {
    uint32_t winding, renderPath, before, after;
  };
  zev::ViewWords words;
  words.frame = 41;
  words.farPlane = 2500.0f;
  const uint32_t screen[4] = {1280, 720, 640, 360};
  std::memcpy(words.screen, screen, sizeof(screen));
  words.target[0] = 512;
  words.target[1] = 256;
  // Each of the twelve words gets a different value, so a shifted or shortened copy is noticed.
  for (uint32_t i = 0; i < 12; ++i) words.parameters[i] = 0xA0000000u + i * 0x01010101u;
  // Bit 5 is the pass's own and survives; bits 0 and 12 follow the view.
  for (const Case c : {Case{0, 0, 0x1021, 0x20}, Case{1, 1, 0x20, 0x1021}, Case{2, 2, 0x1001, 0x0}}) {
    zev::ViewConstants block(0);
    // The flags start with the opposite of the expected view bits, so a helper that only set bits
    // would fail the first and last rows.
    block.mu32_Flags = c.before;
    zev::FillViewConstants(&block, view, c.winding, c.renderPath, words);
    EXPECT_EQ(block.mu32_Flags, c.after) << c.winding << " " << c.renderPath;
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(block.m_View.m[r][k], view.m_View.m[r][k]);
        EXPECT_EQ(block.m_ViewTransposed.m[r][k], view.m_View.m[k][r]);
        EXPECT_EQ(block.m_Projection.m[r][k], view.m_Projection.m[r][k]);
        EXPECT_EQ(block.m_ProjectionTransposed.m[r][k], view.m_Projection.m[k][r]);
        EXPECT_EQ(block.m_Camera.m[r][k], view.m_Camera.m[r][k]);
        EXPECT_EQ(block.m_CameraTransposed.m[r][k], view.m_Camera.m[k][r]);
      }
    }
    EXPECT_EQ(block.mu32_FrameWord, 41u);
    EXPECT_EQ(block.mf_Far, 2500.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block.mu32_Screen[i], screen[i]) << i;
    EXPECT_EQ(block.mu32_TargetSize[0], 512u);
    EXPECT_EQ(block.mu32_TargetSize[1], 256u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(block.mu32_ViewParameters[i], words.parameters[i]) << i;
  }
}

}  // namespace
}  // namespace zevmattest
