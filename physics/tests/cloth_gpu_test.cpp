// The GPU side of the cloth with a recording device: buffer sub-allocation,
// the shader set and its notifications, command lists and packed records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "body_fixture.h"
#include "cloth/clothbody.h"
#include "cloth/clothcommandlist.h"
#include "cloth/clothgpu.h"
#include "cloth/clothgpuinstance.h"
#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "library_fixture.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionmodule.h"
#include "runtime/runtimemodules.h"
#include "testsupport/physics/clothblobwriter.h"
#include "testsupport/physics/motionblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

// Buffers are host memory; every call is logged.
class RecordingGpuDevice final : public GpuDevice {
 public:
  // Stands for both shaders and buffers. The methods below cast a GpuResource back to this type
  // without a check, so this device may be handed nothing but resources it made itself.
  struct Resource final : GpuResource {
    std::vector<uint8_t> memory;
    std::string name;
  };
  // Keeps a copy of the byte code, so a test can read a shader's first byte back and tell which
  // program it came from. The log line carries the context number given when the device was
  // installed.
  GpuResource* CreateComputeShader(uint32_t context, const void* code, uint32_t size, const char* name) override {
    auto* r = new Resource();
    r->memory.assign(static_cast<const uint8_t*>(code), static_cast<const uint8_t*>(code) + size);
    r->name = name;
    log.push_back("shader " + std::string(name) + " " + std::to_string(size) + " ctx " + std::to_string(context));
    ++live;
    return r;
  }
  // A refusal returns before the log line and the count, so a refused buffer leaves no trace in
  // either. Otherwise the memory starts zeroed.
  GpuResource* CreateStructuredBuffer(uint32_t elementSize, uint32_t count, uint32_t flags) override {
    if (refuseBuffers) return nullptr;
    auto* r = new Resource();
    r->memory.resize(size_t{elementSize} * count);
    log.push_back("buffer " + std::to_string(elementSize) + " x " + std::to_string(count) + " flags " +
                  std::to_string(flags));
    ++live;
    return r;
  }
  bool WriteBuffer(GpuResource* buffer, uint32_t offset, const void* data, uint32_t size) override {
    auto* r = static_cast<Resource*>(buffer);
    // The sum is taken in 64 bits: an offset near 4 GiB plus a size would wrap in 32 bits and pass
    // the check. A refused or overlong write changes no byte and is not counted.
    if (refuseWrites || uint64_t{offset} + size > r->memory.size()) return false;
    std::memcpy(r->memory.data() + offset, data, size);
    ++writes;
    return true;
  }
  bool ReadBuffer(GpuResource* buffer, uint32_t offset, void* out, uint32_t size) override {
    auto* r = static_cast<Resource*>(buffer);
    if (uint64_t{offset} + size > r->memory.size()) return false;
    std::memcpy(out, r->memory.data() + offset, size);
    return true;
  }
  void Release(GpuResource* resource) override {
    auto* r = static_cast<Resource*>(resource);
    log.push_back("release " + std::to_string(r->memory.size()));
    --live;
    delete r;
  }
  std::vector<std::string> log;
  int live = 0;
  int writes = 0;
  bool refuseBuffers = false;
  bool refuseWrites = false;
};

// Gives each test its own recording device, installed for the length of the test. Tests can
// therefore compare the log from an empty start and read device.live as the number of buffers and
// shaders still held.
class ClothGpuTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    InstallClothGpuDevice(&device, 42);
  }
  void TearDown() override {
    LibraryTest::TearDown();  // the module gives its buffers and shaders back first
    EXPECT_EQ(device.live, 0);
    // The global registration must go before the device member is destroyed, or it would be left
    // pointing at a dead object.
    InstallClothGpuDevice(nullptr, 0);
  }
  RecordingGpuDevice device;
};

