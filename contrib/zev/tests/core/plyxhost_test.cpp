// The vector-animation player's host: the movie vertex pool, the host's
// vertex memory, blend modes, texture sampling, stencil masks, reference
// size and the movie manager's absence, on the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../device/createdsupport.h"
#include "../device/support.h"
#include "plyxservicesfake.h"
#include "core/frame/plyxhostrenderer.h"
#include "core/base/plyxvertexpool.h"
#include "core/frame/renderer.h"
#include "core/base/viewport.h"
#include "device/texturedesc.h"
#include "core/base/texture.h"
#include "../device/devicetestaccess.h"

namespace {

using zev::PlyxHostRenderer;
using zev::PlyxVertexHandle;
using zev::PlyxVertexPool;

// Stands in for the player's movie with fixed answers: an identity matrix, no background colour
// and a 200 x 100 viewport. Tests set the public fields before BeginMovieRender to choose
// placement and flags. The movie owns its vertex pool, so handles from it must be released while
// the movie lives.
class PlyxFakeMovie final : public zev::PlyxMovie {
 public:
  bool DrawsIntoTarget() const override { return false; }
  Texture** GetColorTargetHolder() override { return &mp_Target; }
  void GetTextureSize(uint32_t* w, uint32_t* h) const override { *w = *h = 64; }
  void GetViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h) const override {
    *x = *y = 0;
    *w = 200;
    *h = 100;
  }
  const zev::PlyxPlacement* GetPlacement() const override { return &m_Placement; }
  bool GetBackgroundColor(uint8_t rgba[4]) const override {
    std::memset(rgba, 0, 4);
    return false;
  }
  void GetObjectMatrix(mth::Matrix44& out) const override { out = mth::Matrix44::Identity(); }
  void GetTextureMatrix(mth::Matrix44& out) const override { out = mth::Matrix44::Identity(); }
  uint32_t GetFlags() const override { return mu32_Flags; }
  void SetFrameStamp(uint32_t stamp) override { mu32_Stamp = stamp; }
  zev::PlyxVertexPool* GetVertexPool() override { return &m_Pool; }

  Texture* mp_Target = nullptr;
  zev::PlyxPlacement m_Placement;
  uint32_t mu32_Flags = 0;
  uint32_t mu32_Stamp = 0;
  PlyxVertexPool m_Pool;
};

// A bitmap that no host made. It has no texture unless a test sets one, which serves both the
// missing-texture cases and the refused release.
class PlyxFakeBitmap final : public zev::PlyxBitmap {
 public:
  Texture* GetTexture() const override { return mp_Texture; }
  Texture* mp_Texture = nullptr;
};

// ---- the pool

class PlyxPool : public zevtest::DeviceFixture {};

// An allocation fits only while top plus size stays below the capacity. The out value is the
// number of bytes short, so a request for exactly the remaining room fails with 0 missing.
TEST_F(PlyxPool, TheTopNeverReachesTheCapacity) {
  PlyxVertexPool pool;
  ASSERT_TRUE(pool.Resize(m_device, 100));
  // Starts at 77 so that the 0 checked next must have been written by the call.
  uint32_t missing = 77;
  EXPECT_EQ(pool.Allocate(100, &missing), nullptr) << "exactly the remaining bytes";
  EXPECT_EQ(missing, 0u);
  PlyxVertexHandle* most = pool.Allocate(99, &missing);
  ASSERT_NE(most, nullptr) << "one byte less";
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(most->mu32_Offset, 0u);
  EXPECT_EQ(most->mp_Buffer, pool.GetBuffer());
  EXPECT_EQ(pool.Allocate(5, &missing), nullptr);
  // 99 bytes in use plus 5 asked for is 104, 4 over the capacity of 100.
  EXPECT_EQ(missing, 4u);
  // The range ends at the top, so freeing it lowers the top and adds no block to the free list.
  pool.Free(most);
  EXPECT_EQ(pool.GetTop(), 0u);
  EXPECT_EQ(pool.GetFreeList().Count(), 0u);
}

