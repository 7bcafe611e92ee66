// The GPU sprite material: the flip-book and sub-sprite constants, the
// extrusion kinds and camera axes, the once-per-frame clock, property
// requests, parameters, the registry record dropped with the material, and
// its stored block in both byte orders with damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/gpuspriteregistry.h"
#include "kernel/container/deferredcall.h"
#include "materialprobe.h"
#include "materials/gpusprite.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Checks the GPU sprite material from its constants to its lifetime. On a test renderer the fields
// are set directly, EnsurePrograms builds the program, and the tests read its defines and vertex
// constants. Property requests and numbered parameters reach the same fields by other ways. A
// further test joins sprites to registries and destroys either side first, and the load test reads
// whole and cut blocks. The template is global, so the fixture fills its defines and resets them.
struct GpuSpriteDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using GpuSpritePtr = std::unique_ptr<GpuSprite, GpuSpriteDestroyer>;

// Ownership goes to the smart pointer, which ends the sprite through Destroy. The texture source
// is borrowed and must outlive it.
GpuSpritePtr NewGpuSprite(zev::TextureSourceInterface* textures = nullptr) {
  return GpuSpritePtr(static_cast<GpuSprite*>(zevmattest::WithTextures(g_GpuSpriteTemplate.Create(), textures)));
}


// A property request with its payload words after the header.
struct GpuSpriteRequest {
  DeferredCall header;
  uint32_t payload[3];
  // Takes at most three words, the size of the payload. The header records its own size and that
  // of the whole request, and the receiver relies on the second to know how much payload it may
  // touch.
  GpuSpriteRequest(uint32_t id, uint8_t mode, std::initializer_list<uint32_t> words = {}) {
    header = {nullptr, id, mode, static_cast<uint8_t>(sizeof(DeferredCall)), static_cast<uint16_t>(sizeof *this)};
    // Unused words are zero, so a get request starts with a known payload and a value found there
    // afterwards came from the sprite.
    std::memset(payload, 0, sizeof payload);
    uint32_t i = 0;
    for (uint32_t w : words) payload[i++] = w;
  }
};

class GpuSpriteOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // One bit per define, starting at bit 20, lets a test compare a whole define mask and notice
    // an extra define as well as a lacking one.
    for (uint32_t i = 0; i < GpuSpriteTemplate::kDefineCount; ++i) g_GpuSpriteTemplate.defines[i] = 1ull << (20 + i);
  }
  void TearDown() override {
    g_GpuSpriteTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(GpuSpriteTemplate::Define d) { return g_GpuSpriteTemplate.defines[d]; }
  // Vertex constant c of the built program.
  static const float* C(GpuSprite& s, uint32_t c) { return s.programs[0]->VertexConstants()[c - 17]; }
};

