// Visual-instance extras: the pulses and their parameters, the colour-layer
// selection, the stored list (both byte orders, damaged and cut lists), and
// the per-instance morph weights a Morphing modifier makes and reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../bytewriter.h"
#include "core/frame/rendererservices.h"
#include "core/base/viewowner.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "visuals/geometricvisual.h"
#include "visuals/instanceextras.h"
#include "visuals/morphmodifier.h"
#include "visuals/visualinstance.h"
#include "core/base/servicehandles.h"

namespace {

// Extras are exercised first as bare objects, then attached to a VisualInstance, and finally read
// back from bytes. ExtrasList builds the bytes in a chosen byte order and LoadExtras runs them
// through the loader, reporting both the result and the bytes left over, so a refused list can be
// told from a completed one. What AddExtension or a loader attaches is looked up again by kind and
// not deleted by the tests, while objects from InstanceExtra_Create and Clone are. Kind 3, the
// morph weights, reaches an instance only through MorphModifier::Update.
TEST(InstanceExtras, OnlyTheStoredKindsAreMade) {
  for (uint32_t kind : {0u, 1u, 2u}) {
    InstanceExtra* extra = InstanceExtra_Create(kind);
    ASSERT_NE(extra, nullptr) << kind;
    EXPECT_EQ(extra->mu32_Kind, kind);
    EXPECT_EQ(extra->mu8_Enabled, 1);
    EXPECT_EQ(extra->GetFlags(), kind == 2 ? 128u : 0u);
    delete extra;
  }
  EXPECT_EQ(InstanceExtra_Create(3), nullptr) << "morph weights are never stored";
  EXPECT_EQ(InstanceExtra_Create(4), nullptr);
}

TEST(InstanceExtras, PulsesDriveTheInstanceParameters) {
  VisualInstance instance;
  PulseExtra pulse;
  pulse.mf_Phase = 0.75f;  // sin = -1: the maximum
  pulse.mf_Speed = 0.0f;
  pulse.mf_Min = 2.0f;
  pulse.mf_Max = 4.0f;
  // Targets count from 0, so 1 selects y of the instance's extra vector.
  pulse.mu32_TargetParameter = 1;
  for (int frame = 0; frame < 3; ++frame) {
    pulse.Apply(&instance, 0.3f);
    EXPECT_FLOAT_EQ(instance.extra.y, 4.0f) << "speed 0 holds the value of its phase";
  }
  EXPECT_EQ(pulse.mf_Phase, 0.75f);
  pulse.mf_Speed = 1.0f;
  // The phase moves by speed times time: 0.75 + 1.0 * 0.5 = 1.25, kept as 0.25. The sine is then
  // +1, which gives the minimum, so the wave falls as the sine rises.
  pulse.Apply(&instance, 0.5f);
  EXPECT_FLOAT_EQ(pulse.mf_Phase, 0.25f) << "1.25 wraps";
  EXPECT_NEAR(instance.extra.y, 2.0f, 1e-5f);

  // Three different values, so a write to any component would show.
  instance.extra = mth::Vector3(7, 8, 9);
  pulse.mu32_TargetParameter = 3;
  pulse.Apply(&instance, 0.1f);
  EXPECT_EQ(instance.extra, mth::Vector3(7, 8, 9)) << "parameter 3 changes nothing";

  // The alternating pulse flips exactly when its phase passes 1.
  AlternatingPulseExtra alternate;
  // 0.5 + 1.0 * 0.5 lands on exactly 1.0 and is kept unwrapped with side 1. The next step reaches
  // 1.25, which wraps to 0.25 and flips the side to 0; side 0 drives z with sin(pi * phase) and
  // sets y to zero.
  alternate.mf_Phase = 0.5f;
  alternate.mf_Speed = 1.0f;
  alternate.mu32_Side = 1;
  alternate.Apply(&instance, 0.5f);
  EXPECT_EQ(alternate.mf_Phase, 1.0f);
  EXPECT_EQ(alternate.mu32_Side, 1u) << "a phase of exactly 1 has not passed it";
  EXPECT_EQ(instance.extra.z, 0.0f);
  alternate.Apply(&instance, 0.25f);
  EXPECT_EQ(alternate.mu32_Side, 0u);
  EXPECT_FLOAT_EQ(alternate.mf_Phase, 0.25f);
  EXPECT_EQ(instance.extra.y, 0.0f);
  EXPECT_NEAR(instance.extra.z, std::sin(3.14159265f * 0.25f), 1e-5f);

  // Clones keep the stored fields and restart the phase.
  auto* clone = static_cast<PulseExtra*>(pulse.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->mf_Max, 4.0f);
  // The source has a non-zero phase by now, so a plain copy of every field would fail here.
  EXPECT_EQ(clone->mf_Phase, 0.0f);
  delete clone;
}

// A property request laid out by hand in one buffer: the call header at the front and a four-byte
// value at kPayloadOffset. The buffer is aligned to 16 because it is accessed through header and
// request pointers.
struct PropertyRecord {
  alignas(16) uint8_t bytes[32] = {};
  // The returned pointer refers to this record's own bytes, so it is good only while the record
  // lives, and the next Make overwrites the request. The value is passed as raw bits; a float has
  // to be copied into a word first.
  PropertyRequest* Make(uint32_t id, uint8_t kind, uint32_t value) {
    auto* header = reinterpret_cast<DeferredCall*>(bytes);
    *header = DeferredCall{nullptr, id, kind, PropertyRequest::kPayloadOffset, sizeof(bytes)};
    std::memcpy(bytes + PropertyRequest::kPayloadOffset, &value, 4);
    return reinterpret_cast<PropertyRequest*>(bytes);
  }
  // Reads the same payload bytes that Make filled, which is where a get request leaves its answer.
  uint32_t Value() const {
    uint32_t v;
    std::memcpy(&v, bytes + PropertyRequest::kPayloadOffset, 4);
    return v;
  }
};

// Both extras sit on one instance and the requests name only a parameter id, so the id alone
// decides which extra and which field is reached.
TEST(InstanceExtras, ParameterIdsReachTheirFieldsThroughTheInstance) {
  VisualInstance instance;
  auto* pulse = new PulseExtra();
  auto* layers = new LayerSelectionExtra();
  ASSERT_TRUE(instance.AddExtension(pulse));
  ASSERT_TRUE(instance.AddExtension(layers));
  PropertyRecord record;
  float speed = 3.5f;
  uint32_t word;
  // Copies the bit pattern of 3.5f; a numeric conversion would have sent the integer 3.
  std::memcpy(&word, &speed, 4);
  instance.AccessProperty(record.Make(InstanceExtra::kIdSpeed, PropertyRequest::kClassSet, word));
  EXPECT_EQ(pulse->mf_Speed, 3.5f);
  instance.AccessProperty(record.Make(InstanceExtra::kIdTarget, PropertyRequest::kClassSet, 2));
  EXPECT_EQ(pulse->mu32_TargetParameter, 2u);
  instance.AccessProperty(record.Make(InstanceExtra::kIdLayer1, PropertyRequest::kClassSet, 4));
  EXPECT_EQ(layers->mi32_Layer[1], 4);
  // The payload starts as 0, so the 1.0 read below must come from the pulse, whose maximum has not
  // been changed from its default.
  instance.AccessProperty(record.Make(InstanceExtra::kIdMax, PropertyRequest::kClassGet, 0));
  float max;
  word = record.Value();
  std::memcpy(&max, &word, 4);
  EXPECT_EQ(max, 1.0f);
}

TEST(InstanceExtras, LayerSelectionsAreBoundToTheLayersTheGeometryHas) {
  Zev_geometric two, none;
  ASSERT_TRUE(two.Create(3, 0, 0, 0, 2, 0, 0, 0, 0, false, false));
  ASSERT_EQ(two.GetColorLayerCount(), 2u);
  ASSERT_TRUE(none.MakeBox(1.0f, 0));
  ASSERT_EQ(none.GetColorLayerCount(), 0u);
  // An index past the end becomes the last layer (5 of 2 layers gives 1), -1 stays as no
  // selection, and geometry without colour layers turns every index into -1.
  const struct {
    Zev_geometric* shape;
    int32_t before[2];
    int32_t after[2];
  } cases[] = {
      {&two, {5, -1}, {1, -1}},
      {&two, {0, 1}, {0, 1}},
      {&none, {5, 0}, {-1, -1}},
      {&none, {-1, -1}, {-1, -1}},
  };
  for (const auto& c : cases) {
    VisualInstance instance;
    instance.m_Visual = c.shape;
    LayerSelectionExtra selection;
    selection.mi32_Layer[0] = c.before[0];
    selection.mi32_Layer[1] = c.before[1];
    selection.Validate(&instance);
    EXPECT_EQ(selection.mi32_Layer[0], c.after[0]) << c.before[0];
    EXPECT_EQ(selection.mi32_Layer[1], c.after[1]) << c.before[1];
    // The shape is a local shared by the cases and was assigned directly rather than through
    // SetVisual, so the instance lets go of it before it is destroyed.
    instance.m_Visual = nullptr;
  }
}

// Writes a count and then three elements, each made of a kind word, 12 bytes and its own fields: 4
// + 36 + 24 + 24 = 88 bytes. All three are written whatever the declared count says, which lets a
// caller make the count disagree with the data.
std::vector<uint8_t> ExtrasList(bool swap, uint32_t declared) {
  zevtest::PayloadWriter w(swap);
  w.U32(declared);
  w.U32(0);  // pulse
  w.U32(0xA);
  w.U32(0xB);
  w.U32(0xC);
  w.U32(2);
  w.F32(0.5f);
  w.F32(1.0f);
  w.F32(3.0f);
  w.F32(0.125f);
  w.U32(1);  // alternating pulse
  w.Fill(12, 0xEE);
  w.F32(2.0f);
  w.F32(0.25f);
  w.U32(2);  // colour layers
  w.Fill(12, 0xEE);
  w.U32(1);
  // Read back as a signed index this is -1, no layer.
  w.U32(0xFFFFFFFFu);
  return w.bytes;
}

// The bytes are taken by value so the buffer under the stream lasts for the whole load. The swap
// flag must match the one the bytes were written with, and left is filled in on failure too.
bool LoadExtras(std::vector<uint8_t> bytes, bool swap, VisualInstance* instance, uint32_t* left) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  SettingsReader in(reader);
  const bool ok = InstanceExtras_Load(in, instance);
  *left = stream.GetRemaining();
  return ok;
}

