#pragma once
// What tests read and set of the audio device layer: the answers of the
// next devices (device count, default channel count, a failure per call,
// manual processing), each device's call log, a manual pump that renders
// quanta on the calling thread and captures the mastering output, and the
// raising of critical errors. Product code never includes this header.
#include <cstdint>

#include "xaudio2/xaudio2.h"

namespace xaudio2::testing {

enum class Call : uint8_t {
  CoCreateInstance,
  Initialize,              // a flags, b processor
  SetDebugConfiguration,   // a trace mask, b break mask
  RegisterForCallbacks,
  UnregisterForCallbacks,
  GetDeviceCount,          // a the count answered
  GetDeviceDetails,        // a index
  CreateMasteringVoice,    // a channels asked, b sample rate asked
  SetVolume,               // a the volume's bits, b operation set
  DestroyVoice,
  StartEngine,
  StopEngine,
  Release,                 // a the references left
  CreateSourceVoice,       // a channels, b sample rate (DestroyVoice of a source voice logs a = 1)
  CreateSubmixVoice,       // a channels, b sample rate (DestroyVoice of a submix voice logs a = 2)
  kCount
};

struct CallRecord {
  Call call;
  uint32_t a;
  uint32_t b;
};

struct Config {
  int32_t deviceCount = -1;     // -1: what SDL reports
  uint32_t defaultChannels = 0;  // 0: SDL's default output channel count, else 2
  bool manual = false;           // no processing thread, no SDL output: tests pump
  // Non-zero: the call of that index answers this result.
  HRESULT failures[static_cast<int>(Call::kCount)] = {};
  // CoCreateInstance waits until ReleaseHeldCreation (a device thread that
  // never gets going).
  bool holdCreation = false;
  // Source voices resample and mix through the general loops only, not
  // the faster ones for common layouts (which must give the same output).
  bool generalMixOnly = false;
};

// The answers of the devices created from now on. Tests restore the
// default (SetConfig(Config())) when they end. Set while no device call
// runs.
void SetConfig(const Config& config);
const Config& CurrentConfig();
// Lets every held CoCreateInstance go on.
void ReleaseHeldCreation();

// The most recently created device that is still alive, or null.
IXAudio2* LastDevice();
// Devices alive in the process.
uint32_t LiveDevices();

// The device's calls so far (at most capacity copied); the total count.
uint32_t GetCalls(IXAudio2* device, CallRecord* out, uint32_t capacity);
bool HasCall(IXAudio2* device, Call call);
// The configuration last set, false when none was.
bool GetDebugConfiguration(IXAudio2* device, XAUDIO2_DEBUG_CONFIGURATION* out);
// The mastering voice's channel count and rate, 0 without a voice.
uint32_t GetMasteringChannels(IXAudio2* device);
uint32_t GetMasteringRate(IXAudio2* device);

// Manual devices: renders quanta processing passes on the calling thread
// (the engine callbacks run there) and appends the mastering output to the
// capture. Returns the passes rendered (0 without a mastering voice or
// when the engine is stopped).
uint32_t Pump(IXAudio2* device, uint32_t quanta);
// The captured interleaved samples: count receives the number of floats.
const float* GetCapture(IXAudio2* device, uint32_t* count);
// Processing passes rendered so far (manual or by the processing thread).
uint32_t GetPassCount(IXAudio2* device);

// Submix voices alive on the device.
uint32_t LiveSubmixVoices(IXAudio2* device);
// Source voices alive on the device; DestroyVoice calls waiting for the
// processing thread to leave their voice.
uint32_t LiveSourceVoices(IXAudio2* device);
uint32_t WaitingDestroys(IXAudio2* device);

// Calls OnCriticalError of every registered callback on the calling thread.
void RaiseCriticalError(IXAudio2* device, HRESULT error);
// The output device stops, as when it is unplugged: the watchdog of the
// next processing pass raises XAUDIO2_E_DEVICE_INVALIDATED once.
void StopOutputDevice(IXAudio2* device);

}  // namespace xaudio2::testing
