// The GPU side of the cloth with a recording device: buffer sub-allocation,
// the shader set and its notifications, command lists and packed records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloth/clothcommandlist.h"
#include "cloth/clothgpu.h"
#include "library_fixture.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionmodule.h"
#include "runtime/runtimemodules.h"
#include "testsupport/physics/motionblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

// Buffers are host memory; every call is logged.
class RecordingGpuDevice final : public GpuDevice {
 public:
  struct Resource final : GpuResource {
    std::vector<uint8_t> memory;
    std::string name;
  };
  GpuResource* CreateComputeShader(uint32_t context, const void* code, uint32_t size, const char* name) override {
    auto* r = new Resource();
    r->memory.assign(static_cast<const uint8_t*>(code), static_cast<const uint8_t*>(code) + size);
    r->name = name;
    log.push_back("shader " + std::string(name) + " " + std::to_string(size) + " ctx " + std::to_string(context));
    ++live;
    return r;
  }
  GpuResource* CreateStructuredBuffer(uint32_t elementSize, uint32_t count, uint32_t flags) override {
    if (refuseBuffers) return nullptr;
    auto* r = new Resource();
    r->memory.resize(size_t{elementSize} * count);
    log.push_back("buffer " + std::to_string(elementSize) + " x " + std::to_string(count) + " flags " +
                  std::to_string(flags));
    ++live;
    return r;
  }
  void Release(GpuResource* resource) override {
    auto* r = static_cast<Resource*>(resource);
    log.push_back("release " + std::to_string(r->memory.size()));
    --live;
    delete r;
  }
  std::vector<std::string> log;
  int live = 0;
  bool refuseBuffers = false;
};

class ClothGpuTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    InstallClothGpuDevice(&device, 42);
  }
  void TearDown() override {
    LibraryTest::TearDown();  // the module gives its buffers and shaders back first
    EXPECT_EQ(device.live, 0);
    InstallClothGpuDevice(nullptr, 0);
  }
  RecordingGpuDevice device;
};

TEST_F(ClothGpuTest, BlocksAreMadeForTheFirstBytesAndGoWithTheLastRange) {
  ASSERT_NE(g_clothGpuBufferAllocator, nullptr);
  ClothGpuBufferAllocator& a = *g_clothGpuBufferAllocator;
  const uint32_t one = a.Allocate(1);
  ASSERT_NE(one, ClothGpuBufferAllocator::kNoRecord);
  EXPECT_EQ(device.log, (std::vector<std::string>{"buffer 16 x 65536 flags 2"}));
  EXPECT_EQ(a.BlockCount(), 1u);
  EXPECT_EQ(a.BlockSize(0), 1u << 20);
  // More than a block holds: a block rounded up to 1024 bytes.
  const uint32_t big = a.Allocate((1u << 20) + 1);
  ASSERT_NE(big, ClothGpuBufferAllocator::kNoRecord);
  EXPECT_EQ(a.BlockCount(), 2u);
  EXPECT_EQ(a.BlockSize(1), (1u << 20) + 1024);
  const ClothGpuBufferAllocator::Range r = a.Get(big);
  EXPECT_NE(r.buffer, nullptr);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.size, (1u << 20) + 1);
  // A small range fits the tail of the last block that has room.
  const uint32_t small = a.Allocate(500);
  EXPECT_EQ(a.Get(small).buffer, r.buffer);
  EXPECT_EQ(a.Get(small).offset, (1u << 20) + 1);
  a.Free(big);
  a.Free(one);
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
  EXPECT_EQ(a.Allocate(16), ClothGpuBufferAllocator::kNoRecord);
}

