/*
 * Lays out vertices from an attribute mask and keeps one record per mask. VertexFormatCache::Get
 * searches a bucket chain and, on a miss, checks the mask with FitsStreams and creates a record,
 * whose constructor runs BuildDeclaration for each variant. BuildDeclaration walks the attributes
 * in one fixed order from the full mask, so offsets and strides agree between variants and only
 * the declared elements differ. SwapVertices relies on those offsets and has to mirror the same
 * sizes and types. The packing functions at the end use none of this state.
 */
#include "core/base/vertexformat.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "device/graphicsdevice.h"
#include "kernel/app/log.h"

namespace zev {

using namespace vertexbits;

namespace {

using namespace elementtype;
namespace eu = elementusage;

// The separate streams that take the next stream number, in layout order.
constexpr uint32_t kCountedStreams[] = {kColor0Stream,  kColor1Stream,   kInstanceColours, kInstanceBlock, kPositionStream,
                                        kNormalStream,  kTangentStream,  kColor0Stream2,   kColor1Stream2, kUV0Stream,
                                        kUV1Stream,     kWeightsStream,  kWeightsStream2};

// A fixed number, not the next free one: a mask with the instance matrix leaves only the numbers
// below it to the counted streams.
constexpr uint32_t kInstanceMatrixStream = 3;

// True when at least one of the bits is present, so an empty bit set gives false; BuildDeclaration
// passes 0 for "nothing suppresses this element".
bool Has(uint32_t mask, uint32_t bits) { return (mask & bits) != 0; }
bool HasAll(uint32_t mask, uint32_t bits) { return (mask & bits) == bits; }

// Both bytes are read before either is written, which lets source and destination be the same
// buffer.
void Swap16(uint8_t* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t a = source[2 * i];
    const uint8_t b = source[2 * i + 1];
    destination[2 * i] = b;
    destination[2 * i + 1] = a;
  }
}

// The value goes through a local copy, so swapping in place does not overwrite bytes still to be
// read.
void Swap32(uint8_t* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t v[4];
    std::memcpy(v, source + 4 * i, 4);
    for (uint32_t k = 0; k < 4; ++k) destination[4 * i + k] = v[3 - k];
  }
}

// Maps -1..1 to 0..255, rounding to nearest and clamping outside that range: -1 gives 0, 0 gives
// 128 (127.5 + 0.5 floored) and 1 gives 255.
uint32_t NormalByte(float c) {
  const float v = std::floor((c * 0.5f + 0.5f) * 255.0f + 0.5f);
  if (!(v > 0.0f)) return 0;  // NaN as well
  return v >= 255.0f ? 255u : static_cast<uint32_t>(v);
}

}  // namespace

// ---- the record

VertexFormat::VertexFormat(uint32_t mask, VertexFormatCache* cache) : flags(mask), mp_Cache(cache) {
  // A mask that does not fit leaves the record with null declarations, zero strides and a zero
  // vertex size.
  mb_Valid = FitsStreams(mask);
  if (!mb_Valid) return;
  for (uint32_t variant = 0; variant < kVariants; ++variant) BuildDeclaration(variant);
}

VertexFormat::~VertexFormat() {
  for (uint32_t i = kVariants; i-- > 0;) {
    delete mp_Declarations[i];
    mp_Declarations[i] = nullptr;
  }
}

// Counts the stream numbers exactly as BuildDeclaration hands them out; a stream added there must
// be added to kCountedStreams too. Three counted streams fit alone, two beside kShortUV4 or the
// instance matrix, and one beside both.
bool VertexFormat::FitsStreams(uint32_t mask) {
  uint32_t stream = Has(mask, kShortUV4) ? 1 : 0;
  for (uint32_t bit : kCountedStreams) {
    if (!Has(mask, bit)) continue;
    ++stream;
    if (stream >= kStreams) return false;
    if (stream == kInstanceMatrixStream && Has(mask, kInstanceMatrix)) return false;
  }
  return true;
}

