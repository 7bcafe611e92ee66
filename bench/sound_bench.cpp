// The sound engine against peers on the same input:
// - decoding the engine's Ogg Vorbis track layout (two mono tracks read as
//   one interleaved stereo stream) against plain ov_read of both tracks;
// - decoding DSP ADPCM with the engine's decoder against a plain decoder
//   of the same frames;
// - the audio device's mixing cost per voice and 10 ms quantum (64 voices
//   resampled from 44100 Hz) against OpenAL Soft's loopback device with
//   the same voices, in three workloads (below).
// Each pair is checked to give the same answer before it is timed.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/benchmain.h"
#include "bench/benchquick.h"
#include "bench/benchstats.h"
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
constexpr uint32_t kDeviceRate = 48000;
constexpr uint32_t kQuantum = 480;

// The bench's sound files.
restest::FakeFileSystem& Files() {
  static restest::FakeFileSystem files;
  return files;
}

// Two seconds of stereo Vorbis in the engine's layout, and the reference.
struct VorbisInput {
  VorbisInput() {
    for (uint32_t c = 0; c < 2; ++c) tracks.push_back(soundtest::EncodeVorbisMono(soundtest::TestTone(96000, c + 1), 48000));
    frames = 96000;
    for (const auto& t : tracks) frames = std::min<uint32_t>(frames, static_cast<uint32_t>(soundtest::DecodeVorbisReference(t).size()));
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(0, 0).Format(0x3157, 2, 48000).Fact(frames).Data(soundtest::VorbisData(tracks, 4096));
    Files().Add(1, w.Build());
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

// The three mixing workloads, each with the peer's equivalent:
// - stereo voices sent to the output channels as they are (our default
//   matrix, the peer's direct channels), no filter;
// - mono voices panned hard left and hard right in turn, no filter;
// - mono voices panned the same way through a low-pass filter each.
// The voices sit at the sides because there the engine's pan law and the
// peer's agree: both give one output the whole signal and the other none.
// At the centre they differ by design (the engine's constant-power law
// gives each side -3.01 dB, the peer's ambisonic stereo decoder about
// -4.5 dB), so centred voices could not be compared by level.
enum class MixKind { StereoDirect, MonoPanned, MonoPannedLowPass };

bool Filtered(MixKind kind) { return kind == MixKind::MonoPannedLowPass; }
uint32_t SourceChannels(MixKind kind) { return kind == MixKind::StereoDirect ? 2 : 1; }

// The peer's low-pass filter is a high shelf at its 5 kHz reference with
// the gain asked above it (here -10.5 dB). Our biquad effect runs the same
// shelf's coefficients, so that the two renders can be compared sample by
// sample; a biquad costs the same whatever its coefficients.
constexpr float kShelfGain = 0.3f;
constexpr double kShelfFrequency = 5000.0;

slib::BiquadParams ShelfFilter(uint32_t deviceRate) {
  slib::BiquadParams p;
  p.mode = 0;
  slib::ComputeBiquadCoefficients(p);
  const double gain = kShelfGain;
  const double w0 = 2.0 * M_PI * kShelfFrequency / deviceRate;
  const double cw = std::cos(w0), sw = std::sin(w0);
  // Slope 1: 1 / Q = sqrt((gain + 1 / gain) (1 / slope - 1) + 2).
  const double alpha = sw / 2.0 * std::sqrt(2.0);
  const double root = 2.0 * std::sqrt(gain) * alpha;
  const double b0 = gain * ((gain + 1) + (gain - 1) * cw + root);
  const double b1 = -2.0 * gain * ((gain - 1) + (gain + 1) * cw);
  const double b2 = gain * ((gain + 1) + (gain - 1) * cw - root);
  const double a0 = (gain + 1) - (gain - 1) * cw + root;
  const double a1 = 2.0 * ((gain - 1) - (gain + 1) * cw);
  const double a2 = (gain + 1) - (gain - 1) * cw - root;
  const double values[5] = {-a1 / a0, -a2 / a0, b0 / a0, b1 / a0, b2 / a0};
  for (int i = 0; i < 5; ++i) p.coefficients[i] = static_cast<float>(values[i]);
  p.wet = 1.0f;
  return p;
}

// Voice i plays tone i % 2 (stereo voices: tone i % 2 on the left and the
// other on the right) from the side i % 2 (left, right): the two outputs
// carry different signals, so swapped or leaking sides show.
std::vector<int16_t> VoiceSamples(MixKind kind, uint32_t voice) {
  const std::vector<int16_t> first = soundtest::TestTone(kSourceRate, 3 + voice % 2);
  if (SourceChannels(kind) == 1) return first;
  const std::vector<int16_t> second = soundtest::TestTone(kSourceRate, 4 - voice % 2);
  std::vector<int16_t> out(first.size() * 2);
  for (size_t k = 0; k < first.size(); ++k) out[2 * k] = first[k], out[2 * k + 1] = second[k];
  return out;
}

float Side(uint32_t voice) { return voice % 2 ? 1.0f : -1.0f; }

// The engine's audio device: a manual device rendered one quantum at a time.
struct LayerMix {
  LayerMix(MixKind kind, uint32_t voices, uint32_t rate) : samples{VoiceSamples(kind, 0), VoiceSamples(kind, 1)} {
    xaudio2::testing::Config config;
    config.manual = true;
    config.defaultChannels = 2;
    xaudio2::testing::SetConfig(config);
    void* object = nullptr;
    xaudio2::CoCreateInstance(xaudio2::CLSID_XAudio2, nullptr, xaudio2::CLSCTX_INPROC_SERVER, xaudio2::IID_IXAudio2,
                              &object);
    device = static_cast<xaudio2::IXAudio2*>(object);
    device->Initialize(0, xaudio2::XAUDIO2_ANY_PROCESSOR);
    device->CreateMasteringVoice(&master, 2, kDeviceRate, 0, 0, nullptr);
    const uint16_t channels = static_cast<uint16_t>(SourceChannels(kind));
    const xaudio2::WAVEFORMATEX format{xaudio2::WAVE_FORMAT_PCM,     channels, rate, rate * 2u * channels,
                                       static_cast<uint16_t>(2 * channels), 16,       0};
    const slib::BiquadParams filter = ShelfFilter(kDeviceRate);
    for (uint32_t i = 0; i < voices; ++i) {
      xaudio2::IXAudio2SourceVoice* v = nullptr;
      device->CreateSourceVoice(&v, &format, 0, 2.0f, nullptr, nullptr, nullptr);
      const std::vector<int16_t>& data = samples[i % 2];
      const xaudio2::XAUDIO2_BUFFER b{0, static_cast<uint32_t>(data.size() * 2),
                                      reinterpret_cast<const xaudio2::BYTE*>(data.data()), 0, 0, 0, 0,
                                      xaudio2::XAUDIO2_LOOP_INFINITE, nullptr};
      v->SubmitSourceBuffer(&b, nullptr);
      if (channels == 1) {
        // The output matrix the engine's stereo pan law gives at this side.
        int32_t left = 0, right = 0;
        slib::Pan2(Side(i), &left, &right);
        const float matrix[2] = {slib::MillibelsToGain(left), slib::MillibelsToGain(right)};
        v->SetOutputMatrix(nullptr, 1, 2, matrix, 0);
      }
      if (Filtered(kind)) {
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
  LayerMix(const LayerMix&) = delete;
  LayerMix& operator=(const LayerMix&) = delete;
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

// OpenAL Soft rendering the same voices into memory, with its linear
// resampler (the one ours is).
struct OpenAlMix {
  OpenAlMix(MixKind kind, uint32_t voices, uint32_t rate) : samples{VoiceSamples(kind, 0), VoiceSamples(kind, 1)} {
    device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) return;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, static_cast<ALCint>(kDeviceRate), ALC_HRTF_SOFT, ALC_FALSE, 0};
    context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    const ALint resampler = LinearResampler();
    if (resampler < 0) {
      std::fprintf(stderr, "OpenAL Soft offers no linear resampler\n");
      return;
    }
    const bool stereo = SourceChannels(kind) == 2;
    alGenBuffers(2, buffers);
    for (uint32_t k = 0; k < 2; ++k)
      alBufferData(buffers[k], stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, samples[k].data(),
                   static_cast<ALsizei>(samples[k].size() * 2), static_cast<ALsizei>(rate));
    if (Filtered(kind)) {
      alGenFilters(1, &filter);
      alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
      alFilterf(filter, AL_LOWPASS_GAINHF, kShelfGain);
    }
    sources.resize(voices);
    alGenSources(static_cast<ALsizei>(voices), sources.data());
    for (uint32_t i = 0; i < voices; ++i) {
      const ALuint s = sources[i];
      alSourcei(s, AL_BUFFER, static_cast<ALint>(buffers[i % 2]));
      alSourcei(s, AL_LOOPING, AL_TRUE);
      alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, resampler);
      // At the listener's side (or on it), with no distance attenuation.
      alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(s, AL_POSITION, stereo ? 0.0f : Side(i), 0.0f, 0.0f);
      alSourcef(s, AL_ROLLOFF_FACTOR, 0.0f);
      if (stereo) alSourcei(s, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
      if (filter) alSourcei(s, AL_DIRECT_FILTER, static_cast<ALint>(filter));
      alSourcePlay(s);
    }
    ready = alGetError() == AL_NO_ERROR;
  }
  ~OpenAlMix() {
    if (!device) return;
    if (!sources.empty()) alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
    if (filter) alDeleteFilters(1, &filter);
    if (buffers[0]) alDeleteBuffers(2, buffers);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
  }
  OpenAlMix(const OpenAlMix&) = delete;
  OpenAlMix& operator=(const OpenAlMix&) = delete;
  static ALint LinearResampler() {
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    for (ALint i = 0; i < count; ++i) {
      const ALchar* name = alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i);
      if (name && std::strcmp(name, "Linear") == 0) return i;
    }
    return -1;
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
  bool ready = false;
};

const char* KindName(MixKind kind) {
  switch (kind) {
    case MixKind::StereoDirect: return "stereo, direct";
    case MixKind::MonoPanned: return "mono, panned";
    case MixKind::MonoPannedLowPass: return "mono, panned, low-pass";
  }
  return "";
}

// Root mean square of one channel of a stereo render.
double Rms(const std::vector<float>& v, uint32_t channel) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = channel; i < v.size(); i += 2, ++count) sum += double{v[i]} * v[i];
  return count ? std::sqrt(sum / count) : 0.0;
}

// Two voices of the kind (one at each side) through both mixers, 20
// quanta. Where the source rate is a ratio of the device rate that both
// resamplers step exactly (1 and 7/8), both interpolate between the same
// two samples at the same fraction, so every output sample must agree
// within single-precision rounding: each side rounds the sample
// conversion, the interpolation, the gain, the filter's five products and
// the mix, a dozen roundings of values below 1, each at most 2^-24
// relative. At the timed 44.1 kHz the peer
// steps through the source in coarser fixed point than ours, so the two
// drift apart by a fraction of a sample over the render; there each
// output's level must agree within 0.03 dB and the signals correlate.
bool MixersAgree(MixKind kind) {
  // Measured: 0 unfiltered, 7.5e-7 filtered (the filters' recursion
  // carries each side's rounding on to later samples). A level error of a
  // tenth of a dB (5e-3 here) or a shift by one sample (about 5e-2) lies
  // far above this bound.
  constexpr double kSampleTolerance = 4e-6;
  constexpr double kLevelToleranceDb = 0.03;
  constexpr double kLeastCorrelation = 0.999;
  bool agree = true;
  for (const uint32_t rate : {kDeviceRate, kDeviceRate / 8 * 7, kSourceRate}) {
    std::vector<float> layer, peer;
    {
      LayerMix mix(kind, 2, rate);
      layer = mix.Render(20);
    }
    {
      OpenAlMix mix(kind, 2, rate);
      if (!mix.ready) return false;
      peer = mix.Render(20);
    }
    if (layer.size() != peer.size()) return false;
    double ab = 0, aa = 0, bb = 0, worst = 0;
    for (size_t i = 0; i < layer.size(); ++i) {
      ab += double{layer[i]} * peer[i];
      aa += double{layer[i]} * layer[i];
      bb += double{peer[i]} * peer[i];
      worst = std::max(worst, std::fabs(double{layer[i]} - peer[i]));
    }
    const double correlation = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    std::printf("%s, a voice at each side, %u Hz:", KindName(kind), rate);
    bool levels = true;
    for (uint32_t c = 0; c < 2; ++c) {
      const double ours = Rms(layer, c), theirs = Rms(peer, c);
      const double db = ours > 0 && theirs > 0 ? 20.0 * std::log10(ours / theirs) : INFINITY;
      levels = levels && std::fabs(db) <= kLevelToleranceDb;
      std::printf(" %s rms %.4f / %.4f (%+.4f dB);", c ? "right" : "left", ours, theirs, db);
    }
    std::printf(" correlation %.6f, largest difference %.2e\n", correlation, worst);
    const bool exactStep = rate != kSourceRate;
    agree = agree && levels && correlation >= kLeastCorrelation && (!exactStep || worst <= kSampleTolerance);
  }
  return agree;
}

template <MixKind kind>
void BM_MixLayer(benchmark::State& state) {
  LayerMix mix(kind, kVoices, kSourceRate);
  for (auto _ : state) xaudio2::testing::Pump(mix.device, 1);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoices);
  state.SetLabel("items: voice-quanta of 10 ms");
}

template <MixKind kind>
void BM_MixOpenAlLoopback(benchmark::State& state) {
  OpenAlMix mix(kind, kVoices, kSourceRate);
  if (!mix.ready) {
    state.SkipWithError("no OpenAL Soft loopback device");
    return;
  }
  std::vector<float> out(kQuantum * 2);
  for (auto _ : state) alcRenderSamplesSOFT(mix.device, out.data(), kQuantum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoices);
  state.SetLabel("items: voice-quanta of 10 ms");
}

// DSP ADPCM: ten seconds of stereo at 48 kHz (one in a quick run), encoded here, decoded whole
// by the engine's decoder (the resident load's read, through the wave data
// record and its file) and by a plain decoder of the frame formula over
// the same bytes in memory.
constexpr int32_t kAdpcmPairs[8][2] = {{1195, -787},  {1929, -289},  {2466, -1307}, {3216, -1343},
                                       {2125, -1372}, {2434, -521},  {2806, -1286}, {3046, -1035}};
constexpr uint32_t kAdpcmFrameSamples = 14;

int32_t AdpcmSample(int32_t c1, int32_t c2, int32_t h1, int32_t h2, int32_t nibble, int32_t shift) {
  const int64_t s = (int64_t{c1} * h1 + int64_t{c2} * h2 + int64_t{nibble} * (int64_t{1} << shift) * 2048 + 1024) >> 11;
  return static_cast<int32_t>(std::clamp<int64_t>(s, -32768, 32767));
}

// A frame for 14 samples of one channel: the predictor and shift whose
// decoded samples lie nearest (squared error), as an encoder picks them.
void EncodeAdpcmFrame(const int16_t* in, int32_t& h1, int32_t& h2, uint8_t* frame) {
  int64_t best = -1;
  for (int32_t p = 0; p < 8; ++p) {
    for (int32_t shift = 0; shift <= 12; ++shift) {
      int32_t a = h1, b = h2;
      int64_t error = 0;
      uint8_t bytes[8] = {static_cast<uint8_t>(p << 4 | shift)};
      for (uint32_t i = 0; i < kAdpcmFrameSamples; ++i) {
        const int64_t predicted = (int64_t{kAdpcmPairs[p][0]} * a + int64_t{kAdpcmPairs[p][1]} * b + 1024) >> 11;
        const double step = static_cast<double>(int64_t{1} << shift);
        const int32_t n = static_cast<int32_t>(std::clamp(std::lround((in[i] - predicted) / step), -8L, 7L));
        const int32_t s = AdpcmSample(kAdpcmPairs[p][0], kAdpcmPairs[p][1], a, b, n, shift);
        error += int64_t{s - in[i]} * (s - in[i]);
        b = a;
        a = s;
        bytes[1 + i / 2] |= static_cast<uint8_t>((n & 0xF) << ((i & 1) ? 0 : 4));
      }
      if (best < 0 || error < best) {
        best = error;
        std::memcpy(frame, bytes, 8);
      }
    }
  }
  const int32_t p = frame[0] >> 4, shift = frame[0] & 0xF;
  for (uint32_t i = 0; i < kAdpcmFrameSamples; ++i) {
    const int32_t byte = frame[1 + i / 2];
    int32_t n = (i & 1) ? (byte & 0xF) : (byte >> 4);
    if (n >= 8) n -= 16;
    const int32_t s = AdpcmSample(kAdpcmPairs[p][0], kAdpcmPairs[p][1], h1, h2, n, shift);
    h2 = h1;
    h1 = s;
  }
}

// The plain decoder: frame after frame from memory, channels interleaved.
void DecodeAdpcmPlain(const uint8_t* data, uint32_t frames, uint32_t channels, int16_t* out) {
  int32_t history[8][2] = {};
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c, data += 8) {
      const int32_t p = data[0] >> 4, shift = data[0] & 0xF;
      int32_t h1 = history[c][0], h2 = history[c][1];
      int16_t* o = out + size_t{f} * kAdpcmFrameSamples * channels + c;
      for (uint32_t i = 0; i < kAdpcmFrameSamples; ++i, o += channels) {
        int32_t n = (i & 1) ? (data[1 + i / 2] & 0xF) : (data[1 + i / 2] >> 4);
        if (n >= 8) n -= 16;
        const int32_t s = AdpcmSample(kAdpcmPairs[p][0], kAdpcmPairs[p][1], h1, h2, n, shift);
        h2 = h1;
        h1 = s;
        *o = static_cast<int16_t>(s);
      }
      history[c][0] = h1;
      history[c][1] = h2;
    }
  }
}

