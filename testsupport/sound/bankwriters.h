#pragma once
// Records of the sound engine's bank data, written field by field in
// either byte order: sound items ("SND_"), the mixer's group definitions,
// sends, mixes and micro sets ("SMX_"), sound kits ("SNK") and the bank
// resources they name ("SNB_"). The sound tests and the demo data use them.
#include <cstdint>
#include <utility>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace soundwriters {

using RecordWriter = testsupport::ResourceFileWriter;

// ---- sound items ----

inline RecordWriter NewBankRecord(bool bigEndian) { return RecordWriter(testsupport::TypeKey("SND_"), 1, bigEndian); }

// The end of a sound item record: tag 0, the 8 skipped bytes and the
// dropped fields of versions 13 to 16.
inline void EndItem(RecordWriter& w, uint32_t version) {
  w.U16(0).U32(0).U32(0);
  if (version >= 13 && version <= 16) {
    const uint8_t two[2] = {0, 0};
    w.U16(0).Bytes(two, 2);
  }
  if (version == 15 || version == 16) w.U32(0);
}

// A file entry (tag 1, or 23) with a current-format index word.
inline void ItemFile(RecordWriter& w, uint32_t index, float blank, float chance, float volume = 0.0f,
                     uint32_t flags = 0, uint16_t tag = 1) {
  w.U16(tag).U32(0x10000u | index).F32(blank).F32(chance).F32(0.0f).F32(0.0f).F32(volume).U32(flags);
}

// ---- configuration records ----

// A switch-variables record (descriptor kind 8, version 1): per variable
// its id and allowed values (definition version 1, names of 'v').
struct SwitchVariable {
  uint16_t id = 0;
  std::vector<uint8_t> values;
};
inline RecordWriter SwitchVariablesRecord(const std::vector<SwitchVariable>& variables) {
  RecordWriter w = NewBankRecord(false);
  const std::vector<uint8_t> name(64, 'v');
  w.U32(1).U16(static_cast<uint16_t>(variables.size()));
  for (const SwitchVariable& v : variables) {
    const uint8_t count = static_cast<uint8_t>(v.values.size());
    w.U32(1).U16(v.id).U32(0).Bytes(&count, 1).Bytes(name.data(), name.size()).U32(0);
    for (uint8_t value : v.values) w.Bytes(&value, 1).Bytes(name.data(), name.size());
  }
  w.U32(0);
  return w;
}

// A clustering record (descriptor kind 11, version 1): the switch variable
// whose values are the rows, the capacity (elements and clusters), the
// position tolerance, then per row its value and levels, each with its
// enter and leave thresholds; each level's sound (a descriptor of the given
// kind) is a reference entry, in row and level order.
struct ClusterLevel {
  uint32_t enter = 0;
  uint32_t leave = 0;
  uint32_t sound = 0;
};
struct ClusterRow {
  uint32_t value = 0;
  std::vector<ClusterLevel> levels;
};
inline RecordWriter ClusterRecord(uint16_t variable, uint32_t capacity, float tolerance,
                                  const std::vector<ClusterRow>& rows, uint32_t soundKind = 3) {
  RecordWriter w = NewBankRecord(false);
  w.U32(1).U32(variable).U32(capacity).F32(tolerance).U32(static_cast<uint32_t>(rows.size()));
  for (const ClusterRow& row : rows) {
    w.U32(row.value).U32(static_cast<uint32_t>(row.levels.size()));
    for (const ClusterLevel& level : row.levels) w.U32(level.enter).U32(level.leave);
  }
  for (const ClusterRow& row : rows)
    for (const ClusterLevel& level : row.levels) w.AddRef(level.sound, 0, soundKind);
  return w;
}

// ---- mixer records ----

inline RecordWriter NewRecord(bool bigEndian) { return RecordWriter(testsupport::TypeKey("SMX_"), 1, bigEndian); }

inline void U8(RecordWriter& w, uint8_t v) { w.Bytes(&v, 1); }

// A send record of version 2: version, flags, level, curve key.
inline void SendV2(RecordWriter& w, uint32_t flags, int32_t level) { w.U32(2).U32(flags).I32(level).U32(0); }

struct FixtureInsert {
  uint32_t slot;
  uint32_t value;  // low-pass cut-off; unused by the others
};