// Follows the allocator from its first byte to its last freed range. The sizes are one byte, one
// byte more than a standard block, and 500 bytes, so that the second needs a block of its own and
// the third can share it.
TEST_F(ClothGpuTest, BlocksAreMadeForTheFirstBytesAndGoWithTheLastRange) {
  ASSERT_NE(g_clothGpuBufferAllocator, nullptr);
  ClothGpuBufferAllocator& a = *g_clothGpuBufferAllocator;
  const uint32_t one = a.Allocate(1);
  ASSERT_NE(one, ClothGpuBufferAllocator::kNoRecord);
  // 65536 elements of 16 bytes make a block of 1 MiB, although a single byte was asked for.
  EXPECT_EQ(device.log, (std::vector<std::string>{"buffer 16 x 65536 flags 2"}));
  EXPECT_EQ(a.BlockCount(), 1u);
  EXPECT_EQ(a.BlockSize(0), 1u << 20);
  // More than a block holds: a block rounded up to 1024 bytes.
  const uint32_t big = a.Allocate((1u << 20) + 1);
  ASSERT_NE(big, ClothGpuBufferAllocator::kNoRecord);
  EXPECT_EQ(a.BlockCount(), 2u);
  // 1048577 bytes round up to 1049600, the next multiple of 1024. That leaves 1023 bytes behind
  // the range, enough for the 500 asked for next.
  EXPECT_EQ(a.BlockSize(1), (1u << 20) + 1024);
  const ClothGpuBufferAllocator::Range r = a.Get(big);
  EXPECT_NE(r.buffer, nullptr);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.size, (1u << 20) + 1);
  // A small range fits the tail of the last block that has room.
  const uint32_t small = a.Allocate(500);
  EXPECT_EQ(a.Get(small).buffer, r.buffer);
  // The range starts right behind the big one, at an odd offset: the allocator adds no alignment
  // of its own. The first block has room too, with 1 byte used, but the last one is taken.
  EXPECT_EQ(a.Get(small).offset, (1u << 20) + 1);
  a.Free(big);
  a.Free(one);
  // By now the first block holds no live range, yet both stay: blocks are released together once
  // the last range is gone, not one at a time.
  EXPECT_EQ(device.live, 2) << "a live range keeps every block";
  a.Free(small);
  EXPECT_EQ(device.live, 0);
  EXPECT_EQ(a.BlockCount(), 0u);
  EXPECT_EQ(a.RecordCount(), 0u);
  EXPECT_EQ(a.Get(small).buffer, nullptr) << "a freed record names no range";
  a.Free(small);  // freeing it again changes nothing
  EXPECT_EQ(a.Allocate(0), ClothGpuBufferAllocator::kNoRecord);
  // A refused block gives no range.
  device.refuseBuffers = true;
  // No block is left at this point, so even 16 bytes need a new buffer and meet the refusal.
  EXPECT_EQ(a.Allocate(16), ClothGpuBufferAllocator::kNoRecord);
}

// Frees two adjacent ranges in both orders, since a freed range may have to join the one behind it
// or the one before it. The second half checks first fit and splitting.
TEST_F(ClothGpuTest, NeighboursMergeInEitherOrderAndFreeRangesAreReused) {
  ClothGpuBufferAllocator& a = *g_clothGpuBufferAllocator;
  for (int order = 0; order < 2; ++order) {
    const uint32_t first = a.Allocate(100);
    const uint32_t second = a.Allocate(200);
    const uint32_t last = a.Allocate(300);  // keeps the two off the block's tail
    const uint32_t firstOffset = a.Get(first).offset;
    a.Free(order == 0 ? first : second);
    a.Free(order == 0 ? second : first);
    // 100 and 200 bytes must have become one range of 300. Left as two, neither would hold the 300
    // bytes asked for next.
    ASSERT_EQ(a.FreeRangeCount(), 1u) << order;
    // One free range covers both: 300 bytes fit it exactly where the first began.
    const uint32_t reuse = a.Allocate(300);
    EXPECT_EQ(a.Get(reuse).offset, firstOffset) << order;
    EXPECT_EQ(a.FreeRangeCount(), 0u);
    a.Free(reuse);
    a.Free(last);
    EXPECT_EQ(a.BlockCount(), 0u) << order;
  }
  // First fit splits a larger free range; the rest stays free.
  const uint32_t x = a.Allocate(100);
  const uint32_t y = a.Allocate(50);
  // x covered bytes 0 to 99 and y holds 100 to 149, which keeps the free range apart from the
  // tail. Taking 40 bytes leaves 40 to 99, exactly the 60 bytes of the last request.
  a.Free(x);
  const uint32_t part = a.Allocate(40);
  EXPECT_EQ(a.Get(part).offset, 0u);
  EXPECT_EQ(a.Get(part).size, 40u);
  EXPECT_EQ(a.FreeRangeCount(), 1u);
  const uint32_t rest = a.Allocate(60);
  EXPECT_EQ(a.Get(rest).offset, 40u);
  for (uint32_t r : {part, rest, y}) a.Free(r);
  EXPECT_EQ(a.BlockCount(), 0u);
}

