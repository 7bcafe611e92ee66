#pragma once
// The wave players: the run-time objects of wave descriptors and the only
// objects that make sound from a file. Each owns one source voice, hands it
// the file's 16-bit PCM as buffers, learns from the voice callback which
// buffer plays, and applies the object's levels each frame (the output
// matrix, the frequency ratio, a biquad filter effect). The resident player
// submits the whole decoded file as one buffer; the streamed player decodes
// block by block into four ring buffers that the streaming thread refills.
#include <atomic>
#include <cstdint>

#include "slib/audioeffects.h"
#include "slib/playlistbase.h"
#include "win32/types.h"

namespace slib {

class ResidentWavePlayer;
class StreamedWavePlayer;

// The resident players with an active play list, refilled by the
// streaming thread under the registry's mutex.
class PlayListRegistry {
 public:
  static constexpr uint32_t kCapacity = 128;
  PlayListRegistry();
  ~PlayListRegistry();
  PlayListRegistry(const PlayListRegistry&) = delete;
  PlayListRegistry& operator=(const PlayListRegistry&) = delete;

  void Lock();
  void Unlock();
  bool TryLock();
  // Already present: no change. False when full.
  bool Register(ResidentWavePlayer* player);
  void Unregister(ResidentWavePlayer* player);
  // One streaming pass: under the mutex, every player with fewer than
  // four queued buffers queues its next entries.
  void RefillAll();
  uint32_t GetCount() const { return m_Count; }

 private:
  win32::HANDLE m_Mutex = nullptr;
  ResidentWavePlayer* m_Items[kCapacity] = {};
  uint32_t m_Count = 0;
};

// The streamed players the streaming thread refills: a fixed table and
// the mutex that guards it and every streamed player's stream state.
class StreamTable {
 public:
  static constexpr uint32_t kMaxCapacity = 100;
  static constexpr int32_t kRegisteredUse = 1000;

  explicit StreamTable(uint32_t capacity);
  ~StreamTable();
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  void Lock();
  void Unlock();
  bool TryLock();
  // False when the table is full (the player then plays what it queued).
  bool Register(StreamedWavePlayer* player);
  void Unregister(StreamedWavePlayer* player);
  // A new capacity; every registered player is let go.
  void Resize(uint32_t capacity);
  // One streaming pass: refills every registered player with fewer than
  // four queued buffers, outside the mutex, holding each in use meanwhile.
  void RefillAll();
  uint32_t GetCount() const { return m_Count; }
  uint32_t GetCapacity() const { return m_Capacity; }

 private:
  void ReleaseAll();

  win32::HANDLE m_Mutex = nullptr;
  StreamedWavePlayer* m_Items[kMaxCapacity] = {};
  uint32_t m_Count = 0;
  uint32_t m_Capacity = 0;
};

class WavePlayer : public PlayListBase {
 public:
  static constexpr uint32_t kRingSize = 4;
  static constexpr uint32_t kMaxVoiceChannels = 8;
  static constexpr uint32_t kSpeakerSlots = 8;
  // Dirty bits.
  static constexpr uint32_t kSendsDirty = 0x1;
  static constexpr uint32_t kSpeakersDirty = 0x2;
  // End flags of the stream state.
  static constexpr uint32_t kEndReached = 0x1;
  static constexpr uint32_t kEndWrap = 0x2;

  WavePlayer() : PlayListBase(false) {}
  ~WavePlayer() override;

  uint32_t GetPlayPosition(bool absolute) override;
  uint32_t IsLeafPlayer() override { return 1; }
  const WaveData* GetCurrentFile() override;
  void OnPause(uint32_t reasons) override;
  void OnResume(uint32_t) override { Play(m_Loop); }
  uint32_t Update(Engine* engine) override;
  void Start(uint32_t loop) override;

  virtual void Play(uint32_t loop) = 0;
  virtual uint32_t KindFlag() const = 0;
  // Sends to the bus voices there are now (toBuses) or to the mastering
  // voice only, and applies both matrices again at once: new sends start
  // from the device's default matrix.
  void RouteToBuses(Engine* engine, bool toBuses);

  // For the owner's checks.
  uint32_t GetQueuedBuffers() const { return m_Queued.load(std::memory_order_acquire); }
  xaudio2::IXAudio2SourceVoice* GetVoice() const { return m_Voice.voice; }
  const int32_t (&GetVoiceSpeakerLevels() const)[kSpeakerSlots][kMaxVoiceChannels] { return m_SpeakerLevels; }
  const BiquadParams& GetFilter() const { return m_Filter; }
  bool HasFilterEffect() const { return m_pFilterEffect != nullptr; }