TEST_F(PlyxPool, FreesMergeBestFitReusesAndTheTopSinks) {
  PlyxVertexPool pool;
  ASSERT_TRUE(pool.Resize(m_device, 1000));
  uint32_t missing = 0;
  // Laid end to end, these start at 0, 10, 30, 60, 65 and 95 and finish at 103. The offsets below
  // all follow from that.
  const uint32_t sizes[] = {10, 20, 30, 5, 30, 8};
  PlyxVertexHandle* h[6];
  uint32_t expected = 0;
  for (uint32_t i = 0; i < 6; ++i) {
    h[i] = pool.Allocate(sizes[i], &missing);
    ASSERT_NE(h[i], nullptr);
    EXPECT_EQ(h[i]->mu32_Offset, expected);
    expected += sizes[i];
  }
  ASSERT_EQ(pool.GetTop(), 103u);
  // Copies the free list as offset and size pairs in list order, so each comparison also checks
  // that the blocks stay sorted by offset.
  const auto blocks = [&pool] {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < pool.GetFreeList().Count(); ++i)
      out.emplace_back(pool.GetFreeList()[i].mu32_Offset, pool.GetFreeList()[i].mu32_Size);
    return out;
  };
  using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;
  pool.Free(h[1]);
  pool.Free(h[0]);  // adjacent to the block after it
  EXPECT_EQ(blocks(), (Blocks{{0, 30}}));
  // Bytes 65 to 95 do not touch the free block at 0 to 30, as the ranges at 30 and 60 are still in
  // use. The list therefore keeps two blocks.
  pool.Free(h[4]);
  EXPECT_EQ(blocks(), (Blocks{{0, 30}, {65, 30}}));
  // Best fit among equal sizes is the first by offset; an exact fit leaves
  // the list, a larger block gives its front.
  PlyxVertexHandle* exact = pool.Allocate(30, &missing);
  EXPECT_EQ(exact->mu32_Offset, 0u);
  EXPECT_EQ(blocks(), (Blocks{{65, 30}}));
  // Only the block at 65 is left. Its first 12 bytes are given out, and 18 remain from 77.
  PlyxVertexHandle* front = pool.Allocate(12, &missing);
  EXPECT_EQ(front->mu32_Offset, 65u);
  EXPECT_EQ(blocks(), (Blocks{{77, 18}}));
  // Freeing the highest range lowers the top and every block that then
  // touches it.
  pool.Free(h[5]);
  // Freeing 95 to 103 lowers the top to 95. The free block 77 to 95 then touches it and is taken
  // in too, so the top ends at 77 with an empty list.
  EXPECT_EQ(pool.GetTop(), 77u);
  EXPECT_EQ(blocks(), (Blocks{}));
  // Bytes 30 to 60 lie below ranges in use, so they become a free block. Freeing 65 to 77 next
  // does lower the top, but only to 65.
  pool.Free(h[2]);
  pool.Free(front);
  EXPECT_EQ(pool.GetTop(), 65u) << "the range at 60 is still in use";
  EXPECT_EQ(blocks(), (Blocks{{30, 30}}));
  pool.Free(h[3]);
  // Freeing 60 to 65 brings the top to 60, where the free block 30 to 60 touches it and is
  // absorbed as well.
  EXPECT_EQ(pool.GetTop(), 30u);
  pool.Free(exact);
  EXPECT_EQ(pool.GetTop(), 0u);
  EXPECT_EQ(blocks(), (Blocks{}));
}

TEST_F(PlyxPool, HandlesOfAnOldBufferDoNotReachTheNewOne) {
  // A new size makes a new buffer (which may lie where the old one did); the
  // same size keeps the buffer but starts its ranges over; a cleared pool
  // made again starts over too. Either way a handle from before is only
  // deleted.
  struct Case {
    const char* what;
    uint32_t second;
    bool clearFirst;
  } const cases[] = {{"a new size", 200, false}, {"the same size", 100, false}, {"cleared, then made", 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlyxVertexPool pool;
    ASSERT_TRUE(pool.Resize(m_device, 100));
    uint32_t missing = 0;
    PlyxVertexHandle* old = pool.Allocate(40, &missing);
    ASSERT_NE(old, nullptr);
    if (c.clearFirst) pool.Clear();
    ASSERT_TRUE(pool.Resize(m_device, c.second));
    // This range starts at 0 again and so overlaps the numbers the old handle carries, 0 to 40.
    PlyxVertexHandle* fresh = pool.Allocate(10, &missing);
    ASSERT_NE(fresh, nullptr);
    pool.Free(old);
    // Had the old handle's range been given back to the new buffer, either the top would have
    // moved or a free block would have appeared.
    EXPECT_EQ(pool.GetTop(), 10u);
    EXPECT_EQ(pool.GetFreeList().Count(), 0u);
    pool.Free(fresh);
    EXPECT_EQ(pool.GetTop(), 0u);
  }
}

// ---- the host

class PlyxHost : public zevtest::DeviceFixture {
 protected:
  // The global services pointer is saved and emptied, so the host starts without a movie manager
  // whatever ran before. The host also gets no renderer; the one test that needs a viewport state
  // builds its own.
  void SetUp() override {
    DeviceFixture::SetUp();
    m_PreviousManager = plyx::g_pServices.Get();
    plyx::g_pServices.Set(nullptr);
    m_Host = new PlyxHostRenderer(nullptr, m_device);
  }
  // The host goes first, while the device it was made with still exists. The saved services
  // pointer is put back for whatever runs next in the process.
  void TearDown() override {
    delete m_Host;
    plyx::g_pServices.Set(m_PreviousManager);
    DeviceFixture::TearDown();
  }
  // Looks up the bound state on every call, so a result reflects the latest mask operation. It
  // must not be called before a depth-stencil state is bound, as the pointer is not checked.
  const zev::DepthStencilStateDesc& Bound() const { return m_device->GetBoundDepthStencilState()->m_Desc; }
  PlyxHostRenderer* m_Host = nullptr;
  plyx::ServicesInterface* m_PreviousManager = nullptr;
};

TEST_F(PlyxHost, VertexMemoryComesFromTheMoviesPool) {
  // Indexed by format. Formats 0 to 3 exist; from 4 on the size is 0 and the host reports the
  // format as unsupported.
  const uint32_t sizes[] = {8, 16, 12, 20, 0, 0};
  for (uint32_t format = 0; format < 6; ++format) {
    EXPECT_EQ(zev::PlyxVertexSize(format), sizes[format]) << format;
    EXPECT_EQ(m_Host->IsVertexFormatSupported(format), format < 4) << format;
  }
  PlyxFakeMovie movie;
  ASSERT_TRUE(movie.m_Pool.Resize(m_device, 200));
  ASSERT_EQ(m_Host->BeginMovieRender(&movie), 0);
  uint32_t missing = 0;
  // Three vertices of format 3 at 20 bytes each make the 60 bytes checked below.
  PlyxVertexHandle* handle = m_Host->CreateVertexBuffer(3, 3, &missing);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->mu32_Size, 60u);
  EXPECT_EQ(m_Host->CreateVertexBuffer(9, 3, &missing), nullptr);
  // Nine vertices need 180 bytes on top of the 60 in use, 40 more than the pool's 200.
  EXPECT_EQ(missing, 60u + 180u - 200u);
  // Writes stay inside the handle's range.
  const uint8_t vertices[60] = {1, 2, 3};
  EXPECT_EQ(m_Host->UpdateVertexBuffer(handle, vertices, 0, 3, 3), 0);
  // The same three vertices starting one further on would run past the 60 bytes of the handle, so
  // the write is refused.
  EXPECT_EQ(m_Host->UpdateVertexBuffer(handle, vertices, 1, 3, 3), -1);
  EXPECT_EQ(m_Host->UpdateVertexBuffer(nullptr, vertices, 0, 1, 3), -1);
  EXPECT_EQ(m_Host->DrawVertexBuffer(nullptr, 0, 3, 3, 0), -1);
  EXPECT_EQ(m_Host->DrawVertexBuffer(handle, 0, 3, 3, 0), 0);
  EXPECT_EQ(m_Host->ReleaseVertexBuffer(nullptr), -1);
  EXPECT_EQ(m_Host->ReleaseVertexBuffer(handle), 0);
  EXPECT_EQ(movie.m_Pool.GetTop(), 0u);
  // Scratch blocks are handed out anew until the movie frame ends.
  uint32_t capacity = 0;
  void* first = m_Host->GetScratchVertices(&capacity);
  // Asked for before the frame ends, so it must not be the first block, whose vertices may still
  // be wanted.
  void* second = m_Host->GetScratchVertices(&capacity);
  EXPECT_EQ(capacity, 768u);
  EXPECT_NE(first, second);
  EXPECT_EQ(m_Host->EndMovieRender(), 0);
  EXPECT_EQ(m_Host->mp_Movie, nullptr);
  void* again = m_Host->GetScratchVertices(&capacity);
  // Either block may come back first. The test fixes only that blocks are reused once the frame
  // has ended, so a caller must not keep one beyond EndMovieRender.
  EXPECT_TRUE(again == first || again == second);
}

