// The boot environment component: the boot sequence's owner and the boot
// lock of the engine frame.
#include "storage/boot/bootenvironment.h"

#include <new>

#include "kernel/app/log.h"
#include "kernel/services/qelservices.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/window.h"
#include "storage/boot/bootsequence.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace bootEnvironment {

namespace {

constexpr uint32_t kBootProcessor = 0;
constexpr uint32_t kBootPriorityNormal = 3;

}  // namespace

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("bootEnvironment::Implementation");

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

Implementation::~Implementation() {
  EndBootSequence();
  if (mh_BootLock) win32::CloseHandle(mh_BootLock);
}

void Implementation::StartBootSequence() {
  if (mp_Sequence) return;
  if (!mh_BootLock) mh_BootLock = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  mp_Sequence = new (std::nothrow) BootSequence();
  if (mp_Sequence && !mp_Sequence->Start(kBootProcessor, kBootPriorityNormal)) {
    // Without its thread the sequence would never end: there is none.
    delete mp_Sequence;
    mp_Sequence = nullptr;
  }
}

void Implementation::AdoptSequence(BootSequence* sequence) {
  EndBootSequence();
  if (!mh_BootLock) mh_BootLock = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  mp_Sequence = sequence;
}

bool Implementation::IsBootSequenceDone() { return !mp_Sequence || mp_Sequence->IsDone(); }

bool Implementation::AllowsLoading() { return !mp_Sequence || mp_Sequence->AllowsLoading(); }

void Implementation::EndBootSequence() {
  if (mp_Sequence) APP_Log("Boot sequence over: %u video(s) played.", mp_Sequence->GetPlayedVideoCount());
  delete mp_Sequence;
  mp_Sequence = nullptr;
}

void Implementation::Lock() {
  if (mh_BootLock) win32::WaitForSingleObject(mh_BootLock, win32::INFINITE);
}

void Implementation::Unlock() {
  if (!mh_BootLock) return;
  win32::ReleaseMutex(mh_BootLock);
  win32::Sleep(0);
}

void Implementation::RequestQuit() {
  if (app::WindowInterface* window = app::g_pWindowServices.Get()) window->PostCloseToGameWindow();
}

int32_t Implementation::GetLanguage() const {
  // The installer's language, else the one of the user's locale (33 when
  // neither is known), as the application shell answers it.
  return g_pSteamPlatform ? g_pSteamPlatform->GetLanguage() : tarskutils::kUnknownLanguage;
}

std::string Implementation::GetBuildStamp() {
  // The stamp of the data the game was released with, not of this build.
  m_BuildStamp = std::string("Jul 27 2015") + " " + "17:45:44";
  return m_BuildStamp;
}

}  // namespace bootEnvironment
