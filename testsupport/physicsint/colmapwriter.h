#pragma once
// Writes collision map files (".coi") and their legacy navigation block in
// memory, field by field from the stored layouts. The block writer takes
// either byte order; the colmap file itself is little-endian.
//
//   testsupport::ColmapFile f{.version = 26, .geometryKey = 0x10};
//   f.nav.units = 1;
//   std::vector<uint8_t> file = testsupport::WriteColmap(f);
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

// Bytes in one byte order.
class ByteSink {
 public:
  explicit ByteSink(bool bigEndian = false) : m_BigEndian(bigEndian) {}
  ByteSink& U8(uint8_t v) {
    m_Bytes.push_back(v);
    return *this;
  }
  ByteSink& U16(uint16_t v) { return Put(v, 2); }
  ByteSink& U32(uint32_t v) { return Put(v, 4); }
  ByteSink& Vec() { return U32(0x3F800000u).U32(0x40000000u).U32(0x40400000u); }
  ByteSink& Fill(size_t n) {
    m_Bytes.insert(m_Bytes.end(), n, 0x5A);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
  size_t Size() const { return m_Bytes.size(); }

 private:
  ByteSink& Put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) m_Bytes.push_back(static_cast<uint8_t>(v >> (8 * (m_BigEndian ? n - 1 - i : i))));
    return *this;
  }
  std::vector<uint8_t> m_Bytes;
  bool m_BigEndian;
};

// The shape of a navigation block: every unit, box and zone alike.
struct LegacyNavShape {
  uint16_t units = 0;
  uint32_t boxes = 2;          // Q3 boxes (0: no boxes, no tree)
  uint16_t boxItems = 2;
  uint16_t gridRows = 2, gridColumns = 3;  // every other cell present
  uint16_t items = 2, itemPoints = 3;
  uint16_t nodes = 2, nodeListEntries = 1;
  uint16_t links = 2, linkCells = 3;
  uint16_t zones = 2, zoneIndices = 3;
  uint16_t rowTable = 16;      // version 24 only
};

// The tree: a root with a first child (tag 1), a further tag 2 and a second
// child that itself has a first child.
inline void WriteNavTree(ByteSink& s) {
  s.U32(0).U32(1);            // root: box 0, tag 1
  s.U32(1).U32(0);            //   first child: box 1, ends
  s.U32(2);                   // root's further tag: 2
  s.U32(1).U32(1);            //   second child: box 1, tag 1
  s.U32(0).U32(7);            //     its first child ends
  s.U32(0);                   //   its further tag ends it
  s.U32(0xDEAD);              // the word after the root's second child
}

inline void WriteLegacyNavBlock(ByteSink& s, uint32_t v, const LegacyNavShape& n) {
  if (v < 4 || v > 26) return;
  if (v >= 16) s.Fill(4);
  s.U16(n.units);
  if (n.units > 0) {
    s.U32(n.boxes);
    if (n.boxes > 0) {
      for (uint32_t b = 0; b < n.boxes; ++b) {
        s.U16(n.boxItems).Vec().Vec();
        for (uint16_t i = 0; i < n.boxItems; ++i) s.U16(i).U16(1);
        if (v < 20) s.U16(1).U16(9).U16(2).U16(9).U16(9);
      }
      WriteNavTree(s);
    }
    for (uint16_t u = 0; u < n.units; ++u) {
      s.U16(u).Fill(32);
      if (v >= 5) s.Fill(32);
      s.U32(0x3C000000u).U32(5);
      s.U32(n.gridRows);
      for (uint16_t r = 0; r < n.gridRows; ++r) {
        s.U32(n.gridColumns);
        for (uint16_t c = 0; c < n.gridColumns; ++c) {
          const bool present = (r + c) % 2 == 0;
          s.U8(present ? 1 : 0);
          if (!present) continue;
          s.U16(2).U16(0).U16(1).U16(1).U16(2);
          if (v >= 5) s.U16(1).U16(1).U16(3);
          s.U16(3).U16(0).U16(1).U16(0);
        }
      }
      s.U16(n.items);
      for (uint16_t i = 0; i < n.items; ++i) {
        if (v >= 5) s.U32(i & 1);
        if (v >= 6) s.U16(4);
        s.U16(n.itemPoints);
        for (uint16_t k = 0; k < n.itemPoints; ++k) s.U16(k);
        for (uint16_t k = 0; k < n.itemPoints; ++k) s.U32(k);
        for (uint16_t k = 0; k < n.itemPoints; ++k) s.Vec();
        if (v < 19) s.U16(2).U16(0).U16(0);
        if (v < 22) s.U16(1).U32(0);
      }
      s.U16(n.nodes);
      for (uint16_t i = 0; i < n.nodes; ++i) {
        s.U16(0).U16(0).U32(0);
        if (v < 8) {
          s.U16(1).Fill(12).U16(2).Fill(24);
        } else if (v != 21) {
          for (int list = 0; list < 2; ++list) {
            s.U16(n.nodeListEntries);
            for (uint16_t e = 0; e < n.nodeListEntries; ++e) s.U16(0).U16(1).U32(2);
          }
        }
      }
      s.U16(n.links);
      for (uint16_t i = 0; i < n.links; ++i) {
        s.U16(0).U16(1).U32(0).U32(0);
        if (v < 7) s.Fill(32);
        s.U16(n.linkCells);
        for (uint16_t k = 0; k < n.linkCells; ++k) s.U32(k);
        for (uint16_t k = 1; k < n.linkCells; ++k) s.Vec();
        if (v >= 5) s.U16(1).U16(0);
      }
    }
  }
  if (v >= 14) {
    s.U16(n.zones);
    for (uint16_t z = 0; z < n.zones; ++z) {
      s.U16(z).U16(n.zoneIndices).Vec().Vec();
      if (v == 14) s.U32(0);
      for (uint16_t i = 0; i < n.zoneIndices; ++i) s.U16(i);
    }
  }
  if (v == 24) {
    s.U16(n.rowTable);
    for (uint32_t w = 0; w < uint32_t{n.rowTable} * (n.rowTable / 16 + 1); ++w) s.U32(w);
  }
}

struct ColmapFile {
  uint32_t version = 27;
  uint32_t modifierFlags = 0x40003;
  uint16_t id = 0;
  uint32_t geometryKey = 0;
  uint32_t gameMaterialsKey = 0;
  uint32_t soundMaterialsKey = 0;
  uint16_t type = 0;
  uint32_t crossable = 0;
  LegacyNavShape nav;
};

inline uint32_t ColmapTypeKey() { return TypeKey("COB"); }

inline std::vector<uint8_t> WriteColmap(const ColmapFile& f) {
  ResourceFileWriter w(ColmapTypeKey(), f.version);
  w.U32(0xC0DEC0DEu).U16(2).U32(f.modifierFlags).U16(20).U16(f.id).U32(0);
  const uint32_t v = f.version;
  if (v >= 1 && v <= 26) w.U32(0xA5A5A5A5u);
  w.U32(f.geometryKey).U32(f.gameMaterialsKey);
  if (v >= 3) w.U32(f.soundMaterialsKey);
  if (v >= 2) {
    w.U16(f.type);
    if (v <= 26) w.U16(0xA5A5);
  }
  if (v >= 26) w.U32(f.crossable);
  ByteSink nav;
  WriteLegacyNavBlock(nav, v, f.nav);
  w.Bytes(nav.Bytes().data(), nav.Size());
  return w.Build();
}

}  // namespace testsupport
