/*
 * Drives one player on behalf of a host, through a handle that carries the player's settings, its
 * table of media types and its pending clip loads. Loading, advancing, rendering, input events and
 * function calls enter the player through a guard object that leaves again on return, while
 * several reads and direct writes use the player without it. Create comes first, then LoadMovie
 * puts a root at level 0, which playback, stage size and variable calls look up. Input is filtered
 * and recorded here before it goes to the focus dispatch. Destroy called during a core call is put
 * off, so its answer decides whether the handle still exists.
 */
#include "plyx/host/playercoreapi.h"

#include <cstring>
#include <new>

#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/player/security.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/keyrecord.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace PlayerCoreApi {
namespace {

// Enters the core's call guard; the player while inside, null when refused.
class CoreCall {
 public:
  // A refused entry leaves player_ null, and the destructor then skips the leave, so enters and
  // leaves stay paired. Callers have to test Player() before they touch the handle, since a null
  // handle ends up here too.
  explicit CoreCall(PlayerCoreHandle* handle) {
    HostPlayer* player = handle ? handle->Player() : nullptr;
    if (player && player->EnterHostCall()) player_ = player;
  }
  ~CoreCall() {
    if (player_) player_->LeaveHostCall();
  }
  // A copy would leave the same call a second time.
  CoreCall(const CoreCall&) = delete;
  CoreCall& operator=(const CoreCall&) = delete;
  HostPlayer* Player() const { return player_; }

 private:
  HostPlayer* player_ = nullptr;
};

}  // namespace

// Searches the table in order, ignoring case: "AUDIO/MP3" gives 0x50000. Null or an unlisted type
// gives kSoundFormatOther, so there is no separate failure answer.
uint32_t SoundFormatCode(const char* mime) {
  static constexpr struct {
    const char* mime;
    uint32_t code;
  } kCodes[] = {
      {"audio/x-mfi", 0x10000},           {"audio/x-mfi-nec", 0x10011},        {"audio/x-mfi-fujitsu", 0x10021},
      {"audio/x-mfi-sony", 0x10031},      {"audio/x-mfi-panasonic", 0x10041},  {"audio/x-mfi-mitsubishi", 0x10061},
      {"audio/x-mfi-sharp", 0x10071},     {"audio/x-midi", 0x20000},           {"audio/x-cmidi", 0x30000},
      {"application/vnd.smaf-2", 0x40002}, {"application/vnd.smaf-3", 0x40003}, {"application/vnd.smaf-5", 0x40005},
      {"application/vnd.smaf-7", 0x40007}, {"audio/mp3", 0x50000},
  };
  if (mime) {
    for (const auto& entry : kCodes) {
      if (PlyxStr::CompareNoCase(mime, entry.mime) == 0) return entry.code;
    }
  }
  return kSoundFormatOther;
}

namespace {

// Copies the terminator along with the text. The result is null when memory runs out; otherwise
// the caller owns it and frees it with PlyxMem::FreeEntry.
char* CopyText(MemContext* memory, const char* text) {
  const size_t length = PlyxStr::Length(text);
  auto* copy = static_cast<char*>(MemContext::Alloc(memory, length + 1));
  if (copy) PlyxStr::MemCopy(copy, text, length + 1);
  return copy;
}

// Frees the first count texts, then both tables. Either table may be null, but types may be null
// only with a count of 0, because the loop reads it before the test.
void FreeMediaTypes(HostMediaType* types, uint32_t* codes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) PlyxMem::FreeEntry(const_cast<char*>(types[i].text));
  if (types) PlyxMem::FreeEntry(types);
  if (codes) PlyxMem::FreeEntry(codes);
}

}  // namespace