TEST_F(PlyxHost, MasksNestFrom128AndTheStencilIsClearedAgainAfter255) {
  // A target with stencil bits is bound so that there is a stencil to clear. The test holds the
  // reference to it and releases it at the end.
  zev::GfxTexture* target = m_device->CreateTexture(
      zev::TextureDesc::Make(zev::TextureDesc::kRenderTarget, 64, 32, zev::TextureFormat::kD24S8, 1));
  ASSERT_NE(target, nullptr);
  zev::RenderTargetSet set;
  set.SetDepthTarget(target);
  m_device->SetRenderTargets(&set);
  // Counts the recorded clears whose flags include the stencil, since the log was last emptied.
  const auto stencilClears = [this] {
    size_t count = 0, n = 0;
    const zevtest::dt::CallRecord* calls = zevtest::dt::Calls(D3D(), &n);
    for (size_t i = 0; i < n; ++i)
      if (calls[i].call == zevtest::dt::Call::Clear && (calls[i].a & d3d9::D3DCLEAR_STENCIL)) ++count;
    return count;
  };
  PlyxFakeMovie movie;
  movie.m_Placement.mu32_NoDepthTest = 1;
  ASSERT_EQ(m_Host->BeginMovieRender(&movie), 0);
  // One below the first mask value, so the first push writes 128.
  EXPECT_EQ(m_Host->mu32_MaskLevel, 127u);
  // Empties the log, so that anything BeginMovieRender cleared is not counted in the steps below.
  Clear();
  // Level, stencil function and pass operation codes, and clears, after
  // each call.
  const struct {
    int op;  // 0 push, 1 apply, 2 pop
    uint32_t reference, level, func, pass;
    size_t clears;
  } steps[] = {
      {0, 128, 128, 7, 2, 1}, {0, 129, 129, 7, 2, 1}, {1, 129, 130, 2, 6, 1}, {2, 130, 130, 2, 0, 1},
  };
  // The two pushes write 128 and 129, and only the first clears the stencil. Applying tests
  // against 129 and moves the level on to 130. The pop uses 130 as its reference and leaves the
  // level where it is.
  for (const auto& s : steps) {
    if (s.op == 0) m_Host->PushMask();
    if (s.op == 1) m_Host->ApplyMaskLevel();
    if (s.op == 2) m_Host->PopMask();
    EXPECT_EQ(Bound().mu8_StencilRef, s.reference) << s.op;
    EXPECT_EQ(m_Host->mu32_MaskLevel, s.level);
    EXPECT_EQ(Bound().mu8_StencilFunc, s.func);
    EXPECT_EQ(Bound().StencilPass(), s.pass);
    EXPECT_TRUE(Bound().mu32_Word0 & zev::DepthStencilStateDesc::kStencil);
    EXPECT_EQ(Bound().DepthFunc(), 7u) << "flat movies compare nothing";
    EXPECT_EQ(stencilClears(), s.clears);
  }
  EXPECT_EQ(m_Host->mu32_MaskWriting, 0u);
  m_Host->RestoreMaskState();
  EXPECT_FALSE(Bound().mu32_Word0 & zev::DepthStencilStateDesc::kStencil);
  // Up to 255, then the next push clears and starts at 128 again.
  m_Host->mu32_MaskLevel = 254;
  // Setting the level by hand saves over a hundred pushes. 254 goes to 255, the last value the
  // 8-bit reference can hold, without a clear. The push after that has no value left, so it clears
  // and starts from 128, making two clears in all.
  m_Host->PushMask();
  EXPECT_EQ(Bound().mu8_StencilRef, 255);
  EXPECT_EQ(stencilClears(), 1u);
  m_Host->PushMask();
  EXPECT_EQ(Bound().mu8_StencilRef, 128);
  EXPECT_EQ(stencilClears(), 2u);
  m_Host->EndMovieRender();
  target->Release();
}

