// What the renderer services answer about the visual an instance shows:
// the geometry of a level of its visual (the level shown for -1) and the
// refresh of its materials.
#include <gtest/gtest.h>

#include "core/base/servicehandles.h"
#include "core/frame/rendererservices.h"
#include "materials/materiallist.h"
#include "visuals/lodvisual.h"
#include "visuals/visualinstance.h"

namespace {

TEST(ServicesGeometry, LevelsOfTheShownVisualAndItsMaterialRefresh) {
  zev::RendererServices services;
  Zev_lod lod, level0, level2;
  lod.m_Levels[0] = &level0;
  lod.m_Levels[2] = &level2;
  auto* list = new MaterialList;
  ASSERT_TRUE(list->Resize(1));
  list->Finalize();
  ASSERT_EQ(list->refreshRequest, 0u);
  VisualInstance instance;
  renderer::InstanceHandle* handle = zev::InstanceHandleOf(&instance);

  // Without a visual there is nothing to answer.
  EXPECT_EQ(services.GetVisualGeometry(handle, -1), nullptr);

  instance.SetVisual(&lod);
  instance.SetMaterialList(list);
  const struct {
    int32_t level;
    uint8_t shownLevel;
    const Visual* expected;
  } cases[] = {{0, 0, &level0}, {2, 0, &level2}, {1, 0, nullptr}, {9, 0, nullptr}, {-1, 0, &level0}, {-1, 2, &level2}};
  for (const auto& c : cases) {
    instance.m_LodLevel = c.shownLevel;
    EXPECT_EQ(static_cast<const void*>(services.GetVisualGeometry(handle, c.level)), c.expected)
        << c.level << " shown " << int(c.shownLevel);
  }
  services.RefreshVisualMaterials(handle);
  EXPECT_EQ(list->refreshRequest, 1u);

  instance.SetMaterialList(nullptr);
  instance.SetVisual(nullptr);
  list->Release();
}

}  // namespace
