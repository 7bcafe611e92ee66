/*
 * Animates an ocean surface and lays a grid over the part of it in view. OceanSimulate turns the
 * wave list into spectra for the given time, transforms them in place and unpacks the bit-reversed
 * results into a tiling grid of displacements. OceanUpdateVisibleArea then copies the frame's
 * settings in, clips the water plane to the view and fills either positions, rays, foam and
 * colours or a block of shader constants. The last functions copy results out as texels and
 * vertices and build strip indices. OceanSimulation holds the shared state, and its Create must
 * succeed before a frame is simulated.
 */
#include "effects/oceansimulation.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zev {

namespace {

constexpr float kOcnTwoPi = 2.0f * std::numbers::pi_v<float>;

// {cos, sin} of 1024 steps of a turn, made once.
const OceanComplex* OcnTurnTable() {
  static const std::vector<OceanComplex> table = [] {
    std::vector<OceanComplex> t(1024);
    for (uint32_t k = 0; k < 1024; ++k)
      t[k] = {std::cos(kOcnTwoPi * static_cast<float>(k) / 1024.0f), std::sin(kOcnTwoPi * static_cast<float>(k) / 1024.0f)};
    return t;
  }();
  return table.data();
}

// Rounds v towards zero to a multiple of 1/q: with q = 2, 2.7 gives 5529 >> 10 = 5 cells and so
// 2.5, and -2.7 gives -2.5. A q that is zero, negative or NaN returns v as it is.
float OcnSnap(float v, float q) {
  if (!(q > 0.0f)) return v;
  const double scaled = std::trunc(std::fabs(static_cast<double>(v)) * q * 1024.0);
  // Written negated so that NaN also leaves here; the bound keeps the cast to int64_t in range.
  if (!(scaled < 9.0e18)) return v;
  const auto cells = static_cast<int64_t>(scaled) >> 10;
  const float snapped = static_cast<float>(cells) / q;
  return v < 0.0f ? -snapped : snapped;
}

// The grid sampled between its four enclosing samples; indices wrap at
// 2^n, rows of 2^n + 1 samples.
mth::Vector3 OcnSample(const OceanSimulation& s, float x, float y) {
  const uint32_t n = 1u << s.log2Size;
  const float fx = std::floor(x), fy = std::floor(y);
  // An infinite or NaN coordinate has no cell, and converting it to an index would be undefined.
  if (!std::isfinite(fx) || !std::isfinite(fy)) return {};
  const float tx = x - fx, ty = y - fy;
  // fmod keeps the sign of its argument, so negative cells are moved up by n. With n = 8, x =
  // -0.25 has floor -1 and tx = 0.75, which blends column 7 with column 8, the copy of column 0.
  const auto wrap = [n](float v) {
    const double m = std::fmod(static_cast<double>(v), static_cast<double>(n));
    return static_cast<uint32_t>(m < 0 ? m + n : m) % n;
  };
  // i and j stay below n, so the + 1 neighbours reach at most the repeated last row and column and
  // need no wrap of their own.
  const uint32_t i = wrap(fx), j = wrap(fy), stride = n + 1;
  const mth::Vector3& a = s.grid[j * stride + i];
  const mth::Vector3& b = s.grid[j * stride + i + 1];
  const mth::Vector3& c = s.grid[(j + 1) * stride + i];
  const mth::Vector3& d = s.grid[(j + 1) * stride + i + 1];
  return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// Products of two complex pairs at once: a x w with wr = (re, re, re', re')
// and wi = (-im, im, -im', im') (SSE2 only, no fused operations, so each
// product rounds as the scalar form does).
inline __m128 OcnMul2(__m128 a, __m128 wr, __m128 wi) {
  // Swapping re and im within each pair lets the two products sum to (re*wr - im*wi, im*wr +
  // re*wi), the complex product, without a horizontal add.
  const __m128 swapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(a, wr), _mm_mul_ps(swapped, wi));
}

// (p, q) of one register to (p + q, p - q).
inline __m128 OcnFoldPair(__m128 v) {
  // Flipping the sign bits of the upper half turns (q, q) into (q, -q), so one addition yields
  // both the sum and the difference.
  const __m128 negateHigh = _mm_castsi128_ps(_mm_setr_epi32(0, 0, INT32_MIN, INT32_MIN));
  return _mm_add_ps(_mm_movelh_ps(v, v), _mm_xor_ps(_mm_movehl_ps(v, v), negateHigh));
}

}  // namespace

// Mirrors the low log2Size bits of i and ignores higher ones: for 3 bits, 1 becomes 4 and 6
// becomes 3. Applying it twice gives the index back, so the same call maps in either direction.
uint32_t OceanBitReverse(uint32_t i, uint32_t log2Size) {
  uint32_t r = 0;
  for (uint32_t b = 0; b < log2Size; ++b) r |= ((i >> b) & 1u) << (log2Size - 1 - b);
  return r;
}

