// Scripts animating materials through the real renderer: changes wait for
// the render thread's command lists, reads see the game-side material,
// instance copies belong to the visual modifier's instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "../core/coresupport.h"
#include "../materials/materialprobe.h"
#include "../visuals/visualsupport.h"
#include "core/frame/rendererservices.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "modifiers/matanimlibrary.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/vislibrary.h"
#include "testsupport/resource/resourcetestutil.h"
#include "visuals/geometricvisual.h"
#include "visuals/visualinstance.h"
#include "world/gao.h"
#include "core/base/servicehandles.h"

namespace {

using namespace matanim;
using zevmattest::ProbeMaterial;

constexpr uint32_t kEnable = 0x10000001;
constexpr uint32_t kLayerCount = 0x10000002;
constexpr big::Key kListKey = 0x0D00A001;

ProbeMaterial& Layer(void* entry, uint32_t i) {
  return *static_cast<ProbeMaterial*>(static_cast<MultiMaterial*>(entry)->layers[i]);
}

// Fills entry with probe layers whose custom bits are the given words.
void AddLayers(MultiMaterial* entry, std::initializer_list<uint32_t> bits) {
  for (uint32_t b : bits) {
    Material* layer = zevmattest::g_ProbeTemplate.Create();
    layer->fileWord = b;
    ASSERT_TRUE(entry->AppendLayer(layer));
  }
}

class MaterialAnimation : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    m_Services.SetRenderer(m_Renderer);
    ASSERT_TRUE(Attach(0));
    // Entry 0: two layers, the second with a nested list of a two-layer and
    // a one-layer material; entry 1: three layers; entry 2: one layer.
    ASSERT_TRUE(m_List->Resize(3));
    AddLayers(m_List->entries[0], {0x11, 0x22});
    AddLayers(m_List->entries[1], {0x01, 0x02, 0x03});
    AddLayers(m_List->entries[2], {0x04});
    auto* nested = new MaterialList;
    ASSERT_TRUE(nested->Resize(2));
    AddLayers(nested->entries[0], {0x33, 0x44});
    AddLayers(nested->entries[1], {0x55});
    m_List->entries[0]->layers[1]->SetLinkedList(nested);  // the layer's own now
    m_Preloader.Register(kListKey, m_List);

    // Element 0 draws entry 0, element 1 entry 1; entry 2 only as a second
    // material, which does not count.
    ASSERT_TRUE(m_Visual.MakeBox(1.0f, 0));
    auto* elements = new GeomElement[2];
    elements[0] = m_Visual.m_Elements[0];
    elements[0].mu16_Material = 0;
    elements[0].mu16_SecondMaterial = 2;
    elements[1].mu16_Material = 1;
    delete[] m_Visual.m_Elements;
    m_Visual.m_Elements = elements;
    m_Visual.m_ElementCount = 2;

    m_Vis = static_cast<Modifier_VIS*>(Modifier_VIS().Create(&m_Owner, nullptr));
    ASSERT_NE(m_Vis->mp_Instance, nullptr);
    m_Instance = static_cast<VisualInstance*>(zev::OwnerOf(m_Vis->mp_Instance));
    m_Instance->SetVisual(&m_Visual);
    m_Instance->SetMaterialList(m_List);
  }
  void TearDown() override {
    if (m_Vis) {
      m_Instance->SetSharedRef(nullptr);
      m_Instance->SetVisual(nullptr);
      m_Instance->SetMaterialList(nullptr);
      delete m_Vis;
    }
    RunLists();
    m_List->Release();
    RendererOnDevice::TearDown();
  }
  // What the render thread does with the frame's command lists.
  void RunLists() {
    if (!m_Renderer) return;
    for (uint32_t i = 0; i < zev::Renderer::kListPairs; ++i) m_Renderer->ExecuteViewCommands(i);
  }
  script::Word Entry(uint32_t i) const { return script::ToWord(m_List->entries[i]); }

  zev::RendererServices m_Services;
  zevvisualtest::ServicesBinding m_Binding{&m_Services};
  restest::KeyedPreloader m_Preloader;
  MaterialList* m_List = new MaterialList;
  Zev_geometric m_Visual;
  Gao m_Owner;
  Modifier_VIS* m_Vis = nullptr;
  VisualInstance* m_Instance = nullptr;
};

