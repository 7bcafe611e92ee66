// Vertex formats: stream-0 offsets and strides of attribute masks, the
// separate streams, the four declaration variants, the cache's identity
// and its refusal of masks beyond four streams, byte swapping and the
// normal and skin-weight packers.
#include <cstring>
#include <vector>

#include "coresupport.h"
#include "core/base/vertexformat.h"
#include "device/vertexdeclaration.h"

namespace zevcoretest {
namespace {

using namespace d3d9;

struct FormatElement {
  uint32_t stream, offset;
  BYTE type, usage, index;
  bool operator==(const FormatElement& o) const {
    return stream == o.stream && offset == o.offset && type == o.type && usage == o.usage && index == o.index;
  }
};

std::vector<FormatElement> ElementsOf(const zev::VertexDeclaration* declaration) {
  std::vector<FormatElement> out;
  if (!declaration) return out;
  for (uint32_t i = 0; i < declaration->mu32_ElementCount; ++i) {
    const D3DVERTEXELEMENT9& e = declaration->m_pElements[i];
    out.push_back({e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
  }
  return out;
}

class VertexFormatOnDevice : public zevtest::CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    ASSERT_NE(Create(), nullptr);
  }
};

TEST_F(VertexFormatOnDevice, OffsetsStridesAndElementsOfMasks) {
  zev::VertexFormatCache cache(zev::g_pGfxDevice);
  // Position, UV0, colour, normal, skin: the running offset passes every
  // attribute in table order.
  const zev::VertexFormat* skinned = cache.Get(0x5B);
  ASSERT_NE(skinned, nullptr);
  EXPECT_EQ(skinned->mu8_PositionOffset, 0);
  EXPECT_EQ(skinned->mu8_UV0Offset, 12);
  EXPECT_EQ(skinned->mu8_Color0Offset, 20);
  EXPECT_EQ(skinned->mu8_NormalOffset, 24);
  EXPECT_EQ(skinned->mu8_WeightsOffset, 28);
  EXPECT_EQ(skinned->mu8_SkinWordOffset, 44);
  EXPECT_EQ(skinned->mu8_VertexSize, 48);
  EXPECT_EQ(skinned->mu32_Strides[0], 48u);
  const std::vector<FormatElement> full = ElementsOf(skinned->mp_Declarations[0]);
  const std::vector<FormatElement> expectedFull = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},     {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 20, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_COLOR, 0},      {0, 24, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_NORMAL, 0},
      {0, 28, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0}, {0, 44, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDWEIGHT, 1}};
  EXPECT_EQ(full, expectedFull);
  // Variant 1 keeps position, UV0 and skinning at the same offsets.
  const std::vector<FormatElement> expectedVariant1 = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 28, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0}, {0, 44, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDWEIGHT, 1}};
  EXPECT_EQ(ElementsOf(skinned->mp_Declarations[1]), expectedVariant1);
  // Variant 3 drops the normal only.
  EXPECT_EQ(ElementsOf(skinned->mp_Declarations[3]).size(), 5u);
  for (uint32_t v = 0; v < 4; ++v) {
    ASSERT_NE(skinned->mp_Declarations[v], nullptr);
    EXPECT_NE(skinned->mp_Declarations[v]->m_pD3DDeclaration, nullptr) << "variant " << v;
    EXPECT_EQ(skinned->mp_Declarations[v]->mu32_Words[0] & 0x5Bu, 0x5Bu);
  }

  // Position alone: one FLOAT3 in every variant.
  const zev::VertexFormat* plain = cache.Get(0x1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->mu8_VertexSize, 12);
  for (uint32_t v = 0; v < 4; ++v) {
    const std::vector<FormatElement> one = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}};
    EXPECT_EQ(ElementsOf(plain->mp_Declarations[v]), one) << v;
  }

  // Compact encoding with packed positions: SHORT4 and FLOAT16_2.
  const zev::VertexFormat* compact = cache.Get(0x803 | 0x4000);
  ASSERT_NE(compact, nullptr);
  EXPECT_EQ(compact->mu8_VertexSize, 12);
  const std::vector<FormatElement> expectedCompact = {{0, 0, D3DDECLTYPE_SHORT4, D3DDECLUSAGE_POSITION, 0},
                                                      {0, 8, D3DDECLTYPE_FLOAT16_2, D3DDECLUSAGE_TEXCOORD, 0}};
  EXPECT_EQ(ElementsOf(compact->mp_Declarations[0]), expectedCompact);

  // A separate colour stream keeps the stream-0 space and moves the element.
  const zev::VertexFormat* split = cache.Get(0x9 | 0x800000);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->mu8_VertexSize, 16);
  EXPECT_EQ(split->mu32_Strides[1], 4u);
  const std::vector<FormatElement> expectedSplit = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                                    {1, 0, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_COLOR, 0}};
  EXPECT_EQ(ElementsOf(split->mp_Declarations[0]), expectedSplit);
  EXPECT_EQ(split->mp_Declarations[0]->mu32_Words[1], 16u | (4u << 8));

  // Two-bone skinning wins over the four-weight block.
  const zev::VertexFormat* twoBone = cache.Get(0x1 | 0x40 | 0x40000000);
  ASSERT_NE(twoBone, nullptr);
  EXPECT_EQ(twoBone->mu8_VertexSize, 16);
  EXPECT_EQ(twoBone->mu8_WeightsOffset, 12);
  EXPECT_EQ(twoBone->mu8_SkinWordOffset, 14);
  const std::vector<FormatElement> expectedTwoBone = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                                      {0, 12, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDWEIGHT, 0}};
  EXPECT_EQ(ElementsOf(twoBone->mp_Declarations[0]), expectedTwoBone);

  // Instances: a matrix block on stream 3 and a colour block on stream 1.
  const zev::VertexFormat* instanced = cache.Get(0x1 | 0x10000 | 0x40000);
  ASSERT_NE(instanced, nullptr);
  EXPECT_EQ(instanced->mu32_Strides[1], 64u);
  EXPECT_EQ(instanced->mu32_Strides[3], 48u);
  EXPECT_EQ(ElementsOf(instanced->mp_Declarations[0]).size(), 1u + 6u + 3u);
}

