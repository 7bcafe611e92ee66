#pragma once
// Writes stored visuals: the visual resource (header without references,
// visual type, VIS flags, 40 bytes of box bounds, kind payload) and the
// geometric payload of any stored version from 27 to 47, field by field in
// the stored order and in either byte order, with the GPU blocks (vertex
// block in both marker forms, plain and sorted index-stream blocks of
// every version), the legacy blocks and the stored cell tree. Every field
// of the description is written as given, so damaged files (counts beyond
// the data, indices past their arrays, deep legacy trees, bad cell
// children, long bit sets, unknown modifier kinds) are descriptions of
// their own.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace geotest {

using testsupport::ResourceFileWriter;

struct Triangle {
  uint16_t points[3] = {0, 0, 0};
  uint16_t uvs[3] = {0, 0, 0};
  uint16_t normals[3] = {0, 0, 0};
  uint16_t tangents[3] = {0, 0, 0};
  uint16_t binormals[3] = {0, 0, 0};
};

inline Triangle Tri(uint16_t a, uint16_t b, uint16_t c) {
  Triangle t;
  const uint16_t p[3] = {a, b, c};
  for (int j = 0; j < 3; ++j) t.points[j] = t.uvs[j] = t.normals[j] = t.tangents[j] = t.binormals[j] = p[j];
  return t;
}

struct Element {
  uint16_t material = 0;
  uint16_t secondMaterial = 0xFFFF;
  uint16_t flags = 0;
  std::vector<Triangle> triangles;
  std::string name;
  std::vector<float> faceNormals;  // 3 per triangle, written when the flags ask for them
};

struct ColorLayer {
  bool hasIndex = false;
  uint32_t index = 0;
  std::vector<uint32_t> colors;  // one per stored point
  float weight = 1.0f;
};

struct VertexBlock {
  uint32_t marker = 0xC0DE0002u;  // below 0xC0DE0001: two header words
  std::vector<uint8_t> data;
};

struct Range {
  uint32_t count = 0, first = 0, material = 0, element = 0;
  uint32_t pairs = 0;  // a pair list, read and dropped (versions 3 to 5)
};

struct Chunk {
  uint32_t marker = 0xC0DE0001u;
  uint32_t indexSize = 2;
  uint32_t value = 0;
  uint32_t stamp = 0;
  std::vector<uint32_t> indices;
  bool swapped = false;  // write each index byte-reversed
};

struct PartTable {
  bool sorted = false;
  uint32_t version = 6;
  uint32_t callerWord = 0;
  std::vector<Range> ranges;
  std::vector<Chunk> chunks;         // plain layout
  uint32_t stamp = 0;                // sorted layout, version 5 and later
  std::vector<uint16_t> indices;     // sorted layout
};

struct CellList {
  uint16_t element = 0;
  std::vector<uint16_t> triangles;
};

struct Cell {
  uint8_t boxMin[3] = {0, 0, 0};
  uint8_t boxMax[3] = {255, 255, 255};
  uint16_t word = 0;  // a leaf's word is filled from its lists when 0
  std::vector<CellList> lists;
};

struct CellTree {
  float min[3] = {0, 0, 0};
  float max[3] = {1, 1, 1};
  std::vector<Cell> cells;
};

// A stored skin modifier (kind 2) of any version. Bone records are given in
// stored order (the first fills the last table entry); each influence is a
// point and a weight in 1/65535 units (version 1 stores points only).
struct SkinBone {
  uint32_t id = 0;
  std::vector<std::pair<uint32_t, uint16_t>> influences;
  std::optional<uint16_t> declaredInfluences;  // written instead of the count
};
struct Skin {
  uint32_t version = 9;
  uint32_t flags = 0;
  uint8_t maxInfluences = 4;
  std::vector<SkinBone> bones;
  std::optional<uint16_t> declaredBones;
  uint32_t matrixCount = 2;  // versions 4 to 6
  // Bytes dropped from the end of the modifier (a cut file).
  uint32_t cut = 0;
};

