#pragma once
// Pads, keyboard and cursor to the interface movies. Pad buttons and sticks
// become movie events by name with text arguments, run on the render
// thread as render commands (in posting order, like the event calls of
// game scripts); keys and the cursor go to the player's key and mouse
// events at once, under the player's lock.
#include <bitset>
#include <cstdint>

#include "kernel/container/deferredcall.h"
#include "kernel/math/vector.h"

namespace renderer {
class FrameInterface;
}

namespace Plyx {

class Player;

// Event-call buffers: the name and each argument in a slot of this many
// UTF-16 characters, at most one less of text.
inline constexpr uint32_t kEventSlotChars = 255;
inline constexpr uint32_t kEventTextChars = kEventSlotChars - 1;

// Records name the player as their target, so a player that goes drops
// (and frees) what is still queued for it.
class InputForwarder {
 public:
  static constexpr uint32_t kPads = 10;
  // Only the first pads reach movies; the others are polled for presence.
  static constexpr uint32_t kEventPads = 4;
  static constexpr uint32_t kButtons = 14;
  // Rows of the keyboard table.
  static constexpr uint32_t kKeyRows = 78;
  // Record kinds.
  static constexpr uint32_t kEventCall = 0;
  static constexpr uint32_t kPadButtons = 1;

  struct EventCallRecord {
    DeferredCall m_Header;
    Player* mp_Player;
    char16_t* mp_Buffer;
    uint32_t mu32_Count;
    const char16_t* mp_First;
  };
  struct PadRecord {
    DeferredCall m_Header;
    Player* mp_Player;
    uint32_t mu32_Pad;
    uint32_t mu32_Pressed;
    uint32_t mu32_Released;
  };

  // Pads and sticks, then the cursor and, when that step succeeded, the
  // keyboard. 0 when the player's viewport cannot be read. The renderer is
  // the one the frame resolved (the update may run on the job worker,
  // which reads no interface pointer); null posts nothing. Records go to
  // the renderer's worker list: the current list belongs to the main
  // thread, which switches it while the job runs.
  uint32_t ForwardInput(Player& player, renderer::FrameInterface* renderer);
  // The pads, the cursor and the keys as the frame's update sees them, read
  // on the main thread when the update is run or queued: the job may run
  // after the frame's input step, which would have moved on (a press seen
  // for one frame only would be lost), and the engine's input state and
  // hooks belong to the main thread (a device that goes deletes its hook).
  void CaptureInput();
  // Posts an event call of a buffer of (1 + count) slots made with
  // NewEventBuffer (the name first); the buffer is freed after the call or
  // when the record is dropped. False when it could not be posted (the
  // buffer is then freed at once). Main thread: the renderer is resolved
  // here.
  static bool PostEventCall(Player& player, char16_t* buffer, uint32_t count);
  // Buffers of that many slots, zeroed; null without memory.
  static char16_t* NewEventBuffer(uint32_t slots);
  static void FreeEventBuffer(char16_t* buffer);
  // Text into a slot: cut to its length.
  static void WriteSlot(char16_t* slot, const char16_t* text);
  static void WriteSlot(char16_t* slot, const char* text);

  // The player's render-command handlers: only records whose byte after
  // the kind word is 1 are acted on.
  static uint32_t Execute(DeferredCall* record);
  static void Discard(DeferredCall* record);

  // The pad button masks and names of the table, by row.
  static uint32_t ButtonMask(uint32_t row);
  static const char16_t* ButtonName(uint32_t row);

 private:
  void ForwardPadButtons(Player& player, renderer::FrameInterface* renderer);
  void ForwardPadSticks(Player& player, uint32_t pad, renderer::FrameInterface* renderer);
  uint32_t ForwardCursor(Player& player, renderer::FrameInterface* renderer);
  void ForwardKeys(Player& player);
  // An event of texts (the name first).
  static void PostTexts(Player& player, const char16_t* const* texts, uint32_t count,
                        renderer::FrameInterface* renderer);
  // From the frame update, into the renderer's worker list.
  static bool Post(const DeferredCall* record, renderer::FrameInterface* renderer);
  static bool PostEventCall(Player& player, char16_t* buffer, uint32_t count, renderer::FrameInterface* renderer,
                            bool fromFrameUpdate);

  float maf_Sticks[kPads][3][3] = {};
  struct PadSnapshot {
    bool mb_Present = false;
    uint32_t mu32_Pressed = 0;
    uint32_t mu32_Released = 0;
    mth::Vector3 ma_Sticks[3];
  };
  PadSnapshot ma_Pads[kPads];
  struct CursorSnapshot {
    mth::Vector3 m_Client;
    bool mb_Moved = false;
    bool mb_Pressed = false;
    bool mb_Released = false;
  };
  CursorSnapshot m_Cursor;
  struct KeySnapshot {
    uint8_t mu8_Modifiers = 0;
    std::bitset<kKeyRows> m_Pressed;
    std::bitset<kKeyRows> m_Released;
  };
  KeySnapshot m_Keys;
};

}  // namespace Plyx