TEST_F(MaterialAnimation, ParameterChangesReachTheirLayersOnlyOnTheRenderThread) {
  const script::Word m = Entry(1);
  ASSERT_NE(m, 0u) << "handles are script words";
  struct Case {
    const char* name;
    int32_t layer;
    std::vector<uint32_t> changed;
  };
  const Case cases[] = {
      {"past the last layer: the last", 7, {2}},
      {"one layer", 1, {1}},
      {"every layer", -1, {0, 1, 2}},
  };
  float value = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    value += 1.0f;
    std::vector<float> before;
    for (uint32_t l = 0; l < 3; ++l) before.push_back(Layer(m_List->entries[1], l).p.value);
    MATANIM_SetFloat(m, c.layer, 0x20001, value);
    EXPECT_EQ(MATANIM_GetFloat(m, c.layer < 0 ? 0 : c.layer, 0x20001), before[c.layer < 0 ? 0 : std::min(c.layer, 2)])
        << "the game side reads the old value until the render thread runs";
    RunLists();
    for (uint32_t l = 0; l < 3; ++l) {
      const bool changed = std::find(c.changed.begin(), c.changed.end(), l) != c.changed.end();
      EXPECT_EQ(Layer(m_List->entries[1], l).p.value, changed ? value : before[l]) << "layer " << l;
    }
  }

  // Two and four floats, ints; the enable switch is read back as the layer
  // state.
  MATANIM_SetFloat2(m, 0, 0x20002, 0.5f, 0.25f);
  MATANIM_SetFloat4(m, 1, 0x20003, 1, 2, 3, 4);
  MATANIM_SetInt(m, 2, 0x20004, 77);
  MATANIM_SetInt(m, 0, int32_t(kEnable), 0);
  EXPECT_EQ(MATANIM_GetInt(m, 0, int32_t(kEnable)), 1);
  RunLists();
  EXPECT_EQ(Layer(m_List->entries[1], 0).p.vector[1], 0.25f);
  EXPECT_EQ(Layer(m_List->entries[1], 1).p.vector[3], 4.0f);
  EXPECT_EQ(MATANIM_GetInt(m, 2, 0x20004), 77);
  EXPECT_EQ(MATANIM_GetInt(m, 0, int32_t(kEnable)), 0) << "disabled";
  EXPECT_NE(Layer(m_List->entries[1], 0).flags & Material::kFlagDisabled, 0u);
  EXPECT_EQ(MATANIM_GetInt(m, 0, int32_t(kLayerCount)), 3);
  EXPECT_EQ(MATANIM_GetInt(Entry(0), 0, int32_t(kLayerCount)), 2);

  // The material-mask switch sets its parameter on every layer with the
  // value's bits unchanged.
  vislib::MAT_ActivateMaterialMask(m, -1, 0x3F800000);
  RunLists();
  for (uint32_t l = 0; l < 3; ++l) {
    EXPECT_EQ(Layer(m_List->entries[1], l).p.value, 1.0f) << l;
    EXPECT_EQ(Layer(m_List->entries[1], l).lastId, vislib::kMaterialMaskParameter) << l;
  }

  // Material 0 reads -1 and changes nothing.
  EXPECT_EQ(MATANIM_GetInt(0, 0, int32_t(kLayerCount)), -1);
  EXPECT_EQ(MATANIM_GetFloat(0, 0, 0x20001), -1.0f);
  const uint32_t sets = Layer(m_List->entries[1], 0).sets;
  MATANIM_SetFloat(0, -1, 0x20001, 9.0f);
  MATANIM_SetInt(0, -1, 0x20004, 9);
  vislib::MAT_ActivateMaterialMask(0, -1, 9);
  RunLists();
  EXPECT_EQ(Layer(m_List->entries[1], 0).sets, sets);
}

