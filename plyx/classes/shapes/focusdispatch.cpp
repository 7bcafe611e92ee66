/*
 * Turns host pointer and key input into button states, focus, typed text and script events.
 * PointerInput and KeyInput queue an InputEvent, and its Run picks a handler by kind; a handler
 * answers the next phase to run, or a negative number when the event is finished. Pointer handlers
 * go through ApplyTransition, which works out a new interaction word and hands it to
 * DispatchButtonEvent for the picture, the sound and the scripts. The state they share is the
 * player's input state: the current object, last word and buttons of each pointer, and the held
 * key. When display nodes are removed or replaced, NodeRemoved has to record the old node before
 * NodeReplaced can pass its role to the new one.
 */
#include "plyx/classes/shapes/focusdispatch.h"

#include <cstring>

#include "plyx/classes/shapes/hittest.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/player/tablist.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace FocusDispatch {
namespace {

// Input kinds of pending events (the clip-event flags of the same input,
// and the player's own drag move and wheel).
constexpr uint32_t kEvMove = 8;
constexpr uint32_t kEvDown = 16;
constexpr uint32_t kEvUp = 32;
constexpr uint32_t kEvKeyDown = 64;
constexpr uint32_t kEvKeyUp = 128;
constexpr uint32_t kEvKeyPress = 0x20000;
constexpr uint32_t kEvDragMove = 0x100000;
// This value contains the bit of kEvDragMove (0x300000 & 0x100000 is not zero), so kinds must be
// compared for equality and not tested as masks.
constexpr uint32_t kEvWheel = 0x300000;

// Bit 18 of an interaction word makes SetState treat the button as showing none of its records.
// Bits 16 and 17 below it are the focus marks, and the pointers use four bits each from bit 0, so
// there is room for four pointers before their bits run into the marks.
constexpr uint32_t kNoState = 1u << 18;
// A coordinate with this value, the lowest int32, counts as no position: a move with the first
// button held that carries it queues no drag.
constexpr int32_t kUnknown = static_cast<int32_t>(0x80000000u);
// Events that reach a sprite only when the host has a mouse.
constexpr uint32_t kMouseOnly = 0x8 | 0x10 | 0x20 | 0x1000 | 0x8000 | 0x10000;
// Bits 0, 1, 2, 8, 9 and 18: load, enterFrame, unload, data, initialize and construct.
// DispatchClipEventTo refuses them; they run through RunQueuedClipEvents, RunClipEventActions or
// RunClipEventNow instead.
constexpr uint32_t kOnceEvents = 0x40307;
// The other 13 of the 19 event bits. It shares no bit with kOnceEvents, and the two together make
// 0x7FFFF.
constexpr uint32_t kInputEvents = 0x3FCF8;
constexpr uint32_t kEventKeyDown = 0x40;
constexpr uint32_t kEventKeyUp = 0x80;
constexpr uint32_t kEventKeyPress = 0x20000;

// Indexed by the bit number of the event flag, so the order is fixed: 0x400 is bit 10, onPress.
// Index 17, the key press, is null because that event has no method, and callers must test for it.
const char* const kMethodNames[19] = {"onLoad",          "onEnterFrame", "onUnload",  "onMouseMove", "onMouseDown",
                                      "onMouseUp",       "onKeyDown",    "onKeyUp",   "onData",      "onInitialize",
                                      "onPress",         "onRelease",    "onReleaseOutside", "onRollOver", "onRollOut",
                                      "onDragOver",      "onDragOut",    nullptr,     "onConstruct"};

// Button event codes to clip-event indexes.
constexpr int32_t kCodeIndex[9] = {13, 14, 10, 11, 16, 15, 12, 15, 16};

// Each pointer owns four bits of the interaction word: one for each of its three buttons, then the
// over bit. For pointer 0 these are bits 0 to 2 and 3; for pointer 1 bits 4 to 6 and 7.
uint32_t OverBit(uint32_t p) { return 1u << (4 * p + 3); }
uint32_t DownBit(uint32_t p, uint32_t b) { return 1u << (4 * p + b); }

// Expects exactly one bit. A combination such as 0x30 matches no index and gives -1, on which
// RunClipHandlers does nothing.
int32_t EventIndex(uint32_t flag) {
  for (int32_t i = 0; i < 19; ++i)
    if (flag == (1u << i)) return i;
  return -1;
}

// Tag data is little-endian and can start at odd addresses, so numbers are put together byte by
// byte instead of being read through a wider pointer.
uint32_t ReadU16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// One host input waiting in the player's event queue. Pointer events use the coordinates, pointer,
// button and extra; key events use the key code, flags, text and key record. The inherited kind
// selects the handler, and the inherited value holds the phase the next Run executes.
class InputEvent : public PlayerEvent {
 public:
  explicit InputEvent(uint32_t inputKind) : PlayerEvent(inputKind, 0) {}
  ~InputEvent() override { key.Release(); }
  void Run(PlayerCore* player) override;

