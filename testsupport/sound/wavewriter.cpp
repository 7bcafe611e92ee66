/*
 * Builds RIFF sound files in memory, along with audio payloads and the samples a decoder should
 * give for them. The chunk methods append to one byte buffer in call order, through small helpers
 * that apply the chosen byte order. Nothing already written is revised, so a chunk's size must be
 * known before its bytes go in. The free functions work in pairs: AdpcmFrame packs what
 * AdpcmExpected decodes, and a stream from EncodeVorbisMono can go both to VorbisData for the file
 * and to DecodeVorbisReference for the expected samples.
 */
#include "testsupport/sound/wavewriter.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "testsupport/resource/resourcefilewriter.h"

namespace soundtest {

void WaveFileWriter::U32(uint32_t v) {
  // 0x11223344 is stored as 44 33 22 11, or as 11 22 33 44 when swapped.
  for (int i = 0; i < 4; ++i) m_Bytes.push_back(static_cast<uint8_t>(v >> (m_Swapped ? 8 * (3 - i) : 8 * i)));
}

void WaveFileWriter::U16(uint16_t v) {
  for (int i = 0; i < 2; ++i) m_Bytes.push_back(static_cast<uint8_t>(v >> (m_Swapped ? 8 * (1 - i) : 8 * i)));
}

// Chunk ids are 32-bit values: swapped files store them reversed.
void WaveFileWriter::Id(const char* id) {
  // The first character becomes the lowest byte, so U32 writes "RIFF" in reading order in a plain
  // file and as "FFIR" in a swapped one.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(id[i])} << (8 * i);
  U32(v);
}

void WaveFileWriter::Raw(const std::vector<uint8_t>& bytes) { m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end()); }

void WaveFileWriter::Pad() {
  if (m_Bytes.size() & 1) m_Bytes.push_back(0);
}

WaveFileWriter& WaveFileWriter::Riff(const char* form) {
  Id("RIFF");
  // The size stays zero: later chunks don't update it, and Build passes it on as it is.
  U32(0);
  Id(form);
  return *this;
}

WaveFileWriter& WaveFileWriter::Zorq(uint32_t version, uint32_t flags, uint32_t fourth) {
  Id("Zorq");
  // The size must match the words below: three make 12 bytes, and version 1 adds the fourth for
  // 16.
  U32(version == 1 ? 16 : 12);
  U32(version);
  U32(0);
  U32(flags);
  if (version == 1) U32(fourth);
  return *this;
}

// Sample size is fixed at 16 bits whatever the tag, so two channels at 48000 give a block align of
// 4 and 192000 bytes per second.
WaveFileWriter& WaveFileWriter::Format(uint16_t tag, uint16_t channels, uint32_t rate) {
  Id("fmt ");
  U32(16);
  U16(tag);
  U16(channels);
  U32(rate);
  U32(rate * channels * 2);
  U16(static_cast<uint16_t>(channels * 2));
  U16(16);
  return *this;
}

WaveFileWriter& WaveFileWriter::FormatExtensible(uint32_t subFormat, uint16_t channels, uint32_t rate,
                                                 uint32_t channelMask, bool standardGuid) {
  Id("fmt ");
  // 40 is the 16 plain bytes, the 2-byte extension size and the 22 bytes it announces: 2 for valid
  // bits, 4 for the channel mask and 16 for the GUID.
  U32(40);
  U16(0xFFFE);
  U16(channels);
  U32(rate);
  U32(rate * channels * 2);
  U16(static_cast<uint16_t>(channels * 2));
  U16(16);
  U16(22);
  U16(16);
  U32(channelMask);
  // The GUID's first three parts are numbers and follow the file's byte order; its last eight
  // bytes are a plain array and go in unswapped. Clearing standardGuid changes just one byte of
  // that tail.
  U32(subFormat);
  U16(0);
  U16(0x10);
  Raw({0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, static_cast<uint8_t>(standardGuid ? 0x9B : 0x9C), 0x71});
  return *this;
}

WaveFileWriter& WaveFileWriter::Fact(uint32_t samples) {
  Id("fact");
  U32(8);
  U32(samples);
  U32(0);
  return *this;
}

WaveFileWriter& WaveFileWriter::Cues(const std::vector<std::pair<uint32_t, uint32_t>>& cues, int64_t declaredCount) {
  Id("cue ");
  // Each cue point takes six 32-bit fields, 24 bytes, after the 4-byte count. The chunk size
  // follows the real list even when declaredCount differs, so a reader can still find the next
  // chunk.
  U32(static_cast<uint32_t>(4 + 24 * cues.size()));
  U32(declaredCount >= 0 ? static_cast<uint32_t>(declaredCount) : static_cast<uint32_t>(cues.size()));
  for (const auto& [id, position] : cues) {
    U32(id);
    U32(position);
    Id("data");
    U32(0);
    U32(0);
    U32(position);
  }
  return *this;
}

