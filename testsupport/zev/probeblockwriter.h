#pragma once
// Writes light-probe blocks of any version (0-10) in either byte order:
// parameters, weighted directions, and for probe volumes the probes (with
// or without the fourth coefficient floats), the tetrahedra and the grid in
// the current layout (version 9 on) or the older per-cell layout (7 and 8).
// Knobs damage a block the way broken files do: a grid wider than 64
// cells, a tetrahedron naming a probe that does not exist, cell counts that
// run past the index list.
//
//   testsupport::ProbeBlockValues v = testsupport::CubeProbeVolume();
//   std::vector<uint8_t> block = testsupport::WriteProbeBlock(v, bigEndian);
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

// Bytes of a payload in either byte order.
struct LightBytes {
  explicit LightBytes(bool big) : bigEndian(big) {}
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    if (bigEndian) v = static_cast<uint16_t>((v >> 8) | (v << 8));
    Put(&v, 2);
  }
  void U32(uint32_t v) {
    if (bigEndian) v = __builtin_bswap32(v);
    Put(&v, 4);
  }
  void F32(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    U32(w);
  }
  void Vec(const float v[3]) {
    for (int i = 0; i < 3; ++i) F32(v[i]);
  }
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  bool bigEndian;
  std::vector<uint8_t> bytes;
};

struct ProbeValues {
  float pos[3];
  uint32_t word;
  float coefficients[4][4];
};

struct TetraValues {
  uint16_t probes[4];
  float det;
};

struct ProbeBlockValues {
  uint32_t version = 10;
  uint32_t lightKind = 12;  // probe data only for probe volumes
  uint32_t flags = 0x7;
  float param0 = 0.25f, param1 = 0.75f, param2 = 1.25f;
  int32_t gridResolution = 48;
  float param3 = 2.25f, param4 = 3.5f;
  struct Direction {
    float weight;
    float direction[3];
  };
  std::vector<Direction> directions{{0.5f, {0.0f, 1.0f, 0.0f}}, {0.25f, {1.0f, 0.0f, 0.0f}}};
  float radius = 6.5f;
  float boxHalfSize[3] = {2.0f, 3.0f, 4.0f};
  uint8_t lookupTag = 9;
  std::vector<ProbeValues> probes;
  std::vector<TetraValues> tetrahedra;
  uint16_t nx = 64, ny = 64;
  float gridMin[2] = {0.0f, 0.0f};
  float gridMax[2] = {1.0f, 1.0f};
  // The tetrahedra listed in each cell, row by row (nx x ny cells).
  std::vector<std::vector<uint16_t>> cells;
  float param5 = 5.5f;
  uint32_t volumeKind = 1;
  uint32_t textureKey = 0;
  // Damage: added to the first cell's stored count (the index list stays).
  uint16_t firstCellCountExtra = 0;
  // Older layout: entries written after the first cell's listed ones, as
  // they are (an entry no tetrahedron matches is skipped by the reader).
  std::vector<TetraValues> firstCellExtraEntries;
};

inline float ProbeTripleProduct(const float a[3], const float b[3], const float c[3], const float d[3]) {
  const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const float w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// Lists in every cell the tetrahedra whose x-y bounds touch it.
inline void AssignProbeCells(ProbeBlockValues& v) {
  v.cells.assign(size_t{v.nx} * v.ny, {});
  const float cw[2] = {(v.gridMax[0] - v.gridMin[0]) / 64.0f, (v.gridMax[1] - v.gridMin[1]) / 64.0f};
  for (size_t t = 0; t < v.tetrahedra.size(); ++t) {
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (uint16_t p : v.tetrahedra[t].probes)
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], v.probes[p].pos[a]);
        hi[a] = std::max(hi[a], v.probes[p].pos[a]);
      }
    int c0[2], c1[2];
    for (int a = 0; a < 2; ++a) {
      c0[a] = std::max(0, static_cast<int>((lo[a] - v.gridMin[a]) / cw[a]) - 1);
      c1[a] = std::min(63, static_cast<int>((hi[a] - v.gridMin[a]) / cw[a]) + 1);
    }
    for (int y = c0[1]; y <= c1[1] && y < v.ny; ++y)
      for (int x = c0[0]; x <= c1[0] && x < v.nx; ++x) v.cells[size_t(x) + size_t(y) * v.nx].push_back(uint16_t(t));
  }
}

