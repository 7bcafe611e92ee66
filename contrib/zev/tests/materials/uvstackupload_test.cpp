// Layer texture transforms: the rows a layer evaluates to (modifiers, then
// a planar projection of one of four sources on one of four planes), and
// the renderer's upload of up to four layers from register 47 with the
// planar defines of layers 0 and 1.
#include "materials/uvstackupload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "../core/coresupport.h"
#include "core/frame/renderer.h"
#include "device/graphicsdevice.h"
#include "device/uvtransform.h"
#include "materials/uvmodifier.h"
#include "materials/uvmodifierstack.h"
#include "visuals/instancebonemap.h"
#include "visuals/visualinstance.h"

namespace {

// Points are row vectors here, so the translation sits in the fourth row of the matrix.
mth::Matrix44 UvlTranslation(float x, float y, float z) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.SetRow3(3, {x, y, z});
  return m;
}

// (u, v) of a point (or of texture coordinates) through the layer's rows.
void UvlApply(const UVModifierStack& layer, const mth::Vector3& p, float* u, float* v) {
  // The eight floats are two rows of four, one for u and one for v, with the constant offset in
  // the fourth element.
  const float* r = layer.Rows();
  *u = r[0] * p.x + r[1] * p.y + r[2] * p.z + r[3];
  *v = r[4] * p.x + r[5] * p.y + r[6] * p.z + r[7];
}

// Adds a modifier by class name and then sets it up in place. Add appends, so the new one is at
// count - 1, and the cast holds only because the name given is the translation's. Refresh has to
// follow the field changes.
void UvlAddScroll(UVModifierStack& layer, float u, float v) {
  layer.Add("Zev_UVModifier_Translation");
  auto* move = static_cast<UVModifierTranslation*>(layer.modifiers[layer.count - 1]);
  move->offsetU = u;
  move->offsetV = v;
  move->translateFlags = 0;  // a fixed offset, whatever the clock
  move->Refresh();
}

TEST(LayerTransform, ProjectionsMapPointsFromTheirSourceOntoTheirPlane) {
  // The turn sends x to y and y to -x before the move by (2, 3, 4), so the test point (0.5, -1.5,
  // 2) ends at (3.5, 3.5, 6).
  mth::Matrix44 turned = UvlTranslation(2, 3, 4);  // a quarter turn about z
  turned.SetRow3(0, {0, 1, 0});
  turned.SetRow3(1, {-1, 0, 0});
  const float x = 0.5f, y = -1.5f, z = 2.0f;
  // These are 1/sqrt(2) and 1/sqrt(3), the unit lengths of the diagonal plane's two axes. With the
  // world point (2.5, 1.5, 6), u is (2.5 - 1.5) * r2 and v is (6 - 2.5 - 1.5) * r3.
  const float r2 = 0.70710677f, r3 = 0.57735026f;
  const struct {
    const char* what;
    // The low four bits of subMode choose the source (0 identity, 1 world, 2 world seen from the
    // camera, 3 bone) and the high four the plane (0 yz, 1 xz, 2 xy, 3 diagonal). Plane 4 is
    // undefined and gives the same result as xy.
    uint8_t mode, subMode;
    bool turnedWorld, scroll;
    float u, v;
    float source[3];
  } cases[] = {
      {"no modifier, no projection", 0, 0x21, false, false, x, y, {0, 0, 0}},
      {"world, xy", 1, 0x21, false, false, x + 2, y + 3, {1, 0, 0}},
      {"world, yz", 1, 0x01, false, false, y + 3, z + 4, {1, 0, 0}},
      {"world, xz", 1, 0x11, false, false, x + 2, z + 4, {1, 0, 0}},
      {"world, diagonal", 1, 0x31, false, false, (x - y - 1) * r2, (z - x - y - 1) * r3, {1, 0, 0}},
      {"turned world, xy", 1, 0x21, true, false, -y + 2, x + 3, {0, -1, 0}},
      {"world seen from the camera, xy, scaled", 1, 0x22, false, false, 2 * (x + 2), 2 * (y + 3), {1, 0, 0}},
      {"identity source", 1, 0x20, false, false, x, y, {1, 0, 0}},
      {"bone without a skeleton", 1, 0x23, false, false, x, y, {1, 0, 0}},
      {"undefined plane", 1, 0x41, false, false, x, y, {1, 0, 0}},
      {"world, xy, then scrolled", 1, 0x21, false, true, x + 2 + 0.5f, y + 3 + 0.25f, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UVModifierStack layer;
    layer.mode = c.mode;
    layer.subMode = c.subMode;
    // In the bone case this is the bone index; Evaluate gets no object there, so the source falls
    // back to identity.
    layer.modeValue = 4;
    if (c.scroll) UvlAddScroll(layer, 0.5f, 0.25f);
    UVModifierStack::DrawContext context;
    context.world = c.turnedWorld ? turned : UvlTranslation(2, 3, 4);
    context.view = UvlTranslation(0, 0, 10);
    // Each case gets this scale, but only the camera source uses it: u = 2 * (0.5 + 2) = 5, while
    // the plain world case stays at 2.5.
    context.planarScale = 2.0f;
    context.frameTime = 2.0f;
    // The flag requests an evaluation, and Evaluate clears it when the rows are up to date.
    layer.stateFlags = UVModifierStack::kFlagRecompute;
    layer.Evaluate(nullptr, context);
    float u = 0, v = 0;
    UvlApply(layer, {x, y, z}, &u, &v);
    EXPECT_NEAR(u, c.u, 1e-5f);
    EXPECT_NEAR(v, c.v, 1e-5f);
    EXPECT_EQ(layer.stateFlags & UVModifierStack::kFlagRecompute, 0u);
    if (c.mode == 1) {
      const float* s = layer.ProjectedSource();
      // The first three floats are the source matrix's first column, the weights of x, y and z in
      // the source's x. The turned world gives (0, -1, 0) because its x is -y + 2. Neither the
      // planar scale nor the translation shows up here, and the fourth float is 1.
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s[i], c.source[i]) << i;
      EXPECT_FLOAT_EQ(s[3], 1.0f);
    }
  }
}

