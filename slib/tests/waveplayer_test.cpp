// The wave players on a manual audio device: what a player renders is
// captured from the device and compared with its samples through the
// output matrix it set; the streaming thread refills streamed players on
// the test clock's ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "enginefixture.h"
#include "itemfixtures.h"
#include "kernel/mem/new.h"
#include "slib/recordalloc.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"
#include "slib/auxbusxaudio2.h"
#include "slib/effectparamset.h"
#include "slib/deferredrelease.h"
#include "slib/levels.h"
#include "slib/soundheaders.h"
#include "slib/sounddescriptor.h"
#include "slib/streaming.h"
#include "slib/wavedata.h"
#include "slib/waveplayer.h"
#include "testsupport/resource/resourcetestutil.h"
#include "win32/file.h"
#include "testsupport/sound/wavewriter.h"
#include "wavedescriptors.h"

namespace {

namespace xt = xaudio2::testing;

constexpr big::Key kResidentKey = 0x8101;
constexpr big::Key kStreamedKey = 0x8102;

std::vector<int16_t> PlayerSamples(uint32_t count, uint32_t seed) {
  std::vector<int16_t> s = soundtest::TestTone(count, seed);
  return s;
}

class WavePlayerTest : public slibtest::EngineTest {
 protected:
  // Descriptors outlive the objects made from them: the engine goes first.
  void TearDown() override {
    slib::DestroyEngine();
    m_Waves.DeleteAll();
    EngineTest::TearDown();
  }

  slib::SoundDescriptor* Load(big::Key key, uint16_t channels, const std::vector<int16_t>& samples, bool streamed) {
    return m_Waves.Load(key, channels, samples, streamed);
  }

  // The gains of the matrix the player set, by output and source channel.
  static std::vector<float> Gains(const slib::WavePlayer& player, uint32_t outputs, uint32_t channels) {
    std::vector<float> g(outputs * channels);
    for (uint32_t d = 0; d < outputs; ++d)
      for (uint32_t c = 0; c < channels; ++c) g[d * channels + c] = slib::MillibelsToGain(player.GetVoiceSpeakerLevels()[d][c]);
    return g;
  }

  // The engine with its streaming thread running.
  void StartStreamingEngine() {
    slib::g_SettingsReady = 1;
    slib::CreateEngine(2);
    ASSERT_TRUE(slib::g_Engine->IsStarted());
    m_Clock.Tick();
    ASSERT_TRUE(slibtest::WaitFor([] { return slib::g_StreamErrorHandlerCreated.load() == 1; }));
  }

  // One pass of the streaming thread, run on the test clock's tick.
  void StreamingPass() {
    const uint32_t passes = Engine()->GetStreamingPasses();
    m_Clock.Tick();
    ASSERT_TRUE(slibtest::WaitFor([&] { return Engine()->GetStreamingPasses() > passes; }));
  }

