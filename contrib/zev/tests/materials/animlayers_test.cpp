// The animated-layers material: each layer's looping track and its
// texture-coordinate matrix (transform, planar projection, flip-book
// tiles), what a build binds and uploads for enabled and disabled layers,
// the once-per-frame advance that rewrites the constants in place, copies,
// and its stored block in every version and both byte orders, cut, newer
// or damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "core/base/shaderkeys.h"
#include "device/materialcommands.h"
#include "lighting/renderstatetables.h"
#include "materialprobe.h"
#include "materials/animlayers.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

using Destroyer = zevmattest::MaterialDestroyer;
using AnimLayersPtr = std::unique_ptr<AnimLayers, Destroyer>;

// Passes the new material through WithTextures, so that the source given here is the one its loads
// ask for textures and its Destroy releases them to. The default of null suits tests that load no
// textures or set the pointers themselves.
AnimLayersPtr NewAnimLayers(zev::TextureSourceInterface* textures = nullptr) {
  return AnimLayersPtr(static_cast<AnimLayers*>(zevmattest::WithTextures(g_AnimLayersTemplate.Create(), textures)));
}

// A new layer already holds one key, so the track is cleared first. The param of ten times the
// key's time makes a blended value easy to predict: halfway between keys at 2 and 4, param is
// halfway between 20 and 40.
AnimLayer LayerWithKeyTimes(std::initializer_list<float> times) {
  AnimLayer layer;
  layer.keys.clear();
  for (float t : times) {
    AnimLayerKey k;
    k.time = t;
    k.param = t * 10.0f;
    layer.keys.push_back(k);
  }
  return layer;
}

// A point (u, v, 0, 1) or a position through a layer matrix's first two
// columns.
void MapPoint(const float m[4][4], const float in[3], float out[2]) {
  // The input is a row vector with an implied fourth component of 1, so row 3 of the matrix is the
  // translation. Columns 2 and 3 are left out, because they hold the next tile's mapping and not
  // part of this one.
  for (int c = 0; c < 2; ++c) out[c] = in[0] * m[0][c] + in[1] * m[1][c] + in[2] * m[2][c] + m[3][c];
}