WaveFileWriter& WaveFileWriter::Labels(const std::vector<std::pair<uint32_t, std::string>>& labels,
                                       const std::vector<uint32_t>& textIds) {
  // The list is built in its own writer because its size has to be written ahead of its content.
  // It must share m_Swapped, since Raw later copies the bytes without reordering them.
  WaveFileWriter list(m_Swapped);
  list.Id("adtl");
  for (const auto& [id, text] : labels) {
    list.Id("labl");
    // The size counts the id, the text and its terminator but not the pad byte. "ab" gives 4 + 2 +
    // 1 = 7, and Pad then adds one byte to keep the next entry on an even offset.
    list.U32(static_cast<uint32_t>(4 + text.size() + 1));
    list.U32(id);
    list.m_Bytes.insert(list.m_Bytes.end(), text.begin(), text.end());
    list.m_Bytes.push_back(0);
    list.Pad();
  }
  for (uint32_t id : textIds) {
    list.Id("ltxt");
    // 20 bytes: the id, one more word and 12 filler bytes.
    list.U32(20);
    list.U32(id);
    list.U32(100);
    list.Raw(std::vector<uint8_t>(12, 'x'));
  }
  Id("LIST");
  U32(static_cast<uint32_t>(list.m_Bytes.size()));
  Raw(list.m_Bytes);
  return *this;
}

WaveFileWriter& WaveFileWriter::Chunk(const char* id, const std::vector<uint8_t>& payload) {
  Id(id);
  U32(static_cast<uint32_t>(payload.size()));
  Raw(payload);
  Pad();
  return *this;
}

WaveFileWriter& WaveFileWriter::Data(const std::vector<uint8_t>& payload, int64_t declaredSize) {
  Id("data");
  // The payload is written whole whatever size is declared, so a test can announce more or fewer
  // bytes than follow. Zero counts as a declared size; only a negative value selects the real one.
  U32(declaredSize >= 0 ? static_cast<uint32_t>(declaredSize) : static_cast<uint32_t>(payload.size()));
  Raw(payload);
  return *this;
}

std::vector<uint8_t> WaveFileWriter::Build() const {
  return testsupport::ResourceFileWriter(0, 0).Bytes(m_Bytes.data(), m_Bytes.size()).Build();
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) {
    // Going through uint16_t keeps the bit pattern of negative samples: -2 is 0xFFFE and gives FE,
    // FF.
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s)));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

std::vector<uint8_t> AdpcmFrame(uint8_t predictor, uint8_t shift, const int8_t (&nibbles)[14]) {
  std::vector<uint8_t> frame(8);
  frame[0] = static_cast<uint8_t>(predictor << 4 | (shift & 0xF));
  for (int i = 0; i < 14; ++i) {
    const uint8_t n = static_cast<uint8_t>(nibbles[i]) & 0xF;
    // Even samples take the high half of a byte and odd ones the low half, so nibbles 0 and 1
    // share byte 1. Masking keeps the two's complement low bits: -1 becomes 0xF.
    frame[1 + i / 2] |= (i & 1) ? n : static_cast<uint8_t>(n << 4);
  }
  return frame;
}

std::vector<int16_t> AdpcmExpected(const std::vector<std::vector<uint8_t>>& frames) {
  static const int kPairs[8][2] = {{1195, -787},  {1929, -289}, {2466, -1307}, {3216, -1343},
                                   {2125, -1372}, {2434, -521}, {2806, -1286}, {3046, -1035}};
  std::vector<int16_t> out;
  int h1 = 0, h2 = 0;
  for (const auto& f : frames) {
    // The predictor must be 0 to 7, as it picks a row of kPairs.
    const int p = f[0] >> 4, scale = 1 << (f[0] & 0xF);
    for (int i = 0; i < 14; ++i) {
      int n = (i & 1) ? (f[1 + i / 2] & 0xF) : (f[1 + i / 2] >> 4);
      // Sign-extends the 4-bit value: 15 becomes -1 and 8 becomes -8.
      if (n >= 8) n -= 16;
      // The coefficients are in units of 1/2048, so the nibble term is scaled alike, and 1024
      // rounds before the shift. With predictor 0, shift 3 and no history, nibble 1 gives 17408 >>
      // 11 = 8; a following nibble 0 gives (1195 * 8 + 1024) >> 11 = 5.
      long long s = (static_cast<long long>(kPairs[p][0]) * h1 + static_cast<long long>(kPairs[p][1]) * h2 +
                     static_cast<long long>(n) * scale * 2048 + 1024) >>
                    11;
      // Clamp before storing the history, because later samples are predicted from the clamped
      // value.
      s = std::min<long long>(32767, std::max<long long>(-32768, s));
      h2 = h1;
      h1 = static_cast<int>(s);
      out.push_back(static_cast<int16_t>(s));
    }
  }
  return out;
}

