// The device draws through OpenGL: clears, copies, locks and queries move
// real texels and count real work, and bad requests leave nothing behind.
#include <cstring>
#include <string>
#include <vector>

#include "../src/glformats.h"
#include "support.h"

namespace d3d9test {
namespace gldev {

// A surface's texels as 32-bit words, row by row, through a system-memory
// copy made with GetRenderTargetData.
std::vector<uint32_t> ReadTarget(IDirect3DDevice9* dev, IDirect3DSurface9* target) {
  // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros return without a value
  // and so compile only in a void function; a failed call is reported and the code runs on. The
  // copy takes its size and format from the target, since GetRenderTargetData does not scale or
  // convert. Callers must pass a target with four bytes per texel.
  D3DSURFACE_DESC desc{};
  EXPECT_EQ(target->GetDesc(&desc), D3D_OK);
  IDirect3DTexture9* copy = nullptr;
  EXPECT_EQ(dev->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  IDirect3DSurface9* copySurface = nullptr;
  EXPECT_EQ(copy->GetSurfaceLevel(0, &copySurface), D3D_OK);
  EXPECT_EQ(dev->GetRenderTargetData(target, copySurface), D3D_OK);
  D3DLOCKED_RECT locked{};
  EXPECT_EQ(copy->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  std::vector<uint32_t> texels(static_cast<size_t>(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    // The vector is packed while the locked rows lie Pitch bytes apart, so each row is copied
    // alone. Callers index the result as y * width + x.
    std::memcpy(&texels[y * desc.Width], static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
  }
  copy->UnlockRect(0);
  copySurface->Release();
  copy->Release();
  return texels;
}

// The right and bottom edges are outside, as in Direct3D rectangles: {10, 20, 30, 25} holds x 10
// to 29 and y 20 to 24, 100 texels.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Adds to DeviceTest the demand for a real OpenGL driver. The ASSERT in SetUp is fatal, so gtest
// then skips the test body and no test passes on the memory copy alone.
class GlDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(dt::DrawsWithGl()) << "no OpenGL driver: the device would work in memory only";
  }
  // Works on m_device, so a test calls Make first. The target is created lockable, which the
  // StretchRect test relies on when it locks one. The caller owns the returned reference and must
  // release it; if creation fails the test is marked failed but goes on.
  IDirect3DSurface9* MakeTarget(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(m_device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, &surface, nullptr),
              D3D_OK);
    return surface;
  }
};

TEST_F(GlDeviceTest, ClearOfA64x64TargetReadsBackTheColourExactly) {
  IDirect3DDevice9* dev = Make(64, 64);
  // The baseline is taken after Make, so whatever the device itself created is already in it and
  // the counts below show the target alone.
  const size_t objects = dt::GlObjects();
  IDirect3DSurface9* target = MakeTarget(64, 64);
  EXPECT_EQ(dt::GlObjects(), objects + 1) << "the target owns a GL texture";
  ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);
  // 0x01020304 has a different value in each channel, so swapped channels would show, and 0x80 and
  // 0x01 in the top byte show that alpha is stored and not forced to 0xFF.
  for (D3DCOLOR colour : {0xFF000000u, 0x80FF4020u, 0x01020304u, 0xFFFFFFFFu}) {
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
    const std::vector<uint32_t> texels = ReadTarget(dev, target);
    size_t wrong = 0;
    // Mismatches are counted and checked once, so a bad clear gives one failure per colour and not
    // up to 4096.
    for (uint32_t texel : texels) wrong += texel != colour;
    EXPECT_EQ(wrong, 0u) << std::hex << colour;
    // The GL image itself holds it, not only the memory copy.
    std::vector<uint8_t> gl(64 * 64 * 4);
    ASSERT_TRUE(dt::ReadGlSurface(target, false, gl.data(), gl.size()));
    uint32_t corner = 0;
    // Rows are packed here, so the last texel of the 64x64 image starts at (63 * 64 + 63) * 4 =
    // 16380, the final four bytes of the buffer.
    std::memcpy(&corner, &gl[(63 * 64 + 63) * 4], 4);
    EXPECT_EQ(corner, colour);
  }
  target->Release();
  EXPECT_EQ(dt::GlObjects(), objects);
}

TEST_F(GlDeviceTest, ClearsStayInsideViewportScissorAndRectangles) {
  // One clear to try. With no rects the clear covers the whole viewport; the scissor rectangle is
  // set in each case but counts only when scissorOn is true.
  struct Case {
    const char* name;
    D3DVIEWPORT9 viewport;
    bool scissorOn;
    RECT scissor;
    std::vector<RECT> rects;
  };
  const D3DVIEWPORT9 whole{0, 0, 64, 64, 0.0f, 1.0f};
  // Traced by hand, the scissor alone leaves 20x5 cleared texels. Within the scissor, the first
  // rectangle is cut at x = 32 to 28x4 and the second at the target's bottom to 8x14. The last
  // case keeps only the 4x4 square from (16, 16) to (19, 19).
  const std::vector<Case> cases = {
      {"scissor only", whole, true, RECT{10, 20, 30, 25}, {}},
      {"scissor off ignores its rectangle", whole, false, RECT{10, 20, 30, 25}, {}},
      {"viewport", D3DVIEWPORT9{5, 40, 16, 8, 0.0f, 1.0f}, false, RECT{}, {}},
      {"rectangles within the scissor", whole, true, RECT{0, 0, 32, 64},
       {RECT{4, 4, 40, 8}, RECT{20, 50, 28, 70}}},
      {"rectangle across the viewport's edge", D3DVIEWPORT9{16, 16, 32, 32, 0.0f, 1.0f}, false, RECT{},
       {RECT{0, 0, 20, 20}}},
  };
  IDirect3DDevice9* dev = Make(64, 64);
  IDirect3DSurface9* target = MakeTarget(64, 64);
  for (const Case& c : cases) {
    ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);  // resets viewport and scissor
    ASSERT_EQ(dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE), D3D_OK);
    // Paints the whole target blue, so that a texel the second clear leaves alone differs from a
    // red one. It must come before the case's viewport and scissor are set, or red texels of the
    // previous case could survive outside them.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->SetViewport(&c.viewport), D3D_OK);
    ASSERT_EQ(dev->SetScissorRect(&c.scissor), D3D_OK);
    ASSERT_EQ(dev->SetRenderState(D3DRS_SCISSORTESTENABLE, c.scissorOn), D3D_OK);
    // A count of zero goes with a null pointer, the pair Direct3D takes as "the whole viewport".
    // The data() of an empty vector need not be null, so it is not passed.
    ASSERT_EQ(dev->Clear(static_cast<DWORD>(c.rects.size()), c.rects.empty() ? nullptr : c.rects.data(),
                         D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0),
              D3D_OK);
    const std::vector<uint32_t> texels = ReadTarget(dev, target);
    // Turns position and size into edges for Inside: the viewport {5, 40, 16, 8} becomes {5, 40,
    // 21, 48}.
    const RECT vp{static_cast<LONG>(c.viewport.X), static_cast<LONG>(c.viewport.Y),
                  static_cast<LONG>(c.viewport.X + c.viewport.Width), static_cast<LONG>(c.viewport.Y + c.viewport.Height)};
    size_t wrong = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Starts true when there are no rectangles, which stands for no limit. Otherwise one
        // rectangle holding the texel is enough, while viewport and scissor must both agree.
        bool inRects = c.rects.empty();
        for (const RECT& r : c.rects) inRects = inRects || Inside(r, x, y);
        const bool cleared = Inside(vp, x, y) && (!c.scissorOn || Inside(c.scissor, x, y)) && inRects;
        wrong += texels[y * 64 + x] != (cleared ? 0xFFFF0000u : 0xFF0000FFu);
      }
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
  target->Release();
}