TEST(AnimLayerTrack, ClockLoopsWithTheLastKeyAndStopsWhenItsTimeIsNotPositive) {
  // The clock is put at start and then moved on by step. With keys at 0, 1 and 2 the period is 2,
  // so 1.5 + 1.0 = 2.5 wraps to 0.5, which lies in key 0's span. A time of -1 marks a case whose
  // exact remainder is not predicted, because a float near 1e30 is far too coarse for that; there
  // the clock need only stay within the period.
  const struct {
    const char* what;
    std::vector<float> times;
    float start, step, time;
    uint16_t key;
  } cases[] = {
      {"wraps to key 0", {0, 1, 2}, 1.5f, 1.0f, 0.5f, 0},
      {"stays inside", {0, 1, 2}, 0.25f, 1.0f, 1.25f, 1},
      {"last key at 0 stops the clock", {0, 1, 0}, 0.5f, 1.0f, 0.0f, 2},
      {"one key stays at 0", {0}, 0.0f, 5.0f, 0.0f, 0},
      {"many periods ahead", {0, 1, 2}, 0.0f, 1e30f, -1.0f, 0},
      {"an infinite step restarts", {0, 1, 2}, 0.5f, INFINITY, 0.0f, 0},
      {"a negative last key stops the clock", {0, 1, -1}, 0.5f, 1.0f, 0.0f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnimLayer layer;
    layer.keys.clear();
    // Only the time is given; the key's other fields keep their defaults.
    for (float t : c.times) layer.keys.push_back(AnimLayerKey{t});
    layer.AdvanceTo(c.start);
    // AdvanceTo takes an absolute time, not a step, so the step is added to the clock as the first
    // call left it, already wrapped or stopped.
    layer.AdvanceTo(layer.time + c.step);
    if (c.time >= 0.0f) {
      EXPECT_FLOAT_EQ(layer.time, c.time);
      EXPECT_EQ(layer.currentKey, c.key);
      // The last key has no next one: it is used as it is.
      EXPECT_EQ(layer.Evaluate().time, c.key + 1u == layer.keys.size() ? layer.keys[c.key].time : layer.time);
    } else {
      // A huge step must still land inside the track, or the search for the current key would run
      // on a time that no key covers.
      EXPECT_GE(layer.time, 0.0f);
      EXPECT_LE(layer.time, 2.0f);
    }
  }
  // Between keys the values blend; the evaluated time is the clock's.
  AnimLayer layer = LayerWithKeyTimes({0, 2, 4});
  // Time 3 is halfway between the keys at 2 and 4, so key 1 is current and param is 20 + 0.5 * (40
  // - 20) = 30.
  layer.AdvanceTo(3.0f);
  const AnimLayerKey k = layer.Evaluate();
  EXPECT_EQ(layer.currentKey, 1);
  EXPECT_FLOAT_EQ(k.param, 30.0f);
  EXPECT_FLOAT_EQ(k.time, 3.0f);
}

TEST(AnimLayerTrack, MatrixTransformsProjectsAndFlipsThroughTiles) {
  const float kTolerance = 1e-5f;
  // Points go through the shift, then a quarter turn about the centre
  // (0.5, 0.5): (1, 0.5) moves to (1.25, 0.5) and turns to (0.5, -0.25).
  AnimLayer layer;
  AnimLayerKey k;
  // Rotation is counted in turns, so 0.25 is 90 degrees.
  k.rotation = 0.25f;
  k.translation[0] = 0.25f;
  // The blend starts at -1, a value Matrix does not give here, so the later check for 0 shows that
  // Matrix writes it even for a layer without tiles.
  float m[4][4], blend = -1.0f, out[2];
  layer.Matrix(k, m, &blend);
  const float point[3] = {1, 0.5f, 0};
  MapPoint(m, point, out);
  EXPECT_NEAR(out[0], 0.5f, kTolerance);
  EXPECT_NEAR(out[1], -0.25f, kTolerance);
  EXPECT_EQ(blend, 0.0f);
  // Then the scale about its pivot: doubling about (0.5, 0.5).
  k.scale[0] = k.scale[1] = 2.0f;
  // The turned point (0.5, -0.25) is 0.75 below the pivot. Doubling that distance gives 0.5 - 1.5
  // = -1.0, while u sits on the pivot and does not move. Scaling before the turn or about the
  // origin would miss these numbers.
  layer.Matrix(k, m, &blend);
  MapPoint(m, point, out);
  EXPECT_NEAR(out[0], 0.5f, kTolerance);
  EXPECT_NEAR(out[1], -1.0f, kTolerance);

  // Planar kinds take (z, x), (x, z) or (x, y) of the position; 4-6 as 1-3.
  const struct {
    // The expected pairs are read off the position (1, 2, 3): kind 1 takes (z, x) = (3, 1). Kind 0
    // projects nothing, so the first two coordinates pass through as (1, 2).
    uint32_t kind;
    float u, v;
  } planar[] = {{1, 3, 1}, {2, 1, 3}, {3, 1, 2}, {4, 3, 1}, {5, 1, 3}, {6, 1, 2}, {0, 1, 2}};
  for (const auto& c : planar) {
    AnimLayer projected;
    projected.planarKind = c.kind;
    // The key is a default one, so the projection is the only thing in the matrix that can move
    // the point.
    projected.Matrix(AnimLayerKey(), m, &blend);
    const float position[3] = {1, 2, 3};
    MapPoint(m, position, out);
    EXPECT_NEAR(out[0], c.u, kTolerance) << c.kind;
    EXPECT_NEAR(out[1], c.v, kTolerance) << c.kind;
  }

  // A 4 x 2 grid at phase 0.3: frame 2 (offset (0.5, 0.5)), next frame 3
  // (offset (0.75, 0.5)), blend 0.4; the second pair of columns is the
  // next frame's.
  AnimLayer tiles;
  // The grid has 4 * 2 = 8 frames, so phase 0.3 stands at 0.3 * 8 = 2.4: the whole part is the
  // frame and the fraction is the blend towards the next. Column 2 of 4 starts at u = 0.5, and the
  // first row of tiles starts at v = 0.5, not at 0.
  tiles.tileAnim = 1;
  tiles.tileColumns = 4;
  tiles.tileRows = 2;
  AnimLayerKey phase;
  phase.tilePhase = 0.3f;
  tiles.Matrix(phase, m, &blend);
  EXPECT_NEAR(blend, 0.4f, kTolerance);
  const float origin[3] = {0, 0, 0};
  const float corner[3] = {1, 1, 0};
  // The origin shows the tile's offset by itself. The corner (1, 1) checked further down also
  // shows its size: 0.5 + 1/4 = 0.75 across and 0.5 + 1/2 = 1.0 up.
  MapPoint(m, origin, out);
  EXPECT_NEAR(out[0], 0.5f, kTolerance);
  EXPECT_NEAR(out[1], 0.5f, kTolerance);
  // Row 3 holds the offsets, and columns 2 and 3 belong to the next frame, so these two entries
  // can be compared directly without mapping a point.
  EXPECT_NEAR(m[3][2], 0.75f, kTolerance);
  EXPECT_NEAR(m[3][3], 0.5f, kTolerance);
  MapPoint(m, corner, out);
  EXPECT_NEAR(out[0], 0.75f, kTolerance);
  EXPECT_NEAR(out[1], 1.0f, kTolerance);
  // A grid stored without tiles counts as one tile.
  tiles.tileColumns = 0;
  // With one tile the scale is 1 and the offset 0, so the corner maps to itself at any phase.
  // Using the stored 0 or -3 as it is would divide by zero or mirror the coordinates.
  tiles.tileRows = -3;
  tiles.Matrix(phase, m, &blend);
  MapPoint(m, corner, out);
  EXPECT_NEAR(out[0], 1.0f, kTolerance);
  EXPECT_NEAR(out[1], 1.0f, kTolerance);
}

class AnimLayersOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  // Gives the template's defines separate bits from 20 up, so a bit found in a program's mask
  // names one define. Layer 0 gets no bits for its last two colour operations or its alpha
  // operations; those entries stay 0 and add nothing to a mask. The global fog define is bit 2,
  // below this range, so it cannot be mistaken for one of them.
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    AnimLayersTemplate& t = g_AnimLayersTemplate;
    uint32_t bit = 20;
    for (uint64_t& d : t.defines) d = 1ull << bit++;
    for (uint32_t n = 0; n < 4; ++n) {
      for (uint32_t k = 0; k < 4; ++k) t.colourOps[n][k] = (n == 0 && k >= 2) ? 0 : 1ull << bit++;
      for (uint32_t k = 0; k < 2; ++k) t.alphaOps[n][k] = n == 0 ? 0 : 1ull << bit++;
      t.tileAnim[n] = 1ull << bit++;
      t.planar[n] = 1ull << bit++;
    }
    t.technique = 9;
    m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineFog, 1ull << 2);
    // Saved because a test below sets the renderer's frame counter by hand; TearDown puts it back.
    m_savedFrame = m_Renderer->GetFrameCounter();
  }
  // The template is a global object, so its defines and technique would stay set for later tests
  // without the Reset. The frame counter is restored first, while the renderer is still attached.
  void TearDown() override {
    m_Renderer->SetFrameCounter(m_savedFrame);
    g_AnimLayersTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  zev::GfxTexture* White() const {
    return m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite]->m_gfxTexture;
  }
  uint32_t m_savedFrame = 0;
};

