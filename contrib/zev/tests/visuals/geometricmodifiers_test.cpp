// The geometric visual's vertex modifiers (list, active modifier, the chain
// of per-instance work, format bits, forwarding), the upload of deformed
// positions, and the material links a build leaves: the opaque entries the
// elements use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/servicehandles.h"
#include "core/frame/rendererservices.h"
#include "core/base/vertexformat.h"
#include "materials/materiallist.h"
#include "visuals/geometricvisual.h"
#include "visuals/vertexmodifier.h"
#include "visuals/visualinstance.h"

namespace {

// A modifier that records what reaches it in a journal the test keeps.
class JournalModifier final : public VertexModifier {
 public:
  // The journal is borrowed, not owned. It has to outlive the modifier, because even Destroy still
  // writes to it.
  JournalModifier(std::string name, uint32_t kind, uint32_t flags, std::vector<std::string>* journal)
      : ms_Name(std::move(name)), mu32_Kind(kind), mp_Journal(journal) {
    mu32_Flags = flags;
  }
  uint32_t GetKind() const override { return mu32_Kind; }
  void Invalidate(VisualInstance*) override { mp_Journal->push_back(ms_Name + ":invalidate"); }
  // The entry is written before the object deletes itself, since ms_Name dies with it. Instances
  // must therefore come from new, and no pointer to one may be used after this call.
  void Destroy() override {
    mp_Journal->push_back(ms_Name + ":destroy");
    delete this;
  }
  // Handing back the address one byte further on makes the chain countable: after two updates the
  // caller holds its own pointer plus 2. The pointer is only moved, never read through.
  void* Update(VisualInstance*, void* value, zev::RenderContext*) override {
    mp_Journal->push_back(ms_Name + ":update");
    return static_cast<char*>(value) + 1;
  }
  void Prepare() override { mp_Journal->push_back(ms_Name + ":prepare"); }
  bool IsAnimated() const override { return mb_Animated; }
  uint32_t GetVertexFormatBits() const override { return mu32_FormatBits; }