// Adds the given types behind those already listed. The new tables are built in full before the
// old ones are touched, so a false answer leaves the registered list as it was. Null entries in
// mimes are skipped: two types kept and three given, one of them null, make a total of four. True
// is also the answer when there is nothing to add.
bool RegisterSoundKinds(PlayerCoreHandle* handle, uint32_t count, const char* const* mimes, bool flag) {
  if (!handle || !handle->context || count == 0 || !mimes) return true;
  HostContext* context = handle->context;
  MemContext* memory = context->memContext;
  // Types listed by someone else are copied in first, so that the list
  // stays whole once the context points at this one.
  const bool foreign = context->mediaTypes != handle->mediaTypes;
  const HostMediaType* before = foreign ? context->mediaTypes : handle->mediaTypes;
  // A context without a list counts as empty here, whatever its count field says.
  const uint32_t kept = foreign ? (before ? context->mediaTypeCount : 0) : handle->mediaCount;
  uint32_t added = 0;
  for (uint32_t i = 0; i < count; ++i) added += mimes[i] ? 1 : 0;
  const uint32_t total = kept + added;
  if (added == 0) return true;
  // The 32-bit sum has wrapped around if it is below one of its parts; the tables would then be
  // too small for the entries copied.
  if (total < kept) return false;
  auto* types = static_cast<HostMediaType*>(MemContext::Alloc(memory, sizeof(HostMediaType) * total));
  auto* codes = static_cast<uint32_t*>(MemContext::Alloc(memory, sizeof(uint32_t) * total));
  // Counts the entries begun so far, including one whose text could not be copied, and so tells
  // the cleanup below how far to go. If a table itself is missing it stays 0 and no entry is read.
  uint32_t n = 0;
  bool complete = types && codes;
  for (uint32_t i = 0; complete && i < kept; ++i, ++n) {
    types[n].kind = before[i].kind;
    types[n].text = CopyText(memory, before[i].text ? before[i].text : "");
    // A list taken over from the context has no codes beside it, so its entries get 0.
    codes[n] = foreign ? 0 : handle->mediaCodes[i];
    complete = types[n].text != nullptr;
  }
  // Here n moves only for entries that are stored, so null types leave no gaps in the tables.
  for (uint32_t i = 0; complete && i < count; ++i) {
    if (!mimes[i]) continue;
    types[n].kind = kMediaKindSound;
    types[n].text = CopyText(memory, mimes[i]);
    // The flag travels in the top bit of the code: "audio/mp3" with the flag set is stored as
    // 0x80050000.
    codes[n] = SoundFormatCode(mimes[i]) | (flag ? 0x80000000u : 0u);
    complete = types[n].text != nullptr;
    ++n;
  }
  if (!complete) {
    FreeMediaTypes(types, codes, n);
    return false;
  }
  // The old tables can go only now, because before points into them when the list was the handle's
  // own.
  FreeMediaTypes(handle->mediaTypes, handle->mediaCodes, handle->mediaCount);
  handle->mediaTypes = types;
  handle->mediaCodes = codes;
  handle->mediaCount = total;
  // The context shares the handle's table and holds no copy, which is why Destroy has to take the
  // pointer back out.
  context->mediaTypes = types;
  context->mediaTypeCount = total;
  return true;
}

// The first match wins, so registering a type again does not change the code found for it. The
// code is written only on success, with the flag bit still in it, and code may be null when just
// the presence matters.
bool FindSoundKind(const PlayerCoreHandle* handle, const char* mime, uint32_t* code) {
  if (!handle || !mime) return false;
  for (uint32_t i = 0; i < handle->mediaCount; ++i) {
    const HostMediaType& type = handle->mediaTypes[i];
    if (type.kind == kMediaKindSound && PlyxStr::CompareNoCase(type.text, mime) == 0) {
      if (code) *code = handle->mediaCodes[i];
      return true;
    }
  }
  return false;
}

// One context carries one player: a context that already has one is refused. Null is the answer
// for each failure, and the context itself stays the caller's.
PlayerCoreHandle* Create(HostContext* context, uint32_t flags) {
  if (!context || !context->memContext || context->player) return nullptr;
  void* block = MemContext::Alloc(context->memContext, sizeof(PlayerCoreHandle));
  if (!block) return nullptr;
  // The block comes from the context's memory, not from operator new, so Destroy has to run the
  // destructor by hand before it frees the block.
  auto* handle = new (block) PlayerCoreHandle();
  handle->context = context;
  // Bit 1 of the flags is dropped, so 7 becomes 5. The same word goes into the context's options
  // before the player is created from that context.
  handle->config = flags & ~0x2u;
  context->options = handle->config;
  if (!HostPlayer::Create(context)) {
    PlyxMem::FreeEntry(block);
    return nullptr;
  }
  return handle;
}

// The answer is 0 once the handle is freed. Any other answer is the depth of the calls still
// running: handle and tables are still allocated then, and Destroy has to be called again later to
// free them.
int32_t Destroy(PlayerCoreHandle* handle) {
  if (!handle) return 0;
  // Pending clip loads hold texts of the player's memory.
  handle->clipLoads.Clear();
  if (HostPlayer* player = handle->Player()) {
    if (player->CallDepth() > 0) {
      HostPlayer::Destroy(player);  // marks it; the outermost call destroys it
      return player->CallDepth();
    }
    HostPlayer::Destroy(player);
  }
  // The list is taken out of the context only if it is the handle's own, because it is freed just
  // below; a list set by someone else stays in place.
  if (handle->context && handle->context->mediaTypes == handle->mediaTypes) {
    handle->context->mediaTypes = nullptr;
    handle->context->mediaTypeCount = 0;
  }
  FreeMediaTypes(handle->mediaTypes, handle->mediaCodes, handle->mediaCount);
  if (handle->stringSetting) PlyxMem::FreeEntry(handle->stringSetting);
  handle->~PlayerCoreHandle();
  PlyxMem::FreeEntry(handle);
  return 0;
}

