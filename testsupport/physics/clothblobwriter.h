/*
 * Builds the byte stream of one cloth from a ClothBlobSpec, each private helper appending one
 * group of chunks to the shared MotionBlobWriter in the order Write calls them. Sizes and indices
 * derive from width and height through ParticleCount, Capacity and TriangleCount, so the chunks
 * agree with one another. A twin breaks that agreement in a single place: Bad compares malformKey
 * with a chunk's key where that chunk is built. Block counts are in units of 16 bytes, and
 * per-particle arrays are mostly sized to a capacity rounded up to 16 particles.
 */
#pragma once
// Writes a cloth as physics data chunks for tests: a grid or mesh cloth with
// any of its optional records, in reading order. A malformed twin of a
// chunk that carries indices or counts can be asked for by key: the chunk is
// then written well-framed but with a count or an index the cloth cannot
// hold.
#include <cstdint>
#include <vector>

#include "testsupport/physics/motionblobwriter.h"

namespace testsupport {

// The defaults give a grid of 48 particles and 70 triangles. Width and height must be at least 1,
// since the triangle count subtracts 1 from unsigned values. They must also stay small enough for
// twice the particle count and twice the triangle count to fit 16 bits, because offsets of that
// size are stored in 16-bit words.
struct ClothBlobSpec {
  uint32_t kind = 0;  // 0 grid, 1 mesh
  // Grid.
  uint32_t width = 8;  // grids load only in widths that are multiples of 8
  uint32_t height = 6;
  bool wrapX = false;
  bool wrapY = false;
  // Mesh: particles laid out as a width x height sheet, two triangles a cell.
  uint32_t pairCounts[3] = {10, 6, 4};
  bool meshParticleTree = true;
  bool meshTriangleTree = true;

  // Feature flags.
  bool kinds[3] = {true, true, false};
  bool backStop = true;
  bool maxDistance = true;
  bool tethers = true;
  uint8_t tetherMode = 1;
  bool collision = true;
  bool triangleTree = true;
  bool normals = false;
  bool tearing = true;
  bool attributes = true;
  bool additionalVertices = true;
  bool colliderList = true;
  bool profiles = true;
  bool followReference = true;
  bool clusters = true;
  bool gpu = false;
  uint8_t attachments = 1;
  bool shortFlags = false;  // the 18-byte flags chunk of older data

  // Settings.
  float gravity1105[3] = {0, 0, -20};
  bool gravityChunk = false;  // 0x112E
  float gravity112E[3] = {0, 0, -9};
  bool oldAerodynamics = false;  // 0x1106 instead of 0x112D
  float aerodynamics[5] = {1, 0, 0, 1, 1};
  bool triple0 = true;
  float triple0Values[3] = {0, 1, 2};

  // With the default 8 x 6 cloth the grid chunk then claims 5 rows, which is 40 particles against
  // the 48 of 0x1102.
  bool malformGridHeight = false;  // 0x1114 one row short of the particles
  uint32_t colliderIndex = MotionBlobWriter::kNullIndex;  // object index of the collider references
  // 0 asks for no twin. A key has an effect only if some helper passes it to Bad and the other
  // settings cause that chunk to be written: 0x1261 needs gpu, 0x1123 needs kind 1.
  uint16_t malformKey = 0;  // chunk written as its malformed twin
};

class ClothBlobWriter {
 public:
  // Keeps a reference to the spec, not a copy, so the spec must outlive the writer. A change made
  // to it between two calls of Write shows in the second result.
  explicit ClothBlobWriter(const ClothBlobSpec& spec) : s(spec) {}

