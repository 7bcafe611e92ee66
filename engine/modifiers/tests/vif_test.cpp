#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_vif.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/viflibrary.h"
#include "modifiers/vislibrary.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"

namespace {

using Fields = Modifier_VIF::Fields;

// A renderer keeping instances as plain records; posted requests wait for
// the "render thread".
class VifFakeRenderer final : public modtest::RendererDouble {
 public:
  struct Instance {
    Fields fields;
    const Instance* copiedFrom = nullptr;
    std::vector<uint32_t> visualRequests, listRequests;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> posted;
    Transform placed;
    bool resolved = false, registered = false, destroyed = false;
    void* visual = nullptr;
    void* ownList = nullptr;
    // A batch: its table as the posted requests left it.
    bool batch = false;
    uint32_t capacity = 0, active = 0;
    std::map<uint32_t, std::pair<mth::Vector3, uint32_t>> entries;
    std::vector<uint32_t> capacities;  // every capacity the batch had
    size_t entryPosts = 0;
    size_t destroyOrder = 0;
  };

  renderer::InstanceHandle* CreateModifierInstance() override {
    m_Instances.push_back(std::make_unique<Instance>());
    return reinterpret_cast<renderer::InstanceHandle*>(m_Instances.back().get());
  }
  void DestroyModifierInstance(renderer::InstanceHandle* instance) override {
    reinterpret_cast<Instance*>(instance)->destroyed = true;
    reinterpret_cast<Instance*>(instance)->destroyOrder = ++m_Destroyed;
  }
  // Like the renderer: no batch without a visual to take the mesh of.
  renderer::InstanceHandle* CreateBatchInstance(renderer::InstanceHandle* templ, uint32_t capacity) override {
    if (reinterpret_cast<Instance*>(templ)->visual == nullptr) return nullptr;
    renderer::InstanceHandle* made = CreateModifierInstance();
    CopyModifierInstance(made, templ);
    Fake(made).batch = true;
    Fake(made).capacity = capacity;
    Fake(made).capacities = {capacity};
    return made;
  }
  void DestroyBatchInstance(renderer::InstanceHandle* batch) override { DestroyModifierInstance(batch); }
  void PostBatchEntry(renderer::InstanceHandle* batch, uint32_t index, const Transform& t, uint32_t colour) override {
    ++Fake(batch).entryPosts;
    if (index < Fake(batch).capacity) Fake(batch).entries[index] = {t.m_Translation, colour};
  }
  void PostBatchActiveCount(renderer::InstanceHandle* batch, uint32_t count) override {
    Fake(batch).active = std::min(count, Fake(batch).capacity);
  }
  void PostBatchCapacity(renderer::InstanceHandle* batch, uint32_t capacity) override {
    Fake(batch).capacity = std::max(capacity, Fake(batch).capacity);
    Fake(batch).capacities.push_back(Fake(batch).capacity);
  }
  void CopyModifierInstance(renderer::InstanceHandle* to, const renderer::InstanceHandle* from) override {
    reinterpret_cast<Instance*>(to)->fields = reinterpret_cast<const Instance*>(from)->fields;
    reinterpret_cast<Instance*>(to)->copiedFrom = reinterpret_cast<const Instance*>(from);
    reinterpret_cast<Instance*>(to)->visual = reinterpret_cast<const Instance*>(from)->visual;
    reinterpret_cast<Instance*>(to)->ownList = reinterpret_cast<const Instance*>(from)->ownList;
  }
  renderer::VisualHandle* GetInstanceVisual(renderer::InstanceHandle* instance) override { return static_cast<renderer::VisualHandle*>(reinterpret_cast<Instance*>(instance)->visual); }
  renderer::MaterialListHandle* GetInstanceOwnMaterialList(renderer::InstanceHandle* instance) override { return static_cast<renderer::MaterialListHandle*>(reinterpret_cast<Instance*>(instance)->ownList); }
  void SetInstanceVisual(renderer::InstanceHandle* instance, renderer::VisualHandle* visual) override {
    reinterpret_cast<Instance*>(instance)->visual = visual;
    reinterpret_cast<Instance*>(instance)->resolved = false;
  }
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
  void ResolveModifierInstance(renderer::InstanceHandle* instance, bool) override { reinterpret_cast<Instance*>(instance)->resolved = true; }
  bool PostInstanceProperty(renderer::InstanceHandle* instance, uint32_t property, std::span<const std::byte> payload) override {
    const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
    reinterpret_cast<Instance*>(instance)->posted.push_back({property, std::vector<uint8_t>(p, p + payload.size())});
    return true;
  }
  void SetVisualTransform(renderer::InstanceHandle* instance, const Transform& t) override { reinterpret_cast<Instance*>(instance)->placed = t; }
  bool DescribeVisualInstance(renderer::InstanceHandle* instance, VisualInstanceState* state) override {
    state->mu32_Class = kInstancePlain;
    state->mb_Initialised = true;
    state->mb_Registered = reinterpret_cast<Instance*>(instance)->registered;
    return true;
  }
  void RegisterVisualInstance(renderer::InstanceHandle* instance, const uint16_t*, uint32_t) override {
    reinterpret_cast<Instance*>(instance)->registered = true;
  }
  void UnregisterVisualInstance(renderer::InstanceHandle* instance) override { reinterpret_cast<Instance*>(instance)->registered = false; }
  float GetRenderTimeStamp() override { return 12.5f; }
  // The template whose visual shows m_Geometry.
  renderer::VisualHandle* GetVisualGeometry(renderer::InstanceHandle* instance, int32_t level) override {
    return instance == m_Shows && level == -1 ? reinterpret_cast<renderer::VisualHandle*>(&m_Geometry) : nullptr;
  }
  void* m_Shows = nullptr;
  int m_Geometry = 0;
  // Copies of a template carry its visual and list.
  bool IsModifierInstanceDrawable(renderer::InstanceHandle* instance) override {
    return reinterpret_cast<Instance*>(instance)->copiedFrom != nullptr;
  }

