// Texture-coordinate transform blocks: layout, evaluation and upload.
#include "device/uvtransform.h"

#include <cmath>
#include <cstring>

#include "device/graphicsdevice.h"
#include "device/shadermanager.h"

namespace zev {

namespace {


// Stands in for a layer without its own matrix and is the value Reset gives to a layer's matrix.
constexpr float kIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Fixed projection axes of axis selector 3.
constexpr float kAxisA[3] = {0.70710677f, -0.70710677f, 0.0f};
constexpr float kAxisB[3] = {0.57735026f, -0.57735026f, 0.57735026f};

// A 2D affine transform: u' = u*A + v*C + E, v' = u*B + v*D + F.
struct Affine2 {
  // A and B are what u contributes to u' and v', C and D what v contributes, so operations chain
  // as row vectors times matrices.
  float A, B, C, D, E, F;
};

// The pivot rotation shared by the rotation kinds.
Affine2 RotationAbout(float theta, float px, float py) {
  // The constant terms keep the pivot in place. A quarter turn about (0.5, 0.5) has c = 0 and s =
  // 1, giving offsets 0 and 1, so (u, v) becomes (v, 1 - u) and the pivot maps to itself.
  const float c = std::cos(theta), s = std::sin(theta);
  return {c, -s, s, c, px - c * px - s * py, py - c * py + s * px};
}

// Turns one operation record into an affine transform at time t. An unknown kind returns false and
// leaves out unwritten, so the caller must not use it then. Records are read up to element 7.
bool EvaluateOperation(uint8_t kind, const float* r, float t, Affine2* out) {
  switch (kind) {
    // Elements 2 and 3 blend between a fixed offset and a moving one: at 0 the offset is r[0] at
    // any time, at 1 it is r[0] * t.
    case kUVOpTranslation:
      *out = {1, 0, 0, 1, r[0] * (1.0f + (t - 1.0f) * r[2]), r[1] * (1.0f + (t - 1.0f) * r[3])};
      return true;
    case kUVOpScale: {
      const float k = 1.0f + (t - 1.0f) * r[6];
      // The offsets hold the pivot r[4], r[5] still: with a = 2 and pivot 0.5 the offset is -0.5,
      // and 0.5 maps back to 0.5.
      const float a = r[0] * k + r[2], d = r[1] * k + r[3];
      *out = {a, 0, 0, d, r[4] - a * r[4], r[5] - d * r[5]};
      return true;
    }
    case kUVOpRotation:
      *out = RotationAbout(r[0] * (1.0f + (t - 1.0f) * r[4]) + r[1], r[2], r[3]);
      return true;
    case kUVOpTileAnimation: {
      // Time advances in whole tiles, so the picture jumps instead of sliding. With r = {1, 16,
      // 1/16, 1/4, 1/4} and t = 5.5, n is 5, phase 0.3125 and w 1.25, which gives offsets 0.25 and
      // 0.75: column 1, one row down. A negative rate makes phase negative, and base adds r[1] so
      // that the count runs back from the last tile.
      const float n = std::trunc(r[0] * t);
      const float g = n * r[2];
      const float phase = g - std::trunc(g);
      const float base = r[0] < 0.0f ? r[1] : 0.0f;
      const float w = (r[1] * phase + base) * r[3];
      *out = {r[3], 0, 0, r[4], w - std::trunc(w), 1.0f - r[4] * std::trunc(w)};
      return true;
    }
    case kUVOpSinus:
      *out = {1, 0, 0, 1, r[0] * std::sin(r[2] * t), r[1] * std::sin(r[3] * t)};
      return true;
    // Swings about the pivot r[0], r[1] with amplitude r[3], rate r[4] and starting phase r[2].
    case kUVOpSinusRotation:
      *out = RotationAbout(r[3] * std::sin(r[4] * t + r[2]), r[0], r[1]);
      return true;
    case kUVOpSinusScale: {
      // The scale is the sine itself, not an addition to 1, so it passes through zero and mirrors
      // the image while negative.
      const float a = r[4] * std::sin(r[6] * t + r[2]), d = r[5] * std::sin(r[7] * t + r[3]);
      *out = {a, 0, 0, d, (1.0f - a) * r[0], (1.0f - d) * r[1]};
      return true;
    }
    case kUVOpRawRows:
      *out = {r[0], r[1], r[4], r[5], r[3], r[7]};
      return true;
    default:
      return false;
  }
}

// The result is written while the inputs are still being read, so out must not overlap a or b.
void Multiply4(const float a[4][4], const float b[4][4], float out[4][4]) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
      out[i][j] = sum;
    }
  }
}