  uint32_t ParticleCount() const { return s.width * s.height; }
  // Rounds up to a multiple of 16: 48 particles stay 48, while an 8 x 5 sheet of 40 also gives 48.
  uint32_t Capacity() const { return (ParticleCount() + 15) & ~15u; }
  // Two triangles per cell. A wrapped direction has one more cell, which joins the last line of
  // particles to the first: 8 x 6 gives 7 * 5 * 2 = 70, and 8 * 5 * 2 = 80 with wrapX. A mesh
  // ignores the wrap flags, as WriteMeshPart lays out no joining cells.
  uint32_t TriangleCount() const {
    if (s.kind == 1) return (s.width - 1) * (s.height - 1) * 2;
    return (s.wrapX ? s.width : s.width - 1) * (s.wrapY ? s.height : s.height - 1) * 2;
  }

  // Starts from an empty writer, so repeated calls do not append to each other. The grid or mesh
  // part comes last and depends on kind.
  std::vector<uint8_t> Write() {
    w = MotionBlobWriter();
    const uint32_t n = ParticleCount();
    w.Begin(0x1101).U32(s.kind).End();
    w.Begin(0x1102).U32(Bad(0x1102) ? 0x7FFFFFF0u : n).End();
    WriteHistory();
    w.Begin(0x1115);
    for (float f : {0.f, 0.f, 0.f, 1.f, 1.f, 1.f}) w.F32(f);
    w.U8(1).End();
    WriteFlags();
    WriteSettings();
    WriteEngineLoop();
    for (uint32_t i = 0; i < s.attachments; ++i) WriteAttachment();
    if (s.tearing) WriteTear();
    if (s.attributes) WriteAttributes();
    if (s.additionalVertices) WriteAdditional();
    if (s.colliderList) WriteColliders();
    if (s.profiles) WriteProfiles();
    WritePositions();
    if (s.gpu) WriteGpu();
    if (s.followReference) WriteReferenceMotion();
    if (s.clusters) WriteClusters();
    if (s.kind == 0) {
      // Twins: a width of 300 (44 as a byte), or a size that misses a row.
      const uint32_t gridHeight = s.malformGridHeight ? s.height - 1 : s.height;
      w.Begin(0x1114).U32(Bad(0x1114) ? 300 : s.width).U32(gridHeight).U8(s.wrapX).U8(s.wrapY).End();
      WriteConstraintSet();
    } else {
      WriteConstraintSet();
      WriteMeshPart();
    }
    return w.Bytes();
  }

  // Values the chunks hold, for checks.
  static constexpr uint32_t kLoopEntries = 3;
  static constexpr uint32_t kAttachmentVertices = 5;
  static constexpr uint32_t kEdgeEntries = 9;
  static constexpr uint16_t kClusterWeight = 65535;
  // GPU record counts: packed pairs of the three kinds, the fourth list,
  // the per-particle table's alignment and the triangle list.
  static constexpr uint16_t kGpuPairs[3] = {3, 2, 0};
  static constexpr uint16_t kGpuExtraPairs = 2;
  static constexpr uint16_t kGpuAlignment = 64;
  static constexpr uint16_t kGpuTriangles = 2;
  // Rounds the particle count up to the alignment stored in 0x1261: 48 particles need (48 + 63) /
  // 64 * 64 = 64 entries.
  uint32_t GpuTableEntries() const { return (ParticleCount() + kGpuAlignment - 1) / kGpuAlignment * kGpuAlignment; }

 private:
  bool Bad(uint16_t key) const { return s.malformKey == key; }
  // Anchors per particle: one in mode 1, two in every other mode. It scales both the tether group
  // and the anchor list.
  uint32_t TetherK() const { return s.tetherMode == 1 ? 1 : 2; }

  void WriteHistory() {
    w.Begin(0x1103).String("cloth").End();
    w.Empty(0x1231);
    w.Begin(0x1232).String("renamed").End();
    w.Begin(0x1233).U8(0).End();
    w.Begin(0x1234).String("first").End();
    w.Begin(0x1235).String("second").End();
    w.Begin(0x1236).String("third").End();
  }