TEST(InstanceExtras, StoredListsInBothByteOrdersAndDamagedOnesAttachNothing) {
  for (bool swap : {false, true}) {
    VisualInstance instance;
    // Starts at 1 so that the zero expected below can only come from the load.
    uint32_t left = 1;
    ASSERT_TRUE(LoadExtras(ExtrasList(swap, 3), swap, &instance, &left));
    EXPECT_EQ(left, 0u);
    ASSERT_EQ(instance.GetExtensionCount(), 3u);
    // The argument is a kind, not a position; in this list the two happen to agree.
    auto* pulse = static_cast<PulseExtra*>(instance.FindExtension(0));
    EXPECT_EQ(pulse->mu32_TargetParameter, 2u);
    EXPECT_EQ(pulse->mf_Max, 3.0f);
    EXPECT_EQ(pulse->mf_PhaseOffset, 0.125f);
    EXPECT_EQ(static_cast<AlternatingPulseExtra*>(instance.FindExtension(1))->mf_PhaseOffset, 0.25f);
    auto* layers = static_cast<LayerSelectionExtra*>(instance.FindExtension(2));
    EXPECT_EQ(layers->mi32_Layer[0], 1);
    EXPECT_EQ(layers->mi32_Layer[1], -1);
  }
  const std::vector<uint8_t> whole = ExtrasList(false, 3);
  // Tries every proper prefix, 0 to 87 bytes. A cut at 40 still holds the count and the complete
  // pulse, yet nothing may be attached: elements already read are dropped when a later one fails.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    VisualInstance instance;
    uint32_t left = 0;
    EXPECT_FALSE(LoadExtras(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)), false,
                            &instance, &left))
        << cut;
    EXPECT_EQ(instance.GetExtensionCount(), 0u) << cut;
  }
  VisualInstance instance;
  uint32_t left = 0;
  // The count claims 268435456 elements while only 84 bytes follow it.
  EXPECT_FALSE(LoadExtras(ExtrasList(false, 0x10000000u), false, &instance, &left)) << "a count beyond the data";
  std::vector<uint8_t> stored3 = ExtrasList(false, 1);
  // Byte 4 is the low byte of the first kind word, right after the count, so the pulse becomes
  // kind 3. With a declared count of 1 no later element matters.
  stored3[4] = 3;  // morph weights are never stored
  EXPECT_FALSE(LoadExtras(stored3, false, &instance, &left));
  // The same instance went through both refused loads, so this covers the two of them.
  EXPECT_EQ(instance.GetExtensionCount(), 0u);
}

