#pragma once
// The ocean's wave field: a height spectrum of one wave per entry evolved
// in time and turned into heights (and, for a centre block, horizontal
// displacements) by our own 2D FFT; the visible part of the water plane
// found by clipping a large quad on the water by the camera's frustum; and
// the grid laid over it (its pass constants for the GPU path, or its
// displaced positions, view rays, foam and grey levels for the CPU path).
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kernel/math/vector.h"

namespace zev {

struct OceanComplex {
  float re, im;
};

// One twiddle entry: the complex factor, then two spare floats.
struct OceanTwiddle {
  float re, im, spare0, spare1;
};

struct OceanWave {
  float amplitude;
  float omega;  // angular frequency
};

// In-place 2D transform of a size x size grid (size a power of two) in
// 2 x 2 butterflies over rows and columns at once, with no reordering
// pass: the result is in bit-reversed order along both axes. The table
// holds size / 2 entries; entry k is the factor of k / size of a turn, and
// its sign fixes the direction. Sizes 2^1 to 2^kMaxLog2Size; any other
// log2Size leaves the grid as it is.
void OceanFft2D(OceanComplex* grid, uint32_t log2Size, const OceanTwiddle* table);
// size / 2 entries: (cos, sign x sin) of 2 pi k / size.
std::vector<OceanTwiddle> OceanTwiddles(uint32_t log2Size, float sign);
// Index i with its log2Size low bits reversed (the transform's order).
uint32_t OceanBitReverse(uint32_t i, uint32_t log2Size);

// Shading side of the 64-word table.
enum OceanSide : uint32_t { kOceanSideNone = 0, kOceanSideAbove = 1, kOceanSideUnder = 2 };

// What the grid needs from the ocean each frame.
struct OceanGridInputs {
  mth::Vector3 cameraPosition;
  mth::Vector3 cameraLook;
  float rangeFactor = 1.0f;  // x 180: the range of the visible area
  mth::Vector3 foamDirection;
  float k3 = 1.0f, k4 = 0.0f, k7 = 0.0f;
  bool gpuPath = false;
};

class OceanSimulation {
 public:
  static constexpr uint32_t kMaxLog2Size = 10;
  static constexpr uint32_t kPassRegisters = 14;

  // An FFT of 2^log2Size (1 to 10) and displacement spectra of
  // 2^log2Displacement (0: none; at most log2Size), with a grid of columns
  // x rows; the waves, directions and block walk start empty. False for
  // sizes out of range.
  bool Create(uint32_t log2Size, uint32_t log2Displacement, uint32_t columns, uint32_t rows);

  void EvolveSpectrum(float t);
  // The full grid from the transforms, then (unless the GPU path takes the
  // grid as a texture) the chain of halved levels; below a full-size
  // displacement spectrum the finer levels take their x and y
  // displacements from the displacement level by midpoint interpolation.
  void BuildDisplacementGrid(bool buildLevels = true);
  // Whether water is visible; the four corners and the camera's up vector.
  static bool ComputeVisibleArea(const mth::Vector3& position, mth::Vector3 look, float level, float range,
                                 float frustumC, float frustumD, float marginE, float marginF,
                                 mth::Vector3 corners[4], mth::Vector3* up);
  // 0 when no water is visible (or the grid or the frequency is empty):
  // the grid is then not rebuilt.
  uint32_t BuildVisibleGrid(const OceanGridInputs& in);
  // Picks the table of the camera's side of the water.
  void SelectShadingTable(float cameraHeight);