  void WriteFlags() {
    uint8_t p[30] = {};
    p[0] = s.kinds[0];
    p[1] = s.kinds[1];
    p[2] = s.kinds[2];
    p[3] = s.backStop;
    p[4] = s.maxDistance;
    p[6] = s.collision;
    p[7] = s.normals;
    p[9] = s.attachments != 0;
    p[11] = s.tethers;
    p[13] = s.triangleTree;
    p[17] = s.tearing;
    p[18] = s.additionalVertices;
    p[19] = s.colliderList;
    // The word is stored byte by byte, lowest byte first, so it does not depend on the host's byte
    // order.
    p[20] = 0x78;  // feature word 0x12345678
    p[21] = 0x56;
    p[22] = 0x34;
    p[23] = 0x12;
    p[24] = s.attachments;
    p[25] = s.gpu;
    p[26] = s.followReference;
    p[27] = s.tetherMode;
    // The short form ends after the tearing byte. The entries from 18 on, among them the
    // attachment count and the tether mode, are then not stored, while the chunks they describe
    // are still written.
    w.Begin(0x1104).Bytes(p, s.shortFlags ? 18 : 30).End();
    if (s.attributes) w.Begin(0x11B1).U8(1).U8(1).U8(0).U8(0).U8(1).U8(0).End();
  }

  // Called for the cloth itself and again inside its profile, so both carry the same settings and
  // keys. A change here alters both places.
  void WriteSettings() {
    uint8_t p[67] = {};
    // Several offsets, such as 35 and 57, are not multiples of 4, so the floats are copied
    // bytewise instead of being stored through a float pointer.
    auto putF = [&](int at, float f) { std::memcpy(p + at, &f, 4); };
    p[0] = 1;
    for (int i = 0; i < 3; ++i) putF(2 + 4 * i, s.gravity1105[i]);
    putF(14, 0.25f);  // damping
    putF(26, 0.05f);  // thickness
    putF(30, 0.5f);   // blend
    putF(35, 3.0f);   // value D
    putF(44, 0.3f);   // friction
    p[50] = 77;       // collision order
    putF(52, 1.5f);   // tear factor
    putF(57, 50.0f);  // position limit
    putF(61, 200.0f);
    w.Begin(0x1105).Bytes(p, sizeof p).End();
    if (s.gravityChunk) w.Begin(0x112E).F32(s.gravity112E[0]).F32(s.gravity112E[1]).F32(s.gravity112E[2]).End();
    w.Begin(0x1107).Pad(7, 1).End();
    w.Begin(0x1108).F32(0.9f).F32(0.8f).F32(0.7f).End();
    // The old and the new key take the same payload, one byte and five floats, so only the key
    // differs.
    if (s.oldAerodynamics) {
      w.Begin(0x1106).U8(1);
    } else {
      w.Begin(0x112D).U8(1);
    }
    for (float f : s.aerodynamics) w.F32(f);
    w.End();
    if (s.triple0) w.Begin(0x112F).F32(s.triple0Values[0]).F32(s.triple0Values[1]).F32(s.triple0Values[2]).End();
    w.Begin(0x112C).U8(1);
    for (int i = 0; i < 8; ++i) w.F32(static_cast<float>(i));
    w.U32(4).End();
    w.Begin(0x111A);
    for (float f : {-1.f, 1.f, -0.5f, 0.5f, -0.25f, 0.25f}) w.F32(f);
    w.End();
    w.Begin(0x112B).U8(1).U8(0).U8(1).Pad(61).End();
  }

  // Also written a second time at the end of the profile. The twin's count goes with the same
  // three entries of 8 bytes; 0x40000000 such entries would take 2^33 bytes, which is 0 in 32-bit
  // arithmetic.
  void WriteEngineLoop() {
    w.Begin(0x1109).U32(Bad(0x1109) ? 0x40000000u : kLoopEntries).End();
    w.Begin(0x110A);
    for (uint32_t i = 0; i < kLoopEntries; ++i) w.U32(i).U32(100 + i);
    w.End();
  }

