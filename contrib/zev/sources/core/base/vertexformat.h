#pragma once
// Vertex formats: a 32-bit mask of vertex attributes names one layout. The
// format cache keeps one record per mask ever asked for, with the byte
// offset of every stream-0 attribute, the stride of each of the four vertex
// streams and four declaration variants over the same layout. Also the
// packers that turn normals, tangents and skin weights into vertex words.
#include <cstdint>

#include "device/vertexdeclaration.h"
#include "kernel/math/vector.h"

namespace zev {

class GraphicsDevice;
class VertexFormatCache;

namespace vertexbits {
constexpr uint32_t kPosition = 0x1;
constexpr uint32_t kUV0 = 0x2;
constexpr uint32_t kUV1 = 0x4;
constexpr uint32_t kColor0 = 0x8;
constexpr uint32_t kNormal = 0x10;
constexpr uint32_t kTangent = 0x20;
constexpr uint32_t kSkin = 0x40;
constexpr uint32_t kExtraBlock = 0x80;
constexpr uint32_t kUV5 = 0x200;
constexpr uint32_t kUV6 = 0x400;
constexpr uint32_t kCompact = 0x800;
constexpr uint32_t kColor0Stream = 0x1000;
constexpr uint32_t kColor1Stream = 0x2000;
constexpr uint32_t kPackedPosition = 0x4000;
constexpr uint32_t kColor1 = 0x8000;
constexpr uint32_t kInstanceMatrix = 0x10000;
constexpr uint32_t kShortUV4 = 0x20000;
constexpr uint32_t kInstanceColours = 0x40000;
constexpr uint32_t kInstanceBlock = 0x80000;
constexpr uint32_t kPositionStream = 0x100000;
constexpr uint32_t kNormalStream = 0x200000;
constexpr uint32_t kTangentStream = 0x400000;
constexpr uint32_t kColor0Stream2 = 0x800000;
constexpr uint32_t kColor1Stream2 = 0x1000000;
constexpr uint32_t kUV0Stream = 0x2000000;
constexpr uint32_t kUV1Stream = 0x4000000;
constexpr uint32_t kWeightsStream = 0x8000000;
constexpr uint32_t kWeightsStream2 = 0x10000000;
constexpr uint32_t kPackedSkinWords = 0x20000000;
constexpr uint32_t kTwoBoneSkin = 0x40000000;
}  // namespace vertexbits

class VertexFormat {
 public:
  static constexpr uint32_t kVariants = 4;
  static constexpr uint32_t kStreams = 4;
  static constexpr uint32_t kVariantMasks[kVariants] = {0xFFFFFFFFu, 0x621D4A43u, 0x67FDFA7Fu, 0x679DFA4Fu};

  // Builds the four variants; IsValid tells whether the mask fits the four
  // streams.
  VertexFormat(uint32_t mask, VertexFormatCache* cache);
  virtual ~VertexFormat();
  VertexFormat(const VertexFormat&) = delete;
  VertexFormat& operator=(const VertexFormat&) = delete;

  // Reverses the byte order of the multi-byte attribute values of whole
  // vertices (byteCount / vertex size of them); the buffers may be the same.
  virtual void SwapVertices(void* destination, const void* source, uint32_t byteCount) const;

  // Masks whose separate streams would need a stream above 3, or that put
  // a counted stream on the instance-matrix stream, cannot be laid out.
  static bool FitsStreams(uint32_t mask);
  bool IsValid() const { return mb_Valid; }
  // Rebuilds one declaration variant (0-3) from the mask.
  void BuildDeclaration(uint32_t variant);

  uint32_t flags;
  uint8_t mu8_VertexSize = 0;
  uint8_t mu8_PositionOffset = 0;
  uint8_t mu8_NormalOffset = 0;
  uint8_t mu8_TangentOffset = 0;
  uint8_t mu8_Color0Offset = 0;
  uint8_t mu8_Color1Offset = 0;
  uint8_t mu8_UV0Offset = 0;
  uint8_t mu8_UV1Offset = 0;
  uint8_t mu8_WeightsOffset = 0;
  uint8_t mu8_SkinWordOffset = 0;
  uint8_t mu8_ExtraOffset = 0;
  uint8_t mu8_UV5Offset = 0;
  uint8_t mu8_UV6Offset = 0;
  uint8_t mu8_PackedSkinOffset = 0;
  VertexFormat* mp_Next = nullptr;
  VertexFormatCache* mp_Cache;
  uint32_t mu32_Strides[kStreams] = {};
  VertexDeclaration* mp_Declarations[kVariants] = {};

 private:
  bool mb_Valid = false;
};

class VertexFormatCache {
 public:
  static constexpr uint32_t kBuckets = 31;

  // The records' declarations are built on device (none without one).
  explicit VertexFormatCache(GraphicsDevice* device) : mp_Device(device) {}
  virtual ~VertexFormatCache();
  VertexFormatCache(const VertexFormatCache&) = delete;
  VertexFormatCache& operator=(const VertexFormatCache&) = delete;

  // The record of exactly this mask, made on first request. Null (logged)
  // for a mask that does not fit the four streams or when no record can be
  // made; nothing is cached then, so a later request tries again.
  virtual VertexFormat* Get(uint32_t mask);
  virtual VertexFormat* Create(uint32_t mask);

  static uint32_t BucketOf(uint32_t mask) { return (mask * 214013u + 2531011u) % kBuckets; }
  uint32_t RecordCount() const;
  GraphicsDevice* GetDevice() const { return mp_Device; }

 private:
  GraphicsDevice* mp_Device;
  VertexFormat* mp_Buckets[kBuckets] = {};
};

// Normal and tangent bytes: each component c becomes round((c / 2 + 0.5) x
// 255); the RGBA form puts 255 in the fourth byte for w >= 0, else 0.
uint32_t PackNormalRGB(const mth::Vector3& normal);
uint32_t PackNormalRGBA(const mth::Vector4& tangent);
// Byte skin weights: bytes 1-3 are w1-w3 x 255 truncated, byte 0 the
// remainder to 255 (w0 is not read), so the four bytes always sum to 255.
uint32_t PackBlendWeights(const float weights[4]);

}  // namespace zev
