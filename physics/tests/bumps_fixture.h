#pragma once
// A bumpy square of random heights, as a height field's samples and as the
// same surface in a triangle mesh, for the tests that check the triangle
// loops against every triangle taken alone.
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/trianglemesh.h"

namespace physics_test {

// grid x grid heights in [0, top).
inline std::vector<float> BumpHeights(std::mt19937& rng, int grid, float top) {
  std::uniform_real_distribution<float> u(0.0f, top);
  std::vector<float> h(grid * grid);
  for (float& v : h) v = u(rng);
  return h;
}

// The heights as a mesh whose vertices span [-size / 2, size / 2] in x and
// y, two triangles per cell.
inline motion::TriangleMesh* BumpMesh(const std::vector<float>& h, int grid, float size, const char* name) {
  std::vector<float> v;
  std::vector<uint16_t> idx;
  for (int y = 0; y < grid; ++y)
    for (int x = 0; x < grid; ++x)
      v.insert(v.end(), {x * size / (grid - 1) - 0.5f * size, y * size / (grid - 1) - 0.5f * size, h[y * grid + x]});
  for (int y = 0; y + 1 < grid; ++y)
    for (int x = 0; x + 1 < grid; ++x) {
      const uint16_t a = uint16_t(y * grid + x), b = uint16_t(a + 1), c = uint16_t(a + grid), d = uint16_t(c + 1);
      idx.insert(idx.end(), {a, b, d, a, d, c});
    }
  return motion::TriangleMesh::Create(name, v.data(), uint32_t(v.size() / 3), idx.data(), uint32_t(idx.size()), 0,
                                      false);
}

}  // namespace physics_test
