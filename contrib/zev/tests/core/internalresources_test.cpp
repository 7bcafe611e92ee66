// The renderer's internal resources: the device texels of the six solid
// textures (checkerboard included), the vertex-colour and sprite-extrusion
// geometry, the five declarations and the fourteen sampler states.
#include <cstring>

#include "coresupport.h"
#include "core/base/indexstreams.h"
#include "device/gfxbuffers.h"
#include "device/renderstates.h"
#include "device/vertexdeclaration.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zevcoretest {
namespace {

using zev::InternalResources;

// Reads one texel straight from the device surface's memory. Rows are pitch bytes apart, which may
// be more than the width needs, and a texel takes 4 bytes: (1, 1) lies at pitch + 4. Neither the
// coordinates nor the texture pointers are checked, so the caller must do that first.
uint32_t InternalTexel(const Texture* texture, uint32_t x, uint32_t y) {
  d3d9::IDirect3DSurface9* surface = texture->m_gfxTexture->GetSurface();
  const dt::Memory memory = dt::SurfaceMemory(surface);
  uint32_t value = 0;
  std::memcpy(&value, memory.bytes + static_cast<size_t>(y) * memory.pitch + 4 * x, 4);
  return value;
}

class InternalResourcesTest : public RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    // Attaching starts the renderer, which creates the resources the tests look at.
    ASSERT_TRUE(Attach(0));
  }
  const InternalResources& Internal() const { return m_Renderer->GetInternalResources(); }
};

TEST_F(InternalResourcesTest, SolidTexturesHoldTheirColoursInDeviceOrder) {
  // Colour32 keeps component 0 in byte 0; the device texel swaps 0 and 2.
  struct Row {
    uint32_t slot, texel;
  };
  // The normal map shows the swap: the colour 0x00FF8080 is stored as texel 0x008080FF. The other
  // colours here have equal components 0 and 2 and would look the same without it.
  for (const Row r : {Row{InternalResources::kWhite, 0xFFFFFFFFu}, Row{InternalResources::kDefaultNormalMap, 0x008080FFu},
                      Row{InternalResources::kTransparentBlack, 0x00000000u},
                      Row{InternalResources::kSolidBlack, 0xFF000000u},
                      Row{InternalResources::kMissingLightmap, 0xFFFFFFFFu}}) {
    const Texture* t = Internal().mp_Textures[r.slot];
    ASSERT_NE(t, nullptr) << r.slot;
    ASSERT_NE(t->m_gfxTexture, nullptr) << r.slot;
    EXPECT_EQ(t->m_width, 2);
    EXPECT_EQ(t->m_gfxTexture->m_Desc.MipCount(), 1u);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(InternalTexel(t, x, y), r.texel) << r.slot << " at " << x << y;
    EXPECT_EQ(t->m_mips, nullptr) << "uploaded at once, levels gone";
    EXPECT_EQ(t->m_registrySlot, 0xFFFF) << "not registered";
  }
  const Texture* checker = Internal().mp_Textures[InternalResources::kObsoleteMaterial];
  ASSERT_NE(checker, nullptr);
  // Texels whose x + y is even share one colour and the odd ones the other. The even colour has
  // equal components 0 and 2, so only the odd one, 0xFF00FFFF stored as 0xFFFFFF00, depends on the
  // swap.
  EXPECT_EQ(InternalTexel(checker, 0, 0), zev::DeviceColour(0xFFFF00FFu));
  EXPECT_EQ(InternalTexel(checker, 1, 1), zev::DeviceColour(0xFFFF00FFu));
  EXPECT_EQ(InternalTexel(checker, 1, 0), zev::DeviceColour(0xFF00FFFFu));
  EXPECT_EQ(InternalTexel(checker, 0, 1), zev::DeviceColour(0xFF00FFFFu));
  EXPECT_EQ(zev::DeviceColour(0x00FF8080u), 0x008080FFu);
}