void SetIdentityRows(float rows[2][4]) {
  const float identity[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
  std::memcpy(rows, identity, sizeof(identity));
}

}  // namespace

// ---- layers

float* UVTransformLayer::Matrix() {
  // Offsets count from the layer record itself, not from the block, so a block holds no absolute
  // addresses.
  if (mu16_MatrixOffset == kUVNoOffset) return nullptr;
  return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(this) + mu16_MatrixOffset);
}

const float* UVTransformLayer::Matrix() const { return const_cast<UVTransformLayer*>(this)->Matrix(); }

float* UVTransformLayer::Operation(uint32_t j) {
  // A null result covers both a layer without operation storage and an index past its capacity.
  if (mu16_OperationOffset == kUVNoOffset || j >= mu8_Capacity) return nullptr;
  return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(this) + mu16_OperationOffset +
                                  j * UVTransformBlock::kOperationBytes);
}

const float* UVTransformLayer::Operation(uint32_t j) const {
  return const_cast<UVTransformLayer*>(this)->Operation(j);
}

// Folds the layer's operations into one 2D transform, then, for a planar layer, puts a projection
// in front of it so that the rows take a position instead of a texture coordinate. Each output row
// is meant for a dot product with (x, y, z, 1). Planar layers also get mf_Planar refreshed, which
// the upload functions send afterwards.
void UVTransformLayer::Compute(float t, const float world[3][4], const float reference[4][4], float planarScale,
                               float rows[2][4]) {
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1, tx = 0, ty = 0;
  // Never past the kind bytes nor the records reserved for this layer.
  uint32_t count = mu8_ActiveOperations;
  if (count > kUVMaxOperations) count = kUVMaxOperations;
  if (count > mu8_Capacity) count = mu8_Capacity;
  for (uint32_t j = 0; j < count; ++j) {
    Affine2 op;
    const float* record = Operation(j);
    // A skipped operation leaves the transform gathered so far unchanged.
    if (!record || !EvaluateOperation(mu8_Kinds[j], record, t, &op)) continue;
    // Operations apply in index order. Scaling by 2 and then moving by 0.5 takes u = 0.25 to 1.0;
    // the other order would give 1.5. The temporaries are needed because each new value reads
    // several old ones.
    const float n00 = m00 * op.A + m01 * op.C, n01 = m00 * op.B + m01 * op.D;
    const float n10 = m10 * op.A + m11 * op.C, n11 = m10 * op.B + m11 * op.D;
    const float ntx = tx * op.A + ty * op.C + op.E, nty = tx * op.B + ty * op.D + op.F;
    m00 = n00, m01 = n01, m10 = n10, m11 = n11, tx = ntx, ty = nty;
  }

  const uint32_t planar = PlanarKind();
  // Kinds above the last known one count as not planar. This path leaves mf_Planar as it was, so
  // the upload functions use the same range test before sending it.
  if (planar == kUVPlanarNone || planar > kUVPlanarIdentity) {
    const float result[2][4] = {{m00, m10, 0, tx}, {m01, m11, 0, ty}};
    std::memcpy(rows, result, sizeof(result));
    return;
  }

  // The source matrix of the projection.
  float w[4][4] = {};
  // The world matrix comes as three rows with the translation in column 3; it is transposed here
  // into a row-vector matrix with the translation in row 3.
  for (int k = 0; k < 3; ++k) {
    for (int r = 0; r < 3; ++r) w[k][r] = world[r][k];
  }
  for (int r = 0; r < 3; ++r) w[3][r] = world[r][3];
  w[3][3] = 1.0f;
  float s[4][4];
  const float* own = Matrix();
  switch (planar) {
    case kUVPlanarOwnMatrix:
      std::memcpy(s, own ? own : kIdentity4, sizeof(s));
      break;
    case kUVPlanarWorldReference:
      // With row vectors the left factor acts first: world, then reference.
      Multiply4(w, reference, s);
      break;
    case kUVPlanarWorld:
      std::memcpy(s, w, sizeof(s));
      break;
    default:
      std::memcpy(s, kIdentity4, sizeof(s));
      break;
  }
  mf_Planar[0] = s[0][0], mf_Planar[1] = s[1][0], mf_Planar[2] = s[2][0], mf_Planar[3] = 1.0f;

  const float scale = planar == kUVPlanarWorldReference ? planarScale : 1.0f;
  float p[4][4] = {};
  const uint32_t selector = AxisSelector();
  if (selector < 3) {
    // The selector names the source column to drop; the other two become u and v.
    static constexpr uint32_t kPairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    UVTransform_PlaneProjection(s, kPairs[selector][0], kPairs[selector][1], scale, p);
  } else {
    // The fixed axes run down the source's columns for the axis rows and
    // along its translation row.
    for (int i = 0; i < 3; ++i) {
      float sa = 0, sb = 0;
      for (int k = 0; k < 3; ++k) sa += kAxisA[k] * s[k][i], sb += kAxisB[k] * s[k][i];
      p[i][0] = scale * sa;
      p[i][1] = scale * sb;
    }
    float sa = 0, sb = 0;
    for (int k = 0; k < 3; ++k) sa += kAxisA[k] * s[3][k], sb += kAxisB[k] * s[3][k];
    p[3][0] = scale * sa;
    p[3][1] = scale * sb;
    p[3][3] = 1.0f;
  }
  // The translation sits in the fourth element, which the projection's last row picks up through
  // its 1; in the third it would be lost.
  const float ownRows[2][4] = {{m00, m10, 0, tx}, {m01, m11, 0, ty}};
  UVTransform_ProjectRows(p, ownRows, rows);
}