struct Geometry {
  bool marker = true;
  uint32_t version = 47;
  uint32_t flags = 0x18;
  std::vector<float> points;  // x, y, z
  std::optional<uint32_t> declaredPointCount;
  uint32_t normalCount = 0, tangentCount = 0, binormalCount = 0, extraCount = 0, uvCount0 = 0, uvCount1 = 0;
  std::vector<Element> elements;
  std::vector<ColorLayer> layers;
  // Whole modifiers as 32-bit words (the kind word first), written before
  // the bare kind words below (modifierwriter.h makes them).
  std::vector<std::vector<uint32_t>> modifiers;
  std::vector<Skin> skins;  // after the modifiers above
  std::vector<uint32_t> modifierKinds;
  bool normalBlend = false;
  float blendWeight = 0.5f;
  float blendVector[3] = {0, 1, 0};
  uint32_t gpuDataState = 0;
  bool hasLinks = false;
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> links;  // per element
  std::optional<VertexBlock> vertexBlock;
  std::optional<PartTable> partTable;
  uint32_t declaration = 0;
  std::vector<uint16_t> remap;
  uint32_t vertexFormat = 0;
  uint32_t boundsType = 1;
  float boundsCenter[3] = {0, 0, 0};
  float boundsHalf[3] = {1, 1, 1};
  float sphereRadius = 1.0f;
  uint32_t legacyACount = 0;
  uint32_t legacyADepth = 1;   // nodes nested by first-child markers
  std::optional<CellTree> cellTree;
  uint32_t legacySpecialWords = 0;  // versions 29 to 36
  uint8_t specialFlag = 0;          // hasSpecialPart, or the old drop-last flag
  uint8_t specialOffset = 0, specialCount = 0, specialIndex = 0;
  uint32_t extraWord0 = 0;
  float extraWord1 = 0.0f;
  uint32_t legacyBCount = 0;
  uint32_t materialKey = 0xFFFFFFFFu;
  uint32_t drawConstants[4] = {0, 0, 0, 0};
  uint32_t bitfieldTag = 1;
  std::vector<uint32_t> bitfieldWords = {0x1, 0x0, 0x0, 0x0};
  std::vector<uint8_t> physics;
  int32_t physicsSizeOverride = 0;  // non-zero: written instead of the data's size
};

inline void WriteU8(ResourceFileWriter& w, uint8_t v) { w.Bytes(&v, 1); }

// The skin's bytes after its kind word, in the writer's byte order.
inline std::vector<uint8_t> SkinBytes(const Skin& s, bool bigEndian) {
  ResourceFileWriter w(0, 0, bigEndian);
  w.U32(s.version).U32(s.flags);
  if (s.version < 9) WriteU8(w, 0xAB);
  WriteU8(w, s.maxInfluences);
  w.U16(s.declaredBones ? *s.declaredBones : static_cast<uint16_t>(s.bones.size()));
  for (const SkinBone& b : s.bones) {
    if (s.version < 9) {
      w.U16(static_cast<uint16_t>(b.id));
    } else {
      w.U32(b.id);
    }
    w.U16(b.declaredInfluences ? *b.declaredInfluences : static_cast<uint16_t>(b.influences.size()));
    if (s.version == 0) {
      for (int i = 0; i < 36; ++i) w.F32(0.0f);
    } else if (s.version <= 7) {
      for (int i = 0; i < 16; ++i) w.F32(i % 5 == 0 ? 1.0f : 0.0f);
    }
    for (const auto& [point, weight] : b.influences) w.U32(point);
    if (s.version != 1)
      for (const auto& [point, weight] : b.influences) w.U16(weight);
  }
  if (s.version == 5) w.U32(0);
  if (s.version >= 3 && s.version <= 6) {
    const uint32_t m = s.version == 3 ? 256 : s.matrixCount;
    if (s.version != 3) w.U32(m);
    for (uint32_t i = 0; i < m * 16; ++i) w.F32(0.0f);
  }
  std::vector<uint8_t> bytes = w.Payload();
  bytes.resize(bytes.size() > s.cut ? bytes.size() - s.cut : 0);
  return bytes;
}

