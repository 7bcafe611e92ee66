#pragma once
// Writes dynamics modifier files (".dyn") in memory, field by field from
// the stored layout: the body in either byte order (each shape's type and
// flags bytes never swapped), or a whole little-endian file behind the
// resource and common modifier headers.
//
//   testsupport::DynFile f{.version = 4};
//   f.shapes.push_back(testsupport::DynSphere(0.5f, {0, 0, 0.5f}));
//   std::vector<uint8_t> file = testsupport::WriteDyn(f);
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testsupport/physicsint/colmapwriter.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

struct DynShapeRecord {
  uint8_t type = 0;
  uint8_t flags = 0;
  std::array<float, 3> centre{};
  // Sphere: radius in [0]; box: minimum [0..2] and maximum [3..5];
  // ellipse: radii [0..2].
  std::array<float, 6> data{};
};

inline DynShapeRecord DynSphere(float radius, std::array<float, 3> centre, uint8_t flags = 0) {
  return {0, flags, centre, {radius, 0, 0, 0, 0, 0}};
}
inline DynShapeRecord DynBox(std::array<float, 3> lo, std::array<float, 3> hi, std::array<float, 3> centre) {
  return {1, 0, centre, {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]}};
}
inline DynShapeRecord DynEllipse(std::array<float, 3> radii, std::array<float, 3> centre) {
  return {2, 0, centre, {radii[0], radii[1], radii[2], 0, 0, 0}};
}

struct DynFile {
  uint32_t version = 4;
  uint8_t maxRec = 5;
  float wallCos = 0.5f;
  float maxStep = 0.0f;
  std::vector<DynShapeRecord> shapes;
  uint32_t upwardClamp = 0;
  uint32_t modifierFlags = 0x3;
};

inline uint32_t DynTypeKey() { return TypeKey("DYN"); }

inline void WriteDynBody(ByteSink& s, const DynFile& f) {
  const auto f32 = [&](float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    s.U32(w);
  };
  const auto vec = [&](const float* v) { f32(v[0]), f32(v[1]), f32(v[2]); };
  if (f.version >= 1) s.U32(0xA5A5A5A5u);
  s.U8(f.maxRec).Fill(16);
  f32(f.wallCos);
  if (f.version >= 2) f32(f.maxStep);
  s.Fill(8);
  // Versions 0 to 2 hold exactly one shape.
  const size_t count = f.version <= 2 ? 1 : f.shapes.size();
  if (f.version >= 3) s.U32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count && i < f.shapes.size(); ++i) {
    const DynShapeRecord& r = f.shapes[i];
    s.U8(r.type).U8(r.flags);
    if (r.type == 0) {
      f32(r.data[0]);
      vec(r.centre.data());
      s.Fill(4);
    } else if (r.type == 1) {
      vec(&r.data[0]);
      vec(&r.data[3]);
      vec(r.centre.data());
      s.Fill(4);
    } else if (r.type == 2) {
      vec(&r.data[0]);
      vec(r.centre.data());
      s.Fill(4);
    }
  }
  if (f.version >= 4) s.U32(f.upwardClamp);
}

inline std::vector<uint8_t> WriteDyn(const DynFile& f) {
  ResourceFileWriter w(DynTypeKey(), f.version);
  w.U32(0xC0DEC0DEu).U16(2).U32(f.modifierFlags).U16(21).U16(0).U32(0);
  ByteSink body;
  WriteDynBody(body, f);
  w.Bytes(body.Bytes().data(), body.Size());
  return w.Build();
}

}  // namespace testsupport