// ---- blocks

uint32_t UVTransformBlock::GetSize(uint32_t count, const UVTransformLayerDesc* descs) {
  // Must add up the same layout that Init lays out: the layer records together, then each layer's
  // matrices followed by its operations. Capacity is cut to a byte here because the layer stores
  // it in one.
  if (count == 0 || !descs) return 0;
  uint32_t size = kLayerRecordOffset + sizeof(UVTransformLayer) * count;
  for (uint32_t i = 0; i < count; ++i) {
    size += kMatrixBytes * descs[i].mu32_MatrixCount + kOperationBytes * (descs[i].mu32_OperationCapacity & 0xFFu);
  }
  return size;
}

// Lays out a block in memory the caller provides, which must hold at least GetSize bytes. The
// layer count must fit in a byte and each stored offset in 16 bits, and descs must have count
// entries.
UVTransformBlock* UVTransformBlock::Init(UVTransformBlock* block, uint32_t count, const UVTransformLayerDesc* descs) {
  if (!block) return nullptr;
  block->mu8_LayerCount = static_cast<uint8_t>(count);
  block->mu8_Flags &= 0x07;  // bits 16-18 of the header word stay
  block->mu8_Zero = 0;
  // Layer() reads both the layer count and this offset, so they have to be set before the loop
  // below.
  block->mu16_LayerOffset = kLayerRecordOffset;
  uint32_t running = kLayerRecordOffset + sizeof(UVTransformLayer) * count;
  for (uint32_t i = 0; i < count; ++i) {
    UVTransformLayer* layer = block->Layer(i);
    const uint32_t at = kLayerRecordOffset + sizeof(UVTransformLayer) * i;
    const uint32_t capacity = descs[i].mu32_OperationCapacity & 0xFFu;
    const uint32_t matrices = descs[i].mu32_MatrixCount;
    layer->mu8_Capacity = static_cast<uint8_t>(capacity);
    layer->mu8_Mode = layer->mu8_Parameter = 0;
    // Measured from this layer's own record: for the first of two layers, a matrix starts two
    // layer records further on.
    layer->mu16_MatrixOffset = matrices ? static_cast<uint16_t>(running - at) : kUVNoOffset;
    layer->mu16_OperationOffset = capacity ? static_cast<uint16_t>(running + kMatrixBytes * matrices - at) : kUVNoOffset;
    running += kMatrixBytes * matrices + kOperationBytes * capacity;
  }
  // Comes last because Reset finds the matrices and operations through the offsets and capacities
  // just stored.
  block->Reset();
  return block;
}

