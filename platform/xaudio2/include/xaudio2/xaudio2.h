#pragma once
// The audio device the sound engine expects, as a software mixer of our own:
// the device object, its engine callback and the mastering voice, created
// through a COM-style entry point. One processing thread renders 10 ms
// quanta (480 frames of 32-bit float at 48000 Hz, interleaved in the
// channel order FL FR FC LFE BL BR SL SR) and queues them to SDL2 audio a
// few quanta ahead. Only the calls the engine makes are declared.
#include <cstdint>

#include "win32/com.h"
#include "win32/types.h"

namespace xaudio2 {

using win32::BOOL;
using win32::DWORD;
using win32::HRESULT;
using win32::ULONG;
using win32::FAILED;
using win32::SUCCEEDED;
using UINT32 = uint32_t;
using WORD = uint16_t;

using win32::GUID;

// Class identifiers of the device (release and debug engines) and of its
// interface. Values of our own: nothing outside this layer interprets them.
inline constexpr GUID CLSID_XAudio2{0x5a7a0001, 0x7a27, 0x4d0a, {0x9a, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr GUID CLSID_XAudio2_Debug{0x5a7a0001, 0x7a27, 0x4d0a, {0x9a, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
inline constexpr GUID IID_IXAudio2{0x5a7a0001, 0x7a27, 0x4d0a, {0x9a, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}};

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

inline constexpr UINT32 XAUDIO2_DEBUG_ENGINE = 0x0001;
inline constexpr UINT32 XAUDIO2_ANY_PROCESSOR = 0xFFFFFFFFu;
inline constexpr UINT32 XAUDIO2_COMMIT_NOW = 0;
inline constexpr UINT32 XAUDIO2_DEFAULT_CHANNELS = 0;
inline constexpr UINT32 XAUDIO2_DEFAULT_SAMPLERATE = 0;
inline constexpr UINT32 XAUDIO2_MAX_CHANNELS = 8;

inline constexpr UINT32 XAUDIO2_LOG_ERRORS = 0x0001;
inline constexpr UINT32 XAUDIO2_LOG_WARNINGS = 0x0002;

inline constexpr HRESULT XAUDIO2_E_INVALID_CALL = static_cast<HRESULT>(0x88960001u);
inline constexpr HRESULT XAUDIO2_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88960004u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

// Speaker bits of a channel mask, in the order the mixer writes channels.
inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
inline constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
inline constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
inline constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;
inline constexpr DWORD SPEAKER_SIDE_LEFT = 0x200;
inline constexpr DWORD SPEAKER_SIDE_RIGHT = 0x400;

// Rendering quantum of the processing thread.
inline constexpr UINT32 kSampleRate = 48000;
inline constexpr UINT32 kQuantumFrames = 480;

// Source voices.
using BYTE = uint8_t;
using UINT64 = uint64_t;
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
inline constexpr UINT32 XAUDIO2_VOICE_NOSAMPLESPLAYED = 0x0100;
inline constexpr UINT32 XAUDIO2_VOICE_USEFILTER = 0x0008;
inline constexpr UINT32 XAUDIO2_VOICE_MUSIC = 0x0010;
inline constexpr UINT32 XAUDIO2_PLAY_TAILS = 0x0020;
inline constexpr UINT32 XAUDIO2_END_OF_STREAM = 0x0040;
inline constexpr UINT32 XAUDIO2_LOOP_INFINITE = 255;
inline constexpr UINT32 XAUDIO2_MAX_LOOP_COUNT = 254;
inline constexpr UINT32 XAUDIO2_MAX_QUEUED_BUFFERS = 64;
inline constexpr UINT32 XAUDIO2_MAX_SENDS = 8;
// The mixer resamples up to 20 times the source rate; a larger maximum
// asked at creation is lowered to it.
inline constexpr float XAUDIO2_MAX_FREQ_RATIO = 20.0f;
inline constexpr float XAUDIO2_MIN_FREQ_RATIO = 1.0f / 1024.0f;
inline constexpr float XAUDIO2_DEFAULT_FREQ_RATIO = 2.0f;

struct XAUDIO2_DEBUG_CONFIGURATION {
  UINT32 TraceMask;
  UINT32 BreakMask;
  BOOL LogThreadID;
  BOOL LogFileline;
  BOOL LogFunctionName;
  BOOL LogTiming;
};

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  WORD wValidBitsPerSample;
  DWORD dwChannelMask;
  GUID SubFormat;
};

enum XAUDIO2_DEVICE_ROLE : UINT32 {
  NotDefaultDevice = 0x0,
  DefaultConsoleDevice = 0x1,
  DefaultMultimediaDevice = 0x2,
  DefaultCommunicationsDevice = 0x4,
  DefaultGameDevice = 0x8,
  GlobalDefaultDevice = 0xF,
};

struct XAUDIO2_DEVICE_DETAILS {
  char16_t DeviceID[256];
  char16_t DisplayName[256];
  XAUDIO2_DEVICE_ROLE Role;
  WAVEFORMATEXTENSIBLE OutputFormat;
};

struct XAUDIO2_EFFECT_CHAIN;
struct XAUDIO2_BUFFER_WMA;

// A buffer handed to a source voice: sample positions count frames; a play
// length of 0 plays to the buffer's end, a loop length of 0 loops to the end
// of the play region. The data stays the caller's until OnBufferEnd.
struct XAUDIO2_BUFFER {
  UINT32 Flags;
  UINT32 AudioBytes;
  const BYTE* pAudioData;
  UINT32 PlayBegin;
  UINT32 PlayLength;
  UINT32 LoopBegin;
  UINT32 LoopLength;
  UINT32 LoopCount;
  void* pContext;
};

struct XAUDIO2_VOICE_STATE {
  void* pCurrentBufferContext;
  UINT32 BuffersQueued;  // the playing buffer included
  UINT64 SamplesPlayed;  // since the voice was created or the last end of stream
};

class IXAudio2Voice;

struct XAUDIO2_SEND_DESCRIPTOR {
  UINT32 Flags;
  IXAudio2Voice* pOutputVoice;
};

struct XAUDIO2_VOICE_SENDS {
  UINT32 SendCount;
  XAUDIO2_SEND_DESCRIPTOR* pSends;
};

// Called on the processing thread, outside the layer's lock, in this order
// within a pass: pass start, then per buffer start, loop ends, end and
// (for a buffer flagged end of stream) stream end, then pass end.
class IXAudio2VoiceCallback {
 public:
  virtual void OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
  virtual void OnVoiceProcessingPassEnd() = 0;
  virtual void OnStreamEnd() = 0;
  virtual void OnBufferStart(void* context) = 0;
  virtual void OnBufferEnd(void* context) = 0;
  virtual void OnLoopEnd(void* context) = 0;
  virtual void OnVoiceError(void* context, HRESULT error) = 0;

 protected:
  ~IXAudio2VoiceCallback() = default;
};

class IXAudio2Voice {
 public:
  // Sends may name the device's mastering voice or its submix voices; a
  // null list sends to the mastering voice, an empty list sends nowhere.
  virtual HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) = 0;
  // levels[destinationChannels x sourceChannels], level of source s into
  // destination d at levels[sourceChannels * d + s]. A null destination
  // names the only send.
  virtual HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels, UINT32 destinationChannels,
                                  const float* levels, UINT32 operationSet) = 0;
  virtual HRESULT SetVolume(float volume, UINT32 operationSet) = 0;
  virtual void GetVolume(float* volume) = 0;
  virtual void DestroyVoice() = 0;
  // Voices run their chain in place on each quantum, in their channel
  // count at the device rate: a source voice after resampling and before
  // its output matrices, a submix voice on the sum of its inputs, the
  // mastering voice on the final mix before its volume. The new chain's effects are referenced and locked for
  // processing (a refused lock refuses the chain, the old one stays); the
  // old ones are unlocked and released. A null chain removes it.
  virtual HRESULT SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  virtual HRESULT EnableEffect(UINT32 index, UINT32 operationSet) = 0;
  virtual HRESULT DisableEffect(UINT32 index, UINT32 operationSet) = 0;
  // Hands a parameter block to the effect (on the calling thread).
  virtual HRESULT SetEffectParameters(UINT32 index, const void* parameters, UINT32 size, UINT32 operationSet) = 0;

 protected:
  ~IXAudio2Voice() = default;
};

class IXAudio2SourceVoice : public IXAudio2Voice {
 public:
  virtual HRESULT Start(UINT32 flags, UINT32 operationSet) = 0;
  virtual HRESULT Stop(UINT32 flags, UINT32 operationSet) = 0;
  virtual HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA* wma) = 0;
  // Every buffer queued so far ends at the next pass (OnBufferEnd), also
  // on a stopped voice; they count as queued until then.
  virtual HRESULT FlushSourceBuffers() = 0;
  // The last queued buffer becomes the end of the stream.
  virtual HRESULT Discontinuity() = 0;
  virtual void GetState(XAUDIO2_VOICE_STATE* state, UINT32 flags) = 0;
  virtual HRESULT SetFrequencyRatio(float ratio, UINT32 operationSet) = 0;
  virtual void GetFrequencyRatio(float* ratio) = 0;

 protected:
  ~IXAudio2SourceVoice() = default;
};

// Called on the processing thread.
class IXAudio2EngineCallback {
 public:
  virtual void OnProcessingPassStart() = 0;
  virtual void OnProcessingPassEnd() = 0;
  virtual void OnCriticalError(HRESULT error) = 0;