  // The render thread's turn: posted draw masks applied.
  void RunRenderThread() {
    for (auto& instance : m_Instances) {
      for (const auto& [property, bytes] : instance->posted)
        if (property == vislib::kPropDrawMask) std::memcpy(&instance->fields.mu32_DrawMask, bytes.data(), 4);
      instance->posted.clear();
    }
  }
  size_t Live() const {
    size_t n = 0;
    for (const auto& i : m_Instances) n += !i->destroyed;
    return n;
  }

  std::vector<std::unique_ptr<Instance>> m_Instances;
  size_t m_Destroyed = 0;

 private:
  static Instance& Fake(void* instance) { return *static_cast<Instance*>(instance); }
};

VifFakeRenderer::Instance& Fake(void* instance) { return *static_cast<VifFakeRenderer::Instance*>(instance); }

std::vector<modtest::VifRowSpec> VifSample() {
  modtest::VifRowSpec a;
  a.m_DrawMask = 0xFFFFFFFFu;
  a.m_VisualKey = 0x6100;
  a.m_ListKey = 0x6200;
  a.m_ZList = 5;
  a.m_RenderClass = 2;
  a.m_FloatA = 0.5f;
  a.m_SizeFactor = 2.5f;
  a.m_ViewFlags = 0x9;  // bit 3 stays with a farm
  a.m_RowWord = 0x77;
  a.m_Positions = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  modtest::VifRowSpec b;
  b.m_ListKey = 0x6300;
  b.m_RowWord = 0x88;
  b.m_Positions = {{-1, -2, -3}};
  return {a, b};
}

bool VifRead(Modifier_VIF& farm, std::vector<uint8_t> bytes, uint32_t version, bool bigEndian,
             uint64_t* consumed = nullptr) {
  return modtest::ReadPayload(farm, std::move(bytes), uint16_t(version), bigEndian, consumed,
                              &Modifier::mu16_Revision);
}

class VisualFarm : public ::testing::Test {
 protected:
  VifFakeRenderer m_Renderer;
  modtest::RendererBinding m_Binding{&m_Renderer};
};

TEST_F(VisualFarm, EveryStoredVersionReadsRowsAndInstancesInEitherByteOrder) {
  // The old data of versions 2 and 3 (28 and 20 bytes a row) is skipped.
  const size_t v4Size = modtest::WriteVifPayload(VifSample(), 4).size();
  for (const auto& [version, oldBytes] : {std::pair{2u, 28u}, std::pair{3u, 20u}, std::pair{4u, 0u}}) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteVifPayload(VifSample(), version, big);
      ASSERT_EQ(bytes.size(), v4Size + 2 * oldBytes);
      const size_t size = bytes.size();
      bytes.push_back(0xAB);
      Modifier_VIF farm;
      uint64_t consumed = 0;
      ASSERT_TRUE(VifRead(farm, bytes, version, big, &consumed)) << version << big;
      EXPECT_EQ(consumed, size);
      ASSERT_EQ(farm.GetRowCount(), 2u);
      const Modifier_VIF::Row& a = *farm.GetRow(0);
      EXPECT_EQ(a.mu32_RowWord, 0x77u);
      EXPECT_EQ(farm.GetRow(1)->mu32_RowWord, 0x88u);
      EXPECT_EQ(a.mu8_RenderClass, 2u);
      ASSERT_EQ(a.m_Instances.size(), 3u);
      EXPECT_EQ(farm.GetRow(1)->m_Instances.size(), 1u);
      for (const Modifier_VIF::Instance& record : a.m_Instances) {
        EXPECT_EQ(record.mu32_State, 0u) << "loaded instances are live and not script-added";
        EXPECT_EQ(record.m_Transform.m_RotationMatrix.m[1][1], 1.0f);
        EXPECT_FALSE(record.m_Transform.HasScale());
      }
      EXPECT_EQ(a.m_Instances[2].m_Transform.m_Translation.y, 8.0f);
      EXPECT_EQ(farm.GetRow(1)->m_Instances[0].m_Transform.m_Translation.z, -3.0f);
      const Fields f = farm.GetTemplateFields(0);
      EXPECT_EQ(f.mu32_DrawMask, 0xCFCFFB3Fu);
      EXPECT_EQ(f.mu32_ViewFlags, 9u);
      EXPECT_EQ(f.mu8_ZListOrder, 5u);
      EXPECT_EQ(f.mf_FloatA, 0.5f);
      EXPECT_EQ(f.mf_SizeFactor, 2.5f);
      EXPECT_EQ(Fake(a.mp_Template).visualRequests, std::vector<uint32_t>{0x6100u});
      EXPECT_EQ(Fake(a.mp_Template).listRequests, std::vector<uint32_t>{0x6200u});
      EXPECT_TRUE(Fake(farm.GetRow(1)->mp_Template).visualRequests.empty()) << "no visual key, no request";
    }
  }
}