  // Writes a header of three floats and then blocks * 16 data bytes in a rising pattern. The
  // caller works out the block count, as the header does not store it.
  void Quantized(uint16_t headerKey, uint16_t dataKey, uint32_t blocks, float scale) {
    w.Begin(headerKey).F32(scale).F32(0.5f).F32(100.f).End();
    w.Begin(dataKey);
    for (uint32_t i = 0; i < blocks * 16; ++i) w.U8(static_cast<uint8_t>(i * 7));
    w.End();
  }

  void WriteAttachment() {
    const uint32_t v = kAttachmentVertices;
    // The twin raises the count and the size of 0x1117 together, so the two chunks still agree and
    // only the number of references is out of proportion to the five vertices.
    const uint32_t references = Bad(0x1116) ? 1000 : 1;
    w.Begin(0x1116).U32(v).U32(references).U8(0).End();
    w.Begin(0x1117).Pad(16 * references, 0xAB).End();
    w.Begin(0x1129);
    // One triangle index per attachment vertex. The twin's third entry is TriangleCount(), one
    // past the last valid index: 70 where 0 to 69 exist.
    for (uint32_t i = 0; i < v; ++i) w.U16(static_cast<uint16_t>(Bad(0x1129) && i == 2 ? TriangleCount() : i));
    w.End();
    // Blocks for two bytes a vertex, and below for one byte a vertex, both rounded up. Five
    // vertices need 10 and 5 bytes, so one block each.
    const uint32_t a = (2 * v + 15) / 16;
    const uint32_t b = (v + 15) / 16;
    Quantized(0x1118, 0x1125, a, 0.1f);
    Quantized(0x1119, 0x1126, b, 0.2f);
    Quantized(0x111B, 0x1127, a, 0.3f);
    Quantized(0x111C, 0x1128, b, 0.4f);
    w.Begin(0x1122).String("sleeve").End();
  }

  void WriteTear() {
    const uint32_t a = TriangleCount();
    const uint32_t b = 32;
    const uint32_t p = kEdgeEntries;
    const uint32_t c = ParticleCount();
    // These counts size the chunks that follow: a bytes in 0x1192, b bytes in 0x1193, p records of
    // 8 bytes in 0x1194 and c bytes in 0x1195.
    w.Begin(0x1191).U32(Bad(0x1191) ? 0x7FFFFFFFu : a).U32(b).U8(1).U32(p).U32(c).End();
    w.Begin(0x1192);
    for (uint32_t i = 0; i < a; ++i) w.U8(i % 3 == 0 ? 5 : 0);
    w.End();
    w.Begin(0x1193);
    for (uint32_t i = 0; i < b; ++i) w.U8(static_cast<uint8_t>(i));
    w.End();
    w.Begin(0x1194);
    for (uint32_t i = 0; i < p; ++i) w.U16(static_cast<uint16_t>(i)).U16(static_cast<uint16_t>(i + 1)).U16(7).U16(0);
    w.End();
    w.Begin(0x1195);
    for (uint32_t i = 0; i < c; ++i) w.U8(i == 1);
    w.End();
    // The fan chunks need both tearing and tethers, so nothing may be added after this point that
    // tearing alone requires.
    if (!s.tethers) return;
    // One fan per particle: {i, 0xFFFF}.
    const uint32_t n = ParticleCount();
    w.Begin(0x1196).U32(1).U32(n).U32(Bad(0x1196) ? 0x40000000u : 2 * n).End();
    w.Begin(0x1197).Pad(16, 3).End();
    w.Begin(0x1198);
    // Start of each fan in 0x1199. Every fan has two entries, so fan i starts at 2 * i; the twin
    // starts fan 0 at 2 * n, just past the end of the list.
    for (uint32_t i = 0; i < n; ++i) w.U16(static_cast<uint16_t>(Bad(0x1198) && i == 0 ? 2 * n : 2 * i));
    w.End();
    w.Begin(0x1199);
    for (uint32_t i = 0; i < n; ++i) w.U16(static_cast<uint16_t>(i)).U16(0xFFFF);
    w.End();
  }

