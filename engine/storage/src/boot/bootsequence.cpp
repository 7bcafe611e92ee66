// The boot sequence's steps and its thread body.
#include "storage/boot/bootsequence.h"

#include "kernel/app/quitflag.h"
#include "kernel/big/preloader.h"
#include "kernel/time/timer.h"
#include "storage/boot/bootdisplay.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace bootEnvironment {

com::InterfacePointer<DisplayInterface> g_pDisplay("bootEnvironment::DisplayInterface");

namespace {

// A negative duration never runs out, so a video step ends through its video alone. The kEnd entry
// must stay last: it makes RunPass return 0, which ends the thread's loop.
const BootStep kSteps[BootSequence::kStepCount] = {
    {BootStep::kNothing, 0, nullptr, nullptr, 0.0f},
    {BootStep::kVideo, 0xD4D00086u, nullptr, nullptr, -1.0f},
    {BootStep::kVideo, 0x000001C2u, nullptr, nullptr, -1.0f},
    {BootStep::kPicture, 0xCCC00C00u, nullptr, nullptr, 5.0f},
    {BootStep::kEnd, 0, nullptr, nullptr, 0.0f},
};

// Locks the renderer frame for a scope when there is a renderer.
class DisplayLock {
 public:
  explicit DisplayLock(DisplayInterface* display) : mp_Display(display) {
    if (mp_Display) mp_Display->Lock();
  }
  ~DisplayLock() {
    if (mp_Display) mp_Display->Unlock();
  }
  // A copy would unlock the same display a second time.
  DisplayLock(const DisplayLock&) = delete;
  DisplayLock& operator=(const DisplayLock&) = delete;

 private:
  DisplayInterface* mp_Display;
};

}  // namespace

// The event is manual-reset and starts unsignalled, so a stop requested before the thread begins
// to wait is still seen by that wait.
BootSequence::BootSequence() : m_StopEvent(win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr)) {
  mf_StepStart = TIM_GetTime();
  for (uint32_t i = 0; i < kStepCount; ++i) ma_Steps[i] = kSteps[i];
  DisplayInterface* display = g_pDisplay.Get();
  if (!display) return;
  // The steps are taken by reference because the requests receive the addresses of the members'
  // own pointers. Those pointers are looked at only after ProcessRequests has run.
  for (BootStep& s : ma_Steps) {
    if (s.mu32_Kind == BootStep::kVideo) display->RequestVideo(s.m_Key, &s.mp_Video);
    if (s.mu32_Kind == BootStep::kPicture) display->RequestTexture(s.m_Key, &s.mp_Texture);
  }
  if (loa::g_pInterface) loa::g_pInterface->ProcessRequests();
  for (BootStep& s : ma_Steps)
    if (s.mp_Texture) display->RegisterTexture(s.mp_Texture);
  display->UpdateTextures();
}

BootSequence::~BootSequence() {
  RequestStop();
  Stop();
  // Closed after Stop, because Run waits on this handle.
  if (m_StopEvent) win32::CloseHandle(m_StopEvent);
  // Under the frame's lock: a frame still showing the picture finishes with
  // it before it goes.
  ReleasePictures();
  DisplayInterface* display = g_pDisplay.Get();
  for (BootStep& s : ma_Steps)
    if (s.mp_Video) {
      if (display) display->StopVideo(s.mp_Video);
      s.mp_Video = nullptr;
    }
}

void BootSequence::ReleasePictures() {
  DisplayInterface* display = g_pDisplay.Get();
  DisplayLock lock(display);
  for (BootStep& s : ma_Steps)
    if (s.mp_Texture) {
      if (display) {
        display->Remove2DTexture(s.mp_Texture);
        display->ReleaseTexture(s.mp_Texture);
      }
      // Cleared even without a display, so a second call finds nothing to release.
      s.mp_Texture = nullptr;
    }
}

bool BootSequence::Start(uint32_t processor, uint32_t priorityKind) {
  return EngineThread::Start("BootSequence", processor, priorityKind, kStackSize);
}

void BootSequence::RequestStop() {
  // The flag is set before the event, so a thread that is between two waits also leaves its loop.
  mb_Stop = true;
  if (m_StopEvent) win32::SetEvent(m_StopEvent);
}

uint32_t BootSequence::Run() {
  while (!mb_Stop) {
    const uint32_t sleep = RunPass();
    mu32_Passes.fetch_add(1);
    if (sleep == 0) break;
    // Woken at once by a stop instead of finishing the pass's wait.
    if (!m_StopEvent) {
      // Without an event a stop is noticed only when this sleep has run out.
      win32::Sleep(sleep);
    } else if (win32::WaitForSingleObject(m_StopEvent, sleep) == win32::WAIT_OBJECT_0) {
      break;
    }
  }
  // Reached on every way out of the loop, so a stop in the middle of a fade does not leave loading
  // blocked.
  mb_LoadingAllowed = true;
  return 0;
}