// The visual modifier hands each stored element (its kind already read) to
// the renderer's services, which read it and attach it to the instance: a
// colour-layer selection in both byte orders; a kind that is never stored
// and every cut refused with nothing attached and nothing read past the end.
TEST(InstanceExtras, TheServicesReadOneStoredElementIntoTheModifiersInstance) {
  zev::RendererServices services;
  // The colour-layer element as in ExtrasList but without count and kind word, 20 bytes in all,
  // because the kind is handed over as an argument.
  auto element = [](bool swap) {
    zevtest::PayloadWriter w(swap);
    w.Fill(12, 0xEE);
    w.U32(1);
    w.U32(0xFFFFFFFFu);
    return w.bytes;
  };
  auto read = [&](std::vector<uint8_t> bytes, bool swap, uint32_t kind, VisualInstance* instance, uint32_t* left) {
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, swap);
    const bool ok = services.ReadInstanceElement(zev::InstanceHandleOf(instance), kind, reader);
    *left = stream.GetRemaining();
    return ok;
  };
  for (bool swap : {false, true}) {
    VisualInstance instance;
    uint32_t left = 1;
    ASSERT_TRUE(read(element(swap), swap, 2, &instance, &left));
    EXPECT_EQ(left, 0u);
    const auto* layers = static_cast<const LayerSelectionExtra*>(instance.GetKind2Extension());
    ASSERT_NE(layers, nullptr) << "the draw path finds the selection";
    EXPECT_EQ(layers->mi32_Layer[0], 1);
    EXPECT_EQ(layers->mi32_Layer[1], -1);
  }
  // One instance takes the refused kind and all 20 cuts, so the single count at the end proves
  // that none of them attached anything.
  VisualInstance instance;
  uint32_t left = 0;
  EXPECT_FALSE(read(element(false), false, 3, &instance, &left)) << "morph weights are never stored";
  const std::vector<uint8_t> whole = element(false);
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE(read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)), false, 2,
                      &instance, &left))
        << cut;
  EXPECT_EQ(instance.GetExtensionCount(), 0u);
}

