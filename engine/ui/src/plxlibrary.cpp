/*
 * Gives scripts a flat set of functions for driving movie players. A call names its player by a
 * modifier and an index; Resolve turns the pair into a player, and when there is none the call
 * does nothing or returns 0 or -1. Event calls pack their name and arguments into a buffer of
 * equal slots and post it through InputForwarder, while the element, movie and flag calls act on
 * the player or its movie entry directly. PLX_RegisterLibrary binds the functions to numbers and
 * names, with PlxCodec taking their arguments off the script stack.
 */
#include "ui/plxlibrary.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "scriptlib/librarycall.h"
#include "script/aistack.h"
#include "script/scriptword.h"
#include "scriptlib/stackargs.h"
#include "ui/inputforwarder.h"
#include "ui/modifier_plx.h"
#include "ui/moviemanager.h"

namespace {

using Plyx::InputForwarder;
using Plyx::Player;

// 180 divided by pi, for PLX_MovieElementSetRotation: 1.5707964 radians times this gives 90
// degrees.
constexpr float kDegreesPerRadian = 57.295776f;

// The player a call acts on: a single-player modifier's own (whatever the
// index), else the manager's player of that index.
Player* Resolve(Modifier* modifier, int32_t index) {
  // The manager is asked for first, so without one even a modifier with an attached player
  // resolves to null.
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  if (manager == nullptr) return nullptr;
  // The kind must be compared before the static_cast, which checks nothing itself; another kind of
  // modifier falls through to the index.
  if (modifier != nullptr && modifier->mu32_Kind == Modifier_PLX::kKind) {
    const auto* plx = static_cast<const Modifier_PLX*>(modifier);
    // In this mode the index is ignored, even a negative one. The attached player may be null, so
    // callers test the result in either case.
    if (plx->mu32_Mode == 2) return plx->GetAttachedPlayer();
  }
  // Negative indices are refused before the cast, which would turn -1 into 4294967295.
  return index >= 0 ? manager->GetPlayer(static_cast<uint32_t>(index)) : nullptr;
}

// One event argument: an integer, an 8-bit or a UTF-16 text.
struct Arg {
  // Tells which one of the three value fields below is in use; the other two keep their defaults.
  enum Kind { kNumber, kText, kWide } kind;
  int32_t number = 0;
  const char* text = nullptr;
  const char16_t* wide = nullptr;
  // The constructors are implicit so that a braced list such as {i0, i1, s1} can mix numbers and
  // texts. The static type of the argument picks the kind, so a null text pointer is still a text.
  // The text pointers are borrowed, not copied.
  Arg(int32_t n) : kind(kNumber), number(n) {}
  Arg(const char* t) : kind(kText), text(t) {}
  Arg(const char16_t* w) : kind(kWide), wide(w) {}
};

// Lays out slot 0 for the name and one slot per argument after it. PLX_EventCall_1Int1String
// passes three arguments, so count is 3, four slots are requested, and the arguments start at 1, 2
// and 3 times kEventSlotChars.
void PostEvent(Modifier* modifier, int32_t index, const char* name, std::initializer_list<Arg> args) {
  Player* player = Resolve(modifier, index);
  // Tested before a buffer is requested, so a call that cannot be delivered takes none.
  if (player == nullptr || name == nullptr) return;
  const auto count = static_cast<uint32_t>(args.size());
  char16_t* buffer = InputForwarder::NewEventBuffer(count + 1);
  if (buffer == nullptr) return;
  InputForwarder::WriteSlot(buffer, name);
  char16_t* slot = buffer;
  for (const Arg& arg : args) {
    // Advancing before the write keeps the first argument out of slot 0, which already holds the
    // name.
    slot += Plyx::kEventSlotChars;
    // A null text arrives empty.
    if (arg.kind == Arg::kWide) {
      InputForwarder::WriteSlot(slot, arg.wide);
    } else if (arg.kind == Arg::kText) {
      InputForwarder::WriteSlot(slot, arg.text);
    } else {
      // The longest value, -2147483648, needs 11 characters and a terminator, so 16 is enough.
      char digits[16];
      std::snprintf(digits, sizeof digits, "%d", arg.number);
      InputForwarder::WriteSlot(slot, digits);
    }
  }
  // The count leaves out the name slot. The buffer is handed on here and this function neither
  // frees nor touches it afterwards.
  InputForwarder::PostEventCall(*player, buffer, count);
}

// Extends each byte to one UTF-16 unit, so byte 0xE9 becomes U+00E9 and multi-byte sequences are
// not decoded. The cast to unsigned char matters where char is signed: without it 0xE9 would turn
// into 0xFFE9. Null gives an empty string.
std::u16string Widen(const char* text) {
  std::u16string wide;
  for (; text != nullptr && *text != 0; ++text) wide.push_back(static_cast<unsigned char>(*text));
  return wide;
}

// Joins the player lookup and the entry lookup, so the track functions have a single pointer to
// test.
Plyx::MovieEntry* EntryOf(Modifier* modifier, int32_t index) {
  Player* player = Resolve(modifier, index);
  return player != nullptr ? player->Entry() : nullptr;
}

}  // namespace