// Walks the shader set through its life: a notification with no programs, creation from a table,
// release by the reverse notification, and creation with no device installed.
TEST_F(ClothGpuTest, ShadersLiveBetweenTheGpuNotifications) {
  ASSERT_NE(g_clothGpuShaderSet, nullptr);
  // The engine carries no byte code: the notification creates nothing.
  g_root->Notify("MotionGpu");
  EXPECT_TRUE(device.log.empty());
  EXPECT_EQ(g_clothGpuShaderSet->Shader(0), nullptr);
  // With programs, one shader per program, registered by request id.
  const uint8_t code[4][8] = {{1}, {2}, {3}, {4}};
  // The entries with code start with different bytes, so a shader can be traced to its program.
  // The third has no code and must be skipped; the fourth gives 5 of its 8 bytes, so the size must
  // come from the entry.
  const ClothGpuProgram programs[4] = {{"ClothGpuSolver64", code[0], 8},
                                       {"ClothGpuSolver128", code[1], 8},
                                       {"ClothGpuSolver256", nullptr, 0},
                                       {"ClothGpuSolver512", code[3], 5}};
  // The registry may already hold other objects, so the checks below compare against this count
  // and not against zero.
  const uint32_t before = g_gpuSingleton->Objects().Count();
  EXPECT_EQ(g_clothGpuShaderSet->CreateShaders(programs), 3u);
  EXPECT_EQ(device.log, (std::vector<std::string>{"shader ClothGpuSolver64 8 ctx 42", "shader ClothGpuSolver128 8 ctx 42",
                                                  "shader ClothGpuSolver512 5 ctx 42"}));
  EXPECT_EQ(g_gpuSingleton->Objects().Count(), before + 3);
  // The request id follows the program's place in the table, not the number of shaders made: the
  // skipped third entry leaves a gap and the fourth still gets base + 3.
  EXPECT_GE(g_gpuSingleton->Objects().Find(ClothGpuShaderSet::kRequestBase + 3), 0);
  EXPECT_EQ(static_cast<RecordingGpuDevice::Resource*>(g_clothGpuShaderSet->Shader(3))->memory[0], 4);
  // Only the exact name releases them.
  g_root->NotifyReverse("MotionGpuX");
  EXPECT_EQ(device.live, 3);
  g_root->NotifyReverse("MotionGpu");
  EXPECT_EQ(device.live, 0);
  EXPECT_EQ(g_gpuSingleton->Objects().Count(), before);
  EXPECT_EQ(g_clothGpuShaderSet->Shader(0), nullptr);
  // Without a device nothing is made.
  InstallClothGpuDevice(nullptr, 0);
  EXPECT_EQ(g_clothGpuShaderSet->CreateShaders(programs), 0u);
  InstallClothGpuDevice(&device, 42);
}

// Serialises a list of three command types, copies it, and then checks an unknown type and a
// widened value. Push hands out a node whose payload the caller fills in afterwards.
TEST_F(ClothGpuTest, CommandListsSerialiseOldestFirstAndRebuild) {
  ClothCommandList list;
  ClothCommandNode* rotation = list.Push(kClothCommandRotation);
  ASSERT_NE(rotation, nullptr);
  const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::memcpy(rotation->payload, m, sizeof m);
  ClothCommandNode* words = list.Push(kClothCommandWords);
  const uint32_t w[3] = {10, 11, 12};
  std::memcpy(words->payload, w, sizeof w);
  ClothCommandNode* flagged = list.Push(kClothCommandFlagged);
  const uint16_t seven = 7;
  std::memcpy(flagged->payload, &seven, 2);
  // A flagged command keeps its 16-bit value in payload bytes 0 and 1 and its flag in byte 2; the
  // serialised form joins both into one 32-bit word.
  flagged->payload[2] = 1;
  EXPECT_EQ(list.Count(), 3u);
  // 48 bytes for the rotation, 12 for the three words and 4 for the flagged value. The rotation's
  // matrix has 36 bytes, and 12 bytes of padding follow it.
  EXPECT_EQ(list.PayloadTotal(), 64u);
  uint8_t types[3];
  list.WriteTypes(types);
  // Types come out in the order of the pushes, although the list links its newest node first, as
  // the copy's head shows below.
  EXPECT_EQ(std::vector<uint8_t>(types, types + 3), (std::vector<uint8_t>{4, 2, 5}));
  uint8_t payloads[64];
  // The fill gives the padding check its meaning: the zeros at bytes 36 to 47 can then come from
  // WritePayloads alone.
  std::memset(payloads, 0xEE, sizeof payloads);
  list.WritePayloads(payloads);
  EXPECT_EQ(0, std::memcmp(payloads, m, 36)) << "the matrix first";
  for (int i = 36; i < 48; ++i) EXPECT_EQ(payloads[i], 0) << i;
  EXPECT_EQ(0, std::memcmp(payloads + 48, w, 12));
  uint32_t word;
  std::memcpy(&word, payloads + 60, 4);
  EXPECT_EQ(word, 0x80000007u) << "value in bits 0-15, flag in bit 31";

  ClothCommandList copy;
  // The copy must keep the link order, with the flagged command at the head and the rotation two
  // links on. Pushing the source's nodes in the order they are walked would turn the list round.
  ASSERT_TRUE(copy.CopyFrom(list));
  ASSERT_NE(copy.Head(), nullptr);
  EXPECT_EQ(copy.Head()->type, 5u);
  EXPECT_EQ(copy.Head()->payload[2], 1);
  EXPECT_EQ(copy.Head()->next->next->type, 4u);
  EXPECT_EQ(0, std::memcmp(copy.Head()->next->next->payload, m, 36));
  EXPECT_EQ(copy.PayloadTotal(), 64u);

  // Unknown types take no bytes; type 6 widens its value.
  ClothCommandList other;
  other.Push(9);
  ClothCommandNode* indexed = other.Push(kClothCommandIndexed);
  const uint16_t v = 0xBEEF;
  std::memcpy(indexed->payload, &v, 2);
  const uint32_t three[3] = {1, 2, 3};
  std::memcpy(indexed->payload + 4, three, 12);
  // Type 9 is accepted into the list but adds nothing to the total: 4 bytes for the widened value
  // and 12 for the three words. The indexed payload therefore stands at the very start of the
  // buffer.
  EXPECT_EQ(other.PayloadTotal(), 16u);
  uint8_t buffer[16];
  other.WritePayloads(buffer);
  std::memcpy(&word, buffer, 4);
  // The upper half must be zero: 0xBEEF has its top bit set, so a signed widening would give
  // 0xFFFFBEEF.
  EXPECT_EQ(word, 0xBEEFu);
  EXPECT_EQ(0, std::memcmp(buffer + 4, three, 12));
  // Nodes go back to the pool: a cleared list frees them for reuse.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Head(), nullptr);
  // The test has used eight nodes, three in the list, three in its copy and two in the other list.
  // They came from one block, which stays with the pool after the clear.
  EXPECT_EQ(g_clothCommandPool->BlockCount(), 1u);
}