TEST_F(GpuSpriteOnRenderer, FlipBookAndSubSpriteConstants) {
  using T = GpuSpriteTemplate;
  GpuSpritePtr s = NewGpuSprite();
  s->m_Flags = 0x800 | 0x100;
  s->m_TileColumns = 4;
  s->m_TileRows = 2;
  s->m_SubSpriteColumns = s->m_SubSpriteRows = 2;
  s->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(s->programs[0], nullptr);
  // Four columns by two rows make eight tiles, and 1 / 8 = 0.125.
  EXPECT_FLOAT_EQ(C(*s, 18)[3], 0.125f);
  // The tile counts are stored slightly reduced: 4 * 0.9999 = 3.9996 and 2 * 0.9999 = 1.9998.
  EXPECT_FLOAT_EQ(C(*s, 26)[0], 3.9996f);
  EXPECT_FLOAT_EQ(C(*s, 26)[1], 1.9998f);
  EXPECT_FLOAT_EQ(C(*s, 26)[2], 0.125f);
  EXPECT_FLOAT_EQ(C(*s, 26)[3], 0.25f);
  // With the flip-book on, register 21 holds the sub-sprite counts themselves. With it off,
  // further down, it holds their reciprocals, 1/2 and 1/4.
  EXPECT_EQ(C(*s, 21)[0], 2.0f);
  EXPECT_EQ(C(*s, 21)[1], 2.0f);
  const uint64_t expected = D(T::kAlphaBlend) | D(T::kTexAnim) | D(T::kSubSprite);
  EXPECT_EQ(s->programs[0]->mu64_VertexDefines, expected) << "kind 7 adds no extrusion define";
  EXPECT_EQ(s->programs[0]->mu64_PixelDefines, expected);
  // The fixed vectors are exact bit patterns.
  uint32_t bits = 0;
  std::memcpy(&bits, &C(*s, 25)[3], 4);
  EXPECT_EQ(bits, 0xC299696Cu);

  s->m_Flags = 0x100;
  s->m_SubSpriteColumns = 2;
  s->m_SubSpriteRows = 4;
  // The fields were written directly, which does not mark the built program as out of date.
  // Without this call the old constants would remain.
  s->InvalidatePrograms();
  s->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_EQ(C(*s, 21)[0], 0.5f);
  EXPECT_EQ(C(*s, 21)[1], 0.25f);
  EXPECT_EQ(C(*s, 18)[3], 0.0f);
  // Reciprocal parameters fall back to (0, 1) at zero.
  EXPECT_EQ(C(*s, 28)[0], 0.0f);
  EXPECT_EQ(C(*s, 28)[2], 1.0f);
  EXPECT_EQ(C(*s, 28)[3], 1.0f);
}