// Does no work of its own: what happens is just what entering and leaving the player brings about.
void Touch(PlayerCoreHandle* handle) { CoreCall call(handle); }

// Reads the depth without the guard, so that the question does not itself count as a call.
bool IsInsideCall(const PlayerCoreHandle* handle) {
  const HostPlayer* player = handle ? handle->Player() : nullptr;
  return player && player->CallDepth() > 0;
}

// Answers 1 when the movie is in place at level 0, else 0. A second movie is refused while a level
// 0 root exists. The minimum length keeps the read of the fourth byte inside the data.
int32_t LoadMovie(PlayerCoreHandle* handle, const char* url, const uint8_t* bytes, uint32_t length) {
  if (!url || !bytes || length < 8) return 0;
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player || player->FindLevelRoot(0)) return 0;
  if (bytes[3] != 8) {
    player->ReportError(kErrorBadVersion);
    return 0;
  }
  // An existing context is kept; the url picks one only when none is current yet.
  if (!player->CurrentContext()) {
    player->SetCurrentContext(player->Security().FindOrCreateContext(url, 1, SecurityManager::kReuse));
  }
  SpriteInstance* root = SpriteInstance::Create(player, 0);
  if (!root) return 0;
  // On failure the root is destroyed before it was ever added as a level, so level 0 stays free
  // and another load can be tried.
  if (!root->SetUrl(url) || !root->LoadFromMemory(bytes, length, SpriteInstance::kCopy)) {
    SpriteInstance::Destroy(root);
    return 0;
  }
  player->AddLevelRoot(root);
  return 1;
}

// False is also the answer when there is no player or no movie at level 0, so it does not prove
// that a movie is there.
bool MovieDamaged(PlayerCoreHandle* handle) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  const SpriteInstance* root = player ? player->FindLevelRoot(0) : nullptr;
  return root && root->DataDamaged(true);
}

// Notes the clip and the url under the key, which CompleteClipLoad or CancelClipLoad must give
// back to name the same load.
bool BeginClipLoad(PlayerCoreHandle* handle, const void* key, SpriteInstance* clip, const char* url) {
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player || !key || !CanHoldLoadedRoot(clip)) return false;
  return handle->clipLoads.Add(player, key, clip, url);
}

// Takes the load out of the pending list first, so a key serves for one completion. An unknown key
// is refused; a known one whose clip is not given back answers kClipLoadNoTarget.
int32_t CompleteClipLoad(PlayerCoreHandle* handle, const void* key, const uint8_t* bytes, uint32_t length) {
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player) return kClipLoadRefused;
  SpriteInstance* clip = nullptr;
  char* url = nullptr;
  if (!handle->clipLoads.Take(player, key, &clip, &url)) return kClipLoadRefused;
  // Holds the url taken from the list until the function returns, as loading into the clip still
  // reads it.
  PlyxMem::OwnedText ownedUrl(url);
  if (!clip) return kClipLoadNoTarget;
  return LoadBytesIntoClip(player, clip, url, bytes, length);
}

bool CancelClipLoad(PlayerCoreHandle* handle, const void* key) { return handle && handle->clipLoads.Cancel(key); }

// Both sizes stay 0 when the player is missing or dead or the movie's header is not parsed yet.
// The two pointers must not be null.
void GetStageSize(PlayerCoreHandle* handle, int32_t* width, int32_t* height) {
  *width = *height = 0;
  HostPlayer* player = handle ? handle->Player() : nullptr;
  const SpriteInstance* root = player && !player->IsDead() ? player->FindLevelRoot(0) : nullptr;
  if (!root || !root->HeaderParsed()) return;
  // The frame is in twips, 20 to a pixel, and the division drops any rest: a width of 11019 twips
  // gives 550 pixels.
  const FixedRect& frame = root->FrameSize();
  *width = (frame.xmax - frame.xmin) / 20;
  *height = (frame.ymax - frame.ymin) / 20;
}

