#pragma once
// Sample decoders: they turn the encoded data of a wave data record into
// 16-bit PCM. Three formats exist: plain interleaved PCM (tag 1), 4-bit DSP
// ADPCM (tag 0x5050) and Ogg Vorbis in the engine's track layout (tag
// 0x3157, one Ogg stream per channel). Reads come through the record's data
// source: from the prefetched head alone with flag kPrefetchedOnly, else
// through to the file.
#include <cstdint>

#include "win32/types.h"

class StreamReader;

namespace slib {

struct WaveData;

inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatVorbis = 0x3157;
inline constexpr uint16_t kFormatAdpcm = 0x5050;

class SampleDecoder {
 public:
  // Decoder flags.
  static constexpr uint32_t kLocked = 0x1;          // reads take the decoder's lock (Vorbis)
  static constexpr uint32_t kPrefetchedOnly = 0x4;  // never read past the prefetched head
  static constexpr uint32_t kDropSeekTable = 0x8;   // ADPCM: no seek table (resident data)

  explicit SampleDecoder(WaveData* owner) : m_pOwner(owner) {}
  SampleDecoder(const SampleDecoder&) = delete;
  SampleDecoder& operator=(const SampleDecoder&) = delete;
  virtual ~SampleDecoder() = default;

  // A decoder for the format tag, or null when there is none.
  static SampleDecoder* Create(uint16_t formatTag, WaveData* owner);

  virtual uint32_t GetBlockSize() = 0;
  virtual uint32_t GetSampleCount() = 0;
  virtual uint32_t GetDecodedSize() = 0;
  // Decodes count bytes of 16-bit PCM from a decoded byte position:
  // interleaved, or one plane per channel stride bytes apart. The bytes
  // produced (fewer when the data ends or cannot be read).
  virtual uint32_t Read(uint32_t position, void* destination, uint32_t count, uint32_t interleaved,
                        uint32_t stride) = 0;
  // Reads what the decoder needs from the start of the data chunk.
  virtual bool ReadHeader(StreamReader& reader) = 0;
  // Written only when the flags change: a streamed decoder's readers on
  // two threads set and clear nothing most of the time.
  virtual void SetFlags(uint32_t set, uint32_t clear) {
    const uint32_t flags = (m_Flags | set) & ~clear;
    if (flags != m_Flags) m_Flags = flags;
  }
  virtual uint32_t GetFootprint() = 0;
  // Stores the sample count in the owner.
  virtual void FinishHeader();

  uint32_t GetFlags() const { return m_Flags; }
  WaveData* GetOwner() const { return m_pOwner; }

 protected:
  // count bytes of encoded data at a payload offset; honours kPrefetchedOnly.
  uint32_t ReadSource(void* destination, uint32_t offset, uint32_t count);
  // Clears the owner's "buffer is interleaved" bit after a planar read.
  void MarkPlanar();

  WaveData* m_pOwner;
  uint32_t m_Flags = 0;
};

class PcmDecoder final : public SampleDecoder {
 public:
  using SampleDecoder::SampleDecoder;
  uint32_t GetBlockSize() override { return 2; }
  uint32_t GetSampleCount() override;
  uint32_t GetDecodedSize() override;
  uint32_t Read(uint32_t position, void* destination, uint32_t count, uint32_t interleaved, uint32_t stride) override;
  bool ReadHeader(StreamReader&) override { return true; }
  uint32_t GetFootprint() override { return 12; }
};

class AdpcmDecoder final : public SampleDecoder {
 public:
  static constexpr uint32_t kFrameBytes = 8;
  static constexpr uint32_t kFrameSamples = 14;
  static constexpr uint32_t kCheckpoints = 129;
  static constexpr uint32_t kMaxChannels = 8;
  static constexpr uint32_t kChunkFrames = 64;  // frames per read of encoded data

  explicit AdpcmDecoder(WaveData* owner);
  ~AdpcmDecoder() override;
  uint32_t GetBlockSize() override { return 28; }
  uint32_t GetSampleCount() override;
  uint32_t GetDecodedSize() override;
  uint32_t Read(uint32_t position, void* destination, uint32_t count, uint32_t interleaved, uint32_t stride) override;
  // Refuses channel counts the state cannot hold; builds the seek table.
  bool ReadHeader(StreamReader&) override;
  void SetFlags(uint32_t set, uint32_t clear) override;
  uint32_t GetFootprint() override;

  struct ChannelState {
    uint32_t frame;
    int16_t history1;
    int16_t history2;
  };
  static_assert(sizeof(ChannelState) == 8, "checkpoint entry size");

  // Decodes one channel's 8-byte frame into 14 samples at step-sample
  // spacing; false when the predictor index has no coefficient pair.
  static bool DecodeFrame(const uint8_t* frame, ChannelState& state, int16_t* out, uint32_t step);

 private:
  uint32_t Channels() const;
  bool Seek(uint32_t frame);
  // Reads and decodes up to count frames from the state's index on, the
  // first into output frame frameInRead (out may be null); the frames
  // decoded, fewer when the data ends, reads short or is damaged.
  uint32_t DecodeFrames(int16_t* out, uint32_t interleaved, uint32_t stride, uint32_t frameInRead, uint32_t count);
  void SaveCheckpoint();

  ChannelState m_State[kMaxChannels] = {};
  ChannelState* m_pSeekTable = nullptr;  // kCheckpoints x channels
  uint32_t m_Interval = 1;
  uint32_t m_LockEnabled = 0;
  win32::HANDLE m_Lock = nullptr;
};

// Interleaves n planes of samples (n from 2 to 8), each count samples long
// and stride samples apart, into out (sample k of plane c at k x n + c).
void Interleave(int16_t* out, const int16_t* planes, uint32_t channels, uint32_t count, uint32_t stride);
// Copies count samples of one channel out of an interleaved block.
void Deinterleave(int16_t* out, const int16_t* interleaved, uint32_t channel, uint32_t channels, uint32_t count);

}  // namespace slib