  void WriteAttributes() {
    // Records 0, 1 and 4 are enabled (0x11B1); each covers the capacity.
    const uint32_t per = Capacity() / 16;
    // Must equal the sum of the block counts in 0x11B4. With a capacity of 48, per is 3 and the
    // sum is 3 + 3 + 0 + 0 + 3 = 9; the 0x11B4 twin doubles the last one and reaches 12.
    const uint32_t k = 3 * per;
    w.Begin(0x11B2).U32(Bad(0x11B2) ? 0x7FFFFFFFu : k).U32(5).End();
    w.Begin(0x11B3);
    for (uint32_t i = 0; i < 16 * k; ++i) w.U8(static_cast<uint8_t>(i));
    w.End();
    w.Begin(0x11B4);
    const uint32_t blocks[5] = {per, per, 0, 0, Bad(0x11B4) ? 2 * per : per};
    for (uint32_t i = 0; i < 5; ++i) w.U32(blocks[i]).F32(0.5f).F32(1.0f).F32(200.f);
    w.End();
  }

  // Gives each triangle two additional vertices: v = 2 * t, and triangle i starts at 2 * i. For 70
  // triangles the valid starts lie below 140, and the 0x11D3 twin puts 140 in its second entry.
  void WriteAdditional() {
    const uint32_t t = TriangleCount();
    const uint32_t v = 2 * t;
    w.Begin(0x11D1).U32(Bad(0x11D1) ? 0x7FFFFFFFu : t).U32(v).End();
    w.Begin(0x11D2).Pad(t, 2).End();
    w.Begin(0x11D3);
    for (uint32_t i = 0; i < t; ++i) w.U16(static_cast<uint16_t>(Bad(0x11D3) && i == 1 ? v : 2 * i));
    w.End();
    w.Begin(0x11D4).F32(0.01f).F32(0.f).F32(10.f).End();
    w.Begin(0x11D5).Pad(2 * v, 9).End();
  }

  // Two references to the same object index, then 12 floats for each. The twin changes only the
  // count, not the data behind it.
  void WriteColliders() {
    const uint32_t n = 2;
    w.Begin(0x1171).U32(Bad(0x1171) ? 0x20000000u : n).U8(1).End();
    w.Begin(0x1172);
    for (uint32_t i = 0; i < n; ++i) w.Ref(0x9FB6, s.colliderIndex);
    w.End();
    w.Begin(0x1173);
    for (uint32_t i = 0; i < 12 * n; ++i) w.F32(static_cast<float>(i));
    w.End();
  }

  void WriteProfiles() {
    w.Empty(0x1151);
    w.Begin(0x1152).U32(Bad(0x1152) ? 0x7FFFFFFFu : 1).End();
    // Byte 8 of the payload is profile byte 15 (particle flags), 9 byte 16
    // (array A), 10 byte 17 (array B), 11 byte 24 (engine loop).
    uint8_t p[19] = {};
    p[8] = 1;
    p[9] = 1;
    p[11] = 1;
    p[14] = 1;
    w.Begin(0x1153).Bytes(p, sizeof p).End();
    w.Begin(0x115B).U8(1).U8(0).U8(0).U8(0).U8(0).End();  // five bytes: profile byte 23 stays 0
    WriteSettings();
    const uint32_t c = ParticleCount();
    const uint32_t flagBlocks = (c + 15) / 16;
    // Total blocks of the profile: the particle flags plus one block for each of the two arrays
    // below. For 48 particles this is 3 + 2 = 5.
    w.Begin(0x1154).U32(Bad(0x1154) ? 0x7FFFFFFFu : flagBlocks + 2).End();
    w.Begin(0x1155).U32(c).End();
    w.Begin(0x1158);
    for (uint32_t i = 0; i < c; ++i) w.U8(i & 1);
    w.End();
    // The twin uses 50 blocks in both the header and the data, so those two agree, but the total
    // in 0x1154 leaves room for only one.
    const uint32_t arrayBlocks = Bad(0x1156) ? 50 : 1;
    w.Begin(0x1156).U32(arrayBlocks).F32(1).F32(0).F32(9).End();
    w.Begin(0x1159).Pad(16 * arrayBlocks, 4).End();
    w.Begin(0x115C).U32(1).F32(2).F32(0).F32(9).End();
    w.Begin(0x115D).Pad(16, 5).End();
    WriteEngineLoop();
  }