  // The spectrum.
  uint32_t log2Size = 0, log2Displacement = 0;
  std::vector<OceanWave> waves;              // one per height entry
  std::vector<float> directions;             // (x, y) per displacement entry
  uint32_t centre = 0;
  uint32_t strides[2] = {1, 1};
  std::vector<OceanTwiddle> heightTwiddles, displacementTwiddles;
  std::vector<OceanComplex> height, displacementX, displacementY;
  // (2^n + 1)^2 samples {x displacement, y displacement, height}.
  std::vector<mth::Vector3> grid;
  // The halved levels below the grid: levels[k] is 2^(n - k - 1) samples
  // a side plus the repeated first row and column, down to one sample.
  std::vector<std::vector<mth::Vector3>> levels;
  // The CPU grid's outputs, columns x rows each.
  uint32_t columns = 0, rows = 0;
  std::vector<mth::Vector3> positions, rays;
  std::vector<float> foam;
  std::vector<uint32_t> colors;
  mth::Vector3 corners[4];
  float passConstants[kPassRegisters][4] = {};
  // From the ocean's settings each frame.
  float verticalScale = 1.0f, horizontalScale = 1.0f, tileFrequency = 1.0f, timeScale = 1.0f;
  float cellSize = 0.0f;
  float waterLevel = 0.0f;
  float time = 0.0f;
  float passExtra[3] = {};
  uint32_t shadingTable[64] = {};
  uint32_t shadingSource[64] = {};
  uint32_t aboveValue = 0, underValue = 0;
  OceanSide side = kOceanSideNone;
};

// The ocean's simulation-side state (settings words, the displacement slot
// in use, the simulated time).
struct OceanFrame {
  float params[22] = {};
  uint32_t displacementSlot = 0;
  float time = 0.0f;
  bool simulate = true;
  bool gpuPath = false;  // the GPU path reads the grid alone
};

// One simulated frame at clock time now (scaled by the time scale):
// spectrum, displacement grid, the next displacement slot. Nothing without
// a simulation.
void OceanSimulate(OceanFrame& frame, OceanSimulation* simulation, float now);
// Hands settings 11 to 14 to the simulation, the water level, the shading
// side, then the grid; 0 when nothing is to be drawn.
uint32_t OceanUpdateVisibleArea(const OceanFrame& frame, OceanSimulation* simulation, float level,
                                const OceanGridInputs& in);

// The displacement grid as the GPU path's displacement texture holds it:
// 2^n x 2^n texels {x displacement, y displacement, height, 1}, rowPitch
// floats apart. With a full-size displacement spectrum every texel is
// written; otherwise only the heights. False (nothing written) when the
// pitch is shorter than a row or the grid is missing.
bool OceanWriteDisplacementTexels(const OceanSimulation& simulation, float* texels, uint32_t rowPitch);

// One vertex of the CPU grid as the stream holds it (stride 44).
struct OceanCpuVertex {
  float position[3];
  float ray[3];  // the reflected view ray, in the normal slot
  float u, v;
  float foam;
  float zero;
  uint32_t color;  // the simulation's colour with red and blue exchanged
};
static_assert(sizeof(OceanCpuVertex) == 44);
static_assert(std::is_trivially_copyable_v<OceanCpuVertex>);

// Writes the simulation's columns x rows grid outputs as stream vertices,
// u = column / columns and v = row / rows; 0 (nothing written) when the
// space or the outputs are short, else the vertex count.
uint32_t OceanFillCpuVertices(const OceanSimulation& simulation, OceanCpuVertex* out, uint32_t capacity);

// The grid's index strip over columns x rows vertices (row r holds
// vertices r * columns .. r * columns + columns - 1): one strip per row of
// cells, joined by two repeated indices, every cell as two triangles.
// Returns the primitive count (joins included); 0 when the grid has fewer
// than 2 x 2 vertices, more vertices than 16-bit indices reach, or the
// space is short (then nothing is written). indexCount gets the indices
// written.
uint32_t OceanGridStripIndices(uint32_t columns, uint32_t rows, uint16_t* out, uint32_t capacity,
                               uint32_t* indexCount);

// Sutherland-Hodgman step: keeps the part where normal . x <= distance.
uint32_t ClipPolygonByPlane(const mth::Vector3* polygon, mth::Vector3* output, const mth::Vector3& normal,
                            float distance, uint32_t count);

}  // namespace zev