// A mode that is refused still binds a blend state, the 10 and 1 pair with the fallback blend
// factor, so a draw that ignores the -1 has a defined blend. Mode 3 is the one row with variant
// offset 8.
TEST_F(PlyxHost, BlendModesWithoutAStateFallBackAndFail) {
  const float add[4] = {0.1f, 0.2f, 0.3f, 0.4f}, multiply[4] = {2, 2, 2, 1};
  const struct {
    uint32_t mode;
    int32_t result;
    uint32_t variant, source, destination;
  } modes[] = {{0, 0, 4, 4, 5},   {1, -1, 4, 10, 1}, {2, 0, 4, 1, 1},   {3, 0, 8, 6, 0},   {4, 0, 4, 1, 1},
               {5, -1, 4, 10, 1}, {6, -1, 4, 10, 1}, {7, -1, 4, 10, 1}, {8, 0, 4, 4, 1},   {9, 0, 4, 4, 1},
               {10, -1, 4, 10, 1}, {11, -1, 4, 10, 1}, {12, -1, 4, 10, 1}, {13, -1, 4, 10, 1}};
  for (const auto& m : modes) {
    // Zeroed before each mode, so a fallback factor left by an earlier refused mode cannot satisfy
    // the check below.
    zev::GraphicsDeviceTestAccess::mu32_BlendFactor(*m_device) = 0;
    EXPECT_EQ(m_Host->SetColorTransform(add, multiply, m.mode), m.result) << m.mode;
    EXPECT_EQ(m_Host->mu8_VariantOffset, m.variant) << m.mode;
    ASSERT_NE(m_device->GetBoundBlendState(), nullptr);
    // The source blend code is in bits 4 to 7 of the word and the destination code in bits 8 to
    // 11.
    EXPECT_EQ((m_device->GetBoundBlendState()->mu32_Word0 >> 4) & 0xF, m.source) << m.mode;
    EXPECT_EQ((m_device->GetBoundBlendState()->mu32_Word0 >> 8) & 0xF, m.destination) << m.mode;
    EXPECT_NE(m_device->GetBoundBlendState()->mu32_Word0 & zev::BlendStateDesc::kEnableBits, 0u);
    if (m.result < 0) {
      EXPECT_EQ(m_device->GetBlendFactor(), PlyxHostRenderer::kFallbackBlendFactor) << m.mode;
    }
  }
  EXPECT_EQ(m_Host->mf_Add[3], 0.4f);
  EXPECT_EQ(m_Host->mf_Multiply[0], 2.0f);
  const uint8_t colour[4] = {255, 0, 51, 255};
  m_Host->SetColor(colour);
  // Colour bytes are scaled to the range 0 to 1: 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(m_Host->mf_Color[2], 0.2f);
}