TEST_F(GlDeviceTest, DepthAndStencilClearsReadBackTheirOwnBits) {
  IDirect3DDevice9* dev = Make(16, 16);
  IDirect3DSurface9* depth = dt::State(dev).depthStencil;
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, 0x5A), D3D_OK);
  const RECT corner{0, 0, 4, 4};
  // Only the stencil flag is given, so the depth of 1.0 passed along must be ignored: the corner
  // has to keep the 0.5 of the first clear.
  ASSERT_EQ(dev->Clear(1, &corner, D3DCLEAR_STENCIL, 0, 1.0f, 0x07), D3D_OK);
  const dt::Memory memory = dt::SurfaceMemory(depth);
  uint32_t inside = 0, outside = 0;
  // Row 2, byte 8 is texel (2, 2), inside the 4x4 corner; row 8, byte 32 is texel (8, 8), outside
  // it.
  std::memcpy(&inside, memory.bytes + memory.pitch * 2 + 8, 4);
  std::memcpy(&outside, memory.bytes + memory.pitch * 8 + 32, 4);
  // Depth fills the upper 24 bits and stencil the lower 8. 0.5 * 16777215 + 0.5 is 8388608, or
  // 0x800000, so the two words are 0x80000007 inside and 0x8000005A outside.
  const uint32_t half = static_cast<uint32_t>(0.5 * 16777215.0 + 0.5);
  EXPECT_EQ(inside, (half << 8) | 0x07u);
  EXPECT_EQ(outside, (half << 8) | 0x5Au);
}

