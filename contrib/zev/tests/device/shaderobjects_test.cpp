// Shader objects in their pooled slots, and byte code reaching the device.
#include <memory>

#include "device/shaderobjects.h"
#include "support.h"
#include "testsupport/zev/shadercachewriter.h"

namespace zevtest {
namespace {

using namespace zev;

class ShaderObjects : public DeviceFixture {
 protected:
  // The pools make their shaders on the fixture's device.
  void SetUp() override {
    DeviceFixture::SetUp();
    m_Pools = std::make_unique<ShaderObjectPools>(m_device);
  }
  void TearDown() override {
    m_Pools.reset();
    DeviceFixture::TearDown();
  }
  static std::vector<int32_t> FreeChain(const ShaderObjectPool::Block* block, uint32_t slotSize) {
    std::vector<int32_t> chain;
    for (int32_t f = block->ms32_FirstFree; f >= 0 && chain.size() < 64;) {
      chain.push_back(f);
      std::memcpy(&f, block->mp_Slots + f * slotSize, sizeof(f));
    }
    return chain;
  }
  std::unique_ptr<ShaderObjectPools> m_Pools;
};

TEST_F(ShaderObjects, BlocksOpenAndCloseWithTheirSlots) {
  ShaderObjectPool* pool = m_Pools->Vertex();
  std::vector<GfxVertexShader*> shaders;
  for (int i = 0; i < 33; ++i) shaders.push_back(GfxVertexShader::Create(m_Pools->Vertex()));
  ASSERT_EQ(pool->m_Blocks.Count(), 2u);
  EXPECT_EQ(pool->m_Blocks[0]->mu32_Used, 32u);
  EXPECT_EQ(pool->m_Blocks[1]->mu32_Used, 1u);
  EXPECT_EQ(shaders[5]->m_Key.Effect(), 127u);  // the empty key
  EXPECT_EQ(shaders[5]->m_Key.Technique(), 15u);

  // Slots 5 then 2 come back: the free chain is 2, 5, and the next object
  // takes slot 2.
  ShaderObjectPool::Block* first = pool->m_Blocks[0];
  shaders[5]->Release();
  shaders[2]->Release();
  EXPECT_EQ(FreeChain(first, pool->mu32_SlotSize), (std::vector<int32_t>{2, 5}));
  shaders[2] = GfxVertexShader::Create(m_Pools->Vertex());
  EXPECT_EQ(reinterpret_cast<uint8_t*>(shaders[2]), first->mp_Slots + 2 * pool->mu32_SlotSize);
  shaders[5] = GfxVertexShader::Create(m_Pools->Vertex());

  // Emptying the first block frees it; the second moves to the front.
  ShaderObjectPool::Block* second = pool->m_Blocks[1];
  for (int i = 0; i < 32; ++i) shaders[i]->Release();
  ASSERT_EQ(pool->m_Blocks.Count(), 1u);
  EXPECT_EQ(pool->m_Blocks[0], second);
  shaders[32]->Release();
  EXPECT_EQ(pool->m_Blocks.Count(), 0u);
}

TEST_F(ShaderObjects, ByteCodeMakesTheDeviceShaderAndSharedObjectsLiveOn) {
  GfxPixelShader* pixel = GfxPixelShader::Create(m_Pools->Pixel());
  const std::vector<uint8_t> code = FakeByteCode(true, 9);
  ASSERT_TRUE(pixel->SetBytecode(code.data(), static_cast<uint32_t>(code.size())));
  ASSERT_NE(pixel->PixelShader(), nullptr);
  EXPECT_EQ(pixel->mu32_Size, code.size());
  EXPECT_EQ(pixel->mu8_Kind, kGfxPixelShader);
  // Shared, as through an alias record: the shader lives until the second
  // release.
  pixel->AddRef();
  EXPECT_EQ(pixel->ms16_RefCount, 2);
  pixel->Release();
  EXPECT_NE(pixel->PixelShader(), nullptr);
  pixel->Release();
  EXPECT_EQ(m_Pools->Pixel()->m_Blocks.Count(), 0u);

  // Code the device would read past, or of the other stage, makes no shader.
  GfxVertexShader* vertex = GfxVertexShader::Create(m_Pools->Vertex());
  EXPECT_FALSE(vertex->SetBytecode(code.data(), static_cast<uint32_t>(code.size())));  // a pixel version token
  const std::vector<uint8_t> ok = FakeByteCode(false, 9);
  EXPECT_FALSE(vertex->SetBytecode(ok.data(), static_cast<uint32_t>(ok.size() - 4)));  // end token cut off
  EXPECT_EQ(vertex->m_pD3DObject, nullptr);
  EXPECT_TRUE(vertex->SetBytecode(ok.data(), static_cast<uint32_t>(ok.size())));
  // Live objects go with the pools.
}

}  // namespace
}  // namespace zevtest