// A group definition of version 1: inserts of slots 0 to 3 (pan and
// distance flagged off, low-pass with its cut-off, effect with an empty
// stream), sends of version 2 where sendLevels differ from the absent
// marker, then the flags.
constexpr int32_t kNoSend = 0x7FFFFFFF;
inline void GroupDefinition(RecordWriter& w, uint32_t id, int32_t output, int32_t level,
                            const std::vector<FixtureInsert>& inserts = {},
                            const std::vector<int32_t>& sendLevels = {}, uint32_t flags = 0,
                            const std::vector<uint32_t>& sendFlags = {}) {
  w.U32(1).U32(id).I32(output).I32(level).U32(static_cast<uint32_t>(inserts.size()));
  for (const FixtureInsert& i : inserts) {
    w.U32(i.slot);
    switch (i.slot) {
      case 1: w.U32(1).U32(i.value); break;
      case 3: w.U32(0).U32(0xFFFFFFFF); break;
      default: w.U32(0); break;
    }
  }
  for (uint32_t s = 0; s < 4; ++s) {
    const bool present = s < sendLevels.size() && sendLevels[s] != kNoSend;
    w.U32(present ? 1 : 0);
    if (present) SendV2(w, s < sendFlags.size() ? sendFlags[s] : 0, sendLevels[s]);
  }
  w.U32(flags);
}

// A mix header: group count and version as two 16-bit values.
inline void MixHeader(RecordWriter& w, uint16_t groups, uint16_t version) { w.U16(groups).U16(version); }
inline void MixGroup(RecordWriter& w, uint32_t index) { w.U32(8).U32(index); }
inline void MixEnd(RecordWriter& w) { w.U32(0xFFFFFFFF); }

// A micro definition of version 0x1008 without inserts.
inline void MicroDefinition(RecordWriter& w, uint32_t index, int32_t level, uint32_t flags = 0,
                            float cosInside = 0.5f, float cosOutside = 0.5f, int32_t physicalOutput = 0) {
  w.U32(0x10000).U32(index).I32(level).F32(cosInside).F32(cosOutside).F32(cosInside).F32(cosOutside);
  w.U32(flags).I32(physicalOutput).U32(0);
}
inline void MicroHeader(RecordWriter& w, uint16_t count, uint16_t version) {
  w.U32(uint32_t{version} << 16 | count);
}
inline void MicroEnd(RecordWriter& w) { w.U32(0x10005); }

// ---- sound kits and their banks ----

// The world's modifier kind of sound kits.
inline constexpr uint16_t kSoundKitKind = 22;

// The modifier header flag that applies the kit by default (its player
// then steps with the owner).
inline constexpr uint32_t kKitAppliedByDefault = 0x1;

// The resource header of a kit record and the modifier header (marker
// form) of the given version and flags.
inline RecordWriter NewKitRecord(uint16_t version, uint32_t flags = 0) {
  RecordWriter w(testsupport::TypeKey("SNK"), 1);
  w.U32(0xC0DEC0DE).U16(version);
  if (version == 3) w.U16(0);
  w.U32(flags).U16(kSoundKitKind).U16(0).U32(0);
  return w;
}

// A bank resource naming the given descriptor keys (of that descriptor
// kind each), the word after the header and one 128-byte block per entry.
inline std::vector<uint8_t> BankResource(const std::vector<uint32_t>& keys, uint32_t word = 0, uint32_t kind = 4) {
  RecordWriter w(testsupport::TypeKey("SNB_"), 0);
  w.U32(word);
  const std::vector<uint8_t> block(128, 0xAB);
  for (uint32_t key : keys) {
    w.AddRef(key, 0, kind);
    w.Bytes(block.data(), block.size());
  }
  return w.Build();
}

// A bank resource whose entries name descriptors of kinds of their own:
// {key, descriptor kind} each.
inline std::vector<uint8_t> MixedBankResource(const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                                              uint32_t word = 0) {
  RecordWriter w(testsupport::TypeKey("SNB_"), 0);
  w.U32(word);
  const std::vector<uint8_t> block(128, 0xAB);
  for (const auto& [key, kind] : entries) {
    w.AddRef(key, 0, kind);
    w.Bytes(block.data(), block.size());
  }
  return w.Build();
}

}  // namespace soundwriters
