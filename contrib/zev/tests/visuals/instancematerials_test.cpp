// A geometric visual's material flags and an instance's own material
// copies, against a material list of probe materials.
#include <gtest/gtest.h>

#include "../materials/materialprobe.h"
#include "materials/materiallist.h"
#include "testsupport/resource/resourcetestutil.h"
#include "visuals/geometricvisual.h"
#include "visuals/visualinstance.h"

namespace {

// Checks how material flags gather, first over a visual's elements and then over an instance that
// may hold copies of its own. The fixture gives each of three list materials one distinct flag bit
// and spreads them over two elements, one of which also has a second material. The tests then
// change a single material or copy and look for its bit in the combined flags. Teardown destroys
// the instance before releasing the list it may still refer to.
class InstanceMaterials : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_List->Resize(3));
    const uint32_t flags[3] = {0x40, 0x400, 0x8000};
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(m_List->entries[i]->AppendLayer(zevmattest::g_ProbeTemplate.Create()));
      static_cast<zevmattest::ProbeMaterial*>(m_List->entries[i]->layers[0])->p.flagBits = flags[i];
    }
    // Element 0 draws material 0 and again material 2; element 1 material 1.
    ASSERT_TRUE(m_Visual.MakeBox(1.0f, 0));
    GeomElement* elements = new GeomElement[2];
    // The box's element must be copied before its array is deleted below. Element 1 keeps its
    // defaults apart from the material.
    elements[0] = m_Visual.m_Elements[0];
    elements[0].mu16_SecondMaterial = 2;
    elements[1].mu16_Material = 1;
    delete[] m_Visual.m_Elements;
    m_Visual.m_Elements = elements;
    m_Visual.m_ElementCount = 2;
  }
  void TearDown() override {
    m_Instance.reset();
    m_List->Release();
  }

  restest::FakePreloader m_Preloader;
  MaterialList* m_List = new MaterialList;
  Zev_geometric m_Visual;
  std::unique_ptr<VisualInstance> m_Instance = std::make_unique<VisualInstance>();
};

TEST_F(InstanceMaterials, GeometricFlagsAreTheOrOfTheElementsMaterials) {
  EXPECT_EQ(m_Visual.GetMaterialFlags(nullptr, nullptr), 0x60u) << "no list: the flags of no material";
  MaterialList empty;
  EXPECT_EQ(m_Visual.GetMaterialFlags(&empty, nullptr), 0x60u);
  // Only the three probe bits are compared: 0x40 | 0x400 | 0x8000 = 0x8440.
  EXPECT_EQ(m_Visual.GetMaterialFlags(m_List, nullptr) & 0x8440u, 0x8440u);
  // Material 2 is the sole source of 0x8000 and is drawn only as this second material, so removing
  // it must clear the bit.
  m_Visual.m_Elements[0].mu16_SecondMaterial = GeomElement::kNoMaterial;
  EXPECT_EQ(m_Visual.GetMaterialFlags(m_List, nullptr) & 0x8000u, 0u) << "0xffff names no material";
}

TEST_F(InstanceMaterials, RequestedCopiesAttachAndFeedTheRenderFlags) {
  m_Instance->SetVisual(&m_Visual);
  m_Instance->SetMaterialList(m_List);
  EXPECT_TRUE(m_Instance->HasMaterialIndex(1));
  EXPECT_FALSE(m_Instance->HasMaterialIndex(2)) << "only a second material names it";
  // An index that HasMaterialIndex denies gets no copy, even though the list has an entry 2.
  EXPECT_EQ(m_Instance->RequestMaterialInstance(2, nullptr), nullptr);
  MultiMaterial* copy = m_Instance->RequestMaterialInstance(1, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, m_List->entries[1]);
  EXPECT_EQ(copy->owner, m_Instance.get());
  EXPECT_EQ(m_Instance->FindMaterialInstance(1), copy) << "attached at once without command lists";
  EXPECT_EQ(m_Instance->RequestMaterialInstance(1, nullptr), copy) << "asked again: the same copy";
  EXPECT_NE(m_Instance->mu32_RenderFlags & VisualInstance::kHasMaterialCopies, 0u);
  // No list material was given this bit. ComputeFlags must run first to bring it from the layer
  // into the copy, and only then can UpdateRenderFlags pick it up.
  static_cast<zevmattest::ProbeMaterial*>(copy->layers[0])->p.flagBits = 0x10000;
  copy->ComputeFlags();
  m_Instance->UpdateRenderFlags();
  EXPECT_NE(m_Instance->mu32_RenderFlags & 0x10000u, 0u) << "the copy's flags, not the list's";
  EXPECT_EQ(m_Instance->CountMaterialTextures(1), 0u);
  // Index 7 lies beyond the three materials and yields null.
  EXPECT_EQ(m_Instance->GetMaterialTexture(7, 0), nullptr);
  // The copy pointer must not be used after this call.
  m_Instance->Refresh({});
  EXPECT_EQ(m_Instance->FindMaterialInstance(1), nullptr) << "a refresh drops the copies";
  EXPECT_EQ(m_Instance->mu32_RenderFlags & VisualInstance::kHasMaterialCopies, 0u);
  m_Instance->SetVisual(nullptr);
  m_Instance->SetMaterialList(nullptr);
}

}  // namespace
