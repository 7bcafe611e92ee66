// Source voices: buffer queue, resampling by linear interpolation at a
// 32.32 fixed-point step, volume and one output matrix per send.
#include "sourcevoice.h"

#include <algorithm>
#include <cstring>

#include "mixkernels.h"

namespace xaudio2::detail {

namespace {
// Plays queued 16-bit buffers by resampling them, running an effect chain over the result and
// mixing it through one matrix per send into buffers that the host supplies. Control calls change
// the queue, sends and settings under the host's render lock. ProcessLocked does one quantum with
// that lock held and only records events; Dispatch makes the callbacks from them later without
// taking the lock. Each pass clears the list first, so Dispatch has to run before the next pass or
// the events are lost. m_Position belongs to the head buffer and must be reset whenever the head
// changes.
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 200000;
// One whole frame in 32.32 fixed point: the high 32 bits index a frame, the low 32 bits are the
// fraction towards the next one.
constexpr uint64_t kOne = uint64_t{1} << 32;
}  // namespace

bool SourceVoice::FormatSupported(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM && f.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return false;
  if (f.wBitsPerSample != 16 || f.nChannels < 1 || f.nChannels > XAUDIO2_MAX_CHANNELS) return false;
  if (f.nSamplesPerSec < kMinRate || f.nSamplesPerSec > kMaxRate) return false;
  // Samples are addressed as tightly packed int16_t values, so padded frames would be misread;
  // stereo must have a block align of exactly 4.
  return f.nBlockAlign == f.nChannels * 2u;
}

SourceVoice::SourceVoice(VoiceHost* host, const WAVEFORMATEX& format, UINT32, float maxRatio,
                         IXAudio2VoiceCallback* callback, bool generalOnly)
    : m_pHost(host),
      m_pCallback(callback),
      m_Channels(format.nChannels),
      m_Rate(format.nSamplesPerSec),
      m_BlockAlign(format.nBlockAlign),
      m_MaxRatio(maxRatio > XAUDIO2_MAX_FREQ_RATIO ? XAUDIO2_MAX_FREQ_RATIO : maxRatio),
      m_GeneralOnly(generalOnly),
      m_Chain(format.nChannels) {
  m_Events.reserve(16);
  m_Work.resize(size_t{kQuantumFrames} * m_Channels);
}

HRESULT SourceVoice::SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) {
  return m_Chain.Set(chain, m_pHost->RenderLock());
}

HRESULT SourceVoice::EnableEffect(UINT32 index, UINT32) { return m_Chain.Enable(index, true, m_pHost->RenderLock()); }

HRESULT SourceVoice::DisableEffect(UINT32 index, UINT32) {
  return m_Chain.Enable(index, false, m_pHost->RenderLock());
}

HRESULT SourceVoice::SetEffectParameters(UINT32 index, const void* parameters, UINT32 size, UINT32) {
  return m_Chain.SetParameters(index, parameters, size, m_pHost->RenderLock());
}

void SourceVoice::DefaultMatrix(uint32_t send, uint32_t destinationChannels) {
  float* m = m_Matrix[send];
  // The size comes from the array row, not from the pointer m, so the whole matrix is cleared.
  std::memset(m, 0, sizeof(m_Matrix[send]));
  m_MatrixColumns[send] = destinationChannels;
  if (m_Channels == 1) {
    // A mono source feeds the front pair (or the only output).
    for (uint32_t d = 0; d < destinationChannels && d < 2; ++d) m[d] = 1.0f;
    return;
  }
  // Sets the diagonal: stereo to stereo writes m[0] and m[3]. Source channels beyond the
  // destination's are dropped, and destination channels beyond the source's get nothing.
  for (uint32_t c = 0; c < m_Channels && c < destinationChannels; ++c) m[m_Channels * c + c] = 1.0f;
}

// Null sends select the mastering voice and fail without one, while a list with a SendCount of 0
// is valid and leaves the voice unheard. Success rebuilds every send's default matrix, so levels
// set earlier are lost.
bool SourceVoice::SetSendsLocked(const XAUDIO2_VOICE_SENDS* sends) {
  IXAudio2Voice* master = m_pHost->MasterVoice();
  if (!sends) {
    if (!master) return false;
    m_SendCount = 1;
    m_Sends[0] = master;
  } else {
    if (sends->SendCount > XAUDIO2_MAX_SENDS || (sends->SendCount && !sends->pSends)) return false;
    // All destinations are checked before anything is stored, so a refused list leaves the old
    // sends in place.
    for (uint32_t i = 0; i < sends->SendCount; ++i)
      if (!m_pHost->VoiceChannelsLocked(sends->pSends[i].pOutputVoice)) return false;
    m_SendCount = sends->SendCount;
    for (uint32_t i = 0; i < m_SendCount; ++i) m_Sends[i] = sends->pSends[i].pOutputVoice;
  }
  for (uint32_t i = 0; i < m_SendCount; ++i) DefaultMatrix(i, m_pHost->VoiceChannelsLocked(m_Sends[i]));
  return true;
}

