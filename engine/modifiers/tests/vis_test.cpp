#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/vislibrary.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/views.h"
#include "world/worldmanager.h"

namespace {

using Fields = Modifier_VIS::Fields;

// A renderer that keeps the visual modifiers' instances as plain records:
// posted property requests wait until the "render thread" runs them.
class VisFakeRenderer final : public modtest::RendererDouble {
 public:
  struct Post {
    uint32_t property;
    uint32_t words[4];
  };
  struct Instance {
    Fields fields;
    std::vector<Post> posted;
    std::vector<uint32_t> visualRequests;
    std::vector<uint32_t> listRequests;
    std::vector<std::pair<uint32_t, uint32_t>> elements;  // kind, data word
    void* list = nullptr;
    void* geometry = nullptr;
    void* lodGeometry = nullptr;
    bool resolved = false;
    bool oldMaterials = false;
  };

  renderer::InstanceHandle* CreateModifierInstance() override {
    m_Instances.push_back(std::make_unique<Instance>());
    return reinterpret_cast<renderer::InstanceHandle*>(m_Instances.back().get());
  }
  void DestroyModifierInstance(renderer::InstanceHandle* instance) override { ++m_Destroyed; (void)instance; }
  bool GetModifierInstanceFields(const renderer::InstanceHandle* instance, Fields* out) override {
    *out = reinterpret_cast<const Instance*>(instance)->fields;
    return true;
  }
  void SetModifierInstanceFields(renderer::InstanceHandle* instance, const Fields& fields) override {
    reinterpret_cast<Instance*>(instance)->fields = fields;
  }
  void RequestInstanceVisual(renderer::InstanceHandle* instance, uint32_t key, uint32_t) override {
    reinterpret_cast<Instance*>(instance)->visualRequests.push_back(key);
  }
  void RequestInstanceMaterialList(renderer::InstanceHandle* instance, uint32_t key, uint32_t) override {
    reinterpret_cast<Instance*>(instance)->listRequests.push_back(key);
  }
  // Elements of this renderer carry one word.
  bool ReadInstanceElement(renderer::InstanceHandle* instance, uint32_t kind, StreamReader& reader) override {
    uint32_t word = 0;
    if (reader.Read32(&word, "element") != 4) return false;
    reinterpret_cast<Instance*>(instance)->elements.push_back({kind, word});
    return true;
  }
  void ResolveModifierInstance(renderer::InstanceHandle* instance, bool oldMaterials) override {
    reinterpret_cast<Instance*>(instance)->resolved = true;
    reinterpret_cast<Instance*>(instance)->oldMaterials = oldMaterials;
  }
  bool IsModifierInstanceDrawable(renderer::InstanceHandle* instance) override { return static_cast<renderer::MaterialListHandle*>(reinterpret_cast<Instance*>(instance)->list); }
  bool PostInstanceProperty(renderer::InstanceHandle* instance, uint32_t property, std::span<const std::byte> payload) override {
    Post p{property, {}};
    std::memcpy(p.words, payload.data(), payload.size() < sizeof(p.words) ? payload.size() : sizeof(p.words));
    reinterpret_cast<Instance*>(instance)->posted.push_back(p);
    return true;
  }
  void SetInstanceExtra(renderer::InstanceHandle* instance, const mth::Vector3& extra) override {
    reinterpret_cast<Instance*>(instance)->fields.m_Extra = extra;
  }
  renderer::MaterialListHandle* GetInstanceMaterialList(renderer::InstanceHandle* instance) override { return static_cast<renderer::MaterialListHandle*>(reinterpret_cast<Instance*>(instance)->list); }
  // The shown geometry for -1; level 1 has its own, the others none.
  renderer::VisualHandle* GetVisualGeometry(renderer::InstanceHandle* instance, int32_t level) override {
    const Instance* i = reinterpret_cast<Instance*>(instance);
    return static_cast<renderer::VisualHandle*>(level < 0 ? i->geometry : level == 1 ? i->lodGeometry : nullptr);
  }
  // Geometries of this renderer hold two vertex modifiers of kinds 0 to 3,
  // each a word apart in the geometry's own memory.
  renderer::VertexModifierHandle* FindGeometryModifier(renderer::VisualHandle* geometry, uint32_t kind,
                                                      uint32_t n) override {
    return kind < 4 && n < 2
               ? reinterpret_cast<renderer::VertexModifierHandle*>(reinterpret_cast<uint32_t*>(geometry) + kind * 2 + n)
               : nullptr;
  }
  uint8_t MeasureScreenRatio(const mth::Vector3& min, const mth::Vector3& max, const Transform& transform,
                             const renderer::CameraMatrix& camera) override {
    m_Measured = {min, max, transform.m_Translation, &camera};
    return 77;
  }
  bool GetVisualBounds(renderer::InstanceHandle*, mth::Vector3* min, mth::Vector3* max) override {
    *min = mth::Vector3(0, 0, 0);
    *max = mth::Vector3(2, 4, 6);
    return true;
  }
  // Lists of this renderer hold three materials with sound ids 70, 71, 72.
  uint32_t GetMaterialListCount(renderer::MaterialListHandle* list) override { return list ? 3 : 0; }
  uint32_t GetMaterialSoundTypeId(renderer::MaterialListHandle*, uint32_t index) override { return 70 + index; }
  float GetRenderTimeStamp() override { return 12.5f; }

