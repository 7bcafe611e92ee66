// The material-animation calls as an interpreted script makes them: the
// arguments come off the script stacks whole (handle arrays by reference,
// projectors as 136-byte values) and become the renderer's requests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modifiers/matanimlibrary.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/vislibrary.h"
#include "modifierstestsupport.h"
#include "script/interpreter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using Services = renderer::ServicesInterface;

// Records the material requests; every material has three layers.
class RequestRecorder final : public modtest::RendererDouble {
 public:
  bool PostMaterialRequest(const MaterialRequest& request) override {
    requests.push_back(request);
    return true;
  }
  uint32_t GetMaterialLayerCount(renderer::MaterialHandle* material) override { return material ? 3 : 0; }
  // One instance whose current geometry is the given object.
  renderer::InstanceHandle* CreateModifierInstance() override { return reinterpret_cast<renderer::InstanceHandle*>(&instance); }
  renderer::VisualHandle* GetVisualGeometry(renderer::InstanceHandle* shown, int32_t level) override {
    return static_cast<void*>(shown) == &instance && level == -1 ? static_cast<renderer::VisualHandle*>(geometry) : nullptr;
  }
  std::vector<MaterialRequest> requests;
  uint32_t instance = 0;
  void* geometry = nullptr;
};

// Knows one object's key.
class OneKeyPreloader final : public restest::FakePreloader {
 public:
  big::Key* GetKey(big::Key* out, void* object) override {
    if (object == known) *out = key;
    return out;
  }
  void* known = nullptr;
  big::Key key = 0;
};

class MaterialAnimationCalls : public ::testing::Test {
 protected:
  RequestRecorder m_Renderer;
  modtest::RendererBinding m_Binding{&m_Renderer};
};

TEST_F(MaterialAnimationCalls, TheInterpreterPassesHandleArraysAndProjectorsWhole) {
  Modifier_VIS prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_VIS::kKind;
  void* first = modtest::AllocInWindow(16);
  void* second = modtest::AllocInWindow(16);

  // Outlines over three handles, the middle one 0: one request each for
  // the others' last layer.
  auto* handles = reinterpret_cast<script::Word*>(AIInterpreter::GetLocals());
  handles[0] = script::ToWord(first);
  handles[1] = 0;
  handles[2] = script::ToWord(second);
  ASSERT_TRUE(AIStack::PushReference(handles, 4));
  C::Push(int32_t(3));
  C::Push(int32_t(0x20004));
  C::Push(int32_t(-5));
  ASSERT_TRUE(C::Run(181, kKind, nullptr));
  ASSERT_TRUE(AIStack::PushReference(handles, 4));
  C::Push(int32_t(1));
  C::Push(int32_t(0x20001));
  C::Push(2.5f);
  ASSERT_TRUE(C::Run(182, kKind, nullptr));
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  ASSERT_EQ(m_Renderer.requests.size(), 3u);
  struct Expected {
    uint32_t kind;
    void* material;
  };
  const Expected expected[] = {{Services::kMaterialSetInt, first},
                               {Services::kMaterialSetInt, second},
                               {Services::kMaterialSetFloat, first}};
  for (size_t i = 0; i < 3; ++i) {
    const Services::MaterialRequest& r = m_Renderer.requests[i];
    EXPECT_EQ(r.mu32_Kind, expected[i].kind) << i;
    EXPECT_EQ(r.mp_Material, expected[i].material) << i;
    EXPECT_EQ(r.mi32_Layer, 2) << "the last of three layers";
  }
  EXPECT_EQ(m_Renderer.requests[1].mi32_Value, -5);
  EXPECT_EQ(m_Renderer.requests[2].mf_Values[0], 2.5f);
  m_Renderer.requests.clear();

  // A projector: the material, layer, 136 bytes, extra and a flag reduced
  // to 0 or 1.
  matanim::ProjectorValue projector{};
  for (uint32_t i = 0; i < sizeof(projector.mau8_Bytes); ++i) projector.mau8_Bytes[i] = uint8_t(255 - i);
  C::Push(script::ToWord(first));
  C::Push(int32_t(1));
  C::Push(projector);
  C::Push(int32_t(44));
  C::Push(int32_t(0x100));
  ASSERT_TRUE(C::Run(594, kKind, nullptr));
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  ASSERT_EQ(m_Renderer.requests.size(), 1u);
  const Services::MaterialRequest& r = m_Renderer.requests[0];
  EXPECT_EQ(r.mu32_Kind, Services::kMaterialAddProjector);
  EXPECT_EQ(r.mp_Material, first);
  EXPECT_EQ(r.mi32_Layer, 1);
  EXPECT_EQ(std::memcmp(r.mau8_Projector, projector.mau8_Bytes, sizeof(projector.mau8_Bytes)), 0);
  EXPECT_EQ(r.mu32_Extra, 44u);
  EXPECT_EQ(r.mu32_Flag, 1u);

  // Every setter leaves material 0 alone; the getters answer -1.
  m_Renderer.requests.clear();
  for (uint32_t number : {172u, 173u}) {
    C::Push(script::Word(0));
    ASSERT_TRUE(C::Run(number, kKind, nullptr)) << number;
  }
  C::Push(script::Word(0));
  C::Push(int32_t(0));
  C::Push(int32_t(0x10000002));
  ASSERT_TRUE(C::Run(178, kKind, nullptr));
  EXPECT_EQ(C::Pop<int32_t>(), -1);
  EXPECT_TRUE(m_Renderer.requests.empty());

  std::memset(handles, 0, 12);
  modtest::FreeInWindow(first);
  modtest::FreeInWindow(second);
}

// The geometry's key through the preloader; the invalid key without a
// geometry or for another modifier.
TEST_F(MaterialAnimationCalls, TheGeometryKeyIsThePreloadersKeyOfTheCurrentGeometry) {
  OneKeyPreloader preloader;
  uint32_t geometry = 0;
  preloader.known = &geometry;
  preloader.key = 0x0D00B00B;
  Modifier_VIS vis;
  vis.Create(nullptr, &vis);
  ASSERT_EQ(static_cast<void*>(vis.mp_Instance), &m_Renderer.instance);
  EXPECT_EQ(vislib::VIS_GeoGetKey(&vis), big::InvalidKey) << "no geometry";
  m_Renderer.geometry = &geometry;
  EXPECT_EQ(vislib::VIS_GeoGetKey(&vis), big::Key(0x0D00B00B));
  Modifier other;
  EXPECT_EQ(vislib::VIS_GeoGetKey(&other), big::InvalidKey);
}

}  // namespace