// Fits the picture inside the screen at a fixed aspect ratio. If the ratio were 2, a 1000x800
// screen would give 1000x500 and a 1000x400 screen 800x400. A height of 0 takes the second branch,
// which avoids the division and gives 0x0.
void BootSequence::PictureRect(uint32_t width, uint32_t height, float* outWidth, float* outHeight) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  if (h > 0.0f && w / h <= kPictureRatio) {
    *outWidth = w;
    *outHeight = w / kPictureRatio;
  } else {
    *outWidth = h * kPictureRatio;
    *outHeight = h;
  }
}

bool BootSequence::IsStepDone(BootStep& s, float now) {
  if (s.mf_Duration >= 0.0f && now - mf_StepStart > s.mf_Duration) return true;
  if (!s.mp_Video) {
    // A video that did not load (or no renderer to play it) can never
    // report its end, and its negative duration never ends it: the step
    // is over at once instead of holding every later step for ever.
    return s.mu32_Kind == BootStep::kVideo;
  }
  DisplayInterface* display = g_pDisplay.Get();
  // A quit request ends the step even while the video is still running.
  if (display && !display->IsVideoFinished(s.mp_Video) && !APP_IsQuitRequested()) return false;
  if (display) display->StopVideo(s.mp_Video);
  // Clearing the pointer keeps the destructor from stopping the video again.
  s.mp_Video = nullptr;
  return true;
}

void BootSequence::StartStep(BootStep& s) {
  DisplayInterface* display = g_pDisplay.Get();
  switch (s.mu32_Kind) {
    case BootStep::kVideo:
      if (display && s.mp_Video) {
        display->PlayVideo(s.mp_Video, s.m_Key);
        mu32_PlayedVideos.fetch_add(1);
      }
      break;
    case BootStep::kPicture:
      // The fade starts from fully transparent; RunPass moves the alpha on by the step in each
      // pass.
      mi32_Alpha = 0;
      mi32_AlphaStep = kFadeStep;
      break;
    case BootStep::kEnd: {
      DisplayLock lock(display);
      if (display) display->Clear2DList();
      break;
    }
    default:
      break;
  }
}

// Does one round of the sequence and returns the milliseconds to wait before the next, or 0 when
// it is over. At most one step is advanced per round, and the new step is already handled in the
// same round.
uint32_t BootSequence::RunPass() {
  if (APP_IsQuitRequested() || IsDone()) {
    mb_LoadingAllowed = true;
    return 0;
  }
  DisplayInterface* display = g_pDisplay.Get();
  float now = TIM_GetTime();
  uint32_t step = mu32_Step.load();
  if (IsStepDone(ma_Steps[step], now)) {
    ++step;
    StartStep(ma_Steps[step]);
    mf_StepStart = now;
    mu32_Step = step;
  }
  BootStep& s = ma_Steps[step];
  uint32_t sleep = kIdleSleepMs;
  if (s.mu32_Kind == BootStep::kEnd) {
    sleep = 0;
  } else if (s.mp_Video && display && display->IsVideoPlaying(s.mp_Video)) {
    sleep = kFrameSleepMs;
  } else if (s.mp_Texture) {
    uint32_t w = 0, h = 0;
    if (display) display->GetScreenSize(&w, &h);
    float width = 0.0f, height = 0.0f;
    PictureRect(w, h, &width, &height);
    {
      DisplayLock lock(display);
      const int32_t before = mi32_Alpha;
      const int32_t u = before + mi32_AlphaStep;
      // With alpha 250 and a step of 10, u is 260: 255 is stored, the step becomes 0 and loading
      // is allowed. The next pass gives u = 255 and keeps it allowed. Once the fade out begins u
      // drops below 255 and loading is held back again until the sequence ends.
      mi32_Alpha = u < 0 ? 0 : (u > 255 ? 255 : u);
      if ((mi32_AlphaStep > 0 && u > 254) || (mi32_AlphaStep < 0 && u < 1)) mi32_AlphaStep = 0;
      mb_LoadingAllowed = u > 254;
      if (display) {
        display->Add2DQuad(nullptr, 0.0f, 0.0f, width, height, 0xFFFFFFFFu);
        // The value before this pass's change is drawn, placed in the top byte: an alpha of 128
        // gives 0x80FFFFFF.
        display->Add2DQuad(s.mp_Texture, 0.0f, 0.0f, width, height,
                           (static_cast<uint32_t>(before) << 24) | 0xFFFFFFu);
      }
    }
    sleep = kFrameSleepMs;
    // The fade out begins one second before the end, so after 4 of the picture's 5 seconds. It is
    // set after drawing and first takes effect in the next pass.
    if (now - mf_StepStart > s.mf_Duration - 1.0f) mi32_AlphaStep = -kFadeStep;
  }
  // The picture is released only once the sequence has moved past it, and under the lock so that
  // no frame is using it.
  if (step > 1 && ma_Steps[step - 1].mp_Texture) {
    DisplayLock lock(display);
    if (display) {
      display->Remove2DTexture(ma_Steps[step - 1].mp_Texture);
      display->ReleaseTexture(ma_Steps[step - 1].mp_Texture);
    }
    ma_Steps[step - 1].mp_Texture = nullptr;
  }
  if (sleep == 0) mb_LoadingAllowed = true;
  return sleep;
}

}  // namespace bootEnvironment