  // The render thread's turn: the posted requests applied in order.
  void RunRenderThread() {
    for (auto& instance : m_Instances) {
      for (const Post& p : instance->posted) {
        Fields& f = instance->fields;
        if (p.property == vislib::kPropDrawMask) f.mu32_DrawMask = p.words[0];
        if (p.property == vislib::kPropZListOrder) f.mu8_ZListOrder = uint8_t(p.words[0]);
        if (p.property == vislib::kPropColour) f.mu32_Colour = p.words[0];
        if (p.property == vislib::kPropViewportMask) f.mu32_ViewportMask = (f.mu32_ViewportMask & ~p.words[1]) | p.words[0];
      }
      instance->posted.clear();
    }
  }

  std::vector<std::unique_ptr<Instance>> m_Instances;
  int m_Destroyed = 0;
  struct Measure {
    mth::Vector3 min, max, at;
    const renderer::CameraMatrix* camera;
  } m_Measured{};
};

VisFakeRenderer::Instance& InstanceOf(const Modifier_VIS& vis) {
  return *reinterpret_cast<VisFakeRenderer::Instance*>(vis.mp_Instance);
}

modtest::VisSpec VisSample() {
  modtest::VisSpec s;
  s.m_DrawMask = 0;
  s.m_VisualKey = 0x5100;
  s.m_ListKey = 0x5200;
  s.m_ZList = 5;
  s.m_RenderClass = 2;
  s.m_VisualByte = 0x77;
  s.m_ByteC = 9;
  s.m_FloatA = 0.5f;
  s.m_SizeFactor = 2.5f;
  s.m_FloatB = 4.0f;
  s.m_ViewportMask = 0x6;
  s.m_Option = 1;
  s.m_SortingPlane = true;
  s.m_PlanePosition[0] = 1.0f;
  s.m_PlaneNormal[2] = 1.0f;
  s.m_PlaneFlag = 1;
  s.m_OldRecord = 3;
  s.m_ViewFlags = 0x9;  // 8 is the renderer's, 1 is kept
  s.m_OldVersionWord = 2;
  s.m_Extra[1] = 3.0f;
  s.m_Colour = 0x80402010u;
  s.m_Colour2 = 0x11;
  s.m_Colour3 = 0x22;
  s.m_Lightmaps = 2;
  s.m_Elements = {{0, {1, 1, 1, 1}}, {2, {2, 2, 2, 2}}};
  return s;
}

// Reads a payload as the kind's reader does after the headers.
bool VisRead(Modifier_VIS& vis, const std::vector<uint8_t>& bytes, uint32_t version, bool bigEndian,
             uint64_t* consumed = nullptr) {
  vis.Create(nullptr, &vis);
  return modtest::ReadPayload(vis, bytes, uint16_t(version), bigEndian, consumed, &Modifier::mu16_Revision);
}

class VisualModifier : public ::testing::Test {
 protected:
  VisFakeRenderer m_Renderer;
  modtest::RendererBinding m_Binding{&m_Renderer};
};

TEST_F(VisualModifier, EveryStoredVersionReadsItsFieldsInEitherByteOrder) {
  struct Case {
    uint32_t version;
    uint32_t drawMask;  // what a stored 0 becomes
    bool floatB, viewportMask, byteC, colours2, extra, elements;
  };
  const Case cases[] = {
      {19, 0x420000, false, false, false, false, false, false}, {22, 0x400000, false, false, false, false, false, false},
      {25, 0x400000, false, false, false, false, true, false},
      {30, 0, false, false, false, true, true, true},           {32, 0, false, false, false, true, true, true},
      {33, 0, false, false, false, true, true, true},           {34, 0, false, false, false, true, true, true},
      {37, 0, false, true, false, true, true, true},            {40, 0, true, true, true, true, true, true},
  };
  const modtest::VisSpec s = VisSample();
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteVisPayload(s, c.version, big);
      const uint64_t size = bytes.size();
      bytes.push_back(0xAB);  // what follows is not the payload's
      Modifier_VIS vis;
      uint64_t consumed = 0;
      ASSERT_TRUE(VisRead(vis, bytes, c.version, big, &consumed)) << c.version << big;
      EXPECT_EQ(consumed, size) << c.version << big;
      const Fields f = vis.GetFields();
      EXPECT_EQ(f.mu32_DrawMask, c.drawMask) << c.version;
      EXPECT_EQ(f.mu32_ViewFlags, 1u) << c.version;
      EXPECT_EQ(f.mu8_ZListOrder, 5u);
      EXPECT_EQ(vis.mu8_RenderClass, 2u);
      EXPECT_EQ(vis.mu8_VisualByte, 0x77u);
      EXPECT_EQ(f.mu8_ByteC, c.byteC ? 9u : 0u) << c.version;
      EXPECT_EQ(f.mf_FloatA, 0.5f);
      EXPECT_EQ(f.mf_SizeFactor, 2.5f);
      EXPECT_EQ(f.mf_FloatB, c.floatB ? 4.0f : 0.0f) << c.version;
      EXPECT_EQ(f.mu32_InitialViewportMask, c.viewportMask ? 6u : 0u) << c.version;
      EXPECT_TRUE(f.mb_SortingPlane);
      EXPECT_EQ(f.m_PlanePosition.x, 1.0f);
      EXPECT_EQ(f.m_PlaneNormal.z, 1.0f);
      EXPECT_EQ(f.mu8_PlaneFlag, 1u);
      EXPECT_EQ(f.m_Extra.y, c.extra ? 3.0f : 0.0f) << c.version;
      EXPECT_EQ(f.mu32_Colour, c.extra ? 0x80402010u : 0xFFFFFFFFu) << c.version;
      EXPECT_EQ(f.mu32_Colour3, c.colours2 ? 0x22u : 0xFF000000u) << c.version;
      const auto& elements = InstanceOf(vis).elements;
      ASSERT_EQ(elements.size(), c.elements ? 2u : 0u) << c.version;
      if (c.elements) {
        EXPECT_EQ(elements[1], std::make_pair(2u, 0x02020202u));
      }
      EXPECT_EQ(InstanceOf(vis).visualRequests, std::vector<uint32_t>{0x5100});
      EXPECT_EQ(InstanceOf(vis).listRequests, std::vector<uint32_t>{0x5200});
    }
  }
}

