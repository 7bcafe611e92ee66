// The sound engine against peers on the same input:
// - decoding the engine's Ogg Vorbis track layout (two mono tracks read as
//   one interleaved stereo stream) against plain ov_read of both tracks;
// - the audio device's mixing cost per voice and 10 ms quantum (64 mono
//   voices resampled from 44100 Hz, each through a biquad filter effect,
//   placed hard left and hard right in turn) against OpenAL Soft's
//   loopback device with the same voices and a low-pass filter per source.
// Each pair is checked to give the same answer before it is timed.
//
// The voices sit at the sides because there the engine's pan law and the
// peer's agree: both give one output the whole signal and the other none.
// At the centre they differ by design (the engine's constant-power law
// gives each side -3.01 dB, the peer's ambisonic stereo decoder about
// -4.5 dB), so centred voices could not be compared by level.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/benchmain.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "slib/audioeffects.h"
#include "slib/levels.h"
#include "slib/speakerlayouts.h"
#include "slib/vorbisdecoder.h"
#include "slib/wavedata.h"
#include "testsupport/audio/dummyaudiodriver.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/sound/wavewriter.h"
#include "xaudio2/testing.h"
#include "xaudio2/xaudio2.h"

namespace {

constexpr uint32_t kVoices = 64;
constexpr uint32_t kSourceRate = 44100;
constexpr uint32_t kQuantum = 480;

// Two seconds of stereo Vorbis in the engine's layout, and the reference.
struct VorbisInput {
  VorbisInput() {
    for (uint32_t c = 0; c < 2; ++c) tracks.push_back(soundtest::EncodeVorbisMono(soundtest::TestTone(96000, c + 1), 48000));
    frames = 96000;
    for (const auto& t : tracks) frames = std::min<uint32_t>(frames, static_cast<uint32_t>(soundtest::DecodeVorbisReference(t).size()));
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(0, 0).Format(0x3157, 2, 48000).Fact(frames).Data(soundtest::VorbisData(tracks, 4096));
    files.Add(1, w.Build());
    std::vector<uint8_t> bytes = w.Build();
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.Seek(32);
    StreamReader reader(&stream, false);
    wave.sourceKey = 1;
    if (!slib::ParseWave(&wave, reader, static_cast<uint32_t>(bytes.size() - 32)) || !wave.OpenFile()) std::abort();
  }
  std::vector<int16_t> Engine() {
    std::vector<int16_t> out(size_t{frames} * 2);
    wave.decoder->Read(0, out.data(), frames * 4, 1, 0);
    return out;
  }
  std::vector<int16_t> Plain() {
    const std::vector<int16_t> a = soundtest::DecodeVorbisReference(tracks[0]);
    const std::vector<int16_t> b = soundtest::DecodeVorbisReference(tracks[1]);
    std::vector<int16_t> out(size_t{frames} * 2);
    for (uint32_t k = 0; k < frames; ++k) out[2 * k] = a[k], out[2 * k + 1] = b[k];
    return out;
  }
  restest::FakeFileSystem files;
  std::vector<std::vector<uint8_t>> tracks;
  uint32_t frames = 0;
  slib::WaveData wave;
};

VorbisInput& Vorbis() {
  static VorbisInput input;
  return input;
}

void BM_VorbisTrackLayout(benchmark::State& state) {
  VorbisInput& v = Vorbis();
  for (auto _ : state) benchmark::DoNotOptimize(v.Engine());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * v.frames * 4);
}

void BM_VorbisPlainOvRead(benchmark::State& state) {
  VorbisInput& v = Vorbis();
  for (auto _ : state) benchmark::DoNotOptimize(v.Plain());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * v.frames * 4);
}

// Voice i plays tone i % 2 from the side i % 2 (left, right): the two
// outputs carry different signals, so swapped or leaking sides show.
std::vector<int16_t> MixSamples(uint32_t voice) { return soundtest::TestTone(kSourceRate, 3 + voice % 2); }

float Side(uint32_t voice) { return voice % 2 ? 1.0f : -1.0f; }

