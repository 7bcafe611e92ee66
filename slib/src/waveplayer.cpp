// The wave players and the stream table.
#include "slib/waveplayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "kernel/math/tables.h"
#include "slib/auxbus.h"
#include "slib/engine.h"
#include "slib/levels.h"
#include "slib/sampledecoder.h"
#include "slib/sounddescriptor.h"
#include "slib/wavedata.h"
#include "win32/sync.h"

namespace slib {

namespace {

// Smaller changes of the pitch ratio are not sent to the voice.
constexpr float kRatioEpsilon = 1e-7f;
// Refills stop at this many buffers. It must not exceed kRingSize, or a slot would be written
// again while its buffer is still queued.
constexpr uint32_t kMaxQueued = 3;
// Speaker slot k takes the mixing object's speaker level at this index
// (slot 3, the low-frequency channel, takes output 1 instead).
constexpr int32_t kSlotOrder[8] = {0, 1, 2, -1, 5, 6, 3, 4};
// Used for five or six outputs: slots 4 and 5 take speaker levels 3 and 4 instead of 5 and 6.
constexpr int32_t kSlotOrderFiveSix[8] = {0, 1, 2, -1, 3, 4, 3, 4};
// The media sub-type of PCM.
constexpr win32::GUID kPcmSubFormat{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Narrower than the file reader's list: a file may parse and still be refused by InitVoice, or be
// passed over in a play list.
bool Decodable(uint16_t tag) { return tag == kFormatPcm || tag == kFormatVorbis || tag == kFormatAdpcm; }

// Levels are in hundredths of a decibel and stop at -20000: -15000 plus -8000 gives -20000, not
// -23000. There is no upper limit.
int32_t AddLevels(int32_t a, int32_t b) { return std::max(a + b, -10000 * 2); }

// The next value of the shared random table, in [0, 1).
std::atomic<uint32_t> g_RandomCursor{0};
// The atomic step gives each caller its own place in the table, whichever thread it runs on; the
// order between threads does not matter, so relaxed is enough.
float NextPlayerRandom() {
  return mth::g_RandomTable[g_RandomCursor.fetch_add(1, std::memory_order_relaxed) % mth::kRandomTableSize];
}

// Zeros that silence entries are played from, at most this many bytes a
// buffer (0.8 s of a mono voice at 48 kHz, 0.1 s of eight channels).
constexpr uint32_t kSilenceBlockBytes = 76800;
// Static because the device reads the samples after the submitting call has returned.
const int16_t kSilenceBlock[kSilenceBlockBytes / 2] = {};

// A null mutex is no lock, as in Lock and Unlock.
bool TryLockMutex(win32::HANDLE mutex) { return !mutex || win32::WaitForSingleObject(mutex, 0) == win32::WAIT_OBJECT_0; }

}  // namespace

// Voice callback: runs on the audio thread and touches only its own fields
// and the queued counters.
void WavePlayer::VoiceCallback::OnVoiceProcessingPassStart(xaudio2::UINT32) {
  // OnBufferEnd clears the current wave. This puts back that of the last started context, so that
  // it does not stay empty between buffers.
  Context* context = currentContext.load(std::memory_order_acquire);
  if (!currentWave.load(std::memory_order_acquire) && context)
    currentWave.store(context->wave, std::memory_order_release);
}

// The voice's own sample counter starts again after an end of stream, so the finished stream's
// length is added here. The entry is zeroed so that an end without a matching start adds nothing.
void WavePlayer::VoiceCallback::OnStreamEnd() {
  completedSamples.fetch_add(ring[readIndex], std::memory_order_acq_rel);
  ring[readIndex] = 0;
  readIndex = (readIndex + 1) % kRingSize;
}

void WavePlayer::VoiceCallback::OnBufferStart(void* context) {
  auto* c = static_cast<Context*>(context);
  currentContext.store(c, std::memory_order_release);
  if (!c) return;
  if (!currentWave.load(std::memory_order_acquire)) currentWave.store(c->wave, std::memory_order_release);
  if (!c->endsStream) return;
  // Only the buffer that ends a stream enters its length: a file streamed in five blocks is
  // counted once, at its full sample count. OnStreamEnd takes the lengths in the same order.
  ring[writeIndex] = c->samples;
  writeIndex = (writeIndex + 1) % kRingSize;
}

void WavePlayer::VoiceCallback::OnBufferEnd(void* context) {
  currentWave.store(nullptr, std::memory_order_release);
  if (auto* c = static_cast<Context*>(context)) c->queued->fetch_sub(1, std::memory_order_acq_rel);
}

// The voice goes first: until it is destroyed the device may read the samples and the contexts
// whose files are released below.
WavePlayer::~WavePlayer() {
  DestroyVoice();
  RemoveFilter();
  for (Context& c : m_Contexts)
    if (c.held) c.held->RemoveUser();
  if (m_pWave) m_pWave->RemoveUser();
}

// The reference to the file is taken before the checks, so a failed call keeps it and the
// destructor gives it back. The contexts are filled before the voice exists, because its callbacks
// work through them.
uint32_t WavePlayer::InitVoice(Engine* engine) {
  m_pWave = m_pDescriptor ? m_pDescriptor->GetWaveData() : nullptr;
  if (!m_pWave) return 0;
  m_pWave->AddUser();
  if (!Decodable(m_pWave->formatTag) || !m_pWave->decoder || m_Channels == 0 || m_Channels > kMaxVoiceChannels)
    return 0;
  if (!InitBase(engine, m_Priority)) return 0;
  for (Context& c : m_Contexts) c = {m_pWave, &m_Queued, nullptr, 0, 0};
  return CreateVoice();
}

// The voice is fed decoded 16-bit samples, so it is PCM whatever the file's format. Stereo at
// 48000 Hz gives 4 bytes a frame and 192000 bytes a second.
uint32_t WavePlayer::CreateVoice() {
  xaudio2::WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = xaudio2::WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = m_Channels;
  format.Format.nSamplesPerSec = m_pWave->sampleRate;
  format.Format.wBitsPerSample = 16;
  format.Format.nBlockAlign = static_cast<uint16_t>(m_Channels * 2);
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * m_pWave->sampleRate;
  // Bytes that follow the basic format: 2 for the valid bits, 4 for the channel mask and 16 for
  // the sub-format.
  format.Format.cbSize = 22;
  format.wValidBitsPerSample = 16;
  format.dwChannelMask = m_pWave->channelMask;
  format.SubFormat = kPcmSubFormat;
  return m_Voice.Create(&m_Callback, this, format);
}

// For a buffer whose stream is the whole file; without a file the stream counts no samples.
bool WavePlayer::SubmitNext(WaveData* wave) { return SubmitNext(wave, wave ? wave->sampleCount : 0); }

// Queues m_Voice.buffer, which the caller has filled, with the next slot as its context. On
// failure the ring index stays, so the same slot serves the next try. A null wave stands for
// silence and releases the file the slot held before.
bool WavePlayer::SubmitNext(WaveData* wave, uint32_t streamSamples) {
  Context& context = m_Contexts[m_RingIndex];
  // The callback may still read a slot: it is written only when it changes.
  if (context.wave != wave) context.wave = wave;
  // A slot is reused only once its last buffer ended (at most three are
  // queued): the record it played may go now, the new one stays.
  if (context.held != wave) {
    if (wave) wave->AddUser();
    if (context.held) context.held->RemoveUser();
    context.held = wave;
  }
  // Tells OnBufferStart whether this buffer's stream length is to be counted.
  context.endsStream = m_Voice.buffer.flags & xaudio2::XAUDIO2_END_OF_STREAM;
  context.samples = streamSamples;
  m_Voice.buffer.context = &context;
  // Counted before the submission: the callback may end it at once.
  m_Queued.fetch_add(1, std::memory_order_acq_rel);
  if (!m_Voice.Submit()) {
    // No callback will come for a refused buffer, so the count is taken back here.
    m_Queued.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  m_RingIndex = (m_RingIndex + 1) % kRingSize;
  return true;
}

// A voice keeps the format it was created with, so a list entry must match its channels and rate
// exactly.
bool WavePlayer::EntryFits(const WaveData* wave) const {
  return wave && wave->decoder && Decodable(wave->formatTag) && wave->channels == m_Channels &&
         wave->sampleRate == m_Voice.format.Format.nSamplesPerSec;
}

// The count is cleared only after the voice is gone; a callback that came later would take it
// below zero, and the unsigned count would wrap.
void WavePlayer::DestroyVoice() {
  m_Voice.Destroy();
  // A destroyed voice ends no more buffers: nothing is queued any more.
  m_Queued.store(0, std::memory_order_release);
  m_Voice.started = 0;
}

// The chain is detached before the player's reference is released. Without a voice only the
// reference is left to give up.
void WavePlayer::RemoveFilter() {
  if (!m_pFilterEffect) return;
  if (m_Voice.voice) m_Voice.voice->SetEffectChain(nullptr);
  m_pFilterEffect->Release();
  m_pFilterEffect = nullptr;
}

// The voice counts samples of the current stream, and the seek offset turns that into a position
// in the file. The absolute form adds the streams already completed, which matters for loops and
// play lists.
uint32_t WavePlayer::GetPlayPosition(bool absolute) {
  uint32_t position = m_Voice.GetSamplesPlayed() + m_SeekOffset;
  if (absolute) position += m_Callback.completedSamples.load(std::memory_order_acquire);
  return position;
}

// In a play list the answer follows the buffer that started last, not the one queued last; during
// a silence it is null.
const WaveData* WavePlayer::GetCurrentFile() {
  if (!m_ListActive) return m_pWave;
  if (Context* c = m_Callback.currentContext.load(std::memory_order_acquire)) return c->wave;
  return m_Callback.currentWave.load(std::memory_order_acquire);
}

// Nothing is flushed: the queued buffers stay and a later start goes on from there.
void WavePlayer::OnPause(uint32_t) {
  if (m_Voice.voice) m_Voice.voice->Stop(0, 0);
  m_Voice.started = 0;
}

void StreamedWavePlayer::OnPause(uint32_t reasons) {
  // Leaving the table first keeps later refill passes from picking up a paused player.
  UnregisterStream();
  WavePlayer::OnPause(reasons);
}

void WavePlayer::Start(uint32_t loop) {
  SoundObject::Start(loop);
  if ((m_Flags & kRandomStart) && m_pWave) {
    const float draw = NextPlayerRandom();
    // Starts somewhere in the first third: 96000 samples and a draw of 0.5 give 96000 * 0.33 * 0.5
    // = 15840. The flag is cleared below, so a further start does not draw again.
    const uint32_t offset = static_cast<uint32_t>(static_cast<float>(m_pWave->sampleCount) * 0.33f * draw);
    if (offset) Seek(offset);
    m_Flags &= ~kRandomStart;
  }
  Play(loop);
}

// Only compares and stores the levels; what differs sets a dirty bit, and ApplyMatrices sends it.
// So an unchanged voice costs no device calls.
void WavePlayer::UpdateLevels(Engine* engine) {
  int32_t sends[kAuxSendCount];
  GetSendLevels(sends);
  const uint32_t outputs = engine ? engine->GetOutputChannelCount() : 2;
  const int32_t* order = outputs == 5 || outputs == 6 ? kSlotOrderFiveSix : kSlotOrder;
  for (uint32_t c = 0; c < m_Channels && c < kMaxVoiceChannels; ++c) {
    for (uint32_t i = 0; i < kAuxSendCount; ++i) {
      if (m_SendLevels[i][c] == sends[i]) continue;
      m_SendLevels[i][c] = sends[i];
      m_Dirty |= kSendsDirty;
    }
    int32_t speakers[7];
    GetSpeakerLevels(speakers, c);
    const int32_t output0 = GetChannelOutputLevel(0, c);
    for (uint32_t slot = 0; slot < kSpeakerSlots; ++slot) {
      // Slot 3 starts from output level 1 and the others from their speaker level; output level 0
      // is added to each of them.
      const int32_t base = order[slot] < 0 ? GetChannelOutputLevel(1, c) : speakers[order[slot]];
      const int32_t level = AddLevels(base, output0);
      if (m_SpeakerLevels[slot][c] == level) continue;
      m_SpeakerLevels[slot][c] = level;
      m_Dirty |= kSpeakersDirty;
    }
  }
}

// Modes are 0 for low-pass, 1 for high-pass, 2 for both and -1 for none. A cut-off counts as
// changed only in a mode that uses it, and as a whole number: 800.2 to 800.9 computes nothing new.
// The caller must have a voice.
void WavePlayer::UpdateFilter() {
  const int32_t mode = m_FilterMode;
  const auto lowPass = static_cast<uint32_t>(std::max(0.0f, m_LowPass));
  const auto highPass = static_cast<uint32_t>(std::max(0.0f, m_HighPass));
  bool changed = mode != m_AppliedFilterMode;
  if (!changed && mode == 0) changed = lowPass != m_Filter.lowPass;
  if (!changed && mode == 1) changed = highPass != m_Filter.highPass;
  if (!changed && mode == 2) changed = lowPass != m_Filter.lowPass || highPass != m_Filter.highPass;
  if (!changed) return;
  m_AppliedFilterMode = mode;
  m_Filter.mode = mode;
  m_Filter.lowPass = lowPass;
  m_Filter.highPass = highPass;
  ComputeBiquadCoefficients(m_Filter);
  if (mode == -1) {
    RemoveFilter();
    return;
  }
  if (!m_pFilterEffect) {
    m_pFilterEffect = SoundEffectBase::Create<BiquadEffect>();
    if (!m_pFilterEffect) return;
    xaudio2::XAUDIO2_EFFECT_DESCRIPTOR descriptor{m_pFilterEffect, win32::TRUE, m_Channels};
    const xaudio2::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
    if (xaudio2::FAILED(m_Voice.voice->SetEffectChain(&chain))) {
      // The voice did not take the effect, so the reference from Create is given up and the player
      // has no filter.
      m_pFilterEffect->Release();
      m_pFilterEffect = nullptr;
      return;
    }
  }
  // Index 0 is the only effect in the chain. Later changes reach it this way without building the
  // chain again.
  m_Voice.voice->SetEffectParameters(0, &m_Filter, sizeof(m_Filter), 0);
}

void WavePlayer::ApplyMatrices(Engine* engine) {
  if (!m_Voice.voice) return;
  if (m_Dirty & kSpeakersDirty) {
    const uint32_t outputs = std::min(engine ? engine->GetOutputChannelCount() : 2u, kSpeakerSlots);
    float matrix[kSpeakerSlots * kMaxVoiceChannels];
    // One row per output, one column per source channel: for stereo, output 1 and channel 0 land
    // at index 2 * 1 + 0 = 2.
    for (uint32_t d = 0; d < outputs; ++d)
      for (uint32_t c = 0; c < m_Channels; ++c) matrix[m_Channels * d + c] = MillibelsToGain(m_SpeakerLevels[d][c]);
    m_Voice.voice->SetOutputMatrix(engine ? engine->GetMasteringVoice() : nullptr, m_Channels, outputs, matrix, 0);
  }
  if ((m_Dirty & kSendsDirty) && engine) {
    // One mono bus voice per send: each source channel at its send level.
    for (uint32_t i = 0; i < kAuxSendCount; ++i) {
      AuxBus* bus = engine->GetAuxBus(i);
      if (!bus || !bus->GetVoice()) continue;
      float matrix[kMaxVoiceChannels];
      for (uint32_t c = 0; c < m_Channels && c < kMaxVoiceChannels; ++c) matrix[c] = MillibelsToGain(m_SendLevels[i][c]);
      m_Voice.voice->SetOutputMatrix(bus->GetVoice(), m_Channels, 1, matrix, 0);
    }
  }
  // RouteToBuses sets both bits again when the list of outputs changes.
  m_Dirty = 0;
}

void WavePlayer::RouteToBuses(Engine* engine, bool toBuses) {
  if (!m_Voice.voice) return;
  xaudio2::XAUDIO2_SEND_DESCRIPTOR list[kMaxVoiceSends] = {};
  const uint32_t count = BuildVoiceSends(engine, toBuses, list);
  if (!count) return;
  const xaudio2::XAUDIO2_VOICE_SENDS sends{count, list};
  if (xaudio2::FAILED(m_Voice.voice->SetOutputVoices(&sends))) return;
  // Setting new output voices discards the matrices set before, so both kinds are sent again at
  // once, even if no level changed.
  m_Dirty |= kSendsDirty | kSpeakersDirty;
  ApplyMatrices(engine);
}

// Returns 0 only when nothing is left to wait for: not paused, no scheduled start, no play request
// and a status of 0. A voice destroyed after a device error is not created again here; the steps
// that need one are skipped.
uint32_t WavePlayer::Update(Engine* engine) {
  // A device that reported a critical error is being restarted: its
  // voices go first.
  if (engine && engine->GetCriticalErrorCount() && m_Voice.voice) {
    RemoveFilter();
    Lock();  // the streaming thread may be submitting to it
    DestroyVoice();
    Unlock();
  }
  MixingSoundObject::Update(engine);
  UpdateLevels(engine);
  if (m_Voice.voice) {
    UpdateFilter();
    const float ratio = GetPitchRatio();
    // The last ratio is kept only when the voice took the new one, so a failed call is tried again
    // in the next update.
    if (std::fabs(ratio - m_LastRatio) > kRatioEpsilon &&
        xaudio2::SUCCEEDED(m_Voice.voice->SetFrequencyRatio(ratio, 0)))
      m_LastRatio = ratio;
    ApplyMatrices(engine);
  }
  if (!IsPaused() && !HasScheduledStart() && m_Request != kPlay && GetStatus() == 0) return 0;
  return KindFlag();
}

// Resident player.

uint32_t ResidentWavePlayer::Init(Engine* engine, uint32_t) {
  if (!InitVoice(engine)) return 0;
  WaveData* wave = Wave();
  uint32_t size = 0;
  // The first load decodes the whole file; a failed one gives size 0 and the player is refused.
  const int16_t* data = wave->LoadResident(&size, 1);
  if (!data || !size) return 0;
  m_Voice.buffer = {xaudio2::XAUDIO2_END_OF_STREAM, size, data, 0, 0, 0, 0, m_Loop ? xaudio2::XAUDIO2_LOOP_INFINITE : 0u,
                    nullptr};
  // A failed first submission leaves nothing queued: the player ends.
  SubmitNext(wave);
  return 1;
}

// Joins the registry only for a play list, which needs refills; a single file is already queued
// whole.
void ResidentWavePlayer::Play(uint32_t loop) {
  if (m_ListActive)
    if (PlayListRegistry* registry = Registry()) registry->Register(this);
  if (!m_Voice.voice) return;
  m_Callback.currentWave.store(m_Contexts[0].wave, std::memory_order_release);
  // A queued buffer cannot be changed. A loop asked for only now takes a flush and a second
  // submission with the new loop count.
  if (!m_ListActive && loop && m_Voice.buffer.loopCount != xaudio2::XAUDIO2_LOOP_INFINITE && m_Voice.buffer.audioData) {
    m_Voice.voice->FlushSourceBuffers();
    m_Voice.buffer.loopCount = xaudio2::XAUDIO2_LOOP_INFINITE;
    SubmitNext(Wave());
  }
  if (!m_Voice.Start()) return;
  m_Voice.started = 1;
}

void ResidentWavePlayer::Stop() {
  if (m_State == kStopped || m_State == kDestroyed) return;
  // Out of the registry first, so that no refill pass queues entries while the list is being
  // reset.
  if (m_ListMode)
    if (PlayListRegistry* registry = Registry()) registry->Unregister(this);
  SoundObject::Stop();
  if (m_Voice.voice) {
    m_Voice.voice->Stop(0, 0);
    Lock();
    m_Voice.buffer.playBegin = 0;
    // A list is flushed and rewound with nothing queued. A single file keeps its buffer, as the
    // voice is only stopped.
    if (m_ListActive) {
      m_Voice.voice->FlushSourceBuffers();
      ResetStream(0);
    }
    Unlock();
  }
  m_Voice.started = 0;
}

PlayListRegistry* ResidentWavePlayer::Registry() const { return g_Engine ? g_Engine->GetPlayListRegistry() : nullptr; }

// Only a player in list mode is shared with refill passes, so a single file takes no lock.
// m_ListMode must not change between Lock and Unlock, or the calls would not pair up.
void ResidentWavePlayer::Lock() {
  if (m_ListMode)
    if (PlayListRegistry* registry = Registry()) registry->Lock();
}

void ResidentWavePlayer::Unlock() {
  if (m_ListMode)
    if (PlayListRegistry* registry = Registry()) registry->Unlock();
}

bool ResidentWavePlayer::TryLock() {
  PlayListRegistry* registry = m_ListMode ? Registry() : nullptr;
  return !registry || registry->TryLock();
}

// On the first list the voice is created again in the format of the player's own file, which the
// entries must then match. Destroying the old voice has already cleared the queued count.
void ResidentWavePlayer::SetPlayListEntries(uint32_t list, uint32_t count, const PlayListEntry* entries) {
  if (!m_ListActive) {
    // The voice of the single file goes; a new one is fed from the list.
    RemoveFilter();
    DestroyVoice();
    if (!CreateVoice()) return;
    m_ListMode = 1;
    m_ReadOffset = 0;
    m_EndFlags = 0;
    for (Context& c : m_Contexts) c.queued = &m_Queued;
  }
  PlayListBase::SetPlayListEntries(list, count, entries);
}

// Slots are used from the first again, so the caller must have flushed the voice. With restart the
// first entry is queued at once.
void ResidentWavePlayer::ResetStream(uint32_t restart) {
  m_ReadOffset = 0;
  m_EndFlags = 0;
  m_SilenceFrames = m_SilenceLeft = 0;
  RewindLists();
  m_RingIndex = 0;
  if (!restart) return;
  Lock();
  QueueNextListEntry();
  Unlock();
}

// Each entry is a stream of its own, so its full length is counted when it ends, even if it began
// late. With 48000 samples and playBegin 12000 the buffer plays 36000. The play range is cleared
// afterwards so that it does not reach a later submission.
bool ResidentWavePlayer::SubmitEntry(const WaveData* entry, uint32_t playBegin) {
  auto* wave = const_cast<WaveData*>(entry);
  uint32_t size = 0;
  const int16_t* data = wave->LoadResident(&size, 1);
  if (!data || !size || playBegin >= wave->sampleCount) return false;
  m_Voice.buffer = {xaudio2::XAUDIO2_END_OF_STREAM, size, data, playBegin, wave->sampleCount - playBegin, 0, 0, 0,
                    nullptr};
  const bool submitted = SubmitNext(wave);
  m_Voice.buffer.playBegin = 0;
  m_Voice.buffer.playLength = 0;
  return submitted;
}

// Queues one piece of a silence, and only the last piece ends the stream. If a buffer holds 19200
// frames, a silence of 50000 goes out as 19200, 19200 and 11600, and the whole 50000 is counted
// once.
bool ResidentWavePlayer::SubmitSilence() {
  const uint32_t perBuffer = SilenceFrames(kSilenceBlockBytes);
  const uint32_t frames = std::min(m_SilenceLeft, perBuffer);
  m_SilenceLeft -= frames;
  m_Voice.buffer = {m_SilenceLeft ? 0u : xaudio2::XAUDIO2_END_OF_STREAM, frames * 2u * m_Channels, kSilenceBlock, 0, 0,
                    0, 0, 0, nullptr};
  return SubmitNext(nullptr, m_SilenceFrames);
}

// Moves the list on by one step; a silence still in progress comes before the next entry. False
// means the end of the list.
bool ResidentWavePlayer::QueueListBuffer(uint32_t playBegin) {
  for (;;) {
    if (m_SilenceLeft) {
      // A silence that cannot be queued is dropped, so that the list goes on.
      if (!SubmitSilence()) m_SilenceLeft = 0;
      return true;
    }
    uint32_t silence = 0;
    const WaveData* entry = NextPlayable(&silence);
    if (!entry) {
      if (!silence) {
        m_EndFlags |= kEndReached;
        return false;
      }
      // Shorter than one frame, it is nothing.
      m_SilenceFrames = m_SilenceLeft = SilenceFrames(silence);
      continue;
    }
    // An entry shorter than the offset to start from is passed over.
    if (entry->sampleCount < playBegin || !EntryFits(entry)) continue;
    // The result is not looked at: an entry that fails to load is passed over, and the next call
    // takes the one after it.
    SubmitEntry(entry, playBegin);
    return true;
  }
}

void ResidentWavePlayer::QueueNextListEntry() { QueueListBuffer(m_ReadOffset); }

void ResidentWavePlayer::Refill() {
  if (!m_ListMode || !m_Voice.voice) return;
  Lock();
  // Counted again after each step, since a step may queue nothing and the audio thread ends
  // buffers meanwhile.
  while (GetQueuedBuffers() < kMaxQueued && !(m_EndFlags & kEndReached))
    if (!QueueListBuffer(0)) break;
  Unlock();
}

// A silence being queued goes with the buffers: the list that takes over
// starts at once.
void ResidentWavePlayer::FlushBuffers() {
  if (!m_ListMode || !m_Voice.voice) return;
  Lock();
  m_Voice.voice->FlushSourceBuffers();
  m_SilenceLeft = 0;
  Unlock();
}

void ResidentWavePlayer::SetPlayList(const PlayListEntry* entries, uint32_t count, bool append) {
  Lock();
  if (m_Voice.voice) m_Voice.voice->FlushSourceBuffers();
  m_SilenceLeft = 0;
  ReplaceEntries(count, entries, append);
  // Without this a list that had run out would stay ended, and Refill would never look at the new
  // entries.
  m_EndFlags = 0;
  ++m_ListChanges;
  Unlock();
}

void ResidentWavePlayer::SetSeekTime(float seconds) {
  WaveData* wave = Wave();
  if (m_ListActive || !m_Voice.voice || !m_Voice.buffer.audioData || !wave || !wave->sampleRate) return;
  const float duration = static_cast<float>(wave->sampleCount) / static_cast<float>(wave->sampleRate);
  seconds = std::clamp(seconds, 0.0f, duration);
  Seek(static_cast<uint32_t>(static_cast<float>(wave->sampleRate) * seconds));
}

// The whole file is one buffer, so a seek queues it again with another first sample. The target
// stays two samples before the end: with 1000 samples the last one allowed is 998, which leaves a
// play length of 2.
void ResidentWavePlayer::Seek(uint32_t a) {
  WaveData* wave = Wave();
  if (!m_Voice.voice || m_ListActive || !m_Voice.buffer.audioData || !wave) return;
  const uint32_t samples = wave->sampleCount;
  const uint32_t last = samples >= 2 ? samples - 2 : 0;
  if (a > last) a = last;
  // Read before the flush, while the voice still stands at the old place.
  const uint32_t position = GetPlayPosition(false);
  const bool started = m_Voice.started != 0;
  if (started) {
    m_Voice.voice->Discontinuity();
    m_Voice.voice->Stop(0, 0);
  }
  m_Voice.voice->FlushSourceBuffers();
  m_Voice.buffer.loopCount = m_Loop ? xaudio2::XAUDIO2_LOOP_INFINITE : 0;
  m_Voice.buffer.playBegin = a;
  m_Voice.buffer.playLength = samples - a;
  SubmitNext(wave);
  if (started) {
    m_Voice.Start();
    m_Voice.buffer.playBegin = 0;
  }
  // The voice's counter goes on from its old value, so the offset takes up the difference. After
  // 1000 samples a seek to 5000 adds 4000. A seek back to 200 wraps around, and the unsigned sum
  // still gives 200.
  m_SeekOffset += a - position;
}

// The voice goes at once: DestroyVoice returns when the device no longer
// reads the buffer, so the release need not wait for a flush to end.
void ResidentWavePlayer::Destroy() {
  // Off the registry first: a refill pass must not meet the player while its voice goes.
  if (m_ListMode)
    if (PlayListRegistry* registry = Registry()) registry->Unregister(this);
  RemoveFilter();
  DestroyVoice();
  PlayListBase::Destroy();
}

// Streamed player.

StreamedWavePlayer::~StreamedWavePlayer() {
  // Before the ring is freed, because queued blocks point straight into it. The base destructor
  // would be too late.
  DestroyVoice();
  DropEntry();
  for (uint8_t*& ring : m_Ring) {
    mem::GetAllocator()->Free(ring);
    ring = nullptr;
  }
}

// One mutex serves the whole table, so all streamed players share it; without an engine or a table
// there is no locking.
void StreamedWavePlayer::Lock() {
  if (StreamTable* table = g_Engine ? g_Engine->GetStreamTable() : nullptr) table->Lock();
}

void StreamedWavePlayer::Unlock() {
  if (StreamTable* table = g_Engine ? g_Engine->GetStreamTable() : nullptr) table->Unlock();
}

bool StreamedWavePlayer::TryLock() {
  StreamTable* table = g_Engine ? g_Engine->GetStreamTable() : nullptr;
  return !table || table->TryLock();
}

// Ends whatever the list is reading, an entry or a silence; StreamSource then takes the next one.
void StreamedWavePlayer::DropEntry() {
  if (m_pEntry) m_pEntry->RemoveUser();
  m_pEntry = nullptr;
  m_SilenceBytes = 0;
}

// Gives the file to read from. In a list, null with m_SilenceBytes set means a silence is being
// read, and null without it means the end. An entry is held from here until DropEntry; those that
// do not fit the voice or decode to nothing are passed over.
WaveData* StreamedWavePlayer::StreamSource() {
  if (!m_ListActive) return Wave();
  while (!m_pEntry && !m_SilenceBytes) {
    uint32_t silence = 0;
    auto* next = const_cast<WaveData*>(NextPlayable(&silence));
    if (!next) {
      if (silence) {
        // Whole frames of the voice; shorter than one frame, it is nothing.
        m_SilenceBytes = SilenceFrames(silence) * 2u * m_Channels;
        m_ReadOffset = 0;
        continue;
      }
      m_EndFlags |= kEndReached;
      return nullptr;
    }
    if (!EntryFits(next) || !next->decodedSize) continue;
    next->AddUser();
    m_pEntry = next;
    m_ReadOffset = 0;
  }
  return m_pEntry;
}

// Under the table's mutex throughout: the streaming thread reads the list
// flag and the entries while it refills.
void StreamedWavePlayer::SetPlayListEntries(uint32_t list, uint32_t count, const PlayListEntry* entries) {
  Lock();
  if (!m_ListActive && m_Voice.voice) {
    m_Voice.voice->Stop(0, 0);
    m_Voice.voice->FlushSourceBuffers();
  }
  PlayListBase::SetPlayListEntries(list, count, entries);
  Unlock();
}

// The voice is started again at once, so the next blocks are heard without a new Play. An entry
// being read is kept and goes on from its offset.
void StreamedWavePlayer::FlushBuffers() {
  if (!m_ListActive || !m_Voice.voice) return;
  Lock();
  m_Voice.voice->Stop(0, 0);
  m_Voice.voice->FlushSourceBuffers();
  // A silence being read goes with the buffers.
  if (!m_pEntry && m_SilenceBytes) DropEntry();
  m_Voice.voice->Start(0, 0);
  Unlock();
}

uint32_t StreamedWavePlayer::Init(Engine* engine, uint32_t) {
  if (!InitVoice(engine)) return 0;
  m_BufferSize = m_Channels * kChannelBufferBytes;
  for (uint8_t*& ring : m_Ring) {
    ring = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(m_BufferSize));
    if (!ring) return 0;
    std::memset(ring, 0, m_BufferSize);
  }
  // Reads and queues the first block here, so that Play can usually start without waiting for the
  // streaming thread.
  ResetStream(1);
  return 1;
}

// Works like a file's block: with a buffer of 1000 bytes, a silence of 2500 gives 1000, 1000 and
// 500. The last one sets the wrap flag, on which SubmitBlock moves to the next entry.
uint32_t StreamedWavePlayer::ReadSilence(uint8_t* buffer) {
  if (m_ReadOffset >= m_SilenceBytes) return 0;
  const uint32_t size = std::min(m_BufferSize, m_SilenceBytes - m_ReadOffset);
  std::memset(buffer, 0, size);
  if (m_ReadOffset + m_BufferSize >= m_SilenceBytes) {
    m_LastSize = size;
    m_EndFlags |= kEndWrap;
  }
  m_ReadOffset += size;
  return size;
}

// Returns the bytes put into the buffer, or 0 when there is nothing to submit now. The caller
// holds the table's mutex. For an asynchronous read it must hold it exactly once, since the single
// Unlock inside has to let others in.
uint32_t StreamedWavePlayer::ReadBlock(uint8_t* buffer, bool synchronous) {
  WaveData* wave = StreamSource();
  if (!wave) return m_SilenceBytes ? ReadSilence(buffer) : 0;
  const uint32_t decoded = wave->decodedSize;
  if (m_ReadOffset >= decoded) return 0;
  const uint32_t position = m_ReadOffset;
  uint32_t size = std::min(m_BufferSize, decoded - position);
  uint32_t ends = 0;
  // A play list's entry ends its stream and the next entry follows.
  if (position + m_BufferSize >= decoded) ends = m_Loop || m_ListActive ? kEndWrap : kEndReached;
  const uint32_t counter = m_ReadCounter;
  uint32_t got;
  if (synchronous) {
    got = wave->ReadDecodedBlock(buffer, position, size, 0, 0, 0);
  } else {
    // Decoding runs without the table's mutex; a seek or a new list
    // meanwhile changes the read counter and the block is dropped. The
    // file is held while it is read: the list may let it go meanwhile.
    wave->AddUser();
    Unlock();
    got = wave->ReadDecodedBlock(buffer, position, size, 0, 0, 0);
    Lock();
    wave->RemoveUser();
    if (counter != m_ReadCounter) return 0;
  }
  // A short read counts as a failure. The offset has not moved, so the next pass tries the same
  // block again.
  if (got < size) {
    std::memset(buffer, 0, m_BufferSize);
    return 0;
  }
  m_ReadOffset = position + size;
  if (ends) {
    m_LastSize = size;
    m_EndFlags |= ends;
  }
  return size;
}

// Both end flags close the stream. kEndWrap is then cleared so that reading goes on, while
// kEndReached stays and stops the refills. The sample count is that of the whole file or silence,
// not of this block.
bool StreamedWavePlayer::SubmitBlock(WaveData* source, uint32_t bytes, uint32_t playBegin) {
  // Taken before a finished entry is dropped.
  const uint32_t streamSamples = source ? source->sampleCount : SilenceFrames(m_SilenceBytes);
  m_Voice.buffer = {0, bytes, m_Ring[m_RingIndex], playBegin, 0, 0, 0, 0, nullptr};
  if (m_EndFlags & (kEndReached | kEndWrap)) {
    m_Voice.buffer.flags = xaudio2::XAUDIO2_END_OF_STREAM;
    // A loop goes on from the start in the next block, without a gap; a
    // play list goes on with its next entry.
    if (m_EndFlags & kEndWrap) {
      m_ReadOffset = 0;
      m_EndFlags = 0;
      if (m_ListActive) DropEntry();
    }
  }
  // The slot holds the file while its block is queued.
  const bool submitted = SubmitNext(source, streamSamples);
  m_Voice.buffer.playBegin = 0;
  m_Voice.buffer.playLength = 0;
  return submitted;
}

// Decodes under the mutex. If no block could be queued, m_DataReady stays 0 and a start has to
// wait for Refill.
void StreamedWavePlayer::SubmitFirstBlock(uint32_t playBegin) {
  const uint32_t got = ReadBlock(m_Ring[m_RingIndex], true);
  // A block read comes from a file or is a silence's.
  m_DataReady = got && SubmitBlock(ReadSource(), got, playBegin) ? 1 : 0;
}

// Starts over from the beginning of the file or list and queues its first block. It writes the
// first ring buffer again, so nothing may still be queued. The changed read counter makes a block
// that is being decoded meanwhile be dropped.
void StreamedWavePlayer::ResetStream(uint32_t) {
  Lock();
  m_ReadOffset = 0;
  m_EndFlags = 0;
  m_RingIndex = 0;
  RewindLists();
  m_StartPending = 0;
  m_DataReady = 0;
  ++m_ReadCounter;
  DropEntry();
  SubmitFirstBlock(0);
  Unlock();
}

void StreamedWavePlayer::Refill() {
  if (m_Destroyed.load(std::memory_order_acquire)) return;
  Lock();
  // Tested again for every block, because ReadBlock lets go of the mutex while it decodes and a
  // seek, a stop or a new list may come in between.
  while (m_Voice.voice && GetQueuedBuffers() < kMaxQueued && !(m_EndFlags & kEndReached)) {
    uint8_t* ring = m_Ring[m_RingIndex];
    const uint32_t got = ReadBlock(ring, false);
    if (!got || !SubmitBlock(ReadSource(), got, 0)) break;
    m_DataReady = 1;
    // A start that waited for data: the voice starts here; the next frame
    // sends its levels.
    if (m_StartPending.exchange(0, std::memory_order_acq_rel)) m_Voice.voice->Start(0, 0);
  }
  Unlock();
}

// Without data the start is only noted, and Refill starts the voice when the first block is
// queued. The player counts as started either way and joins the table, which brings those refills.
void StreamedWavePlayer::Play(uint32_t) {
  Lock();
  if (m_Voice.voice) {
    if (m_DataReady) {
      m_Callback.currentWave.store(m_Contexts[0].wave, std::memory_order_release);
      if (!m_Voice.Start()) {
        Unlock();
        Stop();
        return;
      }
      m_Dirty |= kSendsDirty | kSpeakersDirty;
    } else {
      m_StartPending = 1;
    }
  }
  m_Voice.started = 1;
  Unlock();
  RegisterStream();
}

void StreamedWavePlayer::RegisterStream() {
  StreamTable* table = g_Engine ? g_Engine->GetStreamTable() : nullptr;
  if (table && !m_Registered) table->Register(this);
}

void StreamedWavePlayer::UnregisterStream() {
  StreamTable* table = g_Engine ? g_Engine->GetStreamTable() : nullptr;
  if (table && m_Registered) table->Unregister(this);
}

void StreamedWavePlayer::Stop() {
  // Cleared first, so that a refill under way does not start the voice again. The table is left
  // even when the player is already stopped.
  m_StartPending.store(0, std::memory_order_release);
  UnregisterStream();
  if (m_State == kStopped || m_State == kDestroyed) return;
  SoundObject::Stop();
  if (m_Voice.voice) {
    m_Voice.voice->Stop(0, 0);
    Lock();
    m_Voice.buffer.playBegin = 0;
    m_Voice.voice->FlushSourceBuffers();
    // A play list starts again from its first entry.
    if (m_ListActive) ResetStream(0);
    Unlock();
  }
  m_Voice.started = 0;
}

// 1 while the start waits for data, 3 while started with buffers queued, else 0. The waiting state
// keeps Update from taking the player for finished.
uint32_t StreamedWavePlayer::GetStatus() {
  if (m_StartPending.load(std::memory_order_acquire)) return 1;
  Lock();
  const uint32_t status = m_Voice.started && GetQueuedBuffers() ? 3 : 0;
  Unlock();
  return status;
}

// Reading resumes at a whole block, and the rest is skipped inside it. For stereo with 1000 frames
// a block, frame 2500 gives the byte offset 4 * 1000 * 2 = 8000 and playBegin 500. The lower limit
// of 1 keeps the division valid for a file shorter than a frame.
void StreamedWavePlayer::Reposition(uint32_t a, uint32_t* playBegin) {
  const uint32_t frameBytes = m_Channels * 2u;
  const uint32_t perBuffer = std::max(1u, std::min(m_BufferSize, Wave()->decodedSize) / frameBytes);
  m_ReadOffset = frameBytes * perBuffer * (a / perBuffer);
  *playBegin = a % perBuffer;
}

void StreamedWavePlayer::SetSeekTime(float seconds) {
  WaveData* wave = Wave();
  if (m_ListActive || !wave || !wave->sampleRate) return;
  seconds = std::clamp(seconds, 0.0f, static_cast<float>(wave->sampleCount) / static_cast<float>(wave->sampleRate));
  m_EndFlags = 0;
  Seek(static_cast<uint32_t>(static_cast<float>(wave->sampleRate) * seconds));
}

// With a play list the position belongs to no one file: nothing is done.
void StreamedWavePlayer::Seek(uint32_t a) {
  WaveData* wave = Wave();
  // A target past the end is refused, not moved back as in the resident player.
  if (!m_Voice.voice || m_ListActive || !wave || a > wave->sampleCount) return;
  const uint32_t position = GetPlayPosition(false);
  Lock();
  // Makes a block being decoded for the old position be dropped when its reader takes the mutex
  // again.
  ++m_ReadCounter;
  uint32_t playBegin = 0;
  Reposition(a, &playBegin);
  m_Voice.voice->Stop(0, 0);
  m_Voice.voice->FlushSourceBuffers();
  m_EndFlags = 0;
  SubmitFirstBlock(playBegin);
  if (m_Voice.started) {
    if (m_DataReady)
      m_Voice.Start();
    else
      m_StartPending = 1;
  }
  Unlock();
  m_SeekOffset += a - position;
}

void StreamedWavePlayer::Destroy() {
  // Marked before anything is torn down: a refill that has not begun yet returns at once.
  m_Destroyed.fetch_add(1, std::memory_order_acq_rel);
  UnregisterStream();
  RemoveFilter();
  Lock();
  DestroyVoice();
  DropEntry();
  Unlock();
  PlayListBase::Destroy();
}

// Play-list registry.

PlayListRegistry::PlayListRegistry() : m_Mutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {}

// Players may outlive the registry, so they are told that they are no longer in it.
PlayListRegistry::~PlayListRegistry() {
  Lock();
  for (uint32_t i = 0; i < m_Count; ++i) m_Items[i]->m_Registered = 0;
  m_Count = 0;
  Unlock();
  if (m_Mutex) win32::CloseHandle(m_Mutex);
}

// A thread that owns the mutex may take it again, and the code counts on it: RefillAll holds it
// while each Refill locks once more. Each Lock needs its own Unlock.
void PlayListRegistry::Lock() {
  if (m_Mutex) win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
}

void PlayListRegistry::Unlock() {
  if (m_Mutex) win32::ReleaseMutex(m_Mutex);
}

bool PlayListRegistry::TryLock() { return TryLockMutex(m_Mutex); }

// Registering twice is harmless: the second call adds nothing and returns true. False means that
// the registry is full.
bool PlayListRegistry::Register(ResidentWavePlayer* player) {
  Lock();
  bool registered = player->m_Registered != 0;
  if (!registered && m_Count < kCapacity) {
    m_Items[m_Count++] = player;
    player->m_Registered = 1;
    registered = true;
  }
  Unlock();
  return registered;
}

void PlayListRegistry::Unregister(ResidentWavePlayer* player) {
  Lock();
  for (uint32_t i = 0; i < m_Count; ++i) {
    if (m_Items[i] != player) continue;
    // The last player fills the gap, so the order is not kept: taking A out of A, B, C leaves C,
    // B.
    m_Items[i] = m_Items[--m_Count];
    player->m_Registered = 0;
    break;
  }
  Unlock();
}

// Under the mutex throughout: a player leaves the registry (Destroy,
// Stop) only between passes.
void PlayListRegistry::RefillAll() {
  Lock();
  for (uint32_t i = 0; i < m_Count; ++i)
    if (m_Items[i]->GetQueuedBuffers() < WavePlayer::kRingSize) m_Items[i]->Refill();
  Unlock();
}

// Stream table.

StreamTable::StreamTable(uint32_t capacity)
    : m_Mutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)), m_Capacity(std::min(capacity, kMaxCapacity)) {}