TEST_F(VisualModifier, StoredMasksAndOldFilesKeepTheirDefaults) {
  // Version 18 holds nothing: the constructed instance.
  {
    Modifier_VIS vis;
    ASSERT_TRUE(VisRead(vis, {}, 18, false));
    const Fields f = vis.GetFields();
    EXPECT_EQ(f.mu32_DrawMask, 0x014E4235u);
    EXPECT_EQ(f.mu8_ZListOrder, 3u);
    EXPECT_EQ(f.mu32_Colour, 0xFFFFFFFFu);
    EXPECT_TRUE(InstanceOf(vis).listRequests.empty());
  }
  // A full mask loses the bits files never carry; an invalid visual key
  // asks for no visual, the list key is asked for whatever it is.
  modtest::VisSpec s;
  s.m_DrawMask = 0xFFFFFFFFu;
  s.m_ViewFlags = 0xFFFFFFFFu;
  Modifier_VIS vis;
  ASSERT_TRUE(VisRead(vis, modtest::WriteVisPayload(s, 40), 40, false));
  EXPECT_EQ(vis.GetFields().mu32_DrawMask, 0xCFCFFB3Fu);
  EXPECT_EQ(vis.GetFields().mu32_ViewFlags, 0xFF142FF7u);
  EXPECT_TRUE(InstanceOf(vis).visualRequests.empty());
  EXPECT_EQ(InstanceOf(vis).listRequests, std::vector<uint32_t>{big::InvalidKey});
}