TEST(LayerTransform, TheWorldSeenFromTheCameraIsWorldTimesView) {
  UVModifierStack layer;
  layer.subMode = UVModifierStack::kSourceWorldView;
  UVModifierStack::DrawContext context;
  context.world = UvlTranslation(1, 0, 0);
  context.view = mth::Matrix44::Identity();
  // The view swaps x and z, which makes the order of the product visible: world times view carries
  // (1, 0, 0) to (0, 0, 1), whereas view times world would leave it at (1, 0, 0).
  context.view.SetRow3(0, {0, 0, 1});
  context.view.SetRow3(2, {1, 0, 0});
  mth::Matrix44 source;
  layer.GetSourceMatrix(nullptr, context, &source);
  EXPECT_EQ(source.GetTranslation(), mth::Vector3(0, 0, 1)) << "the world's origin carried into the view";
}

TEST(LayerTransform, TheBoneSourceIsTheInverseOfTheDrawnInstancesBone) {
  UVModifierStack layer;
  layer.subMode = UVModifierStack::kSourceBone;
  const mth::Matrix44 bones[2] = {mth::Matrix44::Identity(), UvlTranslation(0, 2, 0)};
  InstanceBoneMap map;
  map.mu32_MatrixCount = 2;
  map.SetMatrices(bones, nullptr);
  VisualInstance skinned, plain;
  ASSERT_TRUE(skinned.CopyBoneMap(map));
  const UVModifierStack::DrawContext context;
  const struct {
    const VisualInstance* object;
    uint8_t bone;
    mth::Vector3 translation;
    const char* what;
  } cases[] = {
      {&skinned, 1, mth::Vector3(0, -2, 0), "the bone's frame undone"},
      {&skinned, 2, mth::Vector3(0, 0, 0), "a bone outside the map: identity"},
      {&plain, 1, mth::Vector3(0, 0, 0), "no bone map: identity"},
      {nullptr, 1, mth::Vector3(0, 0, 0), "no object: identity"},
  };
  for (const auto& c : cases) {
    layer.modeValue = c.bone;
    // The output starts with a translation no case expects, so a fallback that left it untouched
    // instead of writing identity would fail.
    mth::Matrix44 source = UvlTranslation(9, 9, 9);
    layer.GetSourceMatrix(c.object, context, &source);
    EXPECT_EQ(source.GetTranslation(), c.translation) << c.what;
  }
}