// Eight probes at the corners of the box min-max, five tetrahedra filling
// it (determinants as the engine computes them), cells assigned.
inline ProbeBlockValues CubeProbeVolume(const float min[3] = nullptr, const float max[3] = nullptr) {
  const float lo[3] = {min ? min[0] : 0.0f, min ? min[1] : 0.0f, min ? min[2] : 0.0f};
  const float hi[3] = {max ? max[0] : 1.0f, max ? max[1] : 1.0f, max ? max[2] : 1.0f};
  ProbeBlockValues v;
  for (uint32_t i = 0; i < 8; ++i) {
    ProbeValues p{};
    p.pos[0] = (i & 1) ? hi[0] : lo[0];
    p.pos[1] = (i & 2) ? hi[1] : lo[1];
    p.pos[2] = (i & 4) ? hi[2] : lo[2];
    p.word = 100 + i;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) p.coefficients[c][k] = static_cast<float>(i * 16 + c * 4 + k) * 0.125f;
    v.probes.push_back(p);
  }
  // Corners 0, 3, 5, 6 form the central tetrahedron; the four others cut
  // off the remaining corners.
  const uint16_t sets[5][4] = {{0, 3, 5, 6}, {1, 0, 3, 5}, {2, 0, 3, 6}, {4, 0, 5, 6}, {7, 3, 5, 6}};
  for (const auto& s : sets) {
    TetraValues t{};
    std::memcpy(t.probes, s, sizeof(t.probes));
    t.det = ProbeTripleProduct(v.probes[s[0]].pos, v.probes[s[1]].pos, v.probes[s[2]].pos, v.probes[s[3]].pos);
    v.tetrahedra.push_back(t);
  }
  v.gridMin[0] = lo[0];
  v.gridMin[1] = lo[1];
  v.gridMax[0] = hi[0];
  v.gridMax[1] = hi[1];
  AssignProbeCells(v);
  return v;
}

// The tetrahedra of cell i (none for cells the values do not list).
inline const std::vector<uint16_t>& CellAt(const ProbeBlockValues& v, size_t i) {
  static const std::vector<uint16_t> kNone;
  return i < v.cells.size() ? v.cells[i] : kNone;
}

inline void WriteProbeBlockTo(LightBytes& w, const ProbeBlockValues& v) {
  const uint32_t pv = v.version;
  if (pv >= 3) w.U32(v.flags);
  w.F32(v.param0);
  w.F32(v.param1);
  w.F32(v.param2);
  w.U32(static_cast<uint32_t>(v.gridResolution));
  w.F32(v.param3);
  if (pv >= 8) w.F32(v.param4);
  w.U32(static_cast<uint32_t>(v.directions.size()));
  for (const auto& d : v.directions) {
    w.F32(d.weight);
    w.Vec(d.direction);
  }
  if (pv < 1) return;
  w.F32(v.radius);
  w.Vec(v.boxHalfSize);
  if (v.lightKind == 12) {
    if (pv >= 10) w.U8(v.lookupTag);
    if (pv >= 4) {
      w.U32(static_cast<uint32_t>(v.probes.size()));
      for (const auto& p : v.probes) {
        w.Vec(p.pos);
        w.U32(p.word);
        for (int c = 0; c < 4; ++c) {
          for (int k = 0; k < 3; ++k) w.F32(p.coefficients[c][k]);
          if (pv >= 6) w.F32(p.coefficients[c][3]);
        }
      }
      w.U32(static_cast<uint32_t>(v.tetrahedra.size()));
      if (pv >= 9) {
        for (const auto& t : v.tetrahedra) w.F32(t.det);
        for (const auto& t : v.tetrahedra)
          for (uint16_t i : t.probes) w.U16(i);
        uint32_t length = 0;
        for (const auto& c : v.cells) length += static_cast<uint32_t>(c.size());
        w.U32(length);
        for (const auto& c : v.cells)
          for (uint16_t t : c) w.U16(t);
        w.U16(v.nx);
        w.U16(v.ny);
        w.F32(v.gridMin[0]);
        w.F32(v.gridMin[1]);
        w.F32(v.gridMax[0]);
        w.F32(v.gridMax[1]);
        for (size_t i = 0; i < size_t{v.nx} * v.ny; ++i)
          w.U16(static_cast<uint16_t>(CellAt(v, i).size() + (i == 0 ? v.firstCellCountExtra : 0)));
      } else if (pv >= 7) {
        for (const auto& t : v.tetrahedra) {
          w.F32(t.det);
          for (uint16_t i : t.probes) w.U16(i);
        }
        w.U16(v.nx);
        w.U16(v.ny);
        w.F32(v.gridMin[0]);
        w.F32(v.gridMin[1]);
        w.F32(v.gridMax[0]);
        w.F32(v.gridMax[1]);
        for (size_t i = 0; i < size_t{v.nx} * v.ny; ++i) {
          const std::vector<uint16_t>& c = CellAt(v, i);
          const size_t extra = i == 0 ? v.firstCellExtraEntries.size() : 0;
          w.U32(static_cast<uint32_t>(c.size() + extra));
          for (uint16_t t : c) {
            for (uint16_t p : v.tetrahedra[t].probes) w.U16(p);
            w.F32(v.tetrahedra[t].det);
          }
          for (size_t e = 0; e < extra; ++e) {
            for (uint16_t p : v.firstCellExtraEntries[e].probes) w.U16(p);
            w.F32(v.firstCellExtraEntries[e].det);
          }
        }
      }
    }
  }
  w.F32(v.param5);
  w.U32(v.volumeKind);
  w.U32(v.textureKey);
}

inline std::vector<uint8_t> WriteProbeBlock(const ProbeBlockValues& v, bool bigEndian) {
  LightBytes w(bigEndian);
  WriteProbeBlockTo(w, v);
  return w.bytes;
}

}  // namespace testsupport
