// Vertex modifiers: the kind table the geometric loader reads through, the
// Morphing and Gpu Morph kinds (stored forms of every version in both byte
// orders, weights, packing), and the stored level-of-detail and mesh-list
// payloads, with damaged and cut data refused without reading past the end.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../bytewriter.h"
#include "kernel/big/fileheader.h"
#include "kernel/com/registry.h"
#include "kernel/services/materials.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/geometrywriter.h"
#include "testsupport/zev/modifierwriter.h"
#include "visuals/geometricvisual.h"
#include "visuals/lodvisual.h"
#include "visuals/materialservices.h"
#include "visuals/meshlistvisual.h"
#include "visuals/morphmodifier.h"
#include "visuals/vertexmodifierkinds.h"
#include "visuals/geomweld.h"
#include "core/base/renderpoints.h"
#include "device/drawrecords.h"

namespace {

namespace gt = geotest;
using zev::VertexModifierKindTable;

// Holding the table in a scope object means an ASSERT that returns early from a test still shuts
// it down. The table is reached through static calls and shared by the whole process, so a
// leftover one would break the first test below, which expects it to be empty at the start.
class KindTableScope {
 public:
  KindTableScope() { ok = VertexModifierKindTable::Init(); }
  ~KindTableScope() { VertexModifierKindTable::Shutdown(); }
  bool ok;
};

// Each word is written on its own, so the swap applies per 32-bit word and the result is four
// bytes for every word given.
std::vector<uint8_t> ModWords(const std::vector<uint32_t>& words, bool swap) {
  zevtest::PayloadWriter w(swap);
  for (uint32_t word : words) w.U32(word);
  return w.bytes;
}

// Reads one modifier through the table from its words (the kind word
// first); `left` gets what was not consumed.
VertexModifier* ReadModifier(const std::vector<uint8_t>& bytes, bool swap, bool* ok, uint32_t* left) {
  // MemoryStream takes a writable pointer, so it works on a private copy. The copy and the stream
  // end with this function, while the tests go on using the modifier, which therefore must not
  // point into them.
  std::vector<uint8_t> copy = bytes;
  MemoryStream stream(copy.data(), static_cast<uint32_t>(copy.size()));
  StreamReader reader(&stream, swap);
  // Both readers sit on the same stream: reading the kind here moves the position from which Load
  // goes on.
  SettingsReader in(reader);
  const uint32_t kind = in.U32("kind");
  bool known = false;
  // If the kind word itself is cut, Load is not called and `known` stays false, so the caller sees
  // a failure and a null modifier.
  VertexModifier* m = in.Ok() ? VertexModifierKindTable::Load(reader, in, kind, &known) : nullptr;
  *ok = in.Ok() && known;
  *left = stream.GetRemaining();
  // The caller owns the result and gives it back with Destroy().
  return m;
}

// Builds the same small morph for any version, so the load test can compare results across
// versions. The combination target is added only from version 1 on, which gives two targets for
// version 0 and three for the others.
gt::MorphSpec TwoTargetMorph(uint32_t version) {
  gt::MorphSpec spec;
  spec.version = version;
  spec.flags = 0x40;
  spec.pointCount = 8;
  gt::MorphTargetSpec plain;
  plain.indices = {1, 9, 7};  // 9 is past the points
  plain.vectors = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  gt::MorphTargetSpec second;
  second.indices = {0};
  second.vectors = {0.5f, 0, 0};
  spec.targets = {plain, second};
  if (version >= 1) {
    gt::MorphTargetSpec combo;
    combo.combination = true;
    // The combination refers to target 0 of this same morph and applies it at half weight.
    combo.sub[0] = 0;
    combo.subWeight[0] = 0.5f;
    spec.targets.push_back(combo);
  }
  // Versions 0 and 1 carry two of these blocks, versions 2 and 3 carry none. A loader that does
  // not step over them leaves bytes behind, which the load test sees in `left`.
  spec.legacyBlocks = version <= 1 ? 2 : 0;
  return spec;
}

TEST(VertexModifierKinds, TheTableNamesElevenKindsAndServesTheUnclassedOnesWithABaseObject) {
  // This has to run before the scope object is made, since its constructor fills the table.
  EXPECT_EQ(VertexModifierKindTable::GetObject(3), nullptr) << "empty until set up";
  KindTableScope table;
  ASSERT_TRUE(table.ok);
  // The position in this array is the kind number. Kind 7 is the gap in the table: it has neither
  // a name nor an object.
  const char* names[] = {"Sinus", "Gpu Morph", "Skin", "Morphing", "Recompute Normals", "", "FFD",
                         nullptr, "Vertices", "Vertex Gizmos", "Fur"};
  for (uint32_t k = 0; k < VertexModifierKindTable::kKindCount; ++k) {
    if (names[k])
      EXPECT_STREQ(VertexModifierKindTable::GetName(k), names[k]) << k;
    else
      EXPECT_EQ(VertexModifierKindTable::GetName(k), nullptr) << k;
  }
  // The last kind is 10, so 11 is the first number past the table, and asking for it must give
  // null instead of reading beyond the end.
  EXPECT_EQ(VertexModifierKindTable::GetName(11), nullptr);
  EXPECT_EQ(VertexModifierKindTable::GetObject(7), nullptr);
  // The skin object comes from the skinning library (linked here).
  ASSERT_NE(VertexModifierKindTable::GetObject(2), nullptr);
  EXPECT_EQ(VertexModifierKindTable::GetObject(2)->GetKind(), 2u);
  EXPECT_EQ(VertexModifierKindTable::GetObject(1)->GetKind(), 1u);
  EXPECT_EQ(VertexModifierKindTable::GetObject(3)->GetKind(), 3u);
  // These slots share the base behaviour, and their objects answer 5 whatever slot they are in.
  // GetKind() therefore cannot be used to find the slot an object came from.
  for (uint32_t k : {0u, 4u, 5u, 6u, 8u, 9u, 10u}) {
    ASSERT_NE(VertexModifierKindTable::GetObject(k), nullptr) << k;
    EXPECT_EQ(VertexModifierKindTable::GetObject(k)->GetKind(), 5u) << k;
  }
  // A base kind reads nothing and gives no modifier; kind 7 is unknown.
  const std::vector<uint8_t> bytes = ModWords({6, 0xAB}, false);
  bool ok = false;
  uint32_t left = 0;
  // Of the eight bytes only the four of the kind word are consumed. A null result together with ok
  // set means "known, but nothing to add", which a caller must keep apart from a failure.
  EXPECT_EQ(ReadModifier(bytes, false, &ok, &left), nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(left, 4u) << "the next word is left for the loader";
  // Here the null modifier comes with `known` false, so the same return value now stands for a
  // refusal.
  EXPECT_EQ(ReadModifier(ModWords({7, 0}, false), false, &ok, &left), nullptr);
  EXPECT_FALSE(ok);
  // Shutdown destroys every object (kind 7 has none) and empties the table.
  VertexModifierKindTable::Shutdown();
  // The scope object calls Shutdown() once more when the test ends, so shutting down an already
  // empty table has to be harmless.
  EXPECT_FALSE(VertexModifierKindTable::IsInitialised());
  for (uint32_t k = 0; k < VertexModifierKindTable::kKindCount; ++k)
    EXPECT_EQ(VertexModifierKindTable::GetObject(k), nullptr);
}

TEST(VertexModifierKinds, EngineCreationAndShutdownReachTheTableThroughTheMaterialServices) {
  // The binding below is expected to fill this global pointer, so it must start out null. A test
  // that left its services bound would fail this one.
  ASSERT_EQ(materials::g_pServices.Get(), nullptr);
  // Binding by name is what sets the global pointer read on the next line; the test makes no
  // services object itself.
  ASSERT_NE(com::BindByName("materials::Services", "materials::ServicesInterface"), nullptr);
  materials::ServicesInterface* services = materials::g_pServices.Get();
  ASSERT_NE(services, nullptr);
  EXPECT_FALSE(services->HasTextureTaskList());
  ASSERT_TRUE(services->InitVertexModifierKinds());
  EXPECT_NE(VertexModifierKindTable::GetObject(1), nullptr);
  // The table is shut down through the services while they are still bound; after Unbind the
  // pointer is null and this call could not be made.
  services->ShutdownVertexModifierKinds();
  EXPECT_EQ(VertexModifierKindTable::GetObject(1), nullptr);
  com::Unbind(zev::g_MaterialServicesDescriptor);
  EXPECT_EQ(materials::g_pServices.Get(), nullptr);
}

// The shared point array gets its writable copy once per renderer
// lifetime: the copy holds the points, the shared pointer follows it, both
// flags are set, and a second call (or a renderer whose flag is already
// set) copies nothing.
TEST(RenderPoints, TheSharedPointsAreCopiedOncePerRendererLifetime) {
  mth::Vector3 original[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  zev::RenderPoints points;
  points.mp_Shared = original;
  points.mu32_Count = 3;
  // Bit 0x1 is there to show that MakeWritable adds its flags to the word and keeps what was
  // already set.
  uint32_t flags = 0x1;
  ASSERT_TRUE(points.MakeWritable(flags));
  // The two added flags are 0x4000000 and 0x800000, together 0x4800000.
  EXPECT_EQ(flags, 0x1u | 0x4800000u);
  ASSERT_NE(points.mp_Shared, original);
  EXPECT_EQ(points.mp_Shared, points.mp_Second);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(points.mp_Shared[i].y, original[i].y);
  points.mp_Shared[1].y += 10.0f;  // a delta added in place
  EXPECT_EQ(original[1].y, 5.0f) << "the source stays as it was";
  mth::Vector3* const copy = points.mp_Second;
  ASSERT_TRUE(points.MakeWritable(flags));
  EXPECT_EQ(points.mp_Second, copy) << "copied once";
  // 5 + 10 = 15: the second call neither copies the source again nor loses the change made in
  // place.
  EXPECT_EQ(points.mp_Shared[1].y, 15.0f);

  zev::RenderPoints other;
  other.mp_Shared = original;
  other.mu32_Count = 3;
  // Only one of the two flags is set here. It is enough to stop the copy, and the word comes back
  // without 0x800000 added.
  uint32_t already = 0x4000000;
  ASSERT_TRUE(other.MakeWritable(already));
  EXPECT_EQ(other.mp_Shared, original) << "the renderer made its copy before";
  EXPECT_EQ(other.mp_Second, nullptr);
  EXPECT_EQ(already, 0x4000000u);
}

TEST(MorphModifierLoad, EveryVersionInBothByteOrdersDroppingIndicesPastThePoints) {
  KindTableScope table;
  ASSERT_TRUE(table.ok);
  // Four versions in two byte orders make eight loads, and the trace line names the one that
  // failed.
  for (uint32_t version = 0; version <= 3; ++version)
    for (bool swap : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (swap ? " swapped" : ""));
      bool ok = false;
      // Starting at 1 makes the later check for 0 prove that the value was really written.
      uint32_t left = 1;
      VertexModifier* m = ReadModifier(ModWords(gt::MorphWords(TwoTargetMorph(version)), swap), swap, &ok, &left);
      ASSERT_TRUE(ok);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(left, 0u);
      auto* morph = static_cast<MorphModifier*>(m);
      EXPECT_EQ(morph->GetKind(), 3u);
      EXPECT_EQ(morph->mu32_Flags, 0x40u);
      EXPECT_EQ(morph->mu32_PointCount, 8u);
      ASSERT_EQ(morph->mu32_TargetCount, version >= 1 ? 3u : 2u);
      const MorphTarget& t = morph->mpt_Targets[0];
      // The stored indices are 1, 9, 7 and the morph has 8 points. Removing 9 moves the last
      // entry, 7, into its slot and lowers the count from 3 to 2, so the stored order is not kept.
      ASSERT_EQ(t.mu32_VertexCount, 2u) << "index 9 is dropped";
      EXPECT_EQ(t.pu32_Index[0], 1u);
      EXPECT_EQ(t.pu32_Index[1], 7u) << "the last entry took the dropped one's place";
      // The vector has to move together with its index: (7, 8, 9) belonged to index 7 in the
      // stored data.
      EXPECT_EQ(t.pt_Vector[1], mth::Vector3(7, 8, 9));
      if (version >= 1) {
        EXPECT_NE(morph->mpt_Targets[2].mu32_Kind, 0u);
        EXPECT_EQ(morph->mpt_Targets[2].mi32_Sub[0], 0);
        EXPECT_EQ(morph->mpt_Targets[2].mf_SubWeight[0], 0.5f);
      }
      // A clone owns copies of the arrays.
      VertexModifier* clone = m->Clone();
      // The original is destroyed before the clone is read, so arrays shared between the two would
      // show up here as a read of freed memory.
      ASSERT_NE(clone, nullptr);
      m->Destroy();
      EXPECT_EQ(static_cast<MorphModifier*>(clone)->mpt_Targets[0].pt_Vector[0], mth::Vector3(1, 2, 3));
      clone->Destroy();
    }
}

TEST(MorphModifierLoad, CutOrInflatedModifiersAreRefusedWithoutReadingPastTheEnd) {
  KindTableScope table;
  ASSERT_TRUE(table.ok);
  std::vector<std::vector<uint32_t>> specs;
  for (uint32_t version = 0; version <= 3; ++version) specs.push_back(gt::MorphWords(TwoTargetMorph(version)));
  specs.push_back(gt::GpuMorphWords(1, 5, 6, 1.0f));
  specs.push_back(gt::GpuMorphWords(2, 5, 6, 1.0f));
  for (const auto& words : specs) {
    const std::vector<uint8_t> whole = ModWords(words, false);
    // Starting at 4 keeps the kind word whole, so every cut reaches the kind's own loader. The
    // step is one byte, so cuts inside a word are covered as well as cuts between words.
    for (size_t cut = 4; cut < whole.size(); ++cut) {
      std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
      // Starts as true so that the false expected below must come from the read.
      bool ok = true;
      uint32_t left = 0;
      VertexModifier* m = ReadModifier(bytes, false, &ok, &left);
      EXPECT_FALSE(ok) << cut;
      EXPECT_EQ(m, nullptr) << cut;
      // Frees a modifier that should not have been returned, so one failed expectation does not
      // also leak.
      if (m) m->Destroy();
    }
  }
  // Counts far beyond the data: nothing is allocated for them.
  gt::MorphSpec inflated = TwoTargetMorph(3);
  // The count is chosen to defeat 32-bit size arithmetic: 0x40000000 times 4 bytes is 2^32, which
  // wraps to 0 and would pass a plain comparison with the bytes left.
  inflated.declaredTargetCount = 0x40000000u;
  bool ok = true;
  uint32_t left = 0;
  EXPECT_EQ(ReadModifier(ModWords(gt::MorphWords(inflated), false), false, &ok, &left), nullptr);
  EXPECT_FALSE(ok);
  std::vector<uint32_t> words = gt::MorphWords(TwoTargetMorph(3));
  // An index and three floats take 16 bytes, and 0x10000000 times 16 wraps to 0 in the same way.
  // The position 7 depends on the word order of MorphWords, so a change to that layout must change
  // it too.
  words[7] = 0x10000000u;  // the first target's vertex count
  EXPECT_EQ(ReadModifier(ModWords(words, false), false, &ok, &left), nullptr);
  EXPECT_FALSE(ok);
}

// A morph over an owner of `points` points with plain targets of one entry
// each (target i moves vertex i by (1, 0, 0)).
std::unique_ptr<MorphModifier> PlainTargets(uint32_t targets, uint32_t points) {
  auto m = std::make_unique<MorphModifier>();
  // There is no owner to take the count from, so it is set by hand.
  m->mu32_PointCount = points;
  m->mpt_Targets = new MorphTarget[targets];
  m->mu32_TargetCount = targets;
  for (uint32_t i = 0; i < targets; ++i) {
    MorphTarget& t = m->mpt_Targets[i];
    // The arrays come from malloc because they are released with std::free, as the tests below do
    // when they replace them. Memory from new[] must not be passed to std::free.
    t.pu32_Index = static_cast<uint32_t*>(std::malloc(4));
    t.pt_Vector = static_cast<mth::Vector3*>(std::malloc(sizeof(mth::Vector3)));
    t.mu32_VertexCount = 1;
    // The remainder keeps the index inside the points even when there are more targets than
    // points.
    t.pu32_Index[0] = i % points;
    t.pt_Vector[0] = mth::Vector3(1, 0, 0);
  }
  return m;
}

// Walks GatherActive through its filters in turn: the weight floor, the expansion of a combination
// into its sub-targets, the limit of 128 active entries and the repair of weights that carry
// another stamp.
TEST(MorphModifierWeights, FloorCombinationsAndTheActiveLimit) {
  auto morph = PlainTargets(130, 200);
  // The reference stays on slot 129, so later changes to `combo` change the morph's own target.
  MorphTarget& combo = morph->mpt_Targets[129];
  // Both arrays must be freed before the slot is overwritten below, since the assignment would
  // lose the only pointers to them.
  std::free(combo.pu32_Index);
  std::free(combo.pt_Vector);
  combo = MorphTarget{};
  combo.mu32_Kind = 1;
  // -1 marks a sub-slot as unused. The default of 0 would not do, because 0 is a valid target
  // number.
  for (int k = 0; k < 6; ++k) combo.mi32_Sub[k] = -1;
  combo.mi32_Sub[0] = 4;
  combo.mf_SubWeight[0] = 0.5f;
  combo.mi32_Sub[1] = 5;
  combo.mf_SubWeight[1] = 0.001f;  // at the floor: left out
  combo.mi32_Sub[2] = 500;         // past the targets
  combo.mf_SubWeight[2] = 1.0f;

  MorphWeights weights;
  morph->InitWeights(weights);
  EXPECT_EQ(weights.mf_GlobalWeight, 1.0f);
  EXPECT_EQ(weights.mi32_Targets[127], -1);
  weights.mi32_Targets[0] = 1;
  weights.mf_Weights[0] = 0.002f;
  weights.mi32_Targets[1] = 2;
  weights.mf_Weights[1] = 0.004f;
  weights.mf_GlobalWeight = 0.25f;  // 0.004 * 0.25 = 0.001: left out; 0.002 * 0.25 too
  // Scaling by 0.25 is exact in binary, so the second product is the float 0.001 itself. The
  // result 0 therefore shows that a weight equal to the floor is dropped, not just one below it.
  EXPECT_EQ(morph->GatherActive(weights), 0u);

  weights.mf_GlobalWeight = 0.5f;
  weights.mi32_Targets[0] = 129;
  weights.mf_Weights[0] = 1.0f;
  // Silences slot 1, so that the combination in slot 0 is the only source of active entries.
  weights.mf_Weights[1] = 0.0f;
  ASSERT_EQ(morph->GatherActive(weights), 1u) << "one sub-target of the combination";
  // Of the three sub-targets set, 5 falls to the floor and 500 is past the 130 targets, which
  // leaves target 4.
  EXPECT_EQ(morph->mi32_ActiveTargets[0], 4);
  EXPECT_FLOAT_EQ(morph->mf_ActiveWeights[0], 0.25f) << "sub-weight 0.5 at weight 0.5";
  std::vector<mth::Vector3> positions(200, mth::Vector3(0, 0, 0));
  // Target 4 moves vertex 4 by (1, 0, 0), so an active weight of 0.25 adds 0.25 to its x.
  // ApplyActive uses what the last GatherActive left in the morph.
  morph->ApplyActive(positions.data(), 200);
  EXPECT_FLOAT_EQ(positions[4].x, 0.25f);
  EXPECT_EQ(positions[5].x, 0.0f);

  // Every slot in use, and a combination at the end: entries past 128 are
  // ignored.
  weights.mf_GlobalWeight = 1.0f;
  for (uint32_t s = 0; s < MorphWeights::kSlots; ++s) {
    weights.mi32_Targets[s] = static_cast<int32_t>(s);
    weights.mf_Weights[s] = 1.0f;
  }
  // Slots 0 to 126 give 127 entries and the combination now offers two more, 129 in all for 128
  // places.
  weights.mi32_Targets[127] = 129;
  combo.mi32_Sub[1] = 6;
  combo.mf_SubWeight[1] = 1.0f;
  EXPECT_EQ(morph->GatherActive(weights), 128u);
  // Target 4 is already active through slot 4 and appears here a second time: entries for the same
  // target are not merged.
  EXPECT_EQ(morph->mi32_ActiveTargets[127], 4) << "only the combination's first sub-target fits";

  // Weights made for another target set are cut to this one's targets.
  weights.mu32_Stamp = morph->mu32_Stamp + 1;
  // 300 is past the 130 targets. The differing stamp is what makes GatherActive check the slots,
  // and it then clears this one and takes over the morph's stamp.
  weights.mi32_Targets[3] = 300;
  morph->GatherActive(weights);
  EXPECT_EQ(weights.mi32_Targets[3], -1);
  EXPECT_EQ(weights.mf_Weights[3], 0.0f);
  EXPECT_EQ(weights.mu32_Stamp, morph->mu32_Stamp);
}

TEST(MorphModifierWeights, ShrinkingTheOwnerDropsEntriesPastItsPoints) {
  Zev_geometric owner;
  ASSERT_TRUE(owner.MakeBox(1.0f, 0));
  auto morph = PlainTargets(1, 100);
  MorphTarget& t = morph->mpt_Targets[0];
  std::free(t.pu32_Index);
  std::free(t.pt_Vector);
  // The arrays from PlainTargets hold one entry each, so they are replaced by arrays of 100 before
  // the count is raised.
  t.pu32_Index = static_cast<uint32_t*>(std::malloc(100 * 4));
  t.pt_Vector = static_cast<mth::Vector3*>(std::malloc(100 * sizeof(mth::Vector3)));
  t.mu32_VertexCount = 100;
  for (uint32_t i = 0; i < 100; ++i) {
    t.pu32_Index[i] = i;
    // The x value repeats the index, so a pair can still be checked after entries have changed
    // places.
    t.pt_Vector[i] = mth::Vector3(static_cast<float>(i), 0, 0);
  }
  morph->mp_Owner = &owner;
  const uint32_t realPoints = owner.m_PointCount;
  // The count is changed without touching the point array, so it has to be put back right after
  // Prepare(), before anything relies on it again.
  owner.m_PointCount = 50;  // only the count is read
  morph->Prepare();
  owner.m_PointCount = realPoints;
  EXPECT_EQ(morph->mu32_PointCount, 50u);
  ASSERT_EQ(t.mu32_VertexCount, 50u);
  // The order of the remaining entries is left open. What must hold is that each index is below 50
  // and still sits beside its own vector.
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_LT(t.pu32_Index[i], 50u);
    EXPECT_EQ(t.pt_Vector[i].x, static_cast<float>(t.pu32_Index[i])) << "entries keep their vectors";
  }
  // The link was set by hand and the morph was not added to the owner's modifiers, so it is also
  // undone by hand before the two objects go away.
  morph->mp_Owner = nullptr;
}

TEST(GpuMorphModifier, PacksDeltasAgainstTheLargestComponent) {
  Zev_geometric owner, shapeA, shapeB;
  for (Zev_geometric* g : {&owner, &shapeA, &shapeB}) ASSERT_TRUE(g->MakeBox(1.0f, 0));
  const uint32_t n = owner.m_PointCount;
  ASSERT_GE(n, 3u);
  // Shape A differs from the owner only at point 0 and shape B only at point 1, so each packed
  // word can be worked out by hand.
  shapeA.m_Points[0] = owner.m_Points[0] + mth::Vector3(2, -2, 0);
  shapeB.m_Points[1] = owner.m_Points[1] + mth::Vector3(1, 0, -0.5f);
  GpuMorphModifier morph;
  morph.mp_Owner = &owner;
  morph.mp_ShapeA = &shapeA;
  morph.mp_ShapeB = &shapeB;
  // Any value but 0 will do here, so that the 0 found after Prepare() shows the format was reset.
  owner.vertexFormat = 0x77;
  morph.Prepare();
  EXPECT_NE(morph.mu32_Flags & VertexModifier::kPacked, 0u);
  EXPECT_EQ(owner.vertexFormat, 0u) << "recomputed on next use";
  // Both shapes share one scale, the largest absolute component of any delta: 2 from shape A,
  // against 1 from shape B.
  EXPECT_EQ(morph.mf_DeltaScale, 2.0f);
  ASSERT_NE(owner.m_PointWord0, nullptr);
  // A component d becomes (d / (2 * scale) + 0.5) * 255 + 0.5, cut to a whole number, with x in
  // the lowest byte. For 0 that is 127.5 + 0.5 = 128.
  EXPECT_EQ(owner.m_PointWord0[0], 255u | (0u << 8) | (128u << 16)) << "2.0 -> 255, -2.0 -> 0, 0 -> 128";
  // 1.0 -> (0.25 + 0.5) * 255 + 0.5 = 191.75 -> 192; -0.5 -> 0.375 * 255 + 0.5 = 96.125 -> 96.
  EXPECT_EQ(owner.m_PointWord1[1], 192u | (128u << 8) | (96u << 16));
  // Shape B does not move point 0, so its three bytes all hold the middle value 128, which is
  // 0x80.
  EXPECT_EQ(owner.m_PointWord1[0], 0x808080u);

  // Packed once: a changed shape is not packed again.
  shapeA.m_Points[0] = owner.m_Points[0];
  morph.Prepare();
  EXPECT_EQ(morph.mf_DeltaScale, 2.0f);

  // A shape with fewer points: its missing deltas are 0. All deltas 0:
  // every byte 128 and the scale 0.
  GpuMorphModifier flat;
  flat.mp_Owner = &owner;
  flat.mp_ShapeA = &shapeA;
  const uint32_t aPoints = shapeA.m_PointCount;
  // Only the count is lowered, to make the shape look short. It is restored straight after Pack().
  shapeA.m_PointCount = 1;
  EXPECT_TRUE(flat.Pack());
  shapeA.m_PointCount = aPoints;
  // The largest component is 0 here, so the packing has no scale to divide by and must still give
  // the middle value.
  EXPECT_EQ(flat.mf_DeltaScale, 0.0f);
  for (uint32_t i = 0; i < n; ++i) {
    // The same owner was packed before with other deltas, so this also shows that the old words
    // are overwritten.
    EXPECT_EQ(owner.m_PointWord0[i], 0x808080u) << i;
    EXPECT_EQ(owner.m_PointWord1[i], 0x808080u) << i;
  }
  EXPECT_EQ(flat.GetDefineFlags(), 3u);
  // This is the bit that makes the welder compare deltas, as the last test in this file shows.
  EXPECT_EQ(flat.GetVertexFormatBits(), 0x20000000u);
  // The shapes are the test's: nothing to release.
  morph.mp_ShapeA = morph.mp_ShapeB = nullptr;
  flat.mp_ShapeA = nullptr;
  GpuMorphModifier none;
  none.mp_Owner = &owner;
  EXPECT_FALSE(none.Pack()) << "no shape: nothing packed";
}

std::vector<uint8_t> GeoBytes(const gt::Geometry& g, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  gt::WriteGeometryPayload(w, g);
  return w.Payload();
}

// The visual is held by pointer, so its address stays the same when the struct is returned. The
// modifiers keep that address in mp_Owner.
struct GeoLoaded {
  std::unique_ptr<Zev_geometric> visual;
  bool ok = false;
  uint32_t left = 0;
};

// Taken by value because the stream needs writable bytes; they are gone once the function returns.
GeoLoaded LoadGeo(std::vector<uint8_t> bytes, bool bigEndian) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  GeoLoaded out;
  out.visual = std::make_unique<Zev_geometric>();
  out.ok = out.visual->LoadPayload(reader, GeometryBuildTarget{});
  out.left = stream.GetRemaining();
  return out;
}