inline void WriteIndexBlock(ResourceFileWriter& w, const PartTable& p) {
  const uint32_t v = p.version;
  w.U32(v | (p.sorted ? 0x1000u : 0u));
  if (p.sorted) {
    w.U32(static_cast<uint32_t>(p.ranges.size())).U32(static_cast<uint32_t>(p.indices.size()));
    if (v > 4) w.U32(p.stamp);
    for (const Range& r : p.ranges) {
      w.U32(r.count).U32(r.first).U32(0xAAAAAAAAu).U32(r.material);
      if (v > 6) w.U32(r.element);
      if (v >= 3 && v <= 5) {
        w.U32(r.pairs);
        for (uint32_t i = 0; i < r.pairs; ++i) {
          if (v > 3) w.U16(1).U16(2);
          else w.U32(1).U32(2);
        }
      }
    }
    for (uint16_t i : p.indices) w.U16(i);
    return;
  }
  w.U32(static_cast<uint32_t>(p.ranges.size())).U32(static_cast<uint32_t>(p.chunks.size())).U32(p.callerWord);
  for (const Range& r : p.ranges) {
    w.U32(r.count).U32(r.first);
    if (v >= 1) w.U32(0xBBBBBBBBu);
    if (v >= 2) w.U32(r.material);
    if (v > 5) w.U32(r.element);
    if (v == 3 || v == 4) {
      w.U32(r.pairs);
      for (uint32_t i = 0; i < r.pairs; ++i) {
        if (v == 4) w.U16(1).U16(2);
        else w.U32(1).U32(2);
      }
    }
  }
  for (const Chunk& c : p.chunks) {
    w.U32(c.marker).U32(static_cast<uint32_t>(c.indices.size())).U32(c.indexSize);
    if (c.marker >= 0xC0DE0001u) w.U32(c.value);
    w.U32(c.stamp);
    // Index bytes are raw: little-endian unless asked to be reversed.
    for (uint32_t i : c.indices) {
      uint8_t b[4];
      for (uint32_t k = 0; k < c.indexSize; ++k) {
        const uint32_t shift = c.swapped ? 8 * (c.indexSize - 1 - k) : 8 * k;
        b[k] = static_cast<uint8_t>(i >> shift);
      }
      w.Bytes(b, c.indexSize);
    }
  }
}

inline void WriteVertexBlock(ResourceFileWriter& w, const VertexBlock& b) {
  w.U32(b.marker).U32(static_cast<uint32_t>(b.data.size()));
  if (b.marker > 0xC0DE0000u) w.U32(1).U32(2).U32(3);
  if (b.marker > 0xC0DE0001u) w.U32(4);
  w.Bytes(b.data.data(), b.data.size());
}

inline void WriteCellTree(ResourceFileWriter& w, const CellTree& t) {
  w.Vec3(t.min[0], t.min[1], t.min[2]).Vec3(t.max[0], t.max[1], t.max[2]);
  for (const Cell& c : t.cells) {
    w.Bytes(c.boxMin, 3).Bytes(c.boxMax, 3);
    const uint16_t word = c.word ? c.word : static_cast<uint16_t>(c.lists.size() << 2);
    w.U16(word);
    if (word & 3) continue;
    for (const CellList& l : c.lists) {
      w.U16(l.element).U16(static_cast<uint16_t>(l.triangles.size()));
      for (uint16_t t : l.triangles) w.U16(t);
    }
  }
}

inline void WriteLegacyNode(ResourceFileWriter& w, uint32_t depth) {
  w.U32(0x11111111u);
  if (depth > 1) {
    w.U32(1);
    WriteLegacyNode(w, depth - 1);
    w.U32(0);  // the marker after the first child: no second child
  } else {
    w.U32(0);
  }
}