void VertexFormat::BuildDeclaration(uint32_t variant) {
  if (variant >= kVariants) return;
  // F, the full mask, decides the layout; K, the part this variant keeps, decides only which
  // attributes get an element. Mixing them up would give the variants different offsets for the
  // same vertex data.
  const uint32_t F = flags;
  const uint32_t K = F & kVariantMasks[variant];
  // A rebuild frees the previous declaration, so a pointer to it held elsewhere is no longer valid
  // after this.
  delete mp_Declarations[variant];
  auto* declaration = new (std::nothrow) VertexDeclaration();
  mp_Declarations[variant] = declaration;
  std::memset(mu32_Strides, 0, sizeof(mu32_Strides));
  if (!declaration) return;

  // Stream 0: every present attribute keeps its space, whether or not this
  // variant (or a separate stream) gives it an element.
  uint32_t a = 0;
  // An element is declared only if the variant keeps it and no separate stream in the full mask
  // supplies the same attribute. The caller advances the offset either way.
  auto element = [&](uint32_t bit, uint32_t suppressors, uint32_t offset, uint32_t type, uint32_t usage,
                     uint32_t index) {
    if (Has(K, bit) && !Has(F, suppressors)) declaration->AddElement(0, offset, type, usage, index);
  };
  const bool compact = Has(F, kCompact);
  // The order of these blocks is the vertex layout. For example, mask 0x13 (position, UV0, normal)
  // puts the position at 0, UV0 at 12 and the normal at 20, for a vertex of 24 bytes.
  if (Has(F, kPosition)) {
    mu8_PositionOffset = static_cast<uint8_t>(a);
    // The packed bit counts only together with kCompact; alone it leaves the position at three
    // floats.
    const bool packed = HasAll(F, kPackedPosition | kCompact);
    element(kPosition, kPositionStream, a, packed ? kShort4 : kFloat3, eu::kPosition, 0);
    a += packed ? 8 : 12;
  }
  if (Has(F, kUV0)) {
    mu8_UV0Offset = static_cast<uint8_t>(a);
    element(kUV0, kUV0Stream, a, compact ? kHalf2 : kFloat2, eu::kTexCoord, 0);
    a += compact ? 4 : 8;
  }
  if (Has(F, kUV1)) {
    mu8_UV1Offset = static_cast<uint8_t>(a);
    element(kUV1, kUV1Stream, a, compact ? kHalf2 : kFloat2, eu::kTexCoord, 1);
    a += compact ? 4 : 8;
  }
  if (Has(F, kColor0)) {
    mu8_Color0Offset = static_cast<uint8_t>(a);
    element(kColor0, kColor0Stream | kInstanceColours | kColor0Stream2, a, kUByte4N, eu::kColor, 0);
    a += 4;
  }
  if (Has(F, kColor1)) {
    mu8_Color1Offset = static_cast<uint8_t>(a);
    element(kColor1, kColor1Stream | kColor1Stream2, a, kUByte4N, eu::kColor, 1);
    a += 4;
  }
  if (Has(F, kNormal)) {
    mu8_NormalOffset = static_cast<uint8_t>(a);
    element(kNormal, kNormalStream, a, kUByte4N, eu::kNormal, 0);
    a += 4;
  }
  if (Has(F, kTangent)) {
    mu8_TangentOffset = static_cast<uint8_t>(a);
    element(kTangent, kTangentStream, a, kUByte4N, eu::kTangent, 0);
    a += 4;
  }
  // Takes precedence over kSkin: with both bits set only this four-byte form is laid out. One
  // element covers the whole word, and the skin word offset points at its upper two bytes.
  if (Has(F, kTwoBoneSkin)) {
    mu8_WeightsOffset = static_cast<uint8_t>(a);
    mu8_SkinWordOffset = static_cast<uint8_t>(a + 2);
    element(kTwoBoneSkin, 0, a, kUByte4, eu::kBlendWeight, 0);
    a += 4;
  } else if (Has(F, kSkin)) {
    mu8_WeightsOffset = static_cast<uint8_t>(a);
    element(kSkin, 0, a, compact ? kUByte4N : kFloat4, eu::kBlendWeight, 0);
    a += compact ? 4 : 16;
    mu8_SkinWordOffset = static_cast<uint8_t>(a);
    element(kSkin, 0, a, kUByte4, eu::kBlendWeight, 1);
    a += 4;
  }
  if (Has(F, kPackedSkinWords)) {
    mu8_PackedSkinOffset = static_cast<uint8_t>(a);
    element(kPackedSkinWords, 0, a, kUByte4N, eu::kBlendWeight, 0);
    element(kPackedSkinWords, 0, a + 4, kUByte4N, eu::kBlendWeight, 1);
    a += 8;
  }
  // Two float4 (32 bytes), a short4 (8) and a float4 (16) make the 56 bytes; SwapVertices repeats
  // this split.
  if (Has(F, kExtraBlock)) {
    mu8_ExtraOffset = static_cast<uint8_t>(a);
    element(kExtraBlock, 0, a, kFloat4, eu::kTexCoord, 0);
    element(kExtraBlock, 0, a + 16, kFloat4, eu::kTexCoord, 1);
    element(kExtraBlock, 0, a + 32, kShort4, eu::kTexCoord, 2);
    element(kExtraBlock, 0, a + 40, kFloat4, eu::kTexCoord, 3);
    a += 56;
  }
  if (Has(F, kUV5)) {
    mu8_UV5Offset = static_cast<uint8_t>(a);
    element(kUV5, 0, a, kFloat3, eu::kTexCoord, 5);
    a += 12;
  }
  if (Has(F, kUV6)) {
    mu8_UV6Offset = static_cast<uint8_t>(a);
    element(kUV6, 0, a, kFloat3, eu::kTexCoord, 6);
    a += 12;
  }
  // The largest mask reaches 152 bytes, so the size and every offset fit their byte fields. An
  // attribute added here must keep the total below 256.
  mu8_VertexSize = static_cast<uint8_t>(a);
  mu32_Strides[0] = a;

  // The separate streams.
  uint32_t s = 0;
  // The stride is recorded even when the variant declares nothing from the stream, because the
  // stream still takes its place in the layout.
  auto stream = [&](uint32_t bit, uint32_t number, uint32_t stride, auto addElements) {
    if (!Has(F, bit)) return;
    if (number < kStreams) mu32_Strides[number] = stride;
    if (Has(K, bit) && number < kStreams) addElements(number);
  };
  // The number advances on the full mask, not the variant's, so a stream keeps its number in each
  // variant.
  auto next = [&](uint32_t bit, uint32_t stride, auto addElements) {
    if (!Has(F, bit)) return;
    ++s;
    stream(bit, s, stride, addElements);
  };
  // Pinned to stream 1, which makes the first counted stream number 2.
  if (Has(F, kShortUV4)) {
    s = 1;
    stream(kShortUV4, 1, 4, [&](uint32_t n) { declaration->AddElement(n, 0, kShort2, eu::kTexCoord, 4); });
  }
  // With instance colours present, colour 0 comes from the instance stream instead, but this
  // stream still uses up a number.
  next(kColor0Stream, 4, [&](uint32_t n) {
    if (!Has(F, kInstanceColours)) declaration->AddElement(n, 0, kUByte4N, eu::kColor, 0);
  });
  next(kColor1Stream, 4, [&](uint32_t n) { declaration->AddElement(n, 0, kUByte4N, eu::kColor, 1); });
  // Goes through stream rather than next, so the running number does not move. The three rows take
  // position indices 13 to 15.
  stream(kInstanceMatrix, kInstanceMatrixStream, 48, [&](uint32_t n) {
    for (uint32_t row = 0; row < 3; ++row) declaration->AddElement(n, 16 * row, kFloat4, eu::kPosition, 13 + row);
  });
  auto instanceBlock = [&](uint32_t n, bool colour0) {
    declaration->AddElement(n, 0, kFloat4, eu::kTexCoord, 3);
    declaration->AddElement(n, 16, kFloat4, eu::kTexCoord, 4);
    declaration->AddElement(n, 32, kFloat4, eu::kTexCoord, 5);
    declaration->AddElement(n, 48, kFloat3, eu::kTexCoord, 7);
    // Colour 0 and colour 2 read the same four bytes, the last of the 64-byte instance record.
    if (colour0) declaration->AddElement(n, 60, kUByte4N, eu::kColor, 0);
    declaration->AddElement(n, 60, kUByte4N, eu::kColor, 2);
  };
  next(kInstanceColours, 64, [&](uint32_t n) { instanceBlock(n, true); });
  next(kInstanceBlock, 64, [&](uint32_t n) { instanceBlock(n, false); });
  next(kPositionStream, 12, [&](uint32_t n) { declaration->AddElement(n, 0, kFloat3, eu::kPosition, 0); });
  next(kNormalStream, 12, [&](uint32_t n) { declaration->AddElement(n, 0, kFloat3, eu::kNormal, 0); });
  next(kTangentStream, 16, [&](uint32_t n) { declaration->AddElement(n, 0, kFloat4, eu::kTangent, 0); });
  next(kColor0Stream2, 4, [&](uint32_t n) { declaration->AddElement(n, 0, kUByte4N, eu::kColor, 0); });
  next(kColor1Stream2, 4, [&](uint32_t n) { declaration->AddElement(n, 0, kUByte4N, eu::kColor, 1); });
  next(kUV0Stream, 8, [&](uint32_t n) { declaration->AddElement(n, 0, kFloat2, eu::kTexCoord, 0); });
  next(kUV1Stream, 8, [&](uint32_t n) { declaration->AddElement(n, 0, kFloat2, eu::kTexCoord, 1); });
  next(kWeightsStream, 8, [&](uint32_t n) { declaration->AddElement(n, 0, kHalf4, eu::kBlendWeight, 0); });
  next(kWeightsStream2, 8, [&](uint32_t n) { declaration->AddElement(n, 0, kHalf4, eu::kBlendWeight, 1); });

  // The declaration carries the mask and the four stride bytes.
  declaration->mu32_Words[0] |= F;
  // One byte per stream, stream 0 lowest: strides of 24, 12, 0 and 0 give 0x00000C18.
  declaration->mu32_Words[1] = (mu32_Strides[0] & 0xFF) | ((mu32_Strides[1] & 0xFF) << 8) |
                               ((mu32_Strides[2] & 0xFF) << 16) | ((mu32_Strides[3] & 0xFF) << 24);
  declaration->mu32_Stride = mu32_Strides[0];
  declaration->Build(mp_Cache ? mp_Cache->GetDevice() : nullptr);
}