// Writes three packed records one behind the other and reads them back in the same order, as each
// read moves the reader on. The top nibble of each 16-bit index is not zero, to show that it is
// dropped.
TEST_F(ClothGpuTest, PackedRecordsKeepTwelveBitsAndSplitTheNibbles) {
  // The records stand in a chunk the caller has found.
  testsupport::MotionBlobWriter w;
  w.Begin(0x1150);
  w.U16(0x1ABC).U16(0x2DEF).U8(0x5A);                                           // Packed2
  w.U16(0x1123).U16(0x2456).U16(0x3789).U8(0xAB).U8(0xCD).U8(0xEF).U32(0x12345679);  // Packed3
  for (uint16_t i = 0; i < 10; ++i) w.U16(static_cast<uint16_t>(0xF000 | (0x111 * (i + 1))));
  w.U8(0x9C);                                                                    // Packed10
  w.End();
  MotionDataReader reader(w.Data(), w.Size());
  // 39 bytes is the sum of the three records: 5 for the first, 13 for the second and 21 for the
  // third.
  ASSERT_TRUE(reader.FindChunk(0x1150, 39, 1, true));
  EXPECT_EQ(ReadPacked2(reader), 0x5ADEFABCu);
  const uint64_t p3 = ReadPacked3(reader);
  EXPECT_EQ(p3 & 0xFFF, 0x123u);
  EXPECT_EQ(p3 >> 12 & 0xFFF, 0x456u);
  // Each byte is split with its high nibble placed below its low one: 0xAB puts 0xA in bits 24 to
  // 27 and 0xB in bits 28 to 31.
  EXPECT_EQ(p3 >> 24 & 0xF, 0xAu);
  EXPECT_EQ(p3 >> 28 & 0xF, 0xBu);
  EXPECT_EQ(p3 >> 32 & 0xFFF, 0x789u);
  EXPECT_EQ(p3 >> 44 & 0xF, 0xCu);
  EXPECT_EQ(p3 >> 48 & 0xF, 0xDu);
  EXPECT_EQ(p3 >> 52 & 0xF, 0xEu);
  EXPECT_EQ(p3 >> 56 & 0xF, 0xFu);
  // Of the last 32-bit value, 0x12345679, the low 4 bits are kept.
  EXPECT_EQ(p3 >> 60, 0x9u);
  uint32_t p10[4];
  ReadPacked10(reader, p10);
  // A 0x111, B 0x222, C 0x333 straddling words 0 and 1, D, E, then k's
  // nibbles on both sides of the 64-bit line, F to J.
  EXPECT_EQ(p10[0], 0x3222111u | 0x3u << 28);
  // The third index, 0x333, has its low 8 bits at the top of word 0 and its last 4 bits here. Bits
  // 28 to 31 hold the high nibble of the byte 0x9C, and its low nibble opens the next word.
  EXPECT_EQ(p10[1], 0x3u | 0x444u << 4 | 0x555u << 16 | 0x9u << 28);
  EXPECT_EQ(p10[2], 0xCu | 0x666u << 4 | 0x777u << 16 | 0x8u << 28);
  // 0x888 is split as well, 4 bits at the end of word 2 and 8 bits here. Ten indices of 12 bits
  // and one byte fill the 128 bits exactly.
  EXPECT_EQ(p10[3], 0x88u | 0x999u << 8 | 0xAAAu << 20);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(reader.RemainingInChunk(), 0u);
  reader.Close();
}