// A missing or dead player answers 1, and a running call answers 0 without asking the player. Only
// between calls does the player's own status come through.
int32_t Status(PlayerCoreHandle* handle) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || player->IsDead()) return 1;
  if (player->CallDepth() > 0) return 0;
  return player->GetStatus();
}

// Answers 1 without a live player and 6 when the guard refuses entry, else the status after the
// step.
int32_t Advance(PlayerCoreHandle* handle, bool force) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || player->IsDead()) return 1;
  {
    // The inner block closes the guard before Status is asked. With the guard still open, Status
    // would find a call running and answer 0 each time.
    CoreCall call(handle);
    if (!call.Player()) return 6;
    player->Advance(!force, false, 1);
  }
  return Status(handle);
}

// Runs the waiting work without advancing the movie, with the same answers as Advance.
int32_t Flush(PlayerCoreHandle* handle) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || player->IsDead()) return 1;
  {
    CoreCall call(handle);
    if (!call.Player()) return 6;
    player->RunPendingWork();
  }
  return Status(handle);
}

int32_t Render(PlayerCoreHandle* handle) {
  {
    CoreCall call(handle);
    // Unlike Advance and Flush, a refused entry gives the plain status here and not 6.
    if (!call.Player()) return Status(handle);
    call.Player()->Render();
  }
  return Status(handle);
}

int32_t MouseEvent(PlayerCoreHandle* handle, int32_t button, int32_t clicks, int32_t x, int32_t y, uint16_t kind) {
  if (kind < 32 || kind > 35) return 0;
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player) return 0;
  // The host speaks stage pixels, the dispatch stage twips; a wheel event
  // carries its turn in the click count.
  const auto twips = [](int32_t pixels) {
    // The product is made in 64 bits and limited to half the int32 range, so far-off positions do
    // not wrap: 100 pixels become 2000, while 200000000 pixels are held at 1073741823.
    const int64_t t = int64_t{pixels} * 20;
    return static_cast<int32_t>(t < INT32_MIN / 2 ? INT32_MIN / 2 : t > INT32_MAX / 2 ? INT32_MAX / 2 : t);
  };
  return FocusDispatch::PointerInput(player, 0, static_cast<uint32_t>(button), twips(x), twips(y), kind,
                                     kind == FocusDispatch::kPointerWheel ? clicks : 0);
}

namespace {

// Calls self's function member name with the arguments and runs the
// actions it queued: 1 called, 6 no such function, 0 refused.
int32_t CallMember(HostPlayer* player, ScriptObject* self, const char* name, ScriptValue* args, uint32_t count) {
  ScriptValue function;
  // The order of the tests matters: the member must exist and hold an object before that object
  // can be asked whether it is callable.
  if (!player->GetMemberByName(self, name, &function) || !function.Inner().GetObject() ||
      !function.Inner().GetObject()->IsCallable()) {
    function.Clear();
    return 6;
  }
  ScriptValue result;
  const bool called = player->CallFunction(function, self, args, static_cast<int32_t>(count), &result);
  if (called) player->ExecuteActions(false);
  // Both local values are cleared by hand; the arguments are left to the caller, who made them.
  result.Clear();
  function.Clear();
  return called ? 1 : 0;
}

}  // namespace

// The first string names a function of the level 0 root and the rest are its arguments, so a count
// of 3 passes two. It works only while kConfigDeviceCommands is set. Answers are those of
// CallMember, with 0 also for bad input or failed memory.
int32_t CallFunction(PlayerCoreHandle* handle, uint32_t count, const char* const* strings) {
  if (count == 0 || !strings || !strings[0]) return 0;
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player || !(handle->config & kConfigDeviceCommands)) return 0;
  SpriteInstance* root = player->FindLevelRoot(0);
  if (!root) return 0;
  const uint32_t argCount = count - 1;
  ScriptValue* args = argCount ? static_cast<ScriptValue*>(MemContext::Alloc(player->Context(),
                                                                            sizeof(ScriptValue) * argCount))
                               : nullptr;
  if (argCount && !args) return 0;
  for (uint32_t i = 0; i < argCount; ++i) {
    // The array is raw memory, so each value has to be constructed before it is set. A null string
    // is passed as an empty one.
    new (&args[i]) ScriptValue();
    args[i].SetChars(player->Context(), strings[i + 1] ? strings[i + 1] : "");
  }
  const int32_t answer = CallMember(player, root->Object(), strings[0], args, argCount);
  if (args) ValueArray::Release(args, argCount);
  return answer;
}

