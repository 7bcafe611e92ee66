// The streaming thread and its error handler.
#include "slib/streaming.h"

#include <algorithm>

#include "kernel/mem/new.h"
#include "kernel/thread/threadwrapper.h"
#include "slib/clock.h"
#include "slib/enginexaudio2.h"
#include "slib/prefetchcache.h"
#include "slib/settings.h"
#include "slib/waveplayer.h"
#include "win32/com.h"
#include "win32/sync.h"

namespace slib {

std::atomic<uint32_t> g_StreamErrorHandlerCreated{0};

// Clearing the flag means that a streaming thread started later waits for the settings to be read
// again before it makes its own handler.
StreamErrorHandler::~StreamErrorHandler() { g_SettingsReady.store(0, std::memory_order_release); }

int32_t StreamErrorHandler::Handle(uint32_t kind, uint32_t) { return kind == 1 ? 2 : 1; }

// Fails only when the wake event cannot be created. The tables and the event come before the
// thread because its passes use them from the start; tables left from an earlier call are kept.
bool EngineXAudio2::StartStreamingThread() {
  if (!m_pStreamTable) m_pStreamTable = mem::New<StreamTable>(std::min(2 * m_MaxStreams, StreamTable::kMaxCapacity));
  if (!m_pPlayListRegistry) m_pPlayListRegistry = mem::New<PlayListRegistry>();
  m_StreamingEvent = GetClock()->CreateWakeEvent();
  if (!m_StreamingEvent) return false;
  m_pStreamingThread = ThreadWrapper::Create(&StreamingThreadMain, "SLib Streaming Thread", this,
                                             APP_ThreadProcessorTable[thread_role::kSound], 3, kThreadStackSize, false);
  // Without the thread nothing is streamed, but the engine still plays
  // resident sound: the start goes on.
  return true;
}

void EngineXAudio2::StopStreamingThread() {
  if (m_pStreamingThread && m_StreamingEvent) {
    // The stop request must precede the event: the woken thread then sees it and leaves at once,
    // instead of running another pass and waiting out a further period. The tables are deleted
    // only after Join, since a running pass still reads them.
    m_pStreamingThread->RequestStop();
    win32::SetEvent(m_StreamingEvent);
    m_pStreamingThread->Join();
    m_pStreamingThread->CloseHandle();
    ThreadWrapper::Destroy(m_pStreamingThread);
  }
  m_pStreamingThread = nullptr;
  if (m_StreamingEvent) win32::CloseHandle(m_StreamingEvent);
  m_StreamingEvent = nullptr;
  // Players still registered are let go with the table.
  mem::Delete(m_pStreamTable);
  m_pStreamTable = nullptr;
  mem::Delete(m_pPlayListRegistry);
  m_pPlayListRegistry = nullptr;
}

// Brings the next pass forward instead of leaving it to the end of the waiting period.
void EngineXAudio2::WakeStreamingThread() {
  if (m_StreamingEvent) win32::SetEvent(m_StreamingEvent);
}

void EngineXAudio2::StreamingPass(StreamErrorHandler** handler) {
  // The handler comes once the settings were read, and stays until the
  // thread ends. Streamed players are refilled and the prefetch cache's
  // load is served only while it exists.
  if (!*handler && g_SettingsReady.load(std::memory_order_acquire)) {
    *handler = mem::New<StreamErrorHandler>();
    if (*handler) {
      if (error::Interface* errors = error::g_pInterface.Get()) errors->PushHandler(*handler);
      g_StreamErrorHandlerCreated.store(1, std::memory_order_release);
    }
  }
  if (*handler) {
    if (m_pStreamTable) m_pStreamTable->RefillAll();
    if (m_pPrefetchCache) m_pPrefetchCache->ServiceLoad();
  }
  // Play lists do not depend on the handler, so they are refilled even before the settings are
  // ready.
  if (m_pPlayListRegistry) m_pPlayListRegistry->RefillAll();
  // Raised after the refills, so a changed count tells another thread that a whole pass has
  // finished.
  m_StreamingPasses.fetch_add(1, std::memory_order_acq_rel);
}

win32::DWORD EngineXAudio2::StreamingThreadMain(void* parameter) {
  // The thread receives its wrapper, not the engine, which travels in m_UserData.
  ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(parameter);
  EngineXAudio2* engine = static_cast<EngineXAudio2*>(wrapper->m_UserData);
  const win32::HRESULT com =
      win32::CoInitializeEx(nullptr, win32::COINIT_MULTITHREADED | win32::COINIT_DISABLE_OLE1DDE |
                                         win32::COINIT_SPEED_OVER_MEMORY);
  StreamErrorHandler* handler = nullptr;
  while (!wrapper->IsStopRequested()) {
    GetClock()->Wait(engine->m_StreamingEvent, kStreamingPeriodMs);
    // Checked again because the stop may have come during the wait, and StopStreamingThread uses
    // the event to end that wait.
    if (wrapper->IsStopRequested()) break;
    engine->StreamingPass(&handler);
  }
  if (handler) {
    mem::Delete(handler);
    g_StreamErrorHandlerCreated.store(0, std::memory_order_release);
  }
  if (com == win32::S_OK) win32::CoUninitialize();
  return 0;
}

}  // namespace slib