// The geometric payload, rows in stored order.
inline void WriteGeometryPayload(ResourceFileWriter& w, const Geometry& g) {
  const uint32_t V = g.version;
  if (!g.marker) {
    w.U32(0x12345678u);
    return;
  }
  const uint32_t pointCount = static_cast<uint32_t>(g.points.size() / 3);
  w.U32(0xC0DEC0DEu).U32(V).U32(g.declaredPointCount.value_or(pointCount));
  if (V < 27) return;
  w.U32(g.normalCount);
  if (V >= 31) w.U32(g.tangentCount).U32(g.binormalCount);
  w.U32(g.extraCount).U32(g.uvCount0).U32(g.uvCount1).U32(static_cast<uint32_t>(g.elements.size()));
  w.U32(static_cast<uint32_t>(g.layers.size())).U32(g.flags);
  for (float f : g.points) w.F32(f);
  for (uint32_t i = 0; i < g.normalCount * 3; ++i) w.F32(0.25f);
  // Before version 31 no tangent or binormal arrays are stored.
  const uint32_t tangents = V >= 31 ? g.tangentCount : 0, binormals = V >= 31 ? g.binormalCount : 0;
  for (uint32_t i = 0; i < tangents * (V >= 36 ? 3 : 4); ++i) w.F32(0.5f);
  for (uint32_t i = 0; i < binormals * 3; ++i) w.F32(0.75f);
  for (uint32_t i = 0; i < g.extraCount; ++i) w.U32(0xEEEEEEEEu);
  for (uint32_t i = 0; i < 2 * (g.uvCount0 + g.uvCount1); ++i) w.F32(0.125f);
  for (const Element& e : g.elements) {
    const uint32_t n = static_cast<uint32_t>(e.triangles.size());
    w.U16(e.material).U16(e.secondMaterial).U16(e.flags).U32(n);
    if (V >= 43) {
      w.U32(static_cast<uint32_t>(e.name.size()));
      w.Bytes(e.name.data(), e.name.size());
    }
    if (V >= 45) {
      for (const Triangle& t : e.triangles) {
        for (uint16_t x : t.points) w.U16(x);
        for (uint16_t x : t.uvs) w.U16(x);
        for (uint16_t x : t.normals) w.U16(x);
        for (uint16_t x : t.tangents) w.U16(x);
        for (uint16_t x : t.binormals) w.U16(x);
      }
      for (uint32_t i = 0; i < n * 18; ++i) WriteU8(w, 0xCD);
    } else {
      for (const Triangle& t : e.triangles) {
        for (uint16_t x : t.points) w.U16(x);
        for (uint16_t x : t.uvs) w.U16(x);
        for (uint16_t x : t.normals) w.U16(x);
        if (V >= 36) {
          for (uint16_t x : t.tangents) w.U16(x);
          for (uint16_t x : t.binormals) w.U16(x);
        }
        for (int i = 0; i < 18; ++i) WriteU8(w, 0xCD);
      }
    }
    if ((V < 34 && (e.flags & 0x08)) || (g.flags & 0x4000))
      for (uint32_t i = 0; i < 3 * n; ++i) w.F32(i < e.faceNormals.size() ? e.faceNormals[i] : 0.0f);
    if (e.flags & 0x80)
      for (uint32_t i = 0; i < n; ++i) WriteU8(w, 0xAB);
    if (e.flags & 0x20)
      for (uint32_t i = 0; i < 3 * n; ++i) w.U16(0xABAB);
  }
  for (const ColorLayer& l : g.layers) {
    if (V >= 40) {
      w.U32(l.hasIndex ? 1 : 0);
      if (l.hasIndex) w.U32(l.index);
      for (int i = 0; i < 32; ++i) WriteU8(w, 0x5A);
      // The colours are raw bytes; they are left out for indices 0 and 2.
      const uint32_t index = l.hasIndex ? l.index : 255;
      if (pointCount && index != 0 && index != 2)
        for (uint32_t i = 0; i < pointCount; ++i) {
          const uint32_t c = i < l.colors.size() ? l.colors[i] : 0;
          w.Bytes(&c, 4);
        }
      else if (pointCount)
        for (uint32_t i = 0; i < pointCount; ++i) w.U32(0x77777777u);
      w.F32(l.weight).U32(0);
    } else {
      for (int i = 0; i < 32; ++i) WriteU8(w, 0x5A);
      if (V < 39) w.U32(0);
      for (uint32_t i = 0; i < pointCount; ++i) w.U32(i < l.colors.size() ? l.colors[i] : 0);
      w.U32(0);
      if (V < 39) w.U32(0);
    }
  }
  for (const auto& m : g.modifiers)
    for (uint32_t word : m) w.U32(word);
  for (const Skin& skin : g.skins) {
    w.U32(2);
    const std::vector<uint8_t> bytes = SkinBytes(skin, w.IsBigEndian());
    w.Bytes(bytes.data(), bytes.size());
  }
  for (uint32_t k : g.modifierKinds) w.U32(k);
  w.U32(0xFFFFFFFFu);
  w.U32(g.normalBlend ? 1 : 0);
  if (g.normalBlend) {
    w.F32(g.blendWeight).Vec3(g.blendVector[0], g.blendVector[1], g.blendVector[2]);
    for (int i = 0; i < 96; ++i) w.F32(static_cast<float>(i));
  }
  w.U32(g.gpuDataState).U32(0);
  w.U32(g.hasLinks ? 1 : 0);
  if (g.hasLinks)
    for (size_t e = 0; e < g.elements.size(); ++e) {
      const auto& list = e < g.links.size() ? g.links[e] : std::vector<std::pair<uint16_t, uint16_t>>{};
      w.U32(static_cast<uint32_t>(list.size()));
      for (const auto& p : list) w.U16(p.first).U16(p.second);
    }
  w.U32(g.vertexBlock ? 1 : 0);
  if (g.vertexBlock) WriteVertexBlock(w, *g.vertexBlock);
  w.U32(g.partTable ? 1 : 0);
  if (g.partTable) WriteIndexBlock(w, *g.partTable);
  w.U32(g.declaration);
  w.U32(static_cast<uint32_t>(g.remap.size()));
  if (!g.remap.empty()) {
    for (uint16_t r : g.remap) w.U16(r);
    if (V < 45)
      for (size_t i = 0; i < g.remap.size() * (V >= 28 ? 2 : 1); ++i) w.U32(0x99999999u);
  }
  w.U32(g.vertexFormat);
  w.U32(g.boundsType);
  if (g.boundsType == 0) {
    w.U32(0).U32(1).U32(0).Vec3(g.boundsCenter[0], g.boundsCenter[1], g.boundsCenter[2]).F32(g.sphereRadius);
  } else if (g.boundsType == 1) {
    w.U32(0).U32(1).U32(0).Vec3(g.boundsCenter[0], g.boundsCenter[1], g.boundsCenter[2]);
    w.Vec3(g.boundsHalf[0], g.boundsHalf[1], g.boundsHalf[2]);
  }
  if (V < 32) {
    w.U32(g.legacyACount);
    if (g.legacyACount) {
      for (uint32_t i = 0; i < g.legacyACount; ++i) {
        w.U32(1).Vec3(1, 2, 3).Vec3(4, 5, 6);
        w.U16(7).U16(2).U16(8).U16(9);
      }
      WriteLegacyNode(w, g.legacyADepth);
    }
  } else {
    const uint16_t cells = g.cellTree ? static_cast<uint16_t>(g.cellTree->cells.size()) : 0;
    w.U16(cells);
    if (g.cellTree && cells) WriteCellTree(w, *g.cellTree);
    else if (V == 32)
      for (int i = 0; i < 6; ++i) w.U32(0);
  }
  if (V < 29) {
    w.U32(0);
    WriteU8(w, g.specialFlag);
  } else {
    if (V < 37) {
      w.U32(g.legacySpecialWords);
      for (uint32_t i = 0; i < g.legacySpecialWords; ++i) w.U32(0x44444444u);
    }
    WriteU8(w, g.specialFlag);
  }
  WriteU8(w, g.specialOffset);
  WriteU8(w, g.specialCount);
  WriteU8(w, g.specialIndex);
  if (V >= 44) w.U32(g.extraWord0).F32(g.extraWord1);
  w.U32(g.legacyBCount);
  for (uint32_t i = 0; i < g.legacyBCount; ++i) {
    w.U32(0).U32(2);
    for (int k = 0; k < 16; ++k) w.U32(0x33333333u);
    w.U32(5).U32(6);
  }
  for (int i = 0; i < 4; ++i) w.U32(0x22222222u);
  w.U32(g.materialKey);
  if (V >= 38)
    for (uint32_t c : g.drawConstants) w.U32(c);
  if (V >= 41) {
    w.U32(g.bitfieldTag);
    if (g.bitfieldTag == 0) w.U32(static_cast<uint32_t>(g.bitfieldWords.size()));
    for (size_t i = 0; i < (g.bitfieldTag == 0 ? g.bitfieldWords.size() : 4); ++i)
      w.U32(i < g.bitfieldWords.size() ? g.bitfieldWords[i] : 0);
  }
  if (V >= 46) {
    w.I32(g.physicsSizeOverride ? g.physicsSizeOverride : static_cast<int32_t>(g.physics.size()));
    w.Bytes(g.physics.data(), g.physics.size());
  }
}

