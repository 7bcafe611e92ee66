#pragma once
// Sound item records (written by testsupport/sound/bankwriters.h) and a reader that parses a whole resource
// (header, payload, reference table) the way the descriptor loader does,
// with the stream swapping when the payload was written big-endian.
#include <cstdint>
#include <vector>

#include "kernel/big/fileheader.h"
#include "kernel/math/tables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "slib/sounddescriptor.h"
#include "testsupport/sound/bankwriters.h"

namespace slibtest {

using BankWriter = soundwriters::RecordWriter;
using soundwriters::EndItem;
using soundwriters::ItemFile;
using soundwriters::NewBankRecord;

// Reads a descriptor's record from a whole resource file.
inline bool ReadResource(slib::SoundDescriptor& d, const BankWriter& w) {
  std::vector<uint8_t> bytes = w.Build();
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, w.IsBigEndian());
  big::FileHeader header;
  if (header.Read(reader) == 0) return false;
  return d.Read(reader, header);
}

// Every truncation and every single-byte change of a record must be
// refused or read without touching memory outside the data; Make gives a
// fresh descriptor each time.
template <class Make>
void FuzzResource(const BankWriter& w, Make make) {
  const std::vector<uint8_t> payload = w.Payload();
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    BankWriter t(testsupport::TypeKey("SND_"), 1, w.IsBigEndian());
    t.Bytes(payload.data(), cut);
    auto d = make();
    EXPECT_FALSE(ReadResource(*d, t)) << "cut at " << cut;
  }
  for (size_t at = 0; at < payload.size(); ++at)
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      std::vector<uint8_t> damaged = payload;
      damaged[at] = value;
      BankWriter t(testsupport::TypeKey("SND_"), 1, w.IsBigEndian());
      t.Bytes(damaged.data(), damaged.size());
      auto d = make();
      ReadResource(*d, t);  // either answer; the sanitizers watch the reads
    }
}

// Fills the shared random table with an even spread of values in [0, 1)
// for a test, and puts the table back afterwards.
struct ScopedRandomTable {
  ScopedRandomTable() {
    for (uint32_t i = 0; i < mth::kRandomTableSize; ++i) {
      saved[i] = mth::g_RandomTable[i];
      const double v = static_cast<double>(i) * 0.6180339887498949;
      mth::g_RandomTable[i] = static_cast<float>(v - static_cast<double>(static_cast<uint64_t>(v)));
    }
  }
  ~ScopedRandomTable() {
    for (uint32_t i = 0; i < mth::kRandomTableSize; ++i) mth::g_RandomTable[i] = saved[i];
  }
  ScopedRandomTable(const ScopedRandomTable&) = delete;
  ScopedRandomTable& operator=(const ScopedRandomTable&) = delete;
  float saved[mth::kRandomTableSize];
};

}  // namespace slibtest