// The engine's audio device: a manual device rendered one quantum at a time.
struct LayerMix {
  explicit LayerMix(uint32_t voices, bool filtered, uint32_t rate) : samples{MixSamples(0), MixSamples(1)} {
    xaudio2::testing::Config config;
    config.manual = true;
    config.defaultChannels = 2;
    xaudio2::testing::SetConfig(config);
    void* object = nullptr;
    xaudio2::CoCreateInstance(xaudio2::CLSID_XAudio2, nullptr, xaudio2::CLSCTX_INPROC_SERVER, xaudio2::IID_IXAudio2,
                              &object);
    device = static_cast<xaudio2::IXAudio2*>(object);
    device->Initialize(0, xaudio2::XAUDIO2_ANY_PROCESSOR);
    device->CreateMasteringVoice(&master, 2, 48000, 0, 0, nullptr);
    const xaudio2::WAVEFORMATEX format{xaudio2::WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    slib::BiquadParams filter;
    filter.mode = 0;
    filter.lowPass = 5000;
    slib::ComputeBiquadCoefficients(filter);
    for (uint32_t i = 0; i < voices; ++i) {
      xaudio2::IXAudio2SourceVoice* v = nullptr;
      device->CreateSourceVoice(&v, &format, 0, 2.0f, nullptr, nullptr, nullptr);
      const std::vector<int16_t>& tone = samples[i % 2];
      const xaudio2::XAUDIO2_BUFFER b{0, static_cast<uint32_t>(tone.size() * 2),
                                      reinterpret_cast<const xaudio2::BYTE*>(tone.data()), 0, 0, 0, 0,
                                      xaudio2::XAUDIO2_LOOP_INFINITE, nullptr};
      v->SubmitSourceBuffer(&b, nullptr);
      // The output matrix the engine's stereo pan law gives at this side.
      int32_t left = 0, right = 0;
      slib::Pan2(Side(i), &left, &right);
      const float matrix[2] = {slib::MillibelsToGain(left), slib::MillibelsToGain(right)};
      v->SetOutputMatrix(nullptr, 1, 2, matrix, 0);
      if (filtered) {
        slib::BiquadEffect* effect = slib::SoundEffectBase::Create<slib::BiquadEffect>();
        xaudio2::XAUDIO2_EFFECT_DESCRIPTOR d{effect, win32::TRUE, 1};
        const xaudio2::XAUDIO2_EFFECT_CHAIN chain{1, &d};
        v->SetEffectChain(&chain);
        v->SetEffectParameters(0, &filter, sizeof(filter), 0);
        effect->Release();
      }
      v->Start(0, 0);
      sources.push_back(v);
    }
  }
  ~LayerMix() {
    for (auto* v : sources) v->DestroyVoice();
    master->DestroyVoice();
    device->Release();
    xaudio2::testing::SetConfig(xaudio2::testing::Config());
  }
  std::vector<float> Render(uint32_t quanta) {
    const uint32_t before = CaptureCount();
    xaudio2::testing::Pump(device, quanta);
    uint32_t count = 0;
    const float* capture = xaudio2::testing::GetCapture(device, &count);
    return std::vector<float>(capture + before, capture + count);
  }
  uint32_t CaptureCount() {
    uint32_t count = 0;
    xaudio2::testing::GetCapture(device, &count);
    return count;
  }
  testsupport::ScopedDummyAudioDriver driver;
  std::vector<int16_t> samples[2];
  xaudio2::IXAudio2* device = nullptr;
  xaudio2::IXAudio2MasteringVoice* master = nullptr;
  std::vector<xaudio2::IXAudio2SourceVoice*> sources;
};

// OpenAL Soft rendering the same voices into memory.
struct OpenAlMix {
  explicit OpenAlMix(uint32_t voices, bool filtered, uint32_t rate) : samples{MixSamples(0), MixSamples(1)} {
    device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) return;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, 48000, ALC_HRTF_SOFT, ALC_FALSE, 0};
    context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    alGenBuffers(2, buffers);
    for (uint32_t k = 0; k < 2; ++k)
      alBufferData(buffers[k], AL_FORMAT_MONO16, samples[k].data(), static_cast<ALsizei>(samples[k].size() * 2),
                   static_cast<ALsizei>(rate));
    if (filtered) {
      alGenFilters(1, &filter);
      alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
      alFilterf(filter, AL_LOWPASS_GAINHF, 0.3f);
    }
    sources.resize(voices);
    alGenSources(static_cast<ALsizei>(voices), sources.data());
    for (uint32_t i = 0; i < voices; ++i) {
      const ALuint s = sources[i];
      alSourcei(s, AL_BUFFER, static_cast<ALint>(buffers[i % 2]));
      alSourcei(s, AL_LOOPING, AL_TRUE);
      // At the listener's side, with no distance attenuation.
      alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(s, AL_POSITION, Side(i), 0.0f, 0.0f);
      alSourcef(s, AL_ROLLOFF_FACTOR, 0.0f);
      if (filtered) alSourcei(s, AL_DIRECT_FILTER, static_cast<ALint>(filter));
      alSourcePlay(s);
    }
  }
  ~OpenAlMix() {
    if (!device) return;
    alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
    if (filter) alDeleteFilters(1, &filter);
    alDeleteBuffers(2, buffers);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
  }
  std::vector<float> Render(uint32_t quanta) {
    std::vector<float> out(size_t{quanta} * kQuantum * 2);
    for (uint32_t q = 0; q < quanta; ++q) alcRenderSamplesSOFT(device, out.data() + size_t{q} * kQuantum * 2, kQuantum);
    return out;
  }
  std::vector<int16_t> samples[2];
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  ALuint buffers[2] = {}, filter = 0;
  std::vector<ALuint> sources;
};