// The old parts' sizes, counted from the format's rules, not from the
// writer: the payload grows by exactly these bytes.
TEST_F(VisualModifier, OldRecordsAndOldLightmapsTakeTheirStoredSizes) {
  struct Case {
    uint32_t version;
    int32_t oldRecord;
    uint8_t lightmaps;
    size_t extraBytes;
  };
  const Case cases[] = {
      {40, 3, 0, 4 + 15 * 4}, {40, 1, 0, 4 + 9 * 4 + 2 + 4 * 4 + 4}, {40, 0, 0, 4 + 4},
      {32, -1, 2, 2 * (1 + 4)},   {33, -1, 2, 2 * (1 + 1 + 4)},             {34, -1, 2, 2 * (1 + 1 + 24 + 4)},
      {37, -1, 2, 2 * (1 + 4 + 4)},
  };
  for (const Case& c : cases) {
    modtest::VisSpec plain;
    modtest::VisSpec withOld = plain;
    withOld.m_OldRecord = c.oldRecord;
    withOld.m_Lightmaps = c.lightmaps;
    const std::vector<uint8_t> base = modtest::WriteVisPayload(plain, c.version);
    std::vector<uint8_t> bytes = modtest::WriteVisPayload(withOld, c.version);
    // Behind its flag word (in the base too), an old record holds N and its words.
    ASSERT_EQ(bytes.size(), base.size() + c.extraBytes) << c.version << c.oldRecord;
    const size_t size = bytes.size();
    bytes.push_back(0xCD);
    Modifier_VIS vis;
    uint64_t consumed = 0;
    ASSERT_TRUE(VisRead(vis, bytes, c.version, false, &consumed)) << c.version << c.oldRecord;
    EXPECT_EQ(consumed, size) << c.version << c.oldRecord;
  }
}

TEST_F(VisualModifier, DamagedResourcesAreRefusedWithNothingRequested) {
  const modtest::VisSpec sample = VisSample();
  // An element kind the renderer does not make, and element counts past
  // the end.
  modtest::VisSpec badKind = sample;
  badKind.m_Elements = {{3, {0, 0, 0, 0}}};
  std::vector<uint8_t> countPastEnd = modtest::WriteVisPayload(sample, 40);
  countPastEnd[countPastEnd.size() - 20] = 0xFF;  // the element count: 255
  for (const auto& bytes : {modtest::WriteVisPayload(badKind, 40), countPastEnd}) {
    Modifier_VIS vis;
    EXPECT_FALSE(VisRead(vis, bytes, 40, false));
    EXPECT_TRUE(InstanceOf(vis).visualRequests.empty());
    EXPECT_TRUE(InstanceOf(vis).listRequests.empty());
  }
  // Cut at every length: refused, and nothing asked of the preloader.
  for (uint32_t version : {25u, 34u, 40u}) {
    const std::vector<uint8_t> whole = modtest::WriteVisPayload(sample, version);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      Modifier_VIS vis;
      EXPECT_FALSE(VisRead(vis, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), version, false))
          << version << " " << cut;
      EXPECT_TRUE(InstanceOf(vis).listRequests.empty());
    }
  }
  // Scrambled: whatever is accepted was read within the bytes and asked
  // for its list once.
  uint32_t seed = 12345;
  const std::vector<uint8_t> whole = modtest::WriteVisPayload(sample, 40);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 24);
    }
    Modifier_VIS vis;
    uint64_t consumed = 0;
    if (VisRead(vis, bytes, 40, false, &consumed)) {
      EXPECT_LE(consumed, bytes.size());
      EXPECT_EQ(InstanceOf(vis).listRequests.size(), 1u);
    } else {
      EXPECT_TRUE(InstanceOf(vis).listRequests.empty());
    }
  }
}

