// The wave file reader and the three decoders: bytes written by hand in
// both byte orders, samples checked against the frame formula (ADPCM) and
// against plain vorbisfile (Vorbis), and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/mem/new.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "slib/prefetchcache.h"
#include "slib/sampledecoder.h"
#include "slib/sounddescriptor.h"
#include "slib/vorbisdecoder.h"
#include "slib/wavedata.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/sound/wavewriter.h"

namespace {

constexpr big::Key kWaveFileKey = 0x7001;

// A memory stream that counts the reads made of it.
class CountingStream final : public MemoryStream {
 public:
  CountingStream(std::vector<uint8_t> bytes, uint32_t* reads) : m_Bytes(std::move(bytes)), m_pReads(reads) {
    Init(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
  }
  using MemoryStream::Read;
  uint32_t Read(void* buffer, uint32_t bytes) override {
    ++*m_pReads;
    return MemoryStream::Read(buffer, bytes);
  }

 private:
  std::vector<uint8_t> m_Bytes;
  uint32_t* m_pReads;
};

// The test file system, counting the reads made of the streams it opens.
class CountingFiles final : public restest::FakeFileSystem {
 public:
  bool OpenFile(big::Key key, ResourceStream** out, uint32_t mode) override {
    if (!FakeFileSystem::OpenFile(key, out, mode)) return false;
    auto* plain = static_cast<MemoryStream*>(*out);
    *out = new CountingStream(std::vector<uint8_t>(plain->GetData(), plain->GetData() + plain->GetSize()), &m_Reads);
    delete plain;
    return true;
  }
  uint32_t ReadCount() const { return m_Reads; }

 private:
  uint32_t m_Reads = 0;
};

// Parses a built file (header included) as the reader sees it, in either
// byte order; the file is also served under kWaveFileKey so that the
// decoder can read its data.
struct ParsedWave {
  ParsedWave(const std::vector<uint8_t>& file, bool swapped) : bytes(file) {
    files.Add(kWaveFileKey, file);
    wave.sourceKey = kWaveFileKey;
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.Seek(32);
    StreamReader reader(&stream, swapped);
    result = slib::ParseWave(&wave, reader, static_cast<uint32_t>(bytes.size() - 32));
  }
  CountingFiles files;
  std::vector<uint8_t> bytes;
  slib::WaveData wave;
  uint32_t result = 0;
};

uint32_t NameCode(const char* text) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4 && text[i]; ++i) v |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * i);
  return v;
}

