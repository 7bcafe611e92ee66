// Bitmap texels as bitmap fills read them: formats, palettes, nearest and
// bilinear sampling, clamping and repetition, colour lookups, and bitmaps
// whose rows or palettes do not hold what their size says.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plyx/core/render/bitmap.h"
#include "plyx/core/render/bitmapfetch.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace plyx {
namespace {

// Channels as plain numbers, so that a failed comparison covers all four at once.
struct Rgba {
  uint32_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
// A WidePixel packs two channels into each word, 16 bits apart: red above blue in rb, alpha above
// green in ag. The upper halves are not masked, so a value above 255 there would show up in a
// comparison instead of being cut off.
Rgba Channels(const WidePixel& w) { return Rgba{w.rb >> 16, w.ag & 0xFF, w.rb & 0xFF, w.ag >> 16}; }

// A 4x4 bitmap of 32-bit texels whose blue channel is the column and
// green channel the row.
struct Grid {
  // Four rows of 16 bytes. The pixels member points into this vector, so a copied Grid would go on
  // reading the original's bytes.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64);
  BitmapPixels pixels;
  Grid() {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // The texel bytes run blue, green, red, alpha. Column 3 of row 2 starts at 2 * 16 + 3 * 4
        // = 44 and holds 3, 2, 0, 255.
        uint8_t* p = bytes.data() + y * 16 + x * 4;
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 0;
        p[3] = 255;
      }
    pixels.pixels = bytes.data();
    pixels.rowBytes = 16;
    pixels.width = pixels.height = 4;
    pixels.format = 5;
  }
};

// One texel per pixel with no rotation; tx and ty set the texel position at which a span from
// pixel (0, 0) starts.
FixedMatrix Unit(int32_t tx, int32_t ty) { return FixedMatrix{kFixedOne, 0, 0, kFixedOne, tx, ty}; }

TEST(BitmapFetchTest, FormatsReadTheirTexels) {
  // 16-bit 5-6-5 (little-endian) and 6-bit channel texels.
  const uint8_t rgb565[4] = {0x00, 0xF8, 0xE0, 0x07};  // 0xF800, 0x07E0
  BitmapPixels b;
  b.pixels = rgb565;
  // Two 16-bit texels fill exactly four bytes, so this row needs no padding.
  b.rowBytes = BitmapPixels::RowBytes(4, 2);
  b.width = 2;
  b.height = 1;
  b.format = 4;
  ASSERT_EQ(b.rowBytes, 4);
  // The full five-bit red must widen to 255, not to 31 * 8 = 248.
  EXPECT_EQ(Channels(b.ReadClamped(0, 0)), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(Channels(b.ReadClamped(1, 0)), (Rgba{0, 255, 0, 255}));
  // Format 7: red 0x3F, green 0x01, blue 0x20 (R5-R0 G5 G4 | G3-G0 B5-B2 |
  // B1 B0).
  const uint8_t six[4] = {0xFC, 0x18, 0x00, 0};
  b.pixels = six;
  b.format = 7;
  b.width = 1;
  // The six-bit values widen by repeating their top bits at the bottom, (v << 2) | (v >> 4): 0x3F
  // gives 255, 0x01 gives 4 and 0x20 gives 128 + 2 = 130.
  EXPECT_EQ(Channels(b.ReadClamped(0, 0)), (Rgba{255, 4, 130, 255}));
  // Palette formats of 1, 2, 4 and 8 bits, leftmost pixel highest.
  const uint32_t palette[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0x80800000u};
  struct Case {
    uint8_t format;
    uint8_t byte;
    int32_t x;
    uint32_t index;
  };
  // Each byte is read from its high end. 0x40 is 01000000, so column 1 of the one-bit row is index
  // 1; 0x1B is 00 01 10 11, so a two-bit column equals its index; 0x31 holds the four-bit indices
  // 3 and 1.
  for (const Case& c : {Case{0, 0x40, 1, 1}, Case{0, 0x40, 0, 0}, Case{1, 0x1B, 0, 0}, Case{1, 0x1B, 3, 3},
                        Case{1, 0x1B, 2, 2}, Case{2, 0x31, 0, 3}, Case{2, 0x31, 1, 1}, Case{3, 0x02, 0, 2}}) {
    const uint8_t row[4] = {c.byte, 0, 0, 0};
    BitmapPixels p;
    p.pixels = row;
    p.rowBytes = 4;
    p.width = 4;
    p.height = 1;
    p.format = c.format;
    p.palette = palette;
    p.paletteCount = 4;
    EXPECT_EQ(SpanPaint::Pack(p.ReadClamped(c.x, 0)), palette[c.index]) << int(c.format) << " x " << c.x;
  }
}

TEST(BitmapFetchTest, PaletteAlphaThroughPackedAndWideFetchers) {
  const uint32_t palette[2] = {0x80402010u, 0xFF000000u};
  // Every texel has index 0 and so reads the half-transparent entry 0x80402010.
  const uint8_t row[4] = {0, 0, 0, 0};
  BitmapSampler s;
  BitmapPixels p;
  p.pixels = row;
  p.rowBytes = 4;
  p.width = 4;
  p.height = 1;
  p.format = 3;
  p.palette = palette;
  p.paletteCount = 2;
  // Prepare picks both fetchers for the same bitmap, which lets the test compare what each makes
  // of one texel.
  s.Prepare(p, Unit(0, 0), 0x43, true);
  ASSERT_NE(s.direct, nullptr);
  ASSERT_NE(s.wide, nullptr);
  int32_t u = 0, v = 0;
  uint32_t packed = 0;
  s.direct(s, &u, &v, 1, &packed);
  EXPECT_EQ(packed >> 24, 255u) << "the packed fetcher makes palette texels opaque";
  // The fetchers advance u and v through the pointers, so the position is set back before the
  // second one reads the same texel.
  u = v = 0;
  WidePixel wide{};
  s.wide(s, &u, &v, 1, &wide);
  EXPECT_EQ(Channels(wide).a, 0x80u) << "the wide fetcher keeps the entry's alpha";
  EXPECT_EQ(u, kFixedOne) << "the position moves on";
}

TEST(BitmapFetchTest, RepeatingAndClippedSpans) {
  Grid g;
  struct Case {
    uint8_t type;
    int32_t startU;
    std::vector<uint32_t> columns;
  };
  // Unit steps from u = -1.0: a repeating fill wraps to the last column, a
  // clipped one repeats its first and last columns.
  for (const Case& c : {Case{0x42, -kFixedOne, {3, 0, 1, 2, 3, 0, 1, 2, 3, 0}},
                        Case{0x43, -kFixedOne, {0, 0, 1, 2, 3, 3, 3, 3, 3, 3}},
                        Case{0x42, 5 * kFixedOne, {1, 2, 3, 0, 1, 2, 3, 0, 1, 2}},
                        Case{0x40, -kFixedOne, {3, 0, 1, 2, 3, 0, 1, 2, 3, 0}}}) {
    BitmapSampler s;
    // The vertical start of 2.0 keeps the whole span on row 2, which is why each pixel must show
    // green 2.
    s.Prepare(g.pixels, Unit(c.startU, 2 * kFixedOne), c.type, true);
    EXPECT_FALSE(s.bilinear) << "a unit matrix samples texels as they are";
    WidePixel out[10];
    s.FetchSpan(0, 0, 10, out);
    std::vector<uint32_t> columns;
    for (const WidePixel& w : out) {
      columns.push_back(Channels(w).b);
      EXPECT_EQ(Channels(w).g, 2u);
    }
    EXPECT_EQ(columns, c.columns) << std::hex << int(c.type);
  }
  // Backwards steps wrap too.
  BitmapSampler back;
  // The positions run 1, 0, -1, -2, -3, -4, and the negative ones fold to 3, 2, 1, 0.
  back.Prepare(g.pixels, FixedMatrix{-kFixedOne, 0, 0, kFixedOne, kFixedOne, 0}, 0x42, true);
  WidePixel out[6];
  back.FetchSpan(0, 0, 6, out);
  std::vector<uint32_t> columns;
  for (const WidePixel& w : out) columns.push_back(Channels(w).b);
  EXPECT_EQ(columns, (std::vector<uint32_t>{1, 0, 3, 2, 1, 0}));
}

TEST(BitmapFetchTest, BilinearWeightsAndEdges) {
  Grid g;
  BitmapSampler s;
  // Half a texel per pixel: filtered.
  s.Prepare(g.pixels, FixedMatrix{kFixedOne / 2, 0, 0, kFixedOne / 2, 0, 0}, 0x41, true);
  ASSERT_TRUE(s.bilinear);
  WidePixel out[8];
  s.FetchSpan(0, 0, 8, out);
  // u = 0, 0.5, 1.0, ...: whole positions give the texel exactly, halves
  // the mean of two columns (blue = column); the last column's right
  // neighbour is itself when clipped.
  const uint32_t expected[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Channels(out[i]).b, expected[i]) << i;
  EXPECT_EQ(Channels(out[0]), (Rgba{0, 0, 0, 255})) << "fx = fy = 0 is the top-left texel";
  // Repeating: the last column's neighbour is the first.
  BitmapSampler r;
  r.Prepare(g.pixels, FixedMatrix{kFixedOne / 2, 0, 0, kFixedOne / 2, 3 * kFixedOne + kFixedOne / 2, 0}, 0x40,
            true);
  // The step from column 3 to its right neighbour is -3 here, which leads back to column 0.
  ASSERT_EQ(r.wrapX, -3);
  WidePixel w;
  // The wide fetcher is called directly at u = 3.5, halfway between the last column and the
  // wrapped first one, so the wrap step alone decides the second sample.
  int32_t u = 3 * kFixedOne + kFixedOne / 2, v = 0;
  r.wide(r, &u, &v, 1, &w);
  EXPECT_EQ(Channels(w).b, 1u) << "(3 + 0) / 2 with integer weights";
  // Smoothing off, or a non-smoothed fill type: nearest.
  BitmapSampler n;
  n.Prepare(g.pixels, FixedMatrix{kFixedOne / 2, 0, 0, kFixedOne / 2, 0, 0}, 0x41, false);
  EXPECT_FALSE(n.bilinear);
  // Type 0x43 clips as 0x41 does but stays unfiltered even when smoothing is allowed.
  n.Prepare(g.pixels, FixedMatrix{kFixedOne / 2, 0, 0, kFixedOne / 2, 0, 0}, 0x43, true);
  EXPECT_FALSE(n.bilinear);
}

TEST(BitmapFetchTest, ColorLookupModes) {
  ColorLookup t;
  ColorTransform ct;
  // Alpha scaled by a half only: mode 3.
  ct.channels[0].multiplier = 128;
  // The second argument says that the texels are premultiplied. The same transform is changed step
  // by step below, so each later mode also depends on the settings left from the steps before.
  ColorLookup::FromTransform(ct, true, &t);
  EXPECT_EQ(t.mode, ColorLookup::kScaled);
  WidePixel p = SpanPaint::Widen(0xFF804020u);
  t.ApplyToPixel(&p);
  // With premultiplied texels a lower alpha has to scale the colours as well: 0x80 becomes 0x40
  // along with alpha, 255 * 128 >> 8 = 0x7F.
  EXPECT_EQ(Channels(p), (Rgba{0x40, 0x20, 0x10, 0x7F}));
  // Red offset too: mode 2 looks the colours up, then scales.
  ct.channels[1].offset = 16;
  ColorLookup::FromTransform(ct, true, &t);
  EXPECT_EQ(t.mode, ColorLookup::kTablesScaled);
  // Alpha offset: premultiplied texels go through mode 1.
  ct.channels[0].multiplier = 256;
  ct.channels[0].offset = -10;
  ColorLookup::FromTransform(ct, true, &t);
  EXPECT_EQ(t.mode, ColorLookup::kPremultiplied);
  // The colour bytes are set although alpha is 0. Unpremultiplying would have to divide by that
  // alpha, so such a texel needs its own path to zero.
  WidePixel zero = SpanPaint::Widen(0x00FFFFFFu);  // alpha 0
  t.ApplyToPixel(&zero);
  EXPECT_EQ(Channels(zero), (Rgba{0, 0, 0, 0})) << "alpha 0 gives nothing whatever the tables hold";
  // Mode 1 unpremultiplies: half-alpha grey stays grey, red gains 16 before
  // premultiplying again.
  WidePixel grey = SpanPaint::Widen(0x80404040u);
  t.ApplyToPixel(&grey);
  const Rgba g = Channels(grey);
  // 0x80 - 10 = 118 = 0x76.
  EXPECT_EQ(g.a, 0x76u);
  // 0x40 under alpha 0x80 unpremultiplies to 0x7F, and multiplying by the new alpha gives 127 *
  // 119 >> 8 = 59.
  EXPECT_EQ(g.g, (0x7Fu * (0x76 + 1)) >> 8);
  // The offset is added between the two steps, to the unpremultiplied colour: (127 + 16) * 119 >>
  // 8 = 66.
  EXPECT_EQ(g.r, ((0x7Fu + 16) * (0x76 + 1)) >> 8);
  // Without premultiplied texels: plain tables.
  ColorLookup::FromTransform(ct, false, &t);
  EXPECT_EQ(t.mode, ColorLookup::kTables);
}

TEST(BitmapFetchTest, BitmapsThatDoNotHoldTheirSizeAreNotRead) {
  // Only four real bytes stand behind every case, whatever row size it declares, so a bitmap
  // wrongly accepted would be read past its end.
  const uint8_t row[4] = {7, 1, 0, 0};
  const uint32_t palette[2] = {0xFF112233u, 0xFF445566u};
  struct Case {
    uint8_t format;
    int32_t rowBytes;
    uint16_t width, height;
    bool palette;
    bool readable;
  };
  // The format 5 row of two texels needs 8 bytes and declares 4; the last case has no columns at
  // all.
  for (const Case& c : {Case{3, 4, 4, 1, true, true}, Case{3, 3, 4, 1, true, false} /* rows too short */,
                        Case{3, 4, 4, 1, false, false} /* no palette */, Case{5, 4, 2, 1, false, false},
                        Case{9, 4, 1, 1, false, false} /* unknown format */, Case{6, 4, 1, 1, false, false},
                        Case{5, 0x7FFFFFFF, 0x8000, 1, false, false} /* positions would overflow */,
                        Case{3, 4, 0, 1, true, false}}) {
    BitmapPixels p;
    p.pixels = row;
    p.rowBytes = c.rowBytes;
    p.width = c.width;
    p.height = c.height;
    p.format = c.format;
    p.palette = c.palette ? palette : nullptr;
    p.paletteCount = c.palette ? 2 : 0;
    EXPECT_EQ(p.Readable(), c.readable) << int(c.format) << " " << c.rowBytes;
    BitmapSampler s;
    s.Prepare(p, Unit(0, 0), 0x41, true);
    EXPECT_EQ(s.solid, !c.readable) << "an unreadable bitmap is not sampled";
    WidePixel out[4];
    // The span is fetched for unreadable bitmaps too: after Prepare has refused the bitmap, the
    // sampler must still accept the call without touching the pixels.
    s.FetchSpan(0, 0, 4, out);
    if (c.readable) {
      // Index 7 lies beyond the two palette entries: transparent black.
      EXPECT_EQ(Channels(out[0]), (Rgba{0, 0, 0, 0}));
      EXPECT_EQ(SpanPaint::Pack(out[1]), palette[1]);
    }
  }
}

// RunBeforeWrap first folds the position into the bitmap, then tells how many of the n steps stay
// inside it, so a span can be fetched in runs without a check at each pixel.
TEST(BitmapFetchTest, RunsStopBeforeTheEdge) {
  struct Case {
    int32_t n, p, s, size;
    int32_t run, p2;
  };
  const int32_t one = kFixedOne;
  // From 3.0 going backwards, 3, 2, 1 and 0 are inside, so the run is 4. A start at 4.0 folds to 0
  // and one at -1.0 to 3.0. A zero step never reaches an edge, and all 10 pixels form one run.
  for (const Case& c : {Case{10, 0, one, 4 * one, 4, 0}, Case{3, 0, one, 4 * one, 3, 0},
                        Case{10, 4 * one, one, 4 * one, 4, 0}, Case{10, 3 * one, -one, 4 * one, 4, 3 * one},
                        Case{10, -one, -one, 4 * one, 4, 3 * one}, Case{10, 2 * one, 0, 4 * one, 10, 2 * one}}) {
    // The position is both input and output, so a copy is passed and the case keeps its start for
    // the failure text.
    int32_t p = c.p;
    EXPECT_EQ(BitmapSampler::RunBeforeWrap(c.n, &p, c.s, c.size), c.run) << c.p << " " << c.s;
    EXPECT_EQ(p, c.p2);
  }
}

// Bitmap records allocate and release through the player's context, so these tests need the
// fixture; the fetch tests above work on plain arrays.
class BitmapRecordTest : public testsupport::PlayerFixture {};

TEST_F(BitmapRecordTest, RecordsSizesPalettesLocksAndTheRecentList) {
  struct Case {
    uint8_t format;
    int32_t width;
    int32_t rowBytes;
  };
  const uint32_t opaque[2] = {0xFF000000u, 0xFFFFFFFFu};
  const uint32_t translucent[2] = {0xFF000000u, 0x7FFFFFFFu};
  BitmapCache cache;
  // Rows are padded to a multiple of four bytes. The widths are chosen to spill just past one such
  // unit: 33 one-bit, 17 two-bit or 9 four-bit texels need 5 bytes and so take 8.
  for (const Case& c : {Case{0, 33, 8}, Case{1, 17, 8}, Case{2, 9, 8}, Case{3, 5, 8}, Case{4, 3, 8}, Case{5, 3, 12},
                        Case{7, 3, 12}}) {
    Bitmap b;
    ASSERT_TRUE(b.Init(&host.context, ctx, &cache, c.format, c.width, 2, opaque, 2, false)) << int(c.format);
    EXPECT_EQ(b.rowBytes, c.rowBytes) << int(c.format);
    // The list holds the caller's own record rather than a copy, so each bitmap is released here
    // while it still exists.
    EXPECT_EQ(cache.Head(), &b);
    EXPECT_EQ(b.Pixels().Readable(), true);
    EXPECT_EQ(b.transparent, 0);
    b.Release();
    EXPECT_EQ(cache.Head(), nullptr) << "released bitmaps leave the list";
  }
  Bitmap a, b, c;
  ASSERT_TRUE(a.Init(&host.context, ctx, &cache, 3, 4, 4, translucent, 2, false));
  EXPECT_EQ(a.transparent, 1) << "a palette entry below full alpha";
  ASSERT_TRUE(b.Init(&host.context, ctx, &cache, 5, 4, 4, nullptr, 0, false));
  ASSERT_TRUE(c.Init(&host.context, ctx, &cache, 5, 4, 4, nullptr, 0, true));
  EXPECT_EQ(c.owned, nullptr) << "host-only bitmaps have no pixels of their own";
  EXPECT_FALSE(c.Pixels().Readable());
  // Walks the list from its most recent end; Init puts a new bitmap in front, so the last one made
  // comes first.
  auto order = [&cache]() {
    std::vector<Bitmap*> v;
    for (Bitmap* p = cache.Head(); p; p = p->next) v.push_back(p);
    return v;
  };
  EXPECT_EQ(order(), (std::vector<Bitmap*>{&c, &b, &a}));
  cache.MoveToFront(&a);
  EXPECT_EQ(order(), (std::vector<Bitmap*>{&a, &c, &b}));
  Bitmap unlisted;
  cache.MoveToFront(&unlisted);
  EXPECT_EQ(order().size(), 3u) << "an unlisted bitmap stays unlisted";
  // Locks: the current pixels are the owned block while locked.
  b.Lock();
  b.Lock();
  EXPECT_EQ(b.current, b.owned);
  b.Unlock();
  EXPECT_EQ(b.current, b.owned);
  b.Unlock();
  EXPECT_EQ(b.current, nullptr);
  b.Unlock();
  EXPECT_EQ(b.lockCount, 0) << "never below zero";
  a.Release();
  b.Release();
  c.Release();
  EXPECT_EQ(cache.Head(), nullptr);

  // A drawing target: host-only 32-bit, locked, the twenty-scale matrix.
  Bitmap t;
  ASSERT_TRUE(t.MakeDrawTarget(&host.context, ctx, 8, 8, true, 3));
  EXPECT_EQ(t.format, 5);
  EXPECT_EQ(t.hostOnly, 1);
  EXPECT_EQ(t.lockCount, 1);
  ASSERT_NE(t.imageMatrix, nullptr);
  EXPECT_EQ(t.imageMatrix->a, 20 * kFixedOne);
  EXPECT_EQ(t.hostFlags, 3);
  // The address is followed through the recorded calls: Release must pass it to QueueHostObject
  // exactly once and to ReleaseRenderResource not at all.
  t.hostTexture = reinterpret_cast<void*>(0x5000);
  t.Release();
  ASSERT_EQ(host.port.CallsNamed("QueueHostObject").size(), 1u) << "the host texture goes back";
  EXPECT_EQ(host.port.CallsNamed("QueueHostObject")[0].args[0], 0x5000);
  for (const auto& call : host.port.CallsNamed("ReleaseRenderResource"))
    EXPECT_NE(call.args[0], 0x5000) << "a host texture is no render resource of the core";
  EXPECT_EQ(t.hostTexture, nullptr);
}

TEST_F(BitmapRecordTest, BadSizesPalettesAndFailedAllocationsKeepNothing) {
  const uint32_t palette[1] = {0xFF000000u};
  struct Case {
    uint8_t format;
    int32_t width, height;
    const uint32_t* palette;
    uint32_t count;
  };
  BitmapCache cache;
  // A width of 70000 exceeds 16 bits. A byte index reaches 256 entries at most, so a count of 257
  // is refused, and it has to be before the one-entry array is read. The last case needs 65535 *
  // 65535 * 4 bytes, which would wrap in 32 bits to a far smaller block.
  for (const Case& c : {Case{5, 0, 4, nullptr, 0}, Case{5, 4, -1, nullptr, 0}, Case{5, 70000, 1, nullptr, 0},
                        Case{3, 4, 4, nullptr, 0}, Case{3, 4, 4, palette, 257}, Case{8, 4, 4, nullptr, 0},
                        Case{5, 0xFFFF, 0xFFFF, nullptr, 0} /* 16 GB */}) {
    Bitmap b;
    EXPECT_FALSE(b.Init(&host.context, ctx, &cache, c.format, c.width, c.height, c.palette, c.count, false))
        << int(c.format) << " " << c.width << "x" << c.height;
    EXPECT_EQ(b.owned, nullptr);
    EXPECT_EQ(b.palette, nullptr);
    EXPECT_EQ(cache.Head(), nullptr);
  }
  // A palette bitmap needs two blocks, one for its pixels and one for its palette. Skipping 0 and
  // then 1 allocations fails each in turn, and neither failure may leave the other block behind or
  // the record in the list.
  for (int skip = 0; skip < 2; ++skip) {
    Bitmap b;
    testsupport::FailNextHeapAllocs(1, skip);
    EXPECT_FALSE(b.Init(&host.context, ctx, &cache, 3, 4, 4, palette, 1, false)) << skip;
    // Switches the forced failure off again, so that it cannot hit an allocation outside the Init
    // call under test.
    testsupport::FailNextHeapAllocs(0);
    EXPECT_EQ(b.owned, nullptr);
    EXPECT_EQ(b.palette, nullptr);
    EXPECT_EQ(cache.Head(), nullptr);
  }
}

}  // namespace
}  // namespace plyx