  int32_t x = 0;
  int32_t y = 0;
  // The wheel delta; OnWheel hands it to MouseWheel.
  int32_t extra = 0;
  uint16_t pointer = 0;
  uint16_t button = 0;
  int32_t keyCode = 0;
  uint32_t keyFlags = 0;
  // Up to seven bytes of the key's text. KeyInput leaves the last byte zero, so the text is
  // terminated even when the host's was longer.
  char text[8] = {};
  // The host's key record, copied for the input context of each phase.
  KeyRecord key;
  // Tells whether key was filled in; Run passes a null record to the input phase otherwise.
  bool hasKey = false;
};

// The input context kind of an event: its host code (moves and drags 34).
uint16_t ContextKind(uint32_t kind) {
  switch (kind) {
    case kEvKeyDown: return kKeyDown;
    case kEvKeyUp: return kKeyUp;
    case kEvKeyPress: return kKeyPress;
    case kEvDown: return kPointerDown;
    case kEvUp: return kPointerUp;
    case kEvWheel: return kPointerWheel;
    default: return kPointerMove;
  }
}

FixedRect VisibleStage(PlayerCore* player) {
  SpriteInstance* level0 = player->FindLevelRoot(0);
  if (level0) return level0->FrameSize();
  // With no level 0 the whole plane counts as visible. The limits are halved so that the width
  // still fits an int32: 1073741823 + 1073741824 = 2147483647.
  return FixedRect{INT32_MIN / 2, INT32_MAX / 2, INT32_MIN / 2, INT32_MAX / 2};
}

DisplayNode* Under(PlayerCore* player, int32_t x, int32_t y) {
  return HitTest::InteractiveAt(player, FixedPoint{x, y}, VisibleStage(player));
}

// A pointer's current object can turn invalid while it is held, for instance when a script sets
// its enabled property to false, so handlers ask again at each step.
bool IsValid(PlayerCore* player, DisplayNode* node) { return node && IsEnabled(player, node); }

// Kind 1: buttons and clips; 2: text fields.
int32_t RefKind(const DisplayNode* node) {
  if (!node) return 0;
  const uint8_t k = node->Kind();
  if (k == kCharButton || k == kCharSprite || k == kCharLoadedClip) return 1;
  return k == kCharEditText ? 2 : 0;
}

// The fallback stands in for a missing object, a missing member and an undefined value. Any other
// value is converted, so a script's 0 or false overrides a fallback of true.
bool GetBoolProperty(PlayerCore* player, DisplayNode* node, const char* name, bool fallback) {
  if (!node || !node->sprite) return fallback;
  ScriptValue v;
  bool result = fallback;
  if (player->GetMemberByName(node->sprite->Object(), name, &v) && !v.IsUndefined())
    result = player->ToBoolean(v);
  v.Clear();
  return result;
}

// Executes what was queued so far. Scripts run in here, so a caller has to expect that the player
// is dead or that the pointer's current object has changed afterwards.
void RunActions(PlayerCore* player) {
  if (player->IsDead()) return;
  Interpreter* interpreter = player->Interp();
  if (interpreter && interpreter->HasPending()) player->ExecuteActions(true);
}

// Calls the event method of an object with the arguments, when it has one.
bool CallMethod(PlayerCore* player, ScriptObject* object, const char* name, ScriptValue* args, uint32_t argCount) {
  if (!object || !name) return false;
  ScriptValue fn;
  bool called = false;
  if (player->GetMemberByName(object, name, &fn) && fn.GetObject() && fn.GetObject()->IsCallable()) {
    ScriptValue result;
    called = player->CallFunction(fn, object, args, static_cast<int32_t>(argCount), &result);
    result.Clear();
  }
  fn.Clear();
  return called;
}

bool HasMethod(PlayerCore* player, ScriptObject* object, const char* name) {
  ScriptValue fn;
  const bool has = player->GetMemberByName(object, name, &fn) && fn.GetObject() && fn.GetObject()->IsCallable();
  fn.Clear();
  return has;
}

// A clip event's method call goes through the action queue, where the
// method is looked up when the call runs; its arguments wait on the
// stage's queue (first argument first), where the call takes them. The
// call is queued only when the clip has the method, or always.
bool QueueMethodCall(PlayerCore* player, SpriteInstance* sprite, int32_t index, ScriptValue* args, uint32_t argCount,
                     bool always = false) {
  // An index without a method name is refused even when the caller passes always.
  if (!kMethodNames[index] || (!always && !HasMethod(player, sprite->Object(), kMethodNames[index]))) return false;
  Stage& stage = player->GetStage();
  // The count before pushing marks how far to roll back. If a push or the queueing fails, the
  // arguments added here are taken off again; left behind, they would be handed to a later call.
  const uint32_t before = stage.EventArgumentCount();
  bool ok = true;
  for (uint32_t i = 0; i < argCount && ok; ++i) ok = stage.PushEventArgument(args[i]);
  ok = ok && player->QueueEventCall(sprite, index);
  if (!ok) {
    ScriptValue dropped;
    while (stage.EventArgumentCount() > before) stage.PopEventArgument(&dropped);
    dropped.Clear();
    return false;
  }
  RunActions(player);
  return true;
}

// The parameters a script function declares; natives take whatever they
// are given.
uint32_t DeclaredParameters(ScriptObject* function) {
  // The code of a script function begins with its parameter count in two little-endian bytes: 02
  // 00 means two. Natives and functions without code answer the largest value, so a test for fewer
  // than two parameters does not exclude them.
  const ScriptFunction* fn = function->AsFunction();
  if (!fn || !fn->Code() || fn->CodeLength() < 2) return UINT32_MAX;
  return static_cast<uint32_t>(fn->Code()[0] | (fn->Code()[1] << 8));
}

// Makes the node the pointer's current object without any event, sound or change of button
// picture. The node takes the word only when it is enabled, while the pointer's lastWord is set in
// either case. The node may be null.
void SetCurrent(PlayerCore* player, DisplayNode* node, uint32_t word, uint32_t p) {
  PointerState& s = player->Input().states[p];
  if (IsValid(player, node)) node->interaction = word;
  s.lastWord = word;
  s.Take(node);
}

// Focus listeners hear (old, new): new is the pointer's current object.
void NotifyFocusChange(PlayerCore* player, DisplayNode* previous, uint32_t pointer) {
  // The new object is read from the pointer state, so the caller must have changed it already. The
  // object losing focus hears first, with the new one as its argument, then the one gaining it,
  // then the Selection listeners with both. A side without an object is passed as null.
  DisplayNode* node = player->Input().states[pointer].current;
  ScriptObject* oldObject = previous && previous->sprite ? previous->sprite->Object() : nullptr;
  ScriptObject* newObject = node && node->sprite ? node->sprite->Object() : nullptr;
  ScriptValue args[2];
  if (oldObject) args[0].SetObject(oldObject); else args[0].SetNull();
  if (newObject) args[1].SetObject(newObject); else args[1].SetNull();
  if (oldObject) CallMethod(player, oldObject, "onKillFocus", &args[1], 1);
  if (newObject) CallMethod(player, newObject, "onSetFocus", &args[0], 1);
  BroadcastToClass(player, "Selection", "onSetFocus", args, 2);
  for (ScriptValue& v : args) v.Clear();
}

// A node took a removed or replaced node's place as a pointer's current
// object. The display list is being changed: listeners hear of it when the
// event queue reaches the notice, not now.
class FocusNotice final : public PlayerEvent {
 public:
  explicit FocusNotice(uint32_t p) : PlayerEvent(PlayerEvent::kRun), pointer(p) {}
  void Run(PlayerCore* player) override { NotifyFocusChange(player, nullptr, pointer); }
  uint32_t pointer;
};

// Null when the node is not a text field.
const char* FieldVariable(const DisplayNode* node) {
  return node && node->editText ? node->editText->Record().variable : nullptr;
}

// Empty names do not match, since two fields without a variable have nothing that identifies them
// as the same field.
bool SameVariable(const char* a, const char* b) { return a && b && *a && std::strcmp(a, b) == 0; }

// The pointer's current object becomes the node with the word it had.
void Follow(PlayerCore* player, DisplayNode* node, uint32_t p, uint32_t word) {
  // No roll-over is sent, because for scripts the object was under the pointer all along. A button
  // goes through SetState so that its placed records fit the inherited word; other nodes have no
  // state records and just store it.
  PointerState& s = player->Input().states[p];
  s.Take(node);
  s.lastWord = word;
  if (node->Kind() == kCharButton) {
    SetState(player, node, word, node->interaction);
  } else {
    node->interaction = word;
  }
  if (FocusNotice* notice = PlayerEvent::Make<FocusNotice>(player->Context(), p)) player->QueueEvent(notice, false);
}

// --- text fields ----------------------------------------------------------------

// A field holds the focus with either mark: the one it gets when focus
// moves to it, or the one a focus request adds while it is current.
constexpr uint32_t kFieldFocus = 1u << 16 | 1u << 17;

// The field receiving typed text: pointer 0's current object when it is a
// text field holding the focus.
EditText* TypingField(PlayerCore* player) {
  // The pointer's lastWord is tested. A field the pointer merely rolled over has the word 8, the
  // over bit, and receives no text; it needs bit 16 or 17.
  const PointerState& s = player->Input().states[0];
  DisplayNode* n = s.current;
  if (!n || RefKind(n) != 2 || !n->editText || !(s.lastWord & kFieldFocus)) return nullptr;
  return n->editText;
}

ScriptObject* FieldObject(const DisplayNode* node) { return node && node->sprite ? node->sprite->Object() : nullptr; }

FixedPoint FieldPoint(PlayerCore* player, const DisplayNode* node, int32_t x, int32_t y) {
  FixedPoint p{x, y};
  player->GlobalToLocal(node, &p, false);
  return p;
}

// A press of pointer 0 on a selectable field focuses it and starts a
// selection there; false for anything else.
bool PressField(PlayerCore* player, DisplayNode* node, int32_t x, int32_t y) {
  // Fields marked kNoSelect answer false, so OnMouseDown treats the press as an ordinary button
  // press. For a selectable field the answer is true even when the selection can't start, and no
  // press transition follows.
  if (RefKind(node) != 2 || !node->editText || (node->editText->Flags() & EditText::kNoSelect)) return false;
  PointerState& s = player->Input().states[0];
  if (!(s.lastWord & kFieldFocus) || s.current != node) {
    SetFocus(player, node, 0);
    // Focusing lifts the mouse buttons; the press goes on selecting.
    s.buttons[0] = 1;
  }
  // The focus handlers have run by now and may have moved the focus, removed the field or ended
  // the player, so each is checked before the field is used.
  if (player->IsDead() || s.current != node || !node->editText) return true;
  const FixedPoint p = FieldPoint(player, node, x, y);
  node->editText->BeginDrag(p.x, p.y);
  return true;
}

void DragField(PlayerCore* player, DisplayNode* node, int32_t x, int32_t y) {
  EditText* field = node && RefKind(node) == 2 ? node->editText : nullptr;
  // Dragging holds from the BeginDrag in PressField until OnMouseUp or ResetPointers calls
  // EndDrag. Moves outside that span leave the selection alone.
  if (!field || !field->Dragging()) return;
  const FixedPoint p = FieldPoint(player, node, x, y);
  field->HandleMouse(p.x, p.y);
  if (field->AutoScroll(p.x, p.y)) ReportFieldScroll(player, node);
}

// A key for the focused field: true when it had one.
bool TypeIntoField(PlayerCore* player, const InputEvent& e) {
  EditText* field = TypingField(player);
  if (!field) return false;
  // Remembered before the key is typed, so that the later comparison can tell whether the field is
  // still the current object.
  DisplayNode* node = player->Input().states[0].current;
  const uint32_t done = field->TypeKey(e.keyCode, e.text, (e.keyFlags & kKeyShift) != 0);
  InputState& in = player->Input();
  // Remembers that the field used a paging or Home/End key, so that SwallowKeyUp can keep the
  // matching release from the key-up handlers.
  if (done & EditText::kKeyPaged) in.swallowPageUp = true;
  if (done & EditText::kKeyEnds) in.swallowEndUp = true;
  // The field's listeners hear of the change when the action lists run,
  // after the key's own handlers.
  if ((done & EditText::kKeyChanged) && FieldObject(node)) player->QueueEventCall(node->sprite, 19);
  if (!player->IsDead() && player->Input().states[0].current == node) ReportFieldScroll(player, node);
  return true;
}

// A page key's or Home/End's release after a field took the key.
bool SwallowKeyUp(InputState& in, int32_t key) {
  // A mark is good for one release and is cleared by it. With only swallowPageUp set, the first
  // release of key 33 or 34 is swallowed and the next one is reported normally.
  if ((key == 33 || key == 34) && in.swallowPageUp) {
    in.swallowPageUp = false;
    return true;
  }
  if (key >= 33 && key <= 36 && in.swallowEndUp) {
    in.swallowEndUp = false;
    return true;
  }
  return false;
}

// The frame label a sprite acting as a button shows for an event.
const char* FrameLabelForEvent(int32_t index, bool menu) {
  // The index is a clip-event index: 10 press, 15 drag over, 16 drag out. A menu item dragged out
  // of goes back to "_up", while an ordinary button still held stays on "_over".
  switch (index) {
    case 10: case 15: return "_down";
    case 11: case 13: return "_over";
    case 16: return menu ? "_up" : "_over";
    case 12: case 14: return "_up";
    default: return nullptr;
  }
}

// DefineButton2 condition records: {size to the next, conditions,
// actions}; calls visit(conditions, code, length) until it answers true.
// Every record is bounded by the character's data; a bad one ends the walk.
template <typename Visit>
void WalkConditions(const CharacterDef* def, Visit visit) {
  if (!def || def->tagCode != 34 || !def->data || def->dataLength < 2) return;
  const uint8_t* data = def->data;
  const int32_t length = def->dataLength;
  const uint32_t first = ReadU16(data);
  if (first == 0) return;
  // 64 bits wide, so adding a record size cannot overflow.
  int64_t p = first;  // the offset counts from the offset field itself
  while (p + 4 <= length) {
    const uint32_t size = ReadU16(data + p);
    const uint32_t conditions = ReadU16(data + p + 2);
    // A size of 0 marks the last record, which runs to the end of the data. With 40 bytes and a
    // first offset of 10, a record of size 12 ends at 22; a record there with size 0 has its code
    // at 26 and a code length of 40 - 22 - 4 = 14.
    const int64_t end = size ? p + size : length;
    // A size below 4 could not hold the record's own two fields and would give a negative code
    // length.
    if (size != 0 && (size < 4 || end > length)) return;
    if (visit(conditions, data + p + 4, static_cast<int32_t>(end - p - 4))) return;
    if (size == 0) return;
    p = end;
  }
}

// The single action block of a DefineButton after its records.
const uint8_t* Tag7Actions(const CharacterDef* def, int32_t* length) {
  HitTest::ButtonRecords records(*def);
  HitTest::ButtonRecord r;
  // The empty body is intended: reading to the end leaves the position at the end record, and only
  // then is it known whether the records were well formed.
  while (records.Next(&r)) {
  }
  const int32_t at = records.Position() + 1;  // past the end record
  if (records.Malformed() || at >= def->dataLength) return nullptr;
  *length = def->dataLength - at;
  return def->data + at;
}

// Button actions run on the timeline of the clip that contains the button. Null when the node has
// no parent.
SpriteInstance* ParentClip(DisplayNode* node) {
  return node->parent ? node->parent->OwnerClip() : nullptr;
}

// Clips get the event through their clip actions, frame label and method. Buttons first queue
// their condition actions on the parent clip and run them, and only then is the method of their
// own object queued.
void DeliverEvent(PlayerCore* player, DisplayNode* node, int32_t code, ScriptValue* args, uint32_t argCount) {
  // Codes 7 and 8 are the menu forms of drag over and drag out. They share indexes 15 and 16 with
  // codes 5 and 4, so scripts hear the same method, but they test their own condition bits, 0x80
  // and 0x100.
  const int32_t index = kCodeIndex[code];
  const uint32_t flag = 1u << index;
  const uint8_t kind = node->Kind();
  if (kind == kCharSprite || kind == kCharLoadedClip) {
    if (node->sprite) DispatchClipEventTo(player, node->sprite, flag, -1, code >= 7, args, argCount);
    return;
  }
  if (kind != kCharButton || !node->character) return;
  SpriteInstance* target = ParentClip(node);
  const CharacterDef* def = node->character;
  if (target && def->tagCode == 34) {
    WalkConditions(def, [&](uint32_t conditions, const uint8_t* code_, int32_t length) {
      // The visitor answers false so that the walk goes on: several records can handle the same
      // event, and their actions are queued in record order.
      if (conditions & (1u << code)) player->QueueActions(target, code_, length);
      return false;
    });
  } else if (target && def->tagCode == 7 && code == kRelease) {
    int32_t length = 0;
    if (const uint8_t* actions = Tag7Actions(def, &length)) player->QueueActions(target, actions, length);
  }
  RunActions(player);
  // Read again after the actions, which may have taken the button's object away. The mouse-only
  // events here are release outside, drag over and drag out; press, release and the roll events
  // pass without a mouse.
  if (!node->sprite || (!player->HasMouse() && (flag & kMouseOnly))) return;
  QueueMethodCall(player, node->sprite, index, args, argCount);
}

// Starts the sound of a transition (masks 1, 2, 4, 8 pick the entries
// over-up to idle, idle to over-up, over-up to over-down, over-down to
// over-up). The body is walked within its recorded length; a cut body
// raises error 3 and plays nothing.
void PlayButtonSound(PlayerCore* player, DisplayNode* node, uint32_t mask) {
  const CharacterDef* def = node->character;
  if (!mask || node->Kind() != kCharButton || !def || !def->words[1] || !def->owner) return;
  const uint8_t* body = reinterpret_cast<const uint8_t*>(def->words[1]);
  // words[0] keeps the length of the sound body in its upper bits, above kButtonSoundShift, and
  // words[1] holds the address of the body.
  const uint32_t length = static_cast<uint32_t>(def->words[0] >> kButtonSoundShift);
  uint32_t at = 0;
  // Steps over n bytes if they are there. After a failure the position is length + 1, which makes
  // each later take fail too. Comparing n with what remains avoids a sum that could wrap.
  auto take = [&](uint32_t n) {
    const bool ok = at <= length && length - at >= n;
    at = ok ? at + n : length + 1;
    return ok;
  };
  const uint32_t wanted = mask == 1 ? 0 : mask == 2 ? 1 : mask == 4 ? 2 : 3;
  // Entries vary in length, so the ones before the wanted entry have to be parsed to find it. An
  // entry with flags 0x05 takes 2 bytes of id, 1 of flags, 4 and then 2 for the loop count, 9 in
  // all.
  for (uint32_t entry = 0; entry <= wanted; ++entry) {
    if (!take(2)) break;
    const uint32_t id = ReadU16(body + at - 2);
    // An id of 0 is an empty entry of just these two bytes; no flags follow it.
    if (id == 0) {
      if (entry == wanted) return;
      continue;
    }
    if (!take(1)) break;
    const uint8_t flags = body[at - 1];
    if ((flags & 0x01) && !take(4)) break;
    if ((flags & 0x02) && !take(4)) break;
    int32_t loops = 1;
    if (flags & 0x04) {
      if (!take(2)) break;
      loops = static_cast<int32_t>(ReadU16(body + at - 2));
    }
    if (flags & 0x08) {
      if (!take(1)) break;
      // The count byte is followed by eight bytes per unit, so a count of 3 skips 24.
      if (!take(8u * body[at - 1])) break;
    }
    if (entry != wanted) continue;
    CharacterDef* sound = def->owner->FindCharacter(static_cast<uint16_t>(id));
    // A loop count of 0 in the data plays the sound once.
    if (sound && sound->kind == kCharSound) player->StartSound(sound, loops > 0 ? loops : 1, ParentClip(node), 0);
    return;
  }
  // Reached only by breaking out of the loop, that is, when the body ended in the middle of an
  // entry. The wanted entry returns in every other case.
  player->ReportError(3);
}

// The one place where a transition takes effect: picture, sound, the pointer's current object and
// last word, then the scripts. The pointer state is updated before the event is delivered, so
// handlers see the new state.
void DispatchButtonEvent(PlayerCore* player, DisplayNode* node, uint32_t word, int32_t code, uint32_t p, uint32_t b) {
  SetState(player, node, word, node->interaction);
  // The sound goes first: the event's scripts may remove the button.
  uint32_t soundMask = 1;
  // These two are picked by code because their words would pick another sound: after a release the
  // over bit is set, which reads as mask 2, and after a menu drag-out the word is 0, which reads
  // as mask 1.
  if (code == kRelease || code == 8) soundMask = 8;
  else if (word & (1u << 18)) soundMask = 0;
  else if (word & DownBit(p, b)) soundMask = 4;
  else if (word & OverBit(p)) soundMask = 2;
  PlayButtonSound(player, node, soundMask);
  PointerState& s = player->Input().states[p];
  s.Take(node);
  s.lastWord = word;
  MemContext* ctx = player->Context();
  ScriptValue args[3];
  uint32_t count = 1;
  // The first argument is the pointer number, for every code. Rolls, presses and releases add a
  // number and a control flag; the other events have the pointer alone. DeliverEventCall relies on
  // these counts.
  args[0].SetNumber(ctx, p);
  if (code <= kRollOut) {
    uint32_t others = 0;
    for (uint32_t q = 0; q < InputState::kPointers; ++q)
      if (word & OverBit(q)) ++others;
    // The word already contains this pointer's over bit after a roll-over, so it is taken off. If
    // pointer 1 enters a button that pointer 0 is on, 2 bits are counted and others is 1. On a
    // roll-out the bit is already gone, so nothing is subtracted.
    if (code == kRollOver && others > 0) --others;
    args[1].SetNumber(ctx, others);
    args[2].SetBoolean(others > 0);
    count = 3;
  } else if (code <= kRelease) {
    args[1].SetNumber(ctx, b);
    args[2].SetBoolean(b != 0);
    count = 3;
  }
  DeliverEvent(player, node, code, args, count);
  for (ScriptValue& v : args) v.Clear();
}

bool SamePoint(const PointerPosition& at, int32_t x, int32_t y) { return at.known && at.x == x && at.y == y; }

// The topmost node under pointer 0 with the dragged node hidden: its
// clip's slash path becomes the dragged clip's drop target.
void UpdateDropTarget(PlayerCore* player, DisplayNode* dragged, SpriteInstance* clip) {
  const PointerPosition& at = player->Input().pointers[0];
  const uint32_t flags = dragged->flags;
  // Hidden for the length of one hit test, since the dragged clip lies under the pointer and would
  // otherwise be found itself. The saved flags are put back at once, so an already hidden clip
  // stays hidden.
  dragged->flags &= ~DisplayNode::kVisible;
  DisplayNode* top = at.known ? HitTest::Topmost(player, FixedPoint{at.x, at.y}) : nullptr;
  dragged->flags = flags;
  // Cleared before the new path is worked out, so that each early return below leaves the drag
  // without a drop target instead of with an outdated one.
  player->ClearDropTarget();
  // A clip on top is the target itself; for a shape, field or button it is the clip that contains
  // it.
  SpriteInstance* owner = top ? (top->IsClipKind() && top->sprite ? top->sprite : top->OwnerClip()) : nullptr;
  if (!owner || !owner->Node() || !owner->Node()->name) return;
  StringBuffer path(player->Context());
  if (!TargetPathText(&path, owner, '/') || !path.Data()) return;
  const size_t n = std::strlen(path.Data()) + 1;
  char* copy = static_cast<char*>(MemContext::Alloc(player->Context(), n));
  if (!copy) return;
  std::memcpy(copy, path.Data(), n);
  PlayerCore::DragState& drag = player->Drag();
  // The drag state keeps this copy of the path, because the buffer it came from ends with this
  // function.
  drag.dropTarget = copy;
  drag.dropOwner.SetObject(clip->Object());
}

// Moves the dragged clip with the pointer: with lock centre its origin goes
// to the point, else it moves by the pointer's move; a constraint limits
// the translation, and the drag's last position follows what was applied.
void UpdateDrag(PlayerCore* player, int32_t x, int32_t y) {
  PlayerCore::DragState& drag = player->Drag();
  DisplayObject* display = drag.clip.GetDisplayObject();
  SpriteInstance* clip = display ? static_cast<SpriteInstance*>(display) : nullptr;
  DisplayNode* node = clip ? clip->Node() : nullptr;
  // Nothing moves without a node and a parent, since the drag is worked out in the parent's space.
  // kNoEdge serves as the mark for "no value" here, in lastX and in the constraint.
  if (!node || !node->parent || x == PlayerCore::kNoEdge || y == PlayerCore::kNoEdge) return;
  const FixedMatrix parent = player->ChainMatrix(node->parent, false);
  FixedMatrix inverse;
  FixedMatrix::Invert(parent, &inverse);
  FixedMatrix m = node->transform.matrix;
  const FixedPoint old{m.tx, m.ty};
  FixedPoint target;
  if (drag.lockCenter || drag.lastX == PlayerCore::kNoEdge) {
    FixedMatrix::TransformPoint(inverse, FixedPoint{x, y}, &target);
  } else {
    FixedPoint d;
    // The vector runs from the new position back to the last one and is subtracted. With an
    // identity parent, a last x of 100, a pointer at 130 and a clip at 50, d.x is -30 and the
    // target is 80.
    FixedMatrix::TransformVector(inverse, FixedPoint{drag.lastX - x, drag.lastY - y}, &d);
    target = FixedPoint{old.x - d.x, old.y - d.y};
  }
  bool limited = false;
  const FixedRect& c = drag.constraint;
  // xmin alone tells whether there is a constraint; the other three edges are taken as set along
  // with it.
  if (c.xmin != PlayerCore::kNoEdge) {
    auto clamp = [&](int32_t v, int32_t lo, int32_t hi) {
      const int32_t r = v < lo ? lo : (v > hi ? hi : v);
      limited = limited || r != v;
      return r;
    };
    target.x = clamp(target.x, c.xmin, c.xmax);
    target.y = clamp(target.y, c.ymin, c.ymax);
  }
  if (!limited) {
    drag.lastX = x;
    drag.lastY = y;
  } else if (drag.lockCenter || drag.lastX == PlayerCore::kNoEdge) {
    FixedPoint back;
    FixedMatrix::TransformPoint(parent, target, &back);
    drag.lastX = back.x;
    drag.lastY = back.y;
  } else {
    FixedPoint moved;
    FixedMatrix::TransformVector(parent, FixedPoint{target.x - old.x, target.y - old.y}, &moved);
    // The last position advances by what the clip really moved. If xmax stops the clip of the
    // example at 60, lastX becomes 110, not 130. A pointer coming back to 105 then moves the clip
    // to 55, so it keeps the same distance from the pointer as before the limit.
    drag.lastX += moved.x;
    drag.lastY += moved.y;
  }
  if (target.x != old.x || target.y != old.y) {
    m.tx = target.x;
    m.ty = target.y;
    node->SetMatrix(m);
    clip->UpdateCachedTransform(node);
  }
  // Done even if the clip did not move, because what lies under the pointer can have changed.
  UpdateDropTarget(player, node, clip);
}

void UpdatePointerDrag(PlayerCore* player, uint32_t p) {
  const PointerPosition& at = player->Input().pointers[p];
  if (at.known) UpdateDrag(player, at.x, at.y);
}

void ResetMouseButtons(PlayerCore* player, int8_t state);

// The pointer's position changed: mouseMove to clips and the Mouse
// listeners.
void PointerMoved(PlayerCore* player, uint32_t p, int32_t x, int32_t y) {
  InputState& in = player->Input();
  if (SamePoint(in.pointers[p], x, y)) return;
  // Recorded before the events go out, so that handlers and the drag read the new position.
  in.PointerMoved(p, x, y);
  const FixedRect stage = VisibleStage(player);
  // Outside the stage the position is still kept, but no events are sent and the drag stands
  // still. Points exactly on an edge count as inside.
  if (x < stage.xmin || x > stage.xmax || y < stage.ymin || y > stage.ymax) return;
  DispatchClipEvent(player, 0x8);
  MemContext* ctx = player->Context();
  ScriptValue args[3];
  args[0].SetNumber(ctx, p);
  args[1].SetNumber(ctx, x);
  args[2].SetNumber(ctx, y);
  BroadcastToClass(player, "Mouse", "onMouseMove", args, 3);
  for (ScriptValue& v : args) v.Clear();
  UpdatePointerDrag(player, p);
}

void SetMouseButton(PlayerCore* player, uint32_t p, uint32_t b, int8_t state) {
  PointerState& s = player->Input().states[p];
  // A state that is already set sends nothing, so a repeated down or up does not reach the clips
  // twice.
  if (s.buttons[b] == state) return;
  s.buttons[b] = state;
  DispatchClipEvent(player, state ? 0x10 : 0x20);
  UpdatePointerDrag(player, p);
}

void ResetMouseButtons(PlayerCore* player, int8_t state) {
  // Going through SetMouseButton means that only buttons whose state really changes are reported
  // to the clips.
  for (uint32_t p = 0; p < InputState::kPointers; ++p)
    for (uint32_t b = 0; b < 3; ++b) SetMouseButton(player, p, b, state);
}

void BroadcastMouseButton(PlayerCore* player, const char* name, const InputEvent& e) {
  MemContext* ctx = player->Context();
  ScriptValue args[5];
  args[0].SetNumber(ctx, e.button);
  DisplayNode* top = HitTest::Topmost(player, FixedPoint{e.x, e.y});
  SpriteInstance* clip = top ? top->OwnerClip() : nullptr;
  // With no clip under the pointer the argument keeps its initial value and the later ones stay in
  // their places.
  if (clip) args[1].SetObject(clip->Object());
  args[2].SetNumber(ctx, e.pointer);
  args[3].SetNumber(ctx, e.x);
  args[4].SetNumber(ctx, e.y);
  BroadcastToClass(player, "Mouse", name, args, 5);
  for (ScriptValue& v : args) v.Clear();
}

void QueuePointer(PlayerCore* player, uint32_t kind, const InputEvent& from) {
  InputEvent* e = PlayerEvent::Make<InputEvent>(player->Context(), kind);
  if (!e) return;
  e->x = from.x;
  e->y = from.y;
  e->pointer = from.pointer;
  e->button = from.button;
  player->QueueEvent(e, false);
}

// With the first button up, phase 0 reports the movement and phase 1 the rolls. With it held, the
// move is turned into a queued drag event and this one ends, because drags follow other rules.
int32_t OnPointerMove(PlayerCore* player, const InputEvent& e, int32_t phase) {
  InputState& in = player->Input();
  PointerState& s = in.states[e.pointer];
  if (phase == 0) {
    if (s.buttons[0] != 1) {
      PointerMoved(player, e.pointer, e.x, e.y);
      return 1;
    }
    if (e.x != kUnknown && e.y != kUnknown) QueuePointer(player, kEvDragMove, e);
    return -1;
  }
  DisplayNode* under = Under(player, e.x, e.y);
  // The old object is left before the new one is entered. DispatchButtonEvent makes its node the
  // pointer's current object, so the other order would leave the old one current.
  if (s.current && s.current != under) ApplyTransition(player, s.current, kRollOut, e.pointer, 0);
  if (IsValid(player, under)) ApplyTransition(player, under, kRollOver, e.pointer, 0);
  RunActions(player);
  return -1;
}

// Phase 0 tells the pressed object when the pointer leaves or re-enters it. Phase 1 lets another
// object take over the drag when nothing valid is held or the held object tracks as a menu.
int32_t OnDragMove(PlayerCore* player, const InputEvent& e, int32_t phase) {
  PointerState& s = player->Input().states[e.pointer];
  if (phase == 0) {
    PointerMoved(player, e.pointer, e.x, e.y);
    if (e.pointer == 0) DragField(player, s.current, e.x, e.y);
    if (IsValid(player, s.current)) {
      DisplayNode* node = s.current;
      const bool was = s.pressedInside;
      s.movedWhileDown = true;
      const bool inside = Under(player, e.x, e.y) == node;
      if (inside && !was) ApplyTransition(player, node, kDragOver, e.pointer, 0);
      if (!inside && was) ApplyTransition(player, node, kDragOut, e.pointer, 0);
      RunActions(player);
      // pressedInside remembers the side the pointer was on, so that drag events are sent on
      // crossings and not on every move. OnMouseUp uses it to choose between release and release
      // outside.
      s.pressedInside = inside;
    }
    return 1;
  }
  if (!IsValid(player, s.current) || IsTrackAsMenu(player, s.current)) {
    DisplayNode* under = Under(player, e.x, e.y);
    if (IsValid(player, under) && under != s.current) {
      // Read before the transition, whose scripts may change the property or remove the node.
      const bool menu = IsTrackAsMenu(player, under);
      ApplyTransition(player, under, kDragOver, e.pointer, 0);
      RunActions(player);
      if (menu) player->Input().states[e.pointer].pressedInside = true;
    }
  }
  return -1;
}

// A valid current object is kept, even if the pointer is elsewhere. Otherwise the node below
// starts with the word 0, without a roll-over event.
void TakeObjectUnder(PlayerCore* player, const InputEvent& e) {
  PointerState& s = player->Input().states[e.pointer];
  if (IsValid(player, s.current)) return;
  DisplayNode* under = Under(player, e.x, e.y);
  if (under) SetCurrent(player, under, 0, e.pointer);
}

int32_t OnMouseDown(PlayerCore* player, const InputEvent& e, int32_t phase) {
  InputState& in = player->Input();
  PointerState& s = in.states[e.pointer];
  if (phase == 0) {
    if (!SamePoint(in.pointers[e.pointer], e.x, e.y)) {
      // A press at a new position first runs the phases of a move on the spot, so that the
      // roll-over comes before the press. The loop ends when a phase answers -1.
      for (int32_t ph = 0; ph >= 0;) ph = OnPointerMove(player, e, ph);
    }
    // A second down for a button already held ends the event here, with no press phase.
    if (s.buttons[e.button] == 1) return -1;
    SetMouseButton(player, e.pointer, e.button, 1);
    TakeObjectUnder(player, e);
    if (IsValid(player, s.current) && Under(player, e.x, e.y) == s.current) s.pressedInside = true;
    BroadcastMouseButton(player, "onMouseDown", e);
    return 1;
  }
  // Checked afresh in phase 1, since the mouseDown handlers of phase 0 may have moved, disabled or
  // removed the object.
  if (IsValid(player, s.current) && Under(player, e.x, e.y) == s.current) {
    // Only the first button of pointer 0 starts a text selection. A field that takes the press
    // gets no press transition.
    if (e.pointer == 0 && e.button == 0 && PressField(player, s.current, e.x, e.y)) return -1;
    ApplyTransition(player, s.current, kPress, e.pointer, e.button);
    RunActions(player);
  }
  return -1;
}

int32_t OnMouseUp(PlayerCore* player, const InputEvent& e, int32_t phase) {
  InputState& in = player->Input();
  PointerState& s = in.states[e.pointer];
  if (phase == 1) {
    // Once the button is up, a queued move lets the normal roll handling look at the release
    // point, which was held back during the drag.
    QueuePointer(player, kEvMove, e);
    return -1;
  }
  // An up without a matching down skips the release events but still goes on to phase 1.
  if (s.buttons[e.button] != 1) return 1;
  SetMouseButton(player, e.pointer, e.button, 0);
  if (e.pointer == 0 && s.current && s.current->editText && RefKind(s.current) == 2) s.current->editText->EndDrag();
  TakeObjectUnder(player, e);
  if (IsValid(player, s.current)) {
    DisplayNode* node = s.current;
    bool inside;
    // Without a drag move pressedInside was not kept up to date, so the object under the pointer's
    // recorded position is looked up instead.
    if (!s.movedWhileDown) {
      const PointerPosition& at = in.pointers[e.pointer];
      inside = at.known && Under(player, at.x, at.y) == node;
    } else {
      inside = s.pressedInside;
    }
    s.pressedInside = false;
    s.movedWhileDown = false;
    ApplyTransition(player, node, inside ? kRelease : kReleaseOutside, e.pointer, e.button);
    RunActions(player);
  }
  BroadcastMouseButton(player, "onMouseUp", e);
  return 1;
}

int32_t OnWheel(PlayerCore* player, const InputEvent& e, int32_t phase) {
  if (phase != 0) return -1;
  // As for a press, a pointer at a new position is moved there first, so that rolls come before
  // the wheel turn.
  if (!SamePoint(player->Input().pointers[e.pointer], e.x, e.y)) {
    for (int32_t ph = 0; ph >= 0;) ph = OnPointerMove(player, e, ph);
  }
  MouseWheel(player, e.pointer, e.extra, e.x, e.y);
  return 1;
}

// Just the low four bits of the flags are compared, besides the code and the text; other flag bits
// may differ between a key down and its key press.
bool KeysMatch(const InputState& in, const InputEvent& e) {
  return in.heldKey == e.keyCode && (in.heldFlags & 0xF) == (e.keyFlags & 0xF) &&
         std::strncmp(in.heldText, e.text, sizeof(e.text)) == 0;
}

// Whether the host lets a navigation key reach key-press handlers: the
// meaning of its option bits is the host's, their effect on keys is fixed.
constexpr uint32_t kNavigationKeys = 0x08000000;
// Key 9 is Tab, 37 and 39 are left and right, 38 and 40 up and down. With no host, options is 0:
// Tab, left and right are held back, while up, down and all other keys go through.
bool NavigationKeyDelivered(const PlayerCore* player, int32_t key) {
  const HostContext* host = player->GetHostContext();
  const uint32_t options = host ? host->options : 0;
  const bool everyAdvance = (options & HostContext::kActionsEveryAdvance) != 0;
  const bool navigation = (options & kNavigationKeys) != 0;
  switch (key) {
    case 9: return everyAdvance && navigation;
    case 37: case 39: return everyAdvance ? navigation : (options & HostContext::kFourWayKeys) != 0;
    case 38: case 40: return !everyAdvance || navigation;
    default: return true;
  }
}

// A field node without its text object counts as read-only, which keeps it out of the tab list.
bool IsReadOnlyField(const DisplayNode* node) {
  return !node->editText || (node->editText->Flags() & EditText::kReadOnly) != 0;
}

bool IsCurrentOfAnyPointer(PlayerCore* player, const DisplayNode* node) {
  for (const PointerState& s : player->Input().states)
    if (s.current == node) return true;
  return false;
}

// Both properties default to true, so a script has to switch one of them off to take the node out.
bool TabStop(PlayerCore* player, DisplayNode* node) {
  return GetBoolProperty(player, node, "tabEnabled", true) && GetBoolProperty(player, node, "enabled", true);
}

// Adds the node to the tab list when it is a tab stop; true when its
// children are to be walked.
bool ConsiderForTabs(PlayerCore* player, DisplayNode* node, TabList& tabs) {
  // A hidden node drops its whole subtree from the tab order, since its children are not walked.
  if (!(node->flags & DisplayNode::kVisible)) return false;
  if (!node->character) return true;  // level roots are walked through
  const uint8_t kind = node->Kind();
  MemContext* ctx = player->Context();
  if (kind == kCharButton) {
    if (TabStop(player, node)) tabs.Add(ctx, node);
    return false;
  }
  if (kind == kCharEditText) {
    if (!IsReadOnlyField(node) && TabStop(player, node)) tabs.Add(ctx, node);
    return false;
  }
  if (kind != kCharSprite && kind != kCharLoadedClip) return true;
  // A plain sprite becomes a stop only when asked to (tabEnabled, a tab
  // index) or while a pointer holds it.
  const bool eligible = HitTest::HasButtonEvents(node) || GetBoolProperty(player, node, "tabEnabled", false) ||
                        node->tabIndex != -1 || IsCurrentOfAnyPointer(player, node);
  if (eligible && TabStop(player, node)) tabs.Add(ctx, node);
  // The children are walked whether or not the clip is a stop itself; only tabChildren set to
  // false shuts them out.
  return GetBoolProperty(player, node, "tabChildren", true);
}

int32_t OnKeyPress(PlayerCore* player, const InputEvent& e, int32_t phase) {
  InputState& in = player->Input();
  if (phase == 0) {
    uint32_t flags = e.keyFlags;
    if (in.heldDown && KeysMatch(in, e)) {
      ++in.repeatCount;
      // OnKey sets the count to 0 on key down. The first press after it makes the count 1 and
      // clears the repeat flag; the second makes it 2 and sets the flag.
      flags = in.repeatCount > 1 ? (flags | kKeyRepeat) : (flags & ~kKeyRepeat);
    } else if (in.heldDown && !TypingField(player)) {
      // Sent without a key code, so a keyPress record naming a key does not match here; one whose
      // key byte is 0 does.
      DispatchClipEvent(player, kEventKeyPress);
    }
    in.lastFlags = flags;
    in.SetLastKey(e.keyCode, e.text);
    // A held key types again into the focused field.
    if (in.heldDown && KeysMatch(in, e)) TypeIntoField(player, e);
    return 1;
  }
  if (phase != 1) return -1;
  if (!NavigationKeyDelivered(player, e.keyCode)) return 2;
  // The first tab stop that takes the key ends the walk.
  TabList& tabs = RebuildTabList(player);
  for (uint32_t i = 0; i < tabs.Count() && !player->IsDead(); ++i) {
    DisplayNode* n = tabs.At(i);
    if (!n) continue;
    // Clips are offered the key through their keyPress records and count as taking it only if
    // something was queued. A button is asked for a condition record with this key code instead,
    // and its actions run on the parent clip.
    if (n->sprite && HitTest::HasButtonEvents(n) && IsValid(player, n) &&
        DispatchClipEventTo(player, n->sprite, kEventKeyPress, e.keyCode, false)) {
      RunActions(player);
      return -1;
    }
    if (RefKind(n) != 1) continue;
    int32_t length = 0;
    const uint8_t* actions = FindKeyPressActions(n, e.keyCode, &length);
    SpriteInstance* target = actions ? ParentClip(n) : nullptr;
    if (!target) continue;
    player->QueueActions(target, actions, length);
    RunActions(player);
    return -1;
  }
  return 2;
}

int32_t OnKey(PlayerCore* player, const InputEvent& e, int32_t phase) {
  if (phase != 0) return -1;
  InputState& in = player->Input();
  const bool down = e.kind == kEvKeyDown;
  in.repeatCount = 0;
  if (down) {
    in.KeyDown(e.keyCode, e.text);
    in.heldFlags = e.keyFlags | kKeyIsDown;
    std::memcpy(in.heldText, e.text, sizeof(in.heldText));
    in.lastFlags = in.heldFlags;
  } else {
    in.KeyUp(e.keyCode);
    // The key is marked as up first, but no handler or listener hears of a swallowed release.
    if (SwallowKeyUp(in, e.keyCode)) return -1;
    in.lastFlags = e.keyFlags & ~kKeyIsDown;
  }
  // Typing comes before the handlers, so that onKeyDown already finds the new text in the field.
  if (down) TypeIntoField(player, e);
  if (player->IsDead()) return -1;
  DispatchClipEvent(player, down ? kEventKeyDown : kEventKeyUp);
  BroadcastToClass(player, "Key", down ? "onKeyDown" : "onKeyUp", nullptr, 0);
  return 1;
}

void InputEvent::Run(PlayerCore* player) {
  // Input before the movie started is consumed without effect.
  if (!player->MovieStarted() || player->IsDead()) return;
  // The phase is kept in the event itself, so an event that comes back from the queue goes on
  // where its last run ended.
  const int32_t phase = value;
  int32_t next = -1;
  // Only the first phase of a press, a key down and a wheel turn counts as
  // a user input.
  const bool counted = phase == 0 && (kind == kEvDown || kind == kEvKeyDown || kind == kEvWheel);
  // Must be paired with EndInputPhase, which is why the handlers answer through next and there is
  // no return in between. While the phase is open, ReportFieldScroll leaves its queued calls to
  // wait.
  player->BeginInputPhase(ContextKind(kind), hasKey ? &key : nullptr, counted);
  switch (kind) {
    case kEvMove: next = OnPointerMove(player, *this, phase); break;
    case kEvDragMove: next = OnDragMove(player, *this, phase); break;
    case kEvDown: next = OnMouseDown(player, *this, phase); break;
    case kEvUp: next = OnMouseUp(player, *this, phase); break;
    case kEvWheel: next = OnWheel(player, *this, phase); break;
    case kEvKeyDown: case kEvKeyUp: next = OnKey(player, *this, phase); break;
    case kEvKeyPress: next = OnKeyPress(player, *this, phase); break;
    default: break;
  }
  player->EndInputPhase();
  // A zero or positive answer stores the phase and asks for another run. With a negative one the
  // event is left as it is and finished.
  if (next >= 0) {
    value = next;
    again = true;
  }
}

// Visits clips depth first, parents before their children, following the node links without a
// stack. The stage root itself is not visited, and the walk stops as soon as a visit ends the
// player.
template <typename Visit>
void ForEachClip(PlayerCore* player, Visit visit) {
  DisplayNode* top = player->GetStage().Root();
  DisplayNode* n = top ? top->firstChild : nullptr;
  while (n && !player->IsDead()) {
    const uint8_t k = n->Kind();
    // A sprite is visited only from the node it names as its own.
    if (n->sprite && n->sprite->Node() == n && (k == kCharSprite || k == kCharLoadedClip || k == kCharMovieRoot))
      visit(n->sprite);
    if (n->firstChild) {
      n = n->firstChild;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    if (!n || n == top) break;
    n = n->next;
  }
}

// Calls visit(code, length) for each clip-action record of the sprite
// that handles the flag (a keyPress record only for its key code); a
// record reaching past the block ends the walk.
template <typename Visit>
void ForEachClipAction(SpriteInstance* sprite, uint32_t flag, int32_t keyCode, Visit visit) {
  int32_t length = 0;
  const uint8_t* bytes = sprite->ClipActionBytes(&length);
  if (!bytes) return;
  // {events, size, [key code], actions} records after the header.
  int64_t p = 6;
  while (p + 8 <= length) {
    const uint32_t events = ReadU32(bytes + p);
    if (events == 0) break;
    const uint32_t size = ReadU32(bytes + p + 4);
    p += 8;
    // The top bit would make the size negative as an int32, and the second test keeps the record
    // inside the block.
    if ((size & 0x80000000u) || size > static_cast<uint64_t>(length - p)) break;
    const uint8_t* code = bytes + p;
    int32_t codeLength = static_cast<int32_t>(size);
    bool match = (events & flag) != 0;
    if (events & kEventKeyPress) {
      if (size < 1) break;
      const uint8_t key = code[0];
      ++code;
      --codeLength;
      // A keyPress record carries its key in its first byte, which counts in size: size 5 leaves 4
      // bytes of code, while p still moves by 5. A key byte of 0 leaves the match to the flag
      // alone, and a named key does not match a keyCode of -1.
      if (key != 0 && (events & flag) == kEventKeyPress) match = keyCode >= 0 && key == keyCode;
    }
    if (match) visit(code, codeLength);
    p += size;
  }
}

// Keeps a fixed order: action records are queued, the button frame is shown, the actions run, and
// the script method comes last. The answer is whether actions or a method call were queued; a
// frame change alone does not count as handling the event.
bool RunClipHandlers(PlayerCore* player, SpriteInstance* sprite, uint32_t flag, int32_t keyCode, bool menu,
                     ScriptValue* args, uint32_t argCount, bool withMethod = true) {
  const int32_t index = EventIndex(flag);
  if (index < 0) return false;
  const bool allowed = player->HasMouse() || !(flag & kMouseOnly);
  bool queued = false;
  if (allowed) {
    ForEachClipAction(sprite, flag, keyCode, [&](const uint8_t* code, int32_t length) {
      // The initialize event, 0x200, goes to a list of its own that is meant to run ahead of the
      // main one.
      player->QueueActions(sprite, code, length, flag == 0x200 ? Interpreter::kInitFirst : Interpreter::kMain);
      queued = true;
    });
  }
  if (const char* label = index >= 10 && index <= 16 ? FrameLabelForEvent(index, menu) : nullptr) {
    // Clips without such a label stay on their frame. The jump does not depend on the host having
    // a mouse.
    const int32_t frame = sprite->FindFrameLabel(label);
    if (frame >= 0) sprite->GotoAndStop(frame);
  }
  if (queued) RunActions(player);
  bool method = withMethod && ((sprite->EventMethodMask() & flag) != 0 || flag == 0x1);
  // The key methods are called only for the clip that is pointer 0's current object, whereas key
  // action records run in every clip.
  if ((flag == kEventKeyDown || flag == kEventKeyUp) && player->Input().states[0].current != sprite->Node())
    method = false;
  // A load is queued even before the clip has its onLoad: scripts queued
  // ahead of the call may still define it.
  if (method && allowed && kMethodNames[index])
    queued = QueueMethodCall(player, sprite, index, args, argCount, flag == 0x1) || queued;
  return queued;
}

}  // namespace

void FinishPendingWork(PlayerCore* player) {
  if (!player || !player->Drag().updatePending) return;
  // Cleared before the update, so that a request made while the drag runs is not lost.
  player->Drag().updatePending = false;
  UpdatePointerDrag(player, 0);
}

// Names the same eight kinds as the switch in InputEvent::Run; a new input kind has to be added to
// both.
bool IsInputKind(uint32_t kind) {
  switch (kind) {
    case kEvMove: case kEvDown: case kEvUp: case kEvKeyDown: case kEvKeyUp: case kEvKeyPress:
    case kEvDragMove: case kEvWheel:
      return true;
    default:
      return false;
  }
}

int32_t PointerInput(PlayerCore* player, uint32_t pointer, uint32_t mouseButton, int32_t x, int32_t y,
                     int32_t code, int32_t wheelDelta) {
  // Every path answers 1, including an unknown code, a bad pointer or button and a failed
  // allocation, so the host can't tell from the result whether an event was queued.
  uint32_t kind;
  switch (code) {
    case kPointerDown: kind = kEvDown; break;
    case kPointerUp: kind = kEvUp; break;
    case kPointerMove: kind = kEvMove; break;
    case kPointerWheel: kind = kEvWheel; break;
    default: return 1;
  }
  if (!player || pointer >= InputState::kPointers || mouseButton > 2) return 1;
  player->SetRedrawPending();
  player->StampScriptStart();
  InputEvent* e = PlayerEvent::Make<InputEvent>(player->Context(), kind);
  if (!e) return 1;
  e->x = x;
  e->y = y;
  e->extra = wheelDelta;
  e->pointer = static_cast<uint16_t>(pointer);
  e->button = static_cast<uint16_t>(mouseButton);
  player->QueueEvent(e, false);
  return 1;
}

int32_t KeyInput(PlayerCore* player, int32_t keyCode, const char* text, uint32_t flags, int32_t code,
                 const KeyRecord* record) {
  // Unlike PointerInput, this answers 0 when there is no player or no memory for the event or its
  // text; an unknown code still gives 1.
  uint32_t kind;
  switch (code) {
    case kKeyDown: kind = kEvKeyDown; break;
    case kKeyUp: kind = kEvKeyUp; break;
    case kKeyPress: kind = kEvKeyPress; break;
    default: return 1;
  }
  if (!player) return 0;
  InputEvent* e = PlayerEvent::Make<InputEvent>(player->Context(), kind);
  if (!e) return 0;
  e->keyCode = keyCode;
  e->keyFlags = flags;
  for (uint32_t i = 0; text && text[i] && i + 1 < sizeof(e->text); ++i) e->text[i] = text[i];
  if (record) {
    e->key.Assign(*record);
    e->hasKey = true;
    // The record had text but the copy has none, so copying failed. The event is not in the queue
    // yet and has to be disposed of here.
    if (record->text && !e->key.text) {
      PlayerEvent::Dispose(e);
      player->ReportError(5);
      return 0;
    }
  }
  player->SetRedrawPending();
  player->StampScriptStart();
  player->QueueEvent(e, false);
  return 1;
}

// Shift goes into both the plain flags and the key record, because the handlers read the first and
// the input phase gets the second.
int32_t ShiftTabInput(PlayerCore* player, int32_t code, const char* text) {
  KeyRecord tab;
  tab.code = 9;
  tab.flags = KeyRecord::kShift;
  return KeyInput(player, 9, text, kKeyShift, code, &tab);
}

TabList& RebuildTabList(PlayerCore* player) {
  TabList& tabs = player->Tabs();
  tabs.Clear();
  DisplayNode* root = player->GetStage().Root();
  if (!player->MovieStarted() || !root || !root->firstChild) return tabs;
  // Depth first with at most 16 nodes pending: deeper subtrees are left out.
  constexpr uint32_t kPending = 16;
  DisplayNode* pending[kPending];
  uint32_t top = 0;
  pending[top++] = root->firstChild;
  while (top > 0) {
    DisplayNode* n = pending[--top];
    // The sibling is pushed before the child, so the child is taken first and the list follows the
    // tree from parent to children to next sibling. Taking a node has just freed a slot, so the
    // sibling fits without a check; the child needs one.
    if (n->next) pending[top++] = n->next;
    if (ConsiderForTabs(player, n, tabs) && n->firstChild && top < kPending) pending[top++] = n->firstChild;
  }
  return tabs;
}

bool IsTrackAsMenu(PlayerCore* player, DisplayNode* node) {
  if (!node) return false;
  // A button's own track-as-menu setting is bit 0 of words[0]. It applies until a script sets the
  // property; clips start from false.
  const bool fallback = node->Kind() == kCharButton && node->character && (node->character->words[0] & 1) != 0;
  return GetBoolProperty(player, node, "trackAsMenu", fallback);
}

bool IsEnabled(PlayerCore* player, DisplayNode* node) {
  if (!node) return false;
  const int32_t kind = RefKind(node);
  // Shapes and other nodes that take no input are not enabled, whatever their properties say.
  if (kind == 0) return false;
  return GetBoolProperty(player, node, "enabled", true);
}

// Changes the node's word for one pointer and button and delivers the matching event; false when
// the event doesn't fit the present word. For pointer 0 and button 0: roll over 0 to 8, press 8 to
// 9, release 9 to 8, roll out 8 to 0.
bool ApplyTransition(PlayerCore* player, DisplayNode* node, int32_t kind, uint32_t p, uint32_t b) {
  if (!node || p >= InputState::kPointers || b > 2) return false;
  uint32_t w = node->interaction;
  const uint32_t over = OverBit(p);
  const uint32_t down = DownBit(p, b);
  const bool menu = IsTrackAsMenu(player, node);
  int32_t code = -1;
  switch (kind) {
    case kRollOver:
      if (!(w & over)) { w |= over; code = 0; }
      break;
    case kRollOut:
      if (w & over) { w &= ~over; code = 1; }
      break;
    case kPress:
      if (!(w & down)) { w |= down; code = 2; }
      break;
    case kRelease:
      // The over bit is set along with clearing the button, so after a release the pointer is on
      // the object and a later roll-out is accepted.
      if (w & down) { w = (w & ~down) | over; code = 3; }
      break;
    case kDragOut:
      if ((w & down) || ((w & over) && !menu)) {
        // An ordinary button keeps its over bit when the pointer is dragged out, and that bit is
        // what lets the drag back in through. A menu item is let go altogether and its word
        // cleared.
        if (menu) { w = 0; code = 8; } else { w |= over; code = 4; }
      }
      break;
    case kDragOver:
      // A menu item can be entered with the button already held elsewhere, so it needs no earlier
      // press: 0 becomes 1 with code 7. An ordinary button must have the over bit and answers with
      // code 5.
      if (menu ? !(w & down) : (w & over) != 0) { w |= down; code = menu ? 7 : 5; }
      break;
    case kReleaseOutside:
      if ((w & down) || ((w & over) && !menu)) { w &= ~(down | over); code = 6; }
      break;
    default:
      break;
  }
  // A request that changes nothing must stop here, or it would repeat the sound and make the node
  // the pointer's current object.
  if (code < 0) return false;
  DispatchButtonEvent(player, node, w, code, p, b);
  return true;
}

// Stores the word and, for a button, swaps the child objects that make up its picture. The caller
// gives the old word, because by the time the pictures are compared the node already holds the new
// one.
void SetState(PlayerCore* player, DisplayNode* node, uint32_t word, uint32_t oldWord) {
  node->interaction = word;
  if (node->Kind() != kCharButton || !node->character || word == oldWord) return;
  // The picture follows pointer 0 and its first button alone, and down wins over over: the word 9
  // shows the down state. Other pointers change the word but not the picture.
  auto shown = [](uint32_t w) -> uint8_t {
    if (w & kNoState) return 0;
    if (w & DownBit(0, 0)) return HitTest::ButtonRecord::kDown;
    if (w & OverBit(0)) return HitTest::ButtonRecord::kOver;
    return HitTest::ButtonRecord::kUp;
  };
  const uint8_t before = shown(oldWord);
  const uint8_t after = shown(word);
  if (before == after) return;
  Stage& stage = player->GetStage();
  HitTest::ButtonRecord r;
  // Records that belong to both states are neither removed nor placed again, so their objects live
  // on. On a roll-over, a record flagged for up and over stays and one flagged for up alone goes.
  for (HitTest::ButtonRecords records(*node->character); records.Next(&r);)
    if ((r.flags & before) && !(r.flags & after)) stage.RemoveObjectAtDepth(node, r.depth);
  // Character ids are looked up in the movie that defined the button, or else in the root of its
  // own sprite. With neither, nothing new can be placed.
  SpriteInstance* dictionary = node->character->owner ? node->character->owner
                                                      : (node->sprite ? node->sprite->Root() : nullptr);
  if (!dictionary) return;
  for (HitTest::ButtonRecords records(*node->character); records.Next(&r);) {
    if (!(r.flags & after) || (r.flags & before)) continue;
    CharacterDef* def = dictionary->FindCharacter(r.character);
    if (!def) continue;
    PlaceRecord place;
    place.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasMatrix | PlaceRecord::kHasColor;
    place.depth = r.depth;
    place.character = def;
    place.matrix = r.matrix;
    place.color = r.color;
    stage.PlaceObject(node, place);
  }
}

bool DispatchClipEventTo(PlayerCore* player, SpriteInstance* sprite, uint32_t flag, int32_t keyCode, bool menu,
                         ScriptValue* args, uint32_t argCount) {
  // Only input events pass; load, enterFrame and the others of kOnceEvents are refused.
  if (!player || !sprite || (flag & kOnceEvents) || !(flag & kInputEvents)) return false;
  return RunClipHandlers(player, sprite, flag, keyCode, menu, args, argCount);
}

bool DispatchClipEvent(PlayerCore* player, uint32_t flag) {
  bool any = false;
  // The call stands to the left of || so that it is made for each clip. The other way round, the
  // first clip to handle the event would keep it from the rest.
  ForEachClip(player, [&](SpriteInstance* s) { any = DispatchClipEventTo(player, s, flag, -1, false) || any; });
  return any;
}

bool RunClipEventActions(PlayerCore* player, SpriteInstance* sprite, uint32_t flag) {
  if (!player || !sprite || !sprite->HasClipEvent(flag)) return false;
  // The last argument turns the method call off: only the clip's action records run.
  return RunClipHandlers(player, sprite, flag, -1, false, nullptr, 0, false);
}

void RunQueuedClipEvents(PlayerCore* player) {
  Stage::Queue& queue = player->GetStage().Events();
  while (Stage::Entry* e = queue.Take()) {
    // Both values are copied out before the entry is freed.
    SpriteInstance* sprite = e->sprite;
    const uint32_t flag = e->event;
    PlyxMem::FreeEntry(e);
    // TakeOnceEvent decides whether the event is still due for this clip, so an entry that no
    // longer applies is dropped without running anything.
    if (sprite && sprite->TakeOnceEvent(flag)) RunClipHandlers(player, sprite, flag, -1, false, nullptr, 0);
    if (player->IsDead()) return;
  }
}

// Moves a pointer's current object to the node, or to nothing when it is null. A disabled node is
// refused and the old focus stays. True means the node now has the focus or had it before.
bool SetFocus(PlayerCore* player, DisplayNode* node, uint32_t pointer) {
  if (!player || pointer >= InputState::kPointers) return false;
  PointerState& s = player->Input().states[pointer];
  DisplayNode* previous = s.current;
  if (node && !IsValid(player, node)) return false;
  if (node && node == previous) {
    // The node is already current, perhaps by a mere roll-over, so it just gains the mark in bit
    // 16. No listener is told and the buttons stay as they are.
    if (!(node->interaction & (1u << 16))) SetCurrent(player, node, node->interaction | (1u << 16), pointer);
    return true;
  }
  if (IsValid(player, previous)) {
    if (RefKind(previous) == 1) {
      // Must come before the new node is set, because the transition makes the previous node
      // current once more.
      ApplyTransition(player, previous, kRollOut, pointer, 0);
      RunActions(player);
    } else {
      SetCurrent(player, previous, 0, pointer);
    }
  }
  if (!node) {
    s.Take(nullptr);
    s.lastWord = 0;
  } else {
    // A field gets the focus mark that lets it take typed text. Buttons and clips get the over bit
    // of pointer 0, so focus looks like a roll-over.
    const uint32_t word = RefKind(node) == 2 ? (1u << 17) : OverBit(0);
    SetCurrent(player, node, word, pointer);
  }
  NotifyFocusChange(player, previous, pointer);
  // Sends mouseUp to the clips for buttons still held, so that a press begun on the old object is
  // not carried over to the new one.
  if (node) ResetMouseButtons(player, 0);
  return true;
}

// Notes for each pointer on this node what is needed to recognise its successor: parent, depth,
// character or variable, and the pointer's word. The current object is not changed here.
void NodeRemoved(PlayerCore* player, DisplayNode* node) {
  const int32_t kind = RefKind(node);
  if (!player || !kind) return;
  for (PointerState& s : player->Input().states) {
    if (s.current != node) continue;
    FollowRecord f;
    if (kind == 2) {
      // A field is known again by its variable; one without cannot be.
      const char* variable = FieldVariable(node);
      const size_t length = variable ? std::strlen(variable) : 0;
      // The length must leave room for the terminating zero in the record.
      if (length == 0 || length >= FollowRecord::kVariableMax) continue;
      std::memcpy(f.variable, variable, length + 1);
    }
    f.removed = node;
    f.parent = node->parent;
    f.character = node->character;
    f.depth = node->depth;
    f.word = s.lastWord;
    f.ratio = node->ratio;
    f.kind = static_cast<uint8_t>(kind);
    s.follow = f;
  }
}

void NodeReplaced(PlayerCore* player, DisplayNode* node) {
  const int32_t kind = RefKind(node);
  if (!player || !kind) return;
  for (uint32_t p = 0; p < InputState::kPointers; ++p) {
    const PointerState& s = player->Input().states[p];
    const FollowRecord& f = s.follow;
    // Only while the pointer has not moved on from the removed node.
    if (f.kind != kind || s.current == node || (s.current && s.current != f.removed)) continue;
    // The successor has to stand at the same depth of the same parent. A clip or button must also
    // have the same character and ratio, a field the same variable.
    if (f.parent != node->parent || f.depth != node->depth) continue;
    const bool same = kind == 1 ? f.character == node->character && f.ratio == node->ratio
                                : SameVariable(f.variable, FieldVariable(node));
    if (same) Follow(player, node, p, f.word);
  }
}

// Both nodes exist at this point, so they are compared directly and no follow record is needed.
void NodeSucceeded(PlayerCore* player, DisplayNode* old, DisplayNode* fresh) {
  const int32_t kind = RefKind(old);
  if (!player || !kind || RefKind(fresh) != kind) return;
  const bool same = kind == 1 ? old->character == fresh->character
                              : SameVariable(FieldVariable(old), FieldVariable(fresh));
  if (!same) return;
  for (uint32_t p = 0; p < InputState::kPointers; ++p) {
    const PointerState& s = player->Input().states[p];
    if (s.current == old) Follow(player, fresh, p, s.lastWord);
  }
}

// Lets go of everything the pointers and keys hold. The roll-outs are sent while the states are
// still there; only then is each pointer reset, which also drops its follow record.
void ResetPointers(PlayerCore* player) {
  if (!player) return;
  InputState& in = player->Input();
  for (uint32_t p = 0; p < InputState::kPointers; ++p) {
    PointerState& s = in.states[p];
    DisplayNode* current = s.current;
    if (IsValid(player, current)) {
      if (RefKind(current) == 1) {
        ApplyTransition(player, current, kRollOut, p, 0);
      } else {
        if (current->editText) current->editText->EndDrag();
        SetCurrent(player, current, 0, p);
      }
    }
    in.states[p] = PointerState{};
    in.pointers[p] = PointerPosition{};
  }
  in.heldKey = -1;
  in.heldDown = false;
  in.repeatCount = 0;
  in.swallowPageUp = in.swallowEndUp = false;
}

// The clip's event method with its arguments; onChanged and onScroller go
// to the field's listeners.
static void CallEventMethod(PlayerCore* player, SpriteInstance* sprite, int32_t index, ScriptValue* args,
                            uint32_t count, bool control);

DisplayNode* TypingNode(PlayerCore* player) {
  return player && TypingField(player) ? player->Input().states[0].current : nullptr;
}

bool RunClipEventNow(PlayerCore* player, SpriteInstance* sprite, uint32_t flag) {
  if (!player || !sprite || !sprite->HasClipEvent(flag)) return false;
  Interpreter* interpreter = player->Interp();
  if (!interpreter) return false;
  bool ran = false;
  ForEachClipAction(sprite, flag, -1, [&](const uint8_t* code, int32_t length) {
    // The blocks run at once instead of being queued, and the remaining ones are skipped after the
    // player dies or the scripts are aborted. One block that ran is enough for a true answer.
    if (!player->IsDead() && !player->ScriptsAborted()) ran = interpreter->RunBlockNow(sprite, code, length) || ran;
  });
  return ran;
}

// The receiving end of QueueMethodCall. The counts per index must match what DispatchButtonEvent
// pushed, or later calls would get the wrong arguments.
void DeliverEventCall(PlayerCore* player, SpriteInstance* sprite, int32_t index) {
  if (!player || index < 0) return;
  // Press, release and roll events take a control value first, then two
  // arguments; releaseOutside and the drags one. They are taken even when
  // the clip has gone.
  Stage& stage = player->GetStage();
  bool control = false;
  uint32_t count = 0;
  if (index == 10 || index == 11 || index == 13 || index == 14) {
    ScriptValue c;
    stage.PopEventArgument(&c);
    control = player->ToBoolean(c);
    c.Clear();
    count = 2;
  } else if (index == 12 || index == 15 || index == 16) {
    count = 1;
  }
  ScriptValue args[2];
  // Taken from the last to the first. A press pushed pointer, button and control; they come off as
  // control, button and pointer, so args ends up as pointer, then button.
  for (uint32_t i = count; i-- > 0;) stage.PopEventArgument(&args[i]);
  if (sprite) CallEventMethod(player, sprite, index, args, count, control);
  for (ScriptValue& v : args) v.Clear();
}

static void CallEventMethod(PlayerCore* player, SpriteInstance* sprite, int32_t index, ScriptValue* args,
                            uint32_t count, bool control) {
  ScriptObject* object = sprite->Object();
  if (index == 19 || index == 20) {
    // Field events reach the field's listeners, with the field.
    DisplayNode* node = sprite->Node();
    // Cleared before the listeners run, so that a scroll made by a listener can queue a call of
    // its own.
    if (index == 20 && node && node->editText) node->editText->ClearScrollEvent();
    ScriptValue self;
    self.SetObject(object);
    BroadcastToListeners(player, object, index == 19 ? "onChanged" : "onScroller", &self, 1);
    self.Clear();
    return;
  }
  if (index > 18 || !kMethodNames[index]) return;
  ScriptValue fn;
  // With the control value set, a handler that names fewer than two
  // parameters hears only the primary button, the first pointer in and the
  // last pointer out.
  if (player->GetMemberByName(object, kMethodNames[index], &fn) && fn.GetObject() && fn.GetObject()->IsCallable() &&
      !(control && DeclaredParameters(fn.GetObject()) < 2)) {
    ScriptValue result;
    player->CallFunction(fn, object, args, static_cast<int32_t>(count), &result);
    result.Clear();
  }
  fn.Clear();
}

// Does nothing unless the field scrolled since the last report; asking takes the change, so a
// second call in a row answers false.
bool ReportFieldScroll(PlayerCore* player, DisplayNode* node) {
  EditText* field = node && RefKind(node) == 2 ? node->editText : nullptr;
  if (!field || !node->sprite || !field->TakeScrollChange()) return false;
  // The listeners hear it from the action queue: a script that set the
  // scroll finishes first, and an input phase leaves the call to the
  // action lists that run after it.
  if (field->MarkScrollEvent()) {
    // If the call can't be queued, the mark is taken back, or no later scroll would be reported.
    // While the mark stands, further scrolls share the one waiting call.
    if (!player->QueueEventCall(node->sprite, 20))
      field->ClearScrollEvent();
    else if (!player->Interp()->Running() && !player->InInputPhase())
      RunActions(player);
  }
  node->MarkDirty();
  return true;
}

// Answers the first record for the key and sets length; length stays untouched when there is none.
const uint8_t* FindKeyPressActions(DisplayNode* node, int32_t keyCode, int32_t* length) {
  if (!node || node->Kind() != kCharButton || keyCode <= 0) return nullptr;
  const uint8_t* found = nullptr;
  WalkConditions(node->character, [&](uint32_t conditions, const uint8_t* code, int32_t n) {
    // The key code is kept in bits 9 to 15 of the conditions: 0x1A00 shifted right by 9 is 13.
    // Seven bits hold at most 127, so larger key codes find nothing, and 0 means the record has no
    // key.
    const int32_t key = static_cast<int32_t>((conditions >> 9) & 0x7F);
    if (key == 0 || key != keyCode) return false;
    found = code;
    *length = n;
    return true;
  });
  return found;
}

}  // namespace FocusDispatch
}  // namespace plyx
