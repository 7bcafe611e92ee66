// The wave file reader: a RIFF "WAVE" file behind the resource header,
// with the engine's streaming chunk. It fills the wave data record with
// the format, the cues and their labels and the place of the sample data,
// and creates the decoder; the samples themselves are read later.
#include <algorithm>
#include <cstring>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "slib/engine.h"
#include "slib/sampledecoder.h"
#include "slib/soundheaders.h"
#include "slib/wavedata.h"

namespace slib {

namespace {

// The first character takes the lowest byte, which is how a little-endian 32-bit read sees the
// four letters: "RIFF" (52 49 46 46) becomes 0x46464952. The array of five is four letters and the
// terminator. The casts through uint8_t keep a character above 127 from spreading its sign bit.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return uint32_t{static_cast<uint8_t>(text[0])} | uint32_t{static_cast<uint8_t>(text[1])} << 8 |
         uint32_t{static_cast<uint8_t>(text[2])} << 16 | uint32_t{static_cast<uint8_t>(text[3])} << 24;
}

constexpr uint32_t kRiff = FourCC("RIFF"), kWave = FourCC("WAVE"), kFmt = FourCC("fmt "), kZorq = FourCC("Zorq"),
                   kFact = FourCC("fact"), kCue = FourCC("cue "), kList = FourCC("LIST"), kAdtl = FourCC("adtl"),
                   kLabl = FourCC("labl"), kLtxt = FourCC("ltxt"), kData = FourCC("data");

// Compared between chunks, not inside them: one chunk may carry the count past the limit, and the
// next pass of ParseWave then gives up.
constexpr uint32_t kHeaderLimit = 102400;  // bytes before the data chunk
constexpr uint32_t kLabelLimit = 1024;     // label bytes kept, terminator included
constexpr uint32_t kMaxCues = 65535;       // the sorted order holds 16-bit indices
// Id, position and 16 skipped bytes: 4 + 4 + 16.
constexpr uint32_t kCueBytes = 24;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The same seven values as kSubFormats. A new format belongs in both lists if plain and extensible
// files are both to carry it.
constexpr uint16_t kAcceptedTags[] = {1, 0x166, 0x3157, 0x5050, 0x5051, 0x5052, 0x5053};
// Sub-formats of extensible files, in the order they are compared.
constexpr uint32_t kSubFormats[] = {1, 0x3157, 0x5050, 0x5052, 0x166, 0x5051, 0x5053};
// With data2 == 0 and data3 == 0x10 this is the fixed part of the media sub-type GUIDs; only their
// first 32 bits name the format.
constexpr uint8_t kMediaSubtypeTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads fields and counts every byte consumed since the RIFF header.
class ChunkCursor {
 public:
  explicit ChunkCursor(StreamReader& reader) : m_Reader(reader) {}
  bool U32(uint32_t& v) { return Take(m_Reader.Read32(&v, "Field"), 4); }
  bool U16(uint16_t& v) { return Take(m_Reader.ReadU16(&v, "Field"), 2); }
  bool Bytes(void* out, uint32_t n) { return Take(m_Reader.GetStream()->Read(out, n), n); }
  // The stream takes a signed distance, so larger counts are refused rather than turned negative.
  // Zero succeeds without touching the stream, which lets callers pass "size minus what was read"
  // as it is.
  bool Skip(uint32_t n) {
    if (n == 0) return true;
    if (n > INT32_MAX || !m_Reader.GetStream()->Skip(static_cast<int32_t>(n))) return false;
    m_Count += n;
    return true;
  }
  // Starts at 0 at the first byte ParseWave reads, right after the resource header. It serves both
  // for the even alignment of chunks and as the offset of the sample data.
  uint32_t Count() const { return m_Count; }