// Only bit 0 of value counts. One bit is put into both the handle's config and the context's
// options, so kConfigDeviceCommands and HostContext::kDeviceCommands have to stay the same bit.
bool SetOption(PlayerCoreHandle* handle, uint32_t value) {
  CoreCall call(handle);
  if (!call.Player()) return false;
  const uint32_t bit = (value & 1) ? kConfigDeviceCommands : 0;
  handle->config = (handle->config & ~kConfigDeviceCommands) | bit;
  handle->context->options = (handle->context->options & ~HostContext::kDeviceCommands) | bit;
  return true;
}

// Passes a single value to a function of the given clip. It does not depend on
// kConfigDeviceCommands as CallFunction does, and arg is not cleared here.
int32_t CallClipFunction(PlayerCoreHandle* handle, SpriteInstance* clip, const char* name, ScriptValue* arg) {
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player || !clip || !name || !arg) return 0;
  return CallMember(player, clip->Object(), name, arg, 1);
}

void Play(PlayerCoreHandle* handle) {
  CoreCall call(handle);
  SpriteInstance* root = call.Player() ? call.Player()->FindLevelRoot(0) : nullptr;
  if (root) root->Play(false);
}

void Pause(PlayerCoreHandle* handle) {
  CoreCall call(handle);
  SpriteInstance* root = call.Player() ? call.Player()->FindLevelRoot(0) : nullptr;
  if (root) root->Stop();
}

void Rewind(PlayerCoreHandle* handle) {
  CoreCall call(handle);
  if (call.Player()) call.Player()->Rewind();
}

// Answers 0 when entry is refused, -1 for a size that is not positive, which leaves the old size
// in place, and 1 when done.
int32_t SetRenderSize(PlayerCoreHandle* handle, int32_t width, int32_t height) {
  CoreCall call(handle);
  if (!call.Player()) return 0;
  if (width <= 0 || height <= 0) return -1;
  handle->surfaceWidth = width;
  handle->surfaceHeight = height;
  call.Player()->CheckStageSize(false);
  return 1;
}

