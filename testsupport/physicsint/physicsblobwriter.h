#pragma once
// Writes a physics data resource in memory: the file header, then the
// payload bytes as given.
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

inline std::vector<uint8_t> WritePhysicsBlob(const std::vector<uint8_t>& payload, uint32_t version = 1) {
  ResourceFileWriter w(TypeKey("PHYD"), version);
  w.Bytes(payload.data(), payload.size());
  return w.Build();
}

}  // namespace testsupport