// A 4x4 checker of four colours written through a lock of a dynamic texture.
constexpr uint32_t kChecker[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
// Each row is the one above shifted by two: row 0 takes colours 0 1 2 3, row 1 takes 2 3 0 1, and
// row 2 equals row 0. Direct neighbours differ, so a copy that is off by one texel shows.
uint32_t CheckerAt(int x, int y) { return kChecker[(x + 2 * y) % 4]; }

TEST_F(GlDeviceTest, StretchRectAndGetRenderTargetDataReturnTheTexels) {
  IDirect3DDevice9* dev = Make(16, 16);
  IDirect3DTexture9* source = nullptr;
  ASSERT_EQ(dev->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &source, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(source->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint32_t texel = CheckerAt(x, y);
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
    }
  }
  ASSERT_EQ(source->UnlockRect(0), D3D_OK);
  IDirect3DSurface9* from = nullptr;
  ASSERT_EQ(source->GetSurfaceLevel(0, &from), D3D_OK);

  // Doubled by nearest texels: each source texel becomes a 2x2 square.
  IDirect3DSurface9* big = MakeTarget(8, 8);
  ASSERT_EQ(dev->StretchRect(from, nullptr, big, nullptr, D3DTEXF_POINT), D3D_OK);
  std::vector<uint32_t> texels = ReadTarget(dev, big);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(texels[y * 8 + x], CheckerAt(x / 2, y / 2)) << x << "," << y;
  }
  // A rectangle copied to a rectangle at the same size: nothing else moves.
  ASSERT_EQ(dev->SetRenderTarget(0, big), D3D_OK);
  // Clear works on the bound target, hence the SetRenderTarget before it. The grey is none of the
  // checker's colours, so a texel written outside the destination rectangle is noticed.
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0), D3D_OK);
  const RECT part{1, 2, 3, 4};
  const RECT to{5, 0, 7, 2};
  ASSERT_EQ(dev->StretchRect(from, &part, big, &to, D3DTEXF_POINT), D3D_OK);
  texels = ReadTarget(dev, big);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Shifts a destination texel back into the source rectangle: (6, 1) comes from (6 - 5 + 1, 1
      // + 2) = (2, 3), whose index (2 + 6) % 4 is 0, the red one.
      const uint32_t expected = Inside(to, x, y) ? CheckerAt(x - 5 + 1, y + 2) : 0xFF808080u;
      EXPECT_EQ(texels[y * 8 + x], expected) << x << "," << y;
    }
  }
  // A lockable target locks what was copied into it, and what is written
  // under the lock goes on to the next copy.
  ASSERT_EQ(big->LockRect(&locked, nullptr, 0), D3D_OK);
  uint32_t texel = 0;
  // Texel (6, 1) under the lock, which the copy filled from source texel (2, 3).
  std::memcpy(&texel, static_cast<uint8_t*>(locked.pBits) + locked.Pitch * 1 + 4 * 6, 4);
  EXPECT_EQ(texel, CheckerAt(2, 3));
  const uint32_t written = 0xFF123456u;
  // Writes texel (0, 7), which lies outside the copied rectangle. The next copy must then carry
  // both this word and the texel copied earlier: unlocking may not lose either.
  std::memcpy(static_cast<uint8_t*>(locked.pBits) + locked.Pitch * 7, &written, 4);
  ASSERT_EQ(big->UnlockRect(), D3D_OK);
  IDirect3DSurface9* other = MakeTarget(8, 8);
  ASSERT_EQ(dev->StretchRect(big, nullptr, other, nullptr, D3DTEXF_POINT), D3D_OK);
  texels = ReadTarget(dev, other);
  EXPECT_EQ(texels[7 * 8], written);
  EXPECT_EQ(texels[1 * 8 + 6], CheckerAt(2, 3));

  other->Release();
  big->Release();
  from->Release();
  source->Release();
}