TEST(GeometricModifiersLoad, ModifiersJoinTheVisualAndUnclassedKindsAreSkipped) {
  KindTableScope table;
  ASSERT_TRUE(table.ok);
  gt::Geometry spec = gt::DemoBox();
  // The mix is deliberate: kind 6 gives no modifier, while kinds 3 and 1 do. The loader must still
  // step over the right number of words for each to find the next.
  spec.modifiers = {{6}, gt::MorphWords(TwoTargetMorph(2)), gt::GpuMorphWords(2, big::InvalidKey, big::InvalidKey, 0.5f)};
  spec.modifierKinds = {10};
  for (bool bigEndian : {false, true}) {
    GeoLoaded loaded = LoadGeo(GeoBytes(spec, bigEndian), bigEndian);
    ASSERT_TRUE(loaded.ok) << bigEndian;
    EXPECT_EQ(loaded.left, 0u);
    Zev_geometric& g = *loaded.visual;
    const VertexModifier* morph = g.FindModifier(3, 0);
    ASSERT_NE(morph, nullptr);
    // Loading has to set the owner, since the morph takes its point count from there when it is
    // prepared.
    EXPECT_EQ(morph->mp_Owner, &g);
    const VertexModifier* gpu = g.FindModifier(1, 0);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(g.GetActiveModifier(), gpu) << "Gpu Morph is a primary modifier";
    EXPECT_EQ(static_cast<const GpuMorphModifier*>(gpu)->mf_DeltaScale, 0.5f);
    // The modifiers are linked in stored order, so the morph is followed directly by the Gpu
    // Morph.
    EXPECT_EQ(morph->mp_Next, gpu) << "kinds 6 and 10 gave none";
  }
  // Cut anywhere inside the modifiers, the payload is refused.
  const std::vector<uint8_t> whole = GeoBytes(spec, false);
  // A step of 3 saves time and still meets every offset inside a four-byte word, because 3 and 4
  // share no factor. Cuts before the modifiers are covered too.
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    GeoLoaded loaded = LoadGeo(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)), false);
    EXPECT_FALSE(loaded.ok) << cut;
  }
}