namespace {

// The host's key for a backwards tab.
constexpr int32_t kShiftTabKey = 999;

// The key's text as UTF-8, cut at whole characters to fit out.
void KeyTextUtf8(const KeyText* text, char* out, uint32_t size) {
  // Wide units are encoded in one to three bytes, so 0xE9 becomes 0xC3 0xA9, while narrow bytes
  // are copied unchanged even above 0x7F. size must be at least 1 for the terminator.
  uint32_t n = 0;
  for (uint32_t i = 0; text && text->chars && i < text->length; ++i) {
    uint32_t c = text->type == KeyText::kWide ? static_cast<const char16_t*>(text->chars)[i]
                                              : static_cast<const uint8_t*>(text->chars)[i];
    // Text of any other type ends here, before a byte of it is written.
    if (text->type != KeyText::kWide && text->type != KeyText::kNarrow) break;
    if (c == 0) break;
    // Each half is replaced on its own, so one surrogate pair comes out as two U+FFFD, six bytes
    // in all.
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // no halves of a pair
    const uint32_t bytes = text->type == KeyText::kNarrow || c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    // Keeps one byte for the terminator: with a size of 8, two three-byte characters fit and a
    // third is dropped whole.
    if (n + bytes >= size) break;
    if (bytes == 1) {
      out[n++] = static_cast<char>(c);
    } else if (bytes == 2) {
      out[n++] = static_cast<char>(0xC0 | c >> 6);
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xE0 | c >> 12);
      out[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out[n] = 0;
}

}  // namespace

namespace {

// A release, or a repeat of the key last taken while it is down, measures
// the hold; any other key down starts one.
void TimeKeyHold(PlayerCoreHandle* handle, HostPlayer* player, int32_t code, uint16_t kind) {
  // A key pressed at 1000 and released at 1250 gives a hold of 250; the mask keeps the result from
  // being negative.
  const int32_t now = player->NowMs();
  // This is the kind of the event before the current one, so KeyEvent has to call here before it
  // stores the new kind.
  const bool down = handle->lastKeyKind == kKeyDown || handle->lastKeyKind == kKeyPress;
  if (kind == kKeyUp || (down && player->Input().lastKey == code))
    handle->keyHeldMs = (now - handle->keyPressMs) & 0x7FFFFFFF;
  else if (kind == kKeyDown)
    handle->keyPressMs = now;
}

}  // namespace

// Filters the key by the configuration, times it, updates the key state and then hands it to the
// focus dispatch, whose answer is returned. 0 also means the event was ignored or entry was
// refused.
int32_t KeyEvent(PlayerCoreHandle* handle, const KeyRecord* key, uint16_t kind) {
  if (!key || (kind != kKeyDown && kind != kKeyUp && kind != kKeyPress)) return 0;
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player) return 0;
  const int32_t code = static_cast<int32_t>(key->code & 0xFFFF);  // modifiers above
  const uint32_t config = handle->config;
  // With four-way keys, codes 998 and 999 are ignored, so the backwards tab below is reached only
  // without that setting. Codes 37 and 39 need either the four-way or the arrow setting.
  if ((config & kConfigFourWayKeys) && (code == 998 || code == 999)) return 0;
  if (!(config & (kConfigFourWayKeys | kConfigArrowKeys)) && (code == 37 || code == 39)) return 0;
  if (config & kConfigTimedKeys) TimeKeyHold(handle, player, code, kind);
  // A press of the key just pressed counts as a new key down first. The
  // input context is the dispatch's, set only while a phase runs, so the
  // entry keeps the kind of the last key it took.
  if (kind == kKeyPress && handle->lastKeyKind == kKeyPress && player->Input().lastKey == code) {
    player->Input().KeyDown(code, nullptr);
  }
  handle->lastKeyKind = kind;
  // Key.isDown follows the host at once; clip events, listeners and key
  // presses run when the movie's input dispatch takes the queued key.
  if (kind == kKeyUp) {
    player->Input().KeyUp(code);
  } else {
    player->Input().KeyDown(code, nullptr);
  }
  // Room for seven bytes of text and the terminator.
  char text[8] = {};
  KeyTextUtf8(key->text, text, sizeof(text));
  if (code == kShiftTabKey) return FocusDispatch::ShiftTabInput(player, kind, text);
  return FocusDispatch::KeyInput(player, code, text, key->flags & KeyRecord::kShift, kind, key);
}

namespace {

// The clip to the frame (1-based), inside a call already entered.
bool MoveClipToFrame(HostPlayer* player, SpriteInstance* clip, int32_t frame, bool play) {
  if (frame < 1 || frame > clip->FrameCount()) {
    player->ReportError(kErrorBadFrame);
    return false;
  }
  clip->GotoFrame(frame - 1, true);
  if (play) {
    clip->Play(false);
  } else {
    clip->Stop();
  }
  // The player may be dead after the move, which the caller must learn before using it further.
  return !player->IsDead();
}

}  // namespace

bool GotoFrame(PlayerCoreHandle* handle, SpriteInstance* clip, int32_t frame, bool play) {
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  return player && clip && MoveClipToFrame(player, clip, frame, play);
}

// The target may lead to another clip than the one given; the clip found is the one that moves.
// The resolved frame counts from 0 and the move from 1, so 4 is passed on as 5.
bool GotoLabel(PlayerCoreHandle* handle, SpriteInstance* clip, const char* target, bool play) {
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player || !clip || !target) return false;
  int32_t frame = 0;
  SpriteInstance* found = ResolveFrameTarget(player, clip, target, &frame);
  if (!found) {
    player->ReportError(kErrorBadFrame);
    return false;
  }
  return MoveClipToFrame(player, found, frame + 1, play);
}

// Answers 0 when set, 1 when the clip has no text field, and 2 for a missing argument, a refused
// entry or text that could not be converted.
int32_t SetText(PlayerCoreHandle* handle, SpriteInstance* clip, const char16_t* text) {
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player || !clip || !text) return 2;
  DisplayNode* node = clip->Node();
  EditText* field = node ? node->editText : nullptr;
  if (!field) return 1;
  char* utf8 = PlyxStr::WideToUtf8(player->Context(), text, false);
  if (!utf8) return 2;
  // The field's own flag decides whether the text is taken as markup or as plain characters.
  if (field->Flags() & EditText::kHtml) {
    field->SetHtml(utf8);
  } else {
    field->SetText(utf8);
  }
  PlyxMem::FreeEntry(utf8);
  node->MarkDirty();
  return 0;
}