// The script order puts i0 before the player index, yet i0 is the first event argument and the
// index is not sent at all. The variants below keep this order.
void PLX_EventCall(Modifier* m, const char* name, int32_t i0, int32_t player) { PostEvent(m, player, name, {i0}); }
// The number in the name counts only what follows the player index. As i0 is sent too, this call
// posts two arguments.
void PLX_EventCall_1Int(Modifier* m, const char* name, int32_t i0, int32_t player, int32_t i1) {
  PostEvent(m, player, name, {i0, i1});
}
void PLX_EventCall_2Int(Modifier* m, const char* name, int32_t i0, int32_t player, int32_t i1, int32_t i2) {
  PostEvent(m, player, name, {i0, i1, i2});
}
void PLX_EventCall_3Int(Modifier* m, const char* name, int32_t i0, int32_t player, int32_t i1, int32_t i2,
                        int32_t i3) {
  PostEvent(m, player, name, {i0, i1, i2, i3});
}
void PLX_EventCall_4Int(Modifier* m, const char* name, int32_t i0, int32_t player, int32_t i1, int32_t i2,
                        int32_t i3, int32_t i4) {
  PostEvent(m, player, name, {i0, i1, i2, i3, i4});
}
// The 8-bit texts keep their type up to PostEvent, where WriteSlot's overload for them is chosen.
void PLX_EventCall_1String(Modifier* m, const char* name, int32_t i0, int32_t player, const char* s1) {
  PostEvent(m, player, name, {i0, s1});
}
void PLX_EventCall_2String(Modifier* m, const char* name, int32_t i0, int32_t player, const char* s1,
                           const char* s2) {
  PostEvent(m, player, name, {i0, s1, s2});
}
void PLX_EventCall_3String(Modifier* m, const char* name, int32_t i0, int32_t player, const char* s1,
                           const char* s2, const char* s3) {
  PostEvent(m, player, name, {i0, s1, s2, s3});
}
void PLX_EventCall_4String(Modifier* m, const char* name, int32_t i0, int32_t player, const char* s1,
                           const char* s2, const char* s3, const char* s4) {
  PostEvent(m, player, name, {i0, s1, s2, s3, s4});
}
void PLX_EventCall_1Int1String(Modifier* m, const char* name, int32_t i0, int32_t player, int32_t i1,
                               const char* s1) {
  PostEvent(m, player, name, {i0, i1, s1});
}
// The wide variants differ from the String ones only in the argument type, which selects the kWide
// branch of PostEvent.
void PLX_EventCall_1WString(Modifier* m, const char* name, int32_t i0, int32_t player, const char16_t* w1) {
  PostEvent(m, player, name, {i0, w1});
}
void PLX_EventCall_2WString(Modifier* m, const char* name, int32_t i0, int32_t player, const char16_t* w1,
                            const char16_t* w2) {
  PostEvent(m, player, name, {i0, w1, w2});
}
void PLX_EventCall_3WString(Modifier* m, const char* name, int32_t i0, int32_t player, const char16_t* w1,
                            const char16_t* w2, const char16_t* w3) {
  PostEvent(m, player, name, {i0, w1, w2, w3});
}
void PLX_EventCall_4WString(Modifier* m, const char* name, int32_t i0, int32_t player, const char16_t* w1,
                            const char16_t* w2, const char16_t* w3, const char16_t* w4) {
  PostEvent(m, player, name, {i0, w1, w2, w3, w4});
}
void PLX_EventCall_1Int1WString(Modifier* m, const char* name, int32_t i0, int32_t player, int32_t i1,
                                const char16_t* w1) {
  PostEvent(m, player, name, {i0, i1, w1});
}

