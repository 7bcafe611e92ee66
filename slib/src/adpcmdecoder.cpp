// 4-bit DSP ADPCM: frames of 8 bytes per channel (a header byte with the
// predictor index and the scale shift, then 14 nibbles), decoded with one
// of eight coefficient pairs. Seeking restores the nearest of up to 129
// checkpoints per channel instead of decoding from the start.
#include <algorithm>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "slib/sampledecoder.h"
#include "slib/wavedata.h"
#include "win32/sync.h"

namespace slib {

namespace {

constexpr int32_t kCoefficients[8][2] = {{1195, -787},  {1929, -289},  {2466, -1307}, {3216, -1343},
                                         {2125, -1372}, {2434, -521},  {2806, -1286}, {3046, -1035}};

class ScopedDecoderLock {
 public:
  ScopedDecoderLock(win32::HANDLE lock, bool take) : m_Lock(take ? lock : nullptr) {
    if (m_Lock) win32::WaitForSingleObject(m_Lock, win32::INFINITE);
  }
  ~ScopedDecoderLock() {
    if (m_Lock) win32::ReleaseMutex(m_Lock);
  }
  ScopedDecoderLock(const ScopedDecoderLock&) = delete;
  ScopedDecoderLock& operator=(const ScopedDecoderLock&) = delete;

