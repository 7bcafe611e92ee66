#pragma once
// Writes game-material library files in memory, field by field from the
// stored layouts: version 0 and 1 records of 156 bytes behind a skipped
// word, version 2 records of 112 bytes.
//
//   testsupport::GameMaterialRecord r{.id = 3, .crossable = 0x10};
//   std::vector<uint8_t> file = testsupport::WriteGameMaterials(2, {r});
#include <cstdint>
#include <optional>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

struct GameMaterialRecord {
  uint32_t id = 0;
  float extraValue1 = 0.0f;
  uint32_t extraValue2 = 0;
  uint32_t sound = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t crossable = 0;
  float physicsValue1 = 0.5f;
  float physicsValue2 = 0.0f;
  int32_t physicsFlags = 0;
};

inline uint32_t GameMaterialTypeKey() { return TypeKey("GMAT"); }

// A library file of the version; declaredCount replaces the stored count
// (a count the records do not back).
inline std::vector<uint8_t> WriteGameMaterials(uint32_t version, const std::vector<GameMaterialRecord>& records,
                                               std::optional<uint32_t> declaredCount = std::nullopt) {
  ResourceFileWriter w(GameMaterialTypeKey(), version);
  w.U32(declaredCount.value_or(static_cast<uint32_t>(records.size())));
  const auto fill = [&w](uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) w.Bytes("\xA5", 1);
  };
  if (version <= 1) fill(4);
  for (const GameMaterialRecord& r : records) {
    w.U32(r.id).F32(r.extraValue1).U32(r.extraValue2);
    if (version <= 1) {
      fill(8);
      w.U32(r.sound).U32(r.param1).U32(r.param2).U32(r.crossable);
      fill(8);
      w.F32(r.physicsValue1).F32(r.physicsValue2);
      fill(20);
      w.I32(r.physicsFlags);
      fill(8 + 72);
    } else {
      w.U32(r.sound).U32(r.param1).U32(r.param2).U32(r.crossable);
      w.F32(r.physicsValue1).F32(r.physicsValue2).I32(r.physicsFlags);
      fill(72);
    }
  }
  return w.Build();
}

}  // namespace testsupport
