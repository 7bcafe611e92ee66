#pragma once
// Navigation-mesh streams as the navigation bridge loads them: a 16-bit
// mesh count and a 16-bit stream version, then each mesh's record (version
// word first) in the same byte order. Header only.
#include <cstdint>
#include <vector>

#include "sextan/navmesh/navmesh.h"
#include "testsupport/nav/navmodifierwriter.h"

namespace testsupport {

inline std::vector<uint8_t> WriteNavStream(const std::vector<NavRecordMesh>& meshes, uint16_t streamVersion,
                                           bool bigEndian = false) {
  return WriteNavMeshStream(meshes, streamVersion, bigEndian, Sextan::NavMeshVersion);
}

}  // namespace testsupport