// GPU cloths --------------------------------------------------------------

class ClothGpuInstanceTest : public ClothGpuTest {
 protected:
  // Kind 0 is the writer's default grid of 8 by 6, kind 1 a mesh sheet of 5 by 4. The caller owns
  // the cloth. The blob is gone on return, so the cloth must have copied what it needs.
  static ClothObject* ReadGpuCloth(uint32_t kind) {
    testsupport::ClothBlobSpec spec;
    spec.gpu = true;
    if (kind == 1) {
      spec.kind = 1;
      spec.width = 5;
      spec.height = 4;
    }
    const std::vector<uint8_t> bytes = testsupport::ClothBlobWriter(spec).Write();
    MotionDataReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ClothObject* cloth = ClothObjectReader(reader);
    EXPECT_FALSE(reader.HasError());
    reader.Close();
    return cloth;
  }
  // The bytes of a live range as the device holds them.
  std::vector<uint8_t>& Memory(uint32_t record) {
    // The result is the memory of the whole block, not of the range alone, so a caller who wants
    // the range must add its offset, as Definition does.
    return static_cast<RecordingGpuDevice::Resource*>(g_clothGpuBufferAllocator->Get(record).buffer)->memory;
  }
  ClothGpuDefinition Definition(const ClothGpuInstance& gpu) {
    ClothGpuDefinition d;
    std::memcpy(&d, Memory(gpu.DefinitionRecord()).data() + g_clothGpuBufferAllocator->Get(gpu.DefinitionRecord()).offset,
                sizeof d);
    return d;
  }
  // A quarter turn about z: (x, y) -> (-y, x).
  static constexpr float kTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  static void TurnRows(PhysVector4 rows[3]) {
    // Each row is the image of one axis, so a point becomes x * rows[0] + y * rows[1] + z *
    // rows[2]. With these rows (2, 3, 4) turns into (-3, 2, 4).
    for (int r = 0; r < 3; ++r) rows[r] = PhysVector4::Make(kTurn[3 * r], kTurn[3 * r + 1], kTurn[3 * r + 2], 0);
  }
};