// A visual resource of the given type around a payload.
inline std::vector<uint8_t> WriteVisualResource(uint32_t type, uint16_t visFlags, const std::vector<uint8_t>& payload,
                                                bool bigEndian = false) {
  ResourceFileWriter w(testsupport::TypeKey("VISU"), 1, bigEndian);
  w.U32(type).U16(visFlags);
  w.Vec3(-1, -1, -1).Vec3(1, 1, 1).Vec3(0, 0, 0).U32(0xFEEDFACEu);
  w.Bytes(payload.data(), payload.size());
  return w.Build();
}

inline std::vector<uint8_t> WriteGeometryResource(const Geometry& g, uint16_t visFlags = 0, bool bigEndian = false) {
  ResourceFileWriter payload(0, 0, bigEndian);
  WriteGeometryPayload(payload, g);
  return WriteVisualResource(1, visFlags, payload.Payload(), bigEndian);
}

// A level-of-detail visual: the flag byte (0: no levels), then six
// {switch distance, visual key} entries.
struct LodLevels {
  uint8_t present = 1;
  float distances[6] = {};
  uint32_t keys[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

inline std::vector<uint8_t> WriteLodResource(const LodLevels& lod, bool bigEndian = false) {
  ResourceFileWriter payload(0, 0, bigEndian);
  payload.Bytes(&lod.present, 1);
  if (lod.present)
    for (int i = 0; i < 6; ++i) payload.F32(lod.distances[i]).U32(lod.keys[i]);
  return WriteVisualResource(2, 0, payload.Payload(), bigEndian);
}

// ---- the demo shapes

// A sphere of the given radius around (0, radius, 0): `rings` bands of
// `segments` quads between the poles, one element of material 0, source
// data only (its GPU data is built when asked).
inline Geometry DemoSphere(uint32_t rings, uint32_t segments, float radius) {
  Geometry g;
  const float pi = 3.14159265358979f;
  g.points = {0, 2 * radius, 0};  // north pole
  for (uint32_t r = 1; r < rings; ++r) {
    const float polar = pi * static_cast<float>(r) / static_cast<float>(rings);
    for (uint32_t s = 0; s < segments; ++s) {
      const float around = 2 * pi * static_cast<float>(s) / static_cast<float>(segments);
      g.points.push_back(radius * std::sin(polar) * std::cos(around));
      g.points.push_back(radius + radius * std::cos(polar));
      g.points.push_back(radius * std::sin(polar) * std::sin(around));
    }
  }
  g.points.insert(g.points.end(), {0, 0, 0});  // south pole
  const auto south = static_cast<uint16_t>(1 + (rings - 1) * segments);
  auto at = [segments](uint32_t ring, uint32_t s) { return static_cast<uint16_t>(1 + ring * segments + s % segments); };
  Element e;
  e.material = 0;
  e.name = "sphere";
  for (uint32_t s = 0; s < segments; ++s) {
    e.triangles.push_back(Tri(0, at(0, s + 1), at(0, s)));
    e.triangles.push_back(Tri(south, at(rings - 2, s), at(rings - 2, s + 1)));
    for (uint32_t r = 0; r + 2 < rings; ++r) {
      e.triangles.push_back(Tri(at(r, s), at(r, s + 1), at(r + 1, s + 1)));
      e.triangles.push_back(Tri(at(r, s), at(r + 1, s + 1), at(r + 1, s)));
    }
  }
  g.elements = {e};
  g.boundsCenter[1] = radius;
  g.boundsHalf[0] = g.boundsHalf[1] = g.boundsHalf[2] = radius;
  return g;
}

// A skinned column (version 47, source data only): a 2 x 3 x 2 box in
// three layers of four corners at y = 0, 1.5 and 3, one element of material
// 0, and a version-9 skin over the given bone ids (stored last first) whose
// layer i binds to bone i with weight 1. Its GPU data, with the skin
// weights, is built when asked.
inline Geometry DemoSkinnedBox(const uint32_t boneIds[3]) {
  Geometry g;
  g.flags = 0x10;  // source kept, two index streams
  const float heights[3] = {0.0f, 1.5f, 3.0f};
  for (float y : heights)
    for (int c = 0; c < 4; ++c) g.points.insert(g.points.end(), {(c & 1) ? 1.0f : -1.0f, y, (c & 2) ? 1.0f : -1.0f});
  Element e;
  e.material = 0;
  e.name = "column";
  auto at = [](uint32_t layer, uint32_t corner) { return static_cast<uint16_t>(4 * layer + corner); };
  const uint32_t ring[4] = {0, 1, 3, 2};
  for (uint32_t layer = 0; layer < 2; ++layer)
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t a = ring[k], b = ring[(k + 1) % 4];
      e.triangles.push_back(Tri(at(layer, a), at(layer, b), at(layer + 1, b)));
      e.triangles.push_back(Tri(at(layer, a), at(layer + 1, b), at(layer + 1, a)));
    }
  e.triangles.push_back(Tri(at(0, 0), at(0, 2), at(0, 3)));
  e.triangles.push_back(Tri(at(0, 0), at(0, 3), at(0, 1)));
  e.triangles.push_back(Tri(at(2, 0), at(2, 1), at(2, 3)));
  e.triangles.push_back(Tri(at(2, 0), at(2, 3), at(2, 2)));
  g.elements = {e};
  Skin skin;
  for (int bone = 2; bone >= 0; --bone) {
    SkinBone b;
    b.id = boneIds[bone];
    for (uint32_t c = 0; c < 4; ++c) b.influences.push_back({4 * static_cast<uint32_t>(bone) + c, 65535});
    skin.bones.push_back(b);
  }
  g.skins = {skin};
  g.boundsCenter[1] = 1.5f;
  g.boundsHalf[0] = g.boundsHalf[2] = 1.0f;
  g.boundsHalf[1] = 1.5f;
  return g;
}

// A 20 x 20 ground plane in y = 0 (version 47): one element, positions
// only, a prebuilt vertex block of 12-byte positions and a plain part
// table over 16-bit indices.
inline Geometry DemoGroundPlane() {
  Geometry g;
  g.points = {-10, 0, -10, 10, 0, -10, 10, 0, 10, -10, 0, 10};
  Element e;
  e.material = 0;
  e.name = "ground";
  e.triangles = {Tri(0, 2, 1), Tri(0, 3, 2)};
  g.elements = {e};
  VertexBlock vb;
  vb.data.resize(g.points.size() * 4);
  std::memcpy(vb.data.data(), g.points.data(), vb.data.size());
  g.vertexBlock = vb;
  PartTable p;
  p.version = 6;
  p.ranges = {Range{6, 0, 0, 0}};
  Chunk c;
  c.indices = {0, 2, 1, 0, 3, 2};
  p.chunks = {c};
  g.partTable = p;
  g.declaration = 0x1;
  g.vertexFormat = 0x1;
  g.remap = {0, 1, 2, 3};
  g.boundsCenter[0] = g.boundsCenter[1] = g.boundsCenter[2] = 0;
  g.boundsHalf[0] = 10;
  g.boundsHalf[1] = 0.01f;
  g.boundsHalf[2] = 10;
  return g;
}

// A 4-unit box of two elements (its top and the rest), with a colour
// layer, a prebuilt vertex block, a plain part table whose third part has
// no material (it takes the last element's), a declaration and a cell
// tree of one leaf holding every triangle (version 47).
inline Geometry DemoBox() {
  Geometry g;
  for (int i = 0; i < 8; ++i) {
    g.points.push_back((i & 1) ? 2.0f : -2.0f);
    g.points.push_back((i & 4) ? 4.0f : 0.0f);
    g.points.push_back((i & 2) ? 2.0f : -2.0f);
  }
  // Corner i: x by bit 0, z by bit 1, y (up) by bit 2.
  Element top;
  top.material = 1;
  top.name = "top";
  top.triangles = {Tri(4, 6, 7), Tri(4, 7, 5)};
  Element sides;
  sides.material = 2;
  sides.name = "sides";
  sides.triangles = {Tri(0, 5, 1), Tri(0, 4, 5), Tri(1, 7, 3), Tri(1, 5, 7), Tri(3, 6, 2), Tri(3, 7, 6),
                     Tri(2, 4, 0), Tri(2, 6, 4), Tri(0, 3, 2), Tri(0, 1, 3)};
  g.elements = {top, sides};
  ColorLayer layer;
  layer.hasIndex = true;
  layer.index = 1;
  for (uint32_t i = 0; i < 8; ++i) layer.colors.push_back(0xFF000000u | (i * 0x20u));
  layer.weight = 1.0f;
  g.layers = {layer};
  VertexBlock vb;
  vb.data.resize(g.points.size() * 4);
  std::memcpy(vb.data.data(), g.points.data(), vb.data.size());
  g.vertexBlock = vb;
  PartTable p;
  p.version = 6;
  p.ranges = {Range{6, 0, 1, 0}, Range{30, 6, 2, 1}, Range{0, 36, 0xFFFFFFFFu, 2}};
  Chunk c;
  for (const Element& e : g.elements)
    for (const Triangle& t : e.triangles)
      for (uint16_t x : t.points) c.indices.push_back(x);
  p.chunks = {c};
  g.partTable = p;
  g.declaration = 0x1;
  g.vertexFormat = 0x1;
  for (uint16_t i = 0; i < 8; ++i) g.remap.push_back(i);
  g.boundsCenter[1] = 2;
  g.boundsHalf[0] = g.boundsHalf[1] = g.boundsHalf[2] = 2;
  CellTree tree;
  tree.min[0] = -2;
  tree.min[1] = 0;
  tree.min[2] = -2;
  tree.max[0] = 2;
  tree.max[1] = 4;
  tree.max[2] = 2;
  Cell root;
  root.lists = {CellList{0, {0, 1}}, CellList{1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  tree.cells = {root};
  g.cellTree = tree;
  return g;
}

}  // namespace geotest