// Declaring a material needed counts once per texture its layers use;
// textures that do not stream by visibility keep no count, and a count
// never goes below 0.
TEST_F(MaterialAnimation, DeclaringAMaterialNeededCountsEachTextureItsLayersUse) {
  Texture streamed, plain;
  streamed.m_streaming[zev::TextureRegistry::kStreamA] = streamed.m_streaming[zev::TextureRegistry::kStreamB] = 1;
  Layer(m_List->entries[1], 0).collected = &streamed;
  Layer(m_List->entries[1], 1).collected = &plain;
  Layer(m_List->entries[1], 2).collected = &streamed;
  const script::Word m = Entry(1);
  const struct {
    int32_t needed;
    uint16_t count;
  } steps[] = {{1, 2}, {7, 4}, {0, 2}, {0, 0}, {0, 0}, {1, 2}};
  for (const auto& step : steps) {
    MATANIM_DeclareNeededMaterial(m, step.needed);
    EXPECT_EQ(streamed.m_visibilityRefs, step.count) << step.needed;
    EXPECT_EQ(plain.m_visibilityRefs, 0u);
  }
  MATANIM_DeclareNeededMaterial(0, 1);
  EXPECT_EQ(streamed.m_visibilityRefs, 2u) << "material 0 changes nothing";
  MATANIM_DeclareNeededMaterial(m, 0);
  for (uint32_t l = 0; l < 3; ++l) Layer(m_List->entries[1], l).collected = nullptr;
}

TEST_F(MaterialAnimation, OutlinesChangeTheLastLayerOfEachNamedMaterial) {
  const script::Word handles[3] = {Entry(0), 0, Entry(1)};
  MATANIM_OutlinesSetFloat(handles, 3, 0x20001, 6.5f);
  MATANIM_OutlinesSetInt(handles, 2, 0x20004, 12);  // the third is past the count
  RunLists();
  EXPECT_EQ(Layer(m_List->entries[0], 1).p.value, 6.5f);
  EXPECT_EQ(Layer(m_List->entries[1], 2).p.value, 6.5f);
  EXPECT_EQ(Layer(m_List->entries[0], 1).p.intValue, 12);
  EXPECT_EQ(Layer(m_List->entries[1], 2).p.intValue, 0);
  uint32_t sets = 0;
  for (uint32_t e = 0; e < 2; ++e)
    for (uint32_t l = 0; l < m_List->entries[e]->layerCount; ++l) sets += Layer(m_List->entries[e], l).sets;
  EXPECT_EQ(sets, 3u) << "two float changes and one int change, nothing for the empty entry";
}

TEST_F(MaterialAnimation, InstanceCopiesAreMadeOnceForIndexesTheGeometryDraws) {
  struct Case {
    int32_t index;
    int32_t used;
  };
  // Entry 2 is only a second material; -1 and 3 name no entry.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{-1, 0}, Case{3, 0}}) {
    EXPECT_EQ(MATANIM_MatAnimSubIsValidGet(m_Vis, c.index), c.used) << c.index;
    if (!c.used) {
      EXPECT_EQ(MATANIM_CreateInstanceAnim(m_Vis, c.index), 0u) << c.index;
    }
  }
  EXPECT_EQ(MATANIM_MatAnimSubIsValidGet(nullptr, 0), 0);
  EXPECT_EQ(MATANIM_CreateInstanceAnim(nullptr, 0), 0u);

  const script::Word copy = MATANIM_CreateInstanceAnim(m_Vis, 1);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(copy, Entry(1));
  EXPECT_EQ(m_Instance->FindMaterialInstance(1), nullptr) << "attached by the render thread";
  RunLists();
  EXPECT_EQ(m_Instance->FindMaterialInstance(1), script::FromWord(copy));
  EXPECT_EQ(MATANIM_CreateInstanceAnim(m_Vis, 1), copy) << "asked again: the same copy";

  // The material drawn for an index: the copy, else the entry (16-bit
  // index, clamped to the last); the default material for -1.
  using vislib::VIS_SubMaterialGet;
  EXPECT_EQ(VIS_SubMaterialGet(m_Vis, 1), copy);
  EXPECT_EQ(VIS_SubMaterialGet(m_Vis, 0x10000), Entry(0));
  EXPECT_EQ(VIS_SubMaterialGet(m_Vis, 7), Entry(2));
  const script::Word fallback = VIS_SubMaterialGet(m_Vis, -1);
  EXPECT_NE(fallback, 0u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(fallback, Entry(i));
  EXPECT_EQ(VIS_SubMaterialGet(nullptr, 0), 0u);

  // A change of the copy leaves the shared entry alone.
  MATANIM_SetFloat(copy, 0, 0x20001, 3.0f);
  RunLists();
  EXPECT_EQ(Layer(script::FromWord(copy), 0).p.value, 3.0f);
  EXPECT_EQ(Layer(m_List->entries[1], 0).p.value, 0.0f);

  // A copy made from another material takes that material's layers.
  const script::Word special = MATANIM_CreateInstanceAnimSpec(m_Vis, 0, Entry(2));
  ASSERT_NE(special, 0u);
  EXPECT_EQ(MATANIM_GetInt(special, 0, int32_t(kLayerCount)), 1);
  EXPECT_EQ(MATANIM_CreateInstanceAnimSpec(m_Vis, 0, 0), 0u);
}