TEST_F(ClothGpuTest, NeighboursMergeInEitherOrderAndFreeRangesAreReused) {
  ClothGpuBufferAllocator& a = *g_clothGpuBufferAllocator;
  for (int order = 0; order < 2; ++order) {
    const uint32_t first = a.Allocate(100);
    const uint32_t second = a.Allocate(200);
    const uint32_t last = a.Allocate(300);  // keeps the two off the block's tail
    const uint32_t firstOffset = a.Get(first).offset;
    a.Free(order == 0 ? first : second);
    a.Free(order == 0 ? second : first);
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

TEST_F(ClothGpuTest, ShadersLiveBetweenTheGpuNotifications) {
  ASSERT_NE(g_clothGpuShaderSet, nullptr);
  // The engine carries no byte code: the notification creates nothing.
  g_root->Notify("MotionGpu");
  EXPECT_TRUE(device.log.empty());
  EXPECT_EQ(g_clothGpuShaderSet->Shader(0), nullptr);
  // With programs, one shader per program, registered by request id.
  const uint8_t code[4][8] = {{1}, {2}, {3}, {4}};
  const ClothGpuProgram programs[4] = {{"ClothGpuSolver64", code[0], 8},
                                       {"ClothGpuSolver128", code[1], 8},
                                       {"ClothGpuSolver256", nullptr, 0},
                                       {"ClothGpuSolver512", code[3], 5}};
  const uint32_t before = g_gpuSingleton->Objects().Count();
  EXPECT_EQ(g_clothGpuShaderSet->CreateShaders(programs), 3u);
  EXPECT_EQ(device.log, (std::vector<std::string>{"shader ClothGpuSolver64 8 ctx 42", "shader ClothGpuSolver128 8 ctx 42",
                                                  "shader ClothGpuSolver512 5 ctx 42"}));
  EXPECT_EQ(g_gpuSingleton->Objects().Count(), before + 3);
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
  flagged->payload[2] = 1;
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.PayloadTotal(), 64u);
  uint8_t types[3];
  list.WriteTypes(types);
  EXPECT_EQ(std::vector<uint8_t>(types, types + 3), (std::vector<uint8_t>{4, 2, 5}));
  uint8_t payloads[64];
  std::memset(payloads, 0xEE, sizeof payloads);
  list.WritePayloads(payloads);
  EXPECT_EQ(0, std::memcmp(payloads, m, 36)) << "the matrix first";
  for (int i = 36; i < 48; ++i) EXPECT_EQ(payloads[i], 0) << i;
  EXPECT_EQ(0, std::memcmp(payloads + 48, w, 12));
  uint32_t word;
  std::memcpy(&word, payloads + 60, 4);
  EXPECT_EQ(word, 0x80000007u) << "value in bits 0-15, flag in bit 31";

  ClothCommandList copy;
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
  EXPECT_EQ(other.PayloadTotal(), 16u);
  uint8_t buffer[16];
  other.WritePayloads(buffer);
  std::memcpy(&word, buffer, 4);
  EXPECT_EQ(word, 0xBEEFu);
  EXPECT_EQ(0, std::memcmp(buffer + 4, three, 12));
  // Nodes go back to the pool: a cleared list frees them for reuse.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(g_clothCommandPool->BlockCount(), 1u);
}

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
  ASSERT_TRUE(reader.FindChunk(0x1150, 39, 1, true));
  EXPECT_EQ(ReadPacked2(reader), 0x5ADEFABCu);
  const uint64_t p3 = ReadPacked3(reader);
  EXPECT_EQ(p3 & 0xFFF, 0x123u);
  EXPECT_EQ(p3 >> 12 & 0xFFF, 0x456u);
  EXPECT_EQ(p3 >> 24 & 0xF, 0xAu);
  EXPECT_EQ(p3 >> 28 & 0xF, 0xBu);
  EXPECT_EQ(p3 >> 32 & 0xFFF, 0x789u);
  EXPECT_EQ(p3 >> 44 & 0xF, 0xCu);
  EXPECT_EQ(p3 >> 48 & 0xF, 0xDu);
  EXPECT_EQ(p3 >> 52 & 0xF, 0xEu);
  EXPECT_EQ(p3 >> 56 & 0xF, 0xFu);
  EXPECT_EQ(p3 >> 60, 0x9u);
  uint32_t p10[4];
  ReadPacked10(reader, p10);
  // A 0x111, B 0x222, C 0x333 straddling words 0 and 1, D, E, then k's
  // nibbles on both sides of the 64-bit line, F to J.
  EXPECT_EQ(p10[0], 0x3222111u | 0x3u << 28);
  EXPECT_EQ(p10[1], 0x3u | 0x444u << 4 | 0x555u << 16 | 0x9u << 28);
  EXPECT_EQ(p10[2], 0xCu | 0x666u << 4 | 0x777u << 16 | 0x8u << 28);
  EXPECT_EQ(p10[3], 0x88u | 0x999u << 8 | 0xAAAu << 20);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(reader.RemainingInChunk(), 0u);
  reader.Close();
}

}  // namespace