// Gives back the use count of each registered player before the mutex goes.
StreamTable::~StreamTable() {
  ReleaseAll();
  if (m_Mutex) win32::CloseHandle(m_Mutex);
}

void StreamTable::Lock() {
  if (m_Mutex) win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
}

void StreamTable::Unlock() {
  if (m_Mutex) win32::ReleaseMutex(m_Mutex);
}

bool StreamTable::TryLock() { return TryLockMutex(m_Mutex); }

// A registered player carries kRegisteredUse in its use count, which Unregister or ReleaseAll
// takes off again. A full table returns false and leaves the count alone.
bool StreamTable::Register(StreamedWavePlayer* player) {
  Lock();
  bool registered = player->m_Registered != 0;
  if (!registered && m_Count < m_Capacity) {
    m_Items[m_Count++] = player;
    player->m_Registered = 1;
    player->m_InUse.fetch_add(kRegisteredUse, std::memory_order_acq_rel);
    registered = true;
  }
  Unlock();
  return registered;
}

void StreamTable::Unregister(StreamedWavePlayer* player) {
  Lock();
  for (uint32_t i = 0; i < m_Count; ++i) {
    if (m_Items[i] != player) continue;
    m_Items[i] = m_Items[--m_Count];
    player->m_Registered = 0;
    player->m_InUse.fetch_sub(kRegisteredUse, std::memory_order_acq_rel);
    break;
  }
  Unlock();
}