// The first copy made from an opaque material marks its index opaque in
// the instance's new table; a translucent one leaves it clear.
TEST_F(MaterialAnimation, ACopyOfAnOpaqueMaterialStartsItsTableWithTheIndexOpaque) {
  struct Case {
    const char* name;
    uint32_t flagBits;
    float opacity;
    bool opaque;
  };
  const Case cases[] = {
      {"opaque", 0x40, 1.0f, true},
      {"not opaque", 0x0, 1.0f, false},
      {"faded", 0x40, 0.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiMaterial* source = m_List->entries[2];
    static_cast<ProbeMaterial*>(source->layers[0])->p.flagBits = c.flagBits;
    source->layers[0]->ComputeRenderFlags();
    source->ComputeFlags();
    source->opacity = c.opacity;
    ASSERT_EQ(source->combinedFlags & 0x10000001, 0u);
    ASSERT_EQ((source->combinedFlags & 0x40) != 0, c.flagBits != 0);
    // A fresh instance without a table.
    m_Instance->SetSharedRef(nullptr);
    m_Instance->SetVisual(nullptr);
    m_Instance->SetMaterialList(nullptr);
    delete m_Vis;
    m_Vis = static_cast<Modifier_VIS*>(Modifier_VIS().Create(&m_Owner, nullptr));
    m_Instance = static_cast<VisualInstance*>(zev::OwnerOf(m_Vis->mp_Instance));
    m_Instance->SetVisual(&m_Visual);
    m_Instance->SetMaterialList(m_List);
    ASSERT_EQ(m_Instance->GetMaterialInstanceSet(), nullptr);
    // The table starts from the list's own mask: none of its entries opaque.
    m_List->opaqueMask.Clear();
    ASSERT_NE(MATANIM_CreateInstanceAnimSpec(m_Vis, 0, Entry(2)), 0u);
    ASSERT_NE(m_Instance->GetMaterialInstanceSet(), nullptr);
    EXPECT_EQ(m_Instance->GetMaterialInstanceSet()->opaqueMask.Test(0), c.opaque);
    RunLists();
  }
}

TEST_F(MaterialAnimation, CustomBitsLevelsAndClassNamesFollowNestedLists) {
  // Layers past the material's own continue into its nested list.
  const uint32_t expected[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0};
  for (int32_t n = 0; n < 6; ++n) EXPECT_EQ(uint32_t(MATANIM_CustomBitsGet(m_Vis, 0, n)), expected[n]) << n;
  EXPECT_EQ(MATANIM_CustomBitsGet(m_Vis, 0, -1), 0);
  EXPECT_EQ(MATANIM_CustomBitsGet(m_Vis, 3, 0), 0) << "no entry 3";
  EXPECT_EQ(MATANIM_CustomBitsGet(nullptr, 0, 0), 0);
  EXPECT_EQ(MATANIM_NbrLevelGet(m_Vis, 0), 5);
  EXPECT_EQ(MATANIM_NbrLevelGet(m_Vis, 1), 3);
  EXPECT_EQ(MATANIM_NbrLevelGet(m_Vis, 3), 0);
  EXPECT_EQ(MATANIM_NbrLevelGet(nullptr, 0), 0);

  const script::Word m = Entry(0);
  EXPECT_EQ(MATANIM_CustomBitsGetInst(m_Vis, m, 1), 0x22);
  EXPECT_EQ(MATANIM_CustomBitsGetInst(m_Vis, m, 2), 0) << "only the material's own layers";
  EXPECT_EQ(MATANIM_CustomBitsGetInst(m_Vis, m, -1), 0);
  EXPECT_EQ(MATANIM_CustomBitsGetInst(nullptr, m, 1), 0) << "no visual modifier";

  const char* className = zevmattest::g_ProbeTemplate.GetClassName();
  std::vector<char> exact(className, className + std::strlen(className) + 1);
  std::vector<char> lower(exact);
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const script::Word exactWord = script::ToWord(exact.data());
  ASSERT_NE(exactWord, 0u);
  EXPECT_EQ(MATANIM_TestType(m, 1, exactWord), 1);
  EXPECT_EQ(MATANIM_TestType(m, 1, script::ToWord(lower.data())), 0) << "case counts";
  EXPECT_EQ(MATANIM_TestType(m, 2, exactWord), 0) << "no layer 2";
  EXPECT_EQ(MATANIM_TestType(m, -1, exactWord), 0);
  EXPECT_EQ(MATANIM_TestType(0, 0, exactWord), 0);
}

TEST_F(MaterialAnimation, GlobalAnimationSourcesProjectorsAndMergesRunInFrameOrder) {
  // A global animation gives the list's entry a source copy; reflecting
  // copies the entry's parameters into it.
  EXPECT_EQ(MATANIM_CreateGlobalAnim(int32_t(kListKey), 5), 0u) << "no entry 5";
  EXPECT_EQ(MATANIM_CreateGlobalAnim(0x0D00A0FF, 0), 0u) << "nothing loaded under the key";
  const script::Word m = MATANIM_CreateGlobalAnim(int32_t(kListKey), 2);
  ASSERT_EQ(m, Entry(2));
  EXPECT_EQ(m_List->entries[2]->linked, nullptr);
  RunLists();
  MultiMaterial* source = m_List->entries[2]->linked;
  ASSERT_NE(source, nullptr);
  MATANIM_SetFloat(m, 0, 0x20001, 4.0f);
  MATANIM_ReflectSource(m);
  RunLists();
  EXPECT_EQ(Layer(source, 0).p.value, 4.0f);

  // Applying pending changes invalidates the layer's programs.
  m_List->entries[2]->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_TRUE(zevmattest::ProgramsCurrent(Layer(m_List->entries[2], 0)));
  MATANIM_ProcessChanges(m);
  EXPECT_TRUE(zevmattest::ProgramsCurrent(Layer(m_List->entries[2], 0)));
  RunLists();
  EXPECT_FALSE(zevmattest::ProgramsCurrent(Layer(m_List->entries[2], 0)));

  // A projector goes whole to an existing layer, the flag as 0 or 1.
  ProjectorValue projector{};
  for (uint32_t i = 0; i < sizeof(projector.mau8_Bytes); ++i) projector.mau8_Bytes[i] = uint8_t(i * 7);
  MATANIM_AddProjDesc(Entry(1), 1, projector, 9, 5);
  MATANIM_AddProjDesc(Entry(1), 3, projector, 9, 5);  // no layer 3
  RunLists();
  const ProbeMaterial& projected = Layer(m_List->entries[1], 1);
  EXPECT_EQ(projected.projections, 1u);
  EXPECT_EQ(std::memcmp(projected.projection, projector.mau8_Bytes, sizeof(projector.mau8_Bytes)), 0);
  EXPECT_EQ(projected.projectionWords[0], 9u);
  EXPECT_EQ(projected.projectionWords[1], 1u);
  EXPECT_EQ(Layer(m_List->entries[1], 2).projections, 0u);

  // Merging appends the layers of the keyed list's entry (all for -1).
  MATANIM_MergeMatTo(m, int32_t(kListKey), 1);
  RunLists();
  EXPECT_EQ(MATANIM_GetInt(m, 0, int32_t(kLayerCount)), 4);
  EXPECT_EQ(Layer(m_List->entries[2], 3).fileWord, 0x03u) << "copies of entry 1's layers, in order";
  auto* other = new MaterialList;
  ASSERT_TRUE(other->Resize(2));
  AddLayers(other->entries[0], {0x61});
  AddLayers(other->entries[1], {0x62, 0x63});
  m_Preloader.Register(kListKey + 1, other);
  MATANIM_MergeMatTo(m, int32_t(kListKey + 1), -1);
  MATANIM_MergeMatTo(m, int32_t(kListKey + 2), -1);  // nothing loaded there
  RunLists();
  EXPECT_EQ(MATANIM_GetInt(m, 0, int32_t(kLayerCount)), 4 + 3);
  EXPECT_EQ(Layer(m_List->entries[2], 6).fileWord, 0x63u);
  other->Release();
}

}  // namespace