// Half a turn of factors, entry k at the angle 2 pi k / size; sign chooses the direction of the
// transform. The angles are computed in double and rounded once, so errors do not build up along
// the table. A size of 1 still gets one entry.
std::vector<OceanTwiddle> OceanTwiddles(uint32_t log2Size, float sign) {
  const uint32_t size = 1u << log2Size;
  std::vector<OceanTwiddle> table(std::max(1u, size / 2));
  for (uint32_t k = 0; k < table.size(); ++k) {
    const double a = 2.0 * std::numbers::pi * k / size;
    table[k] = {static_cast<float>(std::cos(a)), static_cast<float>(sign * std::sin(a)), 0.0f, 0.0f};
  }
  return table;
}

// In-place, unscaled 2D transform of size x size values stored row by row. The table must come
// from OceanTwiddles with the same log2Size. Outputs are left in bit-reversed order on both axes,
// and readers undo that with OceanBitReverse. A size out of range leaves the data untouched.
void OceanFft2D(OceanComplex* x, uint32_t log2Size, const OceanTwiddle* table) {
  if (log2Size < 1 || log2Size > OceanSimulation::kMaxLog2Size) return;
  const uint32_t size = 1u << log2Size;
  static_assert(sizeof(OceanComplex) == 2 * sizeof(float));
  float* data = reinterpret_cast<float*>(x);
  // A stage's column factors, laid out for the pair products and read
  // contiguously; made once per stage from the table's strided entries.
  constexpr uint32_t kMaxHalf = (1u << OceanSimulation::kMaxLog2Size) / 2;
  alignas(16) float columnRe[2 * kMaxHalf], columnIm[2 * kMaxHalf];
  // Decimation in frequency, both axes per stage: each 2 x 2 butterfly
  // combines (i, j), (i, j + h), (i + h, j), (i + h, j + h) of its block.
  // Rows i and i + h are walked left to right over every block of the
  // stage, two columns at a time.
  for (uint32_t half = size / 2; half >= 2; half /= 2) {
    // The table is made for the full size, so smaller stages skip through it: at size 8, half = 4
    // reads entries 0 to 3 and half = 2 reads entries 0 and 2.
    const uint32_t stride = size / (2 * half);
    for (uint32_t j = 0; j < half; ++j) {
      const OceanTwiddle& w = table[j * stride];
      // Each factor is stored twice, once for the real and once for the imaginary lane, in the
      // form OcnMul2 takes.
      columnRe[2 * j] = columnRe[2 * j + 1] = w.re;
      columnIm[2 * j] = -w.im;
      columnIm[2 * j + 1] = w.im;
    }
    for (uint32_t bi = 0; bi < size; bi += 2 * half) {
      for (uint32_t i = 0; i < half; ++i) {
        const OceanTwiddle& w = table[i * stride];
        const __m128 rowRe = _mm_set1_ps(w.re), rowIm = _mm_setr_ps(-w.im, w.im, -w.im, w.im);
        float* top = data + 2 * size_t{bi + i} * size;
        float* bottom = top + 2 * size_t{half} * size;
        for (uint32_t bj = 0; bj < size; bj += 2 * half) {
          for (uint32_t j = 0; j < half; j += 2) {
            float* pa = top + 2 * (bj + j);
            float* pc = bottom + 2 * (bj + j);
            const __m128 a = _mm_loadu_ps(pa), b = _mm_loadu_ps(pa + 2 * half);
            const __m128 c = _mm_loadu_ps(pc), d = _mm_loadu_ps(pc + 2 * half);
            // j is even, so 2 * j is a multiple of four floats and the aligned load holds. The
            // data itself may have any float alignment, hence the unaligned loads above.
            const __m128 colRe = _mm_load_ps(columnRe + 2 * j), colIm = _mm_load_ps(columnIm + 2 * j);
            const __m128 apb = _mm_add_ps(a, b), amb = _mm_sub_ps(a, b);
            const __m128 cpd = _mm_add_ps(c, d), cmd = _mm_sub_ps(c, d);
            _mm_storeu_ps(pa, _mm_add_ps(apb, cpd));
            _mm_storeu_ps(pa + 2 * half, OcnMul2(_mm_add_ps(amb, cmd), colRe, colIm));
            _mm_storeu_ps(pc, OcnMul2(_mm_sub_ps(apb, cpd), rowRe, rowIm));
            // The (i + h, j + h) output takes both the row and the column factor; the other two
            // differences take one each, and the sum takes none.
            _mm_storeu_ps(pc + 2 * half, OcnMul2(OcnMul2(_mm_sub_ps(amb, cmd), rowRe, rowIm), colRe, colIm));
          }
        }
      }
    }
  }
  // The last stage has all factors 1: each 2 x 2 block (a b / c d) becomes
  // (a+b+c+d, a-b+c-d / a+b-c-d, a-b-c+d).
  for (uint32_t bi = 0; bi < size; bi += 2) {
    float* top = data + 2 * size_t{bi} * size;
    float* bottom = top + 2 * size_t{size};
    for (uint32_t bj = 0; bj < size; bj += 2) {
      const __m128 ab = _mm_loadu_ps(top + 2 * bj), cd = _mm_loadu_ps(bottom + 2 * bj);
      _mm_storeu_ps(top + 2 * bj, OcnFoldPair(_mm_add_ps(ab, cd)));
      _mm_storeu_ps(bottom + 2 * bj, OcnFoldPair(_mm_sub_ps(ab, cd)));
    }
  }
}

