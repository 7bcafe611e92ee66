#pragma once
// Sound bank records of the sound item and configuration kinds, written by
// hand in either byte order, and a reader that parses a whole resource
// (header, payload, reference table) the way the descriptor loader does,
// with the stream swapping when the payload was written big-endian.
#include <cstdint>
#include <vector>

#include "kernel/big/fileheader.h"
#include "kernel/math/tables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "slib/sounddescriptor.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace slibtest {

using BankWriter = testsupport::ResourceFileWriter;

inline BankWriter NewBankRecord(bool bigEndian) { return BankWriter(testsupport::TypeKey("SND_"), 1, bigEndian); }

// The end of a sound item record: tag 0, the 8 skipped bytes and the
// dropped fields of versions 13 to 16.
inline void EndItem(BankWriter& w, uint32_t version) {
  w.U16(0).U32(0).U32(0);
  if (version >= 13 && version <= 16) {
    const uint8_t two[2] = {0, 0};
    w.U16(0).Bytes(two, 2);
  }
  if (version == 15 || version == 16) w.U32(0);
}

// A file entry (tag 1, or 23) with a current-format index word.
inline void ItemFile(BankWriter& w, uint32_t index, float blank, float chance, float volume = 0.0f,
                     uint32_t flags = 0, uint16_t tag = 1) {
  w.U16(tag).U32(0x10000u | index).F32(blank).F32(chance).F32(0.0f).F32(0.0f).F32(volume).U32(flags);
}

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