TEST_F(AnimLayersOnRenderer, DisabledLayersStayUnsetAndLayerZeroAlwaysDraws) {
  const AnimLayersTemplate& t = g_AnimLayersTemplate;
  zevmattest::FakeTexture textures[4], env;
  AnimLayersPtr m = NewAnimLayers();
  // The layers get the same full set of operations and differ in enabled and in the key's param (1
  // to 4). What is missing from the program must then come from the switch, and a value found in a
  // register tells which layer it belongs to.
  for (uint32_t n = 0; n < 4; ++n) {
    AnimLayer& layer = m->layers[n];
    layer.texture = &textures[n].holder;
    layer.colourOps = 0xF;
    layer.alphaOps = 0x3;
    layer.enabled = n != 2;
    layer.colour[0] = 0.5f;
    layer.keys[0].param = float(n + 1);
  }
  m->layers[0].enabled = 0;  // layer 0 draws anyway, with white
  m->layers[1].tileAnim = 1;
  m->layers[1].planarKind = 5;
  m->layers[3].planarKind = 2;
  m->p.envMap = &env.holder;
  m->p.envIntensity = 2.0f;
  m->p.depthBiased = 1;
  m->p.depthBias = 0.25f;
  m->p.fog = 0;
  EXPECT_EQ(m->ComputeRenderFlags(), 0x800008u);
  // The build happens here and reads the fields as they are now, so everything the checks depend
  // on has to be set before this call.
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = m->programs[0];
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->mu8_Technique, 9);
  // Layer n uses stage n. A switched-off layer 0 still needs a texture to draw with and so gets
  // white instead of its own, while a switched-off layer 2 has no binding.
  EXPECT_EQ(zevmattest::StageTexture(program, 0), White());
  EXPECT_EQ(zevmattest::StageTexture(program, 1), textures[1].holder.m_gfxTexture);
  EXPECT_EQ(zevmattest::StageTexture(program, 2), nullptr);
  EXPECT_EQ(zevmattest::StageTexture(program, 3), textures[3].holder.m_gfxTexture);
  EXPECT_EQ(zevmattest::StageTexture(program, AnimLayers::kEnvStage), env.holder.m_gfxTexture);

  // Gathers the bits that layer 2 could set. One test against both masks then proves that none of
  // its operations, tiles or projection reached the program.
  uint64_t layer2 = t.tileAnim[2] | t.planar[2];
  for (uint32_t k = 0; k < 4; ++k) layer2 |= t.colourOps[2][k];
  for (uint32_t k = 0; k < 2; ++k) layer2 |= t.alphaOps[2][k];
  // Only the first two operations have bits for layer 0, so these are the most that its colourOps
  // of 0xF can add.
  const uint64_t layer0 = t.colourOps[0][0] | t.colourOps[0][1];
  const uint64_t first = program->mu64_VertexDefines, second = program->mu64_PixelDefines;
  EXPECT_EQ((first | second) & layer2, 0u) << "layer 2 is off";
  EXPECT_EQ(first & layer0, layer0) << "layer 0 keeps its colour operations";
  // Both bits are in the mask but one alone is expected, so this checks that tiles are present and
  // planar is absent in a single comparison.
  EXPECT_EQ(second & (t.tileAnim[1] | t.planar[1]), t.tileAnim[1]) << "planar only in the first mask";
  EXPECT_EQ(first & (t.tileAnim[1] | t.planar[1] | t.planar[3]), t.tileAnim[1] | t.planar[1] | t.planar[3]);
  EXPECT_EQ(first & t.defines[AnimLayersTemplate::kDepthBiased], 0u);
  EXPECT_NE(second & t.defines[AnimLayersTemplate::kDepthBiased], 0u);
  // The AND of the two masks keeps only bits set in both, so this requires the environment map
  // define in the vertex and the pixel mask.
  EXPECT_NE(first & second & t.defines[AnimLayersTemplate::kEnvMap], 0u);
  EXPECT_EQ(program->mp_BlendState, m_Renderer->GetStateTables()->GetBlendStateByIndex(18));
  // With the material's fog switched off, neither mask may let the global fog define through,
  // although SetUp has switched that define on for the device.
  EXPECT_FALSE(zevmattest::FilterAllows(program, 0, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineFog]));
  EXPECT_FALSE(zevmattest::FilterAllows(program, 1, m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineFog]));

  // Rows are counted from the program's first register, not from 0. In the vertex block a layer
  // has 4 rows, starting at 4 * n, and row 16 follows with the depth bias. In the pixel block rows
  // 0 to 3 are the layer colours, rows 4 to 7 the key values and row 8 the environment colour.
  float (*vertex)[4] = program->VertexConstants();
  float (*pixel)[4] = program->PixelConstants();
  EXPECT_EQ(program->mu8_FirstVertexRegister, 17);
  EXPECT_EQ(program->mu8_FirstPixelRegister, 4);
  for (uint32_t r = 8; r < 12; ++r)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vertex[r][i], 0.0f) << "layer 2's registers " << r;
  EXPECT_EQ(vertex[0][0], 1.0f) << "layer 0's identity column";
  EXPECT_EQ(vertex[16][0], 0.25f);
  // Layer 0's colour is uploaded although the layer is switched off, because it still draws. Layer
  // 2's colour and key rows stay 0.
  EXPECT_EQ(pixel[0][0], 0.5f);
  EXPECT_EQ(pixel[2][0], 0.0f);
  EXPECT_EQ(pixel[4 + 1][0], 2.0f) << "layer 1's key value";
  EXPECT_EQ(pixel[4 + 2][0], 0.0f);
  EXPECT_EQ(pixel[8][0], 2.0f) << "environment colour times intensity";

  // Layer 1 (kind 5 with tiles) gives two object-relative entries; layer 3
  // (kind 2) none.
  const uint8_t* command = program->m_Commands.Find(zev::kCmdProjections);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(zev::DrawCommandStream::HeaderOf(command), 0x01100005u);
  zev::ProjectionCommand projection;
  // The command is raw bytes in the stream, so it is copied into a struct; reading it through a
  // cast pointer would assume an alignment that a byte pointer does not promise.
  std::memcpy(&projection, command, sizeof(projection));
  ASSERT_EQ(projection.mu8_Count, 2);
  // Layer 1's rows start at register 17 + 4 = 21. Its second pair of columns, used for the next
  // tile, starts two registers later at 23, which is why tiles give two entries.
  EXPECT_EQ(projection.mu8_Registers[0], 21);
  EXPECT_EQ(projection.mu8_Registers[1], 23);
  EXPECT_EQ(projection.m_Items[0][0][0], vertex[4][0]);
  // The textures are locals of this test, so the material lets go of them before it is destroyed.
  for (AnimLayer& layer : m->layers) layer.texture = nullptr;
  m->p.envMap = nullptr;
}