bool OceanSimulation::Create(uint32_t n, uint32_t d, uint32_t gridColumns, uint32_t gridRows) {
  // Checked before anything is assigned, so a refused size leaves the simulation as it was. The
  // displacement spectra may be smaller than the height spectrum, or absent with d = 0, but not
  // larger.
  if (n < 1 || n > kMaxLog2Size || d > n) return false;
  log2Size = n;
  log2Displacement = d;
  const uint32_t size = 1u << n, block = d ? 1u << d : 0;
  waves.assign(size * size, {});
  height.assign(size * size, {});
  directions.assign(2 * block * block, 0.0f);
  displacementX.assign(block * block, {});
  displacementY.assign(block * block, {});
  heightTwiddles = OceanTwiddles(n, 1.0f);
  displacementTwiddles = d ? OceanTwiddles(d, 1.0f) : std::vector<OceanTwiddle>();
  // One extra row and column hold copies of the first ones, so sampling across the tile's border
  // needs no special case.
  grid.assign((size + 1) * (size + 1), {});
  columns = gridColumns;
  rows = gridRows;
  const uint64_t cells = uint64_t{columns} * rows;
  positions.assign(cells, {});
  rays.assign(cells, {});
  foam.assign(cells, 0.0f);
  colors.assign(cells, 0);
  // Builds the shared table now, so the first simulated frame does not have to.
  OcnTurnTable();
  return true;
}

// Sets the spectra for time t from the waves, not from the previous frame, so times may be skipped
// or run backwards. The results replace the spectra in height, displacementX and displacementY.
void OceanSimulation::EvolveSpectrum(float t) {
  const OceanComplex* turn = OcnTurnTable();
  for (size_t i = 0; i < waves.size() && i < height.size(); ++i) {
    // steps counts 1024ths of a turn. Double precision matters, because a float would lose whole
    // steps once the product grows large.
    const double steps = static_cast<double>(t) * 162.97466 * 10000.0 * waves[i].omega;
    // Values that are not finite or do not fit int64_t fall back to step 0, since the cast would
    // be undefined for them.
    const int64_t k = std::isfinite(steps) && std::fabs(steps) < 9.0e18 ? static_cast<int64_t>(steps) : 0;
    // The mask wraps to one turn and holds for negative k too: -1 becomes 1023.
    const OceanComplex& w = turn[k & 0x3FF];
    height[i] = {waves[i].amplitude * w.re, waves[i].amplitude * w.im};
  }
  const uint32_t size = 1u << log2Size;
  // This must run before the height transform at the end, which overwrites the spectrum read here.
  if (log2Displacement && !displacementX.empty() && !displacementY.empty()) {
    const uint32_t block = 1u << log2Displacement;
    // Walks part of the height spectrum from centre, alternating between the two strides. The
    // remainder by size wraps it, and unsigned overflow does no harm because size is a power of
    // two.
    uint32_t row = centre;
    for (uint32_t r = 0; r < block; ++r) {
      uint32_t column = centre;
      for (uint32_t c = 0; c < block; ++c) {
        const uint32_t j = r * block + c;
        const OceanComplex h = height[(row % size) * size + column % size];
        const float dx = directions[2 * j], dy = directions[2 * j + 1];
        // Multiplies h by i times the direction: i * (re, im) is (-im, re). This quarter-turn
        // phase shift moves the horizontal displacement out of step with the height.
        displacementX[j] = {-dx * h.im, dx * h.re};
        displacementY[j] = {-dy * h.im, dy * h.re};
        column += strides[c & 1];
      }
      row += strides[r & 1];
    }
    // Negating the entries where r + c is odd shifts the transformed result by half a block along
    // both axes.
    if ((log2Size - log2Displacement) & 1) {
      for (uint32_t r = 0; r < block; ++r)
        for (uint32_t c = 0; c < block; ++c)
          if ((r + c) & 1) {
            OceanComplex& a = displacementX[r * block + c];
            OceanComplex& b = displacementY[r * block + c];
            a = {-a.re, -a.im};
            b = {-b.re, -b.im};
          }
    }
    OceanFft2D(displacementX.data(), log2Displacement, displacementTwiddles.data());
    OceanFft2D(displacementY.data(), log2Displacement, displacementTwiddles.data());
  }
  OceanFft2D(height.data(), log2Size, heightTwiddles.data());
}