  struct Context {
    WaveData* wave;
    std::atomic<uint32_t>* queued;
    // The record whose data the slot's last buffer plays, held as a user
    // until the slot is reused or the player goes (submitters only).
    WaveData* held;
    // Non-zero when the slot's buffer ends a stream: only those buffers
    // put the stream's length into the callback's ring, so that each
    // stream end adds the length of the file (or silence) that ended,
    // however many blocks it took.
    uint32_t endsStream;
    // Samples of the stream the buffer belongs to (the file's, or the
    // silence's length).
    uint32_t samples;
  };

 protected:
  class VoiceCallback final : public xaudio2::IXAudio2VoiceCallback {
   public:
    void OnVoiceProcessingPassStart(xaudio2::UINT32) override;
    void OnVoiceProcessingPassEnd() override {}
    void OnStreamEnd() override;
    void OnBufferStart(void* context) override;
    void OnBufferEnd(void* context) override;
    void OnLoopEnd(void*) override {}
    void OnVoiceError(void*, xaudio2::HRESULT) override {}

    std::atomic<uint32_t> completedSamples{0};
    std::atomic<Context*> currentContext{nullptr};
    std::atomic<WaveData*> currentWave{nullptr};
    uint32_t ring[kRingSize] = {};
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
  };

  // The wave of the descriptor, held as a user until the player goes.
  WaveData* Wave() const { return m_pWave; }
  // Checks the format, takes the budget and creates the voice.
  uint32_t InitVoice(Engine* engine);
  // The source voice for the wave's format.
  uint32_t CreateVoice();
  // Submits the buffer record with the next context slot; the stream is
  // the wave's, or a silence of streamSamples without a wave.
  bool SubmitNext(WaveData* wave, uint32_t streamSamples);
  bool SubmitNext(WaveData* wave);
  // Frames of a silence entry's byte length on this voice.
  uint32_t SilenceFrames(uint32_t bytes) const { return m_Channels ? bytes / (2u * m_Channels) : 0; }
  // A play-list entry the voice can play: a decodable file with the
  // voice's channel count and rate (others are passed over).
  bool EntryFits(const WaveData* wave) const;
  void DestroyVoice();
  void RemoveFilter();
  void UpdateLevels(Engine* engine);
  void UpdateFilter();
  // The matrices whose dirty bit is set go to the voice; the bits clear.
  void ApplyMatrices(Engine* engine);

  VoiceCallback m_Callback;
  Context m_Contexts[kRingSize] = {};
  uint32_t m_RingIndex = 0;
  std::atomic<uint32_t> m_Queued{0};
  uint32_t m_Dirty = 0;
  int32_t m_SendLevels[kAuxSendCount][kMaxVoiceChannels] = {};
  int32_t m_SpeakerLevels[kSpeakerSlots][kMaxVoiceChannels] = {};
  float m_LastRatio = 0.0f;
  BiquadParams m_Filter;
  int32_t m_AppliedFilterMode = -1;
  BiquadEffect* m_pFilterEffect = nullptr;
  uint32_t m_SeekOffset = 0;
  VoiceWrapper m_Voice;
  WaveData* m_pWave = nullptr;
};

class ResidentWavePlayer final : public WavePlayer {
 public:
  uint32_t Init(Engine* engine, uint32_t argument) override;
  void Stop() override;
  void SetSeekTime(float seconds) override;
  void Seek(uint32_t samples) override;
  uint32_t CanRelease() override { return GetQueuedBuffers() == 0 ? 1 : 0; }
  uint32_t GetStatus() override { return m_Voice.started && GetQueuedBuffers() ? 3 : 0; }
  void Destroy() override;
  void Play(uint32_t loop) override;
  uint32_t KindFlag() const override { return 0; }

  // Play lists: resident files played back to back without a gap. The
  // first list set replaces the voice by one fed entry by entry.
  void SetPlayListEntries(uint32_t list, uint32_t count, const PlayListEntry* entries) override;
  void ResetStream(uint32_t restart) override;
  void FlushBuffers() override;
  // Replaces (or appends to) the entries while playing.
  void SetPlayList(const PlayListEntry* entries, uint32_t count, bool append);
  // The streaming thread's step for a play list: queues entries while
  // fewer than three buffers are queued.
  void Refill();
  // The registry's mutex while a play list feeds the voice.
  void Lock() override;
  void Unlock() override;
  bool TryLock() override;
  uint32_t GetListChanges() const { return m_ListChanges; }