struct FormatCase {
  D3DFORMAT format;
  UINT bytesPerBlock;  // of a texel, or of a 4x4 block
  bool block;
};

TEST_F(GlDeviceTest, LockedTexelsReachGlUnchangedForEveryFormat) {
  const FormatCase cases[] = {
      {D3DFMT_A8R8G8B8, 4, false},      {D3DFMT_X8R8G8B8, 4, false},     {D3DFMT_R5G6B5, 2, false},
      {D3DFMT_A1R5G5B5, 2, false},      {D3DFMT_A4R4G4B4, 2, false},     {D3DFMT_A2R10G10B10, 4, false},
      {D3DFMT_A8, 1, false},            {D3DFMT_L8, 1, false},           {D3DFMT_A8L8, 2, false},
      {D3DFMT_L16, 2, false},           {D3DFMT_G16R16, 4, false},       {D3DFMT_A16B16G16R16, 8, false},
      {D3DFMT_R16F, 2, false},          {D3DFMT_G16R16F, 4, false},      {D3DFMT_A16B16G16R16F, 8, false},
      {D3DFMT_R32F, 4, false},          {D3DFMT_G32R32F, 8, false},      {D3DFMT_A32B32G32R32F, 16, false},
      {D3DFMT_R8G8B8, 3, false},        {D3DFMT_V8U8, 2, false},         {D3DFMT_DXT1, 8, true},
      {D3DFMT_DXT3, 16, true},          {D3DFMT_DXT5, 16, true},         {FOURCC_ATI1, 8, true},
      {FOURCC_ATI2, 16, true},
  };
  // The default rules are extended for the two FOURCC formats and installed before Make, so that
  // the device is created on the adapter with these rules.
  dt::AdapterConfig config = dt::DefaultAdapter();
  ASSERT_TRUE(dt::AddFormatRule(&config, FOURCC_ATI1, 0, dt::kAnyUsage, D3D_OK));
  ASSERT_TRUE(dt::AddFormatRule(&config, FOURCC_ATI2, 0, dt::kAnyUsage, D3D_OK));
  dt::SetAdapter(config);
  IDirect3DDevice9* dev = Make(16, 16);
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << c.format);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 8, 2, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    for (UINT level = 0; level < 2; ++level) {
      const UINT w = 16 >> level, h = 8 >> level;
      // Compressed rows are counted in 4x4 blocks: at level 0, DXT1 has 16 / 4 * 8 = 32 bytes in
      // each of 2 rows, where A8R8G8B8 has 16 * 4 = 64 bytes in each of 8. Level 1 is 8x4, still
      // whole blocks, so the width needs no rounding up.
      const UINT rowBytes = c.block ? (w / 4) * c.bytesPerBlock : w * c.bytesPerBlock;
      const UINT rows = c.block ? (h + 3) / 4 : h;
      std::vector<uint8_t> pattern(static_cast<size_t>(rowBytes) * rows);
      // Bytes that are valid in every format: no half or single float NaN or
      // infinity (exponent bits never all set), 0x00 to 0x3F.
      for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>((i * 7 + level * 13) & 0x3F);
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
      // The single memcpy below is right only when the rows have no padding, so the pitch is
      // asserted first; for R8G8B8 that means exactly 48 bytes at level 0.
      ASSERT_EQ(static_cast<UINT>(locked.Pitch), rowBytes);
      std::memcpy(locked.pBits, pattern.data(), pattern.size());
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
      // The filler 0xEE cannot occur in the pattern, which stays below 0x40, so bytes that were
      // not written show up. The 64 spare bytes are cut off before the comparison, because vectors
      // of different sizes are never equal.
      std::vector<uint8_t> gl(pattern.size() + 64, 0xEE);
      ASSERT_TRUE(dt::ReadGlTexels(texture, level, 0, false, gl.data(), gl.size()));
      gl.resize(pattern.size());
      EXPECT_EQ(gl, pattern) << "level " << level;
      // A second lock sees what the first wrote.
      ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      EXPECT_EQ(std::memcmp(locked.pBits, pattern.data(), pattern.size()), 0);
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }
    texture->Release();
  }
}