// Only a material that owns its references gives them back, the
// environment map's included, to the texture source that lent them (the
// process-wide renderer pointer has no say).
TEST_F(AnimLayersOnRenderer, DestroyReleasesTexturesOnlyWhenAsked) {
  struct ReleaseCounter : zevmattest::CountingTextureSource {
    // Counts calls, not different textures: the same holder is used in five places and must come
    // back five times.
    void Release(Texture*) override { ++released; }
    int released = 0;
  } source;
  zevmattest::FakeTexture texture;
  // The 5 is four layers plus the environment map.
  for (const auto& [release, want] : {std::pair{false, 0}, std::pair{true, 5}}) {
    source.released = 0;
    // A raw pointer, because the test calls Destroy itself; an owning pointer would destroy the
    // material a second time.
    AnimLayers* m = static_cast<AnimLayers*>(zevmattest::WithTextures(g_AnimLayersTemplate.Create(), &source));
    ASSERT_NE(m, nullptr);
    for (AnimLayer& layer : m->layers) layer.texture = &texture.holder;
    m->p.envMap = &texture.holder;
    {
      // Takes the process-wide renderer away for the length of the Destroy call, so the releases
      // can only be counted if they go through the material's own source.
      const zevcoretest::WithoutProcessRenderer cleared;
      m->Destroy(release);
    }
    EXPECT_EQ(source.released, want) << release;
  }
}

