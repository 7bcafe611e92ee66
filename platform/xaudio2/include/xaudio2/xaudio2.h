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

// Called on the processing thread.
class IXAudio2EngineCallback {
 public:
  virtual void OnProcessingPassStart() = 0;
  virtual void OnProcessingPassEnd() = 0;
  virtual void OnCriticalError(HRESULT error) = 0;

 protected:
  ~IXAudio2EngineCallback() = default;
};

class IXAudio2MasteringVoice {
 public:
  virtual HRESULT SetVolume(float volume, UINT32 operationSet) = 0;
  virtual void GetVolume(float* volume) = 0;
  virtual void DestroyVoice() = 0;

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
  virtual HRESULT StartEngine() = 0;
  virtual void StopEngine() = 0;
  // Recorded; the mixer writes no log of its own.
  virtual void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration, void* reserved) = 0;

 protected:
  ~IXAudio2() = default;
};

// Creates the device object of class clsid (CLSID_XAudio2 or its debug
// class) and hands out its interface iid with one reference.
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object);

}  // namespace xaudio2
