// The bloom-object and post-process mask materials: their programs (stage,
// register, blend entry) on a renderer, the mask channel word kept for the
// post-process chain, parameters, copies sharing blend states, and their
// stored blocks in both byte orders with damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/frame/framepipeline.h"
#include "core/base/internalresources.h"
#include "core/frame/postprocesschain.h"
#include "device/renderstates.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "materialprobe.h"
#include "materials/ldrbloom.h"
#include "core/base/texture.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Checks two materials that share a fixture, a bloom tint and a post-process mask. On a test
// renderer their fields or parameters are set, EnsurePrograms builds one program, and the tests
// read its texture stage, vertex constants and blend state. The mask also writes a channel word
// into the renderer's post-process chain and keeps a set of counted blend states that its copies
// share. The load tests write blocks of several versions, read them back and cut them at each
// length.
struct BloomDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
// One pointer type for both materials and for a copy held as plain Material; the deleter calls
// Destroy in each case.
template <class T>
using BloomPtr = std::unique_ptr<T, BloomDestroyer>;

BloomPtr<LDRBloom> NewBloom(zev::TextureSourceInterface* textures = nullptr) {
  return BloomPtr<LDRBloom>(static_cast<LDRBloom*>(zevmattest::WithTextures(g_LDRBloomTemplate.Create(), textures)));
}
BloomPtr<PostProcessMask> NewMask(zev::TextureSourceInterface* textures = nullptr) {
  return BloomPtr<PostProcessMask>(static_cast<PostProcessMask*>(zevmattest::WithTextures(g_PostProcessMaskTemplate.Create(), textures)));
}

// The templates need no test values here, since these tests look at stages, registers and blend
// entries and not at define bits.
class BloomMaterialsOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
  }
  // Both materials bind this texture when none was loaded, so the tests compare against it. It
  // belongs to the renderer.
  const Texture* White() const {
    return m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite];
  }
};

