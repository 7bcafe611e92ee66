#pragma once
// Welding of triangle corners into GPU vertices, and the vertex packers of
// the geometric visual's build. A corner welds to the first vertex that
// matches it in every attribute the format carries (within small
// tolerances); it also gets a reduced vertex that matches in position and
// skinning only, for the depth-only index stream.
#include <cstdint>

#include "kernel/math/vector.h"

// Centre and half-extent of the packed positions.
struct PackFrame {
  mth::Vector3 m_Centre;
  float mf_Half = -1.0f;
};

// Four 16-bit signed: x, y, z relative to the largest component, and w the
// scale of that component relative to the frame's half-extent.
void PackPosition(const mth::Vector3& position, const PackFrame& frame, int16_t out[4]);
// Byte 0 the first bone's weight x 255, byte 1 the rest, bytes 2 and 3 the
// two heaviest bones (the third and fourth weights go half to the first).
uint32_t PackTwoBoneSkin(const float weights[4], uint32_t indexWord);

bool NearlyEqual2(const float* a, const float* b, float tolerance);
bool NearlyEqual3(const float* a, const float* b, float tolerance);
bool NearlyEqual4(const float* a, const float* b, float tolerance);

// One triangle corner while building.
struct WeldCorner {
  mth::Vector3 m_Position;
  mth::Vector3 m_Normal;
  float mf_Tangent[4] = {};
  float mf_UV0[2] = {};
  float mf_UV1[2] = {};
  float mf_Weights[4] = {};
  uint32_t mu32_IndexWord = 0;
  uint16_t mu16_Point = 0;
  uint32_t mu32_Color0 = 0;
  uint32_t mu32_Color1 = 0;
  uint32_t mu32_Word0 = 0;
  uint32_t mu32_Word1 = 0;
};

static_assert(sizeof(WeldCorner) % 16 == 0, "corners are compared 16 bytes at a time");

// A record with every field at its default, to start a corner from (copied,
// it costs a few wide stores).
inline constexpr WeldCorner kFreshWeldCorner{};

class VertexWelder {
 public:
  static constexpr float kPositionTolerance = 1e-4f;
  static constexpr float kNormalTolerance = 1e-5f;
  static constexpr float kUVTolerance = 0.001f;
  static constexpr float kWeightTolerance = 0.01f;

  VertexWelder() = default;
  ~VertexWelder() { Free(); }
  VertexWelder(const VertexWelder&) = delete;
  VertexWelder& operator=(const VertexWelder&) = delete;

  // Room for maxCorners corners compared by the vertex-format mask; false
  // when the arrays cannot be had.
  bool Reset(uint32_t maxCorners, uint32_t formatMask);
  void Free();
  // Welds one corner, appending its full and reduced indices. False when
  // every slot is used.
  bool Weld(const WeldCorner& corner);
  // Welds corners in order, as that many calls of the above would; false
  // once every slot is used (the rest left unwelded). Records built into an
  // array first and welded together weld faster than each welded as soon as
  // it is built: the lookups then read records stored well before them.
  bool Weld(const WeldCorner* corners, uint32_t count);

  uint32_t VertexCount() const { return mu32_VertexCount; }
  uint32_t IndexCount() const { return mu32_IndexCount; }
  uint32_t SplitCorners() const { return mu32_SplitCorners; }
  const WeldCorner* Vertices() const { return mp_Vertices; }
  const uint16_t* FullIndices() const { return mp_Full; }
  const uint16_t* ReducedIndices() const { return mp_Reduced; }
  const uint16_t* ReducedOf() const { return mp_ReducedOf; }

 private:
  // Welds a corner, given the hash of its cell, when a slot is free.
  [[gnu::always_inline]] inline bool WeldInCell(const WeldCorner& corner, uint64_t cellHash);
  // The corner's weld when it repeats no listed vertex exactly: searched
  // within the tolerances, or a new vertex.
  [[gnu::noinline]] bool WeldSearched(const WeldCorner& corner, uint64_t cellHash);
  void Append(uint32_t full, uint32_t reduced);
  bool FullMatch(const WeldCorner& a, const WeldCorner& b) const;
  bool ReducedMatch(const WeldCorner& a, const WeldCorner& b) const;
  // A vertex's position and the link to the next vertex of its slot,
  // packed so the search walks 16-byte entries and reads the whole vertex
  // only when the position matches.
  struct SlotEntry {
    float mf_Position[3];
    uint32_t mu32_Next;
  };
  // Links (slot heads and entries' next) hold vertex + 1 in the low bits,
  // 0 for none, and in the top bit whether that vertex matches itself (no
  // NaN or infinity among its compared values), which lists it for exact
  // repeats.
  static constexpr uint32_t kLinkListed = 0x80000000u;
  static constexpr uint32_t kLinkVertex = 0x7FFFFFFFu;
  // The hash of the cell of a corner's position.
  [[gnu::always_inline]] inline uint64_t CellHashOf(const WeldCorner& corner) const;
  // Whether a vertex matches itself, and so is listed for exact repeats:
  // no NaN or infinity among the floats the format compares.
  bool Listed(const WeldCorner& vertex) const;
  // Whether two corners have the same bits in every word the format
  // compares.
  bool SameWords(const WeldCorner& a, const WeldCorner& b) const;
  // Lowest-numbered vertices near the position: the first whose position
  // matches, the first that fully matches the corner and the first that
  // matches the given vertex for depth-only drawing (-1 for none).
  void Search(const WeldCorner& corner, int64_t* position, int64_t* full, int64_t reducedOf, int64_t* reduced) const;

  WeldCorner* mp_Vertices = nullptr;
  // Vertices by grid cell (cells far larger than the position tolerance,
  // so a match lies in the position's own cell or, near a side, in the
  // cell beyond it): the result is the same as trying every vertex in
  // order, without the quadratic cost. A corner that repeats a vertex
  // exactly lies in that vertex's cell, so the same slots find repeats.
  // Per slot a link in the low half and, in the high half, the high half
  // of the cell hash of the vertex it links to.
  uint64_t* mp_SlotHeads = nullptr;
  SlotEntry* mp_Entries = nullptr;
  uint32_t mu32_SlotMask = 0;
  // All ones over the words of a corner the format compares.
  alignas(16) uint32_t mau32_CompareMask[sizeof(WeldCorner) / 4] = {};
  alignas(16) uint32_t mau32_FloatMask[sizeof(WeldCorner) / 4] = {};  // the compared floats
  uint32_t mu32_CompareChunks = 0;
  uint16_t* mp_Full = nullptr;
  uint16_t* mp_Reduced = nullptr;
  uint16_t* mp_ReducedOf = nullptr;  // full vertex -> reduced vertex
  uint32_t mu32_Capacity = 0;
  uint32_t mu32_VertexCount = 0;
  uint32_t mu32_IndexCount = 0;
  uint32_t mu32_SplitCorners = 0;
  uint32_t mu32_Mask = 0;
};