void VertexFormat::SwapVertices(void* destination, const void* source, uint32_t byteCount) const {
  // A zero vertex size comes from an invalid mask or one without stream-0 attributes; returning
  // here also avoids dividing by it.
  if (!mu8_VertexSize || !destination || !source) return;
  // A trailing partial vertex is left alone: 50 bytes of 24-byte vertices swap two.
  const uint32_t n = byteCount / mu8_VertexSize;
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  const uint32_t F = flags;
  const bool compact = Has(F, kCompact);
  // Only multi-byte values are written. Colours, normals, tangents and the other byte-wise
  // attributes are not copied, so a separate destination must already hold them.
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t base = v * mu8_VertexSize;
    auto at = [&](uint32_t offset) { return base + offset; };
    if (Has(F, kPosition)) {
      if (HasAll(F, kPackedPosition | kCompact))
        Swap16(out + at(mu8_PositionOffset), in + at(mu8_PositionOffset), 4);
      else
        Swap32(out + at(mu8_PositionOffset), in + at(mu8_PositionOffset), 3);
    }
    for (const auto& uv : {std::pair<uint32_t, uint8_t>{kUV0, mu8_UV0Offset}, {kUV1, mu8_UV1Offset}}) {
      if (!Has(F, uv.first)) continue;
      if (compact)
        Swap16(out + at(uv.second), in + at(uv.second), 2);
      else
        Swap32(out + at(uv.second), in + at(uv.second), 2);
    }
    // Only the four-float form needs swapping; the compact and two-bone weights are single bytes,
    // as is the skin word.
    if (Has(F, kSkin) && !Has(F, kTwoBoneSkin) && !compact)
      Swap32(out + at(mu8_WeightsOffset), in + at(mu8_WeightsOffset), 4);
    if (Has(F, kExtraBlock)) {
      const uint32_t e = at(mu8_ExtraOffset);
      Swap32(out + e, in + e, 8);
      Swap16(out + e + 32, in + e + 32, 4);
      Swap32(out + e + 40, in + e + 40, 4);
    }
    if (Has(F, kUV5)) Swap32(out + at(mu8_UV5Offset), in + at(mu8_UV5Offset), 3);
    if (Has(F, kUV6)) Swap32(out + at(mu8_UV6Offset), in + at(mu8_UV6Offset), 3);
  }
}