// ---- level of detail and mesh list payloads

struct PayloadLoad {
  // Into() reports nothing itself: the outcome is read from the visual's loadRefused, and `left`
  // tells how far the stream was read.
  std::vector<uint8_t> bytes;
  uint32_t left = 0;
  template <typename V>
  void Into(V& visual, bool swap) {
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, swap);
    big::FileHeader header;
    visual.Load(reader, header);
    left = stream.GetRemaining();
  }
};

TEST(LodVisualLoad, StoredLevelsDistancesAndDamage) {
  for (bool swap : {false, true}) {
    zevtest::PayloadWriter w(swap);
    // A first byte of 1 announces the levels. Six pairs of distance and key follow, so the whole
    // payload is 1 + 6 * 8 = 49 bytes.
    w.U8(1);
    for (uint32_t i = 0; i < 6; ++i) {
      w.F32(10.0f * static_cast<float>(i));
      w.U32(big::InvalidKey);
    }
    PayloadLoad load{w.bytes};
    Zev_lod lod;
    load.Into(lod, swap);
    EXPECT_EQ(lod.loadRefused, 0);
    EXPECT_EQ(load.left, 0u);
    EXPECT_EQ(lod.m_LevelDistances[5], 50.0f);
    for (Visual* level : lod.m_Levels) EXPECT_EQ(level, nullptr) << "invalid keys ask for nothing";

    for (size_t cut = 0; cut < w.bytes.size(); ++cut) {
      PayloadLoad cutLoad{std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + static_cast<long>(cut))};
      Zev_lod damaged;
      cutLoad.Into(damaged, swap);
      EXPECT_EQ(damaged.loadRefused, 1) << cut;
      // From a cut of 5 bytes on the first distance is complete in the data, yet it must stay 0:
      // values are taken over only once the whole payload has been read.
      EXPECT_EQ(damaged.m_LevelDistances[0], 0.0f) << "nothing taken from a cut payload";
    }
  }
  // A first byte 0: no levels, nothing more read.
  PayloadLoad none{{0, 0xAA, 0xBB}};
  Zev_lod empty;
  none.Into(empty, false);
  EXPECT_EQ(empty.loadRefused, 0);
  // One of the three bytes is consumed and the other two are left alone.
  EXPECT_EQ(none.left, 2u);
  // Prepare() has to cope with a visual that has no levels at all.
  empty.Prepare();
  EXPECT_EQ(empty.m_LevelCount, 0);
  EXPECT_EQ(empty.IsAnimated(), 0u);
}

