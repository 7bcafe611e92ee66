// The renderer's numbered blend and depth-stencil states and its cached
// raster switches, seen through the recording device.
#include <gtest/gtest.h>

#include <algorithm>

#include "statetablesfixture.h"
#include "device/renderstates.h"
#include "lighting/renderstatetables.h"

namespace {

using d3d9::DWORD;

class StateTablesTest : public zevtest::StateTablesFixture {
 protected:
  // Finds the pair anywhere in the log since the last Clear, whatever its position or number of
  // repeats. Tests that need to prove that nothing was written check for an empty log instead.
  bool Logged(DWORD state, DWORD value) const {
    const auto states = RenderStates();
    return std::find(states.begin(), states.end(), std::make_pair(state, value)) != states.end();
  }
};

TEST_F(StateTablesTest, EntriesShareEqualDescriptorsAndCarryTheirRows) {
  for (uint32_t i = 0; i < RenderStateTables::kBlendStates; ++i) EXPECT_NE(m_tables.GetBlendStateByIndex(i), nullptr);
  EXPECT_EQ(m_tables.GetBlendStateByIndex(RenderStateTables::kBlendStates), nullptr);
  // Depth modes run from 0 to 5 and stencil modes from 0 to 19, so 6 and 20 are the first values
  // out of range. Each is tried with the other index valid.
  EXPECT_EQ(m_tables.GetDepthStencilStateByIndex(6, 0), nullptr);
  EXPECT_EQ(m_tables.GetDepthStencilStateByIndex(0, 20), nullptr);
  // Different numbers may name the same state object: the pointers themselves are compared, not
  // just the contents.
  for (const auto& [a, b] : {std::pair{30u, 31u}, {21u, 27u}, {22u, 33u}})
    EXPECT_EQ(m_tables.GetBlendStateByIndex(a), m_tables.GetBlendStateByIndex(b)) << a;
  EXPECT_NE(m_tables.GetBlendStateByIndex(0), m_tables.GetBlendStateByIndex(20));
  // Depth mode 5 is depth mode 3 for every stencil mode.
  for (uint32_t s = 0; s < RenderStateTables::kStencilModes; ++s)
    EXPECT_EQ(m_tables.GetDepthStencilStateByIndex(5, s), m_tables.GetDepthStencilStateByIndex(3, s)) << s;

  // The write masks repeat one Direct3D 9 colour-write nibble four times: 0xFFFF writes all
  // channels, 0x7777 leaves out alpha, and 0x8888, checked further down, writes alpha only.
  const struct {
    uint32_t index;
    uint8_t source, destination, operation, alphaOperation;
    uint16_t writes;
    uint32_t neutral;
  } blends[] = {
      {1, d3d9::D3DBLEND_SRCALPHA, d3d9::D3DBLEND_INVSRCALPHA, d3d9::D3DBLENDOP_ADD, d3d9::D3DBLENDOP_ADD, 0xFFFF, 0},
      {15, d3d9::D3DBLEND_DESTCOLOR, d3d9::D3DBLEND_SRCCOLOR, d3d9::D3DBLENDOP_ADD, d3d9::D3DBLENDOP_ADD, 0xFFFF, 3},
      {23, d3d9::D3DBLEND_SRCALPHA, d3d9::D3DBLEND_ONE, d3d9::D3DBLENDOP_REVSUBTRACT, d3d9::D3DBLENDOP_REVSUBTRACT,
       0xFFFF, 1},
      {25, d3d9::D3DBLEND_ZERO, d3d9::D3DBLEND_SRCCOLOR, d3d9::D3DBLENDOP_ADD, d3d9::D3DBLENDOP_ADD, 0x7777, 2},
      {41, d3d9::D3DBLEND_ONE, d3d9::D3DBLEND_ONE, d3d9::D3DBLENDOP_MIN, d3d9::D3DBLENDOP_MIN, 0xFFFF, 1},
      {24, d3d9::D3DBLEND_BLENDFACTOR, d3d9::D3DBLEND_INVBLENDFACTOR, d3d9::D3DBLENDOP_ADD, d3d9::D3DBLENDOP_ADD,
       0xFFFF, 0},
  };
  for (const auto& b : blends) {
    const zev::BlendState* state = m_tables.GetBlendStateByIndex(b.index);
    EXPECT_TRUE(state->mu32_Word0 & zev::BlendStateDesc::kEnableBits) << b.index;
    EXPECT_EQ(state->mu8_SrcBlend, b.source) << b.index;
    EXPECT_EQ(state->mu8_DestBlend, b.destination) << b.index;
    EXPECT_EQ(state->mu8_BlendOp, b.operation) << b.index;
    EXPECT_EQ(state->mu8_BlendOpAlpha, b.alphaOperation) << b.index;
    EXPECT_EQ(state->mu16_WriteEnables, b.writes) << b.index;
    // The last column is a three-bit field at bits 26 to 28 of the word; for entry 15 the value 3
    // is stored there as 0x0C000000.
    EXPECT_EQ((state->mu32_Word0 >> 26) & 0x7, b.neutral) << b.index;
  }
  const zev::BlendState* split = m_tables.GetBlendStateByIndex(32);
  EXPECT_EQ(split->mu8_SrcBlendAlpha, d3d9::D3DBLEND_ZERO);
  EXPECT_EQ(split->mu8_DestBlendAlpha, d3d9::D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(split->mu16_WriteEnables, 0x8888);
  EXPECT_FALSE(m_tables.GetBlendStateByIndex(20)->mu32_Word0 & zev::BlendStateDesc::kEnableBits);
  EXPECT_EQ(m_tables.GetBlendStateByIndex(20)->mu16_WriteEnables, 0);

  // In row {2, 14} the stencil test passes where bit 0x40 is set. If depth passes too, the bit is
  // zeroed; where the stencil test fails, the bit is replaced from the reference and so becomes
  // set; a depth failure keeps it. The write mask 0x40 protects the other bits.
  const struct {
    uint32_t depth, stencil;
    uint8_t zfunc, write, func, ref, read, writeMask, pass, fail, zfail;
  } stencils[] = {
      {1, 7, d3d9::D3DCMP_LESSEQUAL, 0, d3d9::D3DCMP_ALWAYS, 3, 1, 2, 1, 1, 6},
      {0, 10, d3d9::D3DCMP_ALWAYS, 0, d3d9::D3DCMP_EQUAL, 3, 3, 0, 2, 1, 1},
      {2, 14, d3d9::D3DCMP_GREATER, 0, d3d9::D3DCMP_EQUAL, 0x40, 0x40, 0x40, 2, 3, 1},
      {4, 17, d3d9::D3DCMP_LESSEQUAL, 1, d3d9::D3DCMP_ALWAYS, 3, 3, 0xFF, 3, 3, 3},
      {3, 19, d3d9::D3DCMP_ALWAYS, 1, d3d9::D3DCMP_NOTEQUAL, 8, 8, 0, 1, 1, 1},
  };
  for (const auto& s : stencils) {
    const zev::DepthStencilState* state = m_tables.GetDepthStencilStateByIndex(s.depth, s.stencil);
    const zev::DepthStencilStateDesc& d = state->m_Desc;
    EXPECT_TRUE(d.mu32_Word0 & zev::DepthStencilStateDesc::kDepthTest);
    EXPECT_TRUE(d.mu32_Word0 & zev::DepthStencilStateDesc::kStencil);
    EXPECT_EQ(state->mu8_ZFunc, s.zfunc) << s.stencil;
    EXPECT_EQ((d.mu32_Word0 >> 1) & 1, s.write) << s.stencil;
    EXPECT_EQ(state->mu8_StencilFunc, s.func) << s.stencil;
    EXPECT_EQ(d.mu8_StencilRef, s.ref) << s.stencil;
    EXPECT_EQ(d.mu8_StencilReadMask, s.read) << s.stencil;
    EXPECT_EQ(d.mu8_StencilWriteMask, s.writeMask) << s.stencil;
    EXPECT_EQ(state->mu8_StencilPass, s.pass) << s.stencil;  // 1 keep, 2 zero, 3 replace, 6 invert
    EXPECT_EQ(state->mu8_StencilFail, s.fail) << s.stencil;
    EXPECT_EQ(state->mu8_StencilDepthFail, s.zfail) << s.stencil;
  }
  EXPECT_FALSE(m_tables.GetDepthStencilStateByIndex(1, 0)->m_Desc.mu32_Word0 & zev::DepthStencilStateDesc::kStencil);

  // The table holds one reference per entry; releasing it gives them back.
  zev::BlendState* shared = m_tables.GetBlendStateByIndex(30);
  // Without this extra reference the release below could destroy the state, and reading its count
  // afterwards would touch freed memory.
  ++shared->ms16_RefCount;  // kept alive past the release
  const int16_t before = shared->ms16_RefCount;
  // TearDown releases the tables again, so a second release on emptied tables has to be harmless.
  m_tables.ReleaseStateTables();
  // Entries 30 and 31 share this state and each holds a reference, so the count falls by two and
  // not by one.
  EXPECT_EQ(shared->ms16_RefCount, before - 2);
  EXPECT_EQ(m_tables.GetBlendStateByIndex(30), nullptr);
  zev::ReleaseState(shared);
}

TEST_F(StateTablesTest, BindingByIndexWritesOnlyChanges) {
  const struct {
    float factor;
    DWORD word;
  } factors[] = {{0.5f, 0x80808080u}, {1.0f, 0xFFFFFFFFu}, {0.0f, 0u}, {-0.3f, 0u}, {7.0f, 0xFFFFFFFFu}};
  // The factor is clamped to 0..1 and copied into all four bytes. 0.5 gives 0x80, where cutting
  // 127.5 down would give 0x7F; -0.3 ends at 0 and 7.0 at 0xFF.
  for (const auto& f : factors) EXPECT_EQ(RenderStateTables::BlendFactorWord(f.factor), f.word) << f.factor;

  m_tables.SetBlendStateWithFactor(24, 0.5f);
  EXPECT_TRUE(Logged(d3d9::D3DRS_BLENDFACTOR, 0x80808080u));
  Clear();
  m_tables.SetBlendStateWithFactor(24, 0.5f);
  // Binding the same entry without a factor must leave the factor already set alone, so it adds
  // nothing to the log.
  m_tables.SetBlendStateByIndex(24);
  EXPECT_TRUE(RenderStates().empty());

  m_tables.SetDepthStencilStateByIndex(1, 10);
  EXPECT_TRUE(Logged(d3d9::D3DRS_STENCILWRITEMASK, 0));
  EXPECT_TRUE(Logged(d3d9::D3DRS_STENCILFUNC, d3d9::D3DCMP_EQUAL));
  Clear();
  m_tables.SetDepthStencilStateByIndex(1, 10);
  EXPECT_TRUE(RenderStates().empty());
}

TEST_F(StateTablesTest, CullFillAndAlphaTestFollowTheCache) {
  // With culling on, the mirror flag swaps the winding: front 0 gives CW, or CCW when mirrored,
  // and front 1 the reverse. With culling off neither matters.
  const struct {
    uint32_t cull, front;
    bool mirror;
    DWORD expected;
  } culls[] = {
      {1, 0, false, d3d9::D3DCULL_CW},  {1, 0, true, d3d9::D3DCULL_CCW},  {1, 1, false, d3d9::D3DCULL_CCW},
      {1, 1, true, d3d9::D3DCULL_CW},   {0, 1, true, d3d9::D3DCULL_NONE}, {0, 0, false, d3d9::D3DCULL_NONE},
  };
  for (const auto& c : culls) {
    // These calls move the cache through other choices and end at no culling. From that known
    // start, the call under test must write exactly once for CW or CCW, and not at all for none.
    m_tables.SetCullMode(1, (c.front + 1) % 2);  // from another choice
    m_tables.mb_Mirror = c.mirror;
    m_tables.SetCullMode(1, 1);
    m_tables.SetCullMode(0, 0);
    Clear();
    m_tables.SetCullMode(c.cull, c.front);
    const auto states = RenderStates();
    if (c.expected == d3d9::D3DCULL_NONE) {
      EXPECT_TRUE(states.empty());  // it was already none
    } else {
      ASSERT_EQ(states.size(), 1u);
      EXPECT_EQ(states[0], std::make_pair(DWORD{d3d9::D3DRS_CULLMODE}, c.expected));
    }
    Clear();
    m_tables.SetCullMode(c.cull, c.front);
    EXPECT_TRUE(RenderStates().empty());
  }
  m_tables.mb_Mirror = false;

  // Every switch is moved away from its reset value first, because the reset writes only
  // differences and the three checks below need to see each write.
  m_tables.SetAlphaTestEnable(true);
  m_tables.SetWireframe(true);
  m_tables.SetCullMode(1, 0);
  Clear();
  m_tables.SetAlphaTestEnable(true);
  m_tables.SetWireframe(true);
  EXPECT_TRUE(RenderStates().empty());
  // The arguments are the blend entry, the depth mode and the stencil mode, as the two bound-state
  // checks below show.
  m_tables.ResetRasterState(1, 4, 0);
  EXPECT_TRUE(Logged(d3d9::D3DRS_CULLMODE, d3d9::D3DCULL_NONE));
  EXPECT_TRUE(Logged(d3d9::D3DRS_FILLMODE, d3d9::D3DFILL_SOLID));
  EXPECT_TRUE(Logged(d3d9::D3DRS_ALPHATESTENABLE, d3d9::FALSE));
  EXPECT_EQ(m_device->GetBoundBlendState(), m_tables.GetBlendStateByIndex(1));
  EXPECT_EQ(m_device->GetBoundDepthStencilState(), m_tables.GetDepthStencilStateByIndex(4, 0));
  Clear();
  m_tables.ResetRasterState(1, 4, 0);
  EXPECT_TRUE(RenderStates().empty());
}

}  // namespace