TEST_F(InternalResourcesTest, GlobalGeometryDeclarationsAndSamplers) {
  const InternalResources& r = Internal();
  struct Colour {
    const zev::VertexChunk* chunk;
    uint32_t value;
  };
  for (const Colour c : {Colour{r.mp_WhiteColour, 0xFFFFFFFFu}, Colour{r.mp_GreyColour, 0x80808080u},
                         Colour{r.mp_BlackColour, 0xFF000000u}}) {
    ASSERT_NE(c.chunk, nullptr);
    EXPECT_EQ(c.chunk->mu32_Size, 4u);
    EXPECT_EQ(c.chunk->mu8_Flags & 1u, 1u);
    void* data = nullptr;
    ASSERT_TRUE(c.chunk->mp_Buffer->Lock(&data, 0, 4, 0));
    // The value has to be read before Unlock, as the pointer is only valid while the buffer is
    // locked. A mismatch does not end the test, so the unlock still happens.
    EXPECT_EQ(*static_cast<uint32_t*>(data), c.value);
    c.chunk->mp_Buffer->Unlock();
  }
  // The default is the grey chunk itself, not an equal copy.
  EXPECT_EQ(r.mp_DefaultColour, r.mp_GreyColour);

  ASSERT_NE(r.mp_SpriteExtrusion, nullptr);
  // 1000 sprites of four corners, each corner two 16-bit numbers: 1000 * 4 * 4 = 16000 bytes.
  EXPECT_EQ(r.mp_SpriteExtrusion->mu32_Size, 16000u);
  void* corners = nullptr;
  // The last sprite starts at byte 999 * 16 = 15984. Checking the final one shows that the fill
  // ran to the end of the buffer.
  ASSERT_TRUE(r.mp_SpriteExtrusion->mp_Buffer->Lock(&corners, 15984, 16, 0));
  int16_t last[8];
  std::memcpy(last, corners, sizeof last);
  r.mp_SpriteExtrusion->mp_Buffer->Unlock();
  const int16_t expectedCorners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  EXPECT_EQ(std::memcmp(last, expectedCorners, sizeof last), 0);
  ASSERT_NE(r.mp_SpriteIndices, nullptr);
  zev::IndexChunk* indices = r.mp_SpriteIndices->GetChunk(0);
  ASSERT_NE(indices, nullptr);
  // Two triangles, so six indices, for each of the 1000 sprites.
  EXPECT_EQ(indices->mu32_Count, 6000u);
  void* data = nullptr;
  // This lock counts in indices, not bytes as the vertex buffer's does: 999 * 6 = 5994 is the
  // first index of the last sprite.
  ASSERT_TRUE(indices->mp_Buffer->Lock(&data, 5994, 6, 0));
  uint16_t quad[6];
  std::memcpy(quad, data, sizeof quad);
  indices->mp_Buffer->Unlock();
  // The last sprite's corners start at vertex 999 * 4 = 3996. Its two triangles share the diagonal
  // from corner 0 to corner 2.
  const uint16_t expectedQuad[6] = {3996, 3997, 3998, 3996, 3998, 3999};
  EXPECT_EQ(std::memcmp(quad, expectedQuad, sizeof quad), 0);

  const uint32_t strides[InternalResources::kDeclarations] = {24, 16, 12, 20, 24};
  for (uint32_t i = 0; i < InternalResources::kDeclarations; ++i) {
    ASSERT_NE(r.mp_Declarations[i], nullptr);
    EXPECT_EQ(r.mp_Declarations[i]->mu32_Stride, strides[i]) << i;
    EXPECT_NE(r.mp_Declarations[i]->m_pD3DDeclaration, nullptr) << i;
  }
  EXPECT_EQ(r.mp_Declarations[3]->m_pElements[1].UsageIndex, 1) << "texture coordinates set 1";

  // Fourteen samplers, all different descriptions; the state tables use them.
  for (uint32_t i = 0; i < InternalResources::kSamplers; ++i) {
    ASSERT_NE(r.mp_Samplers[i], nullptr) << i;
    // Compares each sampler with all earlier ones, so a description that was created twice and
    // resolved to one shared object would be noticed.
    for (uint32_t j = 0; j < i; ++j) EXPECT_NE(r.mp_Samplers[i], r.mp_Samplers[j]) << i << " " << j;
  }
  EXPECT_EQ(r.mp_Samplers[4]->m_Desc.mu8_AddressU, 1);
  EXPECT_EQ(r.mp_Samplers[9]->m_Desc.mu8_Filter, 2);
  EXPECT_EQ(r.mp_Samplers[9]->m_Desc.mu8_AddressW, 4);
  EXPECT_EQ(r.mp_Samplers[13]->m_Desc.mu8_Extra, 3);
  ASSERT_NE(m_Renderer->GetStateTables(), nullptr);
  EXPECT_EQ(m_Renderer->GetStateTables()->mu32_SamplerCount, InternalResources::kSamplers);
  // The tables must point at these very sampler objects, not at equal ones of their own.
  EXPECT_EQ(m_Renderer->GetStateTables()->mpp_Samplers[13], r.mp_Samplers[13]);
}

// Shutdown has to clear the pointers as well as release what they refer to. The test looks for
// nulls in between, so the later non-null checks can only be met by newly made resources.
TEST_F(InternalResourcesTest, InitAgainAfterShutdownMakesThemAgain) {
  m_Renderer->Shutdown();
  for (const Texture* t : Internal().mp_Textures) EXPECT_EQ(t, nullptr);
  EXPECT_EQ(Internal().mp_SpriteIndices, nullptr);
  EXPECT_EQ(Internal().mp_Samplers[0], nullptr);
  EXPECT_EQ(m_Renderer->GetTargetManager(), nullptr);
  // The same renderer object is started a second time, on the fixture's device.
  ASSERT_TRUE(Attach(0));
  EXPECT_NE(Internal().mp_Textures[0], nullptr);
  EXPECT_NE(Internal().mp_Declarations[4], nullptr);
  EXPECT_NE(m_Renderer->GetDisplayTargets().mp_Colour, nullptr);
}

}  // namespace
}  // namespace zevcoretest