// The declared count and the number of instances written are separate, so a header can claim more
// than the data holds. The header takes 12 bytes and each instance 64.
std::vector<uint8_t> MeshListBytes(uint32_t capacity, uint32_t count, uint32_t written, bool swap) {
  zevtest::PayloadWriter w(swap);
  w.U32(0x12345678u);
  w.U32(capacity);
  w.U32(count);
  for (uint32_t i = 0; i < written; ++i) {
    // Every matrix cell gets a number made from its place: instance 1, row 2, column 3 gives 123.
    // A swapped row or column is then visible.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) w.F32(static_cast<float>(i * 100 + r * 10 + c));
    w.U32(0xAA000000u | i);
    w.F32(0.5f);
    w.F32(1.5f);
    w.F32(static_cast<float>(i));
  }
  return w.bytes;
}

TEST(MeshListVisualLoad, InstancesReadInStoredOrderAndCountsCheckedFirst) {
  for (bool swap : {false, true}) {
    PayloadLoad load{MeshListBytes(4, 2, 2, swap)};
    Zev_MeshList list;
    load.Into(list, swap);
    ASSERT_EQ(list.loadRefused, 0);
    EXPECT_EQ(load.left, 0u);
    EXPECT_EQ(list.GetCapacity(), 4u);
    ASSERT_EQ(list.GetInstanceCount(), 2u);
    const MeshListInstance& e = list.GetInstances()[1];
    EXPECT_EQ(e.t_Matrix[2][3], 123.0f);
    EXPECT_EQ(e.mu32_Color, 0xAA000001u) << "the colour is stored before the parameters";
    EXPECT_EQ(e.mf_Params[0], 0.5f);
    EXPECT_EQ(e.mf_Params[2], 1.0f);
    // Index 3 is past the two instances but inside the capacity of 4, so the whole capacity is
    // allocated and filled.
    EXPECT_EQ(list.GetInstances()[3].mu32_Color, 0xFFFFFFFFu) << "unused room holds identity instances";
    EXPECT_NE(list.m_ListFlags & Zev_MeshList::kChanged, 0u);
  }
  // A count above the capacity: cut to it, the extra instances skipped.
  PayloadLoad over{MeshListBytes(2, 5, 5, false)};
  Zev_MeshList clamped;
  over.Into(clamped, false);
  EXPECT_EQ(clamped.loadRefused, 0);
  // The three instances above the capacity take 3 * 64 = 192 bytes. They must be read past, or
  // whatever follows in the stream would start at the wrong place.
  EXPECT_EQ(over.left, 0u);
  EXPECT_EQ(clamped.GetInstanceCount(), 2u);
  EXPECT_EQ(clamped.GetInstances()[1].mu32_Color, 0xAA000001u);

  // Counts the data cannot hold and cuts are refused before any table.
  const struct {
    uint32_t capacity, count, written;
  } damaged[] = {{0xFFFFFFFFu, 0, 0}, {Zev_MeshList::kMaxStoredCapacity + 1, 1, 1}, {8, 0x7FFFFFFFu, 1}, {8, 3, 2}};
  // Each row breaks one rule: a huge capacity, a capacity one above the limit though its instance
  // is complete, a count far beyond the data, and a count of 3 with two instances written.
  for (const auto& d : damaged) {
    PayloadLoad bad{MeshListBytes(d.capacity, d.count, d.written, false)};
    Zev_MeshList list;
    bad.Into(list, false);
    EXPECT_EQ(list.loadRefused, 1) << d.capacity << " " << d.count;
    EXPECT_EQ(list.GetInstances(), nullptr);
  }
  const std::vector<uint8_t> whole = MeshListBytes(3, 3, 3, false);
  // The full payload is 12 + 3 * 64 = 204 bytes. A cut at exactly 12 leaves a valid header that
  // promises three instances with none behind it.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    PayloadLoad cutLoad{std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut))};
    Zev_MeshList list;
    cutLoad.Into(list, false);
    EXPECT_EQ(list.loadRefused, 1) << cut;
  }
}

}  // namespace

