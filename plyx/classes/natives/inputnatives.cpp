/*
 * Answers script calls on the stage, the selection, the keyboard, the pointers and buttons, with
 * one function per group and the index choosing the operation. Each function takes its arguments
 * from the call, works on the player's state or on a display node, and puts its answer in
 * call.result; an index it does not handle leaves that result untouched. Scale and alignment share
 * one stage mode word, so each setter carries the other bits over. Key, pointer and focus queries
 * read the player's input state, while focus changes go through FocusDispatch.
 */
#include "plyx/classes/natives/inputnatives.h"

#include "plyx/classes/natives/geomnatives.h"
#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/shapes/hittest.h"
#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

// The low four bits of the stage mode hold a scale number and the next four hold alignment flags.
// A mode of 0x52 therefore means scale 2, exactFit, with the flags 0x10 and 0x40, which read back
// as LT.
constexpr uint32_t kScaleMask = 0x0F;
constexpr uint32_t kAlignMask = 0xF0;

struct AlignLetter {
  char letter;
  uint32_t bit;
};
// Read back in this order.
constexpr AlignLetter kAlignLetters[] = {{'L', 0x10}, {'T', 0x40}, {'R', 0x20}, {'B', 0x80}};
// The position of a name is the number kept in the mode, so reordering the list would change what
// a stored mode means.
constexpr const char* kScaleNames[] = {"showAll", "noBorder", "exactFit", "noScale"};

// The display node of a button's script object, or null.
DisplayNode* ButtonNode(ScriptObject* self) {
  DisplayObject* d = self ? self->GetDisplayObject() : nullptr;
  DisplayNode* node = d ? static_cast<SpriteInstance*>(d)->Node() : nullptr;
  return node && node->Kind() == kCharButton ? node : nullptr;
}

}  // namespace

void StageNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  const uint32_t mode = player->StageMode();
  switch (index) {
    case 1: {
      const uint32_t scale = mode & kScaleMask;
      call.result->SetChars(player->Context(), scale < 4 ? kScaleNames[scale] : "");
      return;
    }
    case 2: {
      if (call.argCount < 1) return;
      char* text = player->ValueToString(call.args[0]);
      uint32_t scale = 0;
      // The search starts at 1 because 0 is already the answer for everything unmatched: showAll
      // itself, an unknown name, or text that could not be made.
      for (uint32_t i = 1; text && i < 4; ++i)
        if (PlyxStr::CompareNoCase(text, kScaleNames[i]) == 0) scale = i;
      PlyxMem::FreeEntry(text);
      if (scale != (mode & kScaleMask)) player->SetStageMode((mode & ~kScaleMask) | scale);
      return;
    }
    case 3: {
      // Five zeroed bytes hold all four letters and a terminator, so the text is ended however
      // many flags are set.
      char letters[5] = {};
      uint32_t n = 0;
      for (const AlignLetter& a : kAlignLetters)
        if (mode & a.bit) letters[n++] = a.letter;
      call.result->SetChars(player->Context(), letters);
      return;
    }
    case 4: {
      if (call.argCount < 1) return;
      char* text = player->ValueToString(call.args[0]);
      uint32_t align = 0;
      for (const char* p = text; p && *p; ++p) {
        char c = *p;
        // Lower case is folded by hand, l (108) becoming L (76). Letters may come in any order or
        // repeat, since each only sets its bit: "rt" and "TRT" both give 0x60. Other characters
        // are ignored.
        if (c >= 'a') c = static_cast<char>(c - 32);
        for (const AlignLetter& a : kAlignLetters)
          if (c == a.letter) align |= a.bit;
      }
      PlyxMem::FreeEntry(text);
      if (align == (mode & kAlignMask)) return;
      // What lies under pointer 0 may change with the layout: its position
      // is looked at again.
      const PointerPosition& at = player->Input().pointers[0];
      if (at.known) FocusDispatch::PointerInput(player, 0, 0, at.x, at.y, FocusDispatch::kPointerMove, 0);
      player->SetStageMode((mode & ~kAlignMask) | align);
      return;
    }
    case 5:
      call.result->SetNumber(player->Context(), player->LastStageWidth());
      return;
    case 7:
      call.result->SetNumber(player->Context(), player->LastStageHeight());
      return;
    default:
      return;
  }
}