// Blocks in the shapes that matter: four-colour and three-colour DXT1 (with
// its transparent index), explicit DXT3 alpha, and DXT5 alpha with eight and
// with six interpolated steps.
TEST_F(GlDeviceTest, BlockDecodingOnTheCpuMatchesTheDriver) {
  struct BlockCase {
    D3DFORMAT format;
    std::vector<uint8_t> block;
  };
  const std::vector<BlockCase> cases = {
      {D3DFMT_DXT1, {0x1F, 0xF8, 0xE0, 0x07, 0x1B, 0x6C, 0xB1, 0xE4}},
      {D3DFMT_DXT1, {0xE0, 0x07, 0x1F, 0xF8, 0xFF, 0x55, 0xAA, 0x1B}},
      {D3DFMT_DXT3,
       {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x4E, 0xB1}},
      {D3DFMT_DXT5,
       {0xF0, 0x10, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77, 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x4E, 0xB1}},
      {D3DFMT_DXT5,
       {0x20, 0xE0, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77, 0xE0, 0x07, 0x00, 0xF8, 0x27, 0x72, 0x8D, 0xD8}},
  };
  IDirect3DDevice9* dev = Make(16, 16);
  for (const BlockCase& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    // The texture is exactly one block in size, so the block's 8 or 16 bytes are its entire
    // contents and can be copied without regard to the pitch.
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::memcpy(locked.pBits, c.block.data(), c.block.size());
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    uint8_t driver[64];
    // Here the texels are read back decoded, not as the stored block: 16 texels of four bytes each
    // fill the 64 bytes, in the same layout DecodeDxtBlock writes, so the two compare byte by
    // byte.
    ASSERT_TRUE(dt::ReadGlTexels(texture, 0, 0, true, driver, sizeof(driver)));
    uint8_t ours[64];
    detail::DecodeDxtBlock(c.format, c.block.data(), ours);
    // Interpolated colours may round differently by one step.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(ours[i], driver[i], 1) << "byte " << i << " of format " << std::hex << c.format;
    texture->Release();
  }
}