std::vector<uint8_t> EncodeVorbisMono(const std::vector<int16_t>& samples, uint32_t rate) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 1, static_cast<long>(rate), 0.4f) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet header, comments, codes;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codes);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codes);
  ogg_page og;
  auto emit = [&](const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  while (ogg_stream_flush(&os, &og)) emit(og);
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    const size_t chunk = std::min<size_t>(1024, samples.size() - done);
    if (chunk == 0) {
      // Writing zero samples tells the encoder that the input has ended, which lets it release its
      // last blocks and mark the final packet.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(chunk));
      for (size_t i = 0; i < chunk; ++i) buffer[0][i] = samples[done + i] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(chunk));
      done += chunk;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          emit(og);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
    // Ends the loop even if no page carried the end mark, after writing out whatever the stream
    // still holds.
    if (chunk == 0 && !eos) {
      while (ogg_stream_flush(&os, &og)) emit(og);
      eos = true;
    }
  }
  // The block and DSP state refer to vi, so vi is cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

std::vector<uint8_t> VorbisTrackLayout(const std::vector<std::vector<uint8_t>>& tracks, uint32_t blockSize) {
  const uint32_t n = static_cast<uint32_t>(tracks.size());
  size_t rows = 0;
  // The longest track sets the row count, and shorter tracks leave zeros in their remaining
  // blocks. blockSize must not be zero.
  for (const auto& t : tracks) rows = std::max(rows, (t.size() + blockSize - 1) / blockSize);
  std::vector<uint8_t> out(4 + 4 * n + rows * n * blockSize, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, blockSize);
  for (uint32_t i = 0; i < n; ++i) put(4 + 4 * i, static_cast<uint32_t>(tracks[i].size()));
  for (uint32_t i = 0; i < n; ++i)
    for (size_t b = 0; b < tracks[i].size(); ++b) {
      const size_t k = b / blockSize;
      // Tracks of 5 and 3 bytes with blocks of 4 give two rows and 28 bytes in all; byte 4 of
      // track 0 lands at 12 + (1 * 2 + 0) * 4 = 20.
      out[4 + 4 * n + (k * n + i) * blockSize + b % blockSize] = tracks[i][b];
    }
  return out;
}

std::vector<uint8_t> VorbisData(const std::vector<std::vector<uint8_t>>& tracks, uint32_t blockSize,
                                uint32_t version) {
  // Little-endian like the layout's own words, whatever byte order the surrounding file uses.
  std::vector<uint8_t> out = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                              static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
  const std::vector<uint8_t> layout = VorbisTrackLayout(tracks, blockSize);
  out.insert(out.end(), layout.begin(), layout.end());
  return out;
}

namespace {
struct MemorySource {
  const std::vector<uint8_t>* bytes;
  size_t position;
};
size_t MemRead(void* out, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemorySource*>(source);
  // Like fread, hands over whole elements only: with 10 bytes left and a size of 4 it copies 8 and
  // returns 2. At the end it returns 0, which vorbisfile takes as end of file.
  const size_t n = std::min(size * count, s->bytes->size() - s->position) / size * size;
  std::memcpy(out, s->bytes->data() + s->position, n);
  s->position += n;
  return n / size;
}
}  // namespace

std::vector<int16_t> DecodeVorbisReference(const std::vector<uint8_t>& ogg) {
  std::vector<int16_t> out;
  MemorySource source{&ogg, 0};
  OggVorbis_File vf;
  // Without a seek callback vorbisfile reads the stream strictly forward, and without a close
  // callback the caller's bytes stay untouched.
  const ov_callbacks callbacks{&MemRead, nullptr, nullptr, nullptr};
  if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0) return out;
  char buffer[4096];
  int bitstream = 0;
  for (;;) {
    const long got = ov_read(&vf, buffer, sizeof(buffer), 0, 2, 1, &bitstream);
    // A hole is a gap in the data, and decoding can go on after it. Other negative results end the
    // loop and keep the samples decoded so far.
    if (got == OV_HOLE) continue;
    if (got <= 0) break;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(got) / 2);
    std::memcpy(out.data() + at, buffer, static_cast<size_t>(got));
  }
  ov_clear(&vf);
  return out;
}

std::vector<int16_t> TestTone(uint32_t samples, uint32_t seed) {
  std::vector<int16_t> out(samples);
  const double f1 = 220.0 + 37.0 * seed, f2 = 1250.0 + 91.0 * seed;
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = i / 48000.0;
    // The amplitudes add up to 13000, well inside 16 bits. Seed 0 gives 220 and 1250 Hz and seed 1
    // gives 257 and 1341 Hz, reckoned at 48000 samples per second.
    out[i] = static_cast<int16_t>(9000.0 * std::sin(6.283185307179586 * f1 * t) +
                                  4000.0 * std::sin(6.283185307179586 * f2 * t + seed));
  }
  return out;
}

}  // namespace soundtest
