#include "slib/enginexaudio2.h"

#include "kernel/mem/new.h"
#include "slib/auxbusxaudio2.h"

#include <algorithm>
#include <cstring>

#include "kernel/thread/threadwrapper.h"
#include "slib/clock.h"
#include "slib/settings.h"
#include "slib/speakerlayouts.h"
#include "slib/waveplayer.h"
#include "win32/com.h"
#include "win32/sync.h"

namespace slib {

namespace {

constexpr const char* kErrorTexts[] = {
    nullptr,
    "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n",
    "[Sound]ERR6017: XAudio2 failed to find audio device !\n",
    "[Sound]ERR6001: XAudio2 failed to create mastering voice !\n",
    "[Sound]ERR6002: XAudio2 failed to get device details !\n",
    "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n",
};

constexpr win32::DWORD kComFlags =
    win32::COINIT_MULTITHREADED | win32::COINIT_SPEED_OVER_MEMORY | win32::COINIT_DISABLE_OLE1DDE;

}  // namespace

const char* StartErrorText(uint32_t code) { return code < 6 ? kErrorTexts[code] : nullptr; }

EngineXAudio2::~EngineXAudio2() {
  // A caller that deletes without Shutdown still gets its threads joined.
  StopStreamingThread();
  StopInitThread();
}

uint32_t EngineXAudio2::Start(uint32_t requestedChannels) {
  CreateSubsystems();
  if (StartInitThread()) {
    if (StartStreamingThread()) {
      const uint32_t channels = m_DeviceChannels < requestedChannels ? m_DeviceChannels : requestedChannels;
      if (m_pSpeakerLayouts) m_pSpeakerLayouts->Configure(channels);
      m_Started = 1;
    }
  }
  if (!m_Started) NoteStartFailure();
  return m_Started;
}

void EngineXAudio2::NoteStartFailure() {
  // The streaming thread's event is the one failure without a code of its
  // own; the box then shows the initialisation message, not an empty text.
  uint32_t none = kErrorNone;
  m_ErrorCode.compare_exchange_strong(none, kErrorInit, std::memory_order_acq_rel);
}

void EngineXAudio2::Shutdown() {
  StopStreamingThread();
  ReleaseResources();
  StopInitThread();
  m_Started = 0;
}

uint32_t EngineXAudio2::GetErrorText(char* buffer, uint32_t size) {
  const char* text = StartErrorText(GetErrorCode());
  if (!text || !buffer || size == 0) return 0;
  const size_t length = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
  return 1;
}

void EngineXAudio2::ResizeStreamTable() {
  if (m_pStreamTable) m_pStreamTable->Resize(std::min(2 * m_MaxStreams, StreamTable::kMaxCapacity));
  m_StreamTableResize = 0;
}

bool EngineXAudio2::StartInitThread() {
  m_ErrorCode.store(kErrorInitThread, std::memory_order_release);
  m_InitState.store(kInitStarting, std::memory_order_release);
  m_InitEvent = GetClock()->CreateWakeEvent();
  if (!m_InitEvent) return false;
  m_pInitThread = ThreadWrapper::Create(&InitThreadMain, "SLib Init XAudio2 Thread", this,
                                        APP_ThreadProcessorTable[thread_role::kSound], 3, kThreadStackSize, false);
  if (!m_pInitThread) return false;
  // A thread that never gets going must not hold start-up forever: after
  // the limit the start fails with kErrorInitThread.
  for (uint32_t waited = 0; m_InitState.load(std::memory_order_acquire) != kInitFinished; ++waited) {
    if (waited >= kInitWaitLimitMs) return false;
    GetClock()->Sleep(1);
  }
  m_ErrorCode.store(m_DeviceError.load(std::memory_order_relaxed), std::memory_order_release);
  return GetErrorCode() == kErrorNone;
}

void EngineXAudio2::StopInitThread() {
  if (m_pInitThread) {
    m_pInitThread->RequestStop();
    if (m_InitEvent) win32::SetEvent(m_InitEvent);
    m_pInitThread->Join();
    m_pInitThread->CloseHandle();
    ThreadWrapper::Destroy(m_pInitThread);
    m_pInitThread = nullptr;
  }
  if (m_InitEvent) win32::CloseHandle(m_InitEvent);
  m_InitEvent = nullptr;
}

win32::DWORD EngineXAudio2::InitThreadMain(void* parameter) {
  ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(parameter);
  EngineXAudio2* engine = static_cast<EngineXAudio2*>(wrapper->m_UserData);
  const win32::HRESULT com = win32::CoInitializeEx(nullptr, kComFlags);
  if (engine->CreateDevice()) {
    // The device lives as long as this thread waits.
    win32::WaitForSingleObject(engine->m_InitEvent, win32::INFINITE);
    engine->DestroyDevice();
  }
  if (com == win32::S_OK) win32::CoUninitialize();
  return 0;
}

bool EngineXAudio2::CreateDevice() {
  m_InitState.store(kInitCreating, std::memory_order_release);
  const bool debug = (g_EngineFlags & (kFlagDebugLog | kFlagDebugBreak)) != 0;
  void* object = nullptr;
  uint32_t error = kErrorNone;
  if (xaudio2::FAILED(xaudio2::CoCreateInstance(debug ? xaudio2::CLSID_XAudio2_Debug : xaudio2::CLSID_XAudio2, nullptr,
                                       xaudio2::CLSCTX_INPROC_SERVER, xaudio2::IID_IXAudio2, &object)) ||
      !object) {
    error = kErrorInit;
  } else {
    m_pXAudio2 = static_cast<xaudio2::IXAudio2*>(object);
    if (xaudio2::FAILED(m_pXAudio2->Initialize(debug ? xaudio2::XAUDIO2_DEBUG_ENGINE : 0, xaudio2::XAUDIO2_ANY_PROCESSOR))) {
      m_pXAudio2->Release();
      m_pXAudio2 = nullptr;
      error = kErrorInit;
    }
  }
  if (error == kErrorNone) {
    if (g_EngineFlags & kFlagDebugBreak) {
      const xaudio2::XAUDIO2_DEBUG_CONFIGURATION configuration{
          xaudio2::XAUDIO2_LOG_ERRORS | xaudio2::XAUDIO2_LOG_WARNINGS, xaudio2::XAUDIO2_LOG_ERRORS, 0, 0, 0, 0};
      m_pXAudio2->SetDebugConfiguration(&configuration, nullptr);
    }
    m_pXAudio2->RegisterForCallbacks(&m_Callback);
    xaudio2::UINT32 devices = 0;
    xaudio2::XAUDIO2_DEVICE_DETAILS details;
    if (xaudio2::FAILED(m_pXAudio2->GetDeviceCount(&devices)) || devices == 0) {
      error = kErrorNoDevice;
    } else if (xaudio2::FAILED(m_pXAudio2->CreateMasteringVoice(&m_pMasteringVoice, xaudio2::XAUDIO2_DEFAULT_CHANNELS,
                                                       kSampleRate, 0, 0, nullptr))) {
      m_pMasteringVoice = nullptr;
      error = kErrorMasteringVoice;
    } else {
      if (m_MasterVolume != 1.0f) m_pMasteringVoice->SetVolume(m_MasterVolume, xaudio2::XAUDIO2_COMMIT_NOW);
      if (xaudio2::FAILED(m_pXAudio2->GetDeviceDetails(0, &details))) {
        error = kErrorDeviceDetails;
      } else {
        m_DeviceChannels = details.OutputFormat.Format.nChannels;
        m_DeviceChannelsCopy = m_DeviceChannels;
      }
    }
    // The device goes before the main thread hears of the failure, so that
    // nothing it reads afterwards is still being torn down.
    if (error != kErrorNone) DestroyDevice();
  }
  // Published for the main thread, which takes it as the error code only
  // when it is still waiting: a thread that finishes after the main thread
  // gave up leaves kErrorInitThread in place.
  m_DeviceError.store(error, std::memory_order_relaxed);
  m_InitState.store(kInitFinished, std::memory_order_release);
  return error == kErrorNone;
}

void EngineXAudio2::DestroyDevice() {
  if (m_pMasteringVoice) {
    m_pMasteringVoice->DestroyVoice();
    m_pMasteringVoice = nullptr;
  }
  if (m_pXAudio2) {
    m_pXAudio2->UnregisterForCallbacks(&m_Callback);
    m_pXAudio2->StopEngine();
    m_pXAudio2->Release();
    m_pXAudio2 = nullptr;
  }
}

void EngineXAudio2::Update(uint32_t phase, float step) {
  Engine::Update(phase, step);
  // Any number of critical errors since the last frame: one restart.
  if (m_Callback.m_CriticalErrors.exchange(0, std::memory_order_seq_cst) != 0) Restart();
}

AuxBus* EngineXAudio2::CreateAuxBus() { return mem::New<AuxBusXAudio2>(); }

void EngineXAudio2::Restart() {
  ++m_RestartCount;
  ResetForWorldSwitch();
  // The streaming thread's handler clears the settings-ready flag when it
  // goes; the settings are still read, so the new thread gets it back and
  // streaming resumes after the restart.
  const uint32_t settingsReady = g_SettingsReady.load(std::memory_order_acquire);
  StopStreamingThread();
  g_SettingsReady.store(settingsReady, std::memory_order_release);
  // The buses give their voices back before the device goes.
  ResetAuxBuses(false);
  m_Started = 0;
  StopInitThread();
  if (StartInitThread()) m_Started = StartStreamingThread() ? 1 : 0;
  if (m_Started) ResetAuxBuses(true);
  if (!m_Started) NoteStartFailure();
}

}  // namespace slib