std::vector<int16_t> Samples(uint32_t count, int seed) {
  std::vector<int16_t> s(count);
  for (uint32_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>((i * 37 + seed * 1001) % 20000 - 10000);
  return s;
}

std::vector<int16_t> Interleaved(const std::vector<std::vector<int16_t>>& planes) {
  std::vector<int16_t> out;
  for (size_t k = 0; k < planes[0].size(); ++k)
    for (const auto& p : planes) out.push_back(p[k]);
  return out;
}

// Two channels of ADPCM frames as the data chunk holds them (channel 0's
// 8 bytes, then channel 1's, frame after frame) and what they decode to.
// Frame f of channel c has the predictor (f + predictorStep c) % 8, the
// shift f % shifts and nibble i (f fStep + c cStep + i iStep) % 16 - 8.
struct StereoAdpcm {
  StereoAdpcm(uint32_t count, uint32_t fStep, uint32_t cStep, uint32_t iStep, uint32_t predictorStep, uint32_t shifts) {
    std::vector<std::vector<uint8_t>> frames[2];
    for (uint32_t f = 0; f < count; ++f) {
      for (uint32_t c = 0; c < 2; ++c) {
        int8_t n[14];
        for (uint32_t i = 0; i < 14; ++i) n[i] = static_cast<int8_t>(((f * fStep + c * cStep + i * iStep) % 16) - 8);
        frames[c].push_back(soundtest::AdpcmFrame(static_cast<uint8_t>((f + predictorStep * c) % 8),
                                                  static_cast<uint8_t>(f % shifts), n));
        data.insert(data.end(), frames[c].back().begin(), frames[c].back().end());
      }
    }
    expected = Interleaved({soundtest::AdpcmExpected(frames[0]), soundtest::AdpcmExpected(frames[1])});
  }
  std::vector<uint8_t> data;
  std::vector<int16_t> expected;
};

std::vector<int16_t> ReadAll(slib::WaveData& wave, uint32_t position, uint32_t bytes, uint32_t interleaved = 1,
                             uint32_t stride = 0) {
  std::vector<int16_t> out(bytes / 2 + 64, 0x5555);
  EXPECT_TRUE(wave.OpenFile());
  const uint32_t got = wave.decoder->Read(position, out.data(), bytes, interleaved, stride);
  out.resize(got / 2);
  return out;
}

class WaveFileOrderTest : public ::testing::TestWithParam<bool> {};

TEST_P(WaveFileOrderTest, ReadsFormatCuesLabelsAndTheDataPlace) {
  const bool swapped = GetParam();
  const std::vector<int16_t> pcm = Samples(2000, 1);
  soundtest::WaveFileWriter w(swapped);
  w.Chunk("junk", {1, 2, 3})  // odd: one pad byte follows
      .Riff()
      .Zorq(1, 0x40, 5)
      .Format(1, 2, 44100)
      .Fact(77)
      .Chunk("odd!", {9})
      .Cues({{1, 500}, {2, 100}, {3, 300}})
      .Labels({{1, "footstep3"}, {2, "Loop12"}, {3, "4x"}}, {2})
      .Data(soundtest::PcmBytes(pcm))
      // Behind the data nothing is read: a label for a missing cue would fail.
      .Labels({{99, "late"}});
  ParsedWave p(w.Build(), swapped);
  ASSERT_EQ(p.result, 1u);
  const slib::WaveData& wave = p.wave;
  EXPECT_EQ(wave.formatTag, 1);
  EXPECT_EQ(wave.channels, 2);
  EXPECT_EQ(wave.sampleRate, 44100u);
  EXPECT_EQ(wave.flags & slib::WaveData::kMultiChannel, slib::WaveData::kMultiChannel);
  // The streaming block of the "Zorq" chunk: flags 0x40 (resident) and the
  // fourth word of version 1.
  EXPECT_EQ(wave.streamingBlock[2], 0x40u);
  EXPECT_EQ(wave.streamingBlock[3], 5u);
  EXPECT_FALSE(wave.IsStreamed());
  ASSERT_EQ(wave.cueCount, 3u);
  EXPECT_EQ(wave.cues[0].nameCode, NameCode("foot"));  // the fifth character is a letter: no number
  EXPECT_EQ(wave.cues[0].number, 0u);
  EXPECT_EQ(wave.cues[1].nameCode, NameCode("loop"));
  EXPECT_EQ(wave.cues[1].number, 12u);
  EXPECT_EQ(wave.cues[2].nameCode, 0u);
  EXPECT_EQ(wave.cues[2].number, 4u);
  ASSERT_NE(wave.cueOrder, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(wave.cueOrder, wave.cueOrder + 3), (std::vector<uint16_t>{1, 2, 0}));
  // The data chunk's payload, counted from the RIFF data.
  EXPECT_EQ(wave.dataSize, 4000u);
  ASSERT_LT(wave.dataOffset + 4000u, p.bytes.size());
  EXPECT_EQ(std::memcmp(p.bytes.data() + 32 + wave.dataOffset, soundtest::PcmBytes(pcm).data(), 4000), 0);
  // The decoder's count replaces the "fact" count.
  EXPECT_EQ(wave.sampleCount, 1000u);
  EXPECT_EQ(wave.decodedSize, 4000u);
  EXPECT_EQ(wave.reader.file.GetKey(), kWaveFileKey);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, WaveFileOrderTest, ::testing::Values(false, true));

TEST(WaveFileTest, DefaultsStayWhenZorqFollowsTheFormatAndThereIsNoFact) {
  for (bool swapped : {false, true}) {
    soundtest::WaveFileWriter w(swapped);
    w.Riff().Format(1, 3, 48000).Zorq(0, 0x0).Data(std::vector<uint8_t>(6000));
    ParsedWave p(w.Build(), swapped);
    ASSERT_EQ(p.result, 1u);
    EXPECT_EQ(p.wave.streamingBlock[0], 1u);
    EXPECT_EQ(p.wave.streamingBlock[1], 16u);
    EXPECT_EQ(p.wave.streamingBlock[2], 0x7Fu);  // streamed
    EXPECT_TRUE(p.wave.IsStreamed());
    EXPECT_EQ(p.wave.sampleCount, 6000u / (3 * 2));
    EXPECT_EQ(p.wave.cueOrder, nullptr);
  }
}

TEST(WaveFileTest, ExtensibleFormatsMapTheirSubFormat) {
  struct Case {
    uint32_t subFormat;
    bool standard;
    uint32_t result;
  };
  // Vorbis parses on its version word; its layout is checked when it opens.
  const Case cases[] = {{1, true, 1}, {0x5050, true, 1}, {0x3157, true, 1},
                        {1, false, 0}, {0x1234, true, 0}};
  for (const Case& c : cases) {
    soundtest::WaveFileWriter w;
    w.Riff().FormatExtensible(c.subFormat, 2, 48000, 0x3, c.standard).Data(std::vector<uint8_t>(64));
    ParsedWave p(w.Build(), false);
    EXPECT_EQ(p.result, c.result) << std::hex << c.subFormat;
    if (c.result) {
      EXPECT_EQ(p.wave.formatTag, c.subFormat);
      EXPECT_EQ(p.wave.channelMask, 0x3u);
    }
  }
}

TEST(WaveFileTest, DamagedAndUnsupportedFilesAreRefused) {
  const std::vector<uint8_t> data(64, 0);
  auto base = [](soundtest::WaveFileWriter& w) -> soundtest::WaveFileWriter& {
    return w.Riff().Format(1, 1, 48000);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  {
    soundtest::WaveFileWriter w;
    w.Riff("AVI ").Format(1, 1, 48000).Data(data);
    cases.push_back({"form type", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w).Chunk("big!", std::vector<uint8_t>(102400, 0)).Data(data);
    cases.push_back({"header over 102400 bytes", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    w.Riff().Chunk("fmt ", {1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0, 0}).Data(data);
    cases.push_back({"short fmt", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    w.Riff().Format(0x55, 1, 48000).Data(data);
    cases.push_back({"unknown tag", w.Build()});
  }
  for (uint16_t tag : {uint16_t{0x166}, uint16_t{0x5051}, uint16_t{0x5052}, uint16_t{0x5053}}) {
    soundtest::WaveFileWriter w;
    w.Riff().Format(tag, 1, 48000).Data(data);
    cases.push_back({"no decoder", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w).Labels({{1, "step"}}).Data(data);
    cases.push_back({"label before any cue", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w).Cues({{1, 0}}).Labels({{2, "step"}}).Data(data);
    cases.push_back({"label of an unknown cue", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w).Cues({{1, 0}}).Labels({}, {7}).Data(data);
    cases.push_back({"text of an unknown cue", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w).Cues({{1, 0}, {2, 5}}, 3).Data(data);
    cases.push_back({"cue count beyond its chunk", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w).Cues({{1, 0}}, 70000).Data(data);
    cases.push_back({"cue count above 65535", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w).Data(data, 65);
    cases.push_back({"data beyond the resource", w.Build()});
  }
  {
    soundtest::WaveFileWriter w;
    base(w);
    cases.push_back({"no data chunk", w.Build()});
  }
  for (Case& c : cases) {
    ParsedWave p(c.file, false);
    EXPECT_EQ(p.result, 0u) << c.what;
    EXPECT_EQ(p.wave.decoder, nullptr) << c.what;
  }
}

TEST(WaveFileTest, ALabelOverTheLimitIsCutAndTheNextChunksStillRead) {
  std::string longLabel = "Bell";
  longLabel += std::string(3000, '7');
  soundtest::WaveFileWriter w;
  w.Riff().Format(1, 1, 48000).Cues({{1, 0}, {2, 9}}).Labels({{1, longLabel}, {2, "Hit25"}}).Data({0, 0});
  ParsedWave p(w.Build(), false);
  ASSERT_EQ(p.result, 1u);
  EXPECT_EQ(p.wave.cues[0].nameCode, NameCode("bell"));
  EXPECT_EQ(p.wave.cues[0].number, 7777u);
  EXPECT_EQ(p.wave.cues[1].nameCode, NameCode("hit"));
  EXPECT_EQ(p.wave.cues[1].number, 25u);
}

TEST(PcmDecoderTest, ReadsInterleavedPlanarAndResident) {
  const std::vector<int16_t> left = Samples(600, 2), right = Samples(600, 3);
  soundtest::WaveFileWriter w;
  w.Riff().Format(1, 2, 48000).Data(soundtest::PcmBytes(Interleaved({left, right})));
  ParsedWave p(w.Build(), false);
  ASSERT_EQ(p.result, 1u);
  EXPECT_EQ(ReadAll(p.wave, 0, 2400), Interleaved({left, right}));
  // Planar: the second plane starts stride bytes after the first.
  std::vector<int16_t> planes(1000, 0);
  ASSERT_TRUE(p.wave.OpenFile());
  p.wave.flags |= slib::WaveData::kResidentInterleaved;
  EXPECT_EQ(p.wave.decoder->Read(400, planes.data(), 800, 0, 1000), 800u);
  EXPECT_EQ(p.wave.flags & slib::WaveData::kResidentInterleaved, 0u);
  EXPECT_EQ(std::vector<int16_t>(planes.begin(), planes.begin() + 200),
            std::vector<int16_t>(left.begin() + 100, left.begin() + 300));
  EXPECT_EQ(std::vector<int16_t>(planes.begin() + 500, planes.begin() + 700),
            std::vector<int16_t>(right.begin() + 100, right.begin() + 300));
  // Past the end nothing; at the end the rest.
  EXPECT_TRUE(ReadAll(p.wave, 2400, 100).empty());
  EXPECT_EQ(ReadAll(p.wave, 2396, 100).size(), 2u);
}

TEST(WaveDataTest, ResidentLoadSizesItsPlanesAndRunsOnce) {
  restest::FakeFileSystem files;
  soundtest::WaveFileWriter w;
  const std::vector<int16_t> pcm = Samples(3000, 4);  // three channels: 6000 bytes
  w.Riff().Format(1, 3, 48000).Zorq(0, 0).Data(soundtest::PcmBytes(pcm));
  ParsedWave p(w.Build(), false);
  ASSERT_EQ(p.result, 1u);
  EXPECT_EQ(p.wave.GetPlaneSize(), 2048u);
  uint32_t size = 1;
  int16_t* buffer = p.wave.LoadResident(&size, 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 6000u);
  EXPECT_EQ(p.wave.loadState, slib::WaveData::kLoaded);
  EXPECT_EQ(std::vector<int16_t>(buffer, buffer + 3000), pcm);
  EXPECT_EQ(p.wave.flags & slib::WaveData::kResidentInterleaved, slib::WaveData::kResidentInterleaved);
  EXPECT_FALSE(p.wave.reader.file.IsOpen());
  // Decoded once: a second load answers the same without opening the file.
  const int opens = p.files.OpenCount();
  EXPECT_EQ(p.wave.LoadResident(&size, 1), buffer);
  EXPECT_EQ(size, 6000u);
  EXPECT_EQ(p.files.OpenCount(), opens);

  // A file that cannot be opened fails for good.
  slib::WaveData missing;
  missing.channels = 1;
  missing.dataSize = 100;
  missing.decoder = slib::SampleDecoder::Create(1, &missing);
  missing.reader.file.SetKey(0x9999);
  EXPECT_NE(missing.LoadResident(&size, 1), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(missing.loadState, slib::WaveData::kLoadFailed);
  missing.reader.file.SetKey(kWaveFileKey);
  missing.LoadResident(&size, 1);
  EXPECT_EQ(size, 0u);
}

TEST(AdpcmDecoderTest, DecodesFramesByTheFormulaAndSeeksWithCheckpoints) {
  // A hand value first: predictor 0 from zero history, scale 16, nibble 7:
  // (7 x 16 x 2048 + 1024) >> 11 = 112.
  const int8_t first[14] = {7, -8, 3, 0, -1, 5, 2, -3, 1, 4, -6, 6, 0, -2};
  slib::AdpcmDecoder::ChannelState state{};
  int16_t out[14];
  ASSERT_TRUE(slib::AdpcmDecoder::DecodeFrame(soundtest::AdpcmFrame(0, 4, first).data(), state, out, 1));
  EXPECT_EQ(out[0], 112);

  // Two channels of 400 frames each, every predictor and several shifts.
  const StereoAdpcm a(400, 7, 3, 5, 1, 12);
  const std::vector<int16_t>& expected = a.expected;
  soundtest::WaveFileWriter w;
  w.Riff().Format(0x5050, 2, 32000).Data(a.data);
  ParsedWave p(w.Build(), false);
  ASSERT_EQ(p.result, 1u);
  EXPECT_EQ(p.wave.sampleCount, 400u * 14);
  EXPECT_EQ(p.wave.decodedSize, 6400u * 7 / 2);
  EXPECT_EQ(ReadAll(p.wave, 0, p.wave.decodedSize), expected);
  // Forward and backward seeks land on the same samples; checkpoints are
  // saved every (size / channels) / 1024 + 1 = 4 frames.
  for (uint32_t frame : {377u, 12u, 200u, 0u, 399u, 1u}) {
    const uint32_t position = frame * 56;
    const std::vector<int16_t> got = ReadAll(p.wave, position, 56 * 3);
    const size_t at = size_t{frame} * 28;
    const size_t n = std::min<size_t>(84, expected.size() - at);
    EXPECT_EQ(got, std::vector<int16_t>(expected.begin() + at, expected.begin() + at + n)) << frame;
  }
  // Planar output puts channel 1 stride bytes on.
  std::vector<int16_t> planes(200, 0);
  ASSERT_EQ(p.wave.decoder->Read(56, planes.data(), 112, 0, 200), 112u);
  for (int k = 0; k < 28; ++k) {
    EXPECT_EQ(planes[k], expected[28 + 2 * k]) << k;
    EXPECT_EQ(planes[100 + k], expected[29 + 2 * k]) << k;
  }
  EXPECT_TRUE(ReadAll(p.wave, 6400 * 7 / 2 * 2, 56).empty());
}

// The encoded frames come from the file a chunk at a time, not one read per
// frame; a read that comes back short (here the prefetched head alone,
// ending inside a frame) still ends the decoding at the last whole frame.
TEST(AdpcmDecoderTest, FramesAreReadInChunksAndAShortReadEndsAtTheLastWholeFrame) {
  constexpr uint32_t kFrames = 300;
  const StereoAdpcm a(kFrames, 5, 7, 3, 3, 10);
  const std::vector<int16_t>& expected = a.expected;
  std::vector<uint8_t> data = a.data;
  soundtest::WaveFileWriter w;
  w.Riff().Format(0x5050, 2, 32000).Data(data);
  ParsedWave p(w.Build(), false);
  ASSERT_EQ(p.result, 1u);
  const uint32_t frameBytes = 2 * 28;  // decoded bytes of one stereo frame

  uint32_t reads = p.files.ReadCount();
  EXPECT_EQ(ReadAll(p.wave, 0, kFrames * frameBytes), expected);
  EXPECT_LE(p.files.ReadCount() - reads, 5u);  // 300 frames, 64 a read
  // Back to frame 150 (a checkpoint, then frames decoded forward).
  reads = p.files.ReadCount();
  const std::vector<int16_t> middle = ReadAll(p.wave, 150 * frameBytes, 100 * frameBytes);
  EXPECT_EQ(middle, std::vector<int16_t>(expected.begin() + 150 * 28, expected.begin() + 250 * 28));
  EXPECT_LE(p.files.ReadCount() - reads, 6u);

  // Only a head of 100 frames and 5 bytes is readable: 100 frames decode.
  slib::PrefetchEntry head{};
  head.size = 100 * 16 + 5;
  head.buffer = data.data();
  head.file = &p.wave;
  slib::PublishPrefetch(p.wave, &head);
  p.wave.decoder->SetFlags(slib::SampleDecoder::kPrefetchedOnly, 0);
  reads = p.files.ReadCount();
  const std::vector<int16_t> partial = ReadAll(p.wave, 0, kFrames * frameBytes);
  p.wave.decoder->SetFlags(0, slib::SampleDecoder::kPrefetchedOnly);
  slib::PublishPrefetch(p.wave, nullptr);
  EXPECT_EQ(p.files.ReadCount(), reads);  // nothing past the head
  EXPECT_EQ(partial, std::vector<int16_t>(expected.begin(), expected.begin() + 100 * 28));
}

TEST(AdpcmDecoderTest, APredictorIndexAboveSevenEndsTheRead) {
  std::vector<uint8_t> data;
  const int8_t n[14] = {1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7};
  for (int f = 0; f < 10; ++f) {
    std::vector<uint8_t> frame = soundtest::AdpcmFrame(1, 2, n);
    if (f == 6) frame[0] = 0x82;  // predictor 8
    data.insert(data.end(), frame.begin(), frame.end());
  }
  soundtest::WaveFileWriter w;
  w.Riff().Format(0x5050, 1, 32000).Data(data);
  ParsedWave p(w.Build(), false);
  ASSERT_EQ(p.result, 1u);
  EXPECT_EQ(ReadAll(p.wave, 0, 280).size(), 6u * 14);
  // A seek past the damaged frame fails.
  EXPECT_TRUE(ReadAll(p.wave, 8 * 28, 28).empty());
}

// Channels are decoded two at a time and an odd last one alone: every
// count up to the largest decodes each channel by the formula, into
// interleaved and planar output, clipping included (shifts up to 12).
TEST(AdpcmDecoderTest, EveryChannelCountDecodesEachChannelByTheFormula) {
  constexpr uint32_t kFrames = 90;
  for (uint32_t channels : {1u, 3u, 4u, 5u, 8u}) {
    SCOPED_TRACE(channels);
    std::vector<std::vector<std::vector<uint8_t>>> frames(channels);
    std::vector<uint8_t> data;
    for (uint32_t f = 0; f < kFrames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        int8_t n[14];
        for (uint32_t i = 0; i < 14; ++i) n[i] = static_cast<int8_t>(((f * 5 + c * 11 + i * 3) % 16) - 8);
        frames[c].push_back(soundtest::AdpcmFrame(static_cast<uint8_t>((f + 3 * c) % 8),
                                                  static_cast<uint8_t>((f + c) % 13), n));
        data.insert(data.end(), frames[c].back().begin(), frames[c].back().end());
      }
    }
    std::vector<std::vector<int16_t>> planes;
    for (const auto& channel : frames) planes.push_back(soundtest::AdpcmExpected(channel));
    soundtest::WaveFileWriter w;
    w.Riff().Format(0x5050, static_cast<uint16_t>(channels), 32000).Data(data);
    ParsedWave p(w.Build(), false);
    ASSERT_EQ(p.result, 1u);
    const uint32_t bytes = kFrames * 28 * channels;
    EXPECT_EQ(ReadAll(p.wave, 0, bytes), Interleaved(planes));
    // Planar, from frame 30 on: plane c starts c x stride bytes in.
    const uint32_t stride = 2 * 14 * kFrames;
    std::vector<int16_t> out(stride / 2 * channels, 0x5555);
    ASSERT_EQ(p.wave.decoder->Read(30 * 28 * channels, out.data(), (kFrames - 30) * 28 * channels, 0, stride),
              (kFrames - 30) * 28 * channels);
    for (uint32_t c = 0; c < channels; ++c) {
      const auto* plane = out.data() + size_t{c} * stride / 2;
      EXPECT_EQ(std::vector<int16_t>(plane, plane + (kFrames - 30) * 14),
                std::vector<int16_t>(planes[c].begin() + 30 * 14, planes[c].end()))
          << c;
    }
  }
}

TEST(VorbisDecoderTest, AllocationHooksZeroFillAndRefuseOverflow) {
  auto* block = static_cast<uint8_t*>(slib::VorbisMalloc(64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::count(block, block + 64, 0), 64);
  std::memset(block, 7, 64);
  block = static_cast<uint8_t*>(slib::VorbisRealloc(block, 128));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::count(block, block + 64, 7), 64);  // kept, not cleared
  slib::VorbisFree(block);
  auto* counted = static_cast<uint32_t*>(slib::VorbisCalloc(16, 4));
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(std::count(counted, counted + 16, 0u), 16);
  slib::VorbisFree(counted);
  EXPECT_EQ(slib::VorbisCalloc(SIZE_MAX / 2, 4), nullptr);
}

struct VorbisFixture {
  explicit VorbisFixture(uint32_t blockSize, bool streamed, uint32_t samples = 9000) {
    for (int c = 0; c < 2; ++c) {
      tracks.push_back(soundtest::EncodeVorbisMono(soundtest::TestTone(samples, c + 1), 48000));
      reference.push_back(soundtest::DecodeVorbisReference(tracks.back()));
    }
    frames = static_cast<uint32_t>(std::min(reference[0].size(), reference[1].size()));
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(0, streamed ? 1 : 0).Format(0x3157, 2, 48000).Fact(frames).Data(soundtest::VorbisData(tracks, blockSize));
    file = w.Build();
  }
  std::vector<std::vector<uint8_t>> tracks;
  std::vector<std::vector<int16_t>> reference;
  uint32_t frames = 0;
  std::vector<uint8_t> file;
};

TEST(VorbisDecoderTest, AStereoReadEqualsPlainDecodingOfBothTracks) {
  for (bool streamed : {false, true}) {
    VorbisFixture v(1024, streamed);
    ASSERT_GT(v.frames, 8000u);
    ParsedWave p(v.file, false);
    ASSERT_EQ(p.result, 1u);
    EXPECT_EQ(p.wave.decodedSize, v.frames * 4);
    auto* decoder = static_cast<slib::VorbisDecoder*>(p.wave.decoder);
    const std::vector<int16_t> all = ReadAll(p.wave, 0, v.frames * 4);
    std::vector<int16_t> expected;
    for (uint32_t k = 0; k < v.frames; ++k) {
      expected.push_back(v.reference[0][k]);
      expected.push_back(v.reference[1][k]);
    }
    EXPECT_EQ(all, expected) << "streamed " << streamed;
    EXPECT_TRUE(decoder->IsOpen());
    // Resident data keeps its copy while open: later reads use it.
    EXPECT_EQ(decoder->HasResidentCopy(), !streamed);
    const uint32_t at = 3001;
    EXPECT_EQ(ReadAll(p.wave, at * 4, 400),
              std::vector<int16_t>(expected.begin() + at * 2, expected.begin() + at * 2 + 200));
    std::vector<int16_t> planes(400, 0);
    ASSERT_EQ(decoder->Read(100 * 4, planes.data(), 400, 0, 400), 400u);
    EXPECT_EQ(std::vector<int16_t>(planes.begin(), planes.begin() + 100),
              std::vector<int16_t>(v.reference[0].begin() + 100, v.reference[0].begin() + 200));
    EXPECT_EQ(std::vector<int16_t>(planes.begin() + 200, planes.begin() + 300),
              std::vector<int16_t>(v.reference[1].begin() + 100, v.reference[1].begin() + 200));
  }
}

TEST(VorbisDecoderTest, LayoutsThatCannotBeReadAreRefusedAtOpen) {
  VorbisFixture v(2048, false);
  auto layoutWith = [&](uint32_t channels, std::vector<uint8_t> data) {
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(0, 0).Format(0x3157, static_cast<uint16_t>(channels), 48000).Fact(v.frames).Data(data);
    return w.Build();
  };
  std::vector<uint8_t> zeroBlock = soundtest::VorbisData(v.tracks, 2048);
  std::memset(zeroBlock.data() + 4, 0, 4);
  std::vector<uint8_t> longTrack = soundtest::VorbisData(v.tracks, 2048);
  const uint32_t tooLong = static_cast<uint32_t>(longTrack.size());
  std::memcpy(longTrack.data() + 12, &tooLong, 4);
  const std::vector<std::vector<uint8_t>> nine(9, v.tracks[0]);
  const std::vector<uint8_t> cases[] = {layoutWith(2, zeroBlock), layoutWith(2, longTrack),
                                        layoutWith(0, soundtest::VorbisData({}, 2048)),
                                        layoutWith(9, soundtest::VorbisData(nine, 2048))};
  for (const auto& file : cases) {
    ParsedWave p(file, false);
    if (!p.result) continue;  // refused already
    auto* decoder = static_cast<slib::VorbisDecoder*>(p.wave.decoder);
    std::vector<int16_t> out(4096);
    ASSERT_TRUE(p.wave.OpenFile());
    EXPECT_EQ(decoder->Read(0, out.data(), 8192, 1, 0), 0u);
    EXPECT_FALSE(decoder->IsOpen());
    EXPECT_FALSE(decoder->HasResidentCopy());
  }
  // A version word of 2 or more is refused at the data chunk.
  ParsedWave p(layoutWith(2, soundtest::VorbisData(v.tracks, 2048, 2)), false);
  EXPECT_EQ(p.result, 0u);
}

// Every byte of the header region, and a sample of the data region, is
// damaged in turn; every cut length is tried. Parsing and a full decode
// must stay within the buffers (the sanitizers watch) and produce at most
// the decoded size.
void DamageEveryByte(const std::vector<uint8_t>& file, uint32_t headerBytes, uint32_t dataStep) {
  auto tryFile = [](const std::vector<uint8_t>& damaged) {
    ParsedWave p(damaged, false);
    if (!p.result) return;
    uint32_t size = 0;
    p.wave.LoadResident(&size, 1);
    EXPECT_LE(p.wave.residentBytes, p.wave.decodedSize);
    std::vector<int16_t> block(4096);
    if (p.wave.OpenFile()) {
      EXPECT_LE(p.wave.decoder->Read(56 * 10, block.data(), 8192, 1, 0), 8192u);
    }
  };
  for (uint32_t i = 0; i < file.size(); i += i < headerBytes ? 1 : dataStep) {
    for (uint8_t x : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
      std::vector<uint8_t> damaged = file;
      damaged[i] ^= x;
      tryFile(damaged);
      if (i >= headerBytes) break;  // one change per sampled data byte
    }
  }
  for (size_t cut = 0; cut < file.size(); cut += cut < headerBytes ? 3 : 4 * dataStep)
    tryFile(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
}

TEST(WaveFileDamageTest, PcmAndAdpcmFilesWithCuesAndLabels) {
  std::vector<uint8_t> adpcm;
  const int8_t n[14] = {1, -2, 3, -4, 5, -6, 7, -8, 1, 2, 3, 4, 5, 6};
  for (int f = 0; f < 64; ++f) {
    const std::vector<uint8_t> frame = soundtest::AdpcmFrame(static_cast<uint8_t>(f % 8), 3, n);
    adpcm.insert(adpcm.end(), frame.begin(), frame.end());
  }
  for (uint16_t tag : {uint16_t{1}, uint16_t{0x5050}}) {
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(1, 0, 2).Format(tag, 2, 48000).Fact(400).Cues({{1, 5}, {2, 1}})
        .Labels({{1, "Loop12"}, {2, "step"}}, {1})
        .Data(tag == 1 ? soundtest::PcmBytes(Samples(400, 5)) : adpcm);
    const std::vector<uint8_t> file = w.Build();
    const uint32_t dataBytes = tag == 1 ? 800u : static_cast<uint32_t>(adpcm.size());
    DamageEveryByte(file, static_cast<uint32_t>(file.size()) - dataBytes + 64, 37);
  }
}

TEST(WaveFileDamageTest, VorbisTrackLayouts) {
  VorbisFixture v(512, false, 1500);
  const uint32_t header = static_cast<uint32_t>(v.file.size() - (v.tracks[0].size() + v.tracks[1].size())) + 64;
  // About 100 damaged bytes and 25 cuts across the Ogg data.
  DamageEveryByte(v.file, header, static_cast<uint32_t>(v.file.size() / 100));
}

}  // namespace

namespace {

TEST(WaveDescriptorLoadTest, KindTenReadsItsWaveFileAndSetsTheDecoderFlags) {
  restest::FakeFileSystem files;
  std::vector<uint8_t> adpcm(8 * 40, 0x11);
  soundtest::WaveFileWriter streamed, resident, damaged;
  streamed.Riff().Format(0x5050, 1, 32000).Data(adpcm);  // no "Zorq": streamed
  resident.Riff().Zorq(0, 0).Format(0x5050, 1, 32000).Data(adpcm);
  damaged.Riff().Zorq(0, 0).Format(0x5050, 1, 32000).Data(adpcm, 4000);
  files.Add(0x7101, streamed.Build());
  files.Add(0x7102, resident.Build());
  files.Add(0x7103, damaged.Build());
  struct Case {
    big::Key key;
    uint32_t result;
    uint32_t flags;
    bool seekTable;
  };
  const Case cases[] = {{0x7101, 1, slib::SampleDecoder::kLocked, true},
                        {0x7102, 1, slib::SampleDecoder::kDropSeekTable, false},
                        {0x7103, 0, 0, false},
                        {0x7104, 0, 0, false}};  // no such resource
  for (const Case& c : cases) {
    slib::SoundDescriptor* d = slib::CreateDescriptor(slib::WaveDescriptor::kKind);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(slib::LoadDescriptorRecord(d, c.key), c.result) << std::hex << c.key;
    EXPECT_EQ(d->m_Key, c.key);
    EXPECT_EQ(files.OpenCount(), 0);  // the resource was closed again
    slib::WaveData* wave = d->GetWaveData();
    EXPECT_EQ(wave != nullptr, c.result == 1);
    if (wave) {
      EXPECT_EQ(wave->decoder->GetFlags(), c.flags);
      EXPECT_EQ(wave->decoder->GetFootprint(), c.seekTable ? 1040u + 32 : 8u + 32);
      EXPECT_EQ(wave->sourceKey, c.key);
      // Streamed files are prepared without loading anything.
      EXPECT_EQ(d->Prepare(), c.seekTable ? 0u : 1u);
      EXPECT_EQ(wave->residentData != nullptr, !c.seekTable);
    }
    slib::DeleteDescriptor(d);
  }
}

}  // namespace
