#pragma once
// Writes object table shapes and shape tables as stored, field by field
// for a given version, in either byte order.
//
//   testsupport::ResourceFileWriter w(0, 0, /*bigEndian=*/true);
//   testsupport::WriteShapeTableBody(w, 9, {{{3, 7, 40}}});
#include <cmath>
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

struct ShapeLinkRecord {
  uint32_t channel = 3;
  uint32_t linkId = 0xFFFF;
  uint32_t member = 40;
};

// One stored link of a version: a quarter turn about z and (10, 20, 30)
// for versions 5 to 8, the matrix 1..16 from version 9.
inline void WriteShapeLink(ResourceFileWriter& w, uint32_t v, const ShapeLinkRecord& l) {
  w.U32(l.channel);
  if (v <= 5) w.U32(0xDEADBEEF);
  if (v == 7) w.U16(static_cast<uint16_t>(l.linkId));
  if (v >= 8) w.U32(l.linkId);
  w.U32(l.member);
  if (v >= 4 && v <= 6) w.U16(0xAAAA);
  if (v >= 9)
    for (int i = 0; i < 16; ++i) w.F32(static_cast<float>(i + 1));
  if (v >= 5 && v <= 8) {
    const float h = std::sqrt(0.5f);
    w.F32(0).F32(0).F32(h).F32(h);
    w.Vec3(10, 20, 30);
  }
}

// One stored shape: 64 unused bytes, a half word for versions 1 to 5, the
// link count and the links.
inline void WriteShape(ResourceFileWriter& w, uint32_t v, const std::vector<ShapeLinkRecord>& links) {
  for (int i = 0; i < 16; ++i) w.U32(0x11111111);
  if (v >= 1 && v <= 5) w.U16(0x2222);
  w.U32(static_cast<uint32_t>(links.size()));
  for (const ShapeLinkRecord& l : links) WriteShapeLink(w, v, l);
}

// A shape table's payload. A table of version 7 or below may carry its
// real version behind the 0xC0DE marker (marked: the header says 7).
inline void WriteShapeTableBody(ResourceFileWriter& w, uint32_t v, const std::vector<std::vector<ShapeLinkRecord>>& shapes,
                                uint16_t flags = 0, bool marked = false) {
  if (marked) w.U16(0xC0DE).U16(static_cast<uint16_t>(v));
  w.U16(static_cast<uint16_t>(shapes.size())).U16(flags);
  for (const auto& s : shapes) WriteShape(w, v, s);
}

}  // namespace testsupport