TEST_F(VertexFormatOnDevice, CacheKeepsOneRecordPerMaskAndRefusesMasksBeyondFourStreams) {
  zev::VertexFormatCache cache(zev::g_pGfxDevice);
  zev::VertexFormat* first = cache.Get(11);
  EXPECT_EQ(cache.Get(11), first);
  // Two masks that differ only in bits without layout get records of their own.
  zev::VertexFormat* other = cache.Get(11 | 0x100);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->mu8_VertexSize, first->mu8_VertexSize);
  // Masks that share a bucket are both found.
  uint32_t twin = 12;
  while (zev::VertexFormatCache::BucketOf(twin) != zev::VertexFormatCache::BucketOf(11)) ++twin;
  zev::VertexFormat* sharing = cache.Get(twin);
  EXPECT_EQ(cache.Get(11), first);
  EXPECT_EQ(cache.Get(twin), sharing);
  EXPECT_EQ(cache.RecordCount(), 3u);

  CoreLogCapture log;
  // Four counted streams past stream 0, and a counted stream landing on
  // the instance-matrix stream: both refused, nothing cached.
  const uint32_t tooMany = 0x1 | 0x100000 | 0x200000 | 0x400000 | 0x800000;
  const uint32_t onMatrix = 0x1 | 0x10000 | 0x100000 | 0x200000 | 0x400000;
  for (uint32_t mask : {tooMany, onMatrix}) {
    EXPECT_EQ(cache.Get(mask), nullptr) << std::hex << mask;
  }
  EXPECT_TRUE(log.Contains("more than four vertex streams"));
  EXPECT_EQ(cache.RecordCount(), 3u);
  // Three separate streams fit.
  EXPECT_NE(cache.Get(0x1 | 0x100000 | 0x200000 | 0x400000), nullptr);
}

TEST(VertexFormatPacking, NormalsTangentsAndBlendWeights) {
  EXPECT_EQ(zev::PackNormalRGB({1.0f, 0.0f, -1.0f}), 0x000080FFu);  // 255, 128, 0, 0
  EXPECT_EQ(zev::PackNormalRGBA({0.0f, 0.0f, 1.0f, -1.0f}), 0x00FF8080u);
  EXPECT_EQ(zev::PackNormalRGBA({0.0f, 0.0f, 1.0f, 0.0f}), 0xFFFF8080u);
  // Out of range components clamp.
  EXPECT_EQ(zev::PackNormalRGB({3.0f, -3.0f, 0.0f}), 0x008000FFu);
  const float quarters[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  EXPECT_EQ(zev::PackBlendWeights(quarters), 66u | (63u << 8) | (63u << 16) | (63u << 24));
  // The first weight is never read: the bytes always sum to 255.
  const float skewed[4] = {0.9f, 0.5f, 0.0f, 0.0f};
  const uint32_t packed = zev::PackBlendWeights(skewed);
  EXPECT_EQ((packed & 0xFF) + ((packed >> 8) & 0xFF), 255u);
  const float broken[4] = {0.0f, 1e30f, -1e30f, 0.0f};  // not representable: no byte
  EXPECT_EQ(zev::PackBlendWeights(broken) >> 8, 0u);
}

TEST(VertexFormatSwap, ReversesMultiByteValuesOnlyAndWorksInPlace) {
  // Position, UV0, colour, normal: 12 + 8 + 4 + 4 bytes.
  zev::VertexFormat format(0x1 | 0x2 | 0x8 | 0x10, nullptr);
  ASSERT_EQ(format.mu8_VertexSize, 28);
  std::vector<uint8_t> source(2 * 28 + 5);  // two whole vertices and a tail
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out(source.size(), 0xEE);
  format.SwapVertices(out.data(), source.data(), static_cast<uint32_t>(source.size()));
  for (size_t v = 0; v < 2; ++v) {
    const size_t base = v * 28;
    for (size_t word = 0; word < 5; ++word)  // three position floats, two UV floats
      for (size_t b = 0; b < 4; ++b) EXPECT_EQ(out[base + 4 * word + b], source[base + 4 * word + 3 - b]);
    for (size_t b = 20; b < 28; ++b) EXPECT_EQ(out[base + b], 0xEE) << "bytes are not written";
  }
  EXPECT_EQ(out[56], 0xEE) << "a partial vertex is left alone";
  std::vector<uint8_t> inPlace = source;
  format.SwapVertices(inPlace.data(), inPlace.data(), 28);
  format.SwapVertices(inPlace.data(), inPlace.data(), 28);
  EXPECT_EQ(inPlace, source);

  // Compact packed positions and UVs swap 16-bit values.
  zev::VertexFormat compact(0x803 | 0x4000, nullptr);
  const uint8_t vertex[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t swapped[12] = {};
  compact.SwapVertices(swapped, vertex, 12);
  const uint8_t expected[12] = {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11};
  EXPECT_EQ(std::memcmp(swapped, expected, 12), 0);
}

}  // namespace
}  // namespace zevcoretest