// Checks the records as the instance keeps them in host memory, then the same data as it lies in
// the device's buffers, for a grid of 48 particles and a mesh of 20.
TEST_F(ClothGpuInstanceTest, GpuClothLoadsItsRecordsAndUploadsItsDefinition) {
  for (uint32_t kind : {0u, 1u}) {
    ClothObject* cloth = ReadGpuCloth(kind);
    ASSERT_NE(cloth, nullptr) << kind;
    ASSERT_NE(cloth->gpu, nullptr);
    const ClothGpuInstance& gpu = *cloth->gpu;
    const uint32_t n = cloth->particleCount;
    EXPECT_EQ(gpu.counts.particles, n);
    EXPECT_EQ(gpu.counts.alignment, testsupport::ClothBlobWriter::kGpuAlignment);
    EXPECT_EQ(gpu.counts.appendedByte, 0x07) << "low byte of the appended 16-bit value";
    EXPECT_EQ(gpu.counts.appendedWord, 0xABCDu);
    // Pair records keep 12 bits of each index and the whole byte.
    ASSERT_EQ(gpu.binary[0].count, 3u);
    EXPECT_EQ(gpu.binary[0][2], 0x64u << 24 | 3u << 12 | 2u) << "byte 0x62 + 2";
    EXPECT_EQ(gpu.binary[1].count, 2u);
    EXPECT_EQ(gpu.binary[2].count, 0u);
    EXPECT_TRUE(gpu.keepsExtraPairs && gpu.keepsParticleTable && gpu.keepsTriangles);
    EXPECT_EQ(gpu.extraPairs[1], 0x66u << 24 | 2u << 12 | 1u);
    // The table is padded to the alignment: 64 entries for 48 or 20 particles.
    ASSERT_EQ(gpu.particleTable.count, 64u);
    EXPECT_EQ(gpu.particleTable[5].word[0] & 0xFFF, 5u);
    EXPECT_EQ(gpu.particleTable[5].word[1] >> 28, 0u) << "entry 5's byte 5: high nibble 0";
    EXPECT_EQ(gpu.particleTable[5].word[2] & 0xF, 5u) << "low nibble of the byte";
    ASSERT_EQ(gpu.triangles.count, 2u);
    EXPECT_EQ(gpu.triangles[1] & 0xFFF, 1u);
    EXPECT_EQ(gpu.triangles[1] >> 24 & 0xFF, 0x21u) << "halves of 0x12 exchanged";
    EXPECT_EQ(gpu.triangles[1] >> 60, 0xFu);
    EXPECT_EQ(gpu.markers[0], 0xFFFF);
    EXPECT_EQ(gpu.markers[1], 0xFFFF);

    // With a device the particles move to the GPU: the definition names
    // where each piece of the cloth went, and the pieces hold its data.
    EXPECT_TRUE(gpu.IsRecording());
    const ClothGpuDefinition d = Definition(gpu);
    // The offsets in the definition count from the start of the block, not of the data range,
    // which is why they are added to the block's memory directly.
    std::vector<uint8_t>& data = Memory(gpu.DataRecord());
    EXPECT_EQ(d.m_VerticesCount, n);
    EXPECT_EQ(0, std::memcmp(data.data() + d.m_FirstVertexOffset, cloth->positions.data, 16u * n));
    EXPECT_EQ(0, std::memcmp(data.data() + d.m_FirstPreviousVertexOffset, cloth->previousPositions.data, 16u * n));
    EXPECT_EQ(d.m_BinaryConstraints[0].m_ConstraintsCount, 3u);
    EXPECT_EQ(0, std::memcmp(data.data() + d.m_BinaryConstraints[0].m_FirstConstraintOffset, gpu.binary[0].data, 12));
    EXPECT_EQ(d.m_BinaryConstraints[1].m_RestingDistanceScale, cloth->GetTopology().groups[1].scale);
    EXPECT_EQ(d.m_BinaryConstraints[2].m_MaxCorrectionFactor, cloth->settings.m_MaxCorrectionFactor[2]);
    const QuantizedArray& backStop = cloth->GetTopology().groups[kGroupBackStop];
    EXPECT_EQ(d.m_BackStopConstraints.m_DistanceMagicValue, backStop.magic);
    EXPECT_EQ(0, std::memcmp(data.data() + d.m_BackStopConstraints.m_FirstConstraintOffset, backStop.values,
                             backStop.ByteCount()));
    EXPECT_EQ(0, std::memcmp(data.data() + d.m_FirstNeighborsFansOffset, gpu.particleTable.data, 64u * 16));
    EXPECT_EQ(d.m_TrianglesWithAdditionalVerticesCount, 2u);
    EXPECT_EQ(d.m_Gravity[2], cloth->settings.gravity[2]);
    EXPECT_EQ(d.m_ClothEngineLoopSize, cloth->engineLoop.count);
    EXPECT_EQ(0, std::memcmp(data.data() + d.m_ClothEngineLoopOffset, cloth->engineLoop.data,
                             8u * cloth->engineLoop.count));
    // Destroying the cloth gives its ranges, and so every block, back.
    delete cloth;
    EXPECT_EQ(device.live, 0) << kind;
    EXPECT_EQ(g_clothGpuBufferAllocator->BlockCount(), 0u);
  }
}