TEST_F(GlDeviceTest, EventQuerySignalsWhenTheWorkIsDone) {
  IDirect3DDevice9* dev = Make(256, 256);
  IDirect3DQuery9* event = nullptr;
  ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_EVENT, &event), D3D_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);
  // Starts as FALSE, so a GetData that returns S_OK without writing the answer fails the check.
  BOOL done = FALSE;
  // A flushing read waits for the fence: the clear is then complete.
  ASSERT_EQ(event->GetData(&done, sizeof(done), D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(done, TRUE);
  EXPECT_EQ(event->GetData(&done, sizeof(done), 0), S_OK) << "a signalled fence stays signalled";
  event->Release();
}

TEST_F(GlDeviceTest, OcclusionQueryWithoutDrawsCountsNoSamples) {
  IDirect3DDevice9* dev = Make(64, 64);
  const size_t objects = dt::GlObjects();
  IDirect3DQuery9* occlusion = nullptr;
  ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &occlusion), D3D_OK);
  EXPECT_EQ(dt::GlObjects(), objects + 1);
  ASSERT_EQ(occlusion->Issue(D3DISSUE_BEGIN), D3D_OK);
  // Clears draw no samples.
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(occlusion->Issue(D3DISSUE_END), D3D_OK);
  // A value other than the expected one, so the zero below must have been written by GetData.
  DWORD samples = 12345;
  ASSERT_EQ(occlusion->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(samples, 0u);
  occlusion->Release();
  EXPECT_EQ(dt::GlObjects(), objects);
}

TEST_F(GlDeviceTest, OversizedAndUnknownRequestsFailWithTheirCodeAndLeaveNothing) {
  dt::AdapterConfig config = dt::DefaultAdapter();
  // Lifts the adapter's limit to 1048576, so that the sizes of 1 << 17 = 131072 below pass it and
  // it is the driver's own limit that refuses them.
  config.caps.MaxTextureWidth = config.caps.MaxTextureHeight = 1u << 20;  // the adapter would allow them
  dt::SetAdapter(config);
  IDirect3DDevice9* dev = Make(16, 16);
  const size_t objects = dt::GlObjects();
  const size_t pool = dt::DefaultPoolResources(dev);
  struct Case {
    const char* name;
    HRESULT expected;
    // One signature for the different interface types: each lambda captures nothing, so it
    // converts to this plain function pointer, and it casts the void** back to the type its call
    // creates.
    HRESULT (*make)(IDirect3DDevice9*, void**);
  };
  const Case cases[] = {
      {"texture wider than the driver allows", D3DERR_INVALIDCALL,
       [](IDirect3DDevice9* d, void** out) {
         return d->CreateTexture(1u << 17, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                 reinterpret_cast<IDirect3DTexture9**>(out), nullptr);
       }},
      {"render target taller than the driver allows", D3DERR_INVALIDCALL,
       [](IDirect3DDevice9* d, void** out) {
         return d->CreateRenderTarget(4, 1u << 17, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                      reinterpret_cast<IDirect3DSurface9**>(out), nullptr);
       }},
      {"cube larger than the driver allows", D3DERR_INVALIDCALL,
       [](IDirect3DDevice9* d, void** out) {
         return d->CreateCubeTexture(1u << 17, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                     reinterpret_cast<IDirect3DCubeTexture9**>(out), nullptr);
       }},
      {"texture of more memory than the driver is given", D3DERR_OUTOFVIDEOMEMORY,
       [](IDirect3DDevice9* d, void** out) {
         // 16384 * 16384 texels of 16 bytes are exactly 4 GiB, which wraps to 0 in 32 bits; the
         // request is refused properly only if its size is computed in a wider type.
         return d->CreateTexture(16384, 16384, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT,
                                 reinterpret_cast<IDirect3DTexture9**>(out), nullptr);
       }},
      {"unknown format", D3DERR_NOTAVAILABLE,
       [](IDirect3DDevice9* d, void** out) {
         return d->CreateTexture(16, 16, 1, 0, MakeFourCC('Q', 'W', 'E', 'R'), D3DPOOL_MANAGED,
                                 reinterpret_cast<IDirect3DTexture9**>(out), nullptr);
       }},
      {"vertex buffer beyond the driver's memory", D3DERR_OUTOFVIDEOMEMORY,
       [](IDirect3DDevice9* d, void** out) {
         // 16 bytes short of 4 GiB: the length still fits a UINT, but rounding it up or adding a
         // little to it in 32 bits would wrap to a small number.
         return d->CreateVertexBuffer(0xFFFFFFF0u, 0, 0, D3DPOOL_DEFAULT,
                                      reinterpret_cast<IDirect3DVertexBuffer9**>(out), nullptr);
       }},
      {"index buffer beyond the driver's memory", D3DERR_OUTOFVIDEOMEMORY,
       [](IDirect3DDevice9* d, void** out) {
         return d->CreateIndexBuffer(0xFFFFFFF0u, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                     reinterpret_cast<IDirect3DIndexBuffer9**>(out), nullptr);
       }},
  };
  for (const Case& c : cases) {
    // Starts as a non-null marker that is never followed, so the null check below proves that the
    // failing call cleared its output.
    void* made = reinterpret_cast<void*>(1);
    ::testing::internal::CaptureStderr();
    const HRESULT result = c.make(dev, &made);
    // The capture is ended right after the call, before the next case starts one, since gtest
    // allows a single stderr capture at a time.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(made, nullptr) << c.name;
    EXPECT_NE(log.find("d3d9: "), std::string::npos) << c.name << " is not logged";
    EXPECT_EQ(dt::GlObjects(), objects) << c.name;
    EXPECT_EQ(dt::DefaultPoolResources(dev), pool) << c.name;
  }
  // The device still works afterwards.
  IDirect3DSurface9* target = MakeTarget(8, 8);
  ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566u, 1.0f, 0), D3D_OK);
  EXPECT_EQ(ReadTarget(dev, target)[63], 0xFF445566u);
  target->Release();
}