// ---- the cache

VertexFormatCache::~VertexFormatCache() {
  for (VertexFormat*& head : mp_Buckets) {
    while (head) {
      // The link is read before the record that holds it is deleted.
      VertexFormat* next = head->mp_Next;
      delete head;
      head = next;
    }
  }
}

VertexFormat* VertexFormatCache::Get(uint32_t mask) {
  // The hash only picks a chain, and the full mask is compared within it. Mask 0x13 falls in
  // bucket 24: (19 x 214013 + 2531011) mod 31.
  const uint32_t bucket = BucketOf(mask);
  for (VertexFormat* record = mp_Buckets[bucket]; record; record = record->mp_Next)
    if (record->flags == mask) return record;
  // Checked before Create, so a mask that cannot be laid out never costs an allocation.
  if (!VertexFormat::FitsStreams(mask)) {
    APP_Log("Vertex format 0x%08X needs more than four vertex streams: refused", mask);
    return nullptr;
  }
  VertexFormat* record = Create(mask);
  if (!record) {
    APP_Log("Vertex format 0x%08X: out of memory", mask);
    return nullptr;
  }
  // Linked at the head without a lock, so calls on one cache must not overlap. The cache owns the
  // record from here and deletes it in its destructor.
  record->mp_Next = mp_Buckets[bucket];
  mp_Buckets[bucket] = record;
  return record;
}