// Root mean square of one channel of a stereo render.
double Rms(const std::vector<float>& v, uint32_t channel) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = channel; i < v.size(); i += 2, ++count) sum += double{v[i]} * v[i];
  return count ? std::sqrt(sum / count) : 0.0;
}

// One voice on each side, unfiltered, through both: the renders must carry
// the same signal (normalised correlation) at the same level on each
// output (within 0.03 dB), both at the device rate and resampled from the
// rate the timed voices play at.
bool MixersAgree() {
  constexpr double kLevelToleranceDb = 0.03;
  bool agree = true;
  for (const uint32_t rate : {48000u, kSourceRate}) {
    std::vector<float> layer, peer;
    {
      LayerMix mix(2, false, rate);
      layer = mix.Render(20);
    }
    {
      OpenAlMix mix(2, false, rate);
      if (!mix.device) return false;
      peer = mix.Render(20);
    }
    if (layer.size() != peer.size()) return false;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < layer.size(); ++i) {
      ab += double{layer[i]} * peer[i];
      aa += double{layer[i]} * layer[i];
      bb += double{peer[i]} * peer[i];
    }
    const double correlation = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    std::printf("a voice at each side, %u Hz:", rate);
    bool levels = true;
    for (uint32_t c = 0; c < 2; ++c) {
      const double ours = Rms(layer, c), theirs = Rms(peer, c);
      const double db = ours > 0 && theirs > 0 ? 20.0 * std::log10(ours / theirs) : INFINITY;
      levels = levels && std::fabs(db) <= kLevelToleranceDb;
      std::printf(" %s layer rms %.4f, OpenAL Soft rms %.4f (%+.4f dB);", c ? "right" : "left", ours, theirs, db);
    }
    std::printf(" correlation %.5f\n", correlation);
    agree = agree && levels && correlation > 0.99;
  }
  return agree;
}

void BM_MixLayer(benchmark::State& state) {
  LayerMix mix(kVoices, true, kSourceRate);
  for (auto _ : state) xaudio2::testing::Pump(mix.device, 1);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoices);
  state.SetLabel("items: voice-quanta of 10 ms");
}

void BM_MixOpenAlLoopback(benchmark::State& state) {
  OpenAlMix mix(kVoices, true, kSourceRate);
  if (!mix.device) {
    state.SkipWithError("no OpenAL Soft loopback device");
    return;
  }
  std::vector<float> out(kQuantum * 2);
  for (auto _ : state) alcRenderSamplesSOFT(mix.device, out.data(), kQuantum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoices);
  state.SetLabel("items: voice-quanta of 10 ms");
}

BENCHMARK(BM_VorbisTrackLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisPlainOvRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixOpenAlLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (Vorbis().Engine() != Vorbis().Plain()) {
    std::fprintf(stderr, "the Vorbis track layout decodes differently from plain ov_read\n");
    return 1;
  }
  if (!MixersAgree()) {
    std::fprintf(stderr, "the mixers disagree on the signal or its level\n");
    return 1;
  }
  return RunBenchmarksWithTollix(argc, argv);
}
