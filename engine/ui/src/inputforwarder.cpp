/*
 * Carries pad, mouse and keyboard input to the movie of a player. CaptureInput takes a snapshot of
 * the devices, and ForwardInput then hands that snapshot to a player, so capture has to come first
 * in a frame. Pad input travels as deferred records through the renderer and reaches the player in
 * Execute, while mouse and key events are sent to the player directly. Event texts live in a heap
 * buffer of fixed-size slots that belongs to its record once posted; Execute frees it after the
 * call, Discard if the call is dropped.
 */
#include "ui/inputforwarder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/input/engineinput.h"
#include "kernel/platform/mousestate.h"
#include "kernel/services/renderer/frame.h"
#include "ui/player.h"

namespace Plyx {

namespace {

// The mask is the engine's button bit; the row number is the bit used in the snapshots. The two
// differ: Start has mask 0x200 but sits in row 4, so its snapshot bit is 0x10.
struct ButtonRow {
  uint32_t mask;
  const char16_t* name;
};

constexpr ButtonRow kButtonTable[InputForwarder::kButtons] = {
    {0x1, u"Button1"},        {0x2, u"Button2"},          {0x4, u"Button3"},           {0x8, u"Button4"},
    {0x200, u"Start"},        {0x100, u"Select"},         {0x10, u"ShoulderLeft1"},    {0x20, u"ShoulderRight1"},
    {0x400, u"LeftStickButton"}, {0x800, u"RightStickButton"}, {0x1000, u"PadUp"}, {0x4000, u"PadDown"},
    {0x8000, u"PadLeft"},     {0x2000, u"PadRight"}};

constexpr const char16_t* kPadNames[InputForwarder::kEventPads] = {u"0", u"1", u"2", u"3"};
constexpr const char16_t* kStickNames[2] = {u"0", u"1"};

// The modifier table reuses this type, with a flag bit in movieKey instead of a key code.
struct KeyRow {
  uint8_t virtualKey;
  uint8_t movieKey;
};

// Windows virtual keys to the movie's key codes, in the order they are
// forwarded.
constexpr KeyRow kKeyTable[] = {
    {65, 65},   {66, 66},   {67, 67},   {68, 68},   {69, 69},   {70, 70},   {71, 71},   {72, 72},   {73, 73},
    {74, 74},   {75, 75},   {76, 76},   {77, 77},   {78, 78},   {79, 79},   {80, 80},   {81, 81},   {82, 82},
    {83, 83},   {84, 84},   {85, 85},   {86, 86},   {87, 87},   {88, 88},   {89, 89},   {90, 90},   {49, 49},
    {50, 50},   {51, 51},   {52, 52},   {53, 53},   {54, 54},   {55, 55},   {56, 56},   {57, 57},   {48, 48},
    {33, 33},   {34, 34},   {13, 13},   {27, 27},   {8, 8},     {9, 9},     {32, 32},   {112, 112}, {113, 113},
    {114, 114}, {115, 115}, {116, 116}, {117, 117}, {118, 118}, {119, 119}, {120, 120}, {121, 121}, {122, 122},
    {123, 123}, {124, 124}, {125, 125}, {126, 126}, {39, 39},   {37, 37},   {40, 40},   {38, 38},   {97, 97},
    {98, 98},   {99, 99},   {100, 100}, {101, 101}, {102, 102}, {103, 103}, {104, 104}, {105, 105}, {96, 96},
    {162, 17},  {160, 16},  {164, 18},  {163, 17},  {161, 16},  {165, 18}};
static_assert(sizeof(kKeyTable) / sizeof(kKeyTable[0]) == InputForwarder::kKeyRows);

// Both keys of a pair share one bit, so pressing 160, 161 or both gives 1.
constexpr KeyRow kModifierTable[] = {{160, 1}, {161, 1}, {162, 2}, {163, 2}, {164, 4}, {165, 4}};

bool Changed(const float stored[3], const mth::Vector3& now) {
  // A NaN never compares equal, so it counts as a change.
  return !(stored[0] == now.x && stored[1] == now.y && stored[2] == now.z);
}

}  // namespace

uint32_t InputForwarder::ButtonMask(uint32_t row) { return row < kButtons ? kButtonTable[row].mask : 0; }

const char16_t* InputForwarder::ButtonName(uint32_t row) { return row < kButtons ? kButtonTable[row].name : nullptr; }

// The slots start zeroed, so an unwritten one reads as an empty text. Returns null if memory runs
// out.
char16_t* InputForwarder::NewEventBuffer(uint32_t slots) {
  return new (std::nothrow) char16_t[static_cast<size_t>(slots) * kEventSlotChars]();
}

void InputForwarder::FreeEventBuffer(char16_t* buffer) { delete[] buffer; }

// Longer texts are cut at kEventTextChars and a null text becomes empty. The terminator is extra,
// so the target needs kEventTextChars + 1 characters.
void InputForwarder::WriteSlot(char16_t* slot, const char16_t* text) {
  uint32_t n = 0;
  for (; text != nullptr && n < kEventTextChars && text[n] != 0; ++n) slot[n] = text[n];
  slot[n] = 0;
}

void InputForwarder::WriteSlot(char16_t* slot, const char* text) {
  // Bytes widen one to one: the engine's 8-bit texts are Latin-1.
  uint32_t n = 0;
  for (; text != nullptr && n < kEventTextChars && text[n] != 0; ++n) slot[n] = static_cast<unsigned char>(text[n]);
  slot[n] = 0;
}

bool InputForwarder::Post(const DeferredCall* record, renderer::FrameInterface* renderer) {
  return renderer != nullptr && renderer->PostWorkerRenderCommand(record);
}

bool InputForwarder::PostEventCall(Player& player, char16_t* buffer, uint32_t count) {
  return PostEventCall(player, buffer, count, renderer::g_pFrame.Get(), false);
}

// Takes over the buffer in every case: a posted record carries it on, and a failed post frees it
// here. The caller must not touch it after the call.
bool InputForwarder::PostEventCall(Player& player, char16_t* buffer, uint32_t count,
                                   renderer::FrameInterface* renderer, bool fromFrameUpdate) {
  if (buffer == nullptr) return false;
  // Slot 0 holds the event name, so the arguments start one slot further on and count leaves the
  // name out.
  EventCallRecord record{{&player, kEventCall, 1, sizeof(DeferredCall), sizeof(EventCallRecord)},
                         &player, buffer, count, buffer + kEventSlotChars};
  const bool posted = fromFrameUpdate ? Post(&record.m_Header, renderer)
                                      : renderer != nullptr && renderer->PostRenderCommand(&record.m_Header);
  if (posted) return true;
  FreeEventBuffer(buffer);
  return false;
}

// texts[0] is the event name and count includes it: five texts fill five slots and are posted as
// four arguments. If no buffer can be had, the event is dropped.
void InputForwarder::PostTexts(Player& player, const char16_t* const* texts, uint32_t count,
                               renderer::FrameInterface* renderer) {
  char16_t* buffer = NewEventBuffer(count);
  if (buffer == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) WriteSlot(buffer + i * kEventSlotChars, texts[i]);
  PostEventCall(player, buffer, count - 1, renderer, true);
}

uint32_t InputForwarder::Execute(DeferredCall* record) {
  if (record->m_Kind != 1) return 0;
  if (record->m_Operation == kEventCall) {
    auto* call = reinterpret_cast<EventCallRecord*>(record);
    call->mp_Player->CallEventNow(call->mp_Buffer, call->mu32_Count, call->mp_First);
    FreeEventBuffer(call->mp_Buffer);
    // With the pointer cleared, a later Discard of the same record frees nothing twice.
    call->mp_Buffer = nullptr;
  } else if (record->m_Operation == kPadButtons) {
    auto* pad = reinterpret_cast<PadRecord*>(record);
    // The remainder keeps the index inside the name table.
    const char16_t* pressed[2] = {kPadNames[pad->mu32_Pad % kEventPads], nullptr};
    for (uint32_t row = 0; row < kButtons; ++row) {
      pressed[1] = kButtonTable[row].name;
      if ((pad->mu32_Pressed >> row) & 1)
        pad->mp_Player->CallEvent(u"PlyxPadButtonPressed", 2, pressed);
      else if ((pad->mu32_Released >> row) & 1)
        pad->mp_Player->CallEvent(u"PlyxPadButtonReleased", 2, pressed);
    }
  }
  return 1;
}

// Pad records own no memory, so only event calls need work here.
void InputForwarder::Discard(DeferredCall* record) {
  if (record->m_Kind != 1 || record->m_Operation != kEventCall) return;
  auto* call = reinterpret_cast<EventCallRecord*>(record);
  FreeEventBuffer(call->mp_Buffer);
  call->mp_Buffer = nullptr;
}

// Keys depend on the cursor step: its 0 means that the viewport size could not be read, and then
// they are held back.
uint32_t InputForwarder::ForwardInput(Player& player, renderer::FrameInterface* renderer) {
  ForwardPadButtons(player, renderer);
  const uint32_t cursor = ForwardCursor(player, renderer);
  if (cursor != 0) ForwardKeys(player);
  return cursor;
}

void InputForwarder::CaptureInput() {
  for (uint32_t pad = 0; pad < kPads; ++pad) {
    PadSnapshot& snapshot = ma_Pads[pad];
    snapshot.mb_Present = INP_IsPadStickValid(pad, 0);
    // Cleared before the presence test, so a pad that was unplugged keeps no old button changes.
    snapshot.mu32_Pressed = snapshot.mu32_Released = 0;
    if (!snapshot.mb_Present) continue;
    for (uint32_t row = 0; row < kButtons; ++row) {
      if (INP_IsPadButtonJustPressed(pad, kButtonTable[row].mask))
        snapshot.mu32_Pressed |= 1u << row;
      else if (INP_IsPadButtonJustReleased(pad, kButtonTable[row].mask))
        snapshot.mu32_Released |= 1u << row;
    }
    for (uint32_t stick = 0; stick < 3; ++stick) snapshot.ma_Sticks[stick] = INP_GetPadStick(pad, stick);
  }
  m_Cursor.m_Client = INP_GetMousePosInWindow();
  const mth::Vector3 device = INP_GetMousePosNormalized();
  m_Cursor.mb_Moved = device.x != 0.0f || device.y != 0.0f || device.z != 0.0f;
  m_Cursor.mb_Pressed = INP_IsMouseButtonJustPressed(1);
  // A press wins over a release in the same frame, so at most one button event is sent.
  m_Cursor.mb_Released = !m_Cursor.mb_Pressed && INP_IsMouseButtonJustReleased(1);
  // Only modifiers that went down in this frame count.
  m_Keys.mu8_Modifiers = 0;
  for (const KeyRow& row : kModifierTable)
    if (Keyboard_KeyJustPressed(row.virtualKey)) m_Keys.mu8_Modifiers |= row.movieKey;
  m_Keys.m_Pressed.reset();
  m_Keys.m_Released.reset();
  for (uint32_t row = 0; row < kKeyRows; ++row) {
    if (Keyboard_KeyJustPressed(kKeyTable[row].virtualKey))
      m_Keys.m_Pressed.set(row);
    else if (Keyboard_KeyJustReleased(kKeyTable[row].virtualKey))
      m_Keys.m_Released.set(row);
  }
}

void InputForwarder::ForwardPadButtons(Player& player, renderer::FrameInterface* renderer) {
  for (uint32_t pad = 0; pad < kPads; ++pad) {
    const PadSnapshot& snapshot = ma_Pads[pad];
    // Pads from kEventPads on are captured but not forwarded, as kPadNames has no name for them.
    if (!snapshot.mb_Present || pad >= kEventPads) continue;
    // Posted every frame, changes or not: the movie sees one record per
    // frame and pad.
    PadRecord record{{&player, kPadButtons, 1, sizeof(DeferredCall), sizeof(PadRecord)},
                     &player,
                     pad,
                     snapshot.mu32_Pressed,
                     snapshot.mu32_Released};
    Post(&record.m_Header, renderer);
    ForwardPadSticks(player, pad, renderer);
  }
}

// Compares each stick with the values stored at the last call and posts only what changed. Sticks
// 0 and 1 go out as a pair of coordinates; index 2 carries the two triggers in its y and x.
void InputForwarder::ForwardPadSticks(Player& player, uint32_t pad, renderer::FrameInterface* renderer) {
  char text[64];
  char16_t value[64];
  for (uint32_t stick = 0; stick < 3; ++stick) {
    const mth::Vector3 now = ma_Pads[pad].ma_Sticks[stick];
    float* stored = maf_Sticks[pad][stick];
    if (!Changed(stored, now)) continue;
    if (stick < 2) {
      char16_t x[64], y[64];
      // The default precision gives six decimals, so 0.5 is sent as "0.500000".
      std::snprintf(text, sizeof text, "%f", static_cast<double>(now.x));
      WriteSlot(x, text);
      std::snprintf(text, sizeof text, "%f", static_cast<double>(now.y));
      WriteSlot(y, text);
      const char16_t* texts[5] = {u"PlyxPadStickChanged", kPadNames[pad], kStickNames[stick], x, y};
      PostTexts(player, texts, 5, renderer);
    } else {
      // The triggers always name pad 0.
      const struct {
        float was, is;
        const char16_t* name;
      } triggers[2] = {{stored[1], now.y, u"ShoulderLeft2"}, {stored[0], now.x, u"ShoulderRight2"}};
      for (const auto& trigger : triggers) {
        // A change of the vector may come from one trigger alone; the other posts nothing.
        if (trigger.was == trigger.is) continue;
        // The value is scaled to 255 and cut, not rounded: 0.5 gives 127.5 and is sent as "127".
        std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(trigger.is * 255.0f));
        WriteSlot(value, text);
        const char16_t* changed[4] = {u"PlyxPadButtonValueChanged", u"0", trigger.name, value};
        PostTexts(player, changed, 4, renderer);
        const char16_t* pressed[3] = {u"PlyxPadButtonPressed", u"0", trigger.name};
        PostTexts(player, pressed, 3, renderer);
      }
    }
    // Stored only after the triggers were compared, since they read the old values.
    stored[0] = now.x;
    stored[1] = now.y;
    stored[2] = now.z;
  }
}

