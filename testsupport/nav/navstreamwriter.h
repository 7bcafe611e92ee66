#pragma once
// Navigation-mesh streams as the navigation bridge loads them: a 16-bit
// mesh count and a 16-bit stream version, then each mesh's record (version
// word first) in the same byte order. Header only.
#include <cstdint>
#include <vector>

#include "sextan/navmesh/navmesh.h"
#include "testsupport/nav/navmeshrecordwriter.h"

namespace testsupport {

inline std::vector<uint8_t> WriteNavStream(const std::vector<NavRecordMesh>& meshes, uint16_t streamVersion,
                                           bool bigEndian = false) {
  std::vector<uint8_t> bytes;
  auto u16 = [&](uint16_t v) {
    const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
    bytes.push_back(bigEndian ? hi : lo);
    bytes.push_back(bigEndian ? lo : hi);
  };
  u16(static_cast<uint16_t>(meshes.size()));
  u16(streamVersion);
  for (const NavRecordMesh& m : meshes) {
    const std::vector<uint8_t> record = NavMeshRecordWriter(bigEndian).Write(m, Sextan::NavMeshVersion);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

}  // namespace testsupport