// A renderer on an attached device whose planar masks are known, with helpers that tell which
// vertex registers an upload wrote. Mark fills registers with -7 before a call, and Marked then
// tells whether a register still holds that value. Only the first component is compared, so the
// rows under test must not begin with -7.
class LayerUpload : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Layer 0 gets a bit in the low 32 bits of its mask and layer 1 one in the high 32, so their
    // defines appear in different words: 0x10 in words[0] and 0x2 in words[1].
    m_Renderer->GetDevice()->SetPlanarMasks(0x10, uint64_t{0x2} << 32);
  }
  const float* Register(uint32_t r) const { return zev::g_pGfxDevice->GetVertexFloatShadow()[r]; }
  void Mark(uint32_t first, uint32_t count) {
    const float marker[4] = {-7, -7, -7, -7};
    for (uint32_t r = first; r < first + count; ++r) zev::g_pGfxDevice->SetVertexShaderConstants(r, marker, 1);
  }
  bool Marked(uint32_t r) const { return Register(r)[0] == -7.0f; }
};

TEST_F(LayerUpload, GivenLayersFillTheirSlotsAndProjectedOnesSwitchTheirDefine) {
  UVModifierStack scrolled, projected, other;
  UvlAddScroll(scrolled, 0.5f, 0.25f);
  projected.mode = 1;
  projected.subMode = 0x20;
  projected.stateFlags = UVModifierStack::kFlagMode1;

  // Layer 0 alone: two registers, and its planar define.
  Mark(47, 8);
  uint32_t words[2] = {0, 0};
  // Slot n starts at register 47 + 2n, so one layer fills 47 and 48 and must leave 49 alone.
  m_Renderer->UploadLayerTransforms(nullptr, words, &projected, nullptr, nullptr, nullptr);
  EXPECT_FALSE(Marked(47));
  EXPECT_FALSE(Marked(48));
  EXPECT_TRUE(Marked(49));
  EXPECT_EQ(words[0], 0x10u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(projected.stateFlags, UVModifierStack::kFlagMode1) << "evaluated at every use";

  // Layer 1 given once, then layers 0 and 2: six registers, slot 1 keeps
  // the rows and the projected flag of the earlier call.
  m_Renderer->UploadLayerTransforms(nullptr, words, nullptr, &projected, nullptr, nullptr);
  other.stateFlags = UVModifierStack::kFlagRecompute;
  Mark(47, 8);
  uint32_t both[2] = {0, 0};
  // The upload is one run up to the highest given layer, so slot 1 is sent again although its
  // argument is null: 47 to 52 are written and 53 is not.
  m_Renderer->UploadLayerTransforms(nullptr, both, &scrolled, nullptr, &other, nullptr);
  for (uint32_t r = 47; r < 53; ++r) EXPECT_FALSE(Marked(r)) << r;
  EXPECT_TRUE(Marked(53));
  EXPECT_FLOAT_EQ(Register(49)[0], 1.0f) << "slot 1 as layer 1 left it";
  EXPECT_EQ(both[0], 0u) << "layer 0 is not projected now";
  EXPECT_EQ(both[1], 0x2u) << "slot 1 is still projected";
}

TEST_F(LayerUpload, UpToDateLayersAreCopiedWithoutEvaluation) {
  UVModifierStack layer;
  UvlAddScroll(layer, 0.5f, 0.25f);
  // With the flag cleared by hand the upload must trust the stored rows, so the 0.5 offset added
  // above does not reach the register until kFlagRecompute is set.
  layer.stateFlags = 0;
  m_Renderer->UploadLayerTransforms(nullptr, nullptr, &layer, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(Register(47)[3], 0.0f) << "the rows as they were";
  layer.stateFlags = UVModifierStack::kFlagRecompute;
  m_Renderer->UploadLayerTransforms(nullptr, nullptr, &layer, nullptr, nullptr, nullptr);
  EXPECT_NE(Register(47)[3], 0.0f);
  EXPECT_EQ(layer.stateFlags, 0u);
  EXPECT_TRUE(zev::LayerMovesCoordinates(layer));

  // A call with no layer uploads the last slots again.
  Mark(47, 2);
  m_Renderer->UploadLayerTransforms(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(Marked(47));
}

}  // namespace

// The renderer's layers and a material's packed block (filled from the same
// stacks, as the materials fill it) go through one uploader with the same
// row rules: a layer projected from the world onto x-z and a scrolled one
// put the same pinned rows in registers 47-50, the projected layer 0
// switches on its define either way, and both staged uploads are recorded.
TEST_F(LayerUpload, TheRendererAndAMaterialsBlockUploadTheSameRows) {
  UVModifierStack projected, scrolled;
  projected.mode = 1;
  projected.subMode = UVModifierStack::kSourceWorld | UVModifierStack::kPlaneXZ;
  projected.stateFlags = UVModifierStack::kFlagMode1;
  UvlAddScroll(scrolled, 0.5f, 0.25f);
  scrolled.stateFlags = UVModifierStack::kFlagRecompute;
  // For a world at (2, 3, 4) the x-z plane gives u = x + 2 and v = z + 4, so the 3 of y appears
  // nowhere. The last two rows are the fixed scroll by (0.5, 0.25).
  const float pinned[4][4] = {{1, 0, 0, 2}, {0, 0, 1, 4}, {1, 0, 0, 0.5f}, {0, 1, 0, 0.25f}};
  auto expectPinned = [&](const char* who) {
    for (uint32_t r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(Register(47 + r)[c], pinned[r][c], 1e-6f) << who << " c" << 47 + r;
  };
  // Reads the first register and the register count of the latest staged upload, so it must be
  // called before another upload replaces them.
  auto staged = [] {
    const uint32_t* w = zev::g_pGfxDevice->VertexStaging().mu32_Words;
    return std::make_pair(w[0], w[1]);
  };

  zev::TransformBlock& transforms = m_Renderer->GetTransforms();
  const mth::Matrix44 savedWorld = transforms.m_World;
  // The renderer takes the world from its own transforms, which are shared state, so the old
  // matrix is put back right after the upload.
  transforms.m_World = UvlTranslation(2, 3, 4);
  Mark(46, 8);
  uint32_t words[2] = {0, 0};
  m_Renderer->UploadLayerTransforms(nullptr, words, &projected, &scrolled, nullptr, nullptr);
  transforms.m_World = savedWorld;
  expectPinned("the renderer");
  EXPECT_EQ(staged(), std::make_pair(47u, 4u)) << "the slots up to layer 1";
  EXPECT_EQ(words[0], 0x10u);
  EXPECT_EQ(words[1], 0u);

  // The block: both layers filled from the stacks, the world as a draw
  // instance keeps it (three rows of the matrix's first three columns).
  const UVModifierStack* stacks[2] = {&projected, &scrolled};
  zev::UVTransformLayerDesc descs[2];
  // The descriptions give each layer's modifier count and whether it is projected. GetSize and
  // Init must get the same ones, since the storage is sized from them.
  for (uint32_t i = 0; i < 2; ++i) descs[i] = {stacks[i]->count, stacks[i]->mode == 1 ? 1u : 0u};
  // The block is built inside this storage, so the vector must outlive it. The byte size is
  // rounded up to whole 64-bit words, for example 20 bytes to 3 words, which also gives the block
  // 8-byte alignment.
  std::vector<uint64_t> storage((zev::UVTransformBlock::GetSize(2, descs) + 7) / 8);
  zev::UVTransformBlock* block = zev::UVTransformBlock::Init(reinterpret_cast<zev::UVTransformBlock*>(storage.data()),
                                                             2, descs);
  ASSERT_NE(block, nullptr);
  // The order matters: the slots are filled and the active count is set before Update works out
  // the rows that Upload sends.
  for (uint32_t i = 0; i < 2; ++i) stacks[i]->FillSlot(block->Layer(i));
  block->mu8_ActiveLayers = 2;
  block->Update();
  // The translation (2, 3, 4) is in the fourth column here, the transpose of how the matrix keeps
  // it.
  const float worldRows[3][4] = {{1, 0, 0, 2}, {0, 1, 0, 3}, {0, 0, 1, 4}};
  const float reference[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  Mark(46, 8);
  EXPECT_EQ(block->Upload(m_Renderer->GetDevice(), worldRows, reference, 1.0f), 0x10u);
  EXPECT_FALSE(Marked(46)) << "the block sends its planar source too";
  expectPinned("the block");
  // One register for the planar source and two for each of three layers make 1 + 3 * 2 = 7,
  // starting one register below the layers.
  EXPECT_EQ(staged(), std::make_pair(46u, 7u)) << "the planar source and three layers";
}
