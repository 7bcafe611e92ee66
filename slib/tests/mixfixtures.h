#pragma once
// Records of the mixer's bank data written by hand in either byte order:
// group definitions, sends, inserts, effect streams, mixes and micro sets,
// and a stream over a payload for the readers.
#include <cstdint>
#include <vector>

#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace slibtest {

using RecordWriter = testsupport::ResourceFileWriter;

inline RecordWriter NewRecord(bool bigEndian) { return RecordWriter(testsupport::TypeKey("SMX_"), 1, bigEndian); }

// A reader over a payload, swapping when it was written big-endian.
struct PayloadReader {
  explicit PayloadReader(const RecordWriter& w)
      : bytes(w.Payload()),
        stream(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size())),
        reader(&stream, w.IsBigEndian()) {}
  std::vector<uint8_t> bytes;
  MemoryStream stream;
  StreamReader reader;
  big::FileHeader header;
};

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

}  // namespace slibtest