TEST_F(ClothGpuInstanceTest, RotationsWaitAsCommandsAndComeBackWithTheParticles) {
  ClothObject* cloth = ReadGpuCloth(0);
  ASSERT_NE(cloth, nullptr);
  ClothGpuInstance& gpu = *cloth->gpu;
  ASSERT_TRUE(gpu.IsRecording());
  const std::vector<PhysVector4> before(cloth->positions.data, cloth->positions.data + cloth->Capacity());
  // Both marks are cleared first, because their staying 0 after Rotate shows that a recorded turn
  // leaves the host side untouched.
  cloth->boundsDirty = 0;
  cloth->triangleTreeDirty = 0;
  PhysVector4 rows[3];
  TurnRows(rows);
  cloth->Rotate(rows);
  // Recorded, not applied.
  EXPECT_EQ(0, std::memcmp(before.data(), cloth->positions.data, 16u * cloth->Capacity()));
  EXPECT_EQ(cloth->boundsDirty, 0);
  EXPECT_EQ(cloth->triangleTreeDirty, 0);
  ASSERT_EQ(gpu.commands.Count(), 1u);
  EXPECT_EQ(gpu.commands.Head()->type, kClothCommandRotation);
  EXPECT_EQ(0, std::memcmp(gpu.commands.Head()->payload, kTurn, sizeof kTurn));

  // A copy starts from the GPU's particles with the waiting command, in
  // ranges of its own.
  const ClothGpuDefinition d = Definition(gpu);
  std::vector<uint8_t>& data = Memory(gpu.DataRecord());
  const float moved[4] = {2.0f, 3.0f, 4.0f, -1.0f};  // what a solver step left in particle 0
  // Written straight into the block, so cloth->positions still has the old particle 0 and a read
  // of stale host data would be noticed.
  std::memcpy(data.data() + d.m_FirstVertexOffset, moved, 16);
  ClothObject* copy = cloth->Clone();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->gpu, nullptr);
  EXPECT_TRUE(copy->gpu->IsRecording());
  EXPECT_NE(copy->gpu->DataRecord(), gpu.DataRecord());
  EXPECT_EQ(copy->gpu->commands.Count(), 1u);
  // X is the device's value before the turn: the clone read the particles back but left the
  // rotation waiting in its own list. Had the turn been applied, X would be -3.
  EXPECT_EQ(copy->positions.data[0].X(), 2.0f);

  // The CPU solver leaves alone a cloth whose particles the GPU holds.
  GridClothSolver solver;
  EXPECT_FALSE(solver.Attach(cloth));
  // Handing the particles back: read from the GPU, then the waiting turn.
  gpu.Deactivate(*cloth);
  EXPECT_TRUE(solver.Attach(cloth));
  solver.Detach();
  EXPECT_FALSE(gpu.IsRecording());
  EXPECT_EQ(gpu.commands.Count(), 0u);
  EXPECT_EQ(gpu.DataRecord(), ClothGpuBufferAllocator::kNoRecord);
  const PhysVector4& p0 = cloth->positions.data[0];
  // The device's (2, 3, 4) became (-3, 2, 4). Turning the host particles first and reading
  // afterwards would have left (2, 3, 4).
  EXPECT_FLOAT_EQ(p0.X(), -3.0f);
  EXPECT_FLOAT_EQ(p0.Y(), 2.0f);
  EXPECT_FLOAT_EQ(p0.Z(), 4.0f);
  EXPECT_EQ(p0.W(), -1.0f);
  const PhysVector4& p9 = cloth->positions.data[9];  // (0.1, 0.1) before the turn
  EXPECT_FLOAT_EQ(p9.X(), -before[9].Y());
  EXPECT_FLOAT_EQ(p9.Y(), before[9].X());
  EXPECT_EQ(cloth->boundsDirty, 1);
  // Inactive, the next turn goes straight to the particles.
  cloth->Rotate(rows);
  // The point (-3, 2) turned once more is (-2, -3), now written at once and with no command left
  // behind.
  EXPECT_FLOAT_EQ(cloth->positions.data[0].X(), -2.0f);
  EXPECT_EQ(gpu.commands.Count(), 0u);
  delete cloth;
  // The copy still owns ranges of its own, so the device is empty only when both cloths are gone.
  delete copy;
  EXPECT_EQ(device.live, 0);
}

TEST_F(ClothGpuInstanceTest, TurningTheBodyPostsTheTurnToARecordingCloth) {
  ClothObject* cloth = ReadGpuCloth(0);
  ASSERT_NE(cloth, nullptr);
  const std::vector<PhysVector4> before(cloth->positions.data, cloth->positions.data + cloth->Capacity());
  auto* body = new ClothBody(cloth);
  body->SetTransform(physics_test::RotationZ(0.5f, 1, 2, 3));
  body->SetTransform(physics_test::RotationZ(1.5f, 1, 2, 3));
  EXPECT_EQ(0, std::memcmp(before.data(), cloth->positions.data, 16u * cloth->Capacity()));
  ASSERT_EQ(cloth->gpu->commands.Count(), 2u);
  // Each command turns from the body's last orientation to the new one:
  // the newest by 1 radian.
  float m[9];
  // The head is the command for the step from 0.5 to 1.5 radians. Its first row holds the cosine
  // and sine of the difference, not of the full 1.5.
  std::memcpy(m, cloth->gpu->commands.Head()->payload, sizeof m);
  EXPECT_NEAR(m[0], std::cos(1.0f), 1e-5f);
  EXPECT_NEAR(m[1], std::sin(1.0f), 1e-5f);
  EXPECT_NEAR(m[8], 1.0f, 1e-5f);
  // The body owns the cloth: deleting the body alone returns the cloth's ranges.
  delete body;
  EXPECT_EQ(device.live, 0);
}

