#pragma once
// Records of the mixer's bank data (group definitions, sends, inserts,
// mixes and micro sets, written by testsupport/sound/bankwriters.h) and a
// stream over a payload for the readers.
#include <cstdint>
#include <vector>

#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/sound/bankwriters.h"

namespace slibtest {

using RecordWriter = soundwriters::RecordWriter;
using soundwriters::FixtureInsert;
using soundwriters::GroupDefinition;
using soundwriters::kNoSend;
using soundwriters::MicroDefinition;
using soundwriters::MicroEnd;
using soundwriters::MicroHeader;
using soundwriters::MixEnd;
using soundwriters::MixGroup;
using soundwriters::MixHeader;
using soundwriters::NewRecord;
using soundwriters::SendV2;
using soundwriters::U8;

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

}  // namespace slibtest