// The tracks advance by the step of the frame the material is given, once
// per frame number, whatever the renderer's own counter says.
TEST_F(AnimLayersOnRenderer, TracksAdvanceOncePerFrameAndRewriteTheConstantsInPlace) {
  AnimLayersPtr m = NewAnimLayers();
  m->layers[0] = LayerWithKeyTimes({0, 1, 2});
  // The assignment above replaced the whole layer, its switch included, so the switch is set
  // again.
  m->layers[0].enabled = 1;
  // The counter is set to 7 while the clocks below say 100 and later, so an advance that looked at
  // the renderer's counter would give different times.
  m_Renderer->SetFrameCounter(7);
  const zev::FrameClock first{100, 0.5f, &m_Renderer->GetContext()};
  // EnsurePrograms returns 1 when it builds the program and 0 when the one it has still stands.
  EXPECT_EQ(m->EnsurePrograms(first), 1u);
  zev::DrawMaterial* program = m->programs[0];
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(m->EnsurePrograms(first), 0u);
  EXPECT_EQ(m->EnsurePrograms(first), 0u);
  EXPECT_FLOAT_EQ(m->layers[0].time, 0.5f) << "three calls, one advance";
  EXPECT_EQ(m->programs[0], program);
  // Row 4 is layer 0's key value: halfway between 0 and 10 at time 0.5.
  EXPECT_FLOAT_EQ(program->PixelConstants()[4][0], 5.0f) << "key value at time 0.5";
  const zev::FrameClock second{101, 0.5f, &m_Renderer->GetContext()};
  EXPECT_EQ(m->EnsurePrograms(second), 0u) << "no rebuild";
  EXPECT_FLOAT_EQ(m->layers[0].time, 1.0f);
  // Read through the program pointer taken before the second frame, so this holds only if the
  // constants were changed in the existing program and not in a new one.
  EXPECT_FLOAT_EQ(program->PixelConstants()[4][0], 10.0f);
  // A program dropped within the frame is built again, without a second
  // advance.
  m->InvalidatePrograms();
  EXPECT_EQ(m->EnsurePrograms(second), 1u);
  EXPECT_FLOAT_EQ(m->layers[0].time, 1.0f);
  EXPECT_EQ(m->buildFrame, 101u) << "the rebuild is stamped with its frame";
  // A step of 0 moves nothing; an update restarts every track.
  m->EnsurePrograms(zev::FrameClock{102, 0.0f, &m_Renderer->GetContext()});
  EXPECT_FLOAT_EQ(m->layers[0].time, 1.0f);
  // The frame number is the one just used, so the restart cannot depend on a new frame.
  m->Update(zev::FrameClock{102, 0.0f, &m_Renderer->GetContext()});
  EXPECT_EQ(m->layers[0].time, 0.0f);
  EXPECT_EQ(m->layers[0].currentKey, 0);
}