  // Writes Capacity() entries of 16 bytes, not ParticleCount(). Slots past the last particle are
  // padding, which keeps the array a whole number of 16-particle groups.
  void WritePositions() {
    const uint32_t n = ParticleCount();
    w.Begin(0x110B);
    for (uint32_t i = 0; i < Capacity(); ++i) {
      if (i >= n) {
        w.Pad(16);
        continue;
      }
      const float x = static_cast<float>(i % s.width) * 0.1f;
      const float y = static_cast<float>(i / s.width) * 0.1f;
      w.F32(x).F32(y).F32(0.5f).F32(i == 0 ? -1.0f : 1.0f);
    }
    w.End();
  }

  // Twins: a particle count other than the cloth's (0x1261), a pair list
  // one record short (0x1262), a table one entry short (0x1266).
  void WriteGpu() {
    const uint16_t n = static_cast<uint16_t>(Bad(0x1261) ? ParticleCount() + 1 : ParticleCount());
    w.Begin(0x1261).U16(n);
    for (uint16_t k : kGpuPairs) w.U16(k);
    w.U16(kGpuExtraPairs).U8(1).U8(0).U8(1).U16(kGpuAlignment).U16(kGpuTriangles).U8(0).U8(1);
    w.U16(0x0107).U32(0xABCD).End();
    auto pairs = [&](uint16_t key, uint32_t count) {
      w.Begin(key);
      for (uint32_t i = 0; i < count; ++i) {
        w.U16(static_cast<uint16_t>(0xF000 | i)).U16(static_cast<uint16_t>(i + 1)).U8(static_cast<uint8_t>(key + i));
      }
      w.End();
    };
    for (uint16_t k = 0; k < 3; ++k) {
      // The lists take consecutive keys from 0x1262. The third kind has no pairs and still gets
      // its chunk, with an empty payload. In the twin, 0x1261 goes on announcing three pairs while
      // two follow.
      pairs(static_cast<uint16_t>(0x1262 + k), k == 0 && Bad(0x1262) ? kGpuPairs[k] - 1u : kGpuPairs[k]);
    }
    pairs(0x1265, kGpuExtraPairs);
    w.Begin(0x1266);
    const uint32_t entries = Bad(0x1266) ? GpuTableEntries() - 1 : GpuTableEntries();
    for (uint32_t e = 0; e < entries; ++e) {
      for (uint16_t v = 0; v < 10; ++v) w.U16(static_cast<uint16_t>(e + v));
      w.U8(static_cast<uint8_t>(e));
    }
    w.End();
    w.Begin(0x1269);
    for (uint16_t t = 0; t < kGpuTriangles; ++t) w.U16(t).U16(t + 1).U16(t + 2).U8(0x12).U8(0x34).U8(0x56).U32(0xFFu);
    w.End();
  }

  void WriteReferenceMotion() {
    // The twin shortens the count and the data alike, so the mismatch shows only against the
    // cloth's particle count.
    const uint32_t r = Bad(0x1291) ? ParticleCount() - 1 : ParticleCount();
    w.Begin(0x1291).U32(r).End();
    w.Begin(0x1292);
    for (uint32_t i = 0; i < r; ++i) w.F32(1).F32(2).F32(3).F32(static_cast<float>(i));
    w.End();
    w.Begin(0x1293).F32(0.25f).F32(0.75f).End();
    w.Begin(0x1294).F32(4.5f).End();
  }