 protected:
  ~IXAudio2EngineCallback() = default;
};

// A voice that sums what source voices send to it, runs its effect chain
// and its volume, and mixes into the mastering voice (a mono voice feeds
// the front pair). Its SetOutputVoices and SetOutputMatrix answer
// XAUDIO2_E_INVALID_CALL: it always feeds the mastering voice.
class IXAudio2SubmixVoice : public IXAudio2Voice {
 protected:
  ~IXAudio2SubmixVoice() = default;
};

// Its SetOutputVoices and SetOutputMatrix answer XAUDIO2_E_INVALID_CALL.
class IXAudio2MasteringVoice : public IXAudio2Voice {
 protected:
  ~IXAudio2MasteringVoice() = default;
};

class IXAudio2 {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The output devices SDL reports; an audio subsystem that does not start
  // counts none.
  virtual HRESULT GetDeviceCount(UINT32* count) = 0;
  virtual HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) = 0;
  virtual HRESULT Initialize(UINT32 flags, UINT32 processor) = 0;
  virtual HRESULT RegisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
  virtual void UnregisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
  // Channels 0: SDL's default output channel count, else 2 (at most 8).
  // Rate 0: 48000 Hz.
  virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels, UINT32 sampleRate,
                                       UINT32 flags, UINT32 deviceIndex, const XAUDIO2_EFFECT_CHAIN* effects) = 0;
  // 16-bit PCM only (plain or extensible), 1 to 8 channels, 1000 to
  // 200000 Hz. DestroyVoice returns once the processing thread has left
  // the voice: no callback and no read of its buffers follow.
  virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                                    float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                    const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effects) = 0;
  // 1 to 8 channels at the device rate (48000 Hz; 0 asks for it), flags
  // 0, stage ignored, sends null or naming the mastering voice only. Needs
  // a mastering voice. DestroyVoice takes it out of the pass at once.
  virtual HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, UINT32 sampleRate, UINT32 flags,
                                    UINT32 processingStage, const XAUDIO2_VOICE_SENDS* sends,
                                    const XAUDIO2_EFFECT_CHAIN* effects) = 0;
  virtual HRESULT StartEngine() = 0;
  virtual void StopEngine() = 0;
  // Recorded; the mixer writes no log of its own.
  virtual void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration, void* reserved) = 0;

 protected:
  ~IXAudio2() = default;
};

// Creates the device object of class clsid (CLSID_XAudio2 or its debug
// class) and hands out its interface iid with one reference; the reverb
// effect (CLSID_AudioReverb of xapofx.h) is handed out as IID_IUnknown, an
// IXAPO*.
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object);

}  // namespace xaudio2
