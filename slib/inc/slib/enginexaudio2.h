#pragma once
// The engine on the audio device. The "SLib Init XAudio2 Thread" creates
// the device and holds it until shutdown or a restart; the "SLib
// Streaming Thread" wakes every 20 ms (or when signalled) to serve
// streamed sound. A critical error of the device, reported on its
// processing thread, restarts the device at the next late update.
#include <atomic>
#include <cstdint>

#include "slib/engine.h"
#include "win32/types.h"
#include "xaudio2/xaudio2.h"

class ThreadWrapper;

namespace slib {

class StreamErrorHandler;

// Start error codes.
enum StartError : uint32_t {
  kErrorNone = 0,
  kErrorInit = 1,            // creating or initialising the device failed
  kErrorNoDevice = 2,        // no output device
  kErrorMasteringVoice = 3,
  kErrorDeviceDetails = 4,
  kErrorInitThread = 5,      // the initialisation thread never finished
};
// The message of an error code ("[Sound]ERR...\n"), null for kErrorNone.
const char* StartErrorText(uint32_t code);

// Initialisation states (the main thread polls the word).
enum InitState : uint32_t { kInitStarting = 0, kInitCreating = 1, kInitFinished = 2 };

// The streaming thread's created-handler flag, for tests.
extern std::atomic<uint32_t> g_StreamErrorHandlerCreated;

class EngineXAudio2 final : public Engine {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kStreamingPeriodMs = 20;
  static constexpr uint32_t kThreadStackSize = 16 * 1024;
  // The main thread polls the initialisation thread in 1 ms sleeps for at
  // most this long before giving up with kErrorInitThread.
  static constexpr uint32_t kInitWaitLimitMs = 10000;

  EngineXAudio2() = default;
  ~EngineXAudio2() override;

  uint32_t Start(uint32_t requestedChannels) override;
  void Shutdown() override;
  // The base late update, then the restart after a critical error.
  void Update(uint32_t phase, float step) override;
  void ResizeStreamTable() override;
  void WakeStreamingThread() override;
  xaudio2::IXAudio2* GetXAudio2() override { return m_pXAudio2; }
  xaudio2::IXAudio2MasteringVoice* GetMasteringVoice() override { return m_pMasteringVoice; }
  AuxBus* CreateAuxBus() override;
  uint32_t GetErrorText(char* buffer, uint32_t size) override;
  uint32_t GetOutputChannelCount() const override { return m_DeviceChannels ? m_DeviceChannels : 2; }
  uint32_t GetCriticalErrorCount() override { return m_Callback.m_CriticalErrors.load(std::memory_order_seq_cst); }

  uint32_t GetErrorCode() const { return m_ErrorCode.load(std::memory_order_acquire); }
  uint32_t GetInitState() const { return m_InitState.load(std::memory_order_acquire); }
  uint32_t GetDeviceChannels() const { return m_DeviceChannels; }
  float GetMasterVolume() const { return m_MasterVolume; }
  void SetMasterVolume(float volume) { m_MasterVolume = volume; }
  // Passes of the streaming thread and device restarts so far.
  uint32_t GetStreamingPasses() const { return m_StreamingPasses.load(std::memory_order_acquire); }
  uint32_t GetRestartCount() const { return m_RestartCount; }
  const ThreadWrapper* GetStreamingThread() const { return m_pStreamingThread; }
  const ThreadWrapper* GetInitThread() const { return m_pInitThread; }

 private:
  class Callback final : public xaudio2::IXAudio2EngineCallback {
   public:
    void OnProcessingPassStart() override {}
    void OnProcessingPassEnd() override {}
    void OnCriticalError(xaudio2::HRESULT error) override {
      m_LastError.store(error, std::memory_order_relaxed);
      m_CriticalErrors.fetch_add(1, std::memory_order_seq_cst);
    }
    std::atomic<uint32_t> m_CriticalErrors{0};
    std::atomic<xaudio2::HRESULT> m_LastError{0};
  };

  bool StartInitThread();
  void StopInitThread();
  bool CreateDevice();
  void DestroyDevice();
  bool StartStreamingThread();
  void StopStreamingThread();
  void Restart();
  // A failed start always leaves a message to show.
  void NoteStartFailure();
  static win32::DWORD InitThreadMain(void* wrapper);
  static win32::DWORD StreamingThreadMain(void* wrapper);
  void StreamingPass(StreamErrorHandler** handler);

  xaudio2::IXAudio2* m_pXAudio2 = nullptr;
  xaudio2::IXAudio2MasteringVoice* m_pMasteringVoice = nullptr;
  uint32_t m_AuxBusCount = 4;
  uint32_t m_DeviceChannels = 0;
  float m_MasterVolume = 1.0f;
  uint32_t m_DeviceChannelsCopy = 0;
  std::atomic<uint32_t> m_InitState{kInitStarting};
  std::atomic<uint32_t> m_ErrorCode{kErrorInitThread};
  std::atomic<uint32_t> m_DeviceError{kErrorInitThread};  // the initialisation thread's result
  ThreadWrapper* m_pStreamingThread = nullptr;
  win32::HANDLE m_StreamingEvent = nullptr;
  Callback m_Callback;
  win32::HANDLE m_InitEvent = nullptr;
  ThreadWrapper* m_pInitThread = nullptr;
  std::atomic<uint32_t> m_StreamingPasses{0};
  uint32_t m_RestartCount = 0;
};

}  // namespace slib