TEST_F(VisualFarm, DamagedResourcesAreRefusedWithNothingMadeOrRequested) {
  std::vector<std::vector<uint8_t>> damaged;
  const std::vector<uint8_t> whole = modtest::WriteVifPayload(VifSample(), 3);
  for (size_t cut = 0; cut < whole.size(); ++cut) damaged.push_back(modtest::Prefix(whole, cut));
  // Counts past the end: the row count, then the first row's instances.
  std::vector<uint8_t> rows = whole, instances = whole;
  rows[4] = 0xFF;
  instances[8 + 2 * 50 + 4] = 0x40;
  damaged.push_back(rows);
  damaged.push_back(instances);
  for (const std::vector<uint8_t>& bytes : damaged) {
    Modifier_VIF farm;
    EXPECT_FALSE(VifRead(farm, bytes, 3, false)) << bytes.size();
    EXPECT_EQ(farm.GetRowCount(), 0u);
  }
  EXPECT_TRUE(m_Renderer.m_Instances.empty()) << "no template is made for a refused resource";

  // Scrambled: whatever is accepted was read within its bytes and asked
  // for each row's list once.
  uint32_t seed = 777;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 24);
    }
    Modifier_VIF farm;
    uint64_t consumed = 0;
    const size_t before = m_Renderer.m_Instances.size();
    if (VifRead(farm, bytes, 3, false, &consumed)) {
      EXPECT_LE(consumed, bytes.size());
      for (uint32_t r = 0; r < farm.GetRowCount(); ++r)
        EXPECT_EQ(Fake(farm.GetRow(r)->mp_Template).listRequests.size(), 1u);
    } else {
      EXPECT_EQ(m_Renderer.m_Instances.size(), before);
    }
  }
}

TEST_F(VisualFarm, AStoredFarmLoadsThroughTheRegistryAndPlacesEveryInstanceAtTheOwner) {
  modtest::KindLoading loading;
  const std::vector<uint8_t> whole = modtest::WriteVifFile(VifSample(), 4);
  loading.files.Add(0xE4201, whole);
  loading.files.Add(0xE4202, modtest::Prefix(whole, whole.size() - 3));
  Gao owner;
  owner.SetPos(mth::Vector3(100.0f, 0.0f, 0.0f));
  EXPECT_EQ(loading.Load(Modifier_VIF::kKind, 0xE4202, &owner), nullptr);
  auto* farm = Modifier::As<Modifier_VIF>(loading.Load(Modifier_VIF::kKind, 0xE4201, &owner));
  ASSERT_NE(farm, nullptr);
  EXPECT_EQ(farm->mp_Owner, &owner);
  ASSERT_EQ(farm->GetRowCount(), 2u);

  farm->ResolveReferences();
  EXPECT_TRUE(Fake(farm->GetRow(0)->mp_Template).resolved);
  EXPECT_NE(owner.mu32_MovedFlags & Gao::kMovedVisualRefresh, 0u);
  const Modifier_VIF::Instance& second = farm->GetRow(0)->m_Instances[1];
  ASSERT_NE(second.mp_Instance, nullptr);
  EXPECT_EQ(Fake(second.mp_Instance).copiedFrom, &Fake(farm->GetRow(0)->mp_Template));
  // Owner global x record: (100, 0, 0) + (4, 5, 6).
  EXPECT_EQ(Fake(second.mp_Instance).placed.m_Translation.x, 104.0f);
  EXPECT_EQ(Fake(second.mp_Instance).placed.m_Translation.z, 6.0f);

  // A moved owner places every instance again through the render thread.
  owner.SetPos(mth::Vector3(0.0f, 50.0f, 0.0f));
  farm->Update(Modifier::kChangeTransform);
  ASSERT_EQ(Fake(second.mp_Instance).posted.size(), 1u);
  const auto& [property, bytes] = Fake(second.mp_Instance).posted[0];
  EXPECT_EQ(property, Modifier_VIF::kPropTransform);
  ASSERT_EQ(bytes.size(), Transform::kStoredSize);
  Transform posted;
  std::memcpy(static_cast<void*>(&posted), bytes.data(), sizeof(posted));
  EXPECT_EQ(posted.m_Translation.y, 55.0f);

  // Deleting drops the record's own instance at the next rebuild.
  void* own = second.mp_Instance;
  farm->DeleteInstance(0, 1);
  EXPECT_NE(farm->mu32_Flags & Modifier_VIF::kRebuild, 0u);
  farm->PrepareFrame(1.0f / 60.0f);
  EXPECT_TRUE(Fake(own).destroyed);
  EXPECT_EQ(second.mp_Instance, nullptr);
  EXPECT_EQ(second.mu32_State, Modifier_VIF::kDeleted);

  farm->Unregister(true);
  EXPECT_EQ(m_Renderer.Live(), 0u) << "templates and instances go with the farm";
}