HRESULT SourceVoice::SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  return SetSendsLocked(sends) ? win32::S_OK : win32::E_INVALIDARG;
}

HRESULT SourceVoice::SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels, UINT32 destinationChannels,
                                     const float* levels, UINT32) {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  if (!levels || sourceChannels != m_Channels) return win32::E_INVALIDARG;
  // m_SendCount stands for "not found". A null destination is accepted only when there is exactly
  // one send, where it cannot be ambiguous.
  uint32_t send = m_SendCount;
  if (!destination) {
    if (m_SendCount == 1) send = 0;
  } else {
    for (uint32_t i = 0; i < m_SendCount; ++i)
      if (m_Sends[i] == destination) send = i;
  }
  if (send == m_SendCount || destinationChannels != m_pHost->VoiceChannelsLocked(m_Sends[send]))
    return win32::E_INVALIDARG;
  std::memcpy(m_Matrix[send], levels, sizeof(float) * sourceChannels * destinationChannels);
  m_MatrixColumns[send] = destinationChannels;
  return win32::S_OK;
}

HRESULT SourceVoice::SetVolume(float volume, UINT32) {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  m_Volume = volume;
  return win32::S_OK;
}

void SourceVoice::GetVolume(float* volume) {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  if (volume) *volume = m_Volume;
}

void SourceVoice::DestroyVoice() {
  // The flag goes up before the release, so a pass or a Dispatch already under way stops at its
  // next check. The host frees the voice, so nothing here may touch it after the call.
  m_Destroying = true;
  m_pHost->ReleaseSource(this);
}

HRESULT SourceVoice::Start(UINT32, UINT32) {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  m_Started = true;
  return win32::S_OK;
}

HRESULT SourceVoice::Stop(UINT32, UINT32) {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  m_Started = false;
  return win32::S_OK;
}

HRESULT SourceVoice::SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA* wma) {
  if (!buffer || wma) return win32::E_INVALIDARG;
  const XAUDIO2_BUFFER& b = *buffer;
  if (!b.pAudioData || b.AudioBytes == 0 || b.AudioBytes % m_BlockAlign) return win32::E_INVALIDARG;
  const uint32_t frames = b.AudioBytes / m_BlockAlign;
  // Comparing PlayLength with the frames that remain avoids a sum that could wrap: with 100 frames
  // and PlayBegin 40, at most 60 are accepted.
  if (b.PlayBegin >= frames || b.PlayLength > frames - b.PlayBegin) return win32::E_INVALIDARG;
  Buffer entry{};
  // Copies the description, not the samples; the audio memory must stay valid until the buffer has
  // ended.
  entry.b = b;
  entry.playEnd = b.PlayLength ? b.PlayBegin + b.PlayLength : frames;
  if (b.LoopCount) {
    if (b.LoopCount > XAUDIO2_MAX_LOOP_COUNT && b.LoopCount != XAUDIO2_LOOP_INFINITE) return win32::E_INVALIDARG;
    entry.loopBegin = b.LoopBegin;
    entry.loopEnd = b.LoopLength ? b.LoopBegin + b.LoopLength : entry.playEnd;
    // The loop region lies inside the play region and is not empty.
    if (b.LoopBegin < b.PlayBegin || b.LoopBegin >= entry.playEnd || entry.loopEnd > entry.playEnd)
      return win32::E_INVALIDARG;
    entry.loopsLeft = b.LoopCount;
  } else {
    entry.loopBegin = entry.loopEnd = entry.playEnd;
  }
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  if (m_Count == XAUDIO2_MAX_QUEUED_BUFFERS) return XAUDIO2_E_INVALID_CALL;
  const bool first = m_Count == 0;
  m_Queue[(m_Head + m_Count) % XAUDIO2_MAX_QUEUED_BUFFERS] = entry;
  ++m_Count;
  // Only a buffer that becomes the head sets the position here; one queued behind others gets it
  // from PopHead.
  if (first) m_Position = uint64_t{entry.b.PlayBegin} << 32;
  return win32::S_OK;
}

HRESULT SourceVoice::FlushSourceBuffers() {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  // Only marks the buffers queued now, and the next pass ends them. If 3 are queued and 2 more
  // arrive before that pass, the first 3 end and the 2 remain.
  m_Flushing = m_Count;
  return win32::S_OK;
}

HRESULT SourceVoice::Discontinuity() {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  if (m_Count) m_Queue[(m_Head + m_Count - 1) % XAUDIO2_MAX_QUEUED_BUFFERS].b.Flags |= XAUDIO2_END_OF_STREAM;
  return win32::S_OK;
}

