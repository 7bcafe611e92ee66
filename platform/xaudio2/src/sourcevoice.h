#pragma once
// Source voices of the device stand-in: the buffer queue, the per-quantum
// resampling and mixing into the mastering voice, and the callbacks each
// pass produces. The device owns the voices and the lock that guards them;
// callbacks are collected under that lock and delivered after it is left.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "effectchain.h"
#include "xaudio2/xapo.h"
#include "xaudio2/xaudio2.h"

namespace xaudio2::detail {

class SourceVoice;

// What a source voice needs of its device.
class VoiceHost {
 public:
  virtual std::mutex& RenderLock() = 0;
  // Under the render lock: the mastering voice (null without one).
  virtual IXAudio2Voice* MasterVoice() = 0;
  // Under the render lock: the input channels of a voice of this device
  // that a source may send to (the mastering voice or a submix voice), 0
  // for any other pointer.
  virtual uint32_t VoiceChannelsLocked(const IXAudio2Voice* voice) = 0;
  // Under the render lock, during a pass: the quantum buffer that a send
  // to the voice adds into and its channel count; null when the voice is
  // gone.
  virtual float* SendBufferLocked(const IXAudio2Voice* voice, uint32_t* channels) = 0;
  // Takes the voice out of the pass and frees it once the processing
  // thread has left it.
  virtual void ReleaseSource(SourceVoice* voice) = 0;

 protected:
  ~VoiceHost() = default;
};

class SourceVoice final : public IXAudio2SourceVoice {
 public:
  // Checks the format; false when it is not 16-bit PCM the mixer takes.
  static bool FormatSupported(const WAVEFORMATEX& format);
  // generalOnly: every quantum takes the general resampling and mixing
  // loops, never the ones for common layouts (tests compare the two).
  SourceVoice(VoiceHost* host, const WAVEFORMATEX& format, UINT32 flags, float maxRatio,
              IXAudio2VoiceCallback* callback, bool generalOnly = false);
  // The chain's effects are unlocked and released with it.
  ~SourceVoice() = default;
  SourceVoice(const SourceVoice&) = delete;
  SourceVoice& operator=(const SourceVoice&) = delete;

  HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) override;
  HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels, UINT32 destinationChannels,
                          const float* levels, UINT32 operationSet) override;
  HRESULT SetVolume(float volume, UINT32 operationSet) override;
  void GetVolume(float* volume) override;
  void DestroyVoice() override;
  HRESULT SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) override;
  HRESULT EnableEffect(UINT32 index, UINT32 operationSet) override;
  HRESULT DisableEffect(UINT32 index, UINT32 operationSet) override;
  HRESULT SetEffectParameters(UINT32 index, const void* parameters, UINT32 size, UINT32 operationSet) override;
  HRESULT Start(UINT32 flags, UINT32 operationSet) override;
  HRESULT Stop(UINT32 flags, UINT32 operationSet) override;
  HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA* wma) override;
  HRESULT FlushSourceBuffers() override;
  HRESULT Discontinuity() override;
  void GetState(XAUDIO2_VOICE_STATE* state, UINT32 flags) override;
  HRESULT SetFrequencyRatio(float ratio, UINT32 operationSet) override;
  void GetFrequencyRatio(float* ratio) override;

  // Under the render lock: sets the sends (checked against the device's
  // voices); false for a send to any other voice.
  bool SetSendsLocked(const XAUDIO2_VOICE_SENDS* sends);
  // Under the render lock: one quantum. Flushed buffers end; a started
  // voice consumes its buffers at the device rate and adds what it plays,
  // through each send's matrix, to that send's buffer. The callbacks are
  // recorded, not made.
  void ProcessLocked(uint32_t frames, uint32_t rate);
  // Outside the lock, on the processing thread: the recorded callbacks.
  void Dispatch();
  bool HasEvents() const { return !m_Events.empty(); }

  // Set by DestroyVoice: the pass no longer delivers callbacks to it.
  std::atomic<bool> m_Destroying{false};

 private:
  struct Buffer {
    XAUDIO2_BUFFER b;
    uint32_t playEnd;
    uint32_t loopBegin;
    uint32_t loopEnd;
    uint32_t loopsLeft;  // XAUDIO2_LOOP_INFINITE: endless
    bool started;
  };
  enum class EventKind : uint8_t { PassStart, PassEnd, StreamEnd, BufferStart, BufferEnd, LoopEnd };
  struct Event {
    EventKind kind;
    void* context;
  };

  Buffer& Head() { return m_Queue[m_Head]; }
  void PopHead();
  void EndHead(bool flushed);
  void DefaultMatrix(uint32_t send, uint32_t destinationChannels);

  VoiceHost* m_pHost;
  IXAudio2VoiceCallback* m_pCallback;
  uint32_t m_Channels;
  uint32_t m_Rate;
  uint32_t m_BlockAlign;
  float m_MaxRatio;
  float m_Ratio = 1.0f;
  float m_Volume = 1.0f;
  bool m_Started = false;
  bool m_GeneralOnly;

  uint32_t m_SendCount = 0;
  IXAudio2Voice* m_Sends[XAUDIO2_MAX_SENDS] = {};
  uint32_t m_MatrixColumns[XAUDIO2_MAX_SENDS] = {};  // destination channels the matrix was made for
  float m_Matrix[XAUDIO2_MAX_SENDS][XAUDIO2_MAX_CHANNELS * XAUDIO2_MAX_CHANNELS] = {};

  Buffer m_Queue[XAUDIO2_MAX_QUEUED_BUFFERS] = {};
  uint32_t m_Head = 0;
  uint32_t m_Count = 0;
  uint32_t m_Flushing = 0;  // buffers from the head that end at the next pass
  uint64_t m_Position = 0;  // in the head buffer, frames in 32.32 fixed point
  uint64_t m_SamplesPlayed = 0;

  std::vector<Event> m_Events;

  EffectChain m_Chain;
  std::vector<float> m_Work;  // one quantum of the voice's channels
};

}  // namespace xaudio2::detail