namespace {

// Repeats the first column at the end of every row and the first row after
// the last, over a level of size x size samples with rows of size + 1.
void OcnRepeatEdges(std::vector<mth::Vector3>& level, uint32_t size) {
  const uint32_t stride = size + 1;
  // Columns go first: the row copy below includes column size, so the corner sample is right only
  // once the first row has its own repeat.
  for (uint32_t r = 0; r < size; ++r) level[r * stride + size] = level[r * stride];
  for (uint32_t c = 0; c <= size; ++c) level[size * stride + c] = level[c];
}

// Every sample of the coarse level the mean of the 2 x 2 fine samples it
// covers.
void OcnHalve(const std::vector<mth::Vector3>& fine, std::vector<mth::Vector3>& coarse, uint32_t coarseSize) {
  // Coarse sample (1, 2) averages fine rows 2 and 3, columns 4 and 5. The fine level's repeated
  // edge is not read, so the coarse edge is rebuilt afterwards.
  const uint32_t fs = 2 * coarseSize + 1, cs = coarseSize + 1;
  for (uint32_t r = 0; r < coarseSize; ++r)
    for (uint32_t c = 0; c < coarseSize; ++c)
      coarse[r * cs + c] = (fine[2 * r * fs + 2 * c] + fine[2 * r * fs + 2 * c + 1] + fine[(2 * r + 1) * fs + 2 * c] +
                            fine[(2 * r + 1) * fs + 2 * c + 1]) *
                           0.25f;
  OcnRepeatEdges(coarse, coarseSize);
}

// The fine level's x and y displacements from the coarse level: even
// samples copied, the others the mean of their two or four neighbours.
// The heights stay the fine level's own: they come from the full-size
// height transform and interpolating them would throw that detail away.
void OcnRefineDisplacement(const std::vector<mth::Vector3>& coarse, std::vector<mth::Vector3>& fine,
                           uint32_t coarseSize) {
  const uint32_t fs = 2 * coarseSize + 1, cs = coarseSize + 1;
  for (uint32_t r = 0; r < fs; ++r) {
    for (uint32_t c = 0; c < fs; ++c) {
      // For even c both columns are c / 2, so the mean is a plain copy; c = 5 averages columns 2
      // and 3. The last odd index needs the coarse level's repeated edge, which must therefore be
      // in place.
      const uint32_t r0 = r / 2, c0 = c / 2, r1 = r0 + (r & 1), c1 = c0 + (c & 1);
      const mth::Vector3 v =
          (coarse[r0 * cs + c0] + coarse[r0 * cs + c1] + coarse[r1 * cs + c0] + coarse[r1 * cs + c1]) * 0.25f;
      fine[r * fs + c].x = v.x;
      fine[r * fs + c].y = v.y;
    }
  }
}

}  // namespace

// Unpacks the transforms into grid and, when asked, builds the chain of halved levels. The chain
// is also what carries displacements smaller than the grid up to full size, so without it such a
// grid gets new heights but keeps its earlier x and y.
void OceanSimulation::BuildDisplacementGrid(bool buildLevels) {
  const uint32_t size = 1u << log2Size, stride = size + 1;
  const bool full = log2Displacement == log2Size && log2Displacement != 0;
  // The transforms leave their outputs in bit-reversed order along both
  // axes: the grid reads each sample from where the transform put it.
  for (uint32_t r = 0; r <= size; ++r) {
    for (uint32_t c = 0; c <= size; ++c) {
      // The remainder sends r or c = size back to 0, which fills the repeated edge in the same
      // pass.
      const uint32_t k = OceanBitReverse(r % size, log2Size) * size + OceanBitReverse(c % size, log2Size);
      mth::Vector3& g = grid[r * stride + c];
      if (full) {
        g = {displacementX[k].re, displacementY[k].re, height[k].re};
      } else {
        g.z = height[k].re;
      }
    }
  }
  if (!buildLevels) return;
  levels.resize(log2Size);
  for (uint32_t k = 0; k < log2Size; ++k) {
    // levels[0] is half the grid's size, and the last level is a single sample plus its edge.
    const uint32_t levelSize = size >> (k + 1);
    levels[k].resize(static_cast<size_t>(levelSize + 1) * (levelSize + 1));
    OcnHalve(k == 0 ? grid : levels[k - 1], levels[k], levelSize);
  }
  if (full || log2Displacement == 0 || displacementX.size() < (1u << (2 * log2Displacement)) ||
      displacementY.size() < (1u << (2 * log2Displacement)))
    return;
  // The level as large as the displacement spectra takes its x and y from
  // them, and the finer levels follow it down to the full grid.
  const uint32_t block = 1u << log2Displacement, depth = log2Size - log2Displacement;
  // For a 64 grid with an 8 block, depth is 3 and levels[2] has size 8. The steps below then
  // refine 8 to 16, 16 to 32 and finally 32 to the 64 grid.
  std::vector<mth::Vector3>& own = levels[depth - 1];
  for (uint32_t r = 0; r < block; ++r) {
    for (uint32_t c = 0; c < block; ++c) {
      const uint32_t k = OceanBitReverse(r, log2Displacement) * block + OceanBitReverse(c, log2Displacement);
      own[r * (block + 1) + c].x = displacementX[k].re;
      own[r * (block + 1) + c].y = displacementY[k].re;
    }
  }
  // Needed before refining, which reads the repeated row and column.
  OcnRepeatEdges(own, block);
  for (uint32_t k = depth - 1; k-- > 0;) OcnRefineDisplacement(levels[k + 1], levels[k], block << (depth - 2 - k));
  OcnRefineDisplacement(levels[0], grid, size / 2);
}

