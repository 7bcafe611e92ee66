/*
 * Drives the video library through its public calls on containers built in memory, and compares
 * the decoded planes byte by byte with the sample function of the container writer. OpenBytes
 * routes an open to a MemoryStream, and Planes supplies the two sets of plane memory and checks
 * their contents. The cases cover background and direct decoding, seeking, pixel conversion, cut
 * or altered containers and names that cannot be opened. Worker threads are shared by the whole
 * process, so the fixture stops them after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bink/bink.h"
#include "bink/zvid.h"
#include "testsupport/video/zvidwriter.h"

namespace {

using namespace binkapi;
using testsupport::video::ZvidSample;
using testsupport::video::ZvidSpec;

// A container in memory; the stream never hands out bytes past its end.
class MemoryStream final : public BinkIOStream {
 public:
  // Keeps a pointer, so the vector must outlive the handle that reads through this stream.
  explicit MemoryStream(const std::vector<uint8_t>* bytes) : m_Bytes(bytes) {}
  uint64_t Size() override { return m_Bytes->size(); }
  uint32_t Read(uint64_t offset, void* destination, uint32_t length) override {
    // Handled apart because size minus offset would wrap below.
    if (offset >= m_Bytes->size()) return 0;
    const uint64_t count = std::min<uint64_t>(length, m_Bytes->size() - offset);
    std::memcpy(destination, m_Bytes->data() + offset, count);
    return static_cast<uint32_t>(count);
  }

 private:
  const std::vector<uint8_t>* m_Bytes;
};

// The name is the address of a byte vector here, not a path. BinkClose, or a refused open, deletes
// the stream.
bool OpenMemory(BinkIO& io, const void* name, uint32_t) {
  io.stream = new MemoryStream(static_cast<const std::vector<uint8_t>*>(name));
  return true;
}

BinkHandle* OpenBytes(const std::vector<uint8_t>& bytes) {
  // Needed before each open, because BinkOpen uses the setting up.
  BinkSetIO(&OpenMemory);
  return BinkOpen(&bytes, 0);
}

// Plane memory for both sets, pitch rounded up to 16.
struct Planes {
  // Indexed by set, then by plane in stored order: Y, cR, cB, A.
  std::vector<uint8_t> memory[kBinkMaxSets][4];
  BinkFrameBuffers buffers{};

  void Register(BinkHandle* handle) {
    BinkGetFrameBuffersInfo(handle, &buffers);
    for (int set = 0; set < buffers.setCount; ++set) {
      BinkPlane* planes[4] = {&buffers.sets[set].y, &buffers.sets[set].cr, &buffers.sets[set].cb, &buffers.sets[set].a};
      for (int p = 0; p < 4; ++p) {
        if (!planes[p]->allocate) continue;
        const bool luma = p == 0 || p == 3;
        const uint32_t w = luma ? buffers.lumaWidth : buffers.chromaWidth;
        const uint32_t h = luma ? buffers.lumaHeight : buffers.chromaHeight;
        // Width 33 gives pitch 48, so rows carry padding and mixing up pitch and width would show.
        planes[p]->pitch = (w + 15) & ~15u;
        // Bytes that no decode has written keep this fill.
        memory[set][p].assign(size_t{planes[p]->pitch} * h, 0xEE);
        planes[p]->memory = memory[set][p].data();
      }
    }
    BinkRegisterFrameBuffers(handle, &buffers);
  }

  // Whether set `set` holds 0-based frame `frame` in every plane.
  bool Holds(const BinkHandle* handle, uint32_t set, uint32_t frame) const {
    const uint32_t sides[4][2] = {{buffers.lumaWidth, buffers.lumaHeight},
                                  {buffers.chromaWidth, buffers.chromaHeight},
                                  {buffers.chromaWidth, buffers.chromaHeight},
                                  {buffers.lumaWidth, buffers.lumaHeight}};
    const BinkPlane* planes[4] = {&handle->frameBuffers.sets[set].y, &handle->frameBuffers.sets[set].cr,
                                  &handle->frameBuffers.sets[set].cb, &handle->frameBuffers.sets[set].a};
    for (uint32_t p = 0; p < 4; ++p) {
      if (!planes[p]->allocate) continue;
      for (uint32_t y = 0; y < sides[p][1]; ++y) {
        for (uint32_t x = 0; x < sides[p][0]; ++x) {
          // Compares the picture's own columns; the padding up to the pitch is not looked at.
          const uint8_t value = memory[set][p][size_t{y} * planes[p]->pitch + x];
          if (value != ZvidSample(frame, p, x, y)) return false;
        }
      }
    }
    return true;
  }
};

class BinkLayer : public ::testing::Test {
 protected:
  void TearDown() override {
    // The two threads the tests start. A request for one that is not running returns false, and
    // the wait is then left out.
    for (int thread : {2, 5}) {
      if (BinkRequestStopAsyncThread(thread)) BinkWaitStopAsyncThread(thread);
    }
  }
};

// Takes five frames through the asynchronous path, without and with alpha, checking after each one
// which set it landed in.
TEST_F(BinkLayer, DecodesEveryFrameInTurnIntoBothSetsOnABackgroundThread) {
  for (const bool alpha : {false, true}) {
    ZvidSpec spec;
    spec.width = 33;  // odd: chroma rounds up
    spec.height = 17;
    spec.frames = 5;
    spec.rate = 30000;
    spec.rateDiv = 1001;
    spec.alpha = alpha;
    const std::vector<uint8_t> bytes = testsupport::video::WriteZvid(spec);
    BinkHandle* handle = OpenBytes(bytes);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->width, 33u);
    EXPECT_EQ(handle->height, 17u);
    EXPECT_EQ(handle->frames, 5u);
    EXPECT_EQ(handle->frameRate, 30000u);
    EXPECT_EQ(handle->frameRateDiv, 1001u);
    EXPECT_EQ(handle->frameNum, 1u);
    Planes planes;
    planes.Register(handle);
    EXPECT_EQ(planes.buffers.chromaWidth, 17u);
    EXPECT_EQ(planes.buffers.chromaHeight, 9u);
    EXPECT_EQ(planes.buffers.sets[1].a.allocate, alpha ? 1 : 0);

    EXPECT_EQ(BinkDoFrameAsync(handle, 6, 6), 0) << "thread 6 was never started";
    // On the second pass of the outer loop the thread is still running, and starting it again must
    // succeed.
    ASSERT_TRUE(BinkStartAsyncThread(5, nullptr));
    for (uint32_t frame = 1; frame <= 5; ++frame) {
      ASSERT_EQ(BinkDoFrameAsync(handle, 5, 5), 1);
      ASSERT_TRUE(BinkDoFrameAsyncWait(handle, -1));
      EXPECT_EQ(handle->lastFrameNum, frame);
      // Registration makes the first decode land in set 0, so odd frames go to set 0 and even ones
      // to set 1.
      EXPECT_EQ(handle->frameBuffers.currentSet, (frame - 1) % 2);
      EXPECT_TRUE(planes.Holds(handle, handle->frameBuffers.currentSet, frame - 1)) << frame;
      if (frame > 1) {
        // After frame 3 in set 0, set 1 must still hold frame 2, which is 0-based frame 1.
        EXPECT_TRUE(planes.Holds(handle, frame % 2, frame - 2)) << "the other set keeps the frame before";
      }
      // The fifth call finds no further frame and, without looping, changes nothing.
      BinkNextFrame(handle);
    }
    EXPECT_EQ(handle->frameNum, 5u) << "without looping the last frame stays";
    EXPECT_EQ(handle->readError, 0);
    BinkSetWillLoop(handle, 1);
    BinkNextFrame(handle);
    EXPECT_EQ(handle->frameNum, 1u);
    BinkClose(handle);
  }
}

TEST_F(BinkLayer, GotoLandsOnTheFrameOrOnTheKeyFrameBeforeIt) {
  ZvidSpec spec;
  spec.frames = 12;
  spec.keyEvery = 5;  // key frames 1, 6 and 11 (1-based)
  const std::vector<uint8_t> bytes = testsupport::video::WriteZvid(spec);
  BinkHandle* handle = OpenBytes(bytes);
  ASSERT_NE(handle, nullptr);
  Planes planes;
  planes.Register(handle);
  struct Case {
    uint32_t target;
    int32_t flags;
    uint32_t lands;
  };
  // Without the flag 9 stays 9; with it, 9 falls back to 6, 6 is a key frame itself and 5 goes
  // back to 1. Targets 40 and 0 are clamped to 12 and 1.
  for (const Case& c : {Case{9, 0, 9}, Case{9, 1, 6}, Case{6, 1, 6}, Case{5, 1, 1}, Case{40, 0, 12}, Case{0, 1, 1}}) {
    BinkGoto(handle, c.target, c.flags);
    EXPECT_EQ(handle->frameNum, c.lands) << c.target << "/" << c.flags;
    EXPECT_EQ(BinkDoFrame(handle), 1);
    EXPECT_EQ(handle->lastFrameNum, c.lands);
    EXPECT_TRUE(planes.Holds(handle, handle->frameBuffers.currentSet, c.lands - 1));
  }
  BinkClose(handle);
}

TEST_F(BinkLayer, ConvertsTheNewestFrameToPixels) {
  // Grey chroma: every pixel is its luma in all three colours.
  ZvidSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.frames = 1;
  std::vector<uint8_t> bytes = testsupport::video::WriteZvid(spec);
  // A 4 x 2 frame takes 8 luma bytes and two chroma planes of 2 x 1, 12 bytes in all. With one
  // frame, it is taken to be the last 12 bytes of the container.
  const size_t frameStart = bytes.size() - ZvidFrameSize(4, 2, false);
  // Skips the 8 luma bytes and sets the 4 chroma bytes to 128, the value that adds no colour.
  std::fill(bytes.begin() + static_cast<long>(frameStart) + 8, bytes.end(), 128);
  BinkHandle* handle = OpenBytes(bytes);
  ASSERT_NE(handle, nullptr);
  Planes planes;
  planes.Register(handle);
  std::vector<uint8_t> pixels(4 * 4 * 2, 0);
  // Refused because lastFrameNum is still 0, although planes are registered.
  EXPECT_EQ(BinkCopyToBuffer(handle, pixels.data(), 16, 2, 0, 0, 0x80000003), 0) << "nothing decoded yet";
  BinkDoFrame(handle);
  EXPECT_EQ(BinkCopyToBuffer(handle, pixels.data(), 16, 2, 0, 0, 0x80000003), 1);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* pixel = &pixels[(y * 4 + x) * 4];
      const uint8_t luma = ZvidSample(0, 0, x, y);
      EXPECT_EQ(pixel[0], luma);
      EXPECT_EQ(pixel[1], luma);
      EXPECT_EQ(pixel[2], luma);
      // Without an alpha plane the pixels must come out opaque.
      EXPECT_EQ(pixel[3], 255);
    }
  }
  BinkClose(handle);
}

// Cut at every length and scrambled: an open either refuses the container or
// every frame whose bytes are all present decodes and every other one sets
// the read-error flag (the sanitizer checks that nothing past the bytes is
// read).
TEST_F(BinkLayer, DamagedContainersAreRefusedOrReportReadErrors) {
  ZvidSpec spec;
  spec.width = 6;
  spec.height = 4;
  spec.frames = 3;
  spec.alpha = true;
  const std::vector<uint8_t> whole = testsupport::video::WriteZvid(spec);
  // 24 luma, 2 * 6 chroma and 24 alpha bytes make 60.
  const uint64_t frameSize = ZvidFrameSize(6, 4, true);
  // The table starts at 32 + 1 = 33 and takes 36 bytes, so the frames begin at 69.
  const uint64_t firstFrame = ZvidTableOffset(3) + 3 * kZvidTableEntrySize;
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
    BinkHandle* handle = OpenBytes(bytes);
    // Below 69 bytes the header, bitmap or table is incomplete, and the open must fail.
    if (cut < firstFrame) {
      EXPECT_EQ(handle, nullptr) << cut;
      continue;
    }
    ASSERT_NE(handle, nullptr) << cut;
    Planes planes;
    planes.Register(handle);
    for (uint32_t frame = 1; frame <= 3; ++frame) {
      BinkGoto(handle, frame, 0);
      // Decoding sets this flag but does not clear it, so each frame has to start from 0.
      handle->readError = 0;
      BinkDoFrame(handle);
      // Frame 2 needs 69 + 2 * 60 = 189 bytes, for example.
      const bool present = firstFrame + frame * frameSize <= cut;
      EXPECT_EQ(handle->readError, present ? 0 : 1) << cut << " frame " << frame;
      // A failed read leaves lastFrameNum alone. Frames are tried in order, so once one is missing
      // the number stays below the later ones.
      EXPECT_EQ(handle->lastFrameNum >= frame, present) << cut << " frame " << frame;
    }
    BinkClose(handle);
  }

  // Header fields out of range, counts past the end, frame sizes that do not
  // match the picture: refused.
  struct Field {
    size_t offset;
    uint32_t value;
  };
  // The last two entries damage the first table entry: a frame size of 59 instead of 60, and an
  // offset of 3, which lies inside the header. A count of 4000 would need a table far larger than
  // the container.
  for (const Field& f : {Field{4, 2}, Field{8, 0}, Field{8, kZvidMaxSide + 1}, Field{12, 0}, Field{16, 0},
                         Field{16, 4000}, Field{16, kZvidMaxFrames + 1}, Field{20, 0}, Field{24, 0}, Field{28, 2},
                         Field{ZvidTableOffset(3) + 8, static_cast<uint32_t>(frameSize - 1)},
                         Field{ZvidTableOffset(3), 3}}) {
    std::vector<uint8_t> bytes = whole;
    // Copies in the host's byte order, so these values suit a little-endian machine.
    std::memcpy(bytes.data() + f.offset, &f.value, 4);
    BinkHandle* handle = OpenBytes(bytes);
    EXPECT_EQ(handle, nullptr) << f.offset << "=" << f.value;
    // Closing null does nothing, so this holds whether or not the expectation did.
    BinkClose(handle);
  }

  // The fixed seed repeats the same damage on each run.
  std::mt19937 random(99);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = whole;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    }
    BinkHandle* handle = OpenBytes(bytes);
    // Either outcome of the open is fine here; the round checks that whatever opens can be decoded
    // and closed without a crash.
    if (!handle) continue;
    Planes planes;
    planes.Register(handle);
    for (uint32_t frame = 1; frame <= handle->frames; ++frame) {
      // The damage may have hit the key-frame bitmap, so several frames can land on the same one.
      BinkGoto(handle, frame, 1);
      BinkDoFrame(handle);
    }
    BinkClose(handle);
  }
}

TEST_F(BinkLayer, ATruncatedLastFrameSetsTheReadError) {
  ZvidSpec spec;
  spec.frames = 3;
  const std::vector<uint8_t> bytes = testsupport::video::WriteZvidTruncatedLastFrame(spec);
  BinkHandle* handle = OpenBytes(bytes);
  ASSERT_NE(handle, nullptr);
  Planes planes;
  planes.Register(handle);
  ASSERT_TRUE(BinkStartAsyncThread(2, nullptr));
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    ASSERT_EQ(BinkDoFrameAsync(handle, 2, 2), 1);
    BinkDoFrameAsyncWait(handle, -1);
    // The flag must come up with the third frame and not before.
    EXPECT_EQ(handle->readError, frame == 3 ? 1 : 0);
    BinkNextFrame(handle);
  }
  EXPECT_EQ(handle->lastFrameNum, 2u);
  // Frame 2 went to set 1, and the failed third read must neither switch sets nor write to one.
  EXPECT_TRUE(planes.Holds(handle, handle->frameBuffers.currentSet, 1)) << "the unread frame leaves the planes";
  BinkClose(handle);
}

TEST_F(BinkLayer, AMissingFileIsNotOpened) {
  // No open function is set on this thread now, so the name is taken as a file path, and a null
  // name is refused before any file call.
  EXPECT_EQ(BinkOpen("/nonexistent/clip.zvid", 0), nullptr);
  EXPECT_EQ(BinkOpen(nullptr, 0), nullptr);
}

}  // namespace