void SelectionNatives(NativeCall& call, uint32_t index) {
  switch (index) {
    case 0: case 1: case 2:
      call.result->SetNumber(call.player->Context(), -1);
      return;
    case 3: {
      // Null is set first and stays when nothing is current, when the node has no sprite or name,
      // or when no path can be built.
      call.result->SetNull();
      DisplayNode* node = call.player->Input().states[0].current;
      if (!node || !node->sprite || !node->name) return;
      StringBuffer path(call.player->Context());
      if (TargetPathText(&path, node->sprite, '.')) call.result->SetChars(call.player->Context(), path.Data());
      return;
    }
    case 4: {
      PlayerCore* player = call.player;
      if (call.argCount != 1) {
        call.result->SetBoolean(false);
        return;
      }
      const ScriptValue& arg = call.args[0].Inner();
      // Null and undefined take the focus away. They are handled before the path lookup, which
      // would otherwise turn them into text and search for that name.
      if (arg.IsNullOrUndefined()) {
        call.result->SetBoolean(FocusDispatch::SetFocus(player, nullptr, 0));
        return;
      }
      SpriteInstance* clip = nullptr;
      if (DisplayObject* display = arg.GetDisplayObject()) {
        clip = static_cast<SpriteInstance*>(display);
      } else {
        // A value that is no display object is read as a path from level 0. The text is freed only
        // after the lookup has used it, and a step that finds nothing leaves clip null, which
        // makes the answer false.
        char* path = player->ValueToString(arg);
        SpriteInstance* level0 = player->FindLevelRoot(0);
        ScriptObject* found = path && level0 ? ResolvePath(player, level0->Object(), path, false) : nullptr;
        DisplayObject* named = found ? found->GetDisplayObject() : nullptr;
        clip = named ? static_cast<SpriteInstance*>(named) : nullptr;
        PlyxMem::FreeEntry(path);
      }
      DisplayNode* node = clip ? clip->Node() : nullptr;
      bool done = false;
      if (node) {
        const uint8_t kind = node->Kind();
        // Buttons, edit texts and nodes with button events take the focus as they are. A sprite or
        // loaded clip without such events needs a focusEnabled member that converts to true; other
        // kinds are refused without asking for it.
        bool focusable = kind == kCharButton || kind == kCharEditText || HitTest::HasButtonEvents(node);
        if (!focusable && (kind == kCharSprite || kind == kCharLoadedClip)) {
          ScriptValue v;
          focusable = player->GetMemberByName(clip->Object(), "focusEnabled", &v) && player->ToBoolean(v);
          v.Clear();
        }
        done = focusable && FocusDispatch::SetFocus(player, node, 0);
      }
      call.result->SetBoolean(done);
      return;
    }
    default:
      return;
  }
}

void KeyNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  const InputState& input = player->Input();
  switch (index) {
    case 0:
      // The character the last key typed, 0 for keys without one.
      call.result->SetNumber(player->Context(), static_cast<uint8_t>(input.lastText[0]));
      return;
    case 1:
      // The type of the result varies: text when the last key typed some, otherwise the key's
      // number.
      if (input.lastText[0])
        call.result->SetChars(player->Context(), input.lastText);
      else
        call.result->SetNumber(player->Context(), input.lastKey);
      return;
    case 2:
      // The count is tested first so that args[0] is not read in a call without arguments, which
      // answers false.
      call.result->SetBoolean(call.argCount >= 1 && input.IsHeld(player->ToInt32(call.args[0])));
      return;
    case 3:
      call.result->SetBoolean(false);
      return;
    default:
      return;
  }
}

void MouseNatives(NativeCall& call, uint32_t index) {
  if (index != 0 || call.argCount != 1) return;
  const ScriptValue& arg = call.args[0].Inner();
  if (arg.GetKind() != ScriptValue::kInteger) return;
  // The integer sits above the three low bits of its word, so shifting them off gives the pointer
  // number. The range check that follows guards the array index.
  const uint32_t pointer = static_cast<uint32_t>(arg.word >> 3);
  if (pointer >= InputState::kPointers) return;
  const PointerPosition& p = call.player->Input().pointers[pointer];
  GeomObjects::NewPoint(call, p.known ? p.x : 0, p.known ? p.y : 0);
}

void ButtonNatives(NativeCall& call, uint32_t index) {
  if (index == 0) {
    // The constructor is handled before ButtonNode is asked, because the object being made need
    // not stand for a button node yet.
    if (call.construct && call.self) call.self->SetClassKind(3);
    return;
  }
  DisplayNode* node = ButtonNode(call.self);
  if (!node) return;
  if (index == 1) {
    // A tab index of -1 means that none is set, here and in the setter below; the result is then
    // left as it was.
    if (node->tabIndex != -1) call.result->SetNumber(call.player->Context(), node->tabIndex);
    return;
  }
  if (index == 2) {
    if (call.argCount < 1) return;
    const ScriptValue& v = call.args[0].Inner();
    node->tabIndex = v.IsNullOrUndefined() ? -1 : call.player->ToInt32(v);
    return;
  }
  // Timeline nodes keep the depth they were placed at; script-made nodes
  // are stored from the script base on. Both read as the depth given.
  if (index == 3)
    call.result->SetNumber(call.player->Context(),
                           node->depth >= kScriptDepthBase ? node->depth - kScriptDepthBase : node->depth);
}

}  // namespace plyx