TEST_F(VisualModifier, AStoredVisualLoadsThroughTheKindRegistryAndResolves) {
  modtest::KindLoading loading;
  loading.files.Add(0xE3001, modtest::WriteVisFile(VisSample(), 40));
  loading.files.Add(0xE3002, modtest::WriteVisFile(VisSample(), 19));
  const std::vector<uint8_t> whole = modtest::WriteVisFile(VisSample(), 40);
  loading.files.Add(0xE3003, std::vector<uint8_t>(whole.begin(), whole.end() - 3));
  Gao owner;
  Modifier* current = loading.Load(Modifier_VIS::kKind, 0xE3001, &owner);
  Modifier* old = loading.Load(Modifier_VIS::kKind, 0xE3002);
  EXPECT_EQ(loading.Load(Modifier_VIS::kKind, 0xE3003), nullptr);
  auto* vis = Modifier::As<Modifier_VIS>(current);
  auto* oldVis = Modifier::As<Modifier_VIS>(old);
  ASSERT_NE(vis, nullptr);
  ASSERT_NE(oldVis, nullptr);
  EXPECT_EQ(vis->mp_Owner, &owner);
  EXPECT_EQ(vis->GetStoredVersion(), 40u);
  EXPECT_EQ(vis->GetFields().mu8_ZListOrder, 5u);
  EXPECT_EQ(oldVis->GetFields().mu32_DrawMask, 0x420000u);
  // Files before 23 kept the visual's list with the modifier.
  vis->ResolveReferences();
  oldVis->ResolveReferences();
  EXPECT_NE(owner.mu32_MovedFlags & Gao::kMovedVisualRefresh, 0u) << "the world pass refreshes the instance";
  EXPECT_TRUE(InstanceOf(*vis).resolved);
  EXPECT_FALSE(InstanceOf(*vis).oldMaterials);
  EXPECT_TRUE(InstanceOf(*oldVis).oldMaterials);
  // Nothing to draw until the instance has its list.
  vis->Update(Modifier::kChangeRegistration);
  EXPECT_NE(vis->mu32_Flags & Modifier::kHidden, 0u);
  int list = 0;
  InstanceOf(*vis).list = &list;
  vis->Update(Modifier::kChangeRegistration);
  EXPECT_EQ(vis->mu32_Flags & Modifier::kHidden, 0u);
  const int destroyed = m_Renderer.m_Destroyed;
  vis->Unregister(true);
  oldVis->Unregister(true);
  EXPECT_EQ(m_Renderer.m_Destroyed, destroyed + 2) << "each instance goes with its modifier";
}