// The expected index is made of bits: 4 for smoothing, 2 for U and 1 for V. An address bit is
// clear for mode 1 and set for 0, 2 and 3. Smoothing may come from the call or from the movie's
// flag, so U 0, V 1 with kFlagSmooth gives 4 + 2 = 6.
TEST_F(PlyxHost, TexturesPickTheirSamplerByAddressingAndSmoothing) {
  PlyxFakeBitmap bitmap;
  const struct {
    uint32_t u, v, smooth, movieFlags;
    uint32_t index;
  } cases[] = {{1, 1, 0, 0, 0}, {1, 0, 0, 0, 1}, {0, 1, 0, 0, 2}, {2, 3, 0, 0, 3},
               {1, 1, 1, 0, 4}, {0, 0, 1, 0, 7}, {0, 1, 0, zev::PlyxMovie::kFlagSmooth, 6}};
  PlyxFakeMovie movie;
  movie.m_Placement.mu32_NoDepthTest = 1;
  for (const auto& c : cases) {
    movie.mu32_Flags = c.movieFlags;
    m_Host->BeginMovieRender(&movie);
    m_Host->SetTextureAddressing(c.u, c.v);
    EXPECT_EQ(m_Host->SetTexture(&bitmap, c.smooth), 0);
    // What stage 0 samples with now (the device's shadow of it).
    const zev::SamplerStateDesc& bound = m_device->GetPixelSamplerShadows()[0];
    EXPECT_EQ(bound.mu8_Filter, (c.index & 4) ? 6 : 0) << c.index;
    EXPECT_EQ(bound.mu8_AddressU, (c.index >> 1) & 1) << c.index;
    EXPECT_EQ(bound.mu8_AddressV, c.index & 1) << c.index;
    // The sampler is set up even though there is nothing to sample, and the call still returns 0.
    // Only this flag tells that no texture was bound.
    EXPECT_EQ(m_Host->mu8_Flags & PlyxHostRenderer::kTextureBound, 0) << "a bitmap without a texture";
    m_Host->EndMovieRender();
  }
  // A null mask bitmap changes nothing; one without a texture clears the
  // bound flag.
  m_Host->mu8_Flags = PlyxHostRenderer::kTextureBound;
  m_Host->SetMaskTexture(nullptr);
  EXPECT_EQ(m_Host->mu8_Flags, PlyxHostRenderer::kTextureBound);
  m_Host->SetMaskTexture(&bitmap);
  EXPECT_EQ(m_Host->mu8_Flags, 0);
}

// The reference size is taken from the viewport state of the renderer the
// host draws for.
TEST_F(PlyxHost, ReferenceSizeFollowsTheAspectKind) {
  // The fixture's host has no renderer, so this test makes a renderer and a second host. The
  // renderer is declared first and therefore outlives the host that points to it.
  zev::Renderer renderer;
  zev::ViewportState& state = renderer.GetViewportState();
  state.mu32_OutputWidth = 1280;
  state.mu32_OutputHeight = 720;
  PlyxHostRenderer host(&renderer, m_device);
  Texture target;
  // A size that matches none of the fixed ones, so 300 x 200 can only have come from the target.
  target.m_width = 300;
  target.m_height = 200;
  const struct {
    uint32_t kind;
    Texture* movieTarget;
    uint32_t width, height;
  } kinds[] = {{0, nullptr, 1280, 720}, {1, nullptr, 800, 600}, {3, nullptr, 800, 450}, {4, nullptr, 800, 500},
               {6, nullptr, 512, 512},  {6, &target, 300, 200},  {2, nullptr, 512, 512}, {9, &target, 512, 512}};
  // Kind 0 takes the output size, while 1, 3 and 4 keep a width of 800 with heights for 4:3, 16:9
  // and 16:10. Kind 6 takes the movie target's size if there is one. Without a target, and for
  // kinds 2 and 9, the size is 512 x 512, even if a target is set as in the last row.
  for (const auto& k : kinds) {
    state.mu32_AspectKind = k.kind;
    host.mp_MovieTarget = k.movieTarget;
    host.UpdateReferenceSize();
    EXPECT_EQ(host.mu32_ReferenceWidth, k.width) << k.kind;
    EXPECT_EQ(host.mu32_ReferenceHeight, k.height) << k.kind;
  }
  // The target is declared after the host and so is destroyed before it. Clearing the pointer
  // keeps the host from holding a dead texture during its own destruction.
  host.mp_MovieTarget = nullptr;
}

TEST_F(PlyxHost, WithoutAMovieManagerScreenMoviesTouchNothing) {
  // Empties the log so that the count of 0 below covers just the two calls.
  Clear();
  m_Host->RenderScreenMovies(0, 0.0125f);
  m_Host->RenderScreenMovies(1, 0.0125f);
  size_t calls = 0;
  zevtest::dt::Calls(D3D(), &calls);
  EXPECT_EQ(calls, 0u);
  {
    // Bound, the render thread's movies advance by the view's frame step
    // and the texture players are drawn after them.
    zevtest::PlyxServicesFake manager;
    m_Host->RenderScreenMovies(0, 0.0125f);
    // The step of 0.0125 seconds is passed on in microseconds, 12500, and in a single advance.
    EXPECT_EQ(manager.m_Advances, std::vector<uint32_t>{12500});
    EXPECT_EQ(manager.mu32_TextureRenders, 1u);
  }
}