namespace {

// GPU-morph deltas in the GPU build: corners at one position with
// different deltas stay separate vertices (the same deltas weld), and the
// delta scale reaches the instance's last constant register, whether or not
// a lights' block comes first.
TEST(GpuMorphModifier, DeltasKeepCornersApartAndTheScaleTakesTheLastRegister) {
  // Declared first so that the pools outlive the draw instances taken from them.
  zev::DrawRecordPools pools;
  VertexWelder welder;
  ASSERT_TRUE(welder.Reset(3, 0x20000000u | 0x1u));
  WeldCorner a;
  a.m_Position = mth::Vector3(1, 2, 3);
  a.mu32_Word0 = 0x00808080u;
  a.mu32_Word1 = 0x00FF8080u;
  WeldCorner b = a;
  b.mu16_Point = 1;
  // Only the third byte differs, 0xFF in a and 0x00 in b, so one component of one delta is enough
  // to keep the vertices apart.
  b.mu32_Word1 = 0x00008080u;
  WeldCorner c = a;
  // c has another point number but the same position and deltas, and it still joins a: the point
  // number alone does not separate corners.
  c.mu16_Point = 2;
  ASSERT_TRUE(welder.Weld(a));
  ASSERT_TRUE(welder.Weld(b));
  ASSERT_TRUE(welder.Weld(c));
  EXPECT_EQ(welder.VertexCount(), 2u) << "b's deltas differ, c's do not";
  VertexWelder plain;
  ASSERT_TRUE(plain.Reset(2, 0x1u));
  ASSERT_TRUE(plain.Weld(a));
  ASSERT_TRUE(plain.Weld(b));
  EXPECT_EQ(plain.VertexCount(), 1u) << "without the morph bit the deltas are not compared";

  GpuMorphModifier morph;
  morph.mf_DeltaScale = 2.5f;
  // With 1 register the scale has the block to itself; with 9 it goes to index 8, behind the
  // lights' registers.
  for (uint32_t constants : {1u, 9u}) {
    zev::DrawInstance* draw = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, constants, 0, 0, false, false, false);
    ASSERT_NE(draw, nullptr);
    // The registers are cleared first, so that a 2.5 found later must have been written by
    // PrepareInstance.
    for (uint32_t r = 0; r < constants; ++r) draw->Constants()[r][0] = 0.0f;
    int value = 0;
    // The call hands back the pointer it was given. The stamp passed in differs from the
    // instance's own, so the instance does not count as already up to date.
    EXPECT_EQ(morph.PrepareInstance(nullptr, nullptr, &value, draw, draw->mu32_Stamp + 1), &value);
    EXPECT_EQ(draw->Constants()[constants - 1][0], 2.5f) << constants;
    EXPECT_EQ(draw->mu8_ConstantCount, constants);
    if (constants > 1) {
      EXPECT_NE(draw->Constants()[1][0], 2.5f) << "the lights' block is left alone";
    }
    // The instance must go back to the pools before they are destroyed at the end of the test.
    draw->Free();
  }
}

}  // namespace