// Answers 0 for a number, 2 for another type, 3 for undefined, 4 for null, 5 while the player's
// status is 7, and 1 when nothing could be read. Nothing is converted: a string "12" answers 2.
// out holds 0 unless the answer is 0. A null clip means the level 0 root.
int32_t GetVariable(PlayerCoreHandle* handle, const char16_t* name, double* out, SpriteInstance* clip) {
  if (out) *out = 0.0;
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || !name || !out) return 1;
  if (player->GetStatus() == 7) return 5;
  if (!clip) clip = player->FindLevelRoot(0);
  if (!clip) return 1;
  char* utf8 = PlyxStr::WideToUtf8(player->Context(), name, false);
  if (!utf8) return 1;
  ScriptValue value;
  const bool found = player->GetMemberByName(clip->Object(), utf8, &value);
  // Freed before the result is tested, so that both ways out are covered.
  PlyxMem::FreeEntry(utf8);
  if (!found) return 1;
  int32_t result = 2;
  const ScriptValue& inner = value.Inner();
  if (inner.IsNumber()) {
    *out = inner.GetNumber();
    result = 0;
  } else if (inner.word == ScriptValue::kUndefined) {
    result = 3;
  } else if (inner.word == ScriptValue::kNull) {
    result = 4;
  }
  value.Clear();
  return result;
}

// Writes the text at once, even while a core call runs; QueueSetVariable is the one that waits. A
// null clip means the level 0 root. Answers 0 when set, else 1.
int32_t SetVariable(PlayerCoreHandle* handle, SpriteInstance* clip, const char* name, const char* text) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || player->IsDead() || !name || !text) return 1;
  if (!clip) clip = player->FindLevelRoot(0);
  return clip && clip->Object()->SetMemberString(name, text, true) ? 0 : 1;
}

// Fills out in pairs of multiplier and offset, so channel 2 lands in out[4] and out[5]. On the
// answer 1 the array is left untouched.
int32_t GetColorTransform(PlayerCoreHandle* handle, SpriteInstance* clip, int16_t out[8]) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  DisplayNode* node = player && clip ? clip->Node() : nullptr;
  if (!node) return 1;
  const ColorTransform& ct = node->transform.color;
  for (int c = 0; c < 4; ++c) {
    out[2 * c] = ct.channels[c].multiplier;
    out[2 * c + 1] = ct.channels[c].offset;
  }
  return 0;
}

int32_t SetColorTransform(PlayerCoreHandle* handle, SpriteInstance* clip, const uint32_t words[4]) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  DisplayNode* node = player && clip ? clip->Node() : nullptr;
  if (!node) return 1;
  ColorTransform ct;
  for (int c = 0; c < 4; ++c) {
    // The low half is the multiplier and the high half the offset, both signed: 0x00200100 gives
    // 256 and 32, and a high half of 0xFFF0 gives -16.
    ct.channels[c].multiplier = static_cast<int16_t>(words[c] & 0xFFFF);
    ct.channels[c].offset = static_cast<int16_t>(words[c] >> 16);
  }
  // Has to follow the loop, as it works on the finished channels.
  ColorTransform::ComputeFlags(&ct);
  node->SetColorTransform(ct);
  return 0;
}

int32_t GetDisplayProperty(PlayerCoreHandle* handle, SpriteInstance* clip, int32_t number, double* out) {
  if (out) *out = 0;
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || !clip || !clip->Node() || !out) return 1;
  *out = GetSpritePropertyAsNumber(clip, number);
  return 0;
}

int32_t SetDisplayProperty(PlayerCoreHandle* handle, SpriteInstance* clip, int32_t number, double value,
                           double extra) {
  CoreCall call(handle);
  if (!call.Player() || !clip) return 1;
  return SetSpriteProperty(clip, number, value, extra) ? 0 : 1;
}

// Answers -1 when entry is refused or kind is above 1, and 0 when there is no drawer yet;
// otherwise the drawer's own answer.
int32_t PurgeCache(PlayerCoreHandle* handle, uint32_t kind) {
  CoreCall call(handle);
  if (!call.Player() || kind > 1) return -1;
  DisplayDrawer* drawer = call.Player()->Drawer();
  return drawer ? static_cast<int32_t>(drawer->PurgeCache(static_cast<uint8_t>(kind))) : 0;
}

// Walks from the global object through all names but the last, then deletes the last from the
// object reached: "a", "b", "c" removes c from a.b. A missing step or one that is no object ends
// the walk with nothing deleted.
bool DeletePath(PlayerCoreHandle* handle, uint32_t count, const char* const* names) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || count == 0 || !names) return false;
  ScriptObject* parent = GetGlobalObject(player, false);
  if (!parent) return false;
  ScriptValue member;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (!names[i] || !player->GetMemberByName(parent, names[i], &member)) return false;
    parent = member.Inner().GetObject();
    member.Clear();
    if (!parent) return false;
  }
  // The last member too must hold an object.
  if (!names[count - 1] || !player->GetMemberByName(parent, names[count - 1], &member)) return false;
  const bool isObject = member.Inner().GetObject() != nullptr;
  member.Clear();
  return isObject && parent->DeleteMemberByName(names[count - 1]);
}

