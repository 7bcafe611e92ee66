#pragma once
// The port's entry points that decide something on the host side: a
// movie's URL requests and calls to host functions (through the player's
// call handler), the error mapping, the platform name, the clocks, the
// frame timer and the easing names.
#include <cstdint>

#include "plyx/host/runtime/plyxservices.h"

namespace plyx {

class PlyxMovieInstance;
class PlyxFontCache;
class PlyxFontRecord;
class PlyxElementRecord;
class TweenScheduler;
struct CoreTweenDescription;
class PlyxLoadEntry;
class PlyxLoadLists;
class PlyxClipLoadSink;
class RefCounted;
class TextSink;

// The host's frame timer, when the embedding gives the player one.
class PlyxHostTimer {
 public:
  virtual ~PlyxHostTimer() = default;
  virtual void SetInterval(uint64_t microseconds, uint32_t flags) = 0;
};

// The interval the timer was last given; a set reset flag makes the next
// request go to the host even when the interval is unchanged.
struct PlyxFrameTimer {
  uint64_t intervalUs = 0;
  bool reset = true;
};

namespace PlyxPort {

inline constexpr uint32_t kMaxHostArguments = 64;
inline constexpr uint32_t kPlatformNameMax = 127;

// Hands "PlyxGetURL" with the URL, the data and the target to the call
// handler. url and target are UTF-8; data is 8-bit text (null: none).
// 1 when the handler took it, 0 when it refused or does not handle calls.
int32_t GetURL(PlyxMovieInstance* movie, const char* url, const char* target, const char* data,
               const PlyxRequestDescriptor& request);
// A movie's call of a host function with UTF-16 arguments (at most 64 are
// passed): 1 handled, -1 the handler does not handle calls, 0 it failed.
int32_t CallHost(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                 const PlyxRequestDescriptor* request);
// The same call through the handler's message operation, the last
// argument passed apart from the others (at most 63 before it); a count of
// 0 passes none. Results as CallHost.
int32_t CallHostWithResult(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                           const PlyxRequestDescriptor* request);
// A host call answered with a text (at most 64 arguments): the handler's
// message operation fills a result text that goes to the record. 0xFFFF
// when the handler does not handle calls, 0 when it failed or the record
// refused the text, 1 when the record took it.
uint16_t CallHostForText(PlyxMovieInstance* movie, uint32_t count, const char16_t* const* arguments,
                         TextSink* result);
// Texts crossing between the core's two forms: 8-bit text widened byte by
// byte into the record's UTF-16 entry, UTF-16 narrowed to its low bytes
// into the record's 8-bit entry (null sends an empty text). The record's
// answer: 1 when it stored the text.
int32_t SendNarrowText(const char* text, TextSink* record);
int32_t SendWideText(const char16_t* text, TextSink* record);
// A localised text: the player's translator turns the key (length units)
// into a text that goes to the record (empty when the translator gave
// none); 1 when the record took it.
int32_t Translate(PlyxMovieInstance* movie, const char16_t* key, uint32_t length, TextSink* result);
// A core error kind becomes the movie's pending result; kind 0 keeps it.
void SetErrorFromCoreKind(PlyxMovieInstance* movie, int32_t kind);
// "PC" into a buffer of kPlatformNameMax + 1 bytes; 1.
int32_t GetPlatformName(char* buffer);
uint64_t GetMilliseconds();
uint64_t GetMicroseconds();
// The host timer hears of an interval only when it changed or was reset.
void SetTimerInterval(PlyxFrameTimer& timer, PlyxHostTimer* host, int32_t milliseconds);
// The easing code of a name ("EaseNone" 0 ... "EaseBezier" 13), 14 for a
// null or unknown name.
int32_t EaseKindFromName(const char* name);

// Device fonts: sizes come in twips; the pixel size is the whole pixels
// times the scale, rounded; a pixel size of 0 measures nothing.
int32_t GetGlyphAdvance(PlyxFontCache* owner, int16_t sizeTwips, float scale, uint16_t character);
// The owner's two extents at the size, in twips.
void MeasureFont(PlyxFontCache* owner, int16_t sizeTwips, float scale, int32_t* first, int32_t* second);
void GetDefaultFontMetrics(int32_t* first, int32_t* second, int32_t* third);
bool GetFontFlagA(const PlyxFontRecord* record);
// The core's tween of a clip property: its easing by name; the new id.
uint32_t AddTween(TweenScheduler& tweens, PlyxElementRecord* target, const char* easingName,
                  CoreTweenDescription description);
// Loads: 1 or 2 for an entry running or done, else 0.
int32_t GetLoadState(PlyxLoadEntry* entry);
// A movie by URL into a clip: 1 when the load started or completed.
int32_t LoadClip(PlyxLoadLists* lists, void* clip, const char* url, PlyxClipLoadSink* sink);
// Drops the element-load map's reference on the clip's entry; a clip
// without one is ignored.
void ReleaseClipEntry(const void* clip);
// Counted objects: one more or one less reference; null is ignored.
void RetainObject(RefCounted* object);
void ReleaseObject(RefCounted* object);
// Replaces the counted reference a port object holds; the old one goes.
void SetSharedReference(RefCounted** holder, RefCounted* reference);
// Marks the tween of the id stopped; an id no longer listed changes
// nothing.
void StopTween(TweenScheduler& tweens, uint32_t id);
bool IsSecondKindFont(const PlyxFontRecord* record);

}  // namespace PlyxPort
}  // namespace plyx