// Keeps the part of the polygon where normal . p <= distance, walking the edges in order, and
// returns the new vertex count. The output must not overlap the input. A convex polygon gains at
// most one vertex per call; an empty one stays empty.
uint32_t ClipPolygonByPlane(const mth::Vector3* polygon, mth::Vector3* output, const mth::Vector3& normal,
                            float distance, uint32_t count) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const mth::Vector3& a = polygon[i];
    const mth::Vector3& b = polygon[(i + 1) % count];
    const float da = normal.Dot(a) - distance, db = normal.Dot(b) - distance;
    if (da <= 0.0f) output[out++] = a;
    // The ends lie on different sides, so da - db cannot be zero. With da = -1 and db = 3 the
    // crossing is at 0.25 of the way from a to b.
    if ((da <= 0.0f) != (db <= 0.0f)) output[out++] = a + (b - a) * (da / (da - db));
  }
  return out;
}

// Clips a rectangle of water at height h around P, 2b along the look and 16b across, by the four
// sides of the view and a plane behind the camera. False when fewer than four vertices remain. up
// is written even when the result is false.
bool OceanSimulation::ComputeVisibleArea(const mth::Vector3& P, mth::Vector3 L, float h, float b, float c, float d,
                                         float e, float f, mth::Vector3 corners[4], mth::Vector3* up) {
  L = L.Normalized();
  const mth::Vector3 S = mth::Vector3(-L.y, L.x, 0).Normalized();
  const mth::Vector3 U = L.Cross(S);
  if (up) *up = U;
  // Straight down or up there is no side vector and no frame to clip by.
  if (S.LengthSquared() == 0.0f) return false;
  // The four corner rays run round the view in order, so crossing each with the next gives a side
  // plane's normal.
  const mth::Vector3 edges[4] = {L * c + S * 1.092f + U * d, L * c + S * 1.092f - U * d, L * c - S * 1.05f - U * d,
                                 L * c - S * 1.05f + U * d};
  const mth::Vector3 D = mth::Vector3(L.x, L.y, 0).Normalized();
  const mth::Vector3 E(D.y, -D.x, 0);
  const mth::Vector3 base(P.x, P.y, h);
  mth::Vector3 a[16], w[16];
  a[0] = base + D * b - E * (8 * b);
  a[1] = base + D * b + E * (8 * b);
  a[2] = base - D * b + E * (8 * b);
  a[3] = base - D * b - E * (8 * b);
  uint32_t count = 4;
  for (uint32_t i = 0; i < 4 && count; ++i) {
    mth::Vector3 n = edges[i].Cross(edges[(i + 1) % 4]).Normalized();
    if (n.Dot(L) > 0.0f) n = -n;  // outwards
    // The plane through P is pushed outwards by a quarter of e vertically and of f horizontally,
    // weighted by the normal. BuildVisibleGrid passes twice its scales, so a horizontal plane
    // moves by half of sv, leaving room for displaced water.
    const float distance =
        n.Dot(P) + std::fabs(n.z) * e / 4.0f + std::sqrt(n.x * n.x + n.y * n.y) * f / 4.0f;
    // With at most 15 vertices going in, a convex polygon comes out with at most 16, which is what
    // the arrays hold.
    count = std::min(ClipPolygonByPlane(a, w, n, distance, count), 15u);
    std::copy(w, w + count, a);
  }
  if (count) {
    // Keeps points down to 2 units behind the camera, measured along the look.
    count = std::min(ClipPolygonByPlane(a, w, -L, -L.Dot(P) + 2.0f, count), 15u);
    std::copy(w, w + count, a);
  }
  if (count < 4) return false;
  float p[4], mean = 0.0f;
  for (int i = 0; i < 4; ++i) mean += (p[i] = D.Dot(a[i])) / 4.0f;
  uint32_t first = 0;
  // Looks for a vertex beyond the mean distance along D whose predecessor falls short of it. It
  // becomes corner 0 and the predecessor corner 3, so the grid's rows run from farther water
  // towards nearer. If none is found, the order stays as clipped.
  for (uint32_t k : {0u, 3u, 2u, 1u}) {
    if (p[k] > mean && p[(k + 3) % 4] < mean) {
      first = k;
      break;
    }
  }
  for (uint32_t i = 0; i < 4; ++i) corners[i] = a[(first + i) % 4];
  return true;
}

