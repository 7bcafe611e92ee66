#include "plyx/host/portentry.h"

#include <cstring>

#include "plyx/classes/text/textutil.h"
#include "plyx/host/fontcache.h"
#include "plyx/host/fontdata.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/tweenscheduler.h"
#include "plyx/host/urlloads.h"
#include "plyx/host/runtime/plyxclock.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstrings.h"

namespace plyx::PlyxPort {

namespace {

// Runs the handler's OnCall with the request in view; the handler's answer.
int32_t AskHandler(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                   const PlyxRequestDescriptor* request) {
  PlyxApiPlayerImpl* player = movie ? movie->Player() : nullptr;
  PlyxCallHandler* handler = player ? player->CallHandler() : nullptr;
  if (!handler) return kPlyxNotHandled;
  int32_t result = kPlyxNotHandled;
  const PlyxRequestDescriptor* saved = handler->currentRequest;
  handler->currentRequest = request;
  handler->OnCall(&result, player->Owner(), static_cast<int32_t>(count), arguments, nullptr);
  handler->currentRequest = saved;
  return result;
}

}  // namespace

int32_t GetURL(PlyxMovieInstance* movie, const char* url, const char* target, const char* data,
               const PlyxRequestDescriptor& request) {
  if (!movie) return 0;
  MemContext* memory = movie->Memory();
  char16_t* wideUrl = PlyxStr::Utf8ToWide(memory, url ? url : "");
  char16_t* wideTarget = PlyxStr::Utf8ToWide(memory, target ? target : "");
  PlyxWideString wideData(memory);
  // Without data the handler still gets four arguments, the data empty.
  const bool converted = wideUrl && wideTarget && wideData.AssignNarrow(data ? data : "") && wideData.EnsureBuffer();
  int32_t answer = -1;
  if (converted) {
    static constexpr char16_t kName[] = u"PlyxGetURL";
    const char16_t* arguments[4] = {kName, wideUrl, wideData.CStr(), wideTarget};
    answer = AskHandler(movie, 4, arguments, &request);
  }
  if (wideUrl) PlyxMem::FreeEntry(wideUrl);
  if (wideTarget) PlyxMem::FreeEntry(wideTarget);
  return answer < 0 ? 0 : 1;
}

int32_t CallHost(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                 const PlyxRequestDescriptor* request) {
  if (count > kMaxHostArguments) count = kMaxHostArguments;
  const char16_t* copied[kMaxHostArguments];
  for (uint32_t i = 0; i < count; ++i) copied[i] = arguments && arguments[i] ? arguments[i] : u"";
  const int32_t answer = AskHandler(movie, count, copied, request);
  if (answer == kPlyxNotHandled) return -1;
  return answer < 0 ? 0 : 1;
}

void SetErrorFromCoreKind(PlyxMovieInstance* movie, int32_t kind) {
  if (movie) movie->ReportError(nullptr, kind);
}

int32_t GetPlatformName(char* buffer) {
  static constexpr char kName[] = "PC";
  std::strncpy(buffer, kName, kPlatformNameMax);
  buffer[kPlatformNameMax] = '\0';
  return 1;
}

uint64_t GetMilliseconds() { return PlyxClock::Microseconds() / 1000; }

uint64_t GetMicroseconds() { return PlyxClock::Microseconds(); }

void SetTimerInterval(PlyxFrameTimer& timer, PlyxHostTimer* host, int32_t milliseconds) {
  const uint64_t interval = static_cast<uint64_t>(static_cast<int64_t>(milliseconds) * 1000);
  if (interval == timer.intervalUs && !timer.reset) return;
  timer.intervalUs = interval;
  timer.reset = false;
  if (host) host->SetInterval(interval, 0);
}

int32_t EaseKindFromName(const char* name) {
  static constexpr const char* kNames[] = {
      "EaseNone",       "EaseRegularIn",   "EaseRegularOut", "EaseRegularInOut", "EaseStrongIn",
      "EaseStrongOut",  "EaseStrongInOut", "EaseBackIn",     "EaseBackOut",      "EaseBackInOut",
      "EaseBounceIn",   "EaseBounceOut",   "EaseBounceInOut", "EaseBezier"};
  if (!name) return 14;
  for (int32_t i = 0; i < 14; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) return i;
  }
  return 14;
}

namespace {

uint16_t PixelSize(int16_t sizeTwips, float scale) {
  return static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(sizeTwips / 20) * scale + 0.5f));
}

}  // namespace

int32_t GetGlyphAdvance(PlyxFontCache* owner, int16_t sizeTwips, float scale, uint16_t character) {
  const uint16_t pixels = PixelSize(sizeTwips, scale);
  if (pixels == 0 || !owner) return 0;
  return owner->GetAdvance(character, pixels);
}

void MeasureFont(PlyxFontCache* owner, int16_t sizeTwips, float scale, int32_t* first, int32_t* second) {
  *first = 0;
  *second = 0;
  const uint16_t pixels = PixelSize(sizeTwips, scale);
  if (pixels == 0 || !owner) return;
  int16_t x = 0;
  int16_t y = 0;
  owner->GetMetrics(pixels, &x, &y);
  *first = x * 20;
  *second = y * 20;
}

void GetDefaultFontMetrics(int32_t* first, int32_t* second, int32_t* third) {
  *first = 0;
  *second = 0;
  *third = 0;
}

bool GetFontFlagA(const PlyxFontRecord* record) { return record && record->fontFlagA; }

bool IsSecondKindFont(const PlyxFontRecord* record) { return record && record->isSecondKind; }

uint32_t AddTween(TweenScheduler& tweens, PlyxElementRecord* target, const char* easingName,
                  CoreTweenDescription description) {
  description.easing = static_cast<uint32_t>(EaseKindFromName(easingName));
  return tweens.AddCoreTrack(target, description);
}

void StopTween(TweenScheduler& tweens, uint32_t id) { tweens.Stop(id); }

int32_t GetLoadState(PlyxLoadEntry* entry) {
  const int32_t state = entry ? entry->State() : 0;
  return state == PlyxLoadEntry::kRunning || state == PlyxLoadEntry::kDone ? state : 0;
}

int32_t LoadClip(PlyxLoadLists* lists, void* clip, const char* url, PlyxClipLoadSink* sink) {
  if (!lists || !url) return 0;
  PlyxByteString key(nullptr, url);
  return lists->LoadIntoClip(clip, key, sink) != 0 ? 1 : 0;
}

void ReleaseClipEntry(const void* clip) {
  PlyxLoadRegistries* registries = PlyxLoadRegistries::Get();
  if (!registries) return;
  PlyxMutexLock lock(registries->ElementLoadLock());
  registries->DropClipEntry(clip);
}

void RetainObject(RefCounted* object) {
  if (object) object->AddRef();
}

void ReleaseObject(RefCounted* object) {
  if (object) object->Release();
}

void SetSharedReference(RefCounted** holder, RefCounted* reference) { RefCounted::Assign(holder, reference); }

}  // namespace plyx::PlyxPort
