/*
 * Carries the core's requests to the host side and brings the answers back as small integers. URL
 * requests and host calls go through AskHandler or AskHandlerMessage to the player's call handler;
 * a text answer is collected in a WideResult and passed by Deliver to the core's record. The
 * remaining entries are thin steps onto the clocks, font cache, tween scheduler, load lists and
 * reference counts, with null checks or unit conversions where a caller may need them.
 */
#include "plyx/host/portentry.h"

#include <cstring>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/port/textrequest.h"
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
  // Starts as not handled, so a handler that leaves the result untouched counts as one that does
  // not handle calls.
  int32_t result = kPlyxNotHandled;
  // Saved and put back because a handler may cause another host call from inside OnCall; the outer
  // call then finds its own request again.
  const PlyxRequestDescriptor* saved = handler->currentRequest;
  handler->currentRequest = request;
  handler->OnCall(&result, player->Owner(), static_cast<int32_t>(count), arguments, nullptr);
  handler->currentRequest = saved;
  return result;
}

// Runs the handler's OnMessage; the handler's answer.
int32_t AskHandlerMessage(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                          const char16_t* last, PlyxTextSink* sink, const PlyxRequestDescriptor* request) {
  PlyxApiPlayerImpl* player = movie ? movie->Player() : nullptr;
  PlyxCallHandler* handler = player ? player->CallHandler() : nullptr;
  if (!handler) return kPlyxNotHandled;
  int32_t result = kPlyxNotHandled;
  // Nested messages restore the outer request in the same way as nested calls.
  const PlyxRequestDescriptor* saved = handler->currentRequest;
  handler->currentRequest = request;
  handler->OnMessage(&result, player->Owner(), static_cast<int32_t>(count), arguments, last, sink);
  handler->currentRequest = saved;
  return result;
}

// Keeps the text a service hands back, in the movie's memory.
class WideResult final : public PlyxTextSink {
 public:
  explicit WideResult(MemContext* memory) : text(memory) {}
  void SetText(const char16_t* value) override { text.AssignZ(value); }
  PlyxWideString text;
};

// Hands a kept result to the core's record; 1 when it stored it.
int32_t Deliver(WideResult& result, TextSink* record) {
  if (!record) return 0;
  // An empty result goes out as a pointer to a lone terminator with length 0, so the record gets a
  // readable text in either case.
  static constexpr char16_t kEmpty[1] = {0};
  const char16_t* chars = result.text.Empty() ? kEmpty : result.text.CStr();
  return record->AcceptWide(chars, static_cast<int32_t>(result.text.Length())) != 0 ? 1 : 0;
}

// Copies at most the limit of argument pointers, empty texts for missing
// ones.
uint32_t CopyArguments(const char16_t** copied, uint32_t count, const char16_t* const* arguments, uint32_t limit) {
  if (count > limit) count = limit;
  // Only pointers are copied, so the caller's texts must stay alive until the handler returns. A
  // null array gives empty texts for the whole count.
  for (uint32_t i = 0; i < count; ++i) copied[i] = arguments && arguments[i] ? arguments[i] : u"";
  return count;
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
  // Stays negative when a conversion fails, so the handler is not asked and the return below gives
  // 0.
  int32_t answer = -1;
  if (converted) {
    static constexpr char16_t kName[] = u"PlyxGetURL";
    const char16_t* arguments[4] = {kName, wideUrl, wideData.CStr(), wideTarget};
    answer = AskHandler(movie, 4, arguments, &request);
  }
  // Each text is freed on its own, since one conversion may have succeeded where the other failed.
  if (wideUrl) PlyxMem::FreeEntry(wideUrl);
  if (wideTarget) PlyxMem::FreeEntry(wideTarget);
  return answer < 0 ? 0 : 1;
}

int32_t CallHost(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                 const PlyxRequestDescriptor* request) {
  const char16_t* copied[kMaxHostArguments];
  count = CopyArguments(copied, count, arguments, kMaxHostArguments);
  const int32_t answer = AskHandler(movie, count, copied, request);
  // Tested before the sign, because an unhandled call must reach the core as -1 and not be folded
  // into the 0 of a failed one.
  if (answer == kPlyxNotHandled) return -1;
  return answer < 0 ? 0 : 1;
}

int32_t CallHostWithResult(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                           const PlyxRequestDescriptor* request) {
  // The last argument is taken by the full count, before the limit applies. With 100 arguments,
  // arguments[99] goes apart, the first 63 go in the array and the 36 between them are dropped.
  const char16_t* last = count > 0 && arguments && arguments[count - 1] ? arguments[count - 1] : nullptr;
  // A null last argument becomes an empty text, so the handler sees a null last only when the
  // count is 0.
  if (count > 0 && !last) last = u"";
  const char16_t* copied[kMaxHostArguments - 1];
  const uint32_t before = CopyArguments(copied, count > 0 ? count - 1 : 0, arguments, kMaxHostArguments - 1);
  const int32_t answer = AskHandlerMessage(movie, before, copied, last, nullptr, request);
  if (answer == kPlyxNotHandled) return -1;
  return answer < 0 ? 0 : 1;
}