 private:
  friend class PlayListRegistry;
  void QueueNextListEntry();
  bool SubmitEntry(const WaveData* wave, uint32_t playBegin);
  // Queues the next part of the silence being played (zeros, a block at a
  // time); its last part ends the silence's stream.
  bool SubmitSilence();
  // Queues one buffer of the list: the rest of a silence, else the next
  // entry that fits (a silence entry starts). False at the end.
  bool QueueListBuffer(uint32_t playBegin);
  PlayListRegistry* Registry() const;

  uint32_t m_ListMode = 0;  // the voice is fed from the play list
  uint32_t m_Registered = 0;
  uint32_t m_ReadOffset = 0;
  uint32_t m_EndFlags = 0;
  uint32_t m_ListChanges = 0;
  // The silence entry being queued: its length and what is left to queue,
  // in frames.
  uint32_t m_SilenceFrames = 0;
  uint32_t m_SilenceLeft = 0;
};

class StreamedWavePlayer final : public WavePlayer {
 public:
  // Bytes per channel of one ring buffer.
  static constexpr uint32_t kChannelBufferBytes = 19208;

  ~StreamedWavePlayer() override;
  uint32_t Init(Engine* engine, uint32_t argument) override;
  void Stop() override;
  void SetSeekTime(float seconds) override;
  void Seek(uint32_t samples) override;
  uint32_t CanRelease() override { return m_InUse.load(std::memory_order_acquire) <= 0 ? 1 : 0; }
  uint32_t GetStatus() override;
  void Destroy() override;
  void Play(uint32_t loop) override;
  uint32_t KindFlag() const override { return 1; }
  // Paused, it leaves the stream table until it plays again.
  void OnPause(uint32_t reasons) override;
  void Lock() override;
  void Unlock() override;
  bool TryLock() override;
  void ResetStream(uint32_t restart) override;
  // Play lists: the entries are decoded in turn into the ring buffers, each
  // entry's last block ending a stream, without a gap between entries.
  void SetPlayListEntries(uint32_t list, uint32_t count, const PlayListEntry* entries) override;
  void FlushBuffers() override;
  // The streaming thread's step: queues blocks while fewer than three are
  // queued and the stream has not ended.
  void Refill();

  uint32_t GetBufferSize() const { return m_BufferSize; }
  const uint8_t* GetRingBuffer(uint32_t i) const { return i < kRingSize ? m_Ring[i] : nullptr; }
  uint32_t GetReadOffset() const { return m_ReadOffset; }
  int32_t GetInUse() const { return m_InUse.load(std::memory_order_acquire); }

 private:
  friend class StreamTable;
  // Reads the next block into buffer; the bytes read (0 at the end or on
  // a failed read).
  uint32_t ReadBlock(uint8_t* buffer, bool synchronous);
  bool SubmitBlock(WaveData* source, uint32_t bytes, uint32_t playBegin);
  // The file the next block comes from: the descriptor's, or with a play
  // list the current entry (the next fitting one taken when none is);
  // null when the list has ended.
  WaveData* StreamSource();
  // The file of the block just read (null for a silence).
  WaveData* ReadSource() const { return m_ListActive ? m_pEntry : Wave(); }
  // A block of the silence entry being read: zeros.
  uint32_t ReadSilence(uint8_t* buffer);
  // Reads the block at the read offset at once and queues it from
  // playBegin; data-ready tells whether it was.
  void SubmitFirstBlock(uint32_t playBegin);
  void DropEntry();
  void RegisterStream();
  void UnregisterStream();
  // The read offset and play begin of a sample position.
  void Reposition(uint32_t samples, uint32_t* playBegin);

  std::atomic<int32_t> m_InUse{0};
  std::atomic<uint32_t> m_Destroyed{0};
  uint32_t m_Registered = 0;
  uint32_t m_DataReady = 0;
  std::atomic<uint32_t> m_StartPending{0};
  uint8_t* m_Ring[kRingSize] = {};
  uint32_t m_LastSize = 0;
  uint32_t m_BufferSize = 0;
  uint32_t m_ReadCounter = 0;
  uint32_t m_ReadOffset = 0;
  uint32_t m_EndFlags = 0;
  // The play-list entry being read, held as a user while it is; or the
  // byte length of the silence entry being read.
  WaveData* m_pEntry = nullptr;
  uint32_t m_SilenceBytes = 0;
};

}  // namespace slib