uint32_t OceanSimulation::BuildVisibleGrid(const OceanGridInputs& in) {
  const float p13 = tileFrequency;
  if (columns < 2 || rows < 2 || !(p13 != 0.0f)) return 0;
  // tileFrequency is tiles per world unit, so T converts world units to samples: 0.01 with a 64
  // grid gives 0.64 samples per unit and a tile 100 units wide.
  const float sv = verticalScale / p13, sh = horizontalScale / p13;
  const float T = p13 * static_cast<float>(1u << log2Size);
  mth::Vector3 F = in.foamDirection;
  if (F.LengthSquared() != 0.0f) F = F.Normalized();
  const mth::Vector3& P = in.cameraPosition;
  const mth::Vector3 L = in.cameraLook.Normalized();
  mth::Vector3 c[4];
  if (!ComputeVisibleArea(P, L, waterLevel, in.rangeFactor * 180.0f, 1.0f, 1.0f, 2 * sv, 2 * sh, c, nullptr))
    return 0;
  // Stored before the distance checks, so the corners may be new even when 0 is returned.
  std::copy(c, c + 4, corners);
  // Corners 2 and 3 span the last row's edge, whatever the variable's name suggests; when the
  // corner search succeeds, corner 3 is on the nearer side. Snapping the midpoint to whole cells
  // keeps it from creeping with small camera moves.
  const mth::Vector3 far = (c[2] + c[3]) * 0.5f;
  const float centreX = OcnSnap(far.x, cellSize), centreY = OcnSnap(far.y, cellSize);
  const float R = static_cast<float>(rows), C = static_cast<float>(columns);
  const float Dn = (c[0] - P).Dot(L);
  float Df = (c[3] - P).Dot(L);
  if (!(Dn != 0.0f)) return 0;
  // Df is divided by below, so it gets a floor relative to Dn: with Dn = 200, T = 0.5 and 101
  // rows, it is at least 4.
  if (Df < Dn / (T * (R - 1))) Df = Dn / (T * (R - 1));
  if (!(Df != 0.0f)) return 0;
  // a and cc space the rows evenly in 1/distance. With Dn = 100, Df = 25 and 3 rows, a = 0.02 and
  // cc = 0.015, so row 1 gets 0.02 / 0.025 = 0.8, a distance of 40.
  const float a = 1.0f / (Df * (R - 1));
  const float cc = (1.0f / Df - 1.0f / Dn) / (R - 1);
  const float edge = ((c[2] + c[3]) * 0.5f - (c[0] + c[1]) * 0.5f).Length();
  // The share of the edge-to-edge length that one simulation sample covers; it limits how tightly
  // the last rows may crowd.
  const float s = edge > 0.0f ? 1.0f / (T * edge) : 0.0f;
  if (in.gpuPath) {
    const float n = static_cast<float>(1u << log2Size);
    // The constants carry the same row formula as the CPU loop below, so the two must change
    // together. The table is complete before the copy, which lets its last entry keep the old
    // passConstants[12][3]. Positions, rays, foam and colours are not updated on this path.
    const float table[13][4] = {
        {0, 1.0f / Dn, a, cc},
        {1 - R * s, s, 1.0f / (C - 1), n},
        {c[0].x, c[1].x, c[2].x, c[3].x},
        {c[0].y, c[1].y, c[2].y, c[3].y},
        {c[0].z, c[1].z, c[2].z, c[3].z},
        {0, 0, 0, 0},
        {F.x, F.y, F.z, 1.0f / n},
        {1.0f / 128.0f, in.k7, in.k3, in.k4},
        {sh, sv, 4.0f, T},
        {C, 0.088632695f, 0.015628336f, 0},
        {centreX, centreY, cellSize, 0},
        {P.x, P.y, P.z, 0},
        {passExtra[0], passExtra[1], passExtra[2], passConstants[12][3]},
    };
    std::copy(&table[0][0], &table[0][0] + 13 * 4, &passConstants[0][0]);
    return 1;
  }
  constexpr float kCos10 = 0.9848077f, kSin10 = 0.17364818f;
  for (uint32_t r = 0; r < rows; ++r) {
    const float fr = static_cast<float>(r);
    // Where the second term is smaller it takes over, and rows advance by one sample each. The
    // last row then stops at 1 - s, just short of the edge.
    const float f = std::min(fr * a / (fr * cc + 1.0f / Dn), 1.0f - (R - fr) * s);
    const mth::Vector3 A = c[0] + (c[3] - c[0]) * f, B = c[1] + (c[2] - c[1]) * f;
    for (uint32_t j = 0; j < columns; ++j) {
      const mth::Vector3 q = A + (B - A) * (static_cast<float>(j) / (C - 1));
      mth::Vector3 s1 = OcnSample(*this, (q.x + 4) * T, (q.y + 4) * T);
      s1 = {s1.x * sh, s1.y * sh, s1.z * sv};
      // A second layer reads the same grid turned by 10 degrees and at another scale, so its
      // repeats do not line up with the first layer's.
      const float rx = 0.09f * in.k3 * (q.x * kCos10 + q.y * kSin10), ry = 0.09f * in.k3 * (q.y * kCos10 - q.x * kSin10);
      mth::Vector3 s2 = OcnSample(*this, (rx + 4) * T, (ry + 4) * T);
      s2 = {s2.x * in.k4 * sh, s2.y * in.k4 * sh, s2.z * in.k4 * sv};
      positions[r * columns + j] = q + s1 + s2;
      foam[r * columns + j] = in.k7 * F.Dot(s1 + s2);
    }
  }
  // A separate pass, because the edges need the neighbours' final positions in the next row and
  // column.
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t j = 0; j < columns; ++j) {
      const mth::Vector3& p = positions[r * columns + j];
      // The last row and column look back instead of forward.
      const mth::Vector3 e1 = j + 1 < columns ? positions[r * columns + j + 1] - p : p - positions[r * columns + j - 1];
      const mth::Vector3 e2 = r + 1 < rows ? positions[(r + 1) * columns + j] - p : p - positions[(r - 1) * columns + j];
      const mth::Vector3 n = e2.Cross(e1);
      const mth::Vector3 V = p - P;
      // Negative when the normal n faces the camera; other faces are held at 0, which gives them
      // full grey and an unreflected ray.
      const float delta = std::min(V.Dot(n), 0.0f);
      const float scale = n.Length() * V.Length();
      float g = 255.0f;
      // Grey grows from 1 seen head-on to 255 at a grazing angle: a cosine of 0.5 gives 128.5,
      // rounded to 129.
      if (scale > 0.0f) g = std::clamp(256.0f - 255.0f * std::fabs(delta) / scale, 0.0f, 255.0f);
      const auto grey = static_cast<uint32_t>(std::lround(g));
      colors[r * columns + j] = grey | grey << 8 | grey << 16 | 0xFF000000u;
      const float nn = n.LengthSquared(), vl = V.Length();
      // V mirrored about n. As n is not normalised, delta carries its length once and the division
      // by nn removes it; dividing by V's length makes the ray a unit vector.
      rays[r * columns + j] = (nn > 0.0f && vl > 0.0f) ? (V - n * (2 * delta / nn)) * (1.0f / vl) : mth::Vector3();
    }
  }
  return 1;
}