TEST_F(GlDeviceTest, EveryResourceGivesBackItsGlObject) {
  IDirect3DDevice9* dev = Make(16, 16);
  const size_t objects = dt::GlObjects();
  IDirect3DTexture9* texture = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
  IDirect3DVolumeTexture9* volume = nullptr;
  IDirect3DVertexBuffer9* vertices = nullptr;
  IDirect3DIndexBuffer9* indices = nullptr;
  IDirect3DSurface9* depth = nullptr;
  IDirect3DQuery9* event = nullptr;
  IDirect3DTexture9* system = nullptr;
  // Zero levels asks for the full chain, here 32, 16, 8, 4, 2 and 1. The levels share one GL
  // object, as do the six faces of the cube below.
  ASSERT_EQ(dev->CreateTexture(32, 32, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateCubeTexture(16, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A16B16G16R16F, D3DPOOL_DEFAULT, &cube, nullptr),
            D3D_OK);
  ASSERT_EQ(dev->CreateVolumeTexture(8, 8, 4, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vertices, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_EVENT, &event), D3D_OK);
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);  // a fence
  // The fence issued above has to exist before this count, as the event query is the seventh
  // object.
  EXPECT_EQ(dt::GlObjects(), objects + 7) << "one object each; system memory has none";
  // None of these was bound to the device, so the test holds the last reference and each Release
  // must free the GL object at once.
  for (IDirect3DResource9* r : std::vector<IDirect3DResource9*>{texture, cube, volume, vertices, indices, depth, event, system}) {
    r->Release();
  }
  EXPECT_EQ(dt::GlObjects(), objects);
}

}  // namespace gldev
}  // namespace d3d9test