// The record comes back unlinked; Get puts it in its bucket. It keeps this cache's pointer to
// reach the device when declarations are built.
VertexFormat* VertexFormatCache::Create(uint32_t mask) { return new (std::nothrow) VertexFormat(mask, this); }

uint32_t VertexFormatCache::RecordCount() const {
  uint32_t count = 0;
  for (const VertexFormat* head : mp_Buckets)
    for (const VertexFormat* record = head; record; record = record->mp_Next) ++count;
  return count;
}

// ---- packers

uint32_t PackNormalRGB(const mth::Vector3& normal) {
  // The top byte stays 0: the normal (0, 0, 1) packs to 0x00FF8080.
  return NormalByte(normal.x) | (NormalByte(normal.y) << 8) | (NormalByte(normal.z) << 16);
}

uint32_t PackNormalRGBA(const mth::Vector4& tangent) {
  // A w of 0 or 1 gives 255 and -1 gives 0; NaN fails the comparison and gives 0. A negative w too
  // small to change 0.5 in float arithmetic counts as 0.
  const uint32_t handedness = tangent.w * 0.5f + 0.5f >= 0.5f ? 255u : 0u;
  return NormalByte(tangent.x) | (NormalByte(tangent.y) << 8) | (NormalByte(tangent.z) << 16) | (handedness << 24);
}

uint32_t PackBlendWeights(const float weights[4]) {
  uint32_t bytes[4] = {0, 0, 0, 0};
  uint32_t sum = 0;
  for (uint32_t i = 1; i < 4; ++i) {
    // Truncated toward zero, then the low byte (as the packed word keeps it).
    const float scaled = weights[i] * 255.0f;
    // Converting a float outside the int32 range is undefined in C++, so such values become 0
    // instead.
    const bool representable = scaled > -2147483648.0f && scaled < 2147483648.0f;  // NaN is not
    bytes[i] = representable ? static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFF : 0u;
    sum += bytes[i];
  }
  // Weights 0.5, 0.3, 0.2 and 0 give bytes 76, 51 and 0, so byte 0 becomes 128. The subtraction
  // wraps: byte 0 is the true remainder only while bytes 1 to 3 add up to at most 255.
  bytes[0] = (255u - sum) & 0xFF;
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
}

}  // namespace zev