UVTransformLayer* UVTransformBlock::Layer(uint32_t i) {
  if (i >= mu8_LayerCount) return nullptr;
  return reinterpret_cast<UVTransformLayer*>(reinterpret_cast<uint8_t*>(this) + mu16_LayerOffset) + i;
}

const UVTransformLayer* UVTransformBlock::Layer(uint32_t i) const {
  return const_cast<UVTransformBlock*>(this)->Layer(i);
}

// Clears the contents but keeps the layout, so the block can be filled again without Init. It
// leaves mu8_Flags alone; UpdateActiveFlag recomputes the active bit.
void UVTransformBlock::Reset() {
  mu8_ActiveLayers = 0;
  for (uint32_t i = 0; i < mu8_LayerCount; ++i) {
    UVTransformLayer* layer = Layer(i);
    if (float* matrix = layer->Matrix()) std::memcpy(matrix, kIdentity4, sizeof(kIdentity4));
    std::memset(layer->mf_Planar, 0, sizeof(layer->mf_Planar));
    std::memset(layer->mu8_Kinds, 0, sizeof(layer->mu8_Kinds));
    layer->mu8_ActiveOperations = layer->mu8_Mode = layer->mu8_Parameter = 0;
    if (float* ops = layer->Operation(0)) std::memset(ops, 0, kOperationBytes * layer->mu8_Capacity);
  }
}

// Has to run again after a change to the active layers, their operation counts or planar kinds, as
// the flag is not derived on the fly. One layer with an operation or a planar kind is enough to
// set it.
void UVTransformBlock::UpdateActiveFlag() {
  mu8_Flags &= static_cast<uint8_t>(~kActiveFlag);
  const uint32_t count = mu8_ActiveLayers < mu8_LayerCount ? mu8_ActiveLayers : mu8_LayerCount;
  for (uint32_t i = 0; i < count; ++i) {
    const UVTransformLayer* layer = Layer(i);
    if (layer->mu8_ActiveOperations != 0 || layer->PlanarKind() != 0) {
      mu8_Flags |= kActiveFlag;
      return;
    }
  }
}

// Sends the planar vector and the rows of three layers as one run of seven registers: slot 0 is
// the vector, and layer i has slots 1 + 2i and 2 + 2i. Returns the shader define bits for the
// planar layers, or 0 without a device.
uint64_t UVTransformBlock::Upload(GraphicsDevice* device, const float world[3][4], const float reference[4][4],
                                  float planarScale) {
  if (!device) return 0;
  // Evaluated in place in the staging slots the upload sends.
  float(*slots)[4] = &device->VertexStaging().m_Values[kUVPlanarRegister];
  bool planar[kUVUploadLayers] = {false, false, false};
  bool planarSeen = false;
  uint32_t layers = 0;
  if (IsActive()) {
    layers = mu8_ActiveLayers;
    if (layers > mu8_LayerCount) layers = mu8_LayerCount;
    if (layers > kUVUploadLayers) layers = kUVUploadLayers;
    for (uint32_t i = 0; i < layers; ++i) {
      UVTransformLayer* layer = Layer(i);
      layer->Compute(device->GetShaderTime(), world, reference, planarScale, &slots[1 + 2 * i]);
      planar[i] = layer->PlanarKind() != kUVPlanarNone && layer->PlanarKind() <= kUVPlanarIdentity;
      // There is a single planar register, so the first planar layer supplies it and later ones do
      // not overwrite it.
      if (planar[i] && !planarSeen) {
        std::memcpy(slots[0], layer->mf_Planar, sizeof(layer->mf_Planar));
        planarSeen = true;
      }
    }
  } else {
    const float unit[4] = {1, 0, 0, 0};
    std::memcpy(slots[0], unit, sizeof(unit));
  }
  // Layers not computed get identity rows, so their coordinates pass through unchanged instead of
  // using rows left from an earlier upload. In the inactive case layers is 0 and this covers all
  // three.
  for (uint32_t i = layers; i < kUVUploadLayers; ++i) SetIdentityRows(&slots[1 + 2 * i]);
  return UVTransform_UploadRegisters(device, kUVPlanarRegister, slots, 1 + 2 * kUVUploadLayers, planar,
                                     kUVUploadLayers);
}

