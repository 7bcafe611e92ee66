#pragma once
// The Ogg Vorbis decoder: the engine's track layout (a block size B, one
// byte size per track, then the tracks' Ogg streams cut into blocks of B
// bytes, one track per channel) decoded through vorbisfile with in-memory
// callbacks. The allocation hooks serve the engine's own Vorbis blocks
// (track handles, work blocks): the packaged libraries allocate on the C
// heap and cannot take hooks.
#include <cstddef>
#include <cstdint>

#include "slib/sampledecoder.h"

namespace slib {

void* VorbisMalloc(size_t size);
void* VorbisCalloc(size_t count, size_t size);
void* VorbisRealloc(void* block, size_t size);
void VorbisFree(void* block);

class VorbisDecoder final : public SampleDecoder {
 public:
  static constexpr uint32_t kMaxTracks = 8;

  explicit VorbisDecoder(WaveData* owner);
  ~VorbisDecoder() override;
  uint32_t GetBlockSize() override { return 2; }
  uint32_t GetSampleCount() override;
  uint32_t GetDecodedSize() override;
  uint32_t Read(uint32_t position, void* destination, uint32_t count, uint32_t interleaved, uint32_t stride) override;
  // A version word below 2.
  bool ReadHeader(StreamReader& reader) override;
  uint32_t GetFootprint() override;
  // The version word is not Ogg data: the data starts 4 bytes later.
  void FinishHeader() override;

  bool IsOpen() const { return m_Open != 0; }
  bool HasResidentCopy() const { return m_pResident != nullptr; }

  struct Track {
    uint32_t start;   // offset of the track's first block in the data
    uint32_t size;    // bytes of the track's Ogg stream
    void* handle;     // vorbisfile handle
    int64_t seekTarget;
    uint32_t seekPending;
    uint32_t position;  // in the track's stream
    VorbisDecoder* owner;
  };

 private:
  friend struct VorbisCallbacks;
  bool Open();
  void Close();
  uint32_t Decode(void* destination, uint32_t count, uint32_t interleaved, uint32_t stride);
  // Bytes of data at an offset inside the encoded data.
  uint32_t ReadData(void* destination, uint32_t offset, uint32_t count);

  uint32_t m_BlockSize = 0;
  uint32_t m_TrackCount = 0;
  Track* m_pTracks = nullptr;
  uint32_t m_Open = 0;
  uint8_t* m_pResident = nullptr;  // the whole encoded data of a resident record, while open
  win32::HANDLE m_Lock = nullptr;
};

}  // namespace slib