// Sets the flag on the movie entry, not on the player; PLX_ActivatePlayer is the one that changes
// the player's own flag. The atomic OR leaves bits that are changed at the same time intact.
void PLX_TrackActivate(Modifier* m, int32_t player) {
  if (Plyx::MovieEntry* entry = EntryOf(m, player)) entry->mu32_Flags.fetch_or(Plyx::kEntryActive);
}

// The inverted mask clears just the active bit and keeps the rest of the entry's flags.
void PLX_TrackDeActivate(Modifier* m, int32_t player) {
  if (Plyx::MovieEntry* entry = EntryOf(m, player)) entry->mu32_Flags.fetch_and(~Plyx::kEntryActive);
}

// Returns 0 for a missing player or entry as well as for a cleared flag; a script cannot tell
// these apart.
int32_t PLX_i32_IsTrackActivated(Modifier* m, int32_t player) {
  const Plyx::MovieEntry* entry = EntryOf(m, player);
  return entry != nullptr && (entry->Flags() & Plyx::kEntryActive) != 0 ? 1 : 0;
}

// The answer is whether the player has started. After PLX_PlayerSetMovie it can therefore stay 0
// until the manager has started the movie.
int32_t PLX_i32_IsMovieLoaded(Modifier* m, int32_t player) {
  const Player* p = Resolve(m, player);
  return p != nullptr && p->IsStarted() ? 1 : 0;
}

// Needs no player. The result is the movie index that PLX_PlayerSetMovie takes; -1 is returned
// when there is no manager.
int32_t PLX_GetMovieIndexFromKey(big::Key key) {
  const Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr ? manager->GetMovieIndexFromKey(key) : -1;
}

// Both the player and the movie data must be found; otherwise the player keeps what it has.
void PLX_PlayerSetMovie(Modifier* m, int32_t player, int32_t movie) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  Player* p = Resolve(m, player);
  Plyx::MovieData* data = manager != nullptr ? manager->GetMovieData(movie) : nullptr;
  // Started by the manager's next resolution.
  if (p != nullptr && data != nullptr) p->SetMovie(data);
}

void PLX_ActivatePlayer(Modifier* m, int32_t player, int32_t on) {
  Player* p = Resolve(m, player);
  if (p == nullptr) return;
  p->SetFlagBits(Plyx::kPlayerActive, on != 0);
}

int32_t PLX_IsPlayerActive(Modifier* m, int32_t player) {
  const Player* p = Resolve(m, player);
  return p != nullptr && (p->Flags() & Plyx::kPlayerActive) != 0 ? 1 : 0;
}

// Returns the element number that the PLX_MovieElement functions and PLX_RemoveMovieElement
// expect, or -1 without a player.
int32_t PLX_CreateMovieElement(Modifier* m, int32_t player, const char16_t* path) {
  Player* p = Resolve(m, player);
  return p != nullptr ? p->CreateElement(path) : -1;
}