// Once the modifier's references are resolved, the elements the services
// read are told their instance: a colour-layer selection read before the
// visual was known keeps to the layers of the geometry the instance shows.
TEST(InstanceExtras, ResolvingTheModifiersInstanceFitsItsElementsToTheGeometry) {
  zev::RendererServices services;
  Zev_geometric two, none;
  ASSERT_TRUE(two.Create(3, 0, 0, 0, 2, 0, 0, 0, 0, false, false));
  ASSERT_TRUE(none.MakeBox(1.0f, 0));
  // The same limits as for a direct Validate, reached here through the services: 5 becomes 1 with
  // two layers, 3 becomes -1 with none.
  const struct {
    Zev_geometric* shape;
    int32_t stored[2];
    int32_t resolved[2];
  } cases[] = {
      {&two, {5, 1}, {1, 1}},
      {&two, {0, -1}, {0, -1}},
      {&none, {3, -1}, {-1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored[0]);
    zevtest::PayloadWriter w(false);
    w.Fill(12, 0xEE);
    w.U32(static_cast<uint32_t>(c.stored[0]));
    w.U32(static_cast<uint32_t>(c.stored[1]));
    MemoryStream stream(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    StreamReader reader(&stream, false);
    // The instance has no visual while the element is read, so there is nothing yet to fit the
    // indices to.
    VisualInstance instance;
    ASSERT_TRUE(services.ReadInstanceElement(zev::InstanceHandleOf(&instance), InstanceExtra::kKindLayerSelection, reader));
    const auto* layers = static_cast<const LayerSelectionExtra*>(instance.GetKind2Extension());
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->mi32_Layer[0], c.stored[0]) << "read as stored";
    // The visual has to be in place before the resolve call, which takes the layer count from it.
    instance.m_Visual = c.shape;
    services.ResolveModifierInstance(zev::InstanceHandleOf(&instance), false);
    // The pointer found before resolving is still the attached extra: its indices are changed in
    // place.
    EXPECT_EQ(layers->mi32_Layer[0], c.resolved[0]);
    EXPECT_EQ(layers->mi32_Layer[1], c.resolved[1]);
    instance.m_Visual = nullptr;
  }
}

TEST(MorphModifierUpdate, WeightsAreMadeOnFirstUseAndMoveTheWorkingPositions) {
  Zev_geometric owner;
  ASSERT_TRUE(owner.MakeBox(1.0f, 0));
  MorphModifier morph;
  morph.mp_Owner = &owner;
  morph.mu32_PointCount = owner.m_PointCount;
  morph.mpt_Targets = new MorphTarget[1];
  morph.mu32_TargetCount = 1;
  MorphTarget& t = morph.mpt_Targets[0];
  // Index and vector arrays come from malloc, the target array from new[]. The test frees none of
  // them and leaves them to the modifier, so each must keep the kind of allocation its release
  // expects.
  t.pu32_Index = static_cast<uint32_t*>(std::malloc(4));
  t.pt_Vector = static_cast<mth::Vector3*>(std::malloc(sizeof(mth::Vector3)));
  t.mu32_VertexCount = 1;
  t.pu32_Index[0] = 2;
  t.pt_Vector[0] = mth::Vector3(0, 4, 0);

  VisualInstance instance;
  // The filler of -9 matches no point of the box, so it shows whether the source positions were
  // really copied in.
  std::vector<mth::Vector3> working(owner.m_PointCount, mth::Vector3(-9, -9, -9));
  MorphPositions positions{working.data(), owner.m_PointCount, false, false};
  EXPECT_EQ(morph.Update(&instance, &positions, nullptr), &positions);
  auto* extra = static_cast<MorphWeightsExtra*>(instance.FindExtension(InstanceExtra::kKindMorphWeights));
  ASSERT_NE(extra, nullptr) << "made on first use";
  // The new weights carry the modifier's stamp, which ties them to its current state.
  EXPECT_EQ(extra->m_Weights.mu32_Stamp, morph.mu32_Stamp);
  EXPECT_FALSE(positions.mb_Copied) << "no weight: nothing to do";

  // Slot 10 names target 0 at half weight. The target moves point 2 by (0, 4, 0), so with a global
  // weight of 1 the point rises by 2. A slot holding -1 names no target.
  extra->m_Weights.mi32_Targets[10] = 0;
  extra->m_Weights.mf_Weights[10] = 0.5f;
  morph.Update(&instance, &positions, nullptr);
  EXPECT_TRUE(positions.mb_Copied);
  EXPECT_TRUE(positions.mb_Changed);
  EXPECT_EQ(working[0], owner.m_Points[0]) << "the source positions were copied first";
  EXPECT_EQ(working[2], owner.m_Points[2] + mth::Vector3(0, 2, 0));

  // Invalidation resets the weights; an off modifier does nothing.
  morph.Invalidate(&instance);
  EXPECT_EQ(extra->m_Weights.mi32_Targets[10], -1);
  EXPECT_EQ(extra->m_Weights.mf_GlobalWeight, 1.0f);
  morph.mu32_Flags |= VertexModifier::kOff;
  EXPECT_FALSE(morph.IsActive(&instance));
  // The owner is a local object the modifier was only pointed at, so the link is cut before the
  // modifier is destroyed.
  morph.mp_Owner = nullptr;
}

}  // namespace
