#pragma once
// The stored forms of the navigation modifier kinds for tests and the demo
// data: navigation-mesh streams (a 16-bit count and version, then each
// mesh's record), the navigation modifier's payload in every version it
// has had (0 to 17, with the legacy blocks filled with a marker byte that
// no reader may take for data) and the mobile obstacle's payload. Header
// only; independent of the navigation library.
#include <cstdint>
#include <cstring>
#include <vector>

#include "testsupport/nav/navmeshrecordwriter.h"

namespace testsupport {

// The record version the navigation library writes.
inline constexpr uint32_t kNavWriterRecordVersion = 137;

// A flat grid of nx x ny squares of the given size, its first corner at
// (x0, y0, z), two counter-clockwise triangles per square.
inline NavRecordMesh NavGridRecord(int nx, int ny, float size, float x0, float y0, float z, uint64_t id) {
  NavRecordMesh m;
  m.meshId = id;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.vertices.push_back({x0 + i * size, y0 + j * size, z});
  auto at = [&](int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// Bytes in either order.
class NavPayloadWriter {
 public:
  explicit NavPayloadWriter(bool bigEndian) : mb_Big(bigEndian) {}
  NavPayloadWriter& U8(uint8_t v) {
    m_Bytes.push_back(v);
    return *this;
  }
  NavPayloadWriter& U16(uint16_t v) { return Int(v, 2); }
  NavPayloadWriter& U32(uint32_t v) { return Int(v, 4); }
  NavPayloadWriter& U64(uint64_t v) { return Int(v, 8); }
  NavPayloadWriter& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  NavPayloadWriter& Vec(const float v[3]) { return F32(v[0]).F32(v[1]).F32(v[2]); }
  NavPayloadWriter& Fill(size_t n, uint8_t byte = 0xCD) {
    m_Bytes.insert(m_Bytes.end(), n, byte);
    return *this;
  }
  NavPayloadWriter& Bytes(const std::vector<uint8_t>& b) {
    m_Bytes.insert(m_Bytes.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> m_Bytes;

 private:
  NavPayloadWriter& Int(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) m_Bytes.push_back(static_cast<uint8_t>(v >> (8 * (mb_Big ? n - 1 - i : i))));
    return *this;
  }
  bool mb_Big;
};

inline std::vector<uint8_t> WriteNavMeshStream(const std::vector<NavRecordMesh>& meshes, uint16_t streamVersion,
                                               bool bigEndian = false,
                                               uint32_t recordVersion = kNavWriterRecordVersion) {
  NavPayloadWriter w(bigEndian);
  w.U16(static_cast<uint16_t>(meshes.size())).U16(streamVersion);
  for (const NavRecordMesh& m : meshes) w.Bytes(NavMeshRecordWriter(bigEndian).Write(m, recordVersion));
  return w.m_Bytes;
}

struct NavLinkSpec {
  struct End {
    uint32_t word = 0;
    float position[3] = {};
    float position2[3] = {};
    float normal[3] = {0, 0, 1};
  };
  uint64_t id = 0;
  uint32_t kind = 0;
  uint32_t type = 1;
  uint32_t oneWay = 0;
  uint8_t layer = 0;
  End ends[2];
};

struct NavFileSpec {
  uint8_t legacyEntries = 2;  // n of the legacy block
  uint8_t legacyWords = 3;    // m of the legacy block (versions 7 and later)
  uint32_t anchorKey = 0xFFFFFFFFu;
  std::vector<NavLinkSpec> links;
  uint32_t pins = 2;
  uint32_t master = 0;
  uint8_t extraBlocks = 1;  // k (versions 14 and later)
  float timeSlice = 1.0f;
  // The mesh stream (in the payload's byte order); empty: no mesh data.
  std::vector<uint8_t> meshStream;
};

inline std::vector<uint8_t> WriteNavPayload(const NavFileSpec& s, uint16_t v, bool bigEndian = false) {
  NavPayloadWriter w(bigEndian);
  if (v <= 1) {
    w.Fill(80);
  } else if (v <= 5) {
    w.U8(s.legacyEntries);
    for (int i = 0; i < s.legacyEntries; ++i) w.Fill(4 + (v < 5 ? 100 : 0) + (v > 3 ? 4 : 0));
  } else {
    w.U8(s.legacyEntries);
    for (int i = 0; i < s.legacyEntries; ++i) {
      w.Fill(108);
      if (v > 8) w.Fill(16 + 4 + (v <= 16 ? 4 : 0) + 4);
      w.Fill(32);
      if (v > 7) w.Fill(4);
      if (v > 10) w.Fill(4);
    }
    w.Fill(20);
    if (v > 6) w.Fill(4).U8(s.legacyWords).Fill(4u * s.legacyWords).Fill(8);
    if (v > 9) w.U32(s.anchorKey);
  }
  if (v > 0) {
    w.Fill(12).U32(static_cast<uint32_t>(s.links.size()));
    for (const NavLinkSpec& l : s.links) {
      w.U64(l.id);
      if (v > 8) w.U32(l.kind);
      w.U32(l.type).U32(l.oneWay);
      if (v > 1) w.U8(l.layer);
      for (const NavLinkSpec::End& e : l.ends) {
        w.U32(e.word).Vec(e.position);
        if (v > 8) w.Vec(e.position2);
        w.Vec(e.normal);
      }
    }
  }
  if (v > 10) {
    w.U32(s.pins);
    for (uint32_t i = 0; i < s.pins; ++i) w.Fill(28);
  }
  if (v > 11) w.U32(s.master);
  if (v > 13) w.U8(s.extraBlocks).Fill(32u * s.extraBlocks);
  if (v > 2) w.F32(s.timeSlice);
  w.U32(s.meshStream.empty() ? 0 : 1).Bytes(s.meshStream);
  return w.m_Bytes;
}

struct NmobFileSpec {
  uint16_t id = 7;
  float checkInterval = 0.1f, tolerance = 0.5f, settleTime = 1.0f;
  uint32_t setting = 1;
};

inline std::vector<uint8_t> WriteNmobPayload(const NmobFileSpec& s, bool bigEndian = false) {
  NavPayloadWriter w(bigEndian);
  w.U16(s.id).F32(s.checkInterval).F32(s.tolerance).F32(s.settleTime).U32(s.setting);
  return w.m_Bytes;
}

}  // namespace testsupport