TEST_F(VisualFarm, TheLibraryAddsReusesAndDeletesInstances) {
  Modifier_VIF prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_VIF::kKind;
  auto* farm = modtest::NewInWindow<Modifier_VIF>();
  ASSERT_TRUE(VifRead(*farm, modtest::WriteVifPayload(VifSample(), 4), 4, false));

  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(2, kKind, farm));  // VIF_Add
  EXPECT_EQ(C::Pop<int32_t>(), 3);
  EXPECT_EQ(farm->GetRow(0)->m_Instances[3].mu32_State, Modifier_VIF::kScriptAdded);
  // A row out of range (negative ones too) adds nothing.
  for (int32_t row : {2, 5, -1}) {
    C::Push(row);
    ASSERT_TRUE(C::Run(2, kKind, farm));
    EXPECT_EQ(C::Pop<int32_t>(), -1) << row;
  }
  // After deleting record 1, the next addition reuses it.
  C::Push(int32_t(0));
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(4, kKind, farm));  // VIF_Del
  C::Push(int32_t(0));
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(30, kKind, farm));  // VIF_IsUsed
  EXPECT_EQ(C::Pop<int32_t>(), 0);
  C::Push(int32_t(0));
  C::Push(mth::Vector3(9.0f, 8.0f, 7.0f));
  ASSERT_TRUE(C::Run(3, kKind, farm));  // VIF_AddPos
  EXPECT_EQ(C::Pop<int32_t>(), 1);
  EXPECT_EQ(viflib::VIF_IsUsed(farm, 0, 1), 1);
  EXPECT_EQ(viflib::VIF_PosGet(farm, 0, 1).y, 8.0f);
  EXPECT_EQ(viflib::VIF_Visual_InstanceNumberGet(farm, 0), 4);
  EXPECT_EQ(viflib::VIF_NumberVisualsGet(farm), 2);

  // Clean marks every record of every row deleted.
  C::Push(int32_t(-1));
  ASSERT_TRUE(C::Run(7, kKind, farm));  // VIF_Clean
  for (int32_t row : {0, 1})
    for (int32_t i = 0; i < viflib::VIF_Visual_InstanceNumberGet(farm, row); ++i)
      EXPECT_EQ(viflib::VIF_IsUsed(farm, row, i), 0) << row << " " << i;

  // Removing row 0 moves the last row into its place.
  void* lastTemplate = farm->GetRow(1)->mp_Template;
  EXPECT_EQ(viflib::VIF_Visual_Del(farm, 0), 1);
  EXPECT_EQ(viflib::VIF_Visual_Del(farm, 1), 0);
  EXPECT_EQ(farm->GetRowCount(), 1u);
  EXPECT_EQ(farm->GetRow(0)->mp_Template, lastTemplate);
  modtest::DeleteInWindow(farm);
}