TEST_F(BloomMaterialsOnRenderer, BloomProgramTintsStageTwoWhiteWithoutARecord) {
  BloomPtr<LDRBloom> bloom = NewBloom();
  ASSERT_NE(bloom, nullptr);
  EXPECT_EQ(bloom->SetVector3Param(LDRBloom::kParamColour, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  EXPECT_EQ(bloom->SetFloatParam(LDRBloom::kParamIntensity, 2.0f), 1u);
  EXPECT_EQ(bloom->GetFloatParam(LDRBloom::kParamIntensity), 2.0f);
  bloom->renderStateValue = 3;  // a record the bloom programs never take
  bloom->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = bloom->programs[0];
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program->mu8_TextureCount, 1);
  // No texture was given, yet the program still has one texture entry, holding the internal white
  // one, so the tint alone decides the colour.
  EXPECT_EQ(program->Textures()[0].mp_Texture, White()->m_gfxTexture);
  EXPECT_EQ(program->Textures()[0].mu32_Stage, LDRBloom::kTextureStage);
  EXPECT_EQ(program->mu8_FirstVertexRegister, LDRBloom::kColourRegister);
  // c2 = x, c1 = y, c0 = z, c3 = w, each times the intensity.
  const float expected[4] = {0.6f, 0.4f, 0.2f, 0.8f};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(program->VertexConstants()[0][i], expected[i]) << i;
  EXPECT_EQ(program->m_Commands.UsedBytes(), 0u) << "no render-state record";
  EXPECT_EQ(bloom->ComputeRenderFlags(), 0x100000u);
  EXPECT_EQ(bloom->GetExcludedRenderFlags(), 0x2u);
}

TEST_F(BloomMaterialsOnRenderer, MaskModesChooseChannelsBlendEntryAndChainWord) {
  zev::FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline, nullptr);
  zev::PostProcessChain* chain = pipeline->GetPostProcessChain();
  ASSERT_NE(chain, nullptr);
  // In the chain word, red modes 1 and 2 are bits 0 and 1, and green modes 1 and 2 are bits 2 and
  // 3. So modes 1 and 2 give 0x1 + 0x8 = 0x9. A third mode sets its bit among bits 4 to 6.
  const struct {
    uint32_t red, green, third, disabledFlag;
    float channels[4];
    uint32_t entry;
    uint32_t wordBefore, wordAfter;
  } cases[] = {
      {1, 2, 0, 0, {1, 0, 0.5f, 0.5f}, 3, 0x0, 0x9},
      {2, 1, 0, 0, {0, 1, 0.5f, 0.5f}, 3, 0x9, 0x6},
      {0, 0, 1, 0, {0.5f, 0.5f, 1, 0.5f}, 4, 0x20, 0x10},
      // Blue one on a disabled material: nothing written, bits 4-6 kept.
      {0, 0, 1, 1, {0.5f, 0.5f, 0.5f, 0.5f}, 0, 0x60, 0x60},
      {0, 0, 2, 0, {0.5f, 0.5f, 0, 0.5f}, 4, 0x50, 0x20},
      {1, 0, 3, 0, {1, 0.5f, 0, 1}, 9, 0x20, 0x11},
      {1, 1, 4, 0, {0.5f, 0.5f, 0, 0}, 16, 0x20, 0x45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "modes " << c.red << c.green << c.third << " flag " << c.disabledFlag);
    BloomPtr<PostProcessMask> mask = NewMask();
    mask->mu32_RedMode = c.red;
    mask->mu32_GreenMode = c.green;
    mask->mu32_ThirdMode = c.third;
    mask->flags = c.disabledFlag;
    // The word starts with bits of another mode, so the test sees that old bits are replaced and
    // not merely added to.
    chain->mu32_MaskChannels = c.wordBefore;
    mask->EnsurePrograms(m_Renderer->GetFrameClock());
    EXPECT_EQ(chain->mu32_MaskChannels, c.wordAfter);
    zev::DrawMaterial* program = mask->programs[0];
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->mu8_FirstVertexRegister, PostProcessMask::kChannelRegister);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(program->VertexConstants()[0][i], c.channels[i]) << i;
    ASSERT_NE(program->mp_BlendState, nullptr);
    // The entry is compared by address: the program uses the mask's own shared state and not an
    // equal one made elsewhere.
    EXPECT_EQ(program->mp_BlendState, mask->mp_BlendStates[c.entry]);
    ASSERT_EQ(program->mu8_TextureCount, 1);
    EXPECT_EQ(program->Textures()[0].mu32_Stage, PostProcessMask::kTextureStage);
    EXPECT_EQ(program->Textures()[0].mp_Texture, White()->m_gfxTexture);
    // The word is updated at every call, also without a rebuild.
    chain->mu32_MaskChannels = c.wordBefore;
    EXPECT_EQ(mask->EnsurePrograms(m_Renderer->GetFrameClock()), 0u);
    EXPECT_EQ(chain->mu32_MaskChannels, c.wordAfter);
  }
  // The chain belongs to the renderer and not to the mask, so the word is cleared by hand.
  chain->mu32_MaskChannels = 0;
}