TEST(AnimLayers, CopiesOwnTheirKeysAndAFailedCopyLeavesNone) {
  AnimLayersPtr m = NewAnimLayers();
  m->layers[1] = LayerWithKeyTimes({0, 1});
  m->p.latePass = 1;
  EXPECT_EQ(m->ComputeRenderFlags(), 0x800800u);
  std::unique_ptr<Material, Destroyer> copy(m->Clone(false));
  ASSERT_NE(copy, nullptr);
  auto& other = static_cast<AnimLayers&>(*copy);
  ASSERT_EQ(other.layers[1].keys.size(), 2u);
  // Changes the copy and then reads the original, which must still hold 1 * 10 = 10; shared key
  // storage would show 99.
  other.layers[1].keys[1].param = 99.0f;
  EXPECT_EQ(m->layers[1].keys[1].param, 10.0f);
  zevmattest::ProbeMaterial probe;
  // The probe is a material of another kind. CopyFrom reports 0 and empties this material's
  // tracks, so a caller must not index keys after a failed copy.
  EXPECT_EQ(m->CopyFrom(probe, false), 0u);
  for (const AnimLayer& layer : m->layers) EXPECT_TRUE(layer.keys.empty());
  // Reset touches only the material's own fields and layer 0's switches.
  other.layers[0].enabled = 0;
  other.layers[0].colourOps = 3;
  other.layers[2].enabled = 1;
  other.Reset();
  EXPECT_EQ(other.layers[0].enabled, 1u);
  EXPECT_EQ(other.layers[0].colourOps, 0u);
  EXPECT_EQ(other.layers[2].enabled, 1u);
  EXPECT_EQ(other.layers[1].keys.size(), 2u);
  EXPECT_EQ(other.p.latePass, 0u);
}