 private:
  // A short read leaves the count behind the stream; that is harmless because a failed field ends
  // the whole parse.
  bool Take(uint32_t got, uint32_t wanted) {
    if (got != wanted) return false;
    m_Count += wanted;
    return true;
  }
  StreamReader& m_Reader;
  uint32_t m_Count = 0;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Up to four letters become the name code, then up to four digits right
// after them the number.
void ParseLabel(const char* label, CueRecord& cue) {
  uint32_t i = 0;
  cue.nameCode = 0;
  for (; i < 4 && IsLetter(label[i]); ++i) {
    char c = label[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The first letter sits in the lowest byte and case is folded: "Ab12" gives 0x61 | 0x62 << 8 =
    // 0x6261.
    cue.nameCode |= uint32_t{static_cast<uint8_t>(c)} << (8 * i);
  }
  cue.number = 0;
  // Goes on where the letters stopped, so "Ab12" gives 12, while "abcde1" gives 0 because its
  // fifth character is no digit. The label must be terminated: the zero byte is what stops both
  // loops early.
  for (uint32_t k = 0; k < 4 && IsDigit(label[i + k]); ++k) cue.number = cue.number * 10 + (label[i + k] - '0');
}

// On duplicate ids the first record wins. Before a cue chunk was read the count is 0 and nothing
// is found, so labels and texts must come after their cues.
CueRecord* FindCue(WaveData* wave, uint32_t id) {
  for (uint32_t i = 0; i < wave->cueCount; ++i)
    if (wave->cues[i].id == id) return &wave->cues[i];
  return nullptr;
}

// A chunk too short for the three words is skipped whole, and versions above 1 leave the record as
// it was. "used" must match the bytes read, or the next chunk header would be read from the wrong
// place: version 1 with 20 bytes reads 16 and skips 4.
bool ReadZorq(ChunkCursor& in, WaveData* wave, uint32_t size) {
  uint32_t version = 0, unused = 0, flags = 0, fourth = 0;
  if (size < 12) return in.Skip(size);
  if (!in.U32(version) || !in.U32(unused) || !in.U32(flags)) return false;
  uint32_t used = 12;
  if (version <= 1) {
    if (version == 1 && size >= 16) {
      if (!in.U32(fourth)) return false;
      used = 16;
      wave->streamingBlock[3] = fourth;
    }
    wave->streamingBlock[2] = flags;
  }
  return in.Skip(size - used);
}

// The first 14 bytes are tag 2, channels 2, rate 4 and 6 skipped. Fields go straight into the
// record, so after a failure it is partly filled and ParseWave reports 0.
bool ReadFormat(ChunkCursor& in, WaveData* wave, uint32_t size) {
  if (size < 14) return false;
  uint16_t tag = 0;
  uint8_t skipped[6];
  if (!in.U16(tag) || !in.U16(wave->channels) || !in.U32(wave->sampleRate) || !in.Bytes(skipped, 6)) return false;
  if (wave->channels > 1) wave->flags |= WaveData::kMultiChannel;
  uint32_t used = 14;
  // The real format is in the sub-type here. The extra fields take 2 + 2 + 2 + 4 + 16 = 26 bytes,
  // which brings the 14 already read to 40.
  if (tag == kFormatExtensible) {
    uint16_t bits, extra, valid, data2, data3;
    uint32_t data1;
    uint8_t data4[8];
    if (size < 40) return false;
    if (!in.U16(bits) || !in.U16(extra) || !in.U16(valid) || !in.U32(wave->channelMask) || !in.U32(data1) ||
        !in.U16(data2) || !in.U16(data3) || !in.Bytes(data4, 8))
      return false;
    used = 40;
    if (data2 != 0 || data3 != 0x10 || std::memcmp(data4, kMediaSubtypeTail, 8) != 0) return false;
    if (std::find(std::begin(kSubFormats), std::end(kSubFormats), data1) == std::end(kSubFormats)) return false;
    // The largest accepted sub-format is 0x5053, so the cut to 16 bits loses nothing. From here on
    // both kinds of file look alike.
    tag = static_cast<uint16_t>(data1);
  } else if (std::find(std::begin(kAcceptedTags), std::end(kAcceptedTags), tag) == std::end(kAcceptedTags)) {
    return false;
  }
  wave->formatTag = tag;
  return in.Skip(size - used);
}

bool ReadCues(ChunkCursor& in, WaveData* wave, uint32_t size) {
  uint32_t count = 0;
  if (size < 4 || !in.U32(count)) return false;
  // The count must fit the chunk and the 16-bit sorted order.
  if (count > kMaxCues || uint64_t{count} * kCueBytes > size - 4) return false;
  // A second cue chunk replaces the first. The count goes to 0 with the array and is set again
  // only once the new array exists, so it never speaks of records that are not there.
  mem::GetAllocator()->Free(wave->cues);
  wave->cues = nullptr;
  wave->cueCount = 0;
  if (count) {
    wave->cues = static_cast<CueRecord*>(mem::GetAllocator()->Alloc(sizeof(CueRecord) * count));
    if (!wave->cues) return false;
    // A cue that gets no label keeps name code 0 and number 0.
    std::memset(wave->cues, 0, sizeof(CueRecord) * count);
  }
  wave->cueCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t skipped[4];
    if (!in.U32(wave->cues[i].id) || !in.U32(wave->cues[i].position) || !in.Bytes(skipped, sizeof(skipped)))
      return false;
  }
  return in.Skip(size - 4 - count * kCueBytes);
}

// A label for an unknown cue fails the whole file, not just the label.
bool ReadLabel(ChunkCursor& in, WaveData* wave, uint32_t size) {
  uint32_t id = 0;
  if (size < 4 || !in.U32(id)) return false;
  CueRecord* cue = FindCue(wave, id);
  if (!cue) return false;
  cue->nameCode = 0;
  cue->number = 0;
  // A longer label is cut: only its start names the cue.
  char label[kLabelLimit + 1] = {};
  // A chunk of 2004 bytes holds a label of 2000: 1024 are read, 976 skipped, and the terminator
  // then replaces the last byte kept.
  const uint32_t n = std::min(size - 4, kLabelLimit);
  if (!in.Bytes(label, n)) return false;
  label[kLabelLimit - 1] = 0;
  ParseLabel(label, *cue);
  return in.Skip(size - 4 - n);
}

// The text itself is not kept; the chunk is only checked to belong to a known cue.
bool ReadText(ChunkCursor& in, WaveData* wave, uint32_t size) {
  uint32_t id = 0;
  if (size < 4 || !in.U32(id) || !FindCue(wave, id)) return false;
  return in.Skip(size - 4);
}

// The sample count must be known before the data chunk, where the decoded size may be computed
// from it, as the Vorbis decoder does.
bool ReadFact(ChunkCursor& in, WaveData* wave, uint32_t size) {
  if (size < 8) return in.Skip(size);
  uint32_t unused = 0;
  if (!in.U32(wave->sampleCount) || !in.U32(unused)) return false;
  return in.Skip(size - 8);
}

// Sorts indices and leaves the records in file order: positions 900, 100, 500 give the order 1, 2,
// 0. Cues at the same position come in no fixed order.
bool BuildCueOrder(WaveData* wave) {
  if (!wave->cueCount) return true;
  wave->cueOrder = static_cast<uint16_t*>(mem::GetAllocator()->Alloc(sizeof(uint16_t) * wave->cueCount));
  if (!wave->cueOrder) return false;
  for (uint32_t i = 0; i < wave->cueCount; ++i) wave->cueOrder[i] = static_cast<uint16_t>(i);
  const CueRecord* cues = wave->cues;
  std::sort(wave->cueOrder, wave->cueOrder + wave->cueCount,
            [cues](uint16_t a, uint16_t b) { return cues[a].position < cues[b].position; });
  return true;
}

// Ends the parse. The offset is taken before the decoder reads its own header, since those bytes
// go past the cursor uncounted; the Vorbis decoder moves the offset over them in FinishHeader. A
// payloadSize of 0 means that the size is not known.
bool ReadData(ChunkCursor& in, StreamReader& reader, WaveData* wave, uint32_t size, uint32_t payloadSize) {
  wave->dataSize = size;
  wave->dataOffset = in.Count();
  // The data must lie inside the resource (a header copy ends before it:
  // the file is checked when it is opened).
  if (payloadSize && uint64_t{wave->dataOffset} + size > payloadSize) return false;
  wave->reader.file.SetKey(wave->sourceKey);
  SampleDecoder* decoder = SampleDecoder::Create(wave->formatTag, wave);
  if (!decoder) return false;
  if (!decoder->ReadHeader(reader)) {
    // The record does not own the decoder yet. Once it is stored there, the record's destructor
    // deletes it.
    mem::Delete(decoder);
    return false;
  }
  wave->decoder = decoder;
  if (!BuildCueOrder(wave)) return false;
  // Must run before the decoded size is asked for: it may still correct the place and size of the
  // data.
  decoder->FinishHeader();
  wave->decodedSize = decoder->GetDecodedSize();
  return true;
}

}  // namespace

// Returns 1 once the data chunk was accepted, else 0. Until the format chunk is read, only the
// RIFF header, "Zorq" and the format count; a cue or fact chunk that comes earlier is skipped like
// an unknown one.
uint32_t ParseWave(WaveData* wave, StreamReader& reader, uint32_t payloadSize) {
  if (!wave || !reader.GetStream()) return 0;
  ChunkCursor in(reader);
  bool formatRead = false;
  for (;;) {
    // Chunks start at even offsets: a chunk of 13 bytes whose header starts at 20 ends at 41, and
    // one padding byte leads to 42.
    if ((in.Count() & 1) && !in.Skip(1)) return 0;
    if (in.Count() > kHeaderLimit) return 0;
    uint32_t id = 0, size = 0;
    if (!in.U32(id) || !in.U32(size)) return 0;
    bool ok = true;
    if (!formatRead) {
      if (id == kRiff) {
        // The form type follows; the chunks inside are read in turn.
        uint32_t form = 0;
        ok = in.U32(form) && form == kWave;
      } else if (id == kZorq) {
        ok = ReadZorq(in, wave, size);
      } else if (id == kFmt) {
        ok = ReadFormat(in, wave, size);
        formatRead = true;
      } else {
        ok = in.Skip(size);
      }
    } else if (id == kData) {
      return ReadData(in, reader, wave, size, payloadSize) ? 1 : 0;
    } else if (id == kFact) {
      ok = ReadFact(in, wave, size);
    } else if (id == kCue) {
      ok = ReadCues(in, wave, size);
    } else if (id == kList) {
      // An "adtl" list is entered: its sub-chunks follow as chunks.
      uint32_t type = 0;
      if (size < 4) {
        ok = in.Skip(size);
      } else {
        // For "adtl" only the type is consumed, so the loop meets its labels next; other lists are
        // skipped to their end.
        ok = in.U32(type) && (type == kAdtl || in.Skip(size - 4));
      }
    } else if (id == kLabl) {
      ok = ReadLabel(in, wave, size);
    } else if (id == kLtxt) {
      ok = ReadText(in, wave, size);
    } else {
      ok = in.Skip(size);
    }
    if (!ok) return 0;
  }
}

uint32_t LoadWaveData(WaveData* wave, big::Key resourceKey, big::Key headerKey) {
  if (!wave) return 0;
  // Set before parsing, because the data chunk hands this key to the file that the samples are
  // read from later.
  wave->sourceKey = resourceKey;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  SoundHeaders* headers = g_Engine ? g_Engine->GetSoundHeaders() : nullptr;
  if (headers && headers->Find(headerKey, &bytes, &size)) {
    // The copy holds the resource header and everything before the data.
    if (size < big::FileHeader::kSize) return 0;
    MemoryStream copy(const_cast<uint8_t*>(bytes), size);
    StreamReader reader(&copy, false);
    // Both ways start the parse right after the resource header, so the data offset means the same
    // for a copy and a file.
    copy.Seek(big::FileHeader::kSize);
    return ParseWave(wave, reader, 0);
  }
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(resourceKey, &stream, 1) || !stream) return 0;
  StreamReader reader(stream, false);
  uint32_t result = 0;
  {
    big::FileHeader header(true);
    if (header.Read(reader) != 0) {
      const uint32_t payload = stream->GetSize() - big::FileHeader::kSize;
      result = ParseWave(wave, reader, payload);
    }
  }
  // Closed on success too: the samples are read later through the record's own reader.
  files->CloseFile(stream);
  return result;
}

}  // namespace slib