TEST_F(PlyxHost, DrawsFromUserMemoryWithTheFormatsStrideAndDeclaration) {
  ASSERT_EQ(m_device->BeginScene(), d3d9::D3D_OK);
  PlyxFakeMovie movie;
  movie.m_Placement.mu32_NoDepthTest = 1;
  m_Host->BeginMovieRender(&movie);
  // Room for 12 vertices of the largest stride, 20 bytes, which is what the last draw reads. The
  // 240 bytes all differ, so a draw from a wrong offset would fail the comparison.
  std::vector<uint8_t> vertices(20 * 12);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<uint8_t>(i);
  zevtest::dt::ClearDraws(D3D());
  const struct {
    uint32_t format, count, strip;
    uint32_t stride, primitives;
    d3d9::D3DPRIMITIVETYPE type;
  } draws[] = {{0, 5, 1, 8, 3, d3d9::D3DPT_TRIANGLESTRIP},
               {1, 7, 0, 16, 2, d3d9::D3DPT_TRIANGLELIST},
               {2, 4, 1, 12, 2, d3d9::D3DPT_TRIANGLESTRIP},
               {3, 12, 0, 20, 4, d3d9::D3DPT_TRIANGLELIST}};
  // A strip of n vertices makes n - 2 primitives, so 5 give 3. A list makes n / 3 rounded down, so
  // 7 vertices give 2 and the last one is left over.
  for (const auto& d : draws) {
    EXPECT_EQ(m_Host->DrawPrimitives(vertices.data(), d.count, d.format, d.strip), 0);
    EXPECT_EQ(m_device->GetBoundVertexDeclaration(), m_Host->GetDeclaration(d.format, false)) << d.format;
    EXPECT_EQ(m_Host->GetDeclaration(d.format, false)->mu32_Stride, d.stride);
  }
  // The refused draw must also record nothing, which the count of 4 below confirms.
  EXPECT_EQ(m_Host->DrawPrimitives(vertices.data(), 3, 4, 0), -1) << "no such format";
  size_t count = 0;
  const zevtest::dt::DrawRecord* recorded = zevtest::dt::Draws(D3D(), &count);
  ASSERT_EQ(count, 4u);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(recorded[i].type, draws[i].type) << i;
    EXPECT_EQ(recorded[i].primitiveCount, draws[i].primitives) << i;
    // The recorded bytes must be the vertices used times the format's stride, so a wrong stride
    // shows here even if the primitive count is right.
    ASSERT_EQ(recorded[i].userVertices.size(), size_t{draws[i].stride} * recorded[i].vertexCount) << i;
    EXPECT_EQ(std::memcmp(recorded[i].userVertices.data(), vertices.data(), recorded[i].userVertices.size()), 0);
  }
  // Scratch triangles set their projection up again only after another draw.
  zevtest::dt::ClearDraws(D3D());
  m_Host->mu32_ReferenceWidth = 800;
  m_Host->mu32_ReferenceHeight = 600;
  EXPECT_EQ(m_Host->DrawScratchVertices(vertices.data(), 6), 0);
  const float* c0 = m_device->GetVertexFloatShadow()[0];
  EXPECT_FLOAT_EQ(c0[0], 2.0f / 800.0f) << "an orthographic projection over the reference size";
  // The vertical range runs from 600.5 to 0.5, so the scale is -2 / 600: the half pixel shifts
  // both ends, and the negative sign makes y grow downwards.
  EXPECT_FLOAT_EQ(m_device->GetVertexFloatShadow()[1][1], 2.0f / (0.5f - 600.5f));
  // Zero means that the projection is in place and the next scratch draw may skip it.
  EXPECT_EQ(m_Host->mu32_ScratchSetUp, 0u);
  // Spoils the first constant on purpose. A repeated set-up would write 2 / 800 over the zero, so
  // finding it still zero after the next draw proves the skip.
  zev::GraphicsDeviceTestAccess::m_VertexFloatShadow(*m_device)[0][0] = 0.0f;
  m_Host->DrawScratchVertices(vertices.data(), 3);
  EXPECT_EQ(m_device->GetVertexFloatShadow()[0][0], 0.0f) << "no second set-up";
  recorded = zevtest::dt::Draws(D3D(), &count);
  ASSERT_EQ(count, 2u);
  // Six scratch vertices form two separate triangles, at the 20-byte stride of the largest format.
  EXPECT_EQ(recorded[0].primitiveCount, 2u);
  EXPECT_EQ(recorded[0].userVertices.size(), 6u * 20u);
  m_Host->EndMovieRender();
  m_device->EndScene();
}

// One scale serves both axes, the smaller of width / 200 and height / 100. A 10 x 10 surface gives
// 0.05 from its width, 100 x 10 gives 0.1 from its height, and 4 x 2 gives 0.02 either way.
TEST_F(PlyxHost, APlacedMovieFitsItsSurfaceAndKeepsItsAspect) {
  PlyxFakeMovie movie;  // 200 x 100 pixels
  const struct {
    float width, height, scale;
  } surfaces[] = {{10, 10, 10.0f / 200}, {100, 10, 10.0f / 100}, {4, 2, 4.0f / 200}};
  for (const auto& surface : surfaces) {
    // The movie is shared by all rounds, so its placement is reset before the fields of this one
    // are set.
    movie.m_Placement = zev::PlyxPlacement{};
    movie.m_Placement.mu32_Is3D = 1;
    movie.m_Placement.mf_Width = surface.width;
    movie.m_Placement.mf_Height = surface.height;
    movie.m_Placement.mf_Origin[0] = 5.0f;
    movie.m_Placement.mf_Origin[1] = 1.0f;
    m_Host->BeginMovieRender(&movie);
    EXPECT_EQ(m_Host->mu32_DepthMode, 0u) << "placed movies are depth-tested";
    const mth::Matrix44& m = m_Host->m_Placement;
    // Each axis of the matrix has the length of the scale.
    for (int r = 0; r < 3; ++r) {
      const float length = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
      EXPECT_NEAR(length, surface.scale, 1e-5f) << surface.width << " row " << r;
    }
    // Movie x runs along the first axis, movie y down the third, so the
    // movie covers the surface from its top left.
    EXPECT_NEAR(m.m[0][0], surface.scale, 1e-5f);
    EXPECT_NEAR(m.m[1][2], -surface.scale, 1e-5f);
    // The origin moves back by half the scaled width along the first axis
    // and up by the scaled height along the third.
    EXPECT_NEAR(m.m[3][0], 5.0f - 0.5f * surface.scale * 200.0f, 1e-4f);
    EXPECT_NEAR(m.m[3][1], 1.0f, 1e-5f);
    // With the first surface's scale of 0.05, x is 5 - 0.5 * 0.05 * 200 = 0 and z is 0.05 * 100 =
    // 5. The origin's y of 1 passes through unchanged.
    EXPECT_NEAR(m.m[3][2], surface.scale * 100.0f, 1e-4f);
    m_Host->EndMovieRender();
  }
}
}  // namespace

