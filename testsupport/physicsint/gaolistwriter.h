#pragma once
// Object-list resources ("GOL_"): a resource header and one 12-byte
// reference per member, {key, state, word} with the member's group id in
// the low 16 bits of the word (at byte 8).
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/big/key.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

inline std::vector<uint8_t> WriteGaoList(const std::vector<std::pair<big::Key, uint32_t>>& members) {
  ResourceFileWriter w(TypeKey("GOL_"), 1);
  for (const auto& m : members) w.AddRef(m.first, big::Ref::kStateKeyRead, m.second);
  return w.Build();
}

}  // namespace testsupport