// Writes the values as a stored block and returns its bytes, so a test can load it whole, cut it
// or damage it. The byte order is chosen here and has to be given to the load as well.
std::vector<uint8_t> AnimLayersBlock(const testsupport::AnimLayersValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteAnimLayers(w, v);
  return w.Payload();
}

// The values are exact in binary, so the loads can be compared with EXPECT_EQ. Slot 6 of rest is
// read back as the key's rotation, and kind 9 on layer 2 is outside the known range of 0 to 6.
testsupport::AnimLayersValues StoredTracks() {
  testsupport::AnimLayersValues v;
  v.layers[1].keys.resize(3);
  for (int i = 0; i < 3; ++i) {
    v.layers[1].keys[size_t(i)].time = float(i);
    v.layers[1].keys[size_t(i)].tilePhase = 0.125f * float(i);
    v.layers[1].keys[size_t(i)].rest[6] = 0.25f * float(i);  // turns
  }
  v.layers[1].tileColumns = 4;
  v.layers[1].tileRows = 2;
  v.layers[1].planarKind = 5;
  v.layers[2].planarKind = 9;
  v.layers[3].colour[2] = 0.5f;
  return v;
}

TEST(AnimLayersLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version = 0; version <= AnimLayers::kNewestVersion; ++version) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::AnimLayersValues v = StoredTracks();
      v.version = version;
      const std::vector<uint8_t> bytes = AnimLayersBlock(v, bigEndian);
      AnimLayersPtr m = NewAnimLayers();
      // Leaves a running clock behind, so the later check for 0 proves that the load restarts the
      // track.
      m->layers[1].time = 3.0f;
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      // What follows the material in a resource is read from where this load stops, so every
      // version must use up exactly its own bytes.
      EXPECT_EQ(consumed, bytes.size());
      EXPECT_EQ(m->p.fog, 0u);
      EXPECT_EQ(m->p.latePass, 1u);
      EXPECT_EQ(m->p.blendMode, 3u);
      EXPECT_EQ(m->p.nearFadeOn[0], 1u);
      EXPECT_EQ(m->p.depthBias, 0.05f);
      // A field that came in with a later version keeps the default of a new material when older
      // data is read: the intensity from version 5, the tile phase from 2 and the layer colour
      // from 1.
      EXPECT_EQ(m->p.envIntensity, version >= 5 ? 2.0f : 1.0f);
      const AnimLayer& layer = m->layers[1];
      EXPECT_EQ(layer.alphaOps, 2u);
      ASSERT_EQ(layer.keys.size(), 3u);
      EXPECT_EQ(layer.keys[2].time, 2.0f);
      // Key 2 was written with 0.125 * 2 = 0.25.
      EXPECT_EQ(layer.keys[2].tilePhase, version >= 2 ? 0.25f : 0.0f);
      EXPECT_EQ(layer.keys[2].rotation, 0.5f);
      EXPECT_EQ(layer.keys[1].centre[1], 0.5f);
      EXPECT_EQ(layer.time, 0.0f) << "tracks start again";
      EXPECT_EQ(layer.tileColumns, 4);
      EXPECT_EQ(layer.planarKind, 5u);
      EXPECT_EQ(m->layers[2].planarKind, 0u) << "unknown kinds project nothing";
      EXPECT_EQ(m->layers[3].colour[2], version >= 1 ? 0.5f : 1.0f);
    }
  }
}