TEST_F(PlyxHost, RenderFlagsClipBracketsAndMaskingNeedNoDeviceWorkVideosAreRefused) {
  size_t before = 0, after = 0;
  // The running total is compared before and after, so calls recorded during the set-up do not
  // matter.
  zevtest::dt::Calls(D3D(), &before);
  EXPECT_EQ(m_Host->SetRenderFlag(0x3), 0);
  EXPECT_EQ(m_Host->BeginClipRender(m_Host), 0);
  EXPECT_EQ(m_Host->EndClipRender(m_Host), 0);
  EXPECT_EQ(m_Host->BeginMasking(), 0);
  zevtest::dt::Calls(D3D(), &after);
  EXPECT_EQ(after, before) << "nothing reaches the device";
  // The pointer only has to be non-null. It does not point to a video, so the refusal must come
  // without reading through it. A null video, meaning nothing to bind, is accepted.
  EXPECT_EQ(m_Host->BindVideo(reinterpret_cast<plyx::PlyxVideo*>(m_Host)), -1);
  EXPECT_EQ(m_Host->BindVideo(nullptr), 0);
  EXPECT_EQ(m_Host->GetMaxTextureStages(), 8u);
}

namespace {

namespace dt = d3d9::testing;

TEST_F(PlyxHost, PlayerFilledBitmapsBecomeTexturesThatDrawAndAreAllGivenBack) {
  PlyxFakeMovie movie;
  movie.m_Placement.mu32_NoDepthTest = 1;
  // The states a bound bitmap uses exist before the count is taken.
  m_Host->BeginMovieRender(&movie);
  // Asks for smoothing without a bitmap, so the states that the later smoothed binding uses are
  // already made. Otherwise they would count as leftovers in the final comparison.
  m_Host->SetTexture(nullptr, 1);
  m_Host->EndMovieRender();
  const size_t before = dt::GlObjects();
  // A four-texel ramp, 0xAARRGGBB words as the player fills them.
  const uint32_t ramp[4] = {0xFF000000u, 0xFF555555u, 0x80AAAAAAu, 0xFFFF8000u};
  zev::PlyxBitmap* bitmap = m_Host->CreateBitmap(ramp, 4, 1);
  ASSERT_NE(bitmap, nullptr);
  Texture* texture = bitmap->GetTexture();
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->m_gfxTexture, nullptr);
  EXPECT_EQ(texture->m_width, 4);
  EXPECT_EQ(texture->m_height, 1);
  // Texels can be read back only when the recording device draws through GL. Without it the test
  // still checks sizes, binding and ownership.
  if (dt::DrawsWithGl()) {
    // What the device samples: blue, green, red, alpha bytes of each word.
    uint32_t texels[4] = {};
    ASSERT_TRUE(dt::ReadGlTexels(texture->m_gfxTexture->Texture(), 0, 0, true, reinterpret_cast<uint8_t*>(texels),
                                 sizeof texels));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(texels[i], ramp[i]) << i;
  }
  // Binding it puts its device texture on stage 0.
  m_Host->BeginMovieRender(&movie);
  EXPECT_EQ(m_Host->SetTexture(bitmap, 1), 0);
  EXPECT_EQ(m_device->GetPixelTextures()[0], texture->m_gfxTexture);
  EXPECT_NE(m_Host->mu8_Flags & PlyxHostRenderer::kTextureBound, 0);
  m_Host->EndMovieRender();

  // Refused sizes and missing texels make nothing.
  const struct {
    const uint32_t* pixels;
    uint32_t width, height;
  } refused[] = {{nullptr, 4, 1}, {ramp, 0, 1}, {ramp, 4, 0}, {ramp, 4097, 1}, {ramp, 1, 4097}};
  for (const auto& r : refused) EXPECT_EQ(m_Host->CreateBitmap(r.pixels, r.width, r.height), nullptr) << r.width;
  // Still the first bitmap alone, so none of the refused calls was recorded as a live one.
  EXPECT_EQ(m_Host->LiveBitmaps(), 1u);

