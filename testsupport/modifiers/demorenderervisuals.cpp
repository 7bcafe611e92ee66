// The demo's renderer visuals.
#include "testsupport/modifiers/demorenderervisuals.h"

#include <string>

#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/physicsint/demofloor.h"
#include "testsupport/vazizir/demomaterials.h"
#include "testsupport/zev/geometrywriter.h"

namespace modtest {

namespace {

// The kind stored beside the modifier's key on its carrier; both the shown objects and the
// walkers' figures use it.
constexpr uint16_t kVisualKind = 3;
constexpr uint32_t kVisVersion = 40;

}  // namespace

// Starts from the stock colour-only material and replaces just its colour, with alpha fixed at 1.
void AddDemoColourList(vazizirtest::DemoExtras& x, uint32_t listKey, const char* name, const float colour[3]) {
  testsupport::StoredMaterial m = vazizirtest::DemoColourOnlyOpaque();
  for (int i = 0; i < 3; ++i) m.block.colour[i] = colour[i];
  m.block.colour[3] = 1.0f;
  AddMaterialList(x, listKey, name, m);
}

// The group takes the key right after the list's, so callers must keep listKey + 1 free: the
// walker's list at 0x0D0001D6 also uses 0x0D0001D7, and the next visual starts at 0x0D0001D8.
void AddMaterialList(vazizirtest::DemoExtras& x, uint32_t listKey, const char* name,
                     const testsupport::StoredMaterial& material) {
  testsupport::StoredGroup group;
  group.materials = {material};
  testsupport::StoredList list;
  list.count = 1;
  list.groupKeys = {listKey + 1};
  x.m_Gen.push_back({listKey, std::string(name) + ".mtl", testsupport::WriteListResource(list)});
  x.m_Gen.push_back({listKey + 1, std::string(name) + ".mtg", testsupport::WriteGroupResource(group)});
}

// Adds only the modifier and the object. The geometry and the list are referred to by key, so the
// caller adds those to Gen itself.
void AddShownObject(vazizirtest::DemoExtras& x, uint32_t objectKey, uint32_t visKey, uint32_t visualKey,
                    uint32_t listKey, const char* name, const float at[3]) {
  VisSpec vis;
  vis.m_VisualKey = visualKey;
  vis.m_ListKey = listKey;
  x.m_World.push_back({visKey, std::string(name) + ".vii", WriteVisFile(vis, kVisVersion)});
  vazizirtest::DemoExtras::Object object;
  object.m_Key = objectKey;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = at[k];
  object.m_Modifiers = {{visKey, kVisualKind}};
  object.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
  x.m_Objects.push_back(object);
}

namespace {

// An upright block (half extents, centre above the carrier) in one colour,
// on a visual modifier for the carrier to hold.
std::pair<uint32_t, uint16_t> AddFigure(vazizirtest::DemoExtras& x, uint32_t visKey, uint32_t figureKey,
                                        uint32_t listKey, const char* name, const float half[3],
                                        const float at[3], const float colour[3]) {
  // The offset is built into the geometry, so the block stands off its carrier without an object
  // of its own.
  x.m_Gen.push_back({figureKey, std::string(name) + ".geo",
                     geotest::WriteGeometryResource(testsupport::DemoColmapBox(half, 0, 0, name, at))});
  AddDemoColourList(x, listKey, name, colour);
  VisSpec vis;
  vis.m_VisualKey = figureKey;
  vis.m_ListKey = listKey;
  x.m_World.push_back({visKey, std::string(name) + ".vii", WriteVisFile(vis, kVisVersion)});
  // No object is added here: the modifier shows only once the caller puts this pair among the
  // carrier's modifiers.
  return {visKey, kVisualKind};
}

}  // namespace

// The block's centre is 1.05 above the walker and its half height 0.8, so it spans 0.25 to 1.85.
std::pair<uint32_t, uint16_t> AddDemoWalkerFigure(vazizirtest::DemoExtras& x) {
  return AddFigure(x, kDemoWalkerVisKey, kDemoWalkerFigureKey, kDemoWalkerListKey, "walker", kDemoWalkerFigureHalf,
                   kDemoWalkerFigureAt, kDemoWalkerColour);
}

// Centre and half height are both 0.5, so this block starts at the walker's own height and ends
// 1.0 above it.
std::pair<uint32_t, uint16_t> AddDemoNavWalkerFigure(vazizirtest::DemoExtras& x) {
  return AddFigure(x, kDemoNavWalkerVisKey, kDemoNavWalkerFigureKey, kDemoNavWalkerListKey, "navwalker",
                   kDemoNavWalkerFigureHalf, kDemoNavWalkerFigureAt, kDemoNavWalkerColour);
}

// Writes one cube per level, then a level-of-detail resource that ties their keys to starting
// distances. The object stands 20 units from the view, past the 10 of level 1 and short of the 30
// of level 2, so the cube of half side 0.7 draws.
void AddDemoRendererVisuals(vazizirtest::DemoExtras& x) {
  geotest::LodLevels lod;
  for (uint32_t i = 0; i < 3; ++i) {
    const float half[3] = {kDemoLodHalves[i], kDemoLodHalves[i], kDemoLodHalves[i]};
    const std::string name = "lodcube" + std::to_string(i);
    x.m_Gen.push_back({kDemoLodLevelKeys[i], name + ".geo",
                       geotest::WriteGeometryResource(testsupport::DemoColmapBox(half, 0, 0, name.c_str()))});
    // Key and distance share the index, so the three header arrays must stay in the same order,
    // nearest level first.
    lod.keys[i] = kDemoLodLevelKeys[i];
    lod.distances[i] = kDemoLodFrom[i];
  }
  x.m_Gen.push_back({kDemoLodKey, "lodcubes.lod", geotest::WriteLodResource(lod)});
  AddDemoColourList(x, kDemoLodListKey, "lodcubes", kDemoLodColour);
  // The level-of-detail key goes where other objects pass a plain geometry key, and the one colour
  // list serves all three levels.
  AddShownObject(x, kDemoLodObjectKey, kDemoLodVisKey, kDemoLodKey, kDemoLodListKey, "lodcubes", kDemoLodAt);
}

}  // namespace modtest
