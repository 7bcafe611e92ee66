// Texture-coordinate transform blocks: layout, the operation kinds, their
// composition, planar projections and the uploaded registers.
#include "device/uvtransform.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/time/timer.h"
#include "support.h"

namespace zevtest {
namespace {

using namespace zev;

// Quarter turns use a rounded float pi, so their cosine comes out near 0 but not exactly 0; the
// comparisons therefore need a tolerance.
constexpr float kTol = 1e-5f;

// A block with the given layers in a zero-filled buffer of its exact size
// (plus guard bytes that must stay untouched).
struct BlockBuffer {
  // The buffer starts as 0xAB throughout, so the zeros and identity matrices read later come from
  // Init and not from fresh memory. `block` points into `bytes`: resizing the vector, or using a
  // copy after its source is gone, leaves it dangling.
  explicit BlockBuffer(std::vector<UVTransformLayerDesc> descs)
      : bytes(UVTransformBlock::GetSize(static_cast<uint32_t>(descs.size()), descs.data()) + 64, 0xAB) {
    size = UVTransformBlock::GetSize(static_cast<uint32_t>(descs.size()), descs.data());
    block = UVTransformBlock::Init(reinterpret_cast<UVTransformBlock*>(bytes.data()),
                                   static_cast<uint32_t>(descs.size()), descs.data());
  }
  // Checks the 64 bytes after the block, which catches writes past its end but not reads.
  bool GuardIntact() const {
    for (size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != 0xAB) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
  UVTransformBlock* block = nullptr;
};

// The two matrices hold translation differently: the 3x4 world matrix in its last column, the 4x4
// reference matrix in its last row.
const float kWorldIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
const float kRefIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// Each row is multiplied with (x, y, z, 1), so column 3 is the translation. EXPECT lets one run
// report all eight elements.
void ExpectRows(const float rows[2][4], const float expected[2][4], const char* what) {
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(rows[r][c], expected[r][c], kTol) << what << " row " << r << " col " << c;
  }
}

// Puts an operation into a slot and raises the active count to cover it; the count is never
// lowered, so filling slot 2 first also activates slots 0 and 1. A record is 32 bytes, so at most
// eight values may be passed. The assertion leaves this helper only, not the calling test.
void SetOp(UVTransformLayer* layer, uint32_t slot, uint8_t kind, std::initializer_list<float> values) {
  layer->mu8_Kinds[slot] = kind;
  float* record = layer->Operation(slot);
  ASSERT_NE(record, nullptr);
  std::memset(record, 0, 32);
  int i = 0;
  for (float v : values) record[i++] = v;
  if (layer->mu8_ActiveOperations < slot + 1) layer->mu8_ActiveOperations = static_cast<uint8_t>(slot + 1);
}

TEST(UVTransformBlock, LayoutSizesAndResetClearEveryLayer) {
  EXPECT_EQ(UVTransformBlock::GetSize(0, nullptr), 0u);
  const UVTransformLayerDesc one[] = {{2, 1}};
  // 16 bytes of header, 32 for the layer record, 64 for its matrix and 2 x 32 for the operations
  // make 176.
  EXPECT_EQ(UVTransformBlock::GetSize(1, one), 176u);
  EXPECT_EQ(UVTransformBlock::Init(nullptr, 1, one), nullptr);

  BlockBuffer buffer({{2, 1}, {0, 0}, {3, 0}});
  ASSERT_NE(buffer.block, nullptr);
  UVTransformBlock* block = buffer.block;
  EXPECT_EQ(buffer.size, 16u + 96u + 64u + 64u + 96u);
  EXPECT_EQ(block->mu8_LayerCount, 3u);
  EXPECT_EQ(block->mu8_ActiveLayers, 0u);
  EXPECT_EQ(block->mu16_LayerOffset, 16u);
  // Data areas follow the records in layer order, offsets from each record.
  EXPECT_EQ(block->Layer(0)->mu16_MatrixOffset, 112u - 16u);
  // The three 32-byte records end at 16 + 96 = 112, where layer 0's matrix starts; its operations
  // follow at 112 + 64 = 176. Subtracting the record's own position, 16, gives the stored offset.
  EXPECT_EQ(block->Layer(0)->mu16_OperationOffset, 176u - 16u);
  EXPECT_EQ(block->Layer(1)->mu16_MatrixOffset, kUVNoOffset);
  EXPECT_EQ(block->Layer(1)->mu16_OperationOffset, kUVNoOffset);
  EXPECT_EQ(block->Layer(2)->mu16_MatrixOffset, kUVNoOffset);
  // Layer 2's record is at 16 + 2 x 32 = 80. Its operations start after layer 0's two, at 176 + 64
  // = 240, as layer 1 has no data area.
  EXPECT_EQ(block->Layer(2)->mu16_OperationOffset, 240u - 80u);
  EXPECT_EQ(block->Layer(3), nullptr);
  EXPECT_EQ(block->Layer(2)->Operation(3), nullptr);
  EXPECT_EQ(block->Layer(0)->Matrix()[5], 1.0f);
  EXPECT_EQ(block->Layer(0)->Matrix()[1], 0.0f);
  EXPECT_TRUE(buffer.GuardIntact());

  // Fill, then reset: everything goes back, the guard stays.
  block->mu8_ActiveLayers = 3;
  UVTransformLayer* layer = block->Layer(2);
  // Slot 2 of layer 2 is the last record of the block, bytes 304 to 335, directly before the
  // guard. All eight floats are set so that the check of index 7 after the reset means something.
  SetOp(layer, 2, kUVOpSinus, {1, 2, 3, 4, 5, 6, 7, 8});
  layer->SetMode(kUVPlanarWorld, 1);
  block->Layer(0)->Matrix()[0] = 9.0f;
  block->Layer(0)->mf_Planar[1] = 4.0f;
  block->UpdateActiveFlag();
  EXPECT_TRUE(block->IsActive());
  block->Reset();
  EXPECT_EQ(block->mu8_ActiveLayers, 0u);
  EXPECT_EQ(layer->mu8_ActiveOperations, 0u);
  EXPECT_EQ(layer->mu8_Mode, 0u);
  EXPECT_EQ(layer->mu8_Kinds[2], 0u);
  EXPECT_EQ(layer->Operation(2)[7], 0.0f);
  EXPECT_EQ(block->Layer(0)->Matrix()[0], 1.0f);
  EXPECT_EQ(block->Layer(0)->mf_Planar[1], 0.0f);
  EXPECT_TRUE(buffer.GuardIntact());

  // The flag only looks at active layers.
  block->Layer(1)->SetMode(kUVPlanarIdentity, 0);
  // A count of 1 covers layer 0 only, which the reset left without effect, so planar layer 1 is
  // not seen. A count of 2 brings it in.
  block->mu8_ActiveLayers = 1;
  block->Update();
  EXPECT_FALSE(block->IsActive());
  block->mu8_ActiveLayers = 2;
  block->Update();
  EXPECT_TRUE(block->IsActive());
}

// Runs single operations without a planar mode. The expected letters mean u' = A*u + C*v + E and
// v' = B*u + D*v + F, hence the order A, C, E and B, D, F when the rows are built.
TEST(UVTransformBlock, EachOperationKindGivesItsTransform) {
  const float pi = 3.14159265f;
  struct Case {
    const char* what;
    uint8_t kind;
    float t;
    std::vector<float> r;
    float A, B, C, D, E, F;
  };
  // The scale case gives 2 * 2 + 0.5 = 4.5 and 3 * 2 + 0 = 6, and pivot 0.5 adds 0.5 - 4.5 * 0.5 =
  // -1.75 to u. Tile frame 5 on four columns is column 1, row 1, so the offset is (0.25, 0.5);
  // frame -3 wraps to 5 of 8. In the raw rows the 99s must not reach the result.
  const Case cases[] = {
      {"growing translation at t=0", kUVOpTranslation, 0.0f, {0.5f, 0.25f, 1, 1}, 1, 0, 0, 1, 0, 0},
      {"fixed translation", kUVOpTranslation, 0.0f, {0.5f, 0.25f, 0, 0}, 1, 0, 0, 1, 0.5f, 0.25f},
      {"growing translation at t=3", kUVOpTranslation, 3.0f, {0.5f, 0.25f, 1, 0}, 1, 0, 0, 1, 1.5f, 0.25f},
      {"scale about a pivot", kUVOpScale, 2.0f, {2, 3, 0.5f, 0, 0.5f, 0.5f, 1}, 4.5f, 0, 0, 6, 0.5f - 4.5f * 0.5f,
       0.5f - 3.0f},
      {"rotation a quarter turn", kUVOpRotation, 1.0f, {0, pi / 2, 0.5f, 0.5f, 0}, 0, -1, 1, 0, 0, 1},
      {"tile animation frame 5 of 8 on 4x2", kUVOpTileAnimation, 1.0f, {5, 8, 0.125f, 0.25f, 0.5f}, 0.25f, 0, 0, 0.5f,
       0.25f, 0.5f},
      {"tile animation backwards", kUVOpTileAnimation, 1.0f, {-3, 8, 0.125f, 0.25f, 0.5f}, 0.25f, 0, 0, 0.5f, 0.25f,
       0.5f},
      {"sinus", kUVOpSinus, 0.5f, {2, 3, pi, pi / 3}, 1, 0, 0, 1, 2.0f, 1.5f},
      {"sinus rotation", kUVOpSinusRotation, 0.0f, {0, 0, pi / 2, pi / 2, 1}, 0, -1, 1, 0, 0, 0},
      {"sinus scale", kUVOpSinusScale, 0.0f, {0.5f, 0.5f, pi / 2, pi / 2, 2, 3, 0, 0}, 2, 0, 0, 3, -0.5f, -1.0f},
      {"raw rows", kUVOpRawRows, 7.0f, {1, 2, 99, 3, 4, 5, 99, 6}, 1, 2, 4, 5, 3, 6},
      {"kind 0 is skipped", 0, 1.0f, {5, 5, 5, 5}, 1, 0, 0, 1, 0, 0},
      {"kind 9 is skipped", 9, 1.0f, {5, 5, 5, 5}, 1, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    BlockBuffer buffer({{1, 0}});
    UVTransformLayer* layer = buffer.block->Layer(0);
    layer->mu8_Kinds[0] = c.kind;
    // Written without SetOp, so floats beyond the listed values keep what Init left there.
    for (size_t i = 0; i < c.r.size(); ++i) layer->Operation(0)[i] = c.r[i];
    layer->mu8_ActiveOperations = 1;
    float rows[2][4];
    layer->Compute(c.t, kWorldIdentity, kRefIdentity, 1.0f, rows);
    const float expected[2][4] = {{c.A, c.C, 0, c.E}, {c.B, c.D, 0, c.F}};
    ExpectRows(rows, expected, c.what);
  }
}

TEST(UVTransformBlock, OperationsComposeInListOrderAndStayInTheirRecords) {
  const float pi = 3.14159265f;
  BlockBuffer buffer({{2, 0}});
  UVTransformLayer* layer = buffer.block->Layer(0);
  SetOp(layer, 0, kUVOpTranslation, {0.5f, 0, 0, 0});
  SetOp(layer, 1, kUVOpRotation, {0, pi / 2, 0, 0, 0});
  float rows[2][4];
  layer->Compute(0.0f, kWorldIdentity, kRefIdentity, 1.0f, rows);
  // (u, v) -> (u + 0.5, v) -> rotated a quarter turn: (v, -(u + 0.5)).
  const float u = 0.25f, v = 0.75f;
  // For (0.25, 0.75) the result is (0.75, -0.75). Rotating first and translating afterwards would
  // give (1.25, -0.25), so the check tells the two orders apart.
  EXPECT_NEAR(rows[0][0] * u + rows[0][1] * v + rows[0][3], v, kTol);
  EXPECT_NEAR(rows[1][0] * u + rows[1][1] * v + rows[1][3], -(u + 0.5f), kTol);

  // An active count above the capacity never reads the next layer's data.
  layer->mu8_ActiveOperations = 8;
  layer->mu8_Kinds[2] = kUVOpTranslation;
  float again[2][4];
  layer->Compute(0.0f, kWorldIdentity, kRefIdentity, 1.0f, again);
  ExpectRows(again, rows, "capacity bounds the operations");
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST(UVTransformBlock, PlanarProjectionsReadThePosition) {
  BlockBuffer buffer({{1, 1}});
  UVTransformLayer* layer = buffer.block->Layer(0);
  SetOp(layer, 0, kUVOpTranslation, {0.25f, 0.5f, 0, 0});
  float rows[2][4];

  // The identity source, selector 2: (x, y) of the position.
  layer->SetMode(kUVPlanarIdentity, 2);
  layer->Compute(0.0f, kWorldIdentity, kRefIdentity, 1.0f, rows);
  const float identityXY[2][4] = {{1, 0, 0, 0.25f}, {0, 1, 0, 0.5f}};
  ExpectRows(rows, identityXY, "identity, selector 2");
  EXPECT_EQ(layer->mf_Planar[0], 1.0f);
  EXPECT_EQ(layer->mf_Planar[3], 1.0f);

  // The world source, selector 0 projects (y, z) of the world position.
  const float world[3][4] = {{2, 0, 0, 10}, {0, 3, 0, 20}, {0, 0, 4, 30}};
  layer->SetMode(kUVPlanarWorld, 0);
  layer->Compute(0.0f, world, kRefIdentity, 5.0f, rows);
  // The y and z rows of the world matrix, with the operation's (0.25, 0.5) added to their
  // translations 20 and 30. The planar scale of 5 must leave no trace in this mode.
  const float worldYZ[2][4] = {{0, 3, 0, 20.25f}, {0, 0, 4, 30.5f}};
  ExpectRows(rows, worldYZ, "world, selector 0, scale ignored");
  EXPECT_NEAR(layer->mf_Planar[0], 2.0f, kTol);

  // World times reference with the planar scale, selector 1 takes (x, z).
  const float reference[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-10, -20, -30, 1}};
  layer->SetMode(kUVPlanarWorldReference, 1);
  layer->Compute(0.0f, world, reference, 0.5f, rows);
  // The reference matrix moves the world position by (-10, -20, -30), which cancels the world
  // translation. Scale 0.5 then turns 2x into x and 4z into 2z, and the operation's offset comes
  // last, unscaled.
  const float referenceXZ[2][4] = {{1, 0, 0, 0.25f}, {0, 0, 2, 0.5f}};
  ExpectRows(rows, referenceXZ, "world x reference, selector 1");

  // The layer's own matrix with the fixed axes of selector 3.
  layer->SetMode(kUVPlanarOwnMatrix, 3);
  layer->Compute(0.0f, kWorldIdentity, kRefIdentity, 1.0f, rows);
  // The axes are (1, -1, 0) / sqrt(2) and (1, -1, 1) / sqrt(3). The layer's own matrix is still
  // the identity from Init, so they show unchanged.
  const float axes[2][4] = {{0.70710677f, -0.70710677f, 0, 0.25f}, {0.57735026f, -0.57735026f, 0.57735026f, 0.5f}};
  ExpectRows(rows, axes, "own matrix, selector 3");
}

class UVTransformUpload : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    // The base SetUp must run first because it creates m_device. The first mask stands for layer 0
    // and the second for layer 1; layer 2 has none.
    m_device->SetPlanarMasks(0x100, 0x200);
  }
  const float* Reg(uint32_t r) const { return dt::State(D3D()).vertexF[r]; }
  // Compares only the components listed, at most four, with what the Direct3D device holds.
  void ExpectReg(uint32_t r, std::initializer_list<float> values, const char* what) const {
    int c = 0;
    for (float v : values) EXPECT_NEAR(Reg(r)[c++], v, kTol) << what << " register " << r;
  }
};

// The planar defines are those of the device drawing: two devices whose
// shader systems number them differently each switch on their own.
TEST_F(UVTransformUpload, EachDeviceSwitchesOnItsOwnPlanarDefines) {
  GraphicsDevice other;
  other.SetPlanarMasks(0x4000, 0x8000);
  const bool projected[3] = {true, true, true};
  // All three layers are projected, yet the result is 0x100 | 0x200, because the third flag adds
  // no define.
  EXPECT_EQ(UVTransform_UploadRegisters(m_device, 0, nullptr, 0, projected, 3), 0x300u);
  EXPECT_EQ(UVTransform_UploadRegisters(&other, 0, nullptr, 0, projected, 3), 0xC000u);
  const bool second[2] = {false, true};
  EXPECT_EQ(UVTransform_UploadRegisters(m_device, 0, nullptr, 0, second, 2), 0x200u);
  EXPECT_EQ(UVTransform_UploadRegisters(nullptr, 0, nullptr, 0, projected, 3), 0u) << "no device, no defines";
}

TEST_F(UVTransformUpload, BlocksUploadSevenRegistersAndThePlanarDefines) {
  BlockBuffer buffer({{1, 0}, {1, 0}, {1, 0}});
  UVTransformBlock* block = buffer.block;
  const float marker[4] = {7, 7, 7, 7};
  // Sevens match no expected row, so a register the upload skips shows up.
  for (uint32_t r = 46; r <= 52; ++r) m_device->SetVertexShaderConstants(r, marker, 1);

  // Inactive: unit register 46, identity rows, no define.
  EXPECT_EQ(block->Upload(m_device, kWorldIdentity, kRefIdentity, 1.0f), 0u);
  ExpectReg(46, {1, 0, 0, 0}, "inactive");
  for (uint32_t i = 0; i < 3; ++i) {
    ExpectReg(47 + 2 * i, {1, 0, 0, 0}, "inactive");
    ExpectReg(48 + 2 * i, {0, 1, 0, 0}, "inactive");
  }
  // The staging words hold the first register and the count of the last upload: 46 and 1 + 3 x 2 =
  // 7, sent as one range.
  EXPECT_EQ(m_device->VertexStaging().mu32_Words[0], 46u);
  EXPECT_EQ(m_device->VertexStaging().mu32_Words[1], 7u);

  // One active layer scrolling over time; the others get identity rows.
  for (uint32_t r = 46; r <= 52; ++r) m_device->SetVertexShaderConstants(r, marker, 1);
  block->mu8_ActiveLayers = 1;
  SetOp(block->Layer(0), 0, kUVOpTranslation, {0.5f, 0.25f, 1, 1});
  block->Update();
  // The time is that of the device uploaded to, not another device's.
  GraphicsDevice other;
  // With this device's time of 7 the offsets would be 3.5 and 1.75 instead of 1.5 and 0.75.
  other.SetTimeConstant(7.0f);
  m_device->SetTimeConstant(3.0f);
  EXPECT_EQ(block->Upload(m_device, kWorldIdentity, kRefIdentity, 1.0f), 0u);
  ExpectReg(47, {1, 0, 0, 1.5f}, "scrolling at t=3");
  ExpectReg(48, {0, 1, 0, 0.75f}, "scrolling at t=3");
  ExpectReg(49, {1, 0, 0, 0}, "layer 1");
  ExpectReg(52, {0, 1, 0, 0}, "layer 2");

  // Planar layers 1 and 2: register 46 from layer 1, only layer 1's define.
  block->mu8_ActiveLayers = 3;
  block->Layer(1)->SetMode(kUVPlanarIdentity, 2);
  block->Layer(2)->SetMode(kUVPlanarIdentity, 0);
  block->Update();
  const float world[3][4] = {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  EXPECT_EQ(block->Upload(m_device, world, kRefIdentity, 1.0f), 0x200u);
  // World x is scaled by 2 here, but the identity source ignores the world matrix, so the register
  // starts with 1.
  ExpectReg(46, {1, 0, 0, 1}, "planar source of layer 1");

  // One layer alone: a non-planar layer leaves register 46 alone.
  m_device->SetVertexShaderConstants(46, marker, 1);
  EXPECT_EQ(block->UploadLayer(m_device, 0, kWorldIdentity, kRefIdentity, 1.0f), 0u);
  ExpectReg(46, {7, 7, 7, 7}, "non-planar layer");
  ExpectReg(47, {1, 0, 0, 1.5f}, "layer 0 alone");
  EXPECT_EQ(m_device->VertexStaging().mu32_Words[0], 47u);
  EXPECT_EQ(m_device->VertexStaging().mu32_Words[1], 2u);
  EXPECT_EQ(block->UploadLayer(m_device, 1, kWorldIdentity, kRefIdentity, 1.0f), 0x200u);
  ExpectReg(46, {1, 0, 0, 1}, "planar layer alone");
  // A layer index past the block or the three uploaded layers sends nothing.
  Clear();
  // Index 3 is the first one past the block and 200 lies far outside; the log was cleared so that
  // any constant upload would count.
  EXPECT_EQ(block->UploadLayer(m_device, 3, kWorldIdentity, kRefIdentity, 1.0f), 0u);
  EXPECT_EQ(block->UploadLayer(m_device, 200, kWorldIdentity, kRefIdentity, 1.0f), 0u);
  EXPECT_EQ(Count(dt::Call::SetVertexShaderConstantF), 0u);
}

}  // namespace
}  // namespace zevtest