  // A release is final; a bitmap the host did not make is refused.
  PlyxFakeBitmap foreign;
  // This object lies on the stack, so the host has to recognise its own bitmaps and must not
  // delete whatever it is handed.
  EXPECT_EQ(m_Host->ReleaseBitmap(&foreign), -1);
  EXPECT_EQ(m_Host->ReleaseBitmap(bitmap), 0);
  // The bitmap may be gone by now, so the host has to refuse from its own records and not by
  // looking into the object.
  EXPECT_EQ(m_Host->ReleaseBitmap(bitmap), -1);
  EXPECT_EQ(m_Host->LiveBitmaps(), 0u);
  EXPECT_EQ(dt::GlObjects(), before) << "the texture's device objects are gone";
  // What the player never gave back goes with the host (the leak checker
  // sees a bitmap or texture left behind).
  ASSERT_NE(m_Host->CreateBitmap(ramp, 2, 2), nullptr);
  // Left unreleased on purpose: deleting the host in TearDown has to free it.
  EXPECT_EQ(m_Host->LiveBitmaps(), 1u);
}

// A reset of the device keeps the player's bitmaps as they were, on the
// extended device (default pool, never released) as on the plain one.
class PlyxBitmapsOnACreatedDevice : public zevtest::CreatedDevice {
 protected:
  // Gives up a reset that could never succeed, so a fault fails the test
  // instead of waiting for ever.
  class GivingUpTimer final : public zev::DeviceTimer {
   public:
    // Returns at once instead of waiting and only counts. The 20th sleep queues a driver error as
    // the reset's result, which ends the retries. Comparing with == queues it once, and the null
    // check covers sleeps before a device is known.
    void Sleep(uint32_t) override {
      if (++m_Sleeps == 20 && mp_D3D) dt::QueueResetResult(mp_D3D, d3d9::D3DERR_DRIVERINTERNALERROR);
    }
    // Every reading is one tick later than the last, so time moves on without real waiting and
    // runs are repeatable.
    int64_t Counter() override { return ++m_Now; }
    int64_t Frequency() override { return 1000000; }
    uint32_t m_Sleeps = 0;
    int64_t m_Now = 0;
    d3d9::IDirect3DDevice9* mp_D3D = nullptr;
  };
  // The timer is installed after the base set-up and before Create is called, so the device under
  // test uses it. The services pointer is emptied as in the other host fixture and put back in
  // TearDown.
  void SetUp() override {
    CreatedDevice::SetUp();
    mp_CreationTimer = &m_GivingUp;
    m_PreviousManager = plyx::g_pServices.Get();
    plyx::g_pServices.Set(nullptr);
  }
  void TearDown() override {
    plyx::g_pServices.Set(m_PreviousManager);
    CreatedDevice::TearDown();
  }
  GivingUpTimer m_GivingUp;
  plyx::ServicesInterface* m_PreviousManager = nullptr;
};

TEST_F(PlyxBitmapsOnACreatedDevice, AResetKeepsTheirTexels) {
  const struct {
    const char* what;
    const char* adapter;
    bool extended;
  } cases[] = {{"plain device", "Tarsk software adapter", false}, {"extended device", "RDPDD", true}};
  const uint32_t ramp[4] = {0xFF000000u, 0xFF555555u, 0x80AAAAAAu, 0xFFFF8000u};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dt::AdapterConfig config = dt::DefaultAdapter();
    std::strcpy(config.identifier.Description, c.adapter);
    // Set for both cases, so the adapter's description alone decides whether the device is an
    // extended one.
    config.exportsCreate9Ex = true;
    dt::SetAdapter(config);
    zev::GraphicsDevice* device = Create();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ((device->GetCapsFlags() & zev::GraphicsDevice::kCapsDeviceEx) != 0, c.extended);
    // Known only once Create has run. The sleep count starts over too, so each case gets its full
    // 20 tries.
    m_GivingUp.mp_D3D = m_D3D;
    m_GivingUp.m_Sleeps = 0;
    auto* host = new PlyxHostRenderer(nullptr, device);
    zev::PlyxBitmap* bitmap = host->CreateBitmap(ramp, 4, 1);
    ASSERT_NE(bitmap, nullptr);
    zev::GfxTexture* texture = bitmap->GetTexture()->m_gfxTexture;
    ASSERT_NE(texture, nullptr);
    // Makes sure the case means something. In Direct3D 9 a plain device cannot be reset while
    // default-pool resources exist, so the reset below must deal with them.
    EXPECT_EQ(dt::DefaultPoolResources(m_D3D) > 0, true);
    ASSERT_EQ(device->CheckDevice(1), 1u);
    EXPECT_EQ(device->GetResetting(), 0u) << "the reset went through";
    // Exactly one reset, so it succeeded at the first attempt and not after retries.
    EXPECT_EQ(Count(dt::Call::Reset), 1u);
    // The wrapper object has to stay the same, as the bitmap keeps pointing to it. The Direct3D
    // texture inside may be a new one, so it is asked for again below.
    ASSERT_EQ(bitmap->GetTexture()->m_gfxTexture, texture);
    ASSERT_NE(texture->Texture(), nullptr);
    if (dt::DrawsWithGl()) {
      uint32_t texels[4] = {};
      ASSERT_TRUE(dt::ReadGlTexels(texture->Texture(), 0, 0, true, reinterpret_cast<uint8_t*>(texels), sizeof texels));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(texels[i], ramp[i]) << i;
    }
    // The host owns the bitmap and uses the device, so it has to go before the device is torn
    // down.
    delete host;
    // Run by hand so the next adapter gets a new device. The SetUp after the last case leaves the
    // fixture ready for the TearDown that the test framework itself calls.
    TearDown();
    SetUp();
  }
}

}  // namespace