  std::string ms_Name;
  uint32_t mu32_Kind;
  std::vector<std::string>* mp_Journal;
  bool mb_Animated = false;
  uint32_t mu32_FormatBits = 0;
};

// A box visual with a journal of what its modifiers saw.
struct ModifiedBox {
  // EXPECT rather than ASSERT, because gtest's fatal checks return from the function and cannot be
  // used in a constructor.
  ModifiedBox() { EXPECT_TRUE(box.MakeBox(2.0f, 0)); }
  // The returned pointer lets a test adjust the modifier's fields after it has joined the list. It
  // is valid only until the visual destroys its modifiers.
  JournalModifier* Add(const char* name, uint32_t kind, uint32_t flags) {
    auto* m = new JournalModifier(name, kind, flags, &journal);
    EXPECT_TRUE(box.AddModifier(m));
    return m;
  }
  // Declared before the box, so it is destroyed after it: a modifier the box still holds can log
  // to the very end.
  std::vector<std::string> journal;
  Zev_geometric box;
};

TEST(GeometricModifiers, KindsActiveModifierAndTheChainOfInstanceWork) {
  ModifiedBox v;
  JournalModifier* skinA = v.Add("skinA", VertexModifier::kKindSkin, 0);
  JournalModifier* plain = v.Add("plain", VertexModifier::kKindPlain, 0);
  JournalModifier* primary = v.Add("primary", 1, VertexModifier::kPrimary);
  v.Add("off", VertexModifier::kKindPlain, VertexModifier::kOff);
  // A second primary modifier, later in the list. It must not displace the active one and must
  // stay out of the chain, yet still be found as the second of its kind.
  JournalModifier* skinB = v.Add("skinB", VertexModifier::kKindSkin, VertexModifier::kPrimary);

  // The n-th of a kind, in list order.
  const struct {
    // n counts from 0 within one kind and skips the others: {2, 1} passes over three modifiers
    // between skinA and skinB, and {2, 2} runs past the last skin and gives null.
    uint32_t kind, n;
    VertexModifier* expected;
  } finds[] = {{2, 0, skinA}, {2, 1, skinB}, {2, 2, nullptr}, {5, 0, plain}, {1, 0, primary}, {3, 0, nullptr}};
  // Scripts reach the same through the renderer's services, for geometric
  // visuals only.
  zev::RendererServices services;
  for (const auto& f : finds) {
    EXPECT_EQ(v.box.FindModifier(f.kind, f.n), f.expected) << f.kind << "/" << f.n;
    // The visual goes in as a handle and the result is turned back into a modifier, so the null
    // cases also check that an empty result survives the conversion.
    EXPECT_EQ(zev::VertexModifierOf(services.FindGeometryModifier(zev::VisualHandleOf(&v.box), f.kind, f.n)), f.expected) << f.kind << "/" << f.n;
  }
  // Only the kind changes; the list still holds skinA, which this same query found in the loop. A
  // null answer therefore comes from the kind. It is put back right after, as the box is used
  // further on.
  v.box.kind = Visual::kKindLod;
  EXPECT_EQ(services.FindGeometryModifier(zev::VisualHandleOf(&v.box), 2, 0), nullptr) << "not a geometric visual";
  v.box.kind = Visual::kKindGeometric;
  EXPECT_EQ(services.FindGeometryModifier(nullptr, 2, 0), nullptr);

  // The first primary one is active and owned by the visual.
  EXPECT_EQ(v.box.GetActiveModifier(), primary);
  EXPECT_EQ(primary->mp_Owner, &v.box);

  // Neither the switched-off nor the primary ones take part; each gets what
  // the one before gave back.
  char data[8] = {};
  // The chain starts at data and two modifiers each add one byte, hence data + 2. The journal then
  // tells which two they were and in what order.
  EXPECT_EQ(v.box.ApplyModifiers(nullptr, data, nullptr), data + 2);
  EXPECT_EQ(v.journal, (std::vector<std::string>{"skinA:update", "plain:update"}));

  // The active modifier makes the visual animated.
  EXPECT_EQ(v.box.IsAnimated(), 0u);
  primary->mb_Animated = true;
  EXPECT_EQ(v.box.IsAnimated(), 1u);
}

TEST(GeometricModifiers, FormatBitsBoundsInvalidateAndDestructionReachEveryModifier) {
  ModifiedBox v;
  // Taken before any modifier is added, so the expectation below needs only the modifiers' own
  // bits on top of whatever the box itself contributes.
  const uint32_t plainMask = v.box.UpdateVertexFormat();
  // The bits are set after the modifier was added, so the visual has to ask for them when the
  // format is updated, not when the modifier joins.
  v.Add("a", VertexModifier::kKindPlain, 0)->mu32_FormatBits = 0x100000;
  v.Add("b", 1, VertexModifier::kOff)->mu32_FormatBits = 0x20000000;
  EXPECT_EQ(v.box.UpdateVertexFormat(), plainMask | 0x100000 | 0x20000000) << "switched off still counts in the format";

  v.journal.clear();
  // The second argument decides whether modifiers are prepared: with false the journal stays
  // empty, with true each one logs once.
  v.box.UpdateBounds(false, false);
  EXPECT_TRUE(v.journal.empty());
  v.box.UpdateBounds(false, true);
  v.box.Invalidate(nullptr, {});
  v.box.Destroy();
  // Each call walks the whole list in order before the next call starts, and b takes part in all
  // three although it is switched off.
  EXPECT_EQ(v.journal, (std::vector<std::string>{"a:prepare", "b:prepare", "a:invalidate", "b:invalidate",
                                                  "a:destroy", "b:destroy"}));
  // Destroy must also empty the list. Both modifiers have deleted themselves by now, so an entry
  // left behind would dangle, and the box's destructor has yet to run.
  EXPECT_EQ(v.box.FindModifier(VertexModifier::kKindPlain, 0), nullptr);
  EXPECT_EQ(v.box.GetActiveModifier(), nullptr);
}

TEST(GeometricModifiers, ADeformerBindsOnlyToASkinningModifier) {
  for (const bool skinned : {false, true}) {
    // Outlives the box declared below it, which may hold a modifier that logs here.
    std::vector<std::string> journal;
    Zev_geometric box;
    ASSERT_TRUE(box.MakeBox(1.0f, 0));
    JournalModifier* skin = nullptr;
    if (skinned) {
      skin = new JournalModifier("skin", VertexModifier::kKindSkin, 0, &journal);
      ASSERT_TRUE(box.AddModifier(skin));
    }
    VisualInstance instance;
    instance.SetVisual(&box);
    instance.SetDeformer(0.5f, 7, 9, nullptr);
    if (!skinned) {
      EXPECT_EQ(instance.GetDeformer(), nullptr) << "nothing to deform";
    } else {
      // Fatal, because the lines below dereference the deformer.
      ASSERT_NE(instance.GetDeformer(), nullptr);
      EXPECT_EQ(instance.GetDeformer()->mp_Modifier, skin);
      EXPECT_EQ(instance.GetDeformer()->mf_Value, 0.5f);
      EXPECT_EQ(instance.GetDeformer()->mu32_Word, 7u);
    }
    instance.SetVisual(nullptr);
  }
}

class GeometricDeformedUpload : public zevcoretest::GeometryPoolOnDevice {
 protected:
  // Positions are three packed floats, so vertex v starts 12 * v bytes past the chunk's offset;
  // vertex 2 is at byte 24. The copy avoids reading floats through a byte pointer.
  static mth::Vector3 ReadVertex(const zev::VertexChunk* chunk, uint32_t v) {
    const uint8_t* bytes = d3d9::testing::BufferMemory(chunk->mp_Buffer->Buffer()).bytes + chunk->mu32_Offset;
    mth::Vector3 out;
    std::memcpy(&out, bytes + size_t{v} * 12, 12);
    return out;
  }
};

TEST_F(GeometricDeformedUpload, EveryVertexGetsItsPointOncePerFrameAndLevel) {
  Zev_geometric box;
  ASSERT_TRUE(box.MakeBox(2.0f, 0));
  ASSERT_TRUE(box.BuildGpuData(nullptr, Target()));
  ASSERT_EQ(box.m_VertexCount, 8u);
  // Guards the test itself: if each vertex v were point v, an upload that ignored the
  // vertex-to-point map would pass as well.
  ASSERT_NE(box.m_VertexToPoint[1], 1u) << "vertices come in triangle order, not point order";
  // Deformation covers the first six points; the last two keep their place.
  std::vector<mth::Vector3> deformed;
  // Each point gets its own value, point 2 being (2, 4, -6), so a mix-up shows. The float factor
  // matters: an integer -3 times the unsigned p would wrap around.
  for (uint32_t p = 0; p < 6; ++p) deformed.emplace_back(float(p), float(2 * p), float(-3.0f * p));
  // Points into the vector's storage, so the vector must not grow from here on. Later changes
  // overwrite an element in place.
  const DeformedPositions output{deformed.data(), uint32_t(deformed.size())};
  zev::VertexChunk* target = m_Pool.CreateVertexChunk(box.m_VertexCount * 12, "test/deformed", false);
  ASSERT_NE(target, nullptr);
  VisualInstance instance;

  ASSERT_TRUE(box.UploadDeformedPositions(target, instance, output, &m_Pool));
  for (uint32_t v = 0; v < box.m_VertexCount; ++v) {
    const uint16_t point = box.m_VertexToPoint[v];
    const mth::Vector3 expected = point < 6 ? deformed[point] : box.m_Points[point];
    const mth::Vector3 got = ReadVertex(target, v);
    // Compared as bytes, so the values must arrive bit for bit, including the negative zero that
    // -3.0f * 0 gives point 0.
    EXPECT_EQ(std::memcmp(&got, &expected, 12), 0) << "vertex " << v << " of point " << point;
  }
  // Once per frame and level: a second call writes nothing.
  deformed[0] = mth::Vector3(9.0f, 9.0f, 9.0f);
  EXPECT_FALSE(box.UploadDeformedPositions(target, instance, output, &m_Pool));
  instance.m_LodLevel = 1;
  EXPECT_TRUE(box.UploadDeformedPositions(target, instance, output, &m_Pool)) << "another level";
  EXPECT_FALSE(box.UploadDeformedPositions(target, instance, output, &m_Pool));
  m_Pool.NextFrame();
  EXPECT_TRUE(box.UploadDeformedPositions(target, instance, output, &m_Pool)) << "the next frame";

  // A target smaller than the vertices is refused rather than overrun.
  zev::VertexChunk* small = m_Pool.CreateVertexChunk(box.m_VertexCount * 12 - 4, "test/small", false);
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(box.UploadDeformedPositions(small, instance, output, &m_Pool));
  m_Pool.FreeVertexChunk(small);
  m_Pool.FreeVertexChunk(target);
  box.DropGpuBuffers();
}

// The used opaque entries: list entries 0 and 2 opaque, 1 and 3 not.
class GeometricMaterialLinks : public GeometricDeformedUpload {
 protected:
  // The caller owns the list. All entries carry the same flags, so opacity alone separates 0 and 2
  // from 1 and 3.
  static MaterialList* FourEntryList() {
    auto* list = new MaterialList();
    EXPECT_TRUE(list->Resize(4));
    for (uint32_t i = 0; i < 4; ++i) {
      list->entries[i]->combinedFlags = 0x40;
      list->entries[i]->opacity = (i % 2 == 0) ? 1.0f : 0.5f;
    }
    return list;
  }
  // One triangle per element, with the element's material pair.
  static void Elements(Zev_geometric& g, const std::vector<std::pair<uint16_t, uint16_t>>& materials) {
    ASSERT_TRUE(g.Create(3, 0, 0, uint32_t(materials.size()), 0, 0, 0, 0, Zev_geometric::kFormatFromContent, false,
                         false));
    g.m_Points[1] = mth::Vector3(1.0f, 0.0f, 0.0f);
    g.m_Points[2] = mth::Vector3(0.0f, 1.0f, 0.0f);
    for (uint32_t e = 0; e < materials.size(); ++e) {
      ASSERT_TRUE(g.SetElement(e, 1, materials[e].first, materials[e].second, false));
      // All elements share the same three points, as only their material indices matter to these
      // tests.
      for (uint16_t j = 0; j < 3; ++j) g.m_Elements[e].mp_Triangles[0].mu16_Points[j] = j;
    }
  }
};

TEST_F(GeometricMaterialLinks, TheUsedOpaqueMaskKeepsOpaqueEntriesTheElementsName) {
  constexpr uint16_t kNone = GeomElement::kNoMaterial;
  MaterialList* list = FourEntryList();
  const struct {
    std::vector<std::pair<uint16_t, uint16_t>> elements;
    // Bit i stands for list entry i, so elements using 2 and 0 give 0b0101 whatever order they
    // come in.
    uint64_t expected;
  } cases[] = {
      {{{0, kNone}}, 0b0001},
      {{{1, kNone}}, 0b0000},                  // used but not opaque
      {{{1, 2}}, 0b0100},                      // the second material counts
      {{{9, kNone}}, 0b0000},                  // clamped to entry 3
      {{{1, 40}, {0, kNone}}, 0b0001},         // second material clamped to 3
      {{{2, kNone}, {0, kNone}}, 0b0101},
  };
  for (const auto& c : cases) {
    Zev_geometric g;
    Elements(g, c.elements);
    MaterialMask mask;
    // Starting from a full mask shows that the computation clears bits it does not want instead of
    // only adding some.
    mask.SetAll();
    list->ComputeUsedOpaqueMask(&mask, &g);
    EXPECT_EQ(mask.words[0], c.expected) << c.elements.size() << " elements, first " << c.elements[0].first;
    EXPECT_EQ(mask.words[1], 0u);
  }
  // No geometry, or an empty list (every index clamps to 0, nothing opaque).
  MaterialMask mask;
  mask.SetAll();
  list->ComputeUsedOpaqueMask(&mask, nullptr);
  EXPECT_EQ(mask.words[0] | mask.words[1], 0u);
  MaterialList empty;
  Zev_geometric g;
  Elements(g, {{2, kNone}});
  mask.SetAll();
  empty.ComputeUsedOpaqueMask(&mask, &g);
  EXPECT_EQ(mask.words[0] | mask.words[1], 0u);
  list->Clear();
  delete list;
}

TEST_F(GeometricMaterialLinks, ABuildLinksTheListItWasBuiltAgainstAndABuildWithoutOneResetsThem) {
  MaterialList* list = FourEntryList();
  Zev_geometric g;
  Elements(g, {{0, 2}, {1, GeomElement::kNoMaterial}});
  ASSERT_TRUE(g.BuildGpuData(list, Target()));
  EXPECT_EQ(g.GetMaterialLinks().mp_List, list);
  // The elements name entries 0, 2 and 1; entry 1 is used but not opaque, which leaves bits 0 and
  // 2.
  EXPECT_EQ(g.GetMaterialLinks().m_UsedOpaque.words[0], 0b0101u);
  // Building again without a list must drop the link, or the visual would keep pointing at a list
  // that is deleted below.
  ASSERT_TRUE(g.BuildGpuData(nullptr, Target()));
  EXPECT_EQ(g.GetMaterialLinks().mp_List, nullptr);
  EXPECT_EQ(g.GetMaterialLinks().m_UsedOpaque.words[0], 0u);
  g.DropGpuBuffers();
  list->Clear();
  delete list;
}

}  // namespace
