#pragma once
// Texture-coordinate transform blocks: per texture layer a short list of
// animated 2D operations (scroll, scale, rotate, tile sheets, wobble) and an
// optional planar projection from the vertex position. A block is one packed
// region inside its draw material, addressed by 16-bit offsets; at draw time
// it is evaluated against the global animation time and uploaded as vertex
// constants (register 46 the planar source vector, 47 + 2i and 48 + 2i the
// two rows of layer i).
#include <cstdint>

namespace zev {

class ShaderManager;

// Input of block creation: one per layer.
struct UVTransformLayerDesc {
  uint32_t mu32_OperationCapacity;
  uint32_t mu32_MatrixCount;  // 1 when the layer has a planar mapping, else 0
};

// Operation kinds of a layer's operation slots.
enum UVOperationKind : uint8_t {
  kUVOpNone = 0,
  kUVOpTranslation = 1,
  kUVOpScale = 2,
  kUVOpRotation = 3,
  kUVOpTileAnimation = 4,
  kUVOpSinus = 5,
  kUVOpSinusRotation = 6,
  kUVOpSinusScale = 7,
  kUVOpRawRows = 8,
};

// Planar kinds (bits 0-3 of the mapping mode).
enum UVPlanarKind : uint8_t {
  kUVPlanarNone = 0,
  kUVPlanarOwnMatrix = 1,
  kUVPlanarWorldReference = 2,
  kUVPlanarWorld = 3,
  kUVPlanarIdentity = 4,
};

constexpr uint32_t kUVMaxOperations = 8;
constexpr uint32_t kUVUploadLayers = 3;
constexpr uint32_t kUVPlanarRegister = 46;
constexpr uint32_t kUVFirstRowRegister = 47;
constexpr uint16_t kUVNoOffset = 0xFFFF;

struct UVTransformLayer {
  float mf_Planar[4];
  uint8_t mu8_Kinds[kUVMaxOperations];
  uint8_t mu8_Capacity;
  uint8_t mu8_ActiveOperations;
  uint8_t mu8_Mode;  // bits 0-3 planar kind, bits 4-5 axis selector
  uint8_t mu8_Parameter;
  uint16_t mu16_MatrixOffset;     // from this record; kUVNoOffset without a matrix
  uint16_t mu16_OperationOffset;  // from this record; kUVNoOffset without operations

  uint32_t PlanarKind() const { return mu8_Mode & 0xFu; }
  uint32_t AxisSelector() const { return (mu8_Mode >> 4) & 0x3u; }
  void SetMode(uint32_t planarKind, uint32_t selector) {
    mu8_Mode = static_cast<uint8_t>((planarKind & 0xFu) | ((selector & 0x3u) << 4));
  }
  // The 4x4 matrix (row-major), null when the layer has none.
  float* Matrix();
  const float* Matrix() const;
  // Operation record j (eight floats), null beyond the capacity.
  float* Operation(uint32_t j);
  const float* Operation(uint32_t j) const;

  // Evaluates the operations at time t into two float4 rows; a planar layer
  // also writes its planar source vector. world holds three rows (the first
  // three columns of the object's matrix, transposed); reference is 4x4.
  void Compute(float t, const float world[3][4], const float reference[4][4], float planarScale, float rows[2][4]);
};
static_assert(sizeof(UVTransformLayer) == 32, "layer records are 32 bytes");

struct UVTransformBlock {
  static constexpr uint8_t kActiveFlag = 0x04;  // in mu8_Flags
  static constexpr uint16_t kLayerRecordOffset = 16;
  static constexpr uint32_t kMatrixBytes = 64;
  static constexpr uint32_t kOperationBytes = 32;

  uint8_t mu8_ActiveLayers;
  uint8_t mu8_LayerCount;
  uint8_t mu8_Flags;
  uint8_t mu8_Zero;
  uint16_t mu16_LayerOffset;
  uint8_t mu8_Reserved[10];

  // Bytes needed for n layer descriptions (0 for no layers).
  static uint32_t GetSize(uint32_t count, const UVTransformLayerDesc* descs);
  // Lays the block out in place over GetSize bytes and resets it; null for a
  // null block.
  static UVTransformBlock* Init(UVTransformBlock* block, uint32_t count, const UVTransformLayerDesc* descs);

  void Reset();
  void UpdateActiveFlag();
  void Update() { UpdateActiveFlag(); }
  bool IsActive() const { return (mu8_Flags & kActiveFlag) != 0; }
  UVTransformLayer* Layer(uint32_t i);
  const UVTransformLayer* Layer(uint32_t i) const;

  // Evaluates the active layers and uploads registers 46 to 52 on the
  // device; returns the planar defines the shader needs (0 without a device).
  uint64_t Upload(GraphicsDevice* device, const float world[3][4], const float reference[4][4], float planarScale);
  // Evaluates layer i alone and uploads its two rows (and for a planar layer
  // register 46); returns the planar define of layer i or 0.
  uint64_t UploadLayer(GraphicsDevice* device, uint32_t i, const float world[3][4], const float reference[4][4],
                       float planarScale);
};
static_assert(sizeof(UVTransformBlock) == 16, "the block header is 16 bytes");

class GraphicsDevice;

// The one upload of texture-coordinate registers, whoever evaluated the
// rows: count float4 values from register first (46 the planar source
// vector, 47 + 2i and 48 + 2i the rows of layer i) are assembled in the
// device's vertex staging block, recorded there (first register, count)
// and sent in one call; nothing is sent without a device or a count.
// Returns the planar defines of the projected layers (projected[i] for
// layer i, layers flags; null: none).
uint64_t UVTransform_UploadRegisters(GraphicsDevice* device, uint32_t first, const float (*values)[4], uint32_t count,
                                     const bool* projected, uint32_t layers);

// The rules every layer record evaluates its projection with. A planar
// projection onto columns a and b of the source frame: row i of out is
// (S[i][a] * scale, S[i][b] * scale, 0, 0), the translation row ends in 1.
void UVTransform_PlaneProjection(const float source[4][4], uint32_t a, uint32_t b, float scale, float out[4][4]);
// The rows of a projected layer: the projection takes a point to
// (u, v, 0, 1), which the layer's own rows then map (out = the first two
// columns of projection x the rows' matrix).
void UVTransform_ProjectRows(const float projection[4][4], const float rows[2][4], float out[2][4]);

// Looks up the planar permutation defines in the global define tables of
// shaders and keeps them on the device that draws with them.
void UVTransform_FindPlanarDefines(GraphicsDevice& device, const ShaderManager* shaders);
// The defines a draw on device needs for its projected layers (count
// flags): the device's planar defines of layers 0 and 1; later layers
// switch on none. Every uploader of layer rows takes its defines from here.
uint64_t UVTransform_PlanarDefines(const GraphicsDevice& device, const bool* projected, uint32_t count);

}  // namespace zev
