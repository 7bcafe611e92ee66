// Render-state descriptors, their Direct3D translation and the state cache.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3d9/types.h"
#include "device/renderstatecache.h"

namespace zevtest {
namespace {

using namespace zev;

TEST(RenderStateDesc, DefaultsAndBuildersPackTheirFields) {
  BlendStateDesc blend;
  // The defaults are pinned as whole words because later expectations build on them: the 0x1000 in
  // 0x1010 is still there after the first SetColorBlend.
  EXPECT_EQ(blend.mu32_Word0, 0x1010u);
  EXPECT_EQ(blend.mu32_Word1, 0xFFFFu);
  blend.SetBlendEnable(1);
  blend.SetColorBlend(1, 4, 5, 2);
  // The arguments are operation, source, destination and a class. Enable gives 0xF, source 4 gives
  // 0x40, destination 5 gives 0x500, operation 1 at bit 20 gives 0x00100000 and class 2 at bit 26
  // gives 0x08000000. The 0x1000 is left from the default alpha source.
  EXPECT_EQ(blend.mu32_Word0, 0x0810154Fu);
  blend.SetColorBlend(0, 10, 1, 0);  // a blend-factor kind sets bit 31
  EXPECT_EQ(blend.mu32_Word0 >> 31, 1u);
  blend.SetColorBlend(0, 1, 0, 0);
  EXPECT_EQ(blend.mu32_Word0 >> 31, 0u);
  blend.SetAlphaBlend(4, 7, 2);
  // Source 7 sits at bit 12 (0x7000), destination 2 at bit 16 (0x20000) and operation 4 at bit 23
  // (0x02000000). Bit 30 marks separate alpha and bit 31 the blend factor, together 0xC0000000.
  // The low 0x1F is the enable nibble and colour source 1.
  EXPECT_EQ(blend.mu32_Word0, 0xC202701Fu);  // separate alpha, factor bit, alpha fields
  blend.SetBlendEnable(0);
  EXPECT_EQ(blend.mu32_Word0 & 0xF, 0u);
  blend.SetColorWriteMask(0x00F3);
  EXPECT_EQ(blend.mu32_Word1, 0x00F3u);

  const DepthStencilStateDesc depth(1, 0);
  const uint8_t depthBytes[12] = {0x11, 0x70, 0, 0, 7, 0, 0, 0, 7, 0xFF, 0xFF, 0};
  // Comparing raw bytes fixes the place of each field and the value of the bytes between them,
  // which reading fields one by one would miss.
  EXPECT_EQ(std::memcmp(&depth, depthBytes, 12), 0);
  const SamplerStateDesc sampler;
  const uint8_t samplerBytes[16] = {0, 1, 1, 1, 0, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&sampler, samplerBytes, 16), 0);
}

TEST(RenderStateDesc, EnumerationsTranslateWithTheirFallbacks) {
  using namespace d3d9;
  struct Case {
    uint8_t (*translate)(uint32_t);
    uint32_t engine;
    DWORD d3d;
  };
  // Each translation has its own answer for values past its list: ONE for both blend factors, ADD
  // for blend operations, LESSEQUAL for depth, KEEP for stencil operations and WRAP for
  // addressing. The colour and alpha factors are numbered differently, so their functions can't be
  // exchanged: source alpha is 4 for colour but 2 for alpha.
  const Case cases[] = {
      {ColorBlendToD3D, 0, D3DBLEND_ZERO},           {ColorBlendToD3D, 6, D3DBLEND_DESTCOLOR},
      {ColorBlendToD3D, 11, D3DBLEND_INVBLENDFACTOR}, {ColorBlendToD3D, 12, D3DBLEND_ONE},
      {ColorBlendToD3D, 15, D3DBLEND_ONE},           {AlphaBlendToD3D, 2, D3DBLEND_SRCALPHA},
      {AlphaBlendToD3D, 6, D3DBLEND_BLENDFACTOR},    {AlphaBlendToD3D, 8, D3DBLEND_ONE},
      {AlphaBlendToD3D, 15, D3DBLEND_ONE},           {BlendOpToD3D, 3, D3DBLENDOP_MAX},
      {BlendOpToD3D, 4, D3DBLENDOP_MIN},             {BlendOpToD3D, 5, D3DBLENDOP_ADD},
      {DepthFuncToD3D, 1, D3DCMP_LESS},              {DepthFuncToD3D, 7, D3DCMP_ALWAYS},
      {DepthFuncToD3D, 8, D3DCMP_LESSEQUAL},         {StencilFuncToD3D, 9, D3DCMP_ALWAYS},
      {StencilOpToD3D, 2, 3},                        {StencilOpToD3D, 8, D3DSTENCILOP_KEEP},
      {AddressToD3D, 0, D3DTADDRESS_CLAMP},          {AddressToD3D, 3, D3DTADDRESS_MIRRORONCE},
      {AddressToD3D, 9, D3DTADDRESS_WRAP},
  };
  for (const Case& c : cases) EXPECT_EQ(c.translate(c.engine), c.d3d) << "engine value " << c.engine;

  struct Filter {
    uint32_t kind;
    uint8_t mag, min, mip;
  };
  // In the anisotropic rows, 5 and 7, only minification is anisotropic while magnification stays
  // linear. Kind 200 is out of range and gives the same result as kind 0.
  const Filter filters[] = {{0, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                            {2, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_POINT},
                            {5, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_POINT},
                            {7, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
                            {200, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE}};
  for (const Filter& f : filters) {
    uint8_t mag, min, mip;
    FilterToD3D(f.kind, &mag, &min, &mip);
    EXPECT_EQ(mag, f.mag) << f.kind;
    EXPECT_EQ(min, f.min) << f.kind;
    EXPECT_EQ(mip, f.mip) << f.kind;
  }

  // Without separate alpha the alpha values repeat the colour ones.
  BlendStateDesc desc;
  desc.SetColorBlend(1, 4, 5, 0);
  const BlendState plain(desc);
  EXPECT_EQ(plain.mu8_SrcBlendAlpha, D3DBLEND_SRCALPHA);
  EXPECT_EQ(plain.mu8_BlendOpAlpha, D3DBLENDOP_SUBTRACT);
  // Source 8 lies past the alpha list and becomes ONE, while 3 is the inverse source alpha.
  // Setting the alpha fields also marks alpha as separate, so the colour values are no longer
  // copied.
  desc.SetAlphaBlend(0, 8, 3);
  const BlendState separate(desc);
  EXPECT_EQ(separate.mu8_SrcBlendAlpha, D3DBLEND_ONE);
  EXPECT_EQ(separate.mu8_DestBlendAlpha, D3DBLEND_INVSRCALPHA);
}

TEST(RenderStateHash, OneAtATimeOverBytes) {
  // Worked by hand: one byte 'a' (0x61).
  uint32_t h = 0x61;
  // The steps give 0x18461, 0x18270, 0xD95F0, 0xD9442 and, after the last sum wraps at 32 bits,
  // 0xCA2E9442. The unsigned type matters, since the wrap is part of the hash.
  h += h << 10;
  h ^= h >> 6;
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  EXPECT_EQ(Hash::OneAtATime("a", 1), h);
  EXPECT_EQ(h, 0xCA2E9442u);
  const uint32_t words[2] = {0x1010, 0xFFFF};
  // Mixing two words equals hashing their eight bytes in memory order, so swapping the words must
  // change the result.
  EXPECT_EQ(Hash::Mix64(0x1010, 0xFFFF), Hash::OneAtATime(words, 8));
  EXPECT_NE(Hash::Mix64(0x1010, 0xFFFF), Hash::Mix64(0xFFFF, 0x1010));
}

TEST(RenderStateCache, SharesEqualDescriptorsAndGrows) {
  RenderStateCache cache;
  ASSERT_TRUE(cache.Init());
  // Every get hands the caller a reference; the test gives them back.
  std::vector<BlendState*> blends;
  std::vector<DepthStencilState*> depths;
  std::vector<SamplerState*> samplers;
  // The lambda returns a copy of the pointer, not a reference into the vector, so its result stays
  // good when the vector grows.
  auto blend = [&](const BlendStateDesc& d) { return blends.emplace_back(cache.GetBlendState(d)); };
  auto depth = [&](const DepthStencilStateDesc& d) { return depths.emplace_back(cache.GetDepthStencilState(d)); };
  auto sampler = [&](const SamplerStateDesc& d) { return samplers.emplace_back(cache.GetSamplerState(d)); };

  BlendState* a = blend(BlendStateDesc());
  EXPECT_EQ(blend(BlendStateDesc()), a);
  EXPECT_EQ(a->ms16_RefCount, 3);  // the cache's and two callers'

  // Bits no device state reads still make distinct objects.
  BlendStateDesc classed;
  classed.SetColorBlend(0, 1, 0, 3);
  EXPECT_NE(blend(classed), a);
  DepthStencilStateDesc d1(1, 1), d2(1, 1);
  d2.mu32_Word0 &= ~0x10u;
  EXPECT_NE(depth(d1), depth(d2));
  SamplerStateDesc s1, s2, s3;
  s2.mu8_Extra = 7;
  s3.mu8_Spare = 1;
  SamplerState* o1 = sampler(s1);
  EXPECT_NE(o1, sampler(s2));
  EXPECT_NE(o1, sampler(s3));

  // A depth-stencil object without the test compares "always", yet the key
  // keeps the descriptor as given.
  DepthStencilStateDesc noTest(0, 1);
  noTest.SetDepthFunc(1);
  DepthStencilState* nt = depth(noTest);
  EXPECT_EQ(nt->mu8_ZFunc, d3d9::D3DCMP_ALWAYS);
  EXPECT_EQ(nt->m_Desc.DepthFunc(), 7u);
  // This second lookup succeeds only because the key is the descriptor as passed in. Searching by
  // the object's adjusted m_Desc, whose function is now 7 instead of 1, would miss and build a
  // duplicate.
  EXPECT_EQ(depth(noTest), nt);

  // 48 used of 64: the 49th distinct state doubles the table before going
  // in, and every earlier object is still found.
  StateTable<BlendStateDesc, BlendState>& table = cache.BlendStates();
  std::vector<BlendState*> made;
  std::vector<BlendStateDesc> keys;
  // The loop runs on the table's own count, because the table already holds the states made above.
  // The small masks differ from the default 0xFFFF and from 0xABCD, so they clash with neither
  // those states nor the one added next.
  for (uint32_t i = 0; table.UsedCount() < 48; ++i) {
    BlendStateDesc key;
    key.SetColorWriteMask(static_cast<uint16_t>(i));
    keys.push_back(key);
    made.push_back(blend(key));
  }
  EXPECT_EQ(table.SlotCount(), 64u);
  BlendStateDesc next;
  next.SetColorWriteMask(0xABCD);
  blend(next);
  EXPECT_EQ(table.SlotCount(), 128u);
  EXPECT_EQ(table.UsedCount(), 49u);
  // Equal pointers show that growth moves the table's entries but not the objects, so pointers
  // held by callers survive it. Each lookup adds a reference, which blend records for the release
  // below.
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(blend(keys[i]), made[i]);

  // Walking the used slots finds each object once.
  uint32_t walked = 0;
  // Next takes the index of the last slot seen, so -1 starts the walk, and a negative result ends
  // it.
  for (int32_t i = table.Next(-1); i >= 0; i = table.Next(i)) ++walked;
  EXPECT_EQ(walked, 49u);

  for (BlendState* s : blends) ReleaseState(s);
  for (DepthStencilState* s : depths) ReleaseState(s);
  for (SamplerState* s : samplers) ReleaseState(s);
  // This has to be read before Free, while the cache's reference still keeps the object alive.
  EXPECT_EQ(a->ms16_RefCount, 1);  // the cache's own; freed with the cache
  cache.Free();
}

}  // namespace
}  // namespace zevtest