// Players dropped from the table are no longer held by it: their release
// must not wait for a table that forgot them.
void StreamTable::ReleaseAll() {
  Lock();
  for (uint32_t i = 0; i < m_Count; ++i) {
    m_Items[i]->m_Registered = 0;
    m_Items[i]->m_InUse.fetch_sub(kRegisteredUse, std::memory_order_acq_rel);
  }
  m_Count = 0;
  Unlock();
}

// Empties the table; players have to register again. The limit matches the fixed array in
// RefillAll.
void StreamTable::Resize(uint32_t capacity) {
  ReleaseAll();
  Lock();
  m_Capacity = std::min(capacity, kMaxCapacity);
  Unlock();
}

// Picks the players under the mutex but refills them without it, as decoding would hold up
// everyone who needs the table. The extra use count marks each picked player as busy until its
// refill is done, even if it leaves the table meanwhile.
void StreamTable::RefillAll() {
  StreamedWavePlayer* due[kMaxCapacity];
  uint32_t count = 0;
  Lock();
  for (uint32_t i = 0; i < m_Count; ++i) {
    StreamedWavePlayer* p = m_Items[i];
    if (p->GetQueuedBuffers() >= WavePlayer::kRingSize) continue;
    p->m_InUse.fetch_add(1, std::memory_order_acq_rel);
    due[count++] = p;
  }
  Unlock();
  for (uint32_t i = 0; i < count; ++i) {
    due[i]->Refill();
    due[i]->m_InUse.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace slib
