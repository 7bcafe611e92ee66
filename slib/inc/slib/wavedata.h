#pragma once
// The wave data record: one per wave file of a bank (kind-10 descriptor).
// The wave file reader fills its format, cues and data place; its decoder
// turns the encoded data into 16-bit PCM; its stream reader fetches encoded
// bytes from a prefetched head when the cache published one and from the
// file behind it. The resident load decodes the whole file into one
// buffer; streamed players read decoded blocks.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "kernel/big/key.h"
#include "slib/deferredrelease.h"
#include "slib/soundfile.h"

namespace slib {

class SampleDecoder;
struct PrefetchEntry;

// The encoded bytes of one wave file: the prefetched head (published by
// the prefetch cache under its publication mutex), then the file.
struct WaveStreamReader {
  PrefetchEntry* prefetch = nullptr;
  uint32_t size = 0;  // payload bytes of the file
  SoundFile file;
  // Resets the file and the size.
  void Close() {
    file.Reset();
    size = 0;
  }
};

struct CueRecord {
  uint32_t id;
  uint32_t position;  // samples
  uint32_t nameCode;  // up to four lower-case letters, first in the low byte
  uint32_t number;
};

struct WaveData : public Deferrable {
  // Bits of flags.
  static constexpr uint32_t kMultiChannel = 0x1;
  static constexpr uint32_t kResidentInterleaved = 0x2;
  // Load states.
  static constexpr uint32_t kNotLoaded = 0;
  static constexpr uint32_t kLoaded = 1;
  static constexpr uint32_t kLoadFailed = 4;

  WaveData() = default;
  ~WaveData() override;

  // Free only while no player and no streaming pass holds the record.
  uint32_t IsReleasable() override { return m_Users.load(std::memory_order_acquire) == 0 ? 1u : 0u; }
  void AddUser() { m_Users.fetch_add(1, std::memory_order_acq_rel); }
  void RemoveUser() { m_Users.fetch_sub(1, std::memory_order_acq_rel); }
  uint32_t GetUsers() const { return m_Users.load(std::memory_order_acquire); }

  bool IsStreamed() const { return (streamingBlock[2] & 1) != 0; }
  // Plane size of the resident buffer: decoded bytes per channel rounded
  // up to 64.
  uint32_t GetPlaneSize() const;

  // Allocates the resident buffer for the decoder's decoded size.
  int16_t* AllocateResident();
  // Decodes the whole file once; the buffer (null without one) and, in
  // outSize, the decoded size when loaded else 0.
  int16_t* LoadResident(uint32_t* outSize, uint32_t interleaved);
  // A decoded block for a streamed player; 0 when the file cannot be read.
  uint32_t ReadDecodedBlock(void* destination, uint32_t position, uint32_t count, uint32_t prefetchedOnly,
                            uint32_t planar, uint32_t stride);
  // Encoded bytes at a payload offset: the prefetched head, then (unless
  // prefetchedOnly) the file; the bytes obtained.
  uint32_t ReadSource(void* destination, uint32_t offset, uint32_t count, bool prefetchedOnly);
  // The file is open and holds the data chunk whole.
  bool OpenFile();

  WaveStreamReader reader;
  // One file read at a time: the streaming thread and the main thread read
  // a streamed record's file.
  std::mutex fileMutex;
  SampleDecoder* decoder = nullptr;
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t channelMask = 0;
  uint32_t cueCount = 0;
  CueRecord* cues = nullptr;
  uint16_t* cueOrder = nullptr;
  uint32_t dataSize = 0;
  uint32_t dataOffset = 0;
  uint32_t flags = 0;
  uint32_t streamingBlock[4] = {1, 16, 0x7F, 0};
  big::Key sourceKey = big::InvalidKey;
  uint32_t sampleCount = 0;  // per channel
  uint32_t decodedSize = 0;  // all channels
  const int16_t* residentData = nullptr;
  uint32_t residentBytes = 0;
  uint32_t loadState = kNotLoaded;
  // Set under fileMutex once a read of the file came back short: the log
  // says it once, not at every pass of a stream that meets the damage.
  bool readFailureLogged = false;

 private:
  std::atomic<uint32_t> m_Users{0};
};

// Reads a wave file resource (or its copy in the sound headers) into the
// record and creates its decoder: 1 parsed, 0 refused.
uint32_t LoadWaveData(WaveData* wave, big::Key resourceKey, big::Key headerKey);
// The parser over a stream positioned at the RIFF header; payloadSize is
// the bytes the resource holds from there (0 when unknown: a header copy).
uint32_t ParseWave(WaveData* wave, StreamReader& reader, uint32_t payloadSize);

}  // namespace slib