void PLX_RemoveMovieElement(Modifier* m, int32_t player, int32_t element) {
  if (Player* p = Resolve(m, player)) p->RemoveElement(element);
}

void PLX_MovieElementSetPos(Modifier* m, int32_t player, int32_t element, float x, float y) {
  if (Player* p = Resolve(m, player)) p->SetElement(element, Plyx::ElementOp::kPosition, x, y);
}

void PLX_MovieElementSetWorldPos(Modifier* m, int32_t player, int32_t element, mth::Vector3 point) {
  if (Player* p = Resolve(m, player)) p->SetElementWorldPosition(element, point);
}

void PLX_MovieElementSetSize(Modifier* m, int32_t player, int32_t element, float width, float height) {
  if (Player* p = Resolve(m, player)) p->SetElement(element, Plyx::ElementOp::kSize, width, height);
}

void PLX_MovieElementSetScale(Modifier* m, int32_t player, int32_t element, float x, float y) {
  if (Player* p = Resolve(m, player)) p->SetElement(element, Plyx::ElementOp::kScale, x, y);
}

// Scripts give radians, but the player's rotation operation takes degrees.
void PLX_MovieElementSetRotation(Modifier* m, int32_t player, int32_t element, float radians) {
  if (Player* p = Resolve(m, player)) p->SetElement(element, Plyx::ElementOp::kRotation, radians * kDegreesPerRadian);
}

// The widened string is a temporary that lives until SetElementText returns, so its pointer is
// good for that call only.
void PLX_MovieElementSetText(Modifier* m, int32_t player, int32_t element, const char* text) {
  if (Player* p = Resolve(m, player)) p->SetElementText(element, Widen(text).c_str());
}

void PLX_MovieElementSetWText(Modifier* m, int32_t player, int32_t element, const char16_t* text) {
  if (Player* p = Resolve(m, player)) p->SetElementText(element, text);
}

void PLX_MovieElementGotoFrame(Modifier* m, int32_t player, int32_t element, int32_t frame, int32_t play) {
  if (Player* p = Resolve(m, player)) p->ElementGotoFrame(element, frame, play != 0);
}

// The label is widened byte by byte like element text, so a null label is passed as an empty one.
void PLX_MovieElementGotoFrameLabel(Modifier* m, int32_t player, int32_t element, const char* label, int32_t play) {
  if (Player* p = Resolve(m, player)) p->ElementGotoLabel(element, Widen(label).c_str(), play != 0);
}

namespace {

// The modifier comes as the first argument (popped last, as a modifier
// word); texts come as script words.
struct PlxCodec {
  // Takes one argument off the stack, choosing the route by parameter type at compile time. When
  // it returns false, the modifier and text branches have not written to the value.
  template <class T>
  static bool Pop(T* value) {
    if constexpr (std::is_same_v<T, Modifier*>) {
      // Looks before popping, so a missing word makes the call fail instead of popping a modifier
      // that is not there.
      if (AIStack::Peek(0) == nullptr) return false;
      *value = AIStack::PopModifier();
      return true;
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, const char16_t*>) {
      script::Word word = 0;
      if (!scriptlib::PopArg(&word)) return false;
      *value = static_cast<T>(script::FromWord(word));
      return true;
    } else {
      return scriptlib::PopArg(value);
    }
  }
  // Results need no special route: the functions registered below return int32_t or nothing.
  template <class T>
  static bool Push(const T& value) {
    return scriptlib::PushResult(value);
  }
};

// The function is a template argument, so each one gets its own LibraryCall::Run, built from its
// signature with PlxCodec as the argument reader. The plain function pointer is registered beside
// it.
template <auto F>
void Register(uint32_t number, const char* name, uint32_t kind) {
  scriptlib::RegisterLibraryFunction(number, name, scriptlib::Plain(F),
                                     &scriptlib::LibraryCall<F, scriptlib::InstanceUse::kNone, PlxCodec>::Run, kind);
}

}  // namespace