TEST_F(BloomMaterialsOnRenderer, MaskBlendStatesWriteTheirChannelsAndCopiesHoldReferences) {
  BloomPtr<PostProcessMask> mask = NewMask();
  EXPECT_EQ(mask->mp_BlendStates[0], nullptr) << "made when the programs are built";
  mask->EnsurePrograms(m_Renderer->GetFrameClock());
  // All entries are made in one go, not just the one the present modes select.
  for (uint32_t i = 0; i < PostProcessMask::kBlendStateCount; ++i) ASSERT_NE(mask->mp_BlendStates[i], nullptr) << i;
  // The write mask repeats the entry's four channel bits in four groups, so entry 3 gives 0x3333
  // and entry 15 gives 0xFFFF. Entry 16 is the exception: it writes what entry 4 writes, but is
  // the one that blends.
  const struct {
    uint32_t entry;
    uint16_t writeMask;
  } masks[] = {{0, 0x0000}, {1, 0x1111}, {3, 0x3333}, {4, 0x4444}, {8, 0x8888}, {15, 0xFFFF}, {16, 0x4444}};
  for (const auto& m : masks) {
    const zev::BlendState& state = *mask->mp_BlendStates[m.entry];
    EXPECT_EQ(state.mu32_Word1 & 0xFFFF, m.writeMask) << m.entry;
    EXPECT_EQ((state.mu32_Word0 & zev::BlendStateDesc::kEnableBits) != 0, m.entry == 16) << m.entry;
  }
  const zev::BlendState& blended = *mask->mp_BlendStates[16];
  EXPECT_EQ(blended.mu32_Word0 & zev::BlendStateDesc::kEnableBits, 1u) << "first target only";
  EXPECT_EQ((blended.mu32_Word0 >> 4) & 0xF, 8u);
  EXPECT_EQ((blended.mu32_Word0 >> 8) & 0xF, 9u);

  // The count is compared with its earlier value and not with a fixed number, so the test does not
  // depend on who else holds the state.
  const int16_t before = mask->mp_BlendStates[5]->ms16_RefCount;
  mask->mu32_GreenMode = 2;
  // The copy takes over the modes and points to the same blend states, raising their counts
  // instead of making new ones.
  BloomPtr<Material> copy(mask->Clone(false));
  ASSERT_NE(copy, nullptr);
  auto& other = static_cast<PostProcessMask&>(*copy);
  EXPECT_EQ(other.mu32_GreenMode, 2u);
  EXPECT_EQ(other.mp_BlendStates[5], mask->mp_BlendStates[5]);
  EXPECT_EQ(mask->mp_BlendStates[5]->ms16_RefCount, before + 1) << "the copy holds its own reference";
  // Destroying the copy leaves the source's states alive and usable.
  copy.reset();
  EXPECT_EQ(mask->mp_BlendStates[5]->ms16_RefCount, before);
  // Setting the green mode directly did not mark the program as out of date, so without this call
  // EnsurePrograms would keep the program built with the first modes.
  mask->InvalidatePrograms();  // built above with the first modes
  mask->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(mask->programs[0], nullptr);
  // Green alone is channel bit 2, hence entry 2.
  EXPECT_EQ(mask->programs[0]->mp_BlendState, mask->mp_BlendStates[2]);
}

TEST(PostProcessMask, EnabledSwitchDecidesTheMaskFlag) {
  BloomPtr<PostProcessMask> mask = NewMask();
  EXPECT_EQ(mask->renderFlags, 0x80000u);
  // The switch controls 0x80000 alone; 0x80 stays in the result when the mask is disabled.
  EXPECT_EQ(mask->ComputeRenderFlags(), 0x80080u);
  EXPECT_EQ(mask->SetIntParam(PostProcessMask::kParamEnabled, 0), 1u);
  EXPECT_EQ(mask->mu32_Enabled, 0u);
  EXPECT_EQ(mask->ComputeRenderFlags(), 0x80u);
  // Any non-zero value is stored as 1, so code that reads the field can compare it with 1.
  EXPECT_EQ(mask->SetIntParam(PostProcessMask::kParamEnabled, 7), 1u);
  EXPECT_EQ(mask->mu32_Enabled, 1u);
  EXPECT_EQ(mask->GetExcludedRenderFlags(), 0x2u);
  EXPECT_EQ(mask->GetIntParam(PostProcessMask::kParamEnabled), -1) << "no getter";
}

// The version decides which fields the block contains, so values passed here for fields a version
// lacks do not show up after loading.
std::vector<uint8_t> BloomBlock(uint32_t version, bool bigEndian, uint32_t key = 0xFFFFFFFFu) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteLDRBloom(w, {version, key, {0.1f, 0.2f, 0.3f, 0.4f}, 2.5f, 1});
  return w.Payload();
}

// Red, green and third modes are 1, 2 and 3. All differ, so a field read from the wrong place
// shows up.
std::vector<uint8_t> MaskBlock(uint32_t version, bool bigEndian, uint32_t key = 0xFFFFFFFFu) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WritePostProcessMask(w, {version, key, 1, 2, 3});
  return w.Payload();
}