TEST_F(VisualFarm, TransformsScalesAndRenderStateOfTheLibrary) {
  Modifier_VIF farm;
  ASSERT_TRUE(VifRead(farm, modtest::WriteVifPayload(VifSample(), 4), 4, false));
  const mth::Vector3 pos(1, 2, 3), sight(1, 0, 0), banking(0, 0, 1);

  // A missing instance reads the identity axes, the origin and a zero
  // scale matrix.
  for (const auto& [row, index] : {std::pair{0, 9}, std::pair{4, 0}, std::pair{-1, 0}}) {
    EXPECT_EQ(viflib::VIF_HorizonGet(&farm, row, index).x, 1.0f);
    EXPECT_EQ(viflib::VIF_SightGet(&farm, row, index).y, 1.0f);
    EXPECT_EQ(viflib::VIF_BankingGet(&farm, row, index).z, 1.0f);
    EXPECT_EQ(viflib::VIF_PosGet(&farm, row, index).x, 0.0f);
    EXPECT_EQ(viflib::VIF_ScaleGet(&farm, row, index).m[0][0], 0.0f);
    EXPECT_EQ(viflib::VIF_ScaleGet(&farm, row, index).m[3][3], 0.0f);
  }

  // Sight along x: row 1 of the rotation; a scale within 1e-4 of 1 is none.
  const int32_t near = viflib::VIF_AddMatrixScale(&farm, 1, pos, sight, banking, mth::Vector3(1.00005f, 1, 1));
  ASSERT_EQ(near, 1);
  EXPECT_EQ(viflib::VIF_SightGet(&farm, 1, near).x, 1.0f);
  EXPECT_EQ(viflib::VIF_BankingGet(&farm, 1, near).z, 1.0f);
  EXPECT_FALSE(farm.GetInstance(1, near)->m_Transform.HasScale());
  EXPECT_EQ(viflib::VIF_ScaleGet(&farm, 1, near).m[0][0], 1.0f);
  viflib::VIF_ScaleSet(&farm, 1, near, mth::Vector3(2, 3, 4));
  EXPECT_TRUE(farm.GetInstance(1, near)->m_Transform.HasScale());
  EXPECT_NEAR(viflib::VIF_ScaleGet(&farm, 1, near).m[1][1], 3.0f, 1e-5f);
  EXPECT_NEAR(viflib::VIF_ScaleGet(&farm, 1, near).m[2][2], 4.0f, 1e-5f);
  viflib::VIF_MatrixSet(&farm, 1, near, pos, mth::Vector3(0, 1, 0), banking);
  EXPECT_FALSE(farm.GetInstance(1, near)->m_Transform.HasScale()) << "a new matrix has no scale";

  // An instance with its own copy: the time since it was drawn, its
  // viewport mask posted to it; none before the rebuild.
  EXPECT_EQ(viflib::VIF_NoRenderingTimeGet(&farm, 0, 0), 0.0f);
  farm.RebuildInstances();
  void* own = farm.GetInstance(0, 0)->mp_Instance;
  ASSERT_NE(own, nullptr);
  Fake(own).fields.mf_LastRendered = 2.5f;
  EXPECT_EQ(viflib::VIF_NoRenderingTimeGet(&farm, 0, 0), 10.0f);
  viflib::VIF_InstanceVisibilitySet(&farm, 0, 0, 0x3, 0xF);
  ASSERT_EQ(Fake(own).posted.size(), 1u);
  EXPECT_EQ(Fake(own).posted[0].first, vislib::kPropViewportMask);
  // A record deleted and reused before the next rebuild keeps its copy,
  // moved to the new place.
  void* second = farm.GetInstance(0, 1)->mp_Instance;
  viflib::VIF_Del(&farm, 0, 1);
  ASSERT_EQ(viflib::VIF_AddPos(&farm, 0, mth::Vector3(0, 0, 42)), 1);
  farm.RebuildInstances();
  EXPECT_EQ(farm.GetInstance(0, 1)->mp_Instance, second);
  ASSERT_EQ(Fake(second).posted.size(), 1u);
  Transform moved;
  std::memcpy(static_cast<void*>(&moved), Fake(second).posted[0].second.data(), sizeof(moved));
  EXPECT_EQ(moved.m_Translation.z, 42.0f);

  // The template's draw mask: clear wins over set, and the getter reads
  // the old mask until the render thread has run; the copies keep theirs.
  const uint32_t before = uint32_t(viflib::VIF_DrawMaskGet(&farm, 0));
  ASSERT_NE(before & 0x10u, 0u);
  viflib::VIF_DrawMaskSet(&farm, 0, 0x10, 0x10);
  viflib::VIF_DrawMaskSet(&farm, 7, 0x10, 0x10);
  EXPECT_EQ(uint32_t(viflib::VIF_DrawMaskGet(&farm, 0)), before);
  m_Renderer.RunRenderThread();
  EXPECT_EQ(uint32_t(viflib::VIF_DrawMaskGet(&farm, 0)), before & ~0x10u);
  EXPECT_EQ(Fake(own).fields.mu32_DrawMask, before);
  EXPECT_EQ(viflib::VIF_DrawMaskGet(&farm, 7), 0);
}

}  // namespace

namespace {

TEST_F(VisualFarm, RowsComeFromVisualModifiersAndStartTheFarmAgain) {
  Modifier_VIF prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  auto* farm = modtest::NewInWindow<Modifier_VIF>();
  ASSERT_TRUE(VifRead(*farm, modtest::WriteVifPayload(VifSample(), 4), 4, false));
  auto* vis = modtest::NewInWindow<Modifier_VIS>();
  vis->Create(nullptr, vis);
  ASSERT_NE(vis->mp_Instance, nullptr);
  Fake(vis->mp_Instance).fields.mu32_DrawMask = 0x5;

  // Anything but a visual modifier: -1 and no row.
  EXPECT_EQ(viflib::VIF_Visual_Add(farm, farm), -1);
  EXPECT_EQ(viflib::VIF_Visual_Add(farm, nullptr), -1);
  EXPECT_EQ(farm->GetRowCount(), 2u);

  // Script-added records are deleted by the new row; loaded ones stay, and
  // the array is cut after the last live record.
  EXPECT_EQ(viflib::VIF_Add(farm, 0), 3);
  EXPECT_EQ(viflib::VIF_Add(farm, 0), 4);
  farm->RebuildInstances();
  void* added = farm->GetInstance(0, 4)->mp_Instance;
  ASSERT_NE(added, nullptr);
  const uint32_t word = script::ToWord(vis);
  C::Push(word);
  ASSERT_TRUE(C::Run(23, Modifier_VIF::kKind, farm));
  EXPECT_EQ(C::Pop<int32_t>(), 2);
  ASSERT_EQ(farm->GetRowCount(), 3u);
  EXPECT_EQ(viflib::VIF_Visual_InstanceNumberGet(farm, 0), 3);
  EXPECT_TRUE(Fake(added).destroyed);
  void* made = farm->GetRow(2)->mp_Template;
  EXPECT_EQ(Fake(made).copiedFrom, &Fake(vis->mp_Instance)) << "the visual and list shared";
  EXPECT_NE(Fake(made).fields.mu32_DrawMask, 0x5u) << "the render state is the template's own";

  // A material list for a row: posted to its template, its instances made
  // again at the next rebuild.
  int list = 0;
  farm->RebuildInstances();
  void* own = farm->GetInstance(0, 0)->mp_Instance;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(viflib::VIF_Visual_MaterialSet(farm, 0, script::ToWord(&list)), 1);
  EXPECT_EQ(viflib::VIF_Visual_MaterialSet(farm, 3, script::ToWord(&list)), 0);
  const auto& posted = Fake(farm->GetRow(0)->mp_Template).posted;
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, vislib::kPropMaterialList);
  EXPECT_TRUE(Fake(own).destroyed);
  farm->PrepareFrame(1.0f / 60.0f);
  EXPECT_NE(farm->GetInstance(0, 0)->mp_Instance, nullptr);
  modtest::DeleteInWindow(vis);
  modtest::DeleteInWindow(farm);
}

}  // namespace