// Numbers run from 1 to 34 without gaps or repeats and are passed separately from the name. A new
// function needs a number of its own, and renumbering an old one changes what that number calls.
void PLX_RegisterLibrary(uint32_t kind) {
  Register<&PLX_EventCall_1Int>(1, "PLX_EventCall_1Int", kind);
  Register<&PLX_EventCall_2Int>(2, "PLX_EventCall_2Int", kind);
  Register<&PLX_EventCall_3Int>(3, "PLX_EventCall_3Int", kind);
  Register<&PLX_EventCall_4Int>(4, "PLX_EventCall_4Int", kind);
  Register<&PLX_TrackActivate>(5, "PLX_TrackActivate", kind);
  Register<&PLX_TrackDeActivate>(6, "PLX_TrackDeActivate", kind);
  Register<&PLX_EventCall>(7, "PLX_EventCall", kind);
  Register<&PLX_EventCall_1String>(8, "PLX_EventCall_1String", kind);
  Register<&PLX_EventCall_2String>(9, "PLX_EventCall_2String", kind);
  Register<&PLX_EventCall_3String>(10, "PLX_EventCall_3String", kind);
  Register<&PLX_EventCall_4String>(11, "PLX_EventCall_4String", kind);
  Register<&PLX_i32_IsTrackActivated>(12, "PLX_i32_IsTrackActivated", kind);
  Register<&PLX_EventCall_1Int1String>(13, "PLX_EventCall_1Int1String", kind);
  Register<&PLX_i32_IsMovieLoaded>(14, "PLX_i32_IsMovieLoaded", kind);
  Register<&PLX_EventCall_1WString>(15, "PLX_EventCall_1WString", kind);
  Register<&PLX_EventCall_2WString>(16, "PLX_EventCall_2WString", kind);
  Register<&PLX_EventCall_3WString>(17, "PLX_EventCall_3WString", kind);
  Register<&PLX_EventCall_4WString>(18, "PLX_EventCall_4WString", kind);
  Register<&PLX_EventCall_1Int1WString>(19, "PLX_EventCall_1Int1WString", kind);
  Register<&PLX_MovieElementSetPos>(20, "PLX_MovieElementSetPos", kind);
  Register<&PLX_MovieElementSetText>(21, "PLX_MovieElementSetText", kind);
  Register<&PLX_MovieElementSetWText>(22, "PLX_MovieElementSetWText", kind);
  Register<&PLX_GetMovieIndexFromKey>(23, "PLX_GetMovieIndexFromKey", kind);
  Register<&PLX_PlayerSetMovie>(24, "PLX_PlayerSetMovie", kind);
  Register<&PLX_CreateMovieElement>(25, "PLX_CreateMovieElement", kind);
  Register<&PLX_RemoveMovieElement>(26, "PLX_RemoveMovieElement", kind);
  Register<&PLX_MovieElementSetWorldPos>(27, "PLX_MovieElementSetWorldPos", kind);
  Register<&PLX_ActivatePlayer>(28, "PLX_ActivatePlayer", kind);
  Register<&PLX_IsPlayerActive>(29, "PLX_IsPlayerActive", kind);
  Register<&PLX_MovieElementSetSize>(30, "PLX_MovieElementSetSize", kind);
  Register<&PLX_MovieElementSetScale>(31, "PLX_MovieElementSetScale", kind);
  Register<&PLX_MovieElementSetRotation>(32, "PLX_MovieElementSetRotation", kind);
  Register<&PLX_MovieElementGotoFrame>(33, "PLX_MovieElementGotoFrame", kind);
  Register<&PLX_MovieElementGotoFrameLabel>(34, "PLX_MovieElementGotoFrameLabel", kind);
}
