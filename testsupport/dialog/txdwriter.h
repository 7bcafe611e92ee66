#pragma once
// Writes dialog files (".txd", versions 2 to 10) in memory, in either byte
// order, with knobs for damaged files (declared counts beyond the bytes).
#include <cstdint>
#include <optional>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

struct TxdEntry {
  uint32_t id = 0;
  uint32_t localKey = 0;  // stored from version 8
  uint32_t flags = 0;
  uint8_t category = 0;
  float cooldown = 0.0f;
  uint32_t texts[4] = {};
  std::vector<uint32_t> enables, disables, children;
  std::vector<uint32_t> alternatives;  // stored from version 6
  uint16_t user0 = 0, user1 = 0;       // stored from version 5
  // Script data block (version 9 on): chunk id and bytes.
  uint32_t scriptChunk = 0x5C41;
  std::vector<uint8_t> scriptData;
  // A declared script data size that differs from the bytes.
  std::optional<uint32_t> declaredScriptSize;
  std::optional<uint8_t> declaredChildCount;
};

struct TxdFile {
  uint32_t version = 10;
  bool bigEndian = false;
  std::vector<TxdEntry> entries;
  uint32_t trailingWords = 0;  // below version 7
  std::optional<uint32_t> declaredCount;
  std::optional<uint32_t> declaredTrailing;
  bool emptyPayload = false;
};

// The size of a stored embedded script instance: list key, 64-byte name,
// object key, modifier index and a 30-word stock without version marker.
inline constexpr uint32_t kTxdInstanceBytes = 4 + 64 + 4 + 4 + 30 * 4;

inline std::vector<uint8_t> WriteTxd(const TxdFile& f) {
  ResourceFileWriter w(TypeKey("TXD_"), f.version, f.bigEndian);
  if (f.emptyPayload) return w.Build();
  const uint32_t v = f.version;
  if (v <= 6) w.U32(v);
  w.U32(f.declaredCount.value_or(static_cast<uint32_t>(f.entries.size())));
  if (v < 7) w.U32(f.declaredTrailing.value_or(f.trailingWords));
  const uint8_t zero[kTxdInstanceBytes] = {};
  for (const TxdEntry& e : f.entries) {
    w.U32(e.id);
    if (v >= 8) w.U32(e.localKey);
    w.U32(e.flags);
    const uint8_t counts[5] = {e.category, static_cast<uint8_t>(e.enables.size()),
                               static_cast<uint8_t>(e.disables.size()),
                               e.declaredChildCount.value_or(static_cast<uint8_t>(e.children.size())),
                               static_cast<uint8_t>(e.alternatives.size())};
    w.Bytes(counts, v >= 6 ? 5 : 4);
    w.F32(e.cooldown);
    for (uint32_t t : e.texts) {
      w.U32(t);
      if (v < 7) w.U32(0xDDDDDDDDu);
    }
    for (uint32_t id : e.enables) w.U32(id);
    for (uint32_t id : e.disables) w.U32(id);
    for (uint32_t id : e.children) w.U32(id);
    if (v >= 6) {
      for (uint32_t id : e.alternatives) w.U32(id);
      if (v < 7 && (e.flags & 0x2000)) w.U32(0);
    }
    w.Bytes(zero, 64);
    if (v >= 6) w.Bytes(zero, 8);
    if (v < 10) {
      for (int i = 0; i < 19; ++i) w.U32(0xEEEEEEEEu);
      if (v >= 4) {
        w.Bytes(zero, kTxdInstanceBytes);
        w.Bytes(zero, kTxdInstanceBytes);
      }
    }
    if (v >= 5) w.U16(e.user0).U16(e.user1);
    if (v >= 9) {
      w.U32(e.scriptChunk).U32(e.declaredScriptSize.value_or(static_cast<uint32_t>(e.scriptData.size())));
      if (!e.scriptData.empty()) w.Bytes(e.scriptData.data(), e.scriptData.size());
    }
  }
  if (v <= 3) w.U32(0);
  if (v < 7)
    for (uint32_t i = 0; i < f.trailingWords; ++i) w.U32(0x77777777u);
  return w.Build();
}

}  // namespace testsupport