TEST_F(GpuSpriteOnRenderer, ClockAdvancesOncePerFrameAndAxesFollowTheCamera) {
  using T = GpuSpriteTemplate;
  uint32_t frameNumber = 0;
  mth::Matrix44& camera = m_Renderer->GetTransforms().m_Camera;
  // Row 1 is tilted but keeps unit length, 0.36 + 0.64 = 1, so the kind that takes it over
  // unchanged can be told from the one that uses a fixed axis.
  camera = mth::Matrix44::Identity();
  camera.m[1][0] = 0.0f;
  camera.m[1][1] = 0.6f;
  camera.m[1][2] = 0.8f;
  // Kind 0 takes camera row 1, kind 3 the fixed up axis and kind 6 their sum. That sum is (0, 0.6,
  // 1.8) with length 1.897, which gives 0.316 and 0.949. Kinds 2 and 7 leave the register at zero.
  const struct {
    int32_t kind;
    uint64_t defines;
    float rowW;
    float c19[3];
  } cases[] = {
      {0, D(T::kExtrusionBit0), 0, {0, 0.6f, 0.8f}},
      {3, D(T::kExtrusionBit0), 1, {0, 0, 1}},
      {6, D(T::kExtrusionBit0), -1, {0, 0.3162278f, 0.9486833f}},  // row 1 + up, normalised
      {2, D(T::kExtrusionBit0) | D(T::kExtrusionBit1), 0, {0, 0, 0}},
      {7, 0, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    GpuSpritePtr s = NewGpuSprite();
    s->m_ExtrusionKind = c.kind;
    // The frame number grows with each case, and the same clock is then passed twice to show that
    // the number decides whether time moves.
    const zev::FrameClock frame{++frameNumber, 0.25f, &m_Renderer->GetContext()};
    s->EnsurePrograms(frame);
    s->EnsurePrograms(frame);
    ASSERT_NE(s->programs[0], nullptr);
    EXPECT_EQ(s->m_LastFrame, frame.number);
    EXPECT_EQ(s->m_Time, 0.25f) << "two calls in one frame advance once";
    EXPECT_EQ(C(*s, 17)[1], 0.25f);
    // The alpha blend define is on in all these cases and is masked out, leaving the extrusion
    // bits.
    EXPECT_EQ(s->programs[0]->mu64_VertexDefines & ~D(T::kAlphaBlend), c.defines);
    EXPECT_EQ(C(*s, 22)[3], c.rowW);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(C(*s, 19)[i], c.c19[i]) << i;
    EXPECT_EQ(C(*s, 18)[0], c.kind == 2 || c.kind == 7 ? 0.0f : 1.0f);
  }
  // A clock set by parameter carries on from there.
  GpuSpritePtr s = NewGpuSprite();
  // Parameter 28 is the clock: set to 3, it reads 3.25 after one step of 0.25.
  EXPECT_EQ(s->SetFloatParam(28, 3.0f), 1u);
  s->EnsurePrograms(zev::FrameClock{++frameNumber, 0.25f, &m_Renderer->GetContext()});
  EXPECT_EQ(s->GetFloatParam(28), 3.25f);
  // This id changes the fourth colour component alone; the first keeps its 1.
  EXPECT_EQ(s->SetFloatParam(0x10006, 0.5f), 1u);
  EXPECT_EQ(s->m_Color[3], 0.5f);
  EXPECT_EQ(s->m_Color[0], 1.0f);
  EXPECT_EQ(s->GetFloatParam(3), -1.0f);
}

TEST(GpuSprite, PropertyRequestsSetAndGet) {
  GpuSpritePtr s = NewGpuSprite();
  s->m_Flags = 0x800;
  GpuSpriteRequest get(3, 2);
  EXPECT_EQ(s->AccessProperty(&get), 1u);
  EXPECT_EQ(get.payload[0], 1u);
  // Mode 1 sets and mode 2 gets. Clearing this property does more than drop 0x800: it puts 0x2000
  // in its place.
  GpuSpriteRequest clear(3, 1, {0});
  EXPECT_EQ(s->AccessProperty(&clear), 1u);
  EXPECT_EQ(s->m_Flags, 0x2000u);
  float v[3] = {1.5f, 2.5f, 3.5f};
  GpuSpriteRequest vector(14, 1);
  // The floats are copied bit for bit, because assigning them to the integer words would convert
  // 1.5 to 1.
  std::memcpy(vector.payload, v, sizeof v);
  EXPECT_EQ(s->AccessProperty(&vector), 1u);
  EXPECT_EQ(s->m_VertexVector[2], 3.5f);
  GpuSpriteRequest kind(21, 2);
  EXPECT_EQ(s->AccessProperty(&kind), 1u);
  EXPECT_EQ(kind.payload[0], 7u);
  // An id the sprite does not know is answered with 0, so the caller can tell that nothing was
  // done.
  GpuSpriteRequest unknown(22, 1, {5});
  EXPECT_EQ(s->AccessProperty(&unknown), 0u);
  // A payload that would run past the record is refused.
  GpuSpriteRequest shortRecord(14, 1);
  // The recorded size leaves room for one word where this property needs three. The request must
  // be refused whole, without writing the first component.
  shortRecord.header.m_Size = sizeof(DeferredCall) + 4;
  EXPECT_EQ(s->AccessProperty(&shortRecord), 0u);
  EXPECT_EQ(s->m_VertexVector[2], 3.5f);
}

// An emitter that notes its own deletion.
struct GpuSpriteTestEmitter : zev::GpuSpriteEmitter {
  // The counter is borrowed and must outlive the emitter, which raises it from its destructor.
  explicit GpuSpriteTestEmitter(int* deleted) : deleted(deleted) {}
  ~GpuSpriteTestEmitter() override { ++*deleted; }
  int* deleted;
};

// The sprite leaves the registry it joined, whatever the process renderer
// is; a registry that goes first leaves the sprite naming none.
TEST_F(GpuSpriteOnRenderer, DestroyingTheMaterialDropsItsRegistryRecord) {
  // With no process renderer to ask, the sprite can find its record only through the registry it
  // remembers.
  const zevcoretest::WithoutProcessRenderer cleared;
  zev::GpuSpriteRegistry& registry = m_Renderer->GetGpuSprites();
  // Plain pointers, because the test itself decides when each sprite is destroyed.
  GpuSprite* first = static_cast<GpuSprite*>(g_GpuSpriteTemplate.Create());
  GpuSprite* second = static_cast<GpuSprite*>(g_GpuSpriteTemplate.Create());
  int deleted = 0;
  zev::GpuSpriteRecord* record = first->JoinRegistry(registry);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(first->GetRegistry(), &registry);
  EXPECT_EQ(first->JoinRegistry(registry), record) << "one record per sprite";
  // The registry takes over the emitters and deletes them with the record, which the counter shows
  // below.
  ASSERT_TRUE(registry.AddEmitter(record, new GpuSpriteTestEmitter(&deleted)));
  ASSERT_TRUE(registry.AddEmitter(record, new GpuSpriteTestEmitter(&deleted)));
  ASSERT_NE(second->JoinRegistry(registry), nullptr);
  ASSERT_EQ(registry.Count(), 2u);

  // Allocated with new so that it can be deleted while a sprite still belongs to it.
  auto* other = new zev::GpuSpriteRegistry;
  EXPECT_EQ(first->JoinRegistry(*other), nullptr) << "held by another registry";
  EXPECT_EQ(other->Count(), 0u);

  first->Destroy(false);
  EXPECT_EQ(deleted, 2);
  ASSERT_EQ(registry.Count(), 1u);
  // The remaining record is found at index 0, so an index into the registry does not stay valid
  // across a removal.
  EXPECT_EQ(registry.At(0)->material, second);
  second->Destroy(false);
  EXPECT_EQ(registry.Count(), 0u);

  // A registry destroyed before its sprite: the sprite's destruction must
  // not reach it (ASan reports the freed registry otherwise).
  GpuSprite* third = static_cast<GpuSprite*>(g_GpuSpriteTemplate.Create());
  ASSERT_NE(third->JoinRegistry(*other), nullptr);
  ASSERT_TRUE(other->AddEmitter(other->Find(third), new GpuSpriteTestEmitter(&deleted)));
  // Deleting the registry has to do two things: delete the emitter, which brings the count to 3,
  // and clear the sprite's link so that its later destruction does not follow it.
  delete other;
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(third->GetRegistry(), nullptr);
  third->Destroy(false);
}

// Gives the bare block in the chosen byte order, without a surrounding resource file.
std::vector<uint8_t> GpuSpriteBlock(const testsupport::GpuSpriteValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteGpuSprite(w, v);
  return w.Payload();
}

TEST(GpuSpriteLoad, BothByteOrdersAndCutBlocks) {
  zevmattest::CountingTextureSource source;
  testsupport::GpuSpriteValues v;
  for (bool bigEndian : {false, true}) {
    GpuSpritePtr s = NewGpuSprite(&source);
    const std::vector<uint8_t> bytes = GpuSpriteBlock(v, bigEndian);
    uint32_t consumed = 0;
    ASSERT_TRUE(zevmattest::LoadBlock(*s, bytes, bigEndian, &consumed));
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(s->m_Flags, 0x900u);
    EXPECT_EQ(s->m_Color[3], 0.75f);
    EXPECT_EQ(s->m_PixelParams[0], 2.0f);
    EXPECT_EQ(s->m_PixelParams[1], 3.0f);
    EXPECT_EQ(s->m_ExtrusionKind, 3);
    EXPECT_EQ(s->m_TileRows, 2);
    EXPECT_EQ(s->m_VertexParams2B[1], 10.0f);
    EXPECT_EQ(s->m_VertexVector[2], 16.0f);
    EXPECT_EQ(s->m_ExtraParam2, 17.0f);
  }
  v.texture = 0xD0;
  const std::vector<uint8_t> full = GpuSpriteBlock(v, true);
  // Tries every length short of the full one. Flags 0 and kind 7 are the values of a new sprite,
  // so a failed load must not have stored any part of them.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    GpuSpritePtr s = NewGpuSprite(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*s, std::vector<uint8_t>(full.begin(), full.begin() + cut), true)) << cut;
    EXPECT_EQ(s->m_Flags, 0u) << cut;
    EXPECT_EQ(s->m_ExtrusionKind, 7) << cut;
  }
  // The source also served the two complete loads above, whose default texture value requests
  // nothing. The full load below adds the single key 0xD0.
  EXPECT_TRUE(source.keys.empty());
  GpuSpritePtr whole = NewGpuSprite(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*whole, full, true));
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xD0}));
}

}  // namespace