uint16_t CallHostForText(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                         TextSink* result) {
  const char16_t* copied[kMaxHostArguments];
  count = CopyArguments(copied, count, arguments, kMaxHostArguments);
  WideResult text(movie ? movie->Memory() : nullptr);
  const int32_t answer = AskHandlerMessage(movie, count, copied, nullptr, &text, nullptr);
  // 0xFFFF is -1 in 16 bits, which keeps an unhandled call apart from the 0 and 1 that Deliver
  // returns.
  if (answer == kPlyxNotHandled) return 0xFFFF;
  if (answer < 0) return 0;
  return static_cast<uint16_t>(Deliver(text, result));
}

int32_t SendNarrowText(const char* text, TextSink* record) {
  if (!record) return 0;
  PlyxWideString wide;
  if (!wide.AssignNarrow(text ? text : "") || !wide.EnsureBuffer()) return 0;
  return record->AcceptWide(wide.CStr(), static_cast<int32_t>(wide.Length())) != 0 ? 1 : 0;
}

int32_t SendWideText(const char16_t* text, TextSink* record) {
  if (!record) return 0;
  uint32_t length = 0;
  while (text && text[length]) ++length;
  PlyxByteString narrow;
  // A refused allocation matters only when there are characters to store; for length 0 the
  // EnsureBuffer call below decides.
  if (!narrow.Allocate(length, ' ') && length > 0) return 0;
  if (!narrow.EnsureBuffer()) return 0;
  char* out = narrow.MutableChars();
  // Only the low byte survives: 0x0041 becomes 0x41, while 0x20AC becomes 0xAC.
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return record->AcceptNarrow(narrow.CStr(), static_cast<int32_t>(length)) != 0 ? 1 : 0;
}

int32_t Translate(PlyxMovieInstance* movie, const char16_t* key, uint32_t length, TextSink* result) {
  if (!movie) return 0;
  PlyxWideString copy(movie->Memory());
  // A null key leaves the copy empty and still goes to the translator; only a failed copy ends the
  // call here.
  if (key ? !copy.Assign(key, length) : false) return 0;
  if (!copy.EnsureBuffer()) return 0;
  WideResult text(movie->Memory());
  movie->Translate(copy.CStr(), 0, nullptr, &text);
  return Deliver(text, result);
}

void SetErrorFromCoreKind(PlyxMovieInstance* movie, int32_t kind) {
  if (movie) movie->ReportError(nullptr, kind);
}

int32_t GetPlatformName(char* buffer) {
  static constexpr char kName[] = "PC";
  // strncpy fills the rest of its 127 bytes with zeros, so the caller's buffer needs the full 128
  // bytes although the name takes three.
  std::strncpy(buffer, kName, kPlatformNameMax);
  buffer[kPlatformNameMax] = '\0';
  return 1;
}

uint64_t GetMilliseconds() { return PlyxClock::Microseconds() / 1000; }

uint64_t GetMicroseconds() { return PlyxClock::Microseconds(); }

void SetTimerInterval(PlyxFrameTimer& timer, PlyxHostTimer* host, int32_t milliseconds) {
  // Widened before multiplying: 3,000,000 ms is 3,000,000,000 us, which does not fit in 32 signed
  // bits.
  const uint64_t interval = static_cast<uint64_t>(static_cast<int64_t>(milliseconds) * 1000);
  // The reset flag starts set, so the first request passes even when it asks for 0, the interval's
  // initial value.
  if (interval == timer.intervalUs && !timer.reset) return;
  // The interval is recorded without a host timer too, so a repeat of the same value returns
  // early.
  timer.intervalUs = interval;
  timer.reset = false;
  if (host) host->SetInterval(interval, 0);
}

int32_t EaseKindFromName(const char* name) {
  // The position in the list is the easing code, so the order is fixed, and the count 14 appears
  // both as the loop bound and as the code for an unknown name. The comparison is exact, case
  // included.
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
  // The division drops part pixels before the scale applies: 259 twips give 12 pixels, and at
  // scale 1.5 the result is 18. Adding 0.5 rounds the scaled value when the cast cuts it.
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
  // Both outputs are already 0 here, so a size that rounds to 0 or a null owner still leaves them
  // defined.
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
  // The description is passed by value, so setting the easing leaves the caller's own unchanged.
  description.easing = static_cast<uint32_t>(EaseKindFromName(easingName));
  return tweens.AddCoreTrack(target, description);
}

void StopTween(TweenScheduler& tweens, uint32_t id) { tweens.Stop(id); }

int32_t GetLoadState(PlyxLoadEntry* entry) {
  const int32_t state = entry ? entry->State() : 0;
  // A null entry and the states other than running and done look the same to the core: 0.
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
  // The lock is held until the function returns, so the map cannot change under another holder of
  // this lock while the entry is dropped.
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