void SourceVoice::GetState(XAUDIO2_VOICE_STATE* state, UINT32 flags) {
  if (!state) return;
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  state->pCurrentBufferContext = m_Count ? Head().b.pContext : nullptr;
  state->BuffersQueued = m_Count;
  state->SamplesPlayed = (flags & XAUDIO2_VOICE_NOSAMPLESPLAYED) ? 0 : m_SamplesPlayed;
}

HRESULT SourceVoice::SetFrequencyRatio(float ratio, UINT32) {
  // The negated comparison also catches NaN, which becomes the minimum ratio.
  if (!(ratio >= XAUDIO2_MIN_FREQ_RATIO)) ratio = XAUDIO2_MIN_FREQ_RATIO;
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  m_Ratio = ratio > m_MaxRatio ? m_MaxRatio : ratio;
  return win32::S_OK;
}

void SourceVoice::GetFrequencyRatio(float* ratio) {
  std::lock_guard<std::mutex> lock(m_pHost->RenderLock());
  if (ratio) *ratio = m_Ratio;
}

// Moves to the next buffer's PlayBegin and drops any overshoot, so a caller that wants gapless
// playback must save it first and add it back.
void SourceVoice::PopHead() {
  m_Head = (m_Head + 1) % XAUDIO2_MAX_QUEUED_BUFFERS;
  --m_Count;
  if (m_Count) m_Position = uint64_t{Head().b.PlayBegin} << 32;
}

void SourceVoice::EndHead(bool flushed) {
  // Copied because PopHead makes Head() a different buffer, while the events below still need this
  // one's context and flags.
  const XAUDIO2_BUFFER b = Head().b;
  PopHead();
  m_Events.push_back({EventKind::BufferEnd, b.pContext});
  // A flushed buffer reports its end but never a stream end, and leaves the played count alone.
  if (!flushed && (b.Flags & XAUDIO2_END_OF_STREAM)) {
    m_Events.push_back({EventKind::StreamEnd, nullptr});
    m_SamplesPlayed = 0;
  }
}