// The stream wants a pointer to writable bytes, which is why const is cast away; the tests only
// read through it. The position is reported after a failed load as well.
bool LoadBlock(Material& m, const std::vector<uint8_t>& bytes, bool bigEndian, uint32_t* consumed = nullptr) {
  MemoryStream stream(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  const bool ok = m.Load(reader);
  if (consumed) *consumed = stream.Tell();
  return ok;
}

TEST(BloomMaterialsLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "bloom version " << version << (bigEndian ? " big" : " little"));
      BloomPtr<LDRBloom> bloom = NewBloom();
      const std::vector<uint8_t> bytes = BloomBlock(version, bigEndian);
      uint32_t consumed = 0;
      ASSERT_TRUE(LoadBlock(*bloom, bytes, bigEndian, &consumed));
      // A version read with one field too many or too few would miss the end of the block, even if
      // the values compared below happened to match.
      EXPECT_EQ(consumed, bytes.size());
      const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bloom->mf_Colour[i], colour[i]);
      EXPECT_EQ(bloom->mf_Intensity, version == 0 ? 1.0f : 2.5f) << "version 0 keeps the intensity";
      // The texture switch exists from version 2 on; a material loaded from an older block has it
      // off.
      EXPECT_EQ(bloom->mu32_TextureOn, version >= 2 ? 1u : 0u);
      EXPECT_EQ(bloom->m_Stack.count, 1);
    }
    for (uint32_t version : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "mask version " << version << (bigEndian ? " big" : " little"));
      BloomPtr<PostProcessMask> mask = NewMask();
      const std::vector<uint8_t> bytes = MaskBlock(version, bigEndian);
      uint32_t consumed = 0;
      ASSERT_TRUE(LoadBlock(*mask, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      EXPECT_EQ(mask->mu32_RedMode, 1u);
      EXPECT_EQ(mask->mu32_GreenMode, 2u);
      // Blocks before version 4 hold no third mode, and it must then stay at 0, which adds nothing
      // to the mask.
      EXPECT_EQ(mask->mu32_ThirdMode, version >= 4 ? 3u : 0u);
      EXPECT_EQ(mask->m_Stack.count, 1);
    }
  }
}

TEST(BloomMaterialsLoad, CutBlocksFailKeepParametersAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  const std::vector<uint8_t> bloomFull = BloomBlock(2, false, 0xB0);
  // Runs over every proper prefix. The colour and intensity of 1 and the empty stack are the
  // defaults, so a block that fails late must not leave the fields it had already read behind.
  for (size_t cut = 0; cut < bloomFull.size(); ++cut) {
    BloomPtr<LDRBloom> bloom = NewBloom(&source);
    EXPECT_FALSE(LoadBlock(*bloom, std::vector<uint8_t>(bloomFull.begin(), bloomFull.begin() + cut), false)) << cut;
    EXPECT_EQ(bloom->mf_Colour[0], 1.0f) << cut;
    EXPECT_EQ(bloom->mf_Intensity, 1.0f) << cut;
    EXPECT_EQ(bloom->m_Stack.count, 0) << cut;
  }
  const std::vector<uint8_t> maskFull = MaskBlock(4, false, 0xB1);
  for (size_t cut = 0; cut < maskFull.size(); ++cut) {
    BloomPtr<PostProcessMask> mask = NewMask(&source);
    EXPECT_FALSE(LoadBlock(*mask, std::vector<uint8_t>(maskFull.begin(), maskFull.begin() + cut), false)) << cut;
    // A full block would set this to 1, so 0 shows that the mode was not taken over from a cut
    // one.
    EXPECT_EQ(mask->mu32_RedMode, 0u) << cut;
    EXPECT_EQ(mask->m_Stack.count, 0) << cut;
  }
  // Covers the cut blocks of both materials, since they share this source. Textures may be
  // requested only after a block has been read completely.
  EXPECT_TRUE(source.keys.empty());
  BloomPtr<LDRBloom> bloom = NewBloom(&source);
  BloomPtr<PostProcessMask> mask = NewMask(&source);
  EXPECT_TRUE(LoadBlock(*bloom, bloomFull, false));
  EXPECT_TRUE(LoadBlock(*mask, maskFull, false));
  // The keys come in load order, bloom first, and once each.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xB0, 0xB1}));
}

}  // namespace