  // The left output from frame `from` of the capture: the samples through
  // a mono voice's gain, then at least one quantum of silence.
  static void ExpectRendered(xaudio2::IXAudio2* device, const std::vector<int16_t>& expected, float gain,
                             uint32_t from = 0) {
    uint32_t count = 0;
    const float* capture = xt::GetCapture(device, &count) + 2 * from;
    count -= 2 * from;
    ASSERT_GE(count / 2, expected.size() + 480);
    for (size_t f = 0; f < expected.size(); ++f) ASSERT_NEAR(capture[f * 2], expected[f] * gain / 32768.0f, 1e-5f) << f;
    for (size_t f = expected.size(); f < count / 2; ++f) ASSERT_EQ(capture[f * 2], 0.0f) << f;
  }
  // Pieces one after the other; a gap is a piece of zeros.
  static std::vector<int16_t> Joined(std::initializer_list<std::vector<int16_t>> pieces) {
    std::vector<int16_t> out;
    for (const std::vector<int16_t>& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  static std::vector<int16_t> Gap(uint32_t frames) { return std::vector<int16_t>(frames, 0); }
  // The left output of a list {a, b, a} played to its end, then silence.
  static void ExpectListRendered(xaudio2::IXAudio2* device, const std::vector<int16_t>& a,
                                 const std::vector<int16_t>& b, float gain) {
    ExpectRendered(device, Joined({a, b, a}), gain);
  }

  // The next quantum plays the start of a.
  static void ExpectNextQuantumPlays(xaudio2::IXAudio2* device, const std::vector<int16_t>& a, float gain) {
    uint32_t before = 0, count = 0;
    xt::GetCapture(device, &before);
    ASSERT_EQ(xt::Pump(device, 1), 1u);
    const float* capture = xt::GetCapture(device, &count);
    ASSERT_EQ(count, before + 960);
    for (uint32_t f = 0; f < 480; ++f) ASSERT_NEAR(capture[before + f * 2], a[f] * gain / 32768.0f, 1e-5f) << f;
  }

  slibtest::TestWaveDescriptors m_Waves;
};

TEST_F(WavePlayerTest, AResidentPlayerRendersItsPcmThroughTheOutputMatrix) {
  slib::CreateEngine(2);
  ASSERT_TRUE(slib::g_Engine->IsStarted());
  const std::vector<int16_t> left = PlayerSamples(4800, 1), right = PlayerSamples(4800, 2);
  std::vector<int16_t> pcm;
  for (uint32_t k = 0; k < 4800; ++k) pcm.insert(pcm.end(), {left[k], right[k]});
  slib::SoundDescriptor* d = Load(kResidentKey, 2, pcm, false);
  ASSERT_EQ(d->Prepare(), 1u);
  EXPECT_EQ(static_cast<slib::WaveDescriptor*>(d)->m_ResidentSize, 4800u * 4);

  slib::SoundObject* object = slib::g_Engine->CreateSound(d, 0, 0, nullptr, nullptr, nullptr);
  auto* player = dynamic_cast<slib::ResidentWavePlayer*>(object);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetQueuedBuffers(), 1u);
  slib::g_Engine->Update(1, 0.0f);  // levels to the voice
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_EQ(xt::Pump(device, 10), 10u);
  uint32_t count = 0;
  const float* capture = xt::GetCapture(device, &count);
  ASSERT_EQ(count, 4800u * 2);
  const std::vector<float> g = Gains(*player, 2, 2);
  ASSERT_GT(std::fabs(g[0]) + std::fabs(g[3]), 0.5f);  // an audible matrix
  double energy = 0;
  for (uint32_t f = 0; f < 4800; ++f) {
    for (uint32_t out = 0; out < 2; ++out) {
      const float expected = (left[f] * g[out * 2] + right[f] * g[out * 2 + 1]) / 32768.0f;
      ASSERT_NEAR(capture[f * 2 + out], expected, 1e-5f) << f << " " << out;
      energy += std::fabs(capture[f * 2 + out]);
    }
  }
  EXPECT_GT(energy, 100.0);
  // The buffer ended: the player finishes and is purged.
  EXPECT_EQ(player->GetQueuedBuffers(), 0u);
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_EQ(slib::g_Engine->GetTable(slib::kTable512).count, 0u);
}

TEST_F(WavePlayerTest, AFilterModeAttachesABiquadWithTheClampedCentre) {
  slib::CreateEngine(2);
  const std::vector<int16_t> pcm = PlayerSamples(48000, 3);
  slib::SoundDescriptor* d = Load(kResidentKey, 1, pcm, false);
  ASSERT_EQ(d->Prepare(), 1u);
  auto* player = dynamic_cast<slib::ResidentWavePlayer*>(slib::g_Engine->CreateSound(d, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  player->m_FilterMode = 0;
  player->m_LowPass = 30000.0f;
  slib::g_Engine->Update(1, 0.0f);
  ASSERT_TRUE(player->HasFilterEffect());
  EXPECT_FLOAT_EQ(player->GetFilter().centre, 21600.0f);
  EXPECT_EQ(player->GetFilter().wet, 1.0f);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_EQ(xt::Pump(device, 4), 4u);
  uint32_t count = 0;
  const float* capture = xt::GetCapture(device, &count);
  // A low-pass near the top barely changes a tone well below it, but the
  // output went through the filter: it differs from the dry samples.
  const std::vector<float> g = Gains(*player, 2, 1);
  double difference = 0, energy = 0;
  for (uint32_t f = 0; f < count / 2; ++f) {
    difference += std::fabs(capture[f * 2] - pcm[f] * g[0] / 32768.0f);
    energy += std::fabs(capture[f * 2]);
  }
  EXPECT_GT(energy, 10.0);
  EXPECT_GT(difference, 1e-3);
  EXPECT_LT(difference, energy * 0.2);
  // Off again: the chain goes.
  player->m_FilterMode = -1;
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_FALSE(player->HasFilterEffect());
}

TEST_F(WavePlayerTest, AStreamedPlayerIsRefilledByTheStreamingThreadAndLoopsWithoutAGap) {
  ASSERT_NO_FATAL_FAILURE(StartStreamingEngine());
  const uint32_t frames = 30000;  // about three blocks: the last one short
  const std::vector<int16_t> pcm = PlayerSamples(frames, 4);
  slib::SoundDescriptor* d = Load(kStreamedKey, 1, pcm, true);
  EXPECT_EQ(d->Prepare(), 0u);  // streamed: nothing is loaded
  EXPECT_EQ(d->GetWaveData()->residentData, nullptr);
  auto* player =
      dynamic_cast<slib::StreamedWavePlayer*>(slib::g_Engine->CreateSound(d, slib::kCreateLoop, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetBufferSize(), 19208u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(player->GetRingBuffer(i), nullptr);
  EXPECT_EQ(player->GetQueuedBuffers(), 1u);  // the first block, read at once
  EXPECT_GE(player->GetInUse(), slib::StreamTable::kRegisteredUse);
  EXPECT_EQ(player->CanRelease(), 0u);
  slib::g_Engine->Update(1, 0.0f);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_NO_FATAL_FAILURE(StreamingPass());
  EXPECT_EQ(player->GetQueuedBuffers(), 3u);
  // Three passes of the whole file and more, refilled between quanta.
  for (uint32_t round = 0; round < 16; ++round) {
    ASSERT_EQ(xt::Pump(device, 8), 8u);
    ASSERT_NO_FATAL_FAILURE(StreamingPass());
    ASSERT_GE(player->GetQueuedBuffers(), 1u);
  }
  uint32_t count = 0;
  const float* capture = xt::GetCapture(device, &count);
  ASSERT_EQ(count, 16u * 8 * 480 * 2);
  const float gain = Gains(*player, 2, 1)[0];
  ASSERT_GT(gain, 0.3f);
  for (uint32_t f = 0; f < count / 2; ++f)
    ASSERT_NEAR(capture[f * 2], pcm[f % frames] * gain / 32768.0f, 1e-5f) << "frame " << f;
  EXPECT_GT(count / 2, 2 * frames);
  // Stopped: it leaves the stream table and may go.
  player->Stop();
  EXPECT_EQ(player->GetInUse(), 0);
  EXPECT_EQ(player->CanRelease(), 1u);
}

TEST_F(WavePlayerTest, APlayListPlaysItsResidentFilesBackToBackWithoutAGap) {
  ASSERT_NO_FATAL_FAILURE(StartStreamingEngine());
  const std::vector<int16_t> a = PlayerSamples(3000, 7), b = PlayerSamples(5000, 8);
  slib::SoundDescriptor* first = Load(kResidentKey, 1, a, false);
  slib::SoundDescriptor* second = Load(kResidentKey + 1, 1, b, false);
  ASSERT_EQ(first->Prepare(), 1u);
  auto* player =
      dynamic_cast<slib::ResidentWavePlayer*>(slib::g_Engine->CreateSound(first, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  // A stereo file cannot play on the mono voice: it is passed over.
  slib::SoundDescriptor* stereo = Load(kResidentKey + 2, 2, PlayerSamples(2000, 9), false);
  // The second entry is loaded when it is queued, not before.
  const slib::PlayListEntry entries[] = {{first, 0}, {stereo, 0}, {second, 0}, {first, 0}};
  player->SetPlayListEntries(0, 4, entries);
  EXPECT_EQ(player->GetQueuedBuffers(), 1u);
  player->Play(0);
  slib::g_Engine->Update(1, 0.0f);
  ASSERT_NO_FATAL_FAILURE(StreamingPass());
  EXPECT_EQ(player->GetQueuedBuffers(), 3u);
  EXPECT_NE(second->GetWaveData()->residentData, nullptr);
  // Queued entries hold their records: a release now would wait.
  EXPECT_EQ(second->GetWaveData()->IsReleasable(), 0u);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_EQ(xt::Pump(device, 7), 7u);  // into the second file
  // The absolute position counts the finished entries; the plain one
  // restarts with each entry.
  EXPECT_EQ(player->GetPlayPosition(true), 3360u);
  EXPECT_EQ(player->GetPlayPosition(false), 360u);
  EXPECT_EQ(player->GetCurrentFile(), second->GetWaveData());
  ASSERT_EQ(xt::Pump(device, 20), 20u);
  const float gain = Gains(*player, 2, 1)[0];
  ASSERT_NO_FATAL_FAILURE(ExpectListRendered(device, a, b, gain));
  EXPECT_EQ(player->GetQueuedBuffers(), 0u);
  // Stopped after the list ended, it starts again from the first entry
  // (queued by the next streaming pass).
  player->Stop();
  player->Start(0);
  ASSERT_NO_FATAL_FAILURE(StreamingPass());
  EXPECT_EQ(player->GetQueuedBuffers(), 3u);
  ExpectNextQuantumPlays(device, a, gain);
}

TEST_F(WavePlayerTest, SeekingPastTheEndPlaysTheLastTwoSamplesAndARandomStartStaysInTheFirstThird) {
  slib::CreateEngine(2);
  const std::vector<int16_t> pcm = PlayerSamples(4800, 9);
  slib::SoundDescriptor* d = Load(kResidentKey, 1, pcm, false);
  ASSERT_EQ(d->Prepare(), 1u);
  auto* player = dynamic_cast<slib::ResidentWavePlayer*>(slib::g_Engine->CreateSound(d, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  slib::g_Engine->Update(1, 0.0f);
  player->Seek(100000);
  EXPECT_EQ(player->GetPlayPosition(false), 4798u);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  xt::Pump(device, 1);
  uint32_t count = 0;
  const float* capture = xt::GetCapture(device, &count);
  const float gain = Gains(*player, 2, 1)[0];
  EXPECT_NEAR(capture[0], pcm[4798] * gain / 32768.0f, 1e-5f);
  EXPECT_NEAR(capture[2], pcm[4799] * gain / 32768.0f, 1e-5f);
  EXPECT_EQ(capture[4], 0.0f);
  // Random starts: every offset lies within the first third of the file.
  restest::EnsureTables();  // the shared random table, filled at boot
  uint32_t largest = 0;
  for (int i = 0; i < 20; ++i) {
    slib::SoundObject* o = slib::g_Engine->CreateSound(d, slib::kCreateRandomStart, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_LE(o->GetPlayPosition(false), 4800u / 3) << i;
    largest = std::max(largest, o->GetPlayPosition(false));
    EXPECT_EQ(o->m_Flags & slib::SoundObject::kRandomStart, 0u);
    o->RequestState(slib::SoundObject::kDestroy);
    slib::g_Engine->Update(1, 0.0f);
  }
  EXPECT_GT(largest, 4800u / 6);
}

TEST_F(WavePlayerTest, AStreamedSeekStartsInsideTheBlockThatHoldsTheSample) {
  slib::CreateEngine(2);
  const std::vector<int16_t> pcm = PlayerSamples(30000, 11);
  slib::SoundDescriptor* d = Load(kStreamedKey, 1, pcm, true);
  auto* player = dynamic_cast<slib::StreamedWavePlayer*>(slib::g_Engine->CreateSound(d, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  slib::g_Engine->Update(1, 0.0f);
  player->Seek(12345);
  // Blocks hold 9604 samples: the second one is read, and playing begins
  // 2741 samples into it.
  EXPECT_EQ(player->GetReadOffset(), 2u * 9604 * 2);
  EXPECT_EQ(player->GetPlayPosition(false), 12345u);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_EQ(xt::Pump(device, 2), 2u);
  uint32_t count = 0;
  const float* capture = xt::GetCapture(device, &count);
  const float gain = Gains(*player, 2, 1)[0];
  for (uint32_t f = 0; f < 960; ++f) ASSERT_NEAR(capture[f * 2], pcm[12345 + f] * gain / 32768.0f, 1e-5f) << f;
  player->SetSeekTime(100.0f);  // clamped to the end: nothing past it is read
  EXPECT_EQ(player->GetPlayPosition(false), 30000u);
}

// The beginning of a wave file, stored in "SoundHeaders.bin", is parsed
// instead of the file; the samples still come from the file, whose size
// is checked against the copy's data chunk when it opens.
TEST_F(WavePlayerTest, AWaveHeaderCopyIsParsedAndTheFileChecksItsData) {
  std::random_device random;
  std::filesystem::path root;
  do {
    root = std::filesystem::temp_directory_path() / ("slibwavecopy" + std::to_string(random()));
  } while (!std::filesystem::create_directory(root));
  // Drive T: and the folder go with the test, however it ends.
  struct DriveGuard {
    ~DriveGuard() {
      win32::SetDriveRoot('T', nullptr);
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
  } guard{root};
  ASSERT_TRUE(win32::SetDriveRoot('T', root.string().c_str()));
  slib::CreateEngine(2);
  const std::vector<int16_t> pcm = PlayerSamples(4800, 12);
  auto header = [&](uint32_t rate, int64_t declared) {
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(0, 0).Format(1, 1, rate).Data({}, declared);
    return w.Build();  // the resource header and the chunks up to the data
  };
  std::vector<uint8_t> image;
  auto put = [&image](uint32_t v) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const std::vector<uint8_t> good = header(44100, 9600), bad = header(44100, 9602);
  put(2);
  put(kResidentKey);
  put(static_cast<uint32_t>(good.size()));
  image.insert(image.end(), good.begin(), good.end());
  put(kResidentKey + 1);
  put(static_cast<uint32_t>(bad.size()));
  image.insert(image.end(), bad.begin(), bad.end());
  std::ofstream(root / "SoundHeaders.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  slib::g_Engine->GetSoundHeaders()->Load("T:");
  ASSERT_EQ(slib::g_Engine->GetSoundHeaders()->GetEntryCount(), 2u);

  slib::SoundDescriptor* copied = Load(kResidentKey, 1, pcm, false);  // the file says 48000 Hz
  EXPECT_EQ(copied->GetWaveData()->sampleRate, 44100u);
  ASSERT_EQ(copied->Prepare(), 1u);
  EXPECT_EQ(std::vector<int16_t>(copied->GetWaveData()->residentData, copied->GetWaveData()->residentData + 4800), pcm);
  slib::SoundDescriptor* overlong = Load(kResidentKey + 1, 1, pcm, false);
  EXPECT_EQ(overlong->Prepare(), 0u);
  EXPECT_EQ(overlong->GetWaveData()->loadState, slib::WaveData::kLoadFailed);
}

TEST_F(WavePlayerTest, ResizingTheStreamTableLetsItsPlayersGo) {
  slib::CreateEngine(2);
  slib::StreamTable* table = slib::g_Engine->GetStreamTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetCapacity(), 16u);  // twice the default of 8 streams
  slib::SoundDescriptor* d = Load(kStreamedKey, 2, PlayerSamples(60000, 10), true);
  auto* player =
      dynamic_cast<slib::StreamedWavePlayer*>(slib::g_Engine->CreateSound(d, slib::kCreateLoop, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetBufferSize(), 2u * 19208);
  EXPECT_EQ(table->GetCount(), 1u);
  EXPECT_EQ(player->CanRelease(), 0u);
  slib::g_Settings.m_MaxStreams = 70;
  slib::ApplySoundSettings();
  EXPECT_EQ(table->GetCapacity(), 100u);
  EXPECT_EQ(table->GetCount(), 0u);
  // Forgotten by the table, it no longer counts as held by it.
  EXPECT_EQ(player->GetInUse(), 0);
  EXPECT_EQ(player->CanRelease(), 1u);
}

TEST_F(WavePlayerTest, ACriticalErrorDestroysTheVoicesAndTheDeviceRestarts) {
  slib::CreateEngine(2);
  slib::SoundDescriptor* d = Load(kResidentKey, 1, PlayerSamples(48000, 5), false);
  ASSERT_EQ(d->Prepare(), 1u);
  auto* player =
      dynamic_cast<slib::ResidentWavePlayer*>(slib::g_Engine->CreateSound(d, slib::kCreateLoop, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_EQ(xt::LiveSourceVoices(device), 1u);
  xt::RaiseCriticalError(device, win32::E_FAIL);
  // The voice goes in the frame that hears of the error, before the device.
  player->Update(slib::g_Engine);
  EXPECT_EQ(player->GetVoice(), nullptr);
  EXPECT_EQ(xt::LiveSourceVoices(device), 0u);
  EXPECT_EQ(player->GetStatus(), 0u);
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_EQ(Engine()->GetRestartCount(), 1u);
  EXPECT_TRUE(slib::g_Engine->IsStarted());
  EXPECT_EQ(xt::LiveDevices(), 1u);
  // Without a voice the player ended in that frame and was purged.
  EXPECT_EQ(slib::g_Engine->GetTable(slib::kTable512).count, 0u);
}

TEST_F(WavePlayerTest, AReleasedWaveWaitsForThePlayersThatUseIt) {
  slib::CreateEngine(2);
  slib::SoundDescriptor* d = Load(kResidentKey, 1, PlayerSamples(9600, 6), false);
  ASSERT_EQ(d->Prepare(), 1u);
  slib::WaveData* wave = d->GetWaveData();
  slib::SoundObject* player = slib::g_Engine->CreateSound(d, slib::kCreateLoop, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(player, nullptr);
  EXPECT_GE(wave->GetUsers(), 1u);  // the player, and its queued buffers
  EXPECT_EQ(wave->IsReleasable(), 0u);
  // The descriptor lets its record go while the voice still plays it: the
  // record waits in the deferred list with its buffer and decoder.
  d->Release();
  EXPECT_EQ(d->GetWaveData(), nullptr);
  slib::DeferredReleaseList* list = slib::DeferredReleaseList::Get();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 1u);
  ASSERT_EQ(xt::Pump(Engine()->GetXAudio2(), 3), 3u);
  EXPECT_NE(wave->residentData, nullptr);
  player->RequestState(slib::SoundObject::kDestroy);
  slib::g_Engine->Update(1, 0.0f);  // the flush ends the buffer at the next pass
  xt::Pump(Engine()->GetXAudio2(), 1);
  slib::g_Engine->Update(1, 0.0f);
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_EQ(list->GetCount(), 0u);
}

TEST_F(WavePlayerTest, AStreamedPlayListDecodesItsEntriesBackToBackAndCountsEachFinishedEntry) {
  ASSERT_NO_FATAL_FAILURE(StartStreamingEngine());
  // Blocks hold 9604 frames: the first file takes two blocks, the second
  // one; a stereo file cannot play on the mono voice and is passed over;
  // a silent entry of 100 bytes is a gap of 50 frames.
  const std::vector<int16_t> a = PlayerSamples(12000, 21), b = PlayerSamples(5000, 22);
  slib::SoundDescriptor* first = Load(kStreamedKey, 1, a, true);
  slib::SoundDescriptor* second = Load(kStreamedKey + 1, 1, b, true);
  slib::SoundDescriptor* stereo = Load(kStreamedKey + 2, 2, PlayerSamples(4000, 23), true);
  auto* player =
      dynamic_cast<slib::StreamedWavePlayer*>(slib::g_Engine->CreateSound(first, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  const slib::PlayListEntry entries[] = {{first, 0}, {stereo, 0}, {second, 0}, {nullptr, 100}, {first, 0}};
  player->SetPlayListEntries(0, 5, entries);
  player->Play(0);
  slib::g_Engine->Update(1, 0.0f);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_NO_FATAL_FAILURE(StreamingPass());
  for (uint32_t round = 0; round < 3; ++round) {
    ASSERT_EQ(xt::Pump(device, 8), 8u);
    ASSERT_NO_FATAL_FAILURE(StreamingPass());
  }
  ASSERT_EQ(xt::Pump(device, 2), 2u);  // 26 quanta: 480 frames into the second file
  EXPECT_EQ(player->GetPlayPosition(true), 12480u);
  EXPECT_EQ(player->GetPlayPosition(false), 480u);
  EXPECT_EQ(player->GetCurrentFile(), second->GetWaveData());
  // The entry playing holds its record: a release now would wait.
  EXPECT_EQ(second->GetWaveData()->IsReleasable(), 0u);
  ASSERT_NO_FATAL_FAILURE(StreamingPass());
  ASSERT_EQ(xt::Pump(device, 10), 10u);  // 36 quanta: 230 frames into the file after the gap
  EXPECT_EQ(player->GetPlayPosition(true), 17280u);
  EXPECT_EQ(player->GetPlayPosition(false), 230u);
  EXPECT_EQ(player->GetCurrentFile(), first->GetWaveData());
  for (uint32_t round = 0; round < 4; ++round) {
    ASSERT_NO_FATAL_FAILURE(StreamingPass());
    ASSERT_EQ(xt::Pump(device, 8), 8u);
  }
  const float gain = Gains(*player, 2, 1)[0];
  ASSERT_GT(gain, 0.3f);
  ASSERT_NO_FATAL_FAILURE(ExpectRendered(device, Joined({a, b, Gap(50), a}), gain));
  EXPECT_EQ(player->GetQueuedBuffers(), 0u);
  EXPECT_EQ(player->GetStatus(), 0u);
  // Stopped, the list starts again from its first entry when played.
  player->Stop();
  EXPECT_EQ(player->CanRelease(), 1u);
  EXPECT_EQ(player->GetQueuedBuffers(), 1u);
  player->Start(0);
  ExpectNextQuantumPlays(device, a, gain);
}

TEST_F(WavePlayerTest, ASilenceEntryPlaysAsAGapOfItsLengthInBothPlayers) {
  ASSERT_NO_FATAL_FAILURE(StartStreamingEngine());
  // Longer than one silence buffer of either player (38400 and 9604 mono
  // frames).
  constexpr uint32_t kGapFrames = 40000;
  const std::vector<int16_t> a = PlayerSamples(3000, 51), b = PlayerSamples(5000, 52);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  big::Key key = kResidentKey + 0x40;
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "resident");
    slib::SoundDescriptor* first = Load(key++, 1, a, streamed);
    slib::SoundDescriptor* second = Load(key++, 1, b, streamed);
    if (!streamed) {
      ASSERT_EQ(first->Prepare(), 1u);
    }
    auto* player =
        dynamic_cast<slib::WavePlayer*>(slib::g_Engine->CreateSound(first, 0, 0, nullptr, nullptr, nullptr));
    ASSERT_NE(player, nullptr);
    const slib::PlayListEntry entries[] = {{first, 0}, {nullptr, 2 * kGapFrames}, {second, 0}, {nullptr, 0}};
    player->SetPlayListEntries(0, 4, entries);
    player->Play(0);
    slib::g_Engine->Update(1, 0.0f);
    uint32_t from = 0;
    xt::GetCapture(device, &from);
    from /= 2;
    ASSERT_NO_FATAL_FAILURE(StreamingPass());
    // 16 quanta: 4680 frames into the gap, which is an entry of its own
    // and plays no file.
    for (uint32_t round = 0; round < 2; ++round) {
      ASSERT_EQ(xt::Pump(device, 8), 8u);
      ASSERT_NO_FATAL_FAILURE(StreamingPass());
    }
    EXPECT_EQ(player->GetPlayPosition(true), 7680u);
    EXPECT_EQ(player->GetPlayPosition(false), 4680u);
    EXPECT_EQ(player->GetCurrentFile(), nullptr);
    EXPECT_NE(player->GetStatus(), 0u) << "a gap keeps the player playing";
    // 96 quanta: 3080 frames into the second file.
    for (uint32_t round = 2; round < 12; ++round) {
      ASSERT_EQ(xt::Pump(device, 8), 8u);
      ASSERT_NO_FATAL_FAILURE(StreamingPass());
    }
    EXPECT_EQ(player->GetPlayPosition(true), 3000u + kGapFrames + 3080u);
    EXPECT_EQ(player->GetPlayPosition(false), 3080u);
    EXPECT_EQ(player->GetCurrentFile(), second->GetWaveData());
    for (uint32_t round = 12; round < 15; ++round) {
      ASSERT_EQ(xt::Pump(device, 8), 8u);
      ASSERT_NO_FATAL_FAILURE(StreamingPass());
    }
    const float gain = Gains(*player, 2, 1)[0];
    ASSERT_GT(gain, 0.3f);
    ASSERT_NO_FATAL_FAILURE(ExpectRendered(device, Joined({a, Gap(kGapFrames), b}), gain, from));
    EXPECT_EQ(player->GetQueuedBuffers(), 0u);
    player->Stop();
  }
}

// An ordered item of three files played as one list: each file's delay
// is a gap before it, measured at the item's first wave's rate; a file
// without a wave is a silence of its blank duration.
TEST_F(WavePlayerTest, ASequencedItemPlaysFileDelaysAndBlankFilesAsGaps) {
  ASSERT_NO_FATAL_FAILURE(StartStreamingEngine());
  const std::vector<int16_t> a = PlayerSamples(4800, 61), b = PlayerSamples(3000, 62);
  slib::SoundDescriptor* waves[] = {Load(kResidentKey + 0x50, 1, a, false), Load(kResidentKey + 0x51, 1, b, false)};
  for (slib::SoundDescriptor* w : waves) ASSERT_EQ(w->Prepare(), 1u);
  slibtest::BankWriter w = slibtest::NewBankRecord(false);
  w.U32(22).U16(7).U32(2).U16(6).U32(4);
  for (uint32_t i = 0; i < 4; ++i) slibtest::ItemFile(w, i, i == 2 ? 0.025f : 0.0f, 1.0f);
  slibtest::EndItem(w, 22);
  auto* item = mem::New<slib::SoundItemDescriptor>();
  ASSERT_TRUE(slibtest::ReadResource(*item, w));
  item->m_Key = 0xA901;
  item->Resolve();
  slib::g_Engine->RegisterDescriptor(item);  // freed with the engine
  // The item holds no reference on the test's waves.
  struct FilesBack {
    slib::SoundItemDescriptor* item;
    ~FilesBack() {
      for (uint32_t i = 0; i < item->mu_FileCount; ++i) item->m_ppFiles[i] = nullptr;
    }
  } filesBack{item};
  if (!item->m_ppFiles) item->m_ppFiles = slib::AllocZeroed<slib::SoundDescriptor*>(item->mu_FileCount);
  // Files: a; b after 0.05 s; a blank 0.025 s; a again after 0.1 s. The
  // first file's delay (here none) is the child's start delay instead.
  const slib::SoundDescriptor* order[] = {waves[0], waves[1], nullptr, waves[0]};
  for (uint32_t i = 0; i < 4; ++i) item->m_ppFiles[i] = const_cast<slib::SoundDescriptor*>(order[i]);
  item->ma_FileDesc[1].f_Delay = 0.05f;
  item->ma_FileDesc[3].f_Delay = 0.1f;
  auto* c = static_cast<slib::SoundContainer*>(
      slib::g_Engine->CreateSound(item, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(c, nullptr);
  auto* player = dynamic_cast<slib::WavePlayer*>(c->m_pSingleChild);
  ASSERT_NE(player, nullptr);
  slib::g_Engine->Update(1, 0.0f);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_NO_FATAL_FAILURE(StreamingPass());
  for (uint32_t round = 0; round < 8; ++round) {
    ASSERT_EQ(xt::Pump(device, 8), 8u);
    ASSERT_NO_FATAL_FAILURE(StreamingPass());
  }
  const float gain = Gains(*player, 2, 1)[0];
  ASSERT_GT(gain, 0.3f);
  ASSERT_NO_FATAL_FAILURE(ExpectRendered(device, Joined({a, Gap(2400), b, Gap(1200), Gap(4800), a}), gain));
}

TEST_F(WavePlayerTest, TryLockTakesAPlayersLockOnlyWhenItIsFree) {
  slib::CreateEngine(2);
  slib::SoundDescriptor* resident = Load(kResidentKey, 1, PlayerSamples(4800, 31), false);
  slib::SoundDescriptor* streamed = Load(kStreamedKey, 1, PlayerSamples(30000, 32), true);
  ASSERT_EQ(resident->Prepare(), 1u);
  auto* single =
      dynamic_cast<slib::ResidentWavePlayer*>(slib::g_Engine->CreateSound(resident, 0, 0, nullptr, nullptr, nullptr));
  auto* listed =
      dynamic_cast<slib::ResidentWavePlayer*>(slib::g_Engine->CreateSound(resident, 0, 0, nullptr, nullptr, nullptr));
  auto* stream =
      dynamic_cast<slib::StreamedWavePlayer*>(slib::g_Engine->CreateSound(streamed, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(single, nullptr);
  ASSERT_NE(listed, nullptr);
  ASSERT_NE(stream, nullptr);
  const slib::PlayListEntry entries[] = {{resident, 0}};
  listed->SetPlayListEntries(0, 1, entries);

  struct Case {
    const char* name;
    slib::WavePlayer* player;
    std::function<void()> lock, unlock;
    bool needsLock;
  };
  slib::PlayListRegistry* registry = slib::g_Engine->GetPlayListRegistry();
  slib::StreamTable* table = slib::g_Engine->GetStreamTable();
  const Case cases[] = {
      {"resident without list", single, [&] { registry->Lock(); }, [&] { registry->Unlock(); }, false},
      {"resident with list", listed, [&] { registry->Lock(); }, [&] { registry->Unlock(); }, true},
      {"streamed", stream, [&] { table->Lock(); }, [&] { table->Unlock(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by another thread: only a player that needs no lock goes on.
    std::promise<void> held, release;
    std::thread holder([&] {
      c.lock();
      held.set_value();
      release.get_future().wait();
      c.unlock();
    });
    held.get_future().wait();
    const bool taken = c.player->TryLock();
    EXPECT_EQ(taken, !c.needsLock);
    if (taken) c.player->Unlock();
    release.set_value();
    holder.join();
    // Free now: taken, and held until Unlock (another thread cannot take it).
    ASSERT_TRUE(c.player->TryLock());
    if (c.needsLock) {
      std::thread other([&] { EXPECT_FALSE(c.player->TryLock()); });
      other.join();
    }
    c.player->Unlock();
    std::thread after([&] {
      ASSERT_TRUE(c.player->TryLock());
      c.player->Unlock();
    });
    after.join();
  }
}

}  // namespace

namespace {

// A player sends to every aux bus voice and to the mastering voice: what
// it sends to bus 0 (an equaliser at unity) comes out on both front
// channels on top of its direct path, at the send level of the frame.
TEST_F(WavePlayerTest, APlayerSendsToTheAuxBusVoicesAtItsSendLevels) {
  slib::CreateEngine(2);
  ASSERT_TRUE(slib::g_Engine->IsStarted());
  slib::g_Engine->ResetAuxBuses(true);
  auto* bus = static_cast<slib::AuxBusXAudio2*>(slib::g_Engine->GetAuxBus(0));
  ASSERT_NE(bus, nullptr);
  bus->SetLevel(0);
  bus->SetEffectKind(slib::EffectParamSet::kEqualiser);
  ASSERT_EQ(bus->GetChainCount(), 1u);

  const std::vector<int16_t> pcm(48000, 8192);  // 0.25, one second
  slib::SoundDescriptor* d = Load(kResidentKey, 1, pcm, false);
  ASSERT_EQ(d->Prepare(), 1u);
  auto* player = dynamic_cast<slib::ResidentWavePlayer*>(slib::g_Engine->CreateSound(d, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(player, nullptr);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  struct Case {
    int32_t sendLevel;
    float busPart;  // 0.25 x the send gain
  };
  const Case cases[] = {{slib::kSilentLevel, 0.0f}, {0, 0.25f}, {-600, 0.25f * slib::MillibelsToGain(-600)}};
  for (const Case& c : cases) {
    player->m_SendBaseLevels[0] = c.sendLevel;
    slib::g_Engine->Update(1, 0.0f);
    ASSERT_EQ(xt::Pump(device, 2), 2u);
    uint32_t count = 0;
    const float* capture = xt::GetCapture(device, &count);
    const std::vector<float> g = Gains(*player, 2, 1);
    EXPECT_NEAR(capture[count - 2], 0.25f * g[0] + c.busPart, 1e-4f) << c.sendLevel;
    EXPECT_NEAR(capture[count - 1], 0.25f * g[1] + c.busPart, 1e-4f) << c.sendLevel;
  }

  // The buses get new voices (as when the mixer reloads) while the player
  // plays: it sends to the new voices at its send levels at once, and
  // while they are remade it sends to none of them.
  for (const bool reloaded : {false, true}) {
    SCOPED_TRACE(reloaded ? "reloaded" : "released");
    slib::g_Engine->ResetAuxBuses(reloaded);
    const uint32_t live = xt::LiveSubmixVoices(device);
    ASSERT_EQ(live, reloaded ? slib::Engine::kAuxBusCount : 0u);
    if (reloaded) {
      bus->SetLevel(0);
      bus->SetEffectKind(slib::EffectParamSet::kEqualiser);
      ASSERT_NE(bus->GetVoice(), nullptr);
    }
    ASSERT_EQ(xt::Pump(device, 2), 2u);
    uint32_t count = 0;
    const float* capture = xt::GetCapture(device, &count);
    const std::vector<float> g = Gains(*player, 2, 1);
    const float busPart = reloaded ? 0.25f * slib::MillibelsToGain(-600) : 0.0f;
    EXPECT_NEAR(capture[count - 2], 0.25f * g[0] + busPart, 1e-4f);
    EXPECT_NEAR(capture[count - 1], 0.25f * g[1] + busPart, 1e-4f);
  }
}

}  // namespace