  void WriteClusters() {
    w.Begin(0x12B1).U32(Bad(0x12B1) ? 0x10000000u : 1).End();
    const uint32_t m = 3;
    w.Begin(0x12B2).U32(m).End();
    w.Begin(0x12B3);
    for (uint32_t i = 0; i < m; ++i) {
      // Members refer to particles 2, 3 and 4. The twin's last member names ParticleCount(), one
      // past the last particle.
      const uint16_t particle = static_cast<uint16_t>(Bad(0x12B3) && i == 2 ? ParticleCount() : i + 2);
      w.F32(static_cast<float>(i)).F32(1).F32(2).U16(particle).U16(i == 0 ? kClusterWeight : 32768);
    }
    w.End();
    w.Begin(0x12B4).F32(1).F32(2).F32(3).F32(0);
    for (int axis = 0; axis < 6; ++axis) {
      w.F32(1).F32(0).F32(0).F32(0);
      // Each of the six groups holds four entries of 8 bytes: an index, a second word and a float.
      // The twin puts index 7 in the last group only, so a check that stops at the first group
      // misses it.
      for (int t = 0; t < 4; ++t) w.U16(Bad(0x12B4) && axis == 5 ? 7 : 0).U16(1).F32(0.5f);
    }
    w.End();
  }

  // Writes the block counts of six groups, then one storage chunk with the groups in that order
  // and the anchors at its end. With the default grid, capacity 48 gives 6, 6, 0, 3, 3 and 3
  // blocks, and 48 anchors of two bytes add 6: 27 blocks or 432 bytes. The sizes in 0x110C and
  // 0x111D must add up to the length of 0x110D.
  void WriteConstraintSet() {
    const uint32_t cap = Capacity();
    const uint32_t k = TetherK();
    uint32_t blocks[6] = {};
    if (s.kind == 0) {
      for (int g = 0; g < 3; ++g) blocks[g] = s.kinds[g] ? 2 * cap / 16 : 0;
    } else {
      // One byte a pair, rounded up to whole blocks: the default 10, 6 and 4 pairs take one block
      // each. A mesh ignores kinds here and sizes its groups by pairCounts alone.
      for (int g = 0; g < 3; ++g) blocks[g] = (s.pairCounts[g] + 15) / 16;
    }
    blocks[3] = s.backStop ? cap / 16 : 0;
    blocks[4] = s.maxDistance ? cap / 16 : 0;
    blocks[5] = s.tethers ? k * cap / 16 : 0;
    uint32_t anchors = s.tethers ? k * cap : 0;
    // Too short: the grid's first kind (two bytes a particle) or the mesh's
    // back-stop group (a byte a particle).
    if (Bad(0x110C) && s.kind == 0) blocks[0] = cap / 16;
    if (Bad(0x110C) && s.kind == 1) blocks[3] = 1;
    uint32_t anchorWord = anchors;
    if (Bad(0x111D)) anchorWord = anchors + 3;  // entries past a whole block
    const uint32_t anchorBlocks = (anchorWord + 7) / 8;
    uint32_t total = anchorBlocks;
    for (uint32_t b : blocks) total += b;
    w.Begin(0x110C);
    for (uint32_t b : blocks) w.U32(b);
    w.End();
    w.Begin(0x111D).U32(anchorWord).End();
    w.Begin(0x110D);
    for (uint32_t i = 0; i < total * 16; ++i) w.U8(static_cast<uint8_t>(i * 13));
    // Anchors already in the storage: particle i anchors on 0.
    w.End();
    // Fix the anchor region written above to valid anchors (0).
    if (s.tethers) {
      // This edits the finished chunk in place and counts back from the end of the buffer. It must
      // therefore run before the next Begin, while the anchors are still the last bytes written.
      std::vector<uint8_t>& bytes = w.Bytes();
      const size_t payloadEnd = bytes.size();
      const size_t anchorStart = payloadEnd - size_t{anchorBlocks} * 16;
      for (size_t i = anchorStart; i < payloadEnd; ++i) bytes[i] = 0;
    }
    w.Begin(0x110E);
    for (int g = 0; g < 6; ++g) w.F32(0.01f * (g + 1)).F32(0.1f).F32(2.0f);
    w.End();
    if (anchorWord != 0) {
      w.Begin(0x112A);
      for (uint32_t i = 0; i < anchorWord; ++i) {
        uint16_t anchor = static_cast<uint16_t>(i % 3);
        // Lies past the capacity, so it is out of range even for the padded slots.
        if (Bad(0x112A) && i == 1) anchor = static_cast<uint16_t>(cap + 5);
        w.U16(anchor);
      }
      w.End();
    }
    if (s.kind == 1) {
      // The twin claims more pairs of kind 0 than its group has bytes for.
      const uint32_t c0 = Bad(0x1123) ? s.pairCounts[0] + 10 : s.pairCounts[0];
      const uint32_t total3 = c0 + s.pairCounts[1] + s.pairCounts[2];
      w.Begin(0x1123).U32(c0).U32(s.pairCounts[1]).U32(s.pairCounts[2]).End();
      w.Begin(0x1124);
      for (uint32_t i = 0; i < total3; ++i) {
        const uint16_t first = static_cast<uint16_t>(i % ParticleCount());
        const uint16_t second = static_cast<uint16_t>(Bad(0x1124) && i == 3 ? ParticleCount() : (i + 1) % ParticleCount());
        w.U16(first).U16(second);
      }
      w.End();
      // The twin's second word is one more than the number of pairs of kind 1: 7 against 6.
      w.Begin(0x1111).U32(8).U32(Bad(0x1111) ? s.pairCounts[1] + 1 : 0).U32(0).End();
    }
  }