// Recording fails in two ways here, and in both Rotate must hand the particles back to the CPU and
// turn them there, so that the turn is not lost.
TEST_F(ClothGpuInstanceTest, TurnsThatCannotBeRecordedReachTheParticles) {
  PhysVector4 rows[3];
  TurnRows(rows);
  struct Case {
    const char* what;
    bool suspend;
    bool noPool;
  } cases[] = {{"suspended instance", true, false}, {"no command node left", false, true}};
  for (const Case& c : cases) {
    ClothObject* cloth = ReadGpuCloth(1);
    ASSERT_NE(cloth, nullptr);
    ASSERT_TRUE(cloth->gpu->IsRecording());
    const PhysVector4 p3 = cloth->positions.data[3];
    ClothCommandPool* pool = g_clothCommandPool;
    if (c.suspend) cloth->gpu->stateWord |= ClothGpuInstance::kStateSuspended;
    // A null pool leaves Push without a node. The pointer is put back right after Rotate, since it
    // is global and would otherwise stay null for the rest of the test.
    if (c.noPool) g_clothCommandPool = nullptr;
    cloth->Rotate(rows);
    g_clothCommandPool = pool;
    EXPECT_FLOAT_EQ(cloth->positions.data[3].X(), -p3.Y()) << c.what;
    EXPECT_FLOAT_EQ(cloth->positions.data[3].Y(), p3.X()) << c.what;
    EXPECT_EQ(cloth->gpu->commands.Count(), 0u) << c.what;
    EXPECT_EQ(cloth->gpu->IsRecording(), false) << c.what;
    delete cloth;
    EXPECT_EQ(device.live, 0) << c.what;
  }
}

TEST_F(ClothGpuInstanceTest, WithoutADeviceGpuClothsStayOnTheCpu) {
  struct Case {
    const char* what;
    bool device;
    bool refuseBuffers;
    bool refuseWrites;
  } cases[] = {{"no device", false, false, false},
               {"buffers refused", true, true, false},
               {"uploads refused", true, false, true}};
  PhysVector4 rows[3];
  TurnRows(rows);
  for (const Case& c : cases) {
    InstallClothGpuDevice(c.device ? &device : nullptr, 42);
    device.refuseBuffers = c.refuseBuffers;
    device.refuseWrites = c.refuseWrites;
    // The counter is not reset between cases, so the increase is compared and not the total.
    const uint32_t fallbacks = ClothGpuFallbackCount();
    ClothObject* cloth = ReadGpuCloth(0);
    ASSERT_NE(cloth, nullptr) << c.what;
    ASSERT_NE(cloth->gpu, nullptr) << c.what;
    EXPECT_FALSE(cloth->gpu->IsRecording()) << c.what;
    EXPECT_EQ(cloth->gpu->DataRecord(), ClothGpuBufferAllocator::kNoRecord) << c.what;
    // A missing device counts as a fallback. Refused buffers or uploads leave the counter as it
    // was, though the cloth ends on the CPU there too.
    EXPECT_EQ(ClothGpuFallbackCount(), fallbacks + (c.device ? 0u : 1u)) << c.what;
    EXPECT_EQ(device.live, 0) << c.what << ": nothing kept of a refused upload";
    // The CPU path works as for any cloth: turns reach the particles, copies copy.
    const PhysVector4 p9 = cloth->positions.data[9];
    cloth->Rotate(rows);
    EXPECT_FLOAT_EQ(cloth->positions.data[9].X(), -p9.Y()) << c.what;
    ClothObject* copy = cloth->Clone();
    ASSERT_NE(copy, nullptr) << c.what;
    EXPECT_EQ(copy->gpu->counts.particles, cloth->particleCount);
    EXPECT_EQ(0, std::memcmp(copy->positions.data, cloth->positions.data, 16u * cloth->Capacity()));
    delete copy;
    delete cloth;
  }
  device.refuseBuffers = false;
  device.refuseWrites = false;
  InstallClothGpuDevice(&device, 42);
}

// A cloth made from a description has no stored GPU records, so its pair list is empty, while the
// particle count comes from the grid, 8 x 2 = 16. The test then activates the instance by hand.
TEST_F(ClothGpuInstanceTest, ClothsBuiltInMemoryGetAnInstanceForTheirParticles) {
  ClothDescription description;
  description.flags.slot[ClothFeatureFlags::kGpu] = 1;
  GridClothObject* cloth = GridClothObject::Create(8, 2, description, false, false, nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  ASSERT_NE(cloth->gpu, nullptr);
  EXPECT_EQ(cloth->gpu->counts.particles, 16u);
  EXPECT_EQ(cloth->gpu->binary[0].count, 0u);
  ASSERT_TRUE(cloth->ActivateGpu());
  EXPECT_EQ(Definition(*cloth->gpu).m_VerticesCount, 16u);
  delete cloth;
  EXPECT_EQ(device.live, 0);
}

}  // namespace