void SourceVoice::ProcessLocked(uint32_t frames, uint32_t rate) {
  m_Events.clear();
  if (m_Destroying.load()) return;
  if (m_Started) m_Events.push_back({EventKind::PassStart, nullptr});
  // Flushed buffers end first, whether or not the voice plays.
  for (; m_Flushing && m_Count; --m_Flushing) EndHead(true);
  m_Flushing = 0;
  // A stopped voice keeps its position and adds nothing to its sends; its effects do not run
  // either.
  if (!m_Started) return;

  if (m_Work.size() < size_t{frames} * m_Channels) m_Work.resize(size_t{frames} * m_Channels);
  // Source frames per output frame, rounded to the nearest 1/2^32. At ratio 1, a 24000 Hz source
  // on a 48000 Hz device steps by 0.5, stored as 2147483648.
  const uint64_t step =
      static_cast<uint64_t>(static_cast<double>(m_Ratio) * m_Rate / (rate ? rate : kSampleRate) * kOne + 0.5);
  const float gain = m_Volume / 32768.0f;
  uint32_t f = 0;
  while (f < frames && m_Count) {
    // Loop ends and buffer ends reached by the last step.
    while (m_Count) {
      Buffer& h = Head();
      if (!h.started) {
        h.started = true;
        m_Events.push_back({EventKind::BufferStart, h.b.pContext});
      }
      uint32_t index = static_cast<uint32_t>(m_Position >> 32);
      if (h.loopsLeft && index >= h.loopEnd) {
        // Subtracting the loop's length keeps the fraction and overshoot: with a loop from 10 to
        // 20, position 21.25 becomes 11.25.
        m_Position -= uint64_t{h.loopEnd - h.loopBegin} << 32;
        if (h.loopsLeft != XAUDIO2_LOOP_INFINITE) --h.loopsLeft;
        m_Events.push_back({EventKind::LoopEnd, h.b.pContext});
        // Checks again, because a large step can pass a short loop more than once.
        continue;
      }
      if (index < h.playEnd) break;
      // What the last step overshot carries into the next buffer, so the join keeps its timing:
      // ending at 100 with position 100.75 starts the next one 0.75 frames in.
      const uint64_t over = m_Position - (uint64_t{h.playEnd} << 32);
      EndHead(false);
      if (m_Count) m_Position += over;
    }
    if (!m_Count) break;
    const Buffer& h = Head();
    const auto* samples = reinterpret_cast<const int16_t*>(h.b.pAudioData);
    const uint32_t index = static_cast<uint32_t>(m_Position >> 32);
    const uint32_t end = h.loopsLeft ? h.loopEnd : h.playEnd;
    // Frames that read two samples before the end and reach neither a loop
    // end nor the buffer's end are resampled in one run without checks.
    const uint32_t limit = end - 1 < h.playEnd ? end - 1 : h.playEnd;
    uint32_t run = 1;
    if (index < limit) {
      const uint64_t room = (uint64_t{limit} << 32) - m_Position;
      // Rounds up to count the outputs that start before limit. With limit 10, position 8.5 and
      // step 0.5, the room of 1.5 gives 3 outputs, at 8.5, 9 and 9.5. A zero step never reaches
      // the limit, so only the quantum bounds it.
      const uint64_t fit = step ? (room + step - 1) / step : frames;
      run = fit < frames - f ? static_cast<uint32_t>(fit) : frames - f;
    }
    const uint64_t before = m_Position >> 32;
    float* in = m_Work.data() + size_t{f} * m_Channels;
    if (index >= limit) {
      // The last frame before an end has no plain successor. In a loop it blends into loopBegin,
      // which keeps the seam smooth; otherwise it is paired with itself and holds its value.
      const uint32_t next = index + 1 < end ? index + 1 : (h.loopsLeft ? h.loopBegin : index);
      for (uint32_t c = 0; c < m_Channels; ++c)
        in[c] = LerpSample(samples[index * m_Channels + c], samples[next * m_Channels + c], m_Position, gain);
      m_Position += step;
    } else if (m_GeneralOnly) {
      m_Position = ResampleGeneral(samples, m_Channels, m_Position, step, gain, in, run);
    } else if (m_Channels == 1) {
      m_Position = ResampleMono(samples, m_Position, step, gain, in, run);
    } else if (m_Channels == 2) {
      m_Position = ResampleStereo(samples, m_Position, step, gain, in, run);
    } else {
      m_Position = ResampleGeneral(samples, m_Channels, m_Position, step, gain, in, run);
    }
    // Counts whole source frames crossed, not output frames: going from 3.75 to 4.25 adds one.
    m_SamplesPlayed += (m_Position >> 32) - before;
    f += run;
  }
  // Frames after the data ran out are silent.
  std::fill(m_Work.data() + size_t{f} * m_Channels, m_Work.data() + size_t{frames} * m_Channels, 0.0f);
  // The chain runs in place on the whole quantum (a voice whose data ran
  // out feeds zeros, so that filters ring down), then the matrices mix.
  m_Chain.ProcessLocked(m_Work.data(), frames);
  for (uint32_t s = 0; s < m_SendCount; ++s) {
    uint32_t channels = 0;
    float* target = m_pHost->SendBufferLocked(m_Sends[s], &channels);
    if (!target) continue;
    const float* m = m_Matrix[s];
    // The matrix may have been made for another channel count than the target has now; the smaller
    // one keeps both the matrix rows and the target channels in range.
    const uint32_t columns = m_MatrixColumns[s] < channels ? m_MatrixColumns[s] : channels;
    if (!m_GeneralOnly && columns == 2 && channels == 2 && m_Channels == 1) {
      MixMonoToStereo(m_Work.data(), m, target, frames);
    } else if (!m_GeneralOnly && columns == 2 && channels == 2 && m_Channels == 2) {
      MixStereoToStereo(m_Work.data(), m, target, frames);
    } else {
      MixGeneral(m_Work.data(), m_Channels, m, columns, target, channels, frames);
    }
  }
  // A buffer that ended exactly at the quantum's end ends in this pass.
  while (m_Count && !Head().loopsLeft && (m_Position >> 32) >= Head().playEnd) {
    // Same carry as in the loop above, so the next pass starts the following buffer at the right
    // fraction.
    const uint64_t over = m_Position - (uint64_t{Head().playEnd} << 32);
    EndHead(false);
    if (m_Count) m_Position += over;
  }
  m_Events.push_back({EventKind::PassEnd, nullptr});
}

void SourceVoice::Dispatch() {
  if (!m_pCallback) return;
  for (const Event& e : m_Events) {
    // Checked before each callback, since a callback may itself destroy the voice; the remaining
    // events are then dropped.
    if (m_Destroying.load()) return;
    switch (e.kind) {
      case EventKind::PassStart: m_pCallback->OnVoiceProcessingPassStart(kQuantumFrames * m_BlockAlign); break;
      case EventKind::PassEnd: m_pCallback->OnVoiceProcessingPassEnd(); break;
      case EventKind::StreamEnd: m_pCallback->OnStreamEnd(); break;
      case EventKind::BufferStart: m_pCallback->OnBufferStart(e.context); break;
      case EventKind::BufferEnd: m_pCallback->OnBufferEnd(e.context); break;
      case EventKind::LoopEnd: m_pCallback->OnLoopEnd(e.context); break;
    }
  }
}

}  // namespace xaudio2::detail