TEST_F(VisualModifier, TheLibraryPostsRenderStateAndReadsTheGameSideCopy) {
  Modifier_VIS prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_VIS::kKind;
  auto* vis = modtest::NewInWindow<Modifier_VIS>();
  EXPECT_EQ(vis->mp_Instance, nullptr) << "a prototype has no instance";
  vis->Create(nullptr, vis);
  ASSERT_NE(vis->mp_Instance, nullptr);
  VisFakeRenderer::Instance& instance = InstanceOf(*vis);

  // Clear wins over set; the getter answers the old mask until the render
  // thread has run.
  const uint32_t before = instance.fields.mu32_DrawMask | 0x10;
  instance.fields.mu32_DrawMask = before;
  C::Push(int32_t(0x10));
  C::Push(int32_t(0x10));
  ASSERT_TRUE(C::Run(1, kKind, vis));
  ASSERT_TRUE(C::Run(2, kKind, vis));
  EXPECT_EQ(uint32_t(C::Pop<int32_t>()), before);
  m_Renderer.RunRenderThread();
  ASSERT_TRUE(C::Run(2, kKind, vis));
  EXPECT_EQ(uint32_t(C::Pop<int32_t>()), before & ~0x10u);

  // Z-list orders past 7 (negative ones too) are 7.
  for (const auto& [order, posted] : {std::pair{9, 7u}, std::pair{-1, 7u}, std::pair{5, 5u}}) {
    C::Push(int32_t(order));
    ASSERT_TRUE(C::Run(29, kKind, vis));
    ASSERT_EQ(instance.posted.size(), 1u);
    EXPECT_EQ(instance.posted[0].property, vislib::kPropZListOrder);
    EXPECT_EQ(instance.posted[0].words[0], posted) << order;
    m_Renderer.RunRenderThread();
    ASSERT_TRUE(C::Run(30, kKind, vis));
    EXPECT_EQ(C::Pop<int32_t>(), int32_t(posted));
  }

  // The visual's box, whatever the owner's place.
  ASSERT_TRUE(C::Run(34, kKind, vis));
  const mth::Vector3 centre = C::Pop<mth::Vector3>();
  EXPECT_EQ(centre, mth::Vector3(1, 2, 3));

  // The key the shown geometry was loaded from; the invalid key while none
  // is shown or the preloader does not know it.
  modtest::KeyedObjects preloader;
  int geometry = 0;
  preloader.m_Objects[0x5EED] = &geometry;
  for (const auto& [shown, key] : {std::pair{static_cast<void*>(nullptr), big::InvalidKey},
                                   std::pair{static_cast<void*>(&geometry), big::Key(0x5EED)},
                                   std::pair{static_cast<void*>(&preloader), big::InvalidKey}}) {
    instance.geometry = shown;
    ASSERT_TRUE(C::Run(40, kKind, vis));
    EXPECT_EQ(C::Pop<big::Key>(), key);
  }
  instance.geometry = nullptr;

  // Colour and viewport mask go through the render thread, extra does not.
  C::Push(int32_t(0x12345678));
  ASSERT_TRUE(C::Run(41, kKind, vis));
  C::Push(int32_t(0x30));
  C::Push(int32_t(0x0F));
  ASSERT_TRUE(C::Run(591, kKind, vis));
  C::Push(1.0f);
  C::Push(2.0f);
  C::Push(3.0f);
  ASSERT_TRUE(C::Run(43, kKind, vis));
  ASSERT_TRUE(C::Run(45, kKind, vis));
  EXPECT_EQ(C::Pop<float>(), 2.0f);
  instance.fields.mu32_ViewportMask = 0x0F;
  m_Renderer.RunRenderThread();
  ASSERT_TRUE(C::Run(42, kKind, vis));
  EXPECT_EQ(uint32_t(C::Pop<int32_t>()), 0x12345678u);
  EXPECT_EQ(instance.fields.mu32_ViewportMask, 0x30u);

  // Material lists: the index is taken as 16 bits, past the count is 0.
  void* list = modtest::AllocInWindow(16);
  instance.list = list;
  ASSERT_TRUE(C::Run(13, kKind, vis));
  EXPECT_EQ(C::Pop<script::Word>(), script::ToWord(list));
  for (const auto& [index, id] : {std::pair{65536, 70}, std::pair{2, 72}, std::pair{3, 0}, std::pair{65538, 72}}) {
    C::Push(script::ToWord(list));
    C::Push(int32_t(index));
    ASSERT_TRUE(C::Run(118, kKind, vis));
    EXPECT_EQ(C::Pop<int32_t>(), id) << index;
  }
  C::Push(script::ToWord(list));
  ASSERT_TRUE(C::Run(115, kKind, vis));
  EXPECT_EQ(C::Pop<int32_t>(), 3);

  // How long it has not been drawn; occlusion always answers visible.
  instance.fields.mf_LastRendered = 10.0f;
  ASSERT_TRUE(C::Run(33, kKind, vis));
  EXPECT_EQ(C::Pop<float>(), 2.5f);
  C::Push(int32_t(77));
  ASSERT_TRUE(C::Run(602, kKind, vis));
  EXPECT_EQ(C::Pop<int32_t>(), 1);

  // Addressed to a modifier of another kind: zeros, nothing posted.
  auto* other = modtest::NewInWindow<Modifier>();
  ASSERT_TRUE(C::Run(2, kKind, other));
  EXPECT_EQ(C::Pop<int32_t>(), 0);
  ASSERT_TRUE(C::Run(34, kKind, other));
  EXPECT_EQ(C::Pop<mth::Vector3>(), mth::Vector3(0, 0, 0));
  ASSERT_TRUE(C::Run(40, kKind, other));
  EXPECT_EQ(C::Pop<big::Key>(), big::InvalidKey);
  C::Push(int32_t(1));
  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(1, kKind, other));
  EXPECT_TRUE(instance.posted.empty());
  EXPECT_EQ(AIStack::GetDepth(), 0u);

  modtest::DeleteInWindow(other);
  modtest::FreeInWindow(list);
  modtest::DeleteInWindow(vis);
}