uint64_t UVTransformBlock::UploadLayer(GraphicsDevice* device, uint32_t i, const float world[3][4],
                                       const float reference[4][4], float planarScale) {
  // Only the three uploaded layers have registers of their own.
  UVTransformLayer* layer = i < kUVUploadLayers ? Layer(i) : nullptr;
  if (!device || !layer) return 0;
  ConstantStaging& staging = device->VertexStaging();
  const uint32_t first = kUVFirstRowRegister + 2 * i;
  layer->Compute(device->GetShaderTime(), world, reference, planarScale, &staging.m_Values[first]);
  bool projected[kUVUploadLayers] = {false, false, false};
  // The flag goes at the layer's own index because the define lookup goes by position.
  projected[i] = layer->PlanarKind() != kUVPlanarNone && layer->PlanarKind() <= kUVPlanarIdentity;
  const uint64_t defines =
      UVTransform_UploadRegisters(device, first, &staging.m_Values[first], 2, projected, kUVUploadLayers);
  if (!projected[i]) return 0;
  // The planar source vector goes up beside the rows; the staged upload
  // recorded stays the rows'.
  std::memcpy(staging.m_Values[kUVPlanarRegister], layer->mf_Planar, sizeof(layer->mf_Planar));
  device->SetVertexShaderConstants(kUVPlanarRegister, staging.m_Values[kUVPlanarRegister], 1);
  return defines;
}

// ---- the one upload and the shared projection rules

uint64_t UVTransform_UploadRegisters(GraphicsDevice* device, uint32_t first, const float (*values)[4], uint32_t count,
                                     const bool* projected, uint32_t layers) {
  // The run must end within the 256 vertex registers: first 250 with count 6 passes, count 7 sends
  // nothing. The defines are still returned in that case.
  if (device && count && first + count <= 256) {
    ConstantStaging& staging = device->VertexStaging();
    float(*slots)[4] = &staging.m_Values[first];
    // Callers that computed straight into the staging slots pass those slots, and memcpy must not
    // be given overlapping memory.
    if (values != slots) std::memcpy(slots, values, 16u * count);
    staging.mu32_Words[0] = first;
    staging.mu32_Words[1] = count;
    device->SetVertexShaderConstants(first, slots[0], count);
  }
  return projected && device ? UVTransform_PlanarDefines(*device, projected, layers) : 0;
}

void UVTransform_PlaneProjection(const float source[4][4], uint32_t a, uint32_t b, float scale, float out[4][4]) {
  for (int i = 0; i < 4; ++i) {
    out[i][0] = source[i][a] * scale;
    out[i][1] = source[i][b] * scale;
    out[i][2] = 0.0f;
    out[i][3] = i == 3 ? 1.0f : 0.0f;
  }
}

// Combines the projection with the layer's transform and transposes on the way. With an identity
// source, selector 0 and identity rows, the result is {0, 1, 0, 0} and {0, 0, 1, 0}, so u is y and
// v is z. out must not overlap rows.
void UVTransform_ProjectRows(const float projection[4][4], const float rows[2][4], float out[2][4]) {
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 4; ++i) {
      float sum = 0.0f;
      for (int j = 0; j < 4; ++j) sum += projection[i][j] * rows[k][j];
      out[k][i] = sum;
    }
  }
}

// ---- the planar defines

void UVTransform_FindPlanarDefines(GraphicsDevice& device, const ShaderManager* manager) {
  if (!manager) return;
  // The names are looked up here and the masks kept in the device, so each upload only combines
  // bits.
  device.SetPlanarMasks(manager->FindDefine(ShaderManager::kGlobalEffect, "USE_PLANAR1"),
                        manager->FindDefine(ShaderManager::kGlobalEffect, "USE_PLANAR2"));
}

uint64_t UVTransform_PlanarDefines(const GraphicsDevice& device, const bool* projected, uint32_t count) {
  uint64_t mask = 0;
  // Only two defines exist, so a planar third layer adds no bit: {true, false, true} yields just
  // the first mask.
  for (uint32_t i = 0; i < count && i < 2; ++i)
    if (projected[i]) mask |= device.PlanarMask(i);
  return mask;
}

}  // namespace zev