namespace {

TEST_F(VisualFarm, InstancesReachTheOwnersCellsOnlyWhileShownAndCopiesKeepTheRecords) {
  Gao owner;
  Modifier_VIF farm;
  farm.Create(&owner, &farm);
  ASSERT_TRUE(VifRead(farm, modtest::WriteVifPayload(VifSample(), 4), 4, false));
  // Rendered but the owner not shown: nothing registered.
  farm.mu32_Flags |= Modifier::kRendered;
  farm.RebuildInstances();
  void* first = farm.GetInstance(0, 0)->mp_Instance;
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(Fake(first).registered);
  // A shown owner: every instance is registered in its sectors at the
  // update, and leaves when the farm stops rendering.
  owner.mu32_StateFlags |= 0x800;
  owner.mu8_SectorCount = 1;
  farm.Update(Modifier::kChangeRegistration);
  for (uint32_t r = 0; r < farm.GetRowCount(); ++r)
    for (const Modifier_VIF::Instance& record : farm.GetRow(r)->m_Instances)
      EXPECT_TRUE(Fake(record.mp_Instance).registered) << r;
  farm.mu32_Flags &= ~Modifier::kRendered;
  farm.Update(Modifier::kChangeRegistration);
  EXPECT_FALSE(Fake(first).registered);

  // A copy: its own templates and the records' transforms and states, its
  // instances made at its first rebuild.
  farm.DeleteInstance(0, 2);
  Gao other;
  auto* copy = Modifier::As<Modifier_VIF>(farm.Duplicate(&other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetRowCount(), 2u);
  EXPECT_NE(copy->GetRow(0)->mp_Template, farm.GetRow(0)->mp_Template);
  EXPECT_EQ(Fake(copy->GetRow(0)->mp_Template).copiedFrom, &Fake(farm.GetRow(0)->mp_Template));
  EXPECT_EQ(copy->GetRow(0)->mu32_RowWord, 0x77u);
  EXPECT_EQ(copy->GetInstance(0, 1)->m_Transform.m_Translation.y, 5.0f);
  EXPECT_EQ(copy->GetInstance(0, 2)->mu32_State, Modifier_VIF::kDeleted);
  EXPECT_EQ(copy->GetInstance(0, 0)->mp_Instance, nullptr);
  copy->PrepareFrame(1.0f / 60.0f);
  EXPECT_NE(copy->GetInstance(0, 0)->mp_Instance, nullptr);
  EXPECT_EQ(copy->GetInstance(0, 2)->mp_Instance, nullptr);
  delete copy;
}

}  // namespace

namespace {

// A preloader naming one loaded object by its key.
class GeometryKeys final : public restest::FakePreloader {
 public:
  big::Key* GetKey(big::Key* out, void* object) override {
    if (object == mp_Object) *out = 0xC0DE;
    return out;
  }
  void* GetObject(big::Key key) override { return key == 0xC0DE ? mp_Object : nullptr; }
  void* mp_Object = nullptr;
};

TEST_F(VisualFarm, TheGeometryKeyOfARowsVisual) {
  Modifier_VIF farm;
  ASSERT_TRUE(VifRead(farm, modtest::WriteVifPayload(VifSample(), 4), 4, false));
  GeometryKeys keys;
  keys.mp_Object = &m_Renderer.m_Geometry;
  m_Renderer.m_Shows = farm.GetRow(1)->mp_Template;
  EXPECT_EQ(viflib::VIF_Visual_GeoKeyGet(&farm, 1), 0xC0DEu);
  // No geometry shown, a row out of range: the invalid key.
  for (int32_t row : {0, 2, -1}) EXPECT_EQ(viflib::VIF_Visual_GeoKeyGet(&farm, row), big::InvalidKey) << row;
}

TEST_F(VisualFarm, ARowTakesAnotherVisualByKeyAndIsFoundByTheVisualItShows) {
  Modifier_VIF prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  auto* owned = modtest::NewInWindow<Modifier_VIF>();
  Modifier_VIF& farm = *owned;
  ASSERT_TRUE(VifRead(farm, modtest::WriteVifPayload(VifSample(), 4), 4, false));
  int visualA = 0, visualB = 0, listA = 0;
  GeometryKeys keys;
  keys.mp_Object = &visualB;
  for (uint32_t row : {0u, 1u}) {
    Fake(farm.GetRow(row)->mp_Template).visual = &visualA;
    Fake(farm.GetRow(row)->mp_Template).resolved = true;
  }
  Fake(farm.GetRow(1)->mp_Template).ownList = &listA;
  farm.RebuildInstances();
  void* before = farm.GetInstance(1, 0)->mp_Instance;
  ASSERT_NE(before, nullptr);

  // Out of range, a key with nothing loaded: 0 and the row untouched.
  for (auto [row, key] : {std::pair{2, 0xC0DEu}, std::pair{-1, 0xC0DEu}, std::pair{1, 0xBADu}})
    EXPECT_EQ(viflib::VIF_Visual_GeoKeySet(&farm, row, key), 0) << row << ' ' << key;
  EXPECT_EQ(Fake(farm.GetRow(1)->mp_Template).visual, &visualA);
  EXPECT_FALSE(Fake(before).destroyed);

  // Row 1 shows the key's visual, resolved again; its copies are made anew
  // with it, row 0 keeps its own.
  EXPECT_EQ(viflib::VIF_Visual_GeoKeySet(&farm, 1, 0xC0DE), 1);
  EXPECT_EQ(Fake(farm.GetRow(1)->mp_Template).visual, &visualB);
  EXPECT_TRUE(Fake(farm.GetRow(1)->mp_Template).resolved);
  EXPECT_TRUE(Fake(before).destroyed);
  EXPECT_EQ(Fake(farm.GetRow(0)->mp_Template).visual, &visualA);
  farm.PrepareFrame(1.0f / 60.0f);
  ASSERT_NE(farm.GetInstance(1, 0)->mp_Instance, nullptr);
  EXPECT_EQ(Fake(farm.GetInstance(1, 0)->mp_Instance).visual, &visualB);
  // The visual already shown: 0, and the new copy stays.
  EXPECT_EQ(viflib::VIF_Visual_GeoKeySet(&farm, 1, 0xC0DE), 0);
  EXPECT_FALSE(Fake(farm.GetInstance(1, 0)->mp_Instance).destroyed);

  // The search matches visual and own list together, through the script's
  // modifier word.
  auto* vis = modtest::NewInWindow<Modifier_VIS>();
  vis->Create(nullptr, vis);
  ASSERT_NE(vis->mp_Instance, nullptr);
  struct Case {
    void* visual;
    void* list;
    int32_t row;
  };
  for (const Case& c : {Case{&visualA, nullptr, 0}, Case{&visualB, &listA, 1}, Case{&visualA, &listA, -1},
                        Case{&visualB, nullptr, -1}}) {
    Fake(vis->mp_Instance).visual = c.visual;
    Fake(vis->mp_Instance).ownList = c.list;
    C::Push(script::ToWord(vis));
    ASSERT_TRUE(C::Run(22, Modifier_VIF::kKind, &farm));
    EXPECT_EQ(C::Pop<int32_t>(), c.row) << c.visual << ' ' << c.list;
  }
  EXPECT_EQ(viflib::VIF_Visual_Search(&farm, &farm), -1) << "not a visual modifier";
  EXPECT_EQ(viflib::VIF_Visual_Search(&farm, nullptr), -1);
  modtest::DeleteInWindow(vis);
  modtest::DeleteInWindow(owned);
}

}  // namespace

namespace {

// The packed table of a batched row: entry e holds the position of the
// record named, every active entry's record points back at it.
void ExpectPacked(Modifier_VIF& farm, uint32_t row, const std::vector<uint32_t>& records) {
  Modifier_VIF::Row& r = *farm.GetRow(row);
  ASSERT_NE(r.mp_Batch, nullptr);
  const VifFakeRenderer::Instance& batch = Fake(r.mp_Batch);
  ASSERT_EQ(batch.active, records.size());
  for (uint32_t e = 0; e < records.size(); ++e) {
    const Modifier_VIF::Instance& record = r.m_Instances[records[e]];
    EXPECT_EQ(record.mi32_PackedIndex, int32_t(e)) << e;
    EXPECT_EQ(r.m_Instances[e].mi32_PackedOwner, int32_t(records[e])) << e;
    EXPECT_EQ(batch.entries.at(e).first, record.m_Transform.m_Translation) << e;
    EXPECT_EQ(batch.entries.at(e).second, Modifier_VIF::kBatchColour) << e;
  }
}

TEST_F(VisualFarm, ABatchedRowPacksItsLiveRecordsAndFillsHolesFromTheEnd) {
  Gao owner;
  owner.mu32_StateFlags |= 0x800;
  owner.mu8_SectorCount = 1;
  Modifier_VIF farm;
  farm.Create(&owner, &farm);
  ASSERT_TRUE(VifRead(farm, modtest::WriteVifPayload(VifSample(), 4), 4, false));
  farm.mu32_Flags |= Modifier_VIF::kBatched | Modifier::kRendered;

  // No visual yet: nothing to batch, and no record has an entry or an
  // instance of its own.
  farm.RebuildInstances();
  EXPECT_EQ(farm.GetRow(0)->mp_Batch, nullptr);
  for (const Modifier_VIF::Instance& record : farm.GetRow(0)->m_Instances) {
    EXPECT_EQ(record.mi32_PackedIndex, -1);
    EXPECT_EQ(record.mp_Instance, nullptr);
  }
  // Deleting and adding without a batch: the record is reused and waits
  // unpacked.
  farm.DeleteInstance(0, 1);
  Transform moved;
  moved.m_Translation = mth::Vector3(20, 21, 22);
  EXPECT_EQ(farm.AddInstance(0, moved, true), 1);
  EXPECT_EQ(farm.GetInstance(0, 1)->mi32_PackedIndex, -1);

  // The visual arrives: the rebuild makes a batch as large as the records
  // and packs them in order; the batch is registered where the owner is.
  int visual = 0;
  Fake(farm.GetRow(0)->mp_Template).visual = &visual;
  farm.ResolveReferences();
  ExpectPacked(farm, 0, {0, 1, 2});
  EXPECT_EQ(Fake(farm.GetRow(0)->mp_Batch).capacity, 3u);
  EXPECT_TRUE(Fake(farm.GetRow(0)->mp_Batch).registered);
  EXPECT_EQ(Fake(farm.GetRow(0)->mp_Batch).copiedFrom, &Fake(farm.GetRow(0)->mp_Template));
  EXPECT_EQ(farm.GetRow(1)->mp_Batch, nullptr) << "row 1 has no visual";
  // The owner's move moves the batch; nothing is packed again.
  const size_t posts = Fake(farm.GetRow(0)->mp_Batch).entryPosts;
  farm.Update(Modifier::kChangeTransform);
  EXPECT_EQ(Fake(farm.GetRow(0)->mp_Batch).entryPosts, posts);

  // Deleting entry 0 of three moves entry 2's record into it at once; a
  // second delete of the same record changes nothing.
  farm.DeleteInstance(0, 0);
  ExpectPacked(farm, 0, {2, 1});
  EXPECT_EQ(farm.GetInstance(0, 0)->mi32_PackedIndex, -1);
  farm.DeleteInstance(0, 0);
  ExpectPacked(farm, 0, {2, 1});
  // The next addition reuses record 0 at the end of the table; a moved
  // record writes its entry.
  Transform t;
  t.m_Translation = mth::Vector3(40, 41, 42);
  EXPECT_EQ(farm.AddInstance(0, t, true), 0);
  EXPECT_EQ(farm.GetInstance(0, 0)->mu32_State, Modifier_VIF::kScriptAdded);
  ExpectPacked(farm, 0, {2, 1, 0});
  farm.GetInstance(0, 1)->m_Transform.m_Translation = mth::Vector3(-5, 0, 0);
  farm.ApplyInstanceTransform(0, *farm.GetInstance(0, 1));
  ExpectPacked(farm, 0, {2, 1, 0});
  EXPECT_EQ(viflib::VIF_NoRenderingTimeGet(&farm, 0, 1), 0.0f);
  EXPECT_EQ(Fake(farm.GetRow(0)->mp_Batch).capacities, (std::vector<uint32_t>{3}));

  // An owner that stops showing takes the batch out; a batch whose
  // visual went hides the farm.
  owner.mu32_StateFlags &= ~0x800u;
  farm.Update(Modifier::kChangeRegistration);
  EXPECT_FALSE(Fake(farm.GetRow(0)->mp_Batch).registered);
  // Clean empties the table at once.
  farm.ClearRow(0);
  EXPECT_EQ(Fake(farm.GetRow(0)->mp_Batch).active, 0u);
  EXPECT_EQ(farm.GetInstance(0, 2)->mi32_PackedIndex, -1);

  // The batch goes before the template it borrows the mesh of.
  void* batch = farm.GetRow(0)->mp_Batch;
  void* templ = farm.GetRow(0)->mp_Template;
  farm.SetRowCount(0);
  EXPECT_TRUE(Fake(batch).destroyed);
  EXPECT_LT(Fake(batch).destroyOrder, Fake(templ).destroyOrder);
}

TEST_F(VisualFarm, TheFirstBatchHoldsAHundredAndGrowsByAHundredPastTheRecords) {
  Gao owner;
  Modifier_VIF farm;
  farm.Create(&owner, &farm);
  farm.mu32_Flags |= Modifier_VIF::kBatched;
  farm.SetRowCount(1);
  int visual = 0;
  Fake(farm.GetRow(0)->mp_Template).visual = &visual;
  Transform t;
  for (int i = 0; i < 100; ++i) {
    t.m_Translation = mth::Vector3(float(i), 0, 0);
    ASSERT_EQ(farm.AddInstance(0, t, true), i);
  }
  const VifFakeRenderer::Instance& batch = Fake(farm.GetRow(0)->mp_Batch);
  EXPECT_EQ(batch.capacities, (std::vector<uint32_t>{100}));
  EXPECT_EQ(batch.active, 100u);
  t.m_Translation = mth::Vector3(100, 0, 0);
  ASSERT_EQ(farm.AddInstance(0, t, true), 100);
  EXPECT_EQ(batch.capacities, (std::vector<uint32_t>{100, 201}));
  EXPECT_EQ(batch.active, 101u);
  EXPECT_EQ(batch.entries.at(100).first.x, 100.0f);
  EXPECT_EQ(farm.GetInstance(0, 100)->mi32_PackedIndex, 100);
  // No record of a batched farm has an instance of its own.
  for (uint32_t i = 0; i <= 100; ++i) EXPECT_EQ(farm.GetInstance(0, i)->mp_Instance, nullptr) << i;
}

}  // namespace