TEST(AnimLayersLoad, CutNewerCountedPastTheEndAndDamagedBlocksChangeNothing) {
  zevmattest::CountingTextureSource source;
  testsupport::AnimLayersValues v = StoredTracks();
  v.envKey = 0xF4;
  v.layers[0].textureKey = 0xF0;
  v.layers[3].textureKey = 0xF3;
  const std::vector<uint8_t> full = AnimLayersBlock(v, true);
  // These are the values of a new material. The stored block has blend mode 3, fog 0 and three
  // keys on layer 1, so a load that wrote its fields before it failed would be noticed.
  auto unchanged = [](const AnimLayers& m) {
    return m.p.blendMode == 1u && m.p.fog == 1u && m.layers[1].keys.size() == 1 && m.layers[0].enabled == 1u;
  };
  // Stops short of the full size, so every shorter prefix has to fail, even one that lacks just
  // the last byte. The source is shared by the whole test, to collect any request made along the
  // way.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    AnimLayersPtr m = NewAnimLayers(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*m, std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), true))
        << cut;
    EXPECT_TRUE(unchanged(*m)) << cut;
  }
  testsupport::AnimLayersValues counted = StoredTracks();
  // The block claims 65535 keys but holds far fewer, so the count has to be checked against the
  // bytes that remain.
  counted.layers[2].storedKeyCount = 0xFFFF;
  AnimLayersPtr m = NewAnimLayers(&source);
  EXPECT_FALSE(zevmattest::LoadBlock(*m, AnimLayersBlock(counted, false), false));
  EXPECT_TRUE(unchanged(*m));
  v.version = AnimLayers::kNewestVersion + 1;
  EXPECT_FALSE(zevmattest::LoadBlock(*NewAnimLayers(&source), AnimLayersBlock(v, true), true));
  // Checked after the failures and before the first good load, because that load adds its requests
  // to the same list.
  EXPECT_TRUE(source.keys.empty());
  EXPECT_TRUE(zevmattest::LoadBlock(*NewAnimLayers(&source), full, true));
  // The layers' textures are asked for in layer order and the environment map last; layers 1 and 2
  // have no key and ask for nothing.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xF0, 0xF3, 0xF4}));
  for (bool bigEndian : restest::kByteOrders) {
    restest::ReadDamagedVariants(AnimLayersBlock(StoredTracks(), bigEndian), bigEndian,
                                 [&source, &unchanged](StreamReader& reader) {
                                   AnimLayersPtr damaged = NewAnimLayers(&source);
                                   // The list already holds earlier requests and a damaged block
                                   // that still loads may add more, so a failure is compared with
                                   // the length just before it.
                                   const size_t asked = source.keys.size();
                                   // Some damage only changes a value and leaves a readable block.
                                   // Such a load may succeed, and its result is not checked.
                                   if (damaged->Load(reader)) return;
                                   EXPECT_TRUE(unchanged(*damaged));
                                   EXPECT_EQ(source.keys.size(), asked);
                                 });
  }
}

}  // namespace
