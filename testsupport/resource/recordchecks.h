#pragma once
// Checks shared by the tests of every record reader: payload bytes in either
// byte order with a swapping reader over them, a check that a reader refuses
// every truncation of a record, and a pass over damaged copies of it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace restest {

// Both byte orders of every fixture.
inline constexpr bool kByteOrders[] = {false, true};

// Bytes of a record, written in one byte order, and a swapping reader over
// them (the reader swaps exactly when the bytes are big-endian).
struct Bytes {
  explicit Bytes(bool bigEndian) : writer(0, 0, bigEndian) {}
  testsupport::ResourceFileWriter writer;
  std::vector<uint8_t> data;

  testsupport::ResourceFileWriter& W() { return writer; }
  // Freezes the bytes written so far.
  std::vector<uint8_t>& Take() {
    data = writer.Payload();
    return data;
  }
};

struct Reading {
  Reading(std::vector<uint8_t>& bytes, bool swap, size_t length)
      : stream(bytes.data(), static_cast<uint32_t>(length)), reader(&stream, swap) {}
  explicit Reading(std::vector<uint8_t>& bytes, bool swap) : Reading(bytes, swap, bytes.size()) {}
  uint32_t Consumed() const { return stream.Tell(); }
  MemoryStream stream;
  StreamReader reader;
};

// Runs read on every proper prefix of the bytes: each must be refused.
inline void ExpectEveryTruncationRefused(std::vector<uint8_t>& bytes, bool swap,
                                         const std::function<bool(StreamReader&)>& read) {
  for (size_t length = 0; length < bytes.size(); ++length) {
    Reading r(bytes, swap, length);
    EXPECT_FALSE(read(r.reader)) << "accepted a record cut after " << length << " of " << bytes.size() << " bytes";
  }
}

// Flips bytes of a record with a fixed pattern; every result must either
// be read or be refused, never read out of bounds (the sanitizers watch).
inline void ReadDamagedVariants(const std::vector<uint8_t>& bytes, bool swap,
                                const std::function<void(StreamReader&)>& read) {
  uint32_t state = 0x2545F491u;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int k = 0; k < 3 && !damaged.empty(); ++k) {
      state = state * 1664525u + 1013904223u;
      damaged[(state >> 8) % damaged.size()] = static_cast<uint8_t>(state >> 24);
    }
    Reading r(damaged, swap);
    read(r.reader);
  }
}

}  // namespace restest