struct AdpcmInput {
  static constexpr uint32_t kChannels = 2;
  static constexpr uint32_t kRate = 48000;
  AdpcmInput() {
    frames = kRate * benchquick::Pick(10u, 1u) / kAdpcmFrameSamples;
    const std::vector<int16_t> tones[2] = {soundtest::TestTone(frames * kAdpcmFrameSamples, 5),
                                           soundtest::TestTone(frames * kAdpcmFrameSamples, 6)};
    data.resize(size_t{frames} * kChannels * 8);
    int32_t history[kChannels][2] = {};
    for (uint32_t f = 0; f < frames; ++f)
      for (uint32_t c = 0; c < kChannels; ++c)
        EncodeAdpcmFrame(tones[c].data() + size_t{f} * kAdpcmFrameSamples, history[c][0], history[c][1],
                         data.data() + (size_t{f} * kChannels + c) * 8);
    soundtest::WaveFileWriter w;
    w.Riff().Format(slib::kFormatAdpcm, kChannels, kRate).Data(data);
    Files().Add(2, w.Build());
    std::vector<uint8_t> bytes = w.Build();
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.Seek(32);
    StreamReader reader(&stream, false);
    wave.sourceKey = 2;
    if (!slib::ParseWave(&wave, reader, static_cast<uint32_t>(bytes.size() - 32)) || !wave.OpenFile()) std::abort();
    engine.resize(size_t{frames} * kAdpcmFrameSamples * kChannels);
    plain.resize(engine.size());
  }
  const std::vector<int16_t>& Engine() {
    if (wave.decoder->Read(0, engine.data(), static_cast<uint32_t>(engine.size() * 2), 1, 0) != engine.size() * 2)
      engine.clear();
    return engine;
  }
  const std::vector<int16_t>& Plain() {
    DecodeAdpcmPlain(data.data(), frames, kChannels, plain.data());
    return plain;
  }
  uint32_t frames = 0;
  std::vector<uint8_t> data;
  std::vector<int16_t> engine, plain;
  slib::WaveData wave;
};