// Rebuilds the table when the camera changes side and not otherwise, so edits to shadingSource or
// the two fill values wait for the next crossing. The level is lowered by the wave scale, so a
// camera in a trough still counts as above.
void OceanSimulation::SelectShadingTable(float cameraHeight) {
  const float p13 = tileFrequency;
  const float margin = p13 != 0.0f ? verticalScale / p13 : 0.0f;
  const OceanSide now = cameraHeight > waterLevel - margin ? kOceanSideAbove : kOceanSideUnder;
  if (now == side) return;
  side = now;
  std::copy(shadingSource, shadingSource + 64, shadingTable);
  if (now == kOceanSideAbove) std::fill(shadingTable, shadingTable + 32, aboveValue);
  else std::fill(shadingTable + 32, shadingTable + 64, underValue);
}

void OceanSimulate(OceanFrame& frame, OceanSimulation* simulation, float now) {
  if (!frame.simulate || !simulation) return;
  const float t = now * simulation->timeScale;
  simulation->time = t;
  frame.time = t;
  simulation->EvolveSpectrum(t);
  // Levels are built on the CPU path alone.
  simulation->BuildDisplacementGrid(!frame.gpuPath);
  frame.displacementSlot = (frame.displacementSlot + 1) % 3;
}

uint32_t OceanUpdateVisibleArea(const OceanFrame& frame, OceanSimulation* simulation, float level,
                                const OceanGridInputs& in) {
  if (!simulation) return 0;
  // The settings go in first: SelectShadingTable reads the vertical scale, tile frequency and
  // water level, and BuildVisibleGrid reads these and the horizontal scale. timeScale has its
  // effect at the next OceanSimulate.
  simulation->verticalScale = frame.params[11];
  simulation->horizontalScale = frame.params[12];
  simulation->tileFrequency = frame.params[13];
  simulation->timeScale = frame.params[14];
  simulation->waterLevel = level;
  simulation->SelectShadingTable(in.cameraPosition.z);
  OceanGridInputs grid = in;
  // The frame's own range replaces whatever the caller put in rangeFactor.
  grid.rangeFactor = frame.params[15];
  return simulation->BuildVisibleGrid(grid);
}

}  // namespace zev

