#pragma once
// Pointer and key input as movies see it: the host's input becomes pending
// events that, when the queue drains, drive button transitions, clip events
// of sprites, broadcasts to the Mouse and Key listeners and each pointer's
// current object. Buttons (DefineButton, DefineButton2) show their state
// records from the node's interaction word and run their condition actions;
// sprites with button events get clip events and go to their "_up",
// "_over" and "_down" frames. Points are stage coordinates, as the hit
// tests take them.
#include <cstdint>

namespace plyx {

class PlayerCore;
class SpriteInstance;
struct KeyRecord;
class ScriptValue;
class TabList;
struct DisplayNode;

namespace FocusDispatch {

// Host pointer codes and key codes.
inline constexpr int32_t kPointerDown = 0x20;
inline constexpr int32_t kPointerUp = 0x21;
inline constexpr int32_t kPointerMove = 0x22;
inline constexpr int32_t kPointerWheel = 0x23;
inline constexpr int32_t kKeyDown = 16;
inline constexpr int32_t kKeyUp = 17;
inline constexpr int32_t kKeyPress = 18;

// Key record flags: shift, the key is down, the repeat flag.
inline constexpr uint32_t kKeyShift = 0x02;
inline constexpr uint32_t kKeyIsDown = 0x20;
inline constexpr uint32_t kKeyRepeat = 0x40;

// The interaction word of a button that shows no state yet.
inline constexpr uint32_t kNoStateShown = 1u << 18;

// Button transitions.
enum Transition : int32_t { kRollOver, kRollOut, kPress, kRelease, kDragOut, kDragOver, kReleaseOutside };

// Host entries: queue the input (nothing runs here). Unknown codes and
// pointers or mouse buttons out of range queue nothing. Returns 1 (0 when
// a key record cannot be made).
int32_t PointerInput(PlayerCore* player, uint32_t pointer, uint32_t mouseButton, int32_t x, int32_t y,
                     int32_t code, int32_t wheelDelta);
// The host's key record, when given, is copied with the event for the input
// context of its phases; a record whose copy cannot be made drops the input
// (error 5, 0).
int32_t KeyInput(PlayerCore* player, int32_t keyCode, const char* text, uint32_t flags, int32_t code,
                 const KeyRecord* record = nullptr);
// The host's backwards tab: Tab with shift (and the text the host's key
// typed, when it gives one) and a record of key code 9 with the shift flag.
int32_t ShiftTabInput(PlayerCore* player, int32_t code, const char* text = "");

// One step of a button's state machine; true when it sent an event.
bool ApplyTransition(PlayerCore* player, DisplayNode* node, int32_t kind, uint32_t pointer, uint32_t mouseButton);
// Stores the word and shows the Button's state records that the word
// displays (children of other states removed first).
void SetState(PlayerCore* player, DisplayNode* node, uint32_t word, uint32_t oldWord);
// The clip event delivered to one sprite: its clip-action records for the
// flag (a keyPress record only for its key code), the frame label of a
// button event, then its event method with the arguments; true when
// anything ran.
bool DispatchClipEventTo(PlayerCore* player, SpriteInstance* sprite, uint32_t flag, int32_t keyCode, bool menu,
                         ScriptValue* args = nullptr, uint32_t argCount = 0);
// The clip event to every sprite on the stage, in display order.
bool DispatchClipEvent(PlayerCore* player, uint32_t flag);
// Runs only the clip's action records for one event (the frame cycle's
// enterFrame and construct events); true when any ran.
bool RunClipEventActions(PlayerCore* player, SpriteInstance* sprite, uint32_t flag);
// Runs the clip's action records for one event at once, each on its own,
// leaving the pending queues as they are (the construct event); true when
// any ran.
bool RunClipEventNow(PlayerCore* player, SpriteInstance* sprite, uint32_t flag);
// A queued event-method call of the clip: its arguments are taken from the
// stage's event-argument queue; onChanged and onScroller go to the field's
// listeners.
void DeliverEventCall(PlayerCore* player, SpriteInstance* sprite, int32_t index);
// Runs the stage's queue of clip events (load, unload, data, initialize...).
void RunQueuedClipEvents(PlayerCore* player);
// Gives the pointer's current object to the node, or clears it (null):
// the old one gets its rollOut, focus listeners are told (old, new).
bool SetFocus(PlayerCore* player, DisplayNode* node, uint32_t pointer);
// Rebuilds the player's tab list from the stage, depth first: visible
// Buttons and sprites with button events, sprites made tab stops (tabEnabled,
// a tab index, a pointer's current object) and input fields, each when its
// tabEnabled and enabled hold; tabChildren false hides a sprite's children.
// Tab indexes do not reorder it. Empty until the movie has started.
TabList& RebuildTabList(PlayerCore* player);
bool IsTrackAsMenu(PlayerCore* player, DisplayNode* node);
bool IsEnabled(PlayerCore* player, DisplayNode* node);
// The DefineButton2 condition actions for a key, or null.
const uint8_t* FindKeyPressActions(DisplayNode* node, int32_t keyCode, int32_t* length);
// A node leaves the display list: a pointer whose current object it is
// keeps what it was. A node placed in its stead afterwards (same parent
// and depth; same character and ratio, or a field of the same variable)
// becomes that pointer's current object again with its interaction word,
// unless the pointer moved on meanwhile; NodeSucceeded does the same for
// a rebuild that puts a new node of the same character (or variable) in
// an old one's place. Focus listeners hear of it through the event queue.
void NodeRemoved(PlayerCore* player, DisplayNode* node);
void NodeReplaced(PlayerCore* player, DisplayNode* node);
void NodeSucceeded(PlayerCore* player, DisplayNode* old, DisplayNode* fresh);
// Level 0 goes away: every pointer's current object is left (a Button
// hears its rollOut), positions become unknown, mouse buttons not yet
// seen, and the held key and the key-up suppressions are dropped.
void ResetPointers(PlayerCore* player);
// Reports a text field's scroll change since the last report: one
// "onScroller" call (the field to its listeners) is queued and, outside
// scripts, run; false when nothing changed.
bool ReportFieldScroll(PlayerCore* player, DisplayNode* node);
// The text field that takes typed keys (pointer 0's focused field), or
// null.
DisplayNode* TypingNode(PlayerCore* player);
// A drag started since the last frame follows pointer 0 now.
void FinishPendingWork(PlayerCore* player);
// Whether the event is one of the input events the queue hands here.
bool IsInputKind(uint32_t kind);

}  // namespace FocusDispatch
}  // namespace plyx