 private:
  win32::HANDLE m_Lock;
};

// Only eight coefficient pairs exist: a higher predictor index in a frame's
// header is damaged data.
bool HasCoefficients(const uint8_t* frame) { return (frame[0] >> 4) < 8; }

// One channel's frame in decoding: its coefficient pair, its scale, the
// last two samples and the frame's 8 bytes (the header in the low byte).
struct Chain {
  int32_t c1, c2, scaled, h1, h2;
  uint64_t bits;
};

// Decodes N channels' frames (8 bytes apart, each with a coefficient pair)
// side by side into their targets at step-sample spacing (a null target
// keeps only the state). Each sample waits on the one before it in its
// channel, so one channel alone leaves the processor idle between its
// multiplies; the channels' chains are independent and run together.
template <uint32_t N>
void DecodeChannels(const uint8_t* frames, AdpcmDecoder::ChannelState* states, int16_t* const* targets,
                    uint32_t step) {
  constexpr uint32_t kSamples = AdpcmDecoder::kFrameSamples;
  Chain chains[N];
  for (uint32_t j = 0; j < N; ++j) {
    const uint8_t* frame = frames + j * AdpcmDecoder::kFrameBytes;
    Chain& c = chains[j];
    std::memcpy(&c.bits, frame, sizeof(c.bits));
    c.c1 = kCoefficients[frame[0] >> 4][0];
    c.c2 = kCoefficients[frame[0] >> 4][1];
    // Each term fits in 32 bits: |c1 h1| + |c2 h2| < 2^28 and
    // |n x scale x 2048| <= 8 x 2^15 x 2^11 = 2^29, so the sum stays below 2^30.
    c.scaled = 2048 << (frame[0] & 0xF);
    c.h1 = states[j].history1;
    c.h2 = states[j].history2;
  }
  // The samples go to a local block first: the loop has a fixed count and
  // no stores through the targets, so it unrolls with every nibble's place known.
  int16_t samples[N][kSamples];
#pragma GCC unroll 14
  for (uint32_t i = 0; i < kSamples; ++i) {
    // Sample i's nibble is in byte 1 + i / 2, the high nibble first.
    const uint32_t bit = 8 * (1 + i / 2) + ((i & 1) ? 0 : 4);
    for (uint32_t j = 0; j < N; ++j) {
      Chain& c = chains[j];
      const int32_t nibble = static_cast<int32_t>(static_cast<int64_t>(c.bits << (60 - bit)) >> 60);
      // The terms that do not wait on the last sample are summed first.
      const int32_t rest = c.c2 * c.h2 + nibble * c.scaled + 1024;
      int32_t s = (c.c1 * c.h1 + rest) >> 11;
      // Clipping is rare: the branch keeps the clamp off the chain from one
      // sample to the next.
      if (__builtin_expect(s != static_cast<int16_t>(s), 0)) s = s < 0 ? -32768 : 32767;
      c.h2 = c.h1;
      c.h1 = s;
      samples[j][i] = static_cast<int16_t>(s);
    }
  }
  for (uint32_t j = 0; j < N; ++j) {
    if (int16_t* out = targets[j]) {
      if (step == 1) {
        std::memcpy(out, samples[j], sizeof(samples[j]));
      } else {
        for (uint32_t i = 0; i < kSamples; ++i) out[static_cast<size_t>(i) * step] = samples[j][i];
      }
    }
    states[j].history1 = static_cast<int16_t>(chains[j].h1);
    states[j].history2 = static_cast<int16_t>(chains[j].h2);
  }
}

}  // namespace

AdpcmDecoder::AdpcmDecoder(WaveData* owner)
    : SampleDecoder(owner), m_Lock(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {}

AdpcmDecoder::~AdpcmDecoder() {
  mem::GetAllocator()->Free(m_pSeekTable);
  if (m_Lock) win32::CloseHandle(m_Lock);
}

uint32_t AdpcmDecoder::Channels() const { return m_pOwner->channels; }

uint32_t AdpcmDecoder::GetSampleCount() {
  const uint32_t channels = Channels();
  return channels ? m_pOwner->dataSize / channels / kFrameBytes * kFrameSamples : 0;
}

// size x 14 / 8 x 2, in integers: no rounding of a float product.
uint32_t AdpcmDecoder::GetDecodedSize() { return static_cast<uint32_t>(uint64_t{m_pOwner->dataSize} * 7 / 2); }

bool AdpcmDecoder::ReadHeader(StreamReader&) {
  const uint32_t channels = Channels();
  if (channels == 0 || channels > kMaxChannels) return false;
  m_Interval = m_pOwner->dataSize / channels / 1024 + 1;
  if (!m_pSeekTable && !(m_Flags & kDropSeekTable)) {
    const size_t bytes = sizeof(ChannelState) * kCheckpoints * channels;
    m_pSeekTable = static_cast<ChannelState*>(mem::GetAllocator()->Alloc(bytes));
    if (!m_pSeekTable) return false;
    std::memset(m_pSeekTable, 0, bytes);
  }
  return true;
}

void AdpcmDecoder::SetFlags(uint32_t set, uint32_t clear) {
  SampleDecoder::SetFlags(set, clear);
  if ((set & kDropSeekTable) && m_pSeekTable) {
    mem::GetAllocator()->Free(m_pSeekTable);
    m_pSeekTable = nullptr;
  }
  if ((set | clear) & kLocked) m_LockEnabled = (set & kLocked) ? 1 : 0;
}

uint32_t AdpcmDecoder::GetFootprint() { return Channels() * (m_pSeekTable ? 1040u : 8u) + 32; }

bool AdpcmDecoder::DecodeFrame(const uint8_t* frame, ChannelState& state, int16_t* out, uint32_t step) {
  if (!HasCoefficients(frame)) return false;
  DecodeChannels<1>(frame, &state, &out, step);
  return true;
}

void AdpcmDecoder::SaveCheckpoint() {
  const uint32_t frame = m_State[0].frame;
  if (!m_pSeekTable || frame % m_Interval) return;
  const uint32_t index = frame / m_Interval;
  if (index >= kCheckpoints) return;
  std::memcpy(m_pSeekTable + static_cast<size_t>(index) * Channels(), m_State, sizeof(ChannelState) * Channels());
}

uint32_t AdpcmDecoder::DecodeFrames(int16_t* out, uint32_t interleaved, uint32_t stride, uint32_t frameInRead,
                                    uint32_t count) {
  const uint32_t channels = Channels();
  const uint32_t frameBytes = kFrameBytes * channels;
  // The encoded frames come from the source a chunk at a time: one read
  // (and its locks) serves many frames instead of one.
  uint8_t chunk[kChunkFrames * kFrameBytes * kMaxChannels];
  uint32_t done = 0;
  while (done < count) {
    const uint64_t offset = uint64_t{m_State[0].frame} * frameBytes;
    if (offset + frameBytes > m_pOwner->dataSize) break;
    const uint32_t whole = static_cast<uint32_t>((m_pOwner->dataSize - offset) / frameBytes);
    const uint32_t wanted = std::min({count - done, kChunkFrames, whole});
    const uint32_t got =
        ReadSource(chunk, m_pOwner->dataOffset + static_cast<uint32_t>(offset), wanted * frameBytes) / frameBytes;
    for (uint32_t k = 0; k < got; ++k, ++done) {
      const uint8_t* frames = chunk + k * frameBytes;
      // A damaged frame keeps every channel's state where it was: the frame is not done.
      for (uint32_t c = 0; c < channels; ++c)
        if (!HasCoefficients(frames + c * kFrameBytes)) return done;
      int16_t* targets[kMaxChannels] = {};
      uint32_t step = 1;
      if (out) {
        const uint32_t frame = frameInRead + done;
        for (uint32_t c = 0; c < channels; ++c) {
          if (interleaved) {
            targets[c] = out + static_cast<size_t>(frame) * kFrameSamples * channels + c;
          } else {
            targets[c] = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(c) * (stride & ~1u)) +
                         static_cast<size_t>(frame) * kFrameSamples;
          }
        }
        if (interleaved) step = channels;
      }
      // Channels two at a time, the last of an odd count alone.
      uint32_t first = 0;
      for (; first + 2 <= channels; first += 2)
        DecodeChannels<2>(frames + first * kFrameBytes, m_State + first, targets + first, step);
      if (first < channels) DecodeChannels<1>(frames + first * kFrameBytes, m_State + first, targets + first, step);
      for (uint32_t c = 0; c < channels; ++c) ++m_State[c].frame;
      SaveCheckpoint();
    }
    // A short read ends the decoding with the frames it held whole.
    if (got < wanted) break;
  }
  return done;
}

bool AdpcmDecoder::Seek(uint32_t frame) {
  const uint32_t channels = Channels();
  if (m_State[0].frame == frame) return true;
  // The nearest checkpoint at or before the frame, halving the frame
  // until one was saved.
  const ChannelState* checkpoint = nullptr;
  if (m_pSeekTable) {
    for (uint32_t f = frame; f != 0; f /= 2) {
      const uint32_t index = f / m_Interval;
      if (index >= kCheckpoints) continue;
      const ChannelState* entry = m_pSeekTable + static_cast<size_t>(index) * channels;
      if (entry->frame != 0) {
        checkpoint = entry;
        break;
      }
    }
  }
  const uint32_t current = m_State[0].frame;
  if (checkpoint && (current > frame || checkpoint->frame > current)) {
    std::memcpy(m_State, checkpoint, sizeof(ChannelState) * channels);
  } else if (current > frame) {
    std::memset(m_State, 0, sizeof(m_State));
  }
  const uint32_t ahead = frame - m_State[0].frame;
  return DecodeFrames(nullptr, 1, 0, 0, ahead) == ahead;
}

uint32_t AdpcmDecoder::Read(uint32_t position, void* destination, uint32_t count, uint32_t interleaved,
                            uint32_t stride) {
  const uint32_t channels = Channels();
  if (!destination || channels == 0 || channels > kMaxChannels) return 0;
  const uint32_t encodedPosition = position / 28 * 8;
  if (encodedPosition >= m_pOwner->dataSize) return 0;
  const uint32_t encodedCount = std::min(count / 28 * 8, m_pOwner->dataSize - encodedPosition);
  if (encodedCount == 0) return 0;
  ScopedDecoderLock lock(m_Lock, m_LockEnabled != 0);
  if (!Seek(encodedPosition / (channels * kFrameBytes))) return 0;
  const uint32_t frames = encodedCount / 8 * 28 / (channels * 28);
  const uint32_t done = DecodeFrames(static_cast<int16_t*>(destination), interleaved, stride, 0, frames);
  if (!interleaved) MarkPlanar();
  return done * channels * 28;
}

}  // namespace slib