// The library's member-access ids, the geometry's vertex modifiers by kind
// and level, and the visual's box measured in the world's views.
TEST_F(VisualModifier, FieldsElementsAndViewMeasuresReachWorldAndRenderer) {
  WorldManager world;
  Modifier_VIS prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_VIS::kKind;
  for (uint32_t id : vislib::kVisFieldIds) {
    const AIFunctionRecord* field = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    ASSERT_TRUE(field != nullptr && field->mu32_Id == id) << std::hex << id;
    EXPECT_EQ(field->mu32_Kind, uint32_t(kAIKindFieldKeyword)) << std::hex << id;
  }
  const AIFunctionRecord* gap = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(0x07D4FFFF));
  EXPECT_TRUE(gap == nullptr || gap->mu32_Id != 0x07D4FFFFu) << "the ids skip 0x07D4FFFF";

  Gao owner;
  owner.SetPos(mth::Vector3(0, 10, 0));
  auto* vis = modtest::NewInWindow<Modifier_VIS>();
  vis->Create(&owner, vis);
  vis->mp_Owner = &owner;
  VisFakeRenderer::Instance& instance = InstanceOf(*vis);
  auto* shown = static_cast<uint32_t*>(modtest::AllocInWindow(64));
  auto* level1 = static_cast<uint32_t*>(modtest::AllocInWindow(64));
  instance.geometry = shown;
  instance.lodGeometry = level1;
  auto* other = modtest::NewInWindow<Modifier>();

  // {kind, n, level (-2: the shown one through VIS_GOMIdGet)} -> the
  // modifier's word, or none.
  const struct {
    int32_t kind, n, lod;
    Modifier* modifier;
    const uint32_t* expected;
  } elements[] = {
      {2, 0, -2, vis, shown + 4}, {3, 1, -2, vis, shown + 7},  {2, 2, -2, vis, nullptr},
      {-1, 0, -2, vis, nullptr},  {2, 1, 1, vis, level1 + 5},  {2, 0, 3, vis, nullptr},
      {2, 0, -1, vis, shown + 4}, {2, 0, -2, other, nullptr},
  };
  for (const auto& e : elements) {
    C::Push(e.kind);
    C::Push(e.n);
    if (e.lod != -2) C::Push(e.lod);
    ASSERT_TRUE(C::Run(e.lod == -2 ? 14 : 32, kKind, e.modifier));
    EXPECT_EQ(C::Pop<script::Word>(), e.expected ? script::ToWord(e.expected) : 0u)
        << e.kind << " " << e.n << " " << e.lod;
  }

  // Views 10 and above stand for view - 10: the visual's box measured with
  // view 2's camera at the owner; its distance is the nearest corner's
  // (the default camera sits at the origin looking along +y).
  world.GetEngineView(2)->m_Camera.mf_FieldOfView = 1.25f;
  const float largest = BoundingBox::kHuge;
  uint32_t largestBits = 0;
  std::memcpy(&largestBits, &largest, 4);
  EXPECT_EQ(largestBits, 0x7F7FFFF8u);
  const struct {
    int32_t view;
    Modifier* modifier;
    int32_t ratio;
    float distance;
  } measures[] = {{12, vis, 77, 10.0f}, {2, vis, 77, 10.0f}, {-1, vis, 0, largest},
                  {4, vis, 0, largest}, {14, vis, 0, largest}, {12, other, 0, largest}};
  for (const auto& m : measures) {
    m_Renderer.m_Measured = {};
    C::Push(m.view);
    ASSERT_TRUE(C::Run(26, kKind, m.modifier));
    EXPECT_EQ(C::Pop<int32_t>(), m.ratio) << m.view;
    C::Push(m.view);
    ASSERT_TRUE(C::Run(27, kKind, m.modifier));
    EXPECT_FLOAT_EQ(C::Pop<float>(), m.distance) << m.view;
    if (m.ratio == 0) continue;
    EXPECT_EQ(m_Renderer.m_Measured.camera, &world.GetEngineView(2)->m_Camera) << m.view;
    EXPECT_EQ(m_Renderer.m_Measured.max, mth::Vector3(2, 4, 6));
    EXPECT_EQ(m_Renderer.m_Measured.at, mth::Vector3(0, 10, 0)) << "placed by the owner";
  }

  // The box projected into view 0's rectangle (100 x 50, focal 50): the
  // corners written, 1 for a box in front; 0 and corners untouched for a
  // view that does not exist or has no rectangle yet.
  ViewProjection& p = world.GetEngineView(0)->m_Projection;
  p.mu32_Width = 100, p.mu32_Height = 50, p.mf_CentreX = 50, p.mf_CentreY = 25, p.mf_Focal = 50;
  p.mu32_Attached = 1;
  for (const auto& [view, result] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 0}, std::pair{9, 0}}) {
    AIStack::Reset(0, 0);
    const mth::Vector3 untouched(7, 7, 7);
    auto* a = static_cast<mth::Vector3*>(AIStack::PushValue(&untouched, sizeof(untouched)));
    auto* b = static_cast<mth::Vector3*>(AIStack::PushValue(&untouched, sizeof(untouched)));
    C::Push(int32_t(view));
    ASSERT_TRUE(AIStack::PushReference(a, sizeof(mth::Vector3)));
    ASSERT_TRUE(AIStack::PushReference(b, sizeof(mth::Vector3)));
    ASSERT_TRUE(C::Run(25, kKind, vis));
    EXPECT_EQ(C::Pop<int32_t>(), result) << view;
    if (result == 0) {
      EXPECT_EQ(*a, untouched) << view;
      continue;
    }
    // Nearest face at y 10, farthest at 14; x from 0 to 2 right of centre.
    EXPECT_NEAR(a->x, 0.5f, 1e-5f);
    EXPECT_NEAR(b->x, 0.5f + 50.0f * 2.0f / 10.0f / 100.0f, 1e-5f);
    EXPECT_NEAR(a->z, 10.0f, 1e-4f);
    EXPECT_NEAR(b->z, 14.0f, 1e-4f);
  }
  AIStack::Reset(0, 0);

  modtest::DeleteInWindow(other);
  modtest::FreeInWindow(shown);
  modtest::FreeInWindow(level1);
  vis->mp_Owner = nullptr;
  modtest::DeleteInWindow(vis);
}