AdpcmInput& Adpcm() {
  static AdpcmInput input;
  return input;
}

// The engine's decoder and the plain one in alternating rounds; the
// counters are medians in microseconds per decode of the whole input, and
// ratio is the engine's over the plain decoder's.
void BM_AdpcmDecoder(benchmark::State& state) {
  AdpcmInput& a = Adpcm();
  auto time = [&](auto decode) {
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(decode().data());
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
  };
  AlternateWithPeer(
      state, [&] { return time([&]() -> const std::vector<int16_t>& { return a.Engine(); }); },
      [&] { return time([&]() -> const std::vector<int16_t>& { return a.Plain(); }); }, "plain", "us", 1e-6);
}

BENCHMARK(BM_VorbisTrackLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisPlainOvRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdpcmDecoder)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MixLayer, MixKind::StereoDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MixOpenAlLoopback, MixKind::StereoDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MixLayer, MixKind::MonoPanned)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MixOpenAlLoopback, MixKind::MonoPanned)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MixLayer, MixKind::MonoPannedLowPass)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MixOpenAlLoopback, MixKind::MonoPannedLowPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (Vorbis().Engine() != Vorbis().Plain()) {
    std::fprintf(stderr, "the Vorbis track layout decodes differently from plain ov_read\n");
    return 1;
  }
  if (Adpcm().Engine() != Adpcm().Plain()) {
    std::fprintf(stderr, "the ADPCM decoder decodes differently from the plain decoder\n");
    return 1;
  }
  for (const MixKind kind : {MixKind::StereoDirect, MixKind::MonoPanned, MixKind::MonoPannedLowPass}) {
    if (!MixersAgree(kind)) {
      std::fprintf(stderr, "the mixers disagree on the signal or its level (%s)\n", KindName(kind));
      return 1;
    }
  }
  return RunBenchmarksWithTollix(argc, argv);
}
