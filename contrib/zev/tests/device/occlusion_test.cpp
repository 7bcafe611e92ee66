// The occlusion-query pool, black frames and the scene bracket.
#include "createdsupport.h"

namespace zevtest {
namespace {

using namespace d3d9;
using zev::GraphicsDevice;

// The device is made after the base fixture is up, and the tests drive it through m_Device while
// steering and inspecting the recording device beneath through m_D3D.
class Queries : public CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    m_Device = Create();
    ASSERT_NE(m_Device, nullptr);
  }
  GraphicsDevice* m_Device = nullptr;
};

// Free queries form a stack, and new ones are made only when it is empty: two requests leave the
// count at 50. At the limit of 1536 a request yields -1, and reclaiming makes the indices
// available again from 1535 downwards without creating more.
TEST_F(Queries, PoolHandsOutFromTheEndAndRecyclesEachFrame) {
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), 49);  // fifty made, the last pushed first
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), 48);
  EXPECT_EQ(m_Device->GetQueryCount(), 50u);
  // Hand out everything the pool can make in one frame.
  int32_t last = 0;
  for (uint32_t i = 2; i < GraphicsDevice::kMaxOcclusionQueries; ++i) {
    last = m_Device->AllocOcclusionQuery();
    ASSERT_GE(last, 0) << i;
  }
  EXPECT_EQ(m_Device->GetQueryCount(), GraphicsDevice::kMaxOcclusionQueries);
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), -1);
  m_Device->ReclaimOcclusionQueries();
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), 1535);
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), 1534);
  EXPECT_EQ(m_Device->GetQueryCount(), GraphicsDevice::kMaxOcclusionQueries);
}

// The refill keeps what it made before the failure, so three queries are still handed out, the
// highest index first.
TEST_F(Queries, CreationFailureStopsTheRefill) {
  dt::LimitQueryCreation(m_D3D, 3);
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), 2);
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), 1);
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), 0);
  EXPECT_EQ(m_Device->AllocOcclusionQuery(), -1);  // nothing free, nothing made
  EXPECT_EQ(m_Device->GetQueryCount(), 3u);
}

TEST_F(Queries, ResultsAreReadOnceAndKeptWhole) {
  const int32_t a = m_Device->AllocOcclusionQuery();
  const int32_t big = m_Device->AllocOcclusionQuery();
  const int32_t failing = m_Device->AllocOcclusionQuery();
  // The third argument is how often a read finds the result not ready; the optional fourth is the
  // error that reading returns.
  dt::SetQueryResult(m_Device->GetQueries()[a].mp_Query, 1234, 1);
  // A count of 2^23 and more is kept in full, not cut to 23 bits.
  dt::SetQueryResult(m_Device->GetQueries()[big].mp_Query, (1u << 23) + 5, 0);
  dt::SetQueryResult(m_Device->GetQueries()[failing].mp_Query, 0, 0, D3DERR_DEVICELOST);
  for (int32_t q : {a, big, failing}) {
    m_Device->BeginOcclusionQuery(q);
    m_Device->EndOcclusionQuery(q);
  }
  EXPECT_EQ(m_Device->GetQueriesBegun(), 3u);
  EXPECT_EQ(m_Device->GetOcclusionResult(a, 0), -1);  // not ready yet
  EXPECT_EQ(m_Device->GetOcclusionResult(a, 1), 1234);
  const size_t reads = Count(dt::Call::GetData);
  EXPECT_EQ(m_Device->GetOcclusionResult(a, 1), 1234);  // from the cache
  EXPECT_EQ(Count(dt::Call::GetData), reads);
  EXPECT_EQ(m_Device->GetOcclusionResult(big, 0), (1 << 23) + 5);
  EXPECT_EQ(m_Device->GetOcclusionResult(big, 0), (1 << 23) + 5);
  // A failed read and an invalid index both give the largest int32_t, which stays distinct from
  // the -1 of a pending result.
  EXPECT_EQ(m_Device->GetOcclusionResult(failing, 0), 0x7FFFFFFF);
  EXPECT_EQ(m_Device->GetOcclusionResult(-1, 0), 0x7FFFFFFF);
  // The reclaim waits for a begun query nobody read, and frees everything.
  const int32_t unread = m_Device->AllocOcclusionQuery();
  dt::SetQueryResult(m_Device->GetQueries()[unread].mp_Query, 9, 2);
  m_Device->BeginOcclusionQuery(unread);
  m_Device->EndOcclusionQuery(unread);
  // The result is not ready at first, so the reclaim has to keep asking before it can reset the
  // query's state and the begun count.
  m_Device->ReclaimOcclusionQueries();
  EXPECT_EQ(m_Device->GetQueries()[unread].mu32_State, 0u);
  EXPECT_EQ(m_Device->GetQueries()[a].mu32_State, 0u);
  EXPECT_EQ(m_Device->GetQueriesBegun(), 0u);
}

TEST_F(Queries, BlackFramesClearTheNextPresents) {
  // Present clears this texture while requested frames remain, so it is read after each Present.
  zev::GfxTexture* back = m_Device->GetDefaultSet().m_Color[0].mp_Texture;
  m_Device->RequestBlackFrames(2);
  std::vector<uint32_t> shown;
  for (int frame = 0; frame < 3; ++frame) {
    // Painting red every time shows that the black comes from Present: two frames read 0, and the
    // third keeps its red.
    m_D3D->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);  // the frame's own picture
    m_Device->Present();
    shown.push_back(Texel(back, 3, 3));
  }
  EXPECT_EQ(shown, (std::vector<uint32_t>{0u, 0u, 0xFFFF0000u}));
}

// BeginFrame opens the scene itself, so a further BeginScene is refused; the scene stays open
// until EndFrame closes it.
TEST_F(Queries, SceneBracketAndFrameBracket) {
  EXPECT_EQ(m_Device->BeginFrame(), D3D_OK);
  EXPECT_TRUE(dt::InScene(m_D3D));
  EXPECT_EQ(m_Device->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_Device->EndFrame(), D3D_OK);
  EXPECT_FALSE(dt::InScene(m_D3D));
}

}  // namespace
}  // namespace zevtest