namespace zev {

// rowPitch counts floats, not bytes: a 64 grid needs at least 256. The repeated edge is left out,
// so the texture holds exactly one tile.
bool OceanWriteDisplacementTexels(const OceanSimulation& simulation, float* texels, uint32_t rowPitch) {
  const uint32_t size = 1u << simulation.log2Size, stride = size + 1;
  if (simulation.log2Size == 0 || rowPitch < 4 * size || simulation.grid.size() < size_t{stride} * stride)
    return false;
  const bool full = simulation.log2Displacement == simulation.log2Size;
  for (uint32_t r = 0; r < size; ++r) {
    float* row = texels + size_t{r} * rowPitch;
    for (uint32_t c = 0; c < size; ++c) {
      const mth::Vector3& g = simulation.grid[r * stride + c];
      float* t = row + 4 * c;
      // With smaller or absent displacement spectra just the height is written, and the texel's
      // other three floats keep their contents.
      if (full) {
        t[0] = g.x;
        t[1] = g.y;
        t[3] = 1.0f;
      }
      t[2] = g.z;
    }
  }
  return true;
}

// capacity counts vertices. If the grid is empty, too large or its arrays are too short, it
// returns 0 and writes nothing.
uint32_t OceanFillCpuVertices(const OceanSimulation& simulation, OceanCpuVertex* out, uint32_t capacity) {
  const uint64_t cells = static_cast<uint64_t>(simulation.columns) * simulation.rows;
  if (cells == 0 || cells > capacity || simulation.positions.size() < cells || simulation.rays.size() < cells ||
      simulation.foam.size() < cells || simulation.colors.size() < cells)
    return 0;
  const float C = static_cast<float>(simulation.columns), R = static_cast<float>(simulation.rows);
  for (uint32_t r = 0; r < simulation.rows; ++r) {
    for (uint32_t c = 0; c < simulation.columns; ++c) {
      const uint32_t k = r * simulation.columns + c;
      OceanCpuVertex& v = out[k];
      const mth::Vector3& p = simulation.positions[k];
      const mth::Vector3& ray = simulation.rays[k];
      v.position[0] = p.x;
      v.position[1] = p.y;
      v.position[2] = p.z;
      v.ray[0] = ray.x;
      v.ray[1] = ray.y;
      v.ray[2] = ray.z;
      // Divided by the count, not the count less one: with 5 columns the last u is 0.8.
      v.u = static_cast<float>(c) / C;
      v.v = static_cast<float>(r) / R;
      v.foam = simulation.foam[k];
      v.zero = 0.0f;
      const uint32_t colour = simulation.colors[k];
      // Swaps the lowest and third bytes, so 0xFF112233 becomes 0xFF332211.
      v.color = (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
    }
  }
  return static_cast<uint32_t>(cells);
}

// Builds one triangle strip over all rows and returns its triangle count, joins included. A 3 x 3
// grid gives 3 0 4 1 5 2, 2 6, 6 3 7 4 8 5: 14 indices and 12 triangles. On failure both counts
// are 0.
uint32_t OceanGridStripIndices(uint32_t columns, uint32_t rows, uint16_t* out, uint32_t capacity,
                               uint32_t* indexCount) {
  if (indexCount) *indexCount = 0;
  // 65536 vertices is the limit because the highest index is then 65535, the largest a uint16_t
  // holds.
  if (columns < 2 || rows < 2 || static_cast<uint64_t>(columns) * rows > 65536u) return 0;
  // Each row of cells: 2 x columns indices; each join between rows: 2.
  const uint64_t need = static_cast<uint64_t>(rows - 1) * 2 * columns + static_cast<uint64_t>(rows - 2) * 2;
  if (need > capacity) return 0;
  uint32_t n = 0;
  for (uint32_t r = 0; r + 1 < rows; ++r) {
    if (r > 0) {
      // Repeat the last index and the next strip's first: the triangles
      // between have no area.
      out[n] = out[n - 1];
      ++n;
      // Two extra indices keep each row starting at an even position, so the triangles of all rows
      // wind the same way.
      out[n++] = static_cast<uint16_t>((r + 1) * columns);
    }
    for (uint32_t c = 0; c < columns; ++c) {
      out[n++] = static_cast<uint16_t>((r + 1) * columns + c);
      out[n++] = static_cast<uint16_t>(r * columns + c);
    }
  }
  if (indexCount) *indexCount = n;
  return n - 2;
}

}  // namespace zev
