#pragma once
// Helpers of the mesh tests: grid meshes as record descriptions, loading and
// saving records through the byte-form serializer, and a log recorder.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sextan/core/log.h"
#include "sextan/core/memory.h"
#include "sextan/navmesh/navmesh.h"
#include "testsupport/nav/navbyteserializer.h"
#include "testsupport/nav/navmeshrecordwriter.h"
#include "testsupport/nav/navmodifierwriter.h"

namespace Sextan::testing {

struct MeshDeleter {
  void operator()(NavMesh* mesh) const { Delete(mesh); }
};
using MeshPtr = std::unique_ptr<NavMesh, MeshDeleter>;

inline MeshPtr NewMesh() { return MeshPtr(New<NavMesh>(MemNavMesh, "NavMesh")); }

// nx x ny unit cells of the given size in the plane z = height, two
// counter-clockwise triangles per cell: (a, b, c) and (a, c, d).
inline testsupport::NavRecordMesh GridMesh(int nx, int ny, float size = 1.0f, uint64_t id = 0x1000,
                                           float height = 0.0f) {
  return testsupport::NavGridRecord(nx, ny, size, 0.0f, 0.0f, height, id);
}

// Reads one record (version word first); null when the mesh refused it.
inline MeshPtr LoadMesh(const std::vector<uint8_t>& bytes, bool swap = false) {
  testsupport::NavByteSerializer reader(bytes, swap);
  uint32_t version = 0;
  reader.Serialize(version);
  MeshPtr mesh = NewMesh();
  mesh->m_Version = version;
  if (!mesh->Serialize(reader)) return nullptr;
  return mesh;
}

inline MeshPtr LoadRecord(const testsupport::NavRecordMesh& m, uint32_t version = 137, bool bigEndian = false) {
  return LoadMesh(testsupport::NavMeshRecordWriter(bigEndian).Write(m, version), bigEndian);
}

// A mesh that keeps border records, read from a record and registered with
// the (fake) mesh services, with bounds and its border partitioner.
template <class Services>
MeshPtr LoadBorderMesh(Services& services, testsupport::NavRecordMesh m) {
  m.borderTracking = true;
  MeshPtr mesh = LoadRecord(m);
  if (!mesh) return mesh;
  services.Register(*mesh);
  mesh->SetLocalBounds(mesh->ComputeLocalBounds());
  mesh->BuildBorderPartitioner();
  return mesh;
}

// Writes the mesh as today's record, version word first.
inline std::vector<uint8_t> SaveMesh(NavMesh& mesh, bool swap = false) {
  testsupport::NavByteSerializer writer(swap);
  uint32_t version = NavMeshVersion;
  writer.Serialize(version);
  mesh.Serialize(writer);
  return writer.Bytes();
}

// Records the library's messages while it lives.
class LogRecorder {
 public:
  LogRecorder() {
    Messages().clear();
    SetLogHandler([](uint32_t code, const char* text) { Messages().push_back({code, text}); });
  }
  ~LogRecorder() { SetLogHandler(nullptr); }
  struct Message {
    uint32_t code;
    std::string text;
  };
  static std::vector<Message>& Messages() {
    static std::vector<Message> messages;
    return messages;
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const Message& m : Messages()) codes.push_back(m.code);
    return codes;
  }
};

}  // namespace Sextan::testing