// Returns 0 only if the viewport size cannot be read. A player that is not the main one, or a
// cursor outside, gives 1, so its keys are still forwarded.
uint32_t InputForwarder::ForwardCursor(Player& player, renderer::FrameInterface* renderer) {
  if ((player.Flags() & kPlayerMain) == 0) return 1;
  const mth::Vector3 client = m_Cursor.m_Client;
  uint16_t width = 0, height = 0;
  if (player.GetViewportSize(&width, &height) != 0) return 0;
  uint32_t displayWidth = 0, displayHeight = 0;
  if (renderer != nullptr) renderer->GetRenderSurfaceSize(&displayWidth, &displayHeight);
  // Without a renderer both sizes are still 0; leaving here also avoids a division by zero.
  if (displayWidth == 0 || displayHeight == 0) return 1;
  // Scales from display to viewport: with a viewport 640 wide on a display of 1280, a client x of
  // 300 becomes 150.
  const auto x = static_cast<int32_t>(std::trunc(static_cast<float>(width) / displayWidth * client.x));
  const auto y = static_cast<int32_t>(std::trunc(static_cast<float>(height) / displayHeight * client.y));
  // The left and top edges count as outside.
  if (x >= width || y >= height || x <= 0 || y <= 0) return 1;
  if (m_Cursor.mb_Moved) player.SendMouseEvent(x, y, 0, 0, 0);
  if (m_Cursor.mb_Pressed)
    player.SendMouseEvent(x, y, 2, 0, 1);
  else if (m_Cursor.mb_Released)
    player.SendMouseEvent(x, y, 1, 0, 1);
  return 1;
}

// Events go out in table order, not in the order the keys were struck, and all carry the same
// modifier bits.
void InputForwarder::ForwardKeys(Player& player) {
  for (uint32_t row = 0; row < kKeyRows; ++row) {
    if (m_Keys.m_Pressed.test(row))
      player.SendKeyEvent(kKeyTable[row].movieKey, 1, m_Keys.mu8_Modifiers);
    else if (m_Keys.m_Released.test(row))
      player.SendKeyEvent(kKeyTable[row].movieKey, 0, m_Keys.mu8_Modifiers);
  }
}

}  // namespace Plyx