// The painting and brush families end an interpreted run with exit code
// 0 and do nothing when compiled; the hole call takes exactly its nine
// values and goes on.
TEST_F(VisualModifier, PaintingAndBrushCallsEndTheRunAndTheHoleCallTakesItsValues) {
  Modifier_VIS prototype;
  modtest::ScriptCalls calls(prototype);
  constexpr uint32_t kKind = Modifier_VIS::kKind;
  AICell cells[2] = {};
  for (uint32_t number = 200; number <= 211; ++number) {
    const uint32_t id = AIFunctionId(number, kKind);
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    ASSERT_TRUE(record != nullptr && record->mu32_Id == id) << number;
    EXPECT_EQ(record->mp_Wrapper(&cells[0]), kAIExitDone) << number;
    const bool answers = number == 201 || number == 207 || number == 209;
    EXPECT_EQ(record->mp_Implementation, answers ? reinterpret_cast<void*>(&vislib::PAINT_Zero)
                                         : reinterpret_cast<void*>(&vislib::PAINT_NoBehaviour))
        << number;
  }
  EXPECT_EQ(vislib::PAINT_Zero(), 0);

  using C = modtest::ScriptCalls;
  C::Push(int32_t(0x5EED));
  C::Push(mth::Vector3(1, 2, 3));
  C::Push(mth::Vector3(4, 5, 6));
  for (int32_t i = 0; i < 7; ++i) C::Push(i);
  EXPECT_TRUE(C::Run(601, kKind, nullptr)) << "goes on";
  EXPECT_EQ(C::Pop<int32_t>(), 0x5EED) << "52 bytes taken, no more";
  // Too few values stop the code.
  C::Push(int32_t(1));
  EXPECT_FALSE(C::Run(601, kKind, nullptr));
}

}  // namespace