// Null removes the setting. The copy is made before the old text is freed, so failed memory keeps
// the old setting, and text may even be that old setting.
bool SetStringSetting(PlayerCoreHandle* handle, const char* text) {
  CoreCall call(handle);
  HostPlayer* player = call.Player();
  if (!player) return false;
  char* copy = nullptr;
  if (text) {
    copy = CopyText(player->Context(), text);
    if (!copy) return false;
  }
  if (handle->stringSetting) PlyxMem::FreeEntry(handle->stringSetting);
  handle->stringSetting = copy;
  return true;
}

bool SetHookSetting(PlayerCoreHandle* handle, uintptr_t value) {
  CoreCall call(handle);
  if (!call.Player()) return false;
  handle->hookSetting = value;
  return true;
}

// Only the low three bits count, so 9 is the same as 1. A redraw is asked for just when the value
// changes.
bool SetQuality(PlayerCoreHandle* handle, uint32_t level) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || player->IsDead()) return false;
  const uint32_t bits = level & 7u;
  if (handle->context->qualityBits != bits) {
    handle->context->qualityBits = bits;
    player->SetRedrawPending();
  }
  return true;
}

namespace {

// A variable set waiting for the core to be between frames. The target is
// kept as a path, so a clip removed meanwhile is simply not found.
class QueuedVariableSet final : public PlayerEvent {
 public:
  QueuedVariableSet() : PlayerEvent(PlayerEvent::kRun) {}
  // Also cleans up a set that was only partly built, hence the tests for null.
  ~QueuedVariableSet() override {
    value.Clear();
    if (target) PlyxMem::FreeEntry(target);
    if (name) PlyxMem::FreeEntry(name);
  }
  void Run(PlayerCore* player) override {
    SpriteInstance* root = player->FindLevelRoot(0);
    // Without a target the variable is set on the root itself. A path that leads nowhere gives
    // null, and the set is dropped silently.
    SpriteInstance* clip = root && target ? FindChildByPath(player, root, target) : root;
    if (!clip || !clip->Object()) return;
    clip->Object()->SetMember(name, value, true, flags, false);
  }

  char* target = nullptr;
  char* name = nullptr;
  ScriptValue value;
  uint32_t flags = 0;
};

}  // namespace

// Converts or copies the names and the value into the player's memory, so the caller's texts are
// not needed after the return. It needs a movie at level 0, and a string value needs its text.
bool QueueSetVariable(PlayerCoreHandle* handle, const char* target, const char16_t* name, const QueuedValue& value,
                      uint32_t options) {
  HostPlayer* player = handle ? handle->Player() : nullptr;
  if (!player || player->IsDead() || !name || !player->FindLevelRoot(0)) return false;
  if (value.kind == QueuedValue::kString && !value.text) return false;
  MemContext* memory = player->Context();
  auto* set = PlayerEvent::Make<QueuedVariableSet>(memory);
  if (!set) return false;
  // Just the exact value 1 has an effect; other options leave the flags at 0.
  set->flags = options == 1 ? PropertySlot::kSkipFirstSet : 0;
  set->name = PlyxStr::WideToUtf8(memory, name, false);
  bool complete = set->name != nullptr;
  if (complete && target) {
    set->target = CopyText(memory, target);
    complete = set->target != nullptr;
  }
  if (complete) {
    switch (value.kind) {
      case QueuedValue::kBoolean: set->value.SetBoolean(value.flag); break;
      case QueuedValue::kNumber: set->value.SetNumber(memory, value.number); break;
      case QueuedValue::kString: {
        char* utf8 = PlyxStr::WideToUtf8(memory, value.text, false);
        if (utf8) set->value.SetChars(memory, utf8);
        // The conversion and the storing can each fail, so the value is asked afterwards whether
        // it really holds a string.
        complete = utf8 != nullptr && set->value.GetString() != nullptr;
        if (utf8) PlyxMem::FreeEntry(utf8);
        break;
      }
    }
  }
  if (!complete) {
    PlayerEvent::Dispose(set);
    return false;
  }
  // Between frames the set runs now; inside a core call it waits for the
  // queue, which the running advance drains.
  if (player->CallDepth() == 0) {
    CoreCall call(handle);
    if (call.Player()) set->Run(call.Player());
    PlayerEvent::Dispose(set);
    return true;
  }
  // On this path the set is handed to the queue and not disposed of here.
  return player->QueueEvent(set, true);
}

}  // namespace PlayerCoreApi
}  // namespace plyx