  // The cells are walked row by row, which yields exactly TriangleCount() triangles. In an 8-wide
  // sheet the first cell has corners 0, 1, 8 and 9 and gives (0, 1, 8) and (1, 9, 8), both wound
  // the same way.
  void WriteMeshPart() {
    const uint32_t t = TriangleCount();
    w.Begin(0x1112).U32(Bad(0x1112) ? 0x7FFFFFFFu : t).End();
    w.Begin(0x1113);
    for (uint32_t y = 0; y + 1 < s.height; ++y) {
      for (uint32_t x = 0; x + 1 < s.width; ++x) {
        const uint16_t a = static_cast<uint16_t>(y * s.width + x);
        const uint16_t b = static_cast<uint16_t>(a + 1);
        const uint16_t c = static_cast<uint16_t>(a + s.width);
        const uint16_t d = static_cast<uint16_t>(c + 1);
        w.U16(a).U16(b).U16(Bad(0x1113) && x == 0 && y == 0 ? static_cast<uint16_t>(ParticleCount()) : c);
        w.U16(b).U16(d).U16(c);
      }
    }
    w.End();
    w.Begin(0x1120).U8(s.meshParticleTree).End();
    // Both trees store their order under the same key, 0x111E, so only the flag chunk before each
    // one tells them apart. The particle tree must come first, and the 0x111E twin affects both.
    if (s.meshParticleTree) ElementOrder(ParticleCount());
    w.Begin(0x1121).U8(s.meshTriangleTree).End();
    if (s.meshTriangleTree) ElementOrder(t);
  }

  // A permutation: the elements in reverse order.
  void ElementOrder(uint32_t count) {
    w.Begin(0x111E);
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t e = static_cast<uint16_t>(count - 1 - i);
      // Repeats the first entry, so one element is missing: a count of 48 gives 47, 47, 45 and
      // leaves out 46. Every value is still in range.
      if (Bad(0x111E) && i == 1) e = static_cast<uint16_t>(count - 1);  // a duplicate
      w.U16(e);
    }
    w.End();
  }

  const ClothBlobSpec& s;
  MotionBlobWriter w;
};

}  // namespace testsupport
