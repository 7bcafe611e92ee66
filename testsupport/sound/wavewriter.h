#pragma once
// Wave file resources for the sound engine's tests, written in memory:
// the 32-byte resource header, then a RIFF "WAVE" file with the chunks the
// reader knows ("Zorq", "fmt " plain or extensible, "fact", "cue ",
// "LIST"/"adtl" with "labl" and "ltxt", "data") or any other. A swapped
// writer stores every 16- and 32-bit field, chunk ids included, in the
// other byte order; sample data is never swapped.
//
//   soundtest::WaveFileWriter w;
//   w.Riff().Format(1, 2, 48000).Data(soundtest::PcmBytes(samples));
//   std::vector<uint8_t> file = w.Build();
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace soundtest {

class WaveFileWriter {
 public:
  explicit WaveFileWriter(bool swapped = false) : m_Swapped(swapped) {}

  // "RIFF", a size, "WAVE".
  WaveFileWriter& Riff(const char* form = "WAVE");
  WaveFileWriter& Zorq(uint32_t version, uint32_t flags, uint32_t fourth = 0);
  // The 16-byte plain form (tag, channels, rate, bytes per second, block
  // align, bits per sample).
  WaveFileWriter& Format(uint16_t tag, uint16_t channels, uint32_t rate);
  // The 40-byte extensible form; a non-standard GUID tail when asked.
  WaveFileWriter& FormatExtensible(uint32_t subFormat, uint16_t channels, uint32_t rate, uint32_t channelMask,
                                   bool standardGuid = true);
  WaveFileWriter& Fact(uint32_t samples);
  // Cue points {id, position}; a declared count other than the list's
  // when given.
  WaveFileWriter& Cues(const std::vector<std::pair<uint32_t, uint32_t>>& cues, int64_t declaredCount = -1);
  // A "LIST" of type "adtl" with one "labl" per {id, text} (terminator
  // written) and one "ltxt" per text id.
  WaveFileWriter& Labels(const std::vector<std::pair<uint32_t, std::string>>& labels,
                         const std::vector<uint32_t>& textIds = {});
  // Any chunk with a raw payload (padded when odd).
  WaveFileWriter& Chunk(const char* id, const std::vector<uint8_t>& payload);
  // The data chunk; a declared size other than the payload's when given.
  WaveFileWriter& Data(const std::vector<uint8_t>& payload, int64_t declaredSize = -1);

  // Resource header and RIFF data.
  std::vector<uint8_t> Build() const;
  // The RIFF data alone.
  const std::vector<uint8_t>& RiffBytes() const { return m_Bytes; }

 private:
  void U32(uint32_t v);
  void U16(uint16_t v);
  void Id(const char* id);
  void Raw(const std::vector<uint8_t>& bytes);
  void Pad();

  bool m_Swapped;
  std::vector<uint8_t> m_Bytes;
};

// Little-endian 16-bit samples.
std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples);

// One channel's 8-byte DSP ADPCM frame.
std::vector<uint8_t> AdpcmFrame(uint8_t predictor, uint8_t shift, const int8_t (&nibbles)[14]);
// What a decoder must give for one channel's frames, by the frame formula
// alone (history carried from frame to frame, starting at zero).
std::vector<int16_t> AdpcmExpected(const std::vector<std::vector<uint8_t>>& frames);

// A mono Ogg Vorbis stream of the samples (libvorbisenc).
std::vector<uint8_t> EncodeVorbisMono(const std::vector<int16_t>& samples, uint32_t rate);
// The engine's track layout: block size, track sizes, then blocks of B
// bytes, block k of track i at 4 + 4N + (k x N + i) x B.
std::vector<uint8_t> VorbisTrackLayout(const std::vector<std::vector<uint8_t>>& tracks, uint32_t blockSize);
// The data chunk payload of a Vorbis wave: a version word, then the layout.
std::vector<uint8_t> VorbisData(const std::vector<std::vector<uint8_t>>& tracks, uint32_t blockSize,
                                uint32_t version = 1);

// What plain vorbisfile decodes from an Ogg stream (16-bit, little-endian).
std::vector<int16_t> DecodeVorbisReference(const std::vector<uint8_t>& ogg);

// A test signal: a sum of two sines, deterministic.
std::vector<int16_t> TestTone(uint32_t samples, uint32_t seed);

}  // namespace soundtest
